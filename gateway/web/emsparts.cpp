// Building the parts of an EMS text.

#include "gateway/web/emsparts.h"

#include <cstdio>
#include <cstring>

#include "common/gsm7.h"
#include "common/text.h"

namespace {

// The capacity rule: a part is full before an item when H + B + 10 passes
// the limit (H the header's hex digits, B the body's in hex octets, 10 the
// room kept for the concatenation element); before an animation with
// 16-bit references the limit is two digits lower, for its longer element.
constexpr size_t kPartLimit = 268;
constexpr size_t kPartLimitAnimation16 = 266;
// What one SMS carries: 140 octets of user data, 160 septets.
constexpr size_t kUserDataOctets = 140;
constexpr size_t kUserDataSeptets = 160;

constexpr uint8_t kModeLarge = 0x04;
constexpr uint8_t kModeSmall = 0x08;
constexpr uint8_t kNoColour = 0xFF;
constexpr int kNoValue = -1;

enum class TagKind { SetBit, ClearBit, Small, Big, Colour, EndColour, Animation, Sound };

struct Tag {
  const char* Text;
  TagKind Kind;
  uint8_t Bit;
};

// Compared in this order, each over its own length.
const Tag kTags[] = {
    {"<b>", TagKind::SetBit, 0x10},      {"<i>", TagKind::SetBit, 0x20},
    {"<u>", TagKind::SetBit, 0x40},      {"<small>", TagKind::Small, 0},
    {"<big>", TagKind::Big, 0},          {"<strike>", TagKind::SetBit, 0x80},
    {"</b>", TagKind::ClearBit, 0x10},   {"</i>", TagKind::ClearBit, 0x20},
    {"</u>", TagKind::ClearBit, 0x40},   {"</small>", TagKind::ClearBit, kModeSmall},
    {"</big>", TagKind::ClearBit, kModeLarge}, {"</strike>", TagKind::ClearBit, 0x80},
    {"<color", TagKind::Colour, 0},      {"<colour", TagKind::Colour, 0},
    {"</color", TagKind::EndColour, 0},  {"</colour", TagKind::EndColour, 0},
    {"<animation", TagKind::Animation, 0}, {"<sound", TagKind::Sound, 0},
};

struct Named {
  const char* Name;
  uint8_t Value;
};

// The numbers of the predefined tables (colours: the foreground nibble on
// black), compared in this order over each name's length.
const Named kColours[] = {{"black", 0}, {"gray", 8},    {"grey", 8},    {"white", 9},
                          {"red", 10},  {"yellow", 11}, {"green", 12},  {"cyan", 13},
                          {"blue", 14}, {"magenta", 15}, {"purple", 15}};
const Named kAnimations[] = {{"flir", 0}, {"glad", 1}, {"scep", 2}, {"skep", 2},  {"sad", 3},   {"wow", 4},
                             {"cry", 5},  {"wink", 6}, {"laug", 7}, {"indi", 8},  {"inlo", 9},  {"love", 9},
                             {"conf", 10}, {"tong", 11}, {"ang", 12}, {"glas", 13}, {"dev", 14}};
const Named kSounds[] = {{"chimesh", 0}, {"chimesl", 1}, {"ding", 2}, {"tada", 3},    {"noti", 4},
                         {"drum", 5},    {"clap", 6},    {"fan", 7},  {"chordsh", 8}, {"chordsl", 9}};

bool StartsNoCase(const std::string& text, size_t at, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (at + i >= text.size()) return false;
    if (CharToUpper(static_cast<unsigned char>(text[at + i])) != CharToUpper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string Hex2(unsigned value) {
  char out[3];
  std::snprintf(out, sizeof out, "%02X", value & 0xFF);
  return out;
}

// One character of the text: its bytes and, for UCS-2, its units (two for
// a character above U+FFFF).
struct Character {
  size_t Length = 1;
  uint16_t Units[2] = {0x20, 0};
  int UnitCount = 1;
};

Character ReadCharacter(const std::string& text, size_t at) {
  Character c;
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  int length = 1;
  uint32_t code = lead;
  if ((lead & 0xFE) == 0xFC) {
    length = 6, code = lead & 0x01;
  } else if ((lead & 0xFC) == 0xF8) {
    length = 5, code = lead & 0x03;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F;
  }
  if (at + static_cast<size_t>(length) > text.size()) {
    // Cut short by the end of the text: a blank.
    c.Length = text.size() - at;
    return c;
  }
  for (int i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  c.Length = static_cast<size_t>(length);
  if (code == 0) {
    code = 0x20;
  } else if (code > 0x10FFFF) {
    code = 0xFFFD;
  }
  if (code > 0xFFFF) {
    code -= 0x10000;
    c.Units[0] = static_cast<uint16_t>(0xD800 | (code >> 10));
    c.Units[1] = static_cast<uint16_t>(0xDC00 | (code & 0x3FF));
    c.UnitCount = 2;
  } else {
    c.Units[0] = static_cast<uint16_t>(code);
  }
  return c;
}

struct RawPart {
  std::string HeaderHex;  // the elements, without the header length octet
  std::string Body;       // UCS-2 hex, or the UTF-8 bytes of GSM text
  uint32_t Characters = 0;  // positions and run lengths
  uint32_t Units = 0;       // UCS-2 units or GSM septets, for the capacity
};

class EmsBuilder {
 public:
  EmsBuilder(bool unicode, bool ref16) : unicode_(unicode), ref16_(ref16) { parts_.emplace_back(); }

  // Each returns false once the text needs more parts than there may be.
  bool AddCharacter(const std::string& text, size_t at, const Character& c) {
    const uint32_t units = unicode_ ? static_cast<uint32_t>(c.UnitCount) : SeptetsOf(text.substr(at, c.Length));
    if (Full(kPartLimit, 0, units) && !NextPart(true)) return false;
    RawPart& p = parts_.back();
    if (unicode_) {
      for (int i = 0; i < c.UnitCount; ++i) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", c.Units[i]);
        p.Body += hex;
      }
    } else {
      p.Body.append(text, at, c.Length);
    }
    ++p.Characters;
    p.Units += units;
    if (open_) ++run_;
    return true;
  }

  bool AddObject(uint8_t element, uint8_t number) {
    const size_t limit = element == 0x0D && ref16_ ? kPartLimitAnimation16 : kPartLimit;
    if (Full(limit, 8, 0) && !NextPart(true)) return false;
    RawPart& p = parts_.back();
    p.HeaderHex += Hex2(element) + "02" + Hex2(p.Characters) + Hex2(number);
    return true;
  }

  // After a tag changed the mode or the colour.
  bool FormattingChanged() {
    Close();
    if (!Formatted()) return true;
    if (Full(kPartLimit, ElementDigits(), 0) && !NextPart(false)) return false;
    Open();
    return true;
  }

  void Finish() { Close(); }

  uint8_t mode_ = 0;
  uint8_t colour_ = kNoColour;
  std::vector<RawPart> parts_;

 private:
  static uint32_t SeptetsOf(const std::string& character) {
    const int n = GSMSeptetCount(character.c_str());
    return n > 0 ? static_cast<uint32_t>(n) : 1;
  }
  bool Formatted() const { return mode_ != 0 || colour_ != kNoColour; }
  size_t ElementDigits() const { return colour_ != kNoColour ? 12 : 10; }
  size_t BodyDigits(uint32_t units) const { return unicode_ ? 4 * units : 2 * (7 * (units / 8) + units % 8); }

  // Whether the current part cannot take an item of header_digits more
  // header and units more body: by the capacity rule, or because the part
  // with its concatenation element would not fit one SMS.
  bool Full(size_t limit, size_t header_digits, uint32_t units) const {
    const RawPart& p = parts_.back();
    if (p.HeaderHex.size() + BodyDigits(p.Units) + 10 > limit) return true;
    const size_t header_octets = 1 + (ref16_ ? 6 : 5) + (p.HeaderHex.size() + header_digits) / 2;
    const size_t total = p.Units + units;
    if (unicode_) return header_octets + 2 * total > kUserDataOctets;
    const size_t header_septets = (header_octets * 8 + 6) / 7;
    return header_septets + total > kUserDataSeptets;
  }

  void Open() {
    RawPart& p = parts_.back();
    open_ = true;
    open_at_ = p.HeaderHex.size();
    run_ = 0;
    if (colour_ != kNoColour) {
      p.HeaderHex += "0A04" + Hex2(p.Characters) + "00" + Hex2(mode_) + Hex2(colour_);
    } else {
      p.HeaderHex += "0A03" + Hex2(p.Characters) + "00" + Hex2(mode_);
    }
  }

  // The open run gets its length, or goes when no character was written in
  // it (the elements written after it stay).
  void Close() {
    if (!open_) return;
    RawPart& p = parts_.back();
    const size_t digits = p.HeaderHex.compare(open_at_, 4, "0A04") == 0 ? 12 : 10;
    if (run_ != 0) {
      p.HeaderHex.replace(open_at_ + 6, 2, Hex2(run_));
    } else {
      p.HeaderHex.erase(open_at_, digits);
    }
    open_ = false;
    run_ = 0;
  }

  bool NextPart(bool reopen) {
    Close();
    if (parts_.size() >= kMaxEmsParts) return false;
    parts_.emplace_back();
    if (reopen && Formatted()) Open();
    return true;
  }

  bool unicode_;
  bool ref16_;
  bool open_ = false;
  size_t open_at_ = 0;
  uint32_t run_ = 0;
};

// The value of an attribute tag whose text ends before `at`; *end is set
// past the ">" that closes the tag (or to the end of the text).
int AttributeValue(const std::string& text, size_t at, const Named* names, size_t name_count, size_t* end) {
  while (at < text.size() && text[at] != '>' && text[at] != '=' && !(text[at] >= '0' && text[at] <= '9')) ++at;
  int value = kNoValue;
  if (at < text.size() && text[at] == '=') {
    ++at;
    if (at < text.size() && (text[at] == '\'' || text[at] == '"')) ++at;
    for (size_t i = 0; i < name_count; ++i) {
      if (StartsNoCase(text, at, names[i].Name)) {
        value = names[i].Value;
        break;
      }
    }
  } else if (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    unsigned number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      number = (number * 10 + static_cast<unsigned>(text[at] - '0')) & 0xFF;
      ++at;
    }
    value = static_cast<int>(number);
  }
  if (value == 255) value = kNoValue;
  size_t close = text.find('>', at);
  *end = close == std::string::npos ? text.size() : close + 1;
  return value;
}

// Past the ">" at or after `at` (or the end of the text).
size_t PastClose(const std::string& text, size_t at) {
  size_t close = text.find('>', at);
  return close == std::string::npos ? text.size() : close + 1;
}

std::string ConcatenationElement(bool ref16, uint8_t reference, size_t total, size_t number) {
  return (ref16 ? "080400" : "0003") + Hex2(reference) + Hex2(static_cast<unsigned>(total)) +
         Hex2(static_cast<unsigned>(number));
}

}  // namespace

int BuildEmsMessage(const std::string& text, bool unicode, uint8_t dcs, bool ref16, uint8_t reference,
                    EmsMessage* out, char* error, size_t error_size) {
  *out = EmsMessage();
  EmsBuilder b(unicode, ref16);
  bool fits = true;
  size_t at = 0;
  while (fits && at < text.size()) {
    if (text[at] != '<') {
      const Character c = ReadCharacter(text, at);
      fits = b.AddCharacter(text, at, c);
      at += c.Length;
      continue;
    }
    const Tag* tag = nullptr;
    for (const Tag& t : kTags) {
      if (StartsNoCase(text, at, t.Text)) {
        tag = &t;
        break;
      }
    }
    if (!tag) {
      at = PastClose(text, at + 1);
      continue;
    }
    const size_t after = at + std::strlen(tag->Text);
    at = after;
    const uint8_t mode = b.mode_;
    const uint8_t colour = b.colour_;
    switch (tag->Kind) {
      case TagKind::SetBit:
        b.mode_ |= tag->Bit;
        break;
      case TagKind::ClearBit:
        b.mode_ &= static_cast<uint8_t>(~tag->Bit);
        break;
      case TagKind::Small:
        if (!(b.mode_ & kModeSmall)) b.mode_ = static_cast<uint8_t>((b.mode_ & ~kModeLarge) | kModeSmall);
        break;
      case TagKind::Big:
        if (!(b.mode_ & kModeLarge)) b.mode_ = static_cast<uint8_t>((b.mode_ & ~kModeSmall) | kModeLarge);
        break;
      case TagKind::Colour: {
        const int value = AttributeValue(text, after, kColours, sizeof kColours / sizeof kColours[0], &at);
        if (value != kNoValue) b.colour_ = static_cast<uint8_t>(value);
        break;
      }
      case TagKind::EndColour:
        // Closing a colour sets black, not "no colour".
        if (b.colour_ != 0) b.colour_ = 0;
        at = PastClose(text, after);
        break;
      case TagKind::Animation: {
        const int value = AttributeValue(text, after, kAnimations, sizeof kAnimations / sizeof kAnimations[0], &at);
        if (value != kNoValue) fits = b.AddObject(0x0D, static_cast<uint8_t>(value));
        break;
      }
      case TagKind::Sound: {
        const int value = AttributeValue(text, after, kSounds, sizeof kSounds / sizeof kSounds[0], &at);
        if (value != kNoValue) fits = b.AddObject(0x0B, static_cast<uint8_t>(value));
        break;
      }
    }
    if (fits && (b.mode_ != mode || b.colour_ != colour)) fits = b.FormattingChanged();
  }
  if (!fits) {
    if (error && error_size) CopyBounded(error, "EMS text does not fit into 20 messages", error_size);
    return 0;
  }
  b.Finish();

  const std::vector<RawPart>& raw = b.parts_;
  const size_t total = raw.size();
  out->DCS = unicode ? 8 : dcs;
  for (size_t i = 0; i < total; ++i) {
    std::string header = raw[i].HeaderHex;
    if (total > 1) header = ConcatenationElement(ref16, reference, total, i + 1) + header;
    MessagePart part;
    if (!header.empty()) part.UDH = Hex2(static_cast<unsigned>(header.size() / 2)) + header;
    if (unicode) {
      part.Data = raw[i].Body;
    } else if (!part.UDH.empty()) {
      std::vector<uint8_t> septets(raw[i].Units + 8);
      int count = 0;
      UTF8ToGSM(raw[i].Body.c_str(), septets.data(), septets.size(), &count);
      std::vector<char> packed(septets.size() * 2 + 8);
      PackGsm7Hex(septets.data(), count, packed.data(), packed.size(), static_cast<int>(part.UDH.size() / 2));
      part.Data = packed.data();
    } else {
      part.Data = raw[i].Body;
    }
    out->Parts.push_back(std::move(part));
  }
  out->Binary = unicode || total > 1 || !out->Parts[0].UDH.empty() ? 1 : 0;
  return 1;
}
