/*
 * Recognises the format of a submitted ring tone and cuts tones into message parts for EMS, Nokia
 * binary or Nokia text delivery. Hex MIDI can be decoded first, so that detection then finds its
 * binary signature. The EMS builder splits iMelody text into header, notes and trailer and puts a
 * frame around each stretch of notes, while the Nokia builders cut ready hex digits. Each builder
 * clears its output and checks the part count before adding any part, so a refused tone leaves
 * none behind.
 */
#include "gateway/web/ringtoneparts.h"

#include <cstdio>

namespace {

constexpr size_t kMaxRingToneName = 251;
// Header and trailer of an EMS tone together, at most.
constexpr size_t kMaxEmsFrame = 120;
// With the 7-octet header of a single message this fills 140 octets.
constexpr size_t kNokiaOneMessageOctets = 133;
// Counted in hex characters: with the 11 of "//SCKL1581 " the text reaches 140.
constexpr size_t kNokiaTextOneMessage = 129;
// The 21 characters before the digits bring a full part to 139; being even, the count keeps both
// digits of an octet in one part.
constexpr size_t kNokiaTextPart = 118;
constexpr size_t kMaxSmsText = 4095;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

bool StartsNoCase(const std::string& s, size_t at, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (at + i >= s.size() || Upper(s[at + i]) != Upper(prefix[i])) return false;
  }
  return true;
}

size_t FindNoCase(const std::string& s, const char* needle, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i) {
    if (StartsNoCase(s, i, needle)) return i;
  }
  return std::string::npos;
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
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : octets) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Removes from the key (found without regard to case) to the end of its
// line, one CR and one LF with it; every line of the key.
void RemoveLines(std::string* s, const char* key) {
  // Each pass erases at least the key, so the search ends. Text before the key on its line stays.
  size_t at;
  while ((at = FindNoCase(*s, key)) != std::string::npos) {
    size_t end = at;
    while (end < s->size() && (*s)[end] != '\r' && (*s)[end] != '\n') ++end;
    if (end < s->size() && (*s)[end] == '\r') ++end;
    if (end < s->size() && (*s)[end] == '\n') ++end;
    s->erase(at, end - at);
  }
}

// A limit of 0 stands for the default, not for no parts.
uint32_t MaxParts(uint32_t max_parts) { return max_parts ? max_parts : kDefaultRingToneFragments; }

}  // namespace

// Prefixes are compared, so the longer names must come first: "NokiaSCKL" would otherwise be taken
// for "Nokia". Null and unknown values give MIDI.
int RingToneOutputForm(const char* value) {
  if (!value) return kRingToneMidi;
  std::string v = value;
  if (StartsNoCase(v, 0, "NokiaSCKL")) return kRingToneNokiaText;
  if (StartsNoCase(v, 0, "Nokia")) return kRingToneNokia;
  if (StartsNoCase(v, 0, "EMSShort")) return kRingToneEmsShort;
  if (StartsNoCase(v, 0, "EMS")) return kRingToneEms;
  return kRingToneMidi;
}

