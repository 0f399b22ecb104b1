#include "mmsc/delivery/charsetconvert.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/text.h"
#include "common/unicode.h"

namespace {

constexpr size_t kCharsetNameMax = 100;

bool IsHexDigit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsFoldingSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The octets of a base64 word: groups of four while four remain; a group
// gives what its characters inside the alphabet carry, and a NUL ends the
// group's output. One to three characters left over stay as they are.
std::string DecodeBase64Word(const std::string& text) {
  std::string out;
  size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    uint8_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = Base64LookupValue(static_cast<unsigned char>(text[i + k]));
    if (v[1] == 255) continue;
    uint8_t octets[3] = {static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)),
                         static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2)),
                         static_cast<uint8_t>((v[2] << 6) | v[3])};
    int count = v[2] == 255 ? 1 : v[3] == 255 ? 2 : 3;
    for (int k = 0; k < count && octets[k]; ++k) out += static_cast<char>(octets[k]);
  }
  out.append(text, i, std::string::npos);
  return out;
}

// The octets of a Q word: "_" is a blank, "=" and two hex digits an octet
// (a NUL octet is left out: it would end the header), the rest as it is.
std::string DecodeQWord(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      char octet = static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      if (octet) out += octet;
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void JisToShiftJis(uint8_t j1, uint8_t j2, uint8_t* s1, uint8_t* s2) {
  *s1 = static_cast<uint8_t>((j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0));
  if (j1 % 2 == 0)
    *s2 = static_cast<uint8_t>(j2 + 0x7E);
  else
    *s2 = static_cast<uint8_t>(j2 + (j2 < 0x60 ? 0x1F : 0x20));
}

int Iso2022JpToShiftJis(char* text) {
  if (!text) return 0;
  int met = 0;
  bool two_byte = false;
  size_t r = 0, w = 0;
  while (text[r]) {
    if (text[r] == 0x1B && text[r + 1] && text[r + 2]) {
      char a = text[r + 1], b = static_cast<char>(CharToUpper(static_cast<unsigned char>(text[r + 2])));
      if (a == '(' && (b == 'B' || b == 'J')) {
        two_byte = false;
        met = 1;
        r += 3;
        continue;
      }
      if (a == '$' && (b == '@' || b == 'B')) {
        two_byte = true;
        met = 1;
        r += 3;
        continue;
      }
    }
    if (two_byte && text[r + 1]) {
      uint8_t s1 = 0, s2 = 0;
      JisToShiftJis(static_cast<uint8_t>(text[r]), static_cast<uint8_t>(text[r + 1]), &s1, &s2);
      text[w++] = static_cast<char>(s1);
      text[w++] = static_cast<char>(s2);
      r += 2;
      continue;
    }
    text[w++] = text[r++];
  }
  text[w] = '\0';
  return met;
}

int ConvertCharsetToUTF8(char* charset, size_t charset_size, char* text, size_t text_size) {
  if (!text || text_size == 0 || !text[0]) return 0;
  std::string name = charset ? charset : "";
  if (CompareTextNoCase(name.c_str(), "ISO-2022-JP") == 0 && Iso2022JpToShiftJis(text)) {
    name = "shift-jis";
    if (charset) CopyBounded(charset, name.c_str(), charset_size);
  }
  if (name.empty() || CompareTextNoCase(name.c_str(), "utf-8") == 0) return 0;
  unsigned code_page = CharsetToCodePage(name.c_str());
  if (code_page == 0) return 0;
  size_t length = strnlen(text, text_size);
  std::vector<uint16_t> units(kCharsetConvertUnits);
  int n = CodePageToUnits(code_page, text, length, units.data(), kCharsetConvertUnits - 1);
  if (n < 0) return 0;
  // Three bytes a unit at most, and room for UCS2ToUTF8's margin.
  std::vector<char> utf8(static_cast<size_t>(n) * 3 + 16);
  size_t written = UCS2ToUTF8(units.data(), utf8.data(), utf8.size());
  if (written + 1 > text_size) return 0;
  std::memcpy(text, utf8.data(), written + 1);
  return 1;
}

void DecodeMimeHeaderWords(char* text, size_t size) {
  if (!text || size == 0) return;
  size_t length = strnlen(text, size);
  if (length == size) return;  // not a text within its buffer

  // Japanese mail often carries the header as raw ISO-2022-JP.
  {
    std::vector<char> work(text, text + length + 1);
    if (Iso2022JpToShiftJis(work.data())) {
      work.resize(size);
      char name[] = "shift-jis";
      if (ConvertCharsetToUTF8(name, sizeof name, work.data(), work.size()))
        CopyBounded(text, work.data(), size);
      return;
    }
  }

  std::string s(text, length);
  size_t pos = 0;
  size_t last_word_end = std::string::npos;  // where the last decoded word's text ends
  while ((pos = s.find("=?", pos)) != std::string::npos) {
    size_t start = pos, k = pos + 2;
    size_t name_end = s.find('?', k);
    if (name_end == std::string::npos) name_end = s.size();
    std::string charset = s.substr(k, std::min(name_end - k, kCharsetNameMax));
    k = name_end;
    if (k < s.size()) ++k;  // its "?"
    bool base64 = false;
    if (k < s.size() && (s[k] == 'B' || s[k] == 'b' || s[k] == 'Q' || s[k] == 'q')) {
      base64 = s[k] == 'B' || s[k] == 'b';
      ++k;
      if (k < s.size() && s[k] == '?') ++k;
    }
    size_t text_end = s.find('?', k);
    if (text_end == std::string::npos) text_end = s.size();
    std::string encoded = s.substr(k, text_end - k);
    k = text_end;
    if (k < s.size()) {
      ++k;
      if (k < s.size() && s[k] == '=') ++k;
    }
    std::string decoded = base64 ? DecodeBase64Word(encoded) : DecodeQWord(encoded);
    if (decoded.size() >= kEncodedWordWorkSize) {
      pos = k;  // too long to decode: the word stays
      last_word_end = std::string::npos;
      continue;
    }
    if (!decoded.empty()) {
      char work[kEncodedWordWorkSize];
      std::memcpy(work, decoded.data(), decoded.size() + 1);
      char name[kCharsetNameMax + 1];
      CopyBounded(name, charset.c_str(), sizeof name);
      // A charset that cannot be used leaves the octets as they are.
      ConvertCharsetToUTF8(name, sizeof name, work, sizeof work);
      decoded = work;
    }
    // Blanks and line folds between two encoded words are no part of the text.
    size_t from = start;
    if (last_word_end != std::string::npos && last_word_end < start) {
      bool blank = true;
      for (size_t i = last_word_end; i < start; ++i) blank = blank && IsFoldingSpace(s[i]);
      if (blank) from = last_word_end;
    }
    if (s.size() - (k - from) + decoded.size() + 1 > size) {
      pos = k;  // the result would not fit: the word stays
      last_word_end = std::string::npos;
      continue;
    }
    s.replace(from, k - from, decoded);
    pos = from + decoded.size();
    last_word_end = pos;
  }
  CopyBounded(text, s.c_str(), size);
}
