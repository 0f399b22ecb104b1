/*
 * Turns picture octets and text into the hex-coded header and data of SMS parts. Image data is
 * first brought out of hex if needed, then identified by its opening octets, which also decide the
 * file extension. For EMS, the rows taken from an OTA bitmap are cut into column strips that
 * travel inside each part's header, while the text is the data of part 1. For Nokia, text and
 * bitmap form one octet string that is sliced at fixed lengths. Both builders finish their size
 * checks before they draw a concatenation reference.
 */
#include "gateway/web/pictureparts.h"

#include <cstdio>
#include <vector>

#include "common/gsm7.h"
#include "common/unicode.h"

namespace {

// A part's user data, at most.
constexpr int64_t kOnePartRoom = 134;
// An SMS holds 140 octets. Part 1 spends 14 on the header's length octet (1), the 8-bit
// concatenation element (5), the prompt indicator (3) and the picture element's fields (5), which
// leaves 126 for text and pixels. A 16-bit reference costs one more.
constexpr int64_t kFirstPartRoom = 126;
// Without the 3 octets of the prompt indicator, a later part has 129 left.
constexpr int64_t kLaterPartRoom = 129;
// 140 octets less the 7 of the port header 060504158A158A.
constexpr size_t kNokiaOneMessageOctets = 133;
// 140 octets less the 12 of the header with ports and an 8-bit reference.
constexpr size_t kNokiaPartOctets = 128;
// One more 4-digit unit may be added at this length, so header and text end at 280 digits, which
// are 140 octets.
constexpr size_t kMaxUcs2HexWithHeader = 276;
constexpr int kMaxGsmSeptets = 140;
constexpr int kMaxNokiaUnits = 8192;
// The part count and number of a concatenation element are one octet each.
constexpr uint32_t kMaxConcatParts = 255;

// Folds ASCII letters only; other octets must match exactly.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsNoCase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size() || Upper(s[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

bool StartsNoCase(const char* s, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (!s[i] || Upper(s[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Hex2(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}

std::string HexOf(const std::string& octets) {
  std::string hex;
  hex.reserve(octets.size() * 2);
  for (unsigned char c : octets) hex += Hex2(c);
  return hex;
}

// The cast keeps octets above 127 from comparing as negative numbers. The index is not checked, so
// callers test the size first.
uint8_t At(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

// Zero selects the default of 6, and 300 is cut to 255.
uint32_t PartLimit(uint32_t max_parts) {
  const uint32_t limit = max_parts ? max_parts : kDefaultPictureFragments;
  return limit < kMaxConcatParts ? limit : kMaxConcatParts;
}

void Append16(std::string* out, size_t value) {
  *out += static_cast<char>((value >> 8) & 0xFF);
  *out += static_cast<char>(value & 0xFF);
}

// The text item of a Nokia picture: Windows-1252 when the text comes back
// from it unchanged (letters' case aside), else UCS-2.
std::string NokiaTextItem(const std::string& text) {
  std::string item;
  // The explicit length is needed because the literal's first zero octet would otherwise end it.
  if (text.empty()) return std::string("\x00\x00\x00", 3);
  // Room for every character to grow to three bytes on the way back.
  std::vector<char> work(text.size() * 3 + 8, '\0');
  text.copy(work.data(), text.size());
  bool latin = UTF8ToCP1252(work.data(), work.size()) > 0;
  // Saved now, because the conversion back overwrites the same buffer.
  std::string cp1252 = work.data();
  if (latin) {
    CP1252ToUTF8(work.data(), work.size());
    latin = EqualNoCase(work.data(), text);
  }
  if (latin) {
    item += '\x00';
    Append16(&item, cp1252.size());
    item += cp1252;
    return item;
  }
  std::vector<uint16_t> units(kMaxNokiaUnits + 1);
  const int count = UTF8ToUCS2(text.c_str(), units.data(), kMaxNokiaUnits);
  item += '\x01';
  // The length counts octets, not units: 3 units are written as 00 06.
  Append16(&item, static_cast<size_t>(count) * 2);
  for (int i = 0; i < count; ++i) Append16(&item, units[i]);
  return item;
}

}  // namespace

int PictureOutputForm(const char* value) {
  if (!value) return kPictureMms;
  if (StartsNoCase(value, "Nokia")) return kPictureNokia;
  if (StartsNoCase(value, "EMS")) return kPictureEms;
  return kPictureMms;
}

// Raw image data begins with the octets themselves rather than their digits, so it fails this test
// and stays unchanged.
bool DecodeHexImage(std::string* data) {
  if (!StartsNoCase(*data, "FFD8FF") && !StartsNoCase(*data, "474946") && !StartsNoCase(*data, "89504E47") &&
      !StartsNoCase(*data, "424D")) {
    return false;
  }
  std::string octets;
  int high = -1;
  for (char c : *data) {
    const int v = HexValue(c);
    // A skipped character leaves a pending high digit in place, so a line break may split a pair.
    // A lone digit at the end is dropped.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      octets += static_cast<char>((high << 4) | v);
      high = -1;
    }
  }
  *data = octets;
  return true;
}

int DetectImageFormat(const std::string& data) {
  if (data.size() >= 3 && At(data, 0) == 0xFF && At(data, 1) == 0xD8 && At(data, 2) == 0xFF) return kImageJpeg;
  if (data.compare(0, 3, "GIF") == 0) return kImageGif;
  if (data.size() >= 4 && At(data, 0) == 0x89 && data.compare(1, 3, "PNG") == 0) return kImagePng;
  if (data.compare(0, 2, "BM") == 0) return kImageBmp;
  return kImageUnknown;
}

const char* ImageFormatExtension(int format) {
  switch (format) {
    case kImageBmp: return ".bmp";
    case kImageJpeg: return ".jpg";
    case kImageGif: return ".gif";
    case kImagePng: return ".png";
    default: return "";
  }
}

std::string PictureNameForFormat(const std::string& name, int format) {
  // Without a dot, find gives npos and substr keeps the whole name.
  return name.substr(0, name.find('.')) + ImageFormatExtension(format);
}

bool ReadOtaBitmapRows(const std::string& otb, uint32_t width, uint32_t height, std::string* rows) {
  // Cleared first, so a refused bitmap leaves no rows behind.
  rows->clear();
  if (width == 0 || height == 0 || width % 8 != 0 || width > 0xFFFF || height > 0xFFFF) return false;
  const bool wide = width > 255 || height > 255;
  const size_t header = wide ? 6 : 4;
  if (otb.size() < header) return false;
  // For 256 x 100 the header must read 10, 01 00, 00 64, 01.
  if (wide) {
    if ((At(otb, 0) & 0x10) == 0 || static_cast<uint32_t>(At(otb, 1) << 8 | At(otb, 2)) != width ||
        static_cast<uint32_t>(At(otb, 3) << 8 | At(otb, 4)) != height || At(otb, 5) != 1) {
      return false;
    }
  } else if ((At(otb, 0) & 0x10) != 0 || At(otb, 1) != width || At(otb, 2) != height || At(otb, 3) != 1) {
    return false;
  }
  // A 72 x 28 bitmap needs 9 x 28 = 252 octets after its 4-octet header. The earlier size test
  // keeps the subtraction from wrapping.
  if (otb.size() - header != static_cast<size_t>(width / 8) * height) return false;
  rows->assign(otb, header, std::string::npos);
  return true;
}

std::string PictureStrip(const std::string& rows, uint32_t columns, uint32_t height, uint32_t from, uint32_t count) {
  std::string strip;
  if (from >= columns) return strip;
  // Comparing with the columns left avoids an overflow in from + count.
  if (count > columns - from) count = columns - from;
  strip.reserve(static_cast<size_t>(count) * height);
  for (uint32_t y = 0; y < height; ++y) {
    const size_t at = static_cast<size_t>(y) * columns + from;
    // Appending from beyond the end would throw, so short rows end the strip early.
    if (at >= rows.size()) break;
    strip.append(rows, at, count);
  }
  return strip;
}

bool BuildEmsPictureParts(const std::string& rows, uint32_t width, uint32_t height, const std::string& text,
                          uint8_t binary_dcs, bool ref16, uint8_t (*draw_reference)(), uint32_t max_parts,
                          EmsPicture* out, std::string* error) {
  out->Parts.clear();
  error->clear();
  const uint32_t columns = width / 8;
  if (columns == 0 || height == 0 || rows.size() != static_cast<size_t>(columns) * height) {
    *error = kPictureSizeError;
    return false;
  }

  // The text of part 1: its size T in the units the size checks count.
  std::vector<uint16_t> units;
  std::vector<uint8_t> septets;
  int unit_count = 0;
  int septet_count = 0;
  int64_t t = 0;
  out->DCS = binary_dcs;
  if (!text.empty()) {
    if (UTF8StringRequiresUnicodeEncoding(text.c_str())) {
      units.resize(text.size() + 2);
      // Each UCS-2 unit comes from at least one UTF-8 octet, so the text's size bounds the unit
      // count.
      unit_count = UTF8ToUCS2(text.c_str(), units.data(), static_cast<int>(text.size()));
      t = 2 * static_cast<int64_t>(unit_count);
      out->DCS = 8;
    } else {
      // A GSM extension character takes two septets, hence twice the text's size.
      septets.resize(text.size() * 2 + 4);
      UTF8ToGSM(text.c_str(), septets.data(), septets.size(), &septet_count);
      // Septets are counted as whole octets here, which asks for more room than the packed text
      // takes.
      t = septet_count;
      out->DCS = 0;
    }
  }

  // The size checks: a later failing one names the fault.
  const int64_t h = height;
  const int64_t cols = columns;
  const int64_t r = ref16 ? 1 : 0;
  // A column costs h octets, one for each row. The text and one column must fit part 1.
  if (t > 0 && t + h > kFirstPartRoom) *error = kPictureTooWideWithText;
  int64_t first = cols;
  int64_t later = 0;
  int64_t total = 1;
  if (t + cols * h > kOnePartRoom) {
    // 72 x 28 without text and with 8-bit references: 9 columns of 28 octets exceed 134, so first
    // is 126 / 28 = 4, later is 129 / 28 = 4 and total is 1 + (5 + 3) / 4 = 3.
    first = (kFirstPartRoom - r - t) / h;
    later = (kLaterPartRoom - r) / h;
    // A column taller than a later part's room ends here, before later is used as a divisor.
    if (later == 0) {
      *error = kPictureTooWide;
    } else {
      total = 1 + (cols - first + later - 1) / later;
      if (total > static_cast<int64_t>(PartLimit(max_parts))) *error = kPictureTooLarge;
    }
    // Part 1 must hold a column of its own.
    if (error->empty() && first <= 0) *error = t > 0 ? kPictureTooWideWithText : kPictureTooWide;
  }
  if (!error->empty()) return false;

  // Reached only after every check has passed, so a refused picture uses up no reference. A null
  // function gives 0.
  const uint8_t reference = total > 1 && draw_reference ? draw_reference() : 0;
  // With one part, later may still be 0, so the division is left out.
  const int64_t remainder = total > 1 ? (cols - first) % later : 0;
  for (int64_t k = 1; k <= total; ++k) {
    int64_t from = 0;
    int64_t count = cols;
    if (total > 1) {
      // In the 72 x 28 case the parts start at columns 0, 4 and 8, and hold 4, 4 and 1 columns.
      from = k == 1 ? 0 : first + later * (k - 2);
      count = k == 1 ? first : (k < total || remainder == 0 ? later : remainder);
    }
    const int64_t picture = count * h;
    std::string ud;
    if (total == 1) {
      ud += static_cast<char>(picture + 5);
    } else {
      // The length octet does not count itself: 5 octets of concatenation and 5 of picture fields
      // make 10, and the prompt indicator brings part 1 to 13. Part 1 of the 72 x 28 case gets 112
      // + 13 = 125.
      ud += static_cast<char>(picture + (k == 1 ? 13 : 10) + r);
      if (ref16) {
        // The drawn reference is a single octet, so the high octet of a 16-bit one is always 0.
        ud += std::string("\x08\x04\x00", 3);
      } else {
        ud += std::string("\x00\x03", 2);
      }
      ud += static_cast<char>(reference);
      ud += static_cast<char>(total);
      ud += static_cast<char>(k);
      if (k == 1) {
        ud += "\x13\x01";
        ud += static_cast<char>(total);
      }
    }
    ud += '\x12';
    // Covers the position, columns and rows octets as well as the pixels.
    ud += static_cast<char>(picture + 3);
    ud += '\x00';
    ud += static_cast<char>(count);
    ud += static_cast<char>(h);
    ud += PictureStrip(rows, columns, height, static_cast<uint32_t>(from), static_cast<uint32_t>(count));
    MessagePart part{"", HexOf(ud)};
    if (k == 1 && unit_count > 0) {
      for (int i = 0; i < unit_count && part.UDH.size() + part.Data.size() <= kMaxUcs2HexWithHeader; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", units[i]);
        part.Data += hex;
      }
    } else if (k == 1 && septet_count > 0) {
      const int count7 = septet_count < kMaxGsmSeptets ? septet_count : kMaxGsmSeptets;
      std::vector<char> packed(2 * kMaxGsmSeptets + 8, '\0');
      // GSM 7-bit text after a header starts on a septet boundary, which depends on the header's
      // size, length octet included.
      PackGsm7Hex(septets.data(), count7, packed.data(), packed.size(), static_cast<int>(ud.size()));
      part.Data = packed.data();
    }
    out->Parts.push_back(std::move(part));
  }
  return true;
}

std::string BuildNokiaPictureMessage(const std::string& text, const std::string& otb) {
  std::string message = "0";
  message += NokiaTextItem(text);
  message += '\x02';
  Append16(&message, otb.size());
  message += otb;
  return message;
}

bool BuildNokiaPictureParts(const std::string& message, bool ref16, uint8_t (*draw_reference)(),
                            uint32_t max_parts, std::vector<MessagePart>* parts, std::string* error) {
  parts->clear();
  // The error text is written only on refusal, so it is left as it was on success.
  if (message.size() <= kNokiaOneMessageOctets) {
    parts->push_back(MessagePart{HexOf(message), "060504158A158A"});
    return true;
  }
  const size_t per_part = kNokiaPartOctets - (ref16 ? 1 : 0);
  // Rounds up. A 72 x 28 bitmap without text makes 256 + 7 = 263 octets, so three parts of 128,
  // 128 and 7.
  const size_t total = (message.size() + per_part - 1) / per_part;
  if (total > PartLimit(max_parts)) {
    *error = kPictureTooLarge;
    return false;
  }
  const uint8_t reference = draw_reference ? draw_reference() : 0;
  for (size_t k = 1; k <= total; ++k) {
    // 158A is port 5514, given as both destination and origin.
    std::string udh = ref16 ? "0C0504158A158A0804" + Hex2(0) + Hex2(reference) : "0B0504158A158A0003" + Hex2(reference);
    udh += Hex2(static_cast<uint32_t>(total)) + Hex2(static_cast<uint32_t>(k));
    parts->push_back(MessagePart{HexOf(message.substr(per_part * (k - 1), per_part)), udh});
  }
  return true;
}