// The digits tested for spell "MThd". Characters that are not hex digits are skipped, so blanks
// and line breaks may separate them, and an unpaired last digit is dropped. On false the data is
// unchanged.
bool DecodeHexMidi(std::string* data) {
  if (!StartsNoCase(*data, 0, "4D546864")) return false;
  std::string octets;
  int high = -1;
  for (char c : *data) {
    int v = HexValue(c);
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

// Tells RTTTL by an '=' between the first two colons: "Tune:d=4,o=5:c" gives "Tune.midi". In
// "BEGIN:IMELODY" followed by a "VERSION:" line that stretch has no '=' and is not blank, so the
// search for "MELODY:" decides.
int DetectRingToneFormat(const std::string& tone, std::string* file_name) {
  if (StartsNoCase(tone, 0, "MThd")) return kRingToneMidi;
  size_t first = tone.find(':');
  if (first != std::string::npos) {
    size_t second = tone.find(':', first + 1);
    std::string stretch = tone.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (stretch.find('=') != std::string::npos) {
      size_t at = 0;
      while (at < tone.size() && (tone[at] == ' ' || tone[at] == '\t')) ++at;
      std::string name;
      while (at < tone.size() && tone[at] != ':' && !IsControl(tone[at]) && name.size() < kMaxRingToneName) {
        name += tone[at++];
      }
      *file_name = name + ".midi";
      return kRingToneRtttl;
    }
    bool blank = true;
    for (char c : stretch) {
      if (static_cast<unsigned char>(c) > ' ') blank = false;
    }
    // Empty defaults, as in "Tune::c", still mean RTTTL, but the file name is left as it was.
    if (blank && second != std::string::npos) return kRingToneRtttl;
  }
  if (FindNoCase(tone, "MELODY:") != std::string::npos) {
    size_t name_at = FindNoCase(tone, "NAME:");
    // Unlike the RTTTL name, this one only fills an empty file name, and it ends at the first
    // blank.
    if (file_name->empty() && name_at != std::string::npos) {
      size_t at = name_at + 5;
      while (at < tone.size() && (tone[at] == ' ' || tone[at] == '\t')) ++at;
      std::string name;
      while (at < tone.size() && tone[at] != ' ' && !IsControl(tone[at]) && name.size() < kMaxRingToneName) {
        name += tone[at++];
      }
      *file_name = name + ".midi";
    }
    return kRingToneIMelody;
  }
  return kRingToneUnknown;
}

// The header runs through "MELODY:" and its blanks, and the trailer starts at the line break after
// the notes. Without "MELODY:" the whole tone counts as notes.
IMelodyPieces SplitIMelody(const std::string& tone, bool short_form) {
  IMelodyPieces p;
  size_t melody_at = FindNoCase(tone, "MELODY:");
  if (melody_at == std::string::npos) {
    p.Melody = tone;
  } else {
    size_t notes = melody_at + 7;
    while (notes < tone.size() && (tone[notes] == ' ' || tone[notes] == '\t')) ++notes;
    size_t end = notes;
    while (end < tone.size() && !IsControl(tone[end])) ++end;
    p.Header = tone.substr(0, notes);
    p.Melody = tone.substr(notes, end - notes);
    p.Trailer = tone.substr(end);
    // A beat of 120 is what a phone plays anyway: its line goes.
    size_t beat = FindNoCase(p.Header, "BEAT:");
    // The digit check keeps a beat such as 1200, which also begins with "120".
    if (beat != std::string::npos && p.Header.compare(beat + 5, 3, "120") == 0 &&
        !(beat + 8 < p.Header.size() && p.Header[beat + 8] >= '0' && p.Header[beat + 8] <= '9')) {
      size_t e = beat + 8;
      while (e < p.Header.size() && (p.Header[e] == ' ' || p.Header[e] == '\t')) ++e;
      if (e < p.Header.size() && p.Header[e] == '\r') ++e;
      if (e < p.Header.size() && p.Header[e] == '\n') ++e;
      p.Header.erase(beat, e - beat);
    }
    if (p.Trailer.size() >= 2 && p.Trailer.compare(p.Trailer.size() - 2, 2, "\r\n") != 0) p.Trailer += "\r\n";
    // Later parts repeat a header without these descriptive lines, leaving more room for notes.
    p.ShortHeader = p.Header;
    for (const char* key : {"NAME:", "COMPOSER:", "BEAT:", "STYLE:", "VOLUME:"}) RemoveLines(&p.ShortHeader, key);
    p.ShortTrailer = p.Trailer;
  }
  if (short_form) {
    p.Header = p.ShortHeader = "MELODY:";
    p.Trailer.clear();
    p.ShortTrailer.clear();
  }
  return p;
}

bool BuildEmsRingToneParts(const std::string& imelody, bool short_form, bool ref16, uint8_t reference,
                           uint32_t max_parts, std::vector<MessagePart>* parts, std::string* error) {
  parts->clear();
  IMelodyPieces p = SplitIMelody(imelody, short_form);
  if (p.Header.size() + p.Trailer.size() > kMaxEmsFrame) {
    *error = kRingToneTooLarge;
    return false;
  }
  std::string whole = p.Header + p.Melody + p.Trailer;
  // The 4 octets are the header length, the element's code and length, and a zero octet; a frame
  // and melody of 136 octets just fit.
  if (whole.size() + 4 <= 140) {
    size_t n = whole.size();
    std::string ud;
    ud += static_cast<char>(n + 3);
    ud += '\x0C';
    ud += static_cast<char>(n + 1);
    ud += '\x00';
    parts->push_back(MessagePart{"", HexOf(ud + whole)});
    return true;
  }
  const size_t r = ref16 ? 1 : 0;
  // A full part takes 140 octets. The first loses 12 to header fields, later ones 9, and a 16-bit
  // reference one more. The frame limit of 120 keeps this at 7 or above.
  const size_t first = 128 - p.Header.size() - p.Trailer.size() - r;
  const size_t later = 131 - p.ShortHeader.size() - p.ShortTrailer.size() - r;
  // The melody is longer than the first share here, so the subtraction cannot wrap. With 160
  // notes, shares of 88 and 101 give 1 + (72 + 100) / 101 = 2 parts.
  const size_t total = 1 + (p.Melody.size() - first + later - 1) / later;
  if (total > MaxParts(max_parts)) {
    *error = kRingToneTooLarge;
    return false;
  }
  size_t at = 0;
  for (size_t k = 1; k <= total; ++k) {
    size_t take = k == 1 ? first : later;
    std::string notes = p.Melody.substr(at, take);
    at += notes.size();
    std::string body = k == 1 ? p.Header + notes + p.Trailer : p.ShortHeader + notes + p.ShortTrailer;
    std::string ud;
    // Counts the octets after this one: 5 for the part numbering, 3 before the body and, in the
    // first part, 3 more for the element holding the total.
    ud += static_cast<char>(body.size() + r + (k == 1 ? 11 : 8));
    if (ref16) {
      // The explicit length keeps the zero octet, which would otherwise end the literal. It is the
      // reference's high half.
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
    ud += '\x0C';
    ud += static_cast<char>(body.size() + 1);
    ud += '\x00';
    parts->push_back(MessagePart{"", HexOf(ud + body)});
  }
  return true;
}

bool BuildNokiaRingToneParts(const std::string& hex, bool ref16, uint8_t reference, uint32_t max_parts,
                             std::vector<MessagePart>* parts, std::string* error) {
  parts->clear();
  const size_t octets = hex.size() / 2;
  if (octets <= kNokiaOneMessageOctets) {
    parts->push_back(MessagePart{hex, "06050415811581"});
    return true;
  }
  // The numbered header takes 12 octets, or 13 with a 16-bit reference. A tone of 300 octets goes
  // as 128, 128 and 44.
  const size_t per_part = 128 - (ref16 ? 2 : 0);
  const size_t total = (octets + per_part - 1) / per_part;
  if (total > MaxParts(max_parts)) {
    *error = kRingToneTooLarge;
    return false;
  }
  for (size_t k = 1; k <= total; ++k) {
    std::string udh = ref16 ? "0C0504158115810804" + Hex2(0) + Hex2(reference) : "0B0504158115810003" + Hex2(reference);
    udh += Hex2(static_cast<uint32_t>(total)) + Hex2(static_cast<uint32_t>(k));
    // Offsets count hex digits, two per octet.
    parts->push_back(MessagePart{hex.substr(2 * per_part * (k - 1), 2 * per_part), udh});
  }
  return true;
}

// Here the header travels as readable text before the digits, so sizes are in characters and the
// second field stays empty: 130 digits become parts of 118 and 12.
bool BuildNokiaTextRingToneParts(const std::string& hex, uint8_t reference, uint32_t max_parts,
                                 std::vector<MessagePart>* parts, std::string* error) {
  parts->clear();
  if (hex.size() <= kNokiaTextOneMessage) {
    std::string text = "//SCKL1581 " + hex;
    if (text.size() > kMaxSmsText) text.resize(kMaxSmsText);
    parts->push_back(MessagePart{text, ""});
    return true;
  }
  const size_t total = (hex.size() + kNokiaTextPart - 1) / kNokiaTextPart;
  if (total > MaxParts(max_parts)) {
    *error = kRingToneTooLarge;
    return false;
  }
  for (size_t k = 1; k <= total; ++k) {
    std::string text = "//SCKL15811581" + Hex2(reference) + Hex2(static_cast<uint32_t>(total)) +
                       Hex2(static_cast<uint32_t>(k)) + " " + hex.substr(kNokiaTextPart * (k - 1), kNokiaTextPart);
    parts->push_back(MessagePart{text, ""});
  }
  return true;
}
