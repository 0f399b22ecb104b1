// Choosing the encoding of a send request and splitting long messages.

#include "gateway/web/messageparts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/gsm7.h"
#include "common/text.h"
#include "common/unicode.h"

namespace {

// Septets of a long text (one more than GSM text can hold in 8192 bytes of
// UTF-8, two per extension character) and UCS-2 units of a Unicode text.
constexpr int kMaxLongTextSeptets = 16383;
constexpr int kMaxUnicodeUnits = 8192;
// Septets a long binary message's data may unpack to.
constexpr int kMaxBinarySeptets = 8191;
// UCS-2 units of a Unicode message that is not split.
constexpr uint32_t kSingleUnicodeUnits = 70;
// The septet of a CR, which starts each part of the alternative long text.
constexpr uint8_t kCarriageReturnSeptet = 0x0D;
// The escape septet: the first half of an extension character.
constexpr uint8_t kEscapeSeptet = 0x1B;

void SetError(char* error, size_t error_size, const char* text) {
  if (error && error_size) CopyBounded(error, text, error_size);
}

std::string PackedSeptets(const uint8_t* septets, int count, int phase) {
  // Seven octets hold eight septets; one octet more for the fill bits.
  std::vector<char> buffer(static_cast<size_t>(count) * 2 + 8);
  PackGsm7Hex(septets, count, buffer.data(), buffer.size(), phase);
  return std::string(buffer.data());
}

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Cuts text into parts of at most `per` items from `start` on, never ending a
// part between two items that belong together (an escape and its code, the
// two halves of a surrogate pair) unless the part would be empty. Returns
// the lengths of at most max_parts parts.
template <typename Unit, typename Joined>
std::vector<uint32_t> PartLengths(const Unit* items, uint32_t count, uint32_t per, uint32_t max_parts,
                                  Joined joined_to_next) {
  std::vector<uint32_t> lengths;
  uint32_t at = 0;
  while (at < count && lengths.size() < max_parts) {
    uint32_t n = count - at < per ? count - at : per;
    if (at + n < count && n > 1 && joined_to_next(items[at + n - 1])) n--;
    lengths.push_back(n);
    at += n;
  }
  return lengths;
}

// The user data header as octets; false when it is not whole hex octets.
bool ReadHeaderOctets(const char* udh, std::vector<uint8_t>* octets) {
  size_t length = std::strlen(udh);
  if (length % 2) return false;
  for (size_t i = 0; i < length; i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(udh[i])) ||
        !std::isxdigit(static_cast<unsigned char>(udh[i + 1]))) {
      return false;
    }
    octets->push_back(static_cast<uint8_t>(HexDigitValue(udh[i]) * 16 + HexDigitValue(udh[i + 1])));
  }
  return true;
}

void BuildUnicode(const char* text, uint8_t dcs, const MessageSplitSettings& settings,
                  uint8_t (*draw_reference)(), SMSMessageParts* out) {
  std::vector<uint16_t> units(kMaxUnicodeUnits + 1);
  uint32_t count = static_cast<uint32_t>(UTF8ToUCS2(text, units.data(), kMaxUnicodeUnits));
  out->Shape = MessageUnicode;
  out->Binary = 1;
  out->DCS = UCS2DataCodingScheme(dcs);
  out->LogKind = "Binary";
  std::vector<uint32_t> lengths;
  if (!settings.SendLongMessagesAsIs && count > kSingleUnicodeUnits) {
    uint32_t per = settings.ConcatRef16Bit ? 66 : 67;
    lengths = PartLengths(units.data(), count, per, kMaxTextParts, IsHighSurrogate);
  } else {
    lengths = PartLengths(units.data(), count, kSingleUnicodeUnits, 1, IsHighSurrogate);
  }
  uint32_t reference = lengths.size() > 1 ? draw_reference() : 0;
  uint32_t at = 0;
  for (size_t i = 0; i < lengths.size(); i++) {
    MessagePart part;
    part.Data = HexOfUnits(units.data() + at, lengths[i]);
    if (lengths.size() > 1) {
      part.UDH = ConcatenationHeader(settings.ConcatRef16Bit, reference, lengths.size(), i + 1);
    }
    out->Parts.push_back(std::move(part));
    at += lengths[i];
  }
  out->DroppedUnits = count - at;
}

void BuildLongText(const char* text, uint8_t dcs, const MessageSplitSettings& settings,
                   uint8_t (*draw_reference)(), SMSMessageParts* out) {
  std::vector<uint8_t> septets(kMaxLongTextSeptets + 2);
  int count = kMaxLongTextSeptets;
  UTF8ToGSM(text, septets.data(), septets.size(), &count);
  out->Shape = MessageLongText;
  out->Binary = 1;
  out->DCS = dcs ? dcs : settings.LongTextDCS;
  out->LogKind = "LongText";

  // A part holds 160 septets less its header: 6 octets take 7 septets, 7
  // octets 8. The alternative form spends a whole octet on a CR septet
  // behind the header and packs the text from the next octet boundary, so
  // behind a 7-octet header only 150 septets keep the part within 140 octets.
  uint32_t per = settings.ConcatRef16Bit ? 152 : 153;
  if (settings.AltLongText) per = settings.ConcatRef16Bit ? 150 : 152;
  auto escape = [](uint8_t septet) { return septet == kEscapeSeptet; };
  std::vector<uint32_t> lengths =
      PartLengths(septets.data(), static_cast<uint32_t>(count), per, kMaxTextParts, escape);
  uint32_t reference = draw_reference();
  int header_octets = settings.ConcatRef16Bit ? 7 : 6;
  uint32_t at = 0;
  for (size_t i = 0; i < lengths.size(); i++) {
    MessagePart part;
    part.UDH = ConcatenationHeader(settings.ConcatRef16Bit, reference, lengths.size(), i + 1);
    if (settings.AltLongText) {
      part.Data = PackedSeptets(&kCarriageReturnSeptet, 1, 6);
      part.Data += PackedSeptets(septets.data() + at, lengths[i], 0);
    } else {
      part.Data = PackedSeptets(septets.data() + at, lengths[i], header_octets);
    }
    out->Parts.push_back(std::move(part));
    at += lengths[i];
  }
  out->DroppedUnits = static_cast<uint32_t>(count) - at;
}

int BuildLongBinary(const char* data, const char* udh, uint8_t dcs, const MessageSplitSettings& settings,
                    uint8_t (*draw_reference)(), SMSMessageParts* out, char* error, size_t error_size) {
  std::vector<uint8_t> header;
  if (!ReadHeaderOctets(udh, &header)) {
    SetError(error, error_size, "Invalid format for UDH (hexadecimal digit characters only).");
    return 0;
  }
  // The information elements of the request's header, without its own
  // concatenation elements; an element that runs past the header ends them.
  std::vector<uint8_t> elements;
  if (!header.empty()) {
    size_t end = 1 + static_cast<size_t>(header[0]);
    if (end > header.size()) end = header.size();
    size_t at = 1;
    while (at + 2 <= end) {
      size_t length = 2 + static_cast<size_t>(header[at + 1]);
      if (at + length > end) break;
      if (header[at] != 0x00 && header[at] != 0x08) {
        elements.insert(elements.end(), header.begin() + at, header.begin() + at + length);
      }
      at += length;
    }
  }
  const uint32_t concat_octets = settings.ConcatRef16Bit ? 6 : 5;  // element with its length octet
  const uint32_t header_octets = static_cast<uint32_t>(elements.size()) + 1 + concat_octets;
  if (2 * header_octets >= kMaxUserDataHexDigits) {
    SetError(error, error_size, "Invalid format for UDH (no room left for message data).");
    return 0;
  }
  const uint32_t digits_per_part = kMaxUserDataHexDigits - 2 * header_octets;
  const uint32_t septets_per_part = 160 - (8 * header_octets + 6) / 7;
  const uint32_t data_digits = static_cast<uint32_t>(std::strlen(data));

  std::vector<uint8_t> septets;
  uint32_t parts;
  if (dcs == 0) {
    // Packed GSM 7-bit: the septets are moved, not the octets, since each
    // part's header leaves its own fill bits.
    septets.resize(kMaxBinarySeptets + 2);
    int count = kMaxBinarySeptets;
    UnpackGsm7Hex(data, septets.data(), septets.size(), &count, static_cast<int>(std::strlen(udh) / 2));
    if (count < 0) count = 0;
    septets.resize(static_cast<size_t>(count));
    parts = count ? (static_cast<uint32_t>(count) - 1) / septets_per_part + 1 : 1;
  } else {
    parts = data_digits ? (data_digits - 1) / digits_per_part + 1 : 1;
  }
  if (parts > kMaxBinaryParts) {
    char text[160];
    std::snprintf(text, sizeof text, "Message too long (more than %u parts).", kMaxBinaryParts);
    SetError(error, error_size, text);
    return 0;
  }

  out->Shape = MessageLongBinary;
  out->Binary = 1;
  out->DCS = dcs;
  out->LogKind = "Binary";
  out->PreAuthBinary = 1;
  uint32_t reference = parts > 1 ? draw_reference() : 0;
  char hex[8];
  for (uint32_t i = 0; i < parts; i++) {
    MessagePart part;
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(elements.size() + concat_octets));
    part.UDH = hex;
    // The concatenation element without the header's length octet.
    part.UDH += ConcatenationHeader(settings.ConcatRef16Bit, reference, parts, i + 1).substr(2);
    for (uint8_t octet : elements) {
      std::snprintf(hex, sizeof hex, "%02X", octet);
      part.UDH += hex;
    }
    if (dcs == 0) {
      size_t at = static_cast<size_t>(i) * septets_per_part;
      if (at < septets.size()) {
        size_t n = septets.size() - at < septets_per_part ? septets.size() - at : septets_per_part;
        part.Data = PackedSeptets(septets.data() + at, static_cast<int>(n), static_cast<int>(header_octets));
      }
    } else {
      size_t at = static_cast<size_t>(i) * digits_per_part;
      if (at < data_digits) part.Data.assign(data + at, std::min<size_t>(digits_per_part, data_digits - at));
    }
    out->Parts.push_back(std::move(part));
  }
  return 1;
}

// The text cut to at most max bytes, never inside a UTF-8 character.
std::string CutText(const char* text, size_t max) {
  size_t length = std::strlen(text);
  if (length <= max) return std::string(text, length);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
  return std::string(text, cut);
}

}  // namespace

std::string HexOfUnits(const uint16_t* units, uint32_t count) {
  std::string out;
  out.reserve(static_cast<size_t>(count) * 4);
  char hex[8];
  for (uint32_t i = 0; i < count; i++) {
    std::snprintf(hex, sizeof hex, "%04X", units[i]);
    out += hex;
  }
  return out;
}

uint8_t UCS2DataCodingScheme(uint8_t dcs) {
  uint8_t high_bits = dcs & 0xC0;
  uint8_t high_nibble = dcs & 0xF0;
  if (high_bits == 0x00 || high_bits == 0xC0 || high_nibble == 0x40 || high_nibble == 0xF0) {
    return static_cast<uint8_t>(dcs | 0x08);
  }
  return 0x08;
}

std::string ConcatenationHeader(bool ref16, uint32_t reference, uint32_t total, uint32_t part) {
  char text[32];
  if (ref16) {
    std::snprintf(text, sizeof text, "060804%04X%02X%02X", reference & 0xFFFF, total & 0xFF, part & 0xFF);
  } else {
    std::snprintf(text, sizeof text, "050003%02X%02X%02X", reference & 0xFF, total & 0xFF, part & 0xFF);
  }
  return text;
}

int BuildSMSMessageParts(char* text, size_t text_size, int binary, const char* udh, uint8_t dcs,
                         const MessageSplitSettings& settings, uint8_t (*draw_reference)(),
                         SMSMessageParts* out, char* error, size_t error_size) {
  *out = SMSMessageParts();
  if (error && error_size) error[0] = '\0';
  if (!udh) udh = "";

  if (!binary) FoldGreekCapitals(text, text_size);
  if (!binary && UTF8StringRequiresUnicodeEncoding(text)) {
    BuildUnicode(text, dcs, settings, draw_reference, out);
    return 1;
  }
  if (!settings.SendLongMessagesAsIs) {
    if (!binary && GSMSeptetCount(text) > 160) {
      BuildLongText(text, dcs, settings, draw_reference, out);
      return 1;
    }
    if (binary && std::strlen(text) + std::strlen(udh) > kMaxUserDataHexDigits) {
      return BuildLongBinary(text, udh, dcs, settings, draw_reference, out, error, error_size);
    }
  }

  // A single message: the text or data as given.
  out->Shape = MessageSingle;
  out->Binary = binary ? 1 : 0;
  out->DCS = dcs;
  out->LogKind = binary ? "Binary" : "Text";
  out->PreAuthBinary = out->Binary;
  MessagePart part;
  part.Data = CutText(text, kMaxSingleDataLength);
  part.UDH = udh;
  out->DroppedUnits = static_cast<uint32_t>(std::strlen(text) - part.Data.size());
  out->Parts.push_back(std::move(part));
  return 1;
}
