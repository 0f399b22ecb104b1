#include "mmsc/delivery/documenttext.h"

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "common/text.h"

namespace {

struct NamedEntity {
  const char* name;  // with its ";"
  uint16_t value;
};
constexpr NamedEntity kNamedEntities[] = {
    {"quot;", 34}, {"amp;", 38}, {"apos;", 39}, {"lt;", 60}, {"gt;", 62}, {"nbsp;", 160}, {"shy;", 173},
};

bool IsHexDigit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The UTF-8 form of one 16-bit unit (a surrogate half as its three-byte
// form); nothing for 0 and the byte-order mark. Returns the bytes.
size_t UnitToUTF8(uint16_t u, char* out) {
  if (u == 0 || u == 0xFEFF) return 0;
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (u >> 12));
  out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (u & 0x3F));
  return 3;
}

// Replaces text[from, to) by the unit's UTF-8 form (never longer than what
// it replaces). Returns the position after the inserted text.
size_t ReplaceReference(char* text, size_t from, size_t to, uint16_t unit) {
  char utf8[3];
  size_t n = UnitToUTF8(unit, utf8);
  size_t tail = std::strlen(text + to) + 1;
  std::memcpy(text + from, utf8, n);
  std::memmove(text + from + n, text + to, tail);
  return from + n;
}

}  // namespace

void DecodeXmlEntities(char* text) {
  if (!text) return;
  size_t i = 0;
  while (text[i]) {
    if (text[i] != '&') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (text[j] == '#') {
      uint16_t value = 0;
      size_t k = 0;
      if (text[j + 1] == 'x' && IsHexDigit(text[j + 2])) {
        for (k = j + 2; IsHexDigit(text[k]); ++k) value = static_cast<uint16_t>(value * 16 + HexDigitValue(text[k]));
      } else if (text[j + 1] >= '0' && text[j + 1] <= '9') {
        for (k = j + 1; text[k] >= '0' && text[k] <= '9'; ++k)
          value = static_cast<uint16_t>(value * 10 + (text[k] - '0'));
      } else {
        ++i;
        continue;
      }
      i = text[k] == ';' ? ReplaceReference(text, i, k + 1, value) : k;
      continue;
    }
    bool replaced = false;
    for (const NamedEntity& entity : kNamedEntities) {
      if (TextStartsWithNoCase(text + j, entity.name)) {
        i = ReplaceReference(text, i, j + std::strlen(entity.name), entity.value);
        replaced = true;
        break;
      }
    }
    if (!replaced) ++i;
  }
}

void EscapeXmlString(char* text, size_t size) {
  if (!text || size == 0) return;
  size_t length = strnlen(text, size);
  if (length == size) return;  // not a text within its buffer
  for (size_t i = 0; text[i];) {
    const char* replacement = text[i] == '&' ? "&amp;" : text[i] == '<' ? "&lt;" : text[i] == '>' ? "&gt;" : nullptr;
    if (!replacement) {
      ++i;
      continue;
    }
    size_t n = std::strlen(replacement);
    if (length + n > size) {
      text[i++] = '-';
      continue;
    }
    std::fprintf(stderr, "Before: xmlString=%s\r\n", text + i);
    std::memmove(text + i + n, text + i + 1, length - i);  // the rest and its NUL
    std::memcpy(text + i, replacement, n);
    length += n - 1;
    std::fprintf(stderr, "After: xmlString=%s\r\n", text + i);
    std::fprintf(stderr, "Next: xmlString=%s\r\n", text + i + n - 1);
    i += n;
  }
}

const char* FindTextInBuffer(const void* buffer, const char* text, size_t length) {
  return FindInBuffer(buffer, text, length);
}

void ReplaceTag(char* text, const char* tag, const char* value, size_t size) {
  if (!text || !tag || !tag[0] || size == 0) return;
  if (!value) value = "";
  size_t length = strnlen(text, size);
  if (length == size) return;  // not a text within its buffer
  std::string s(text, length), exact(tag), lower(tag), upper(tag);
  for (char& c : lower) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  for (char& c : upper) c = static_cast<char>(CharToUpper(static_cast<unsigned char>(c)));
  const size_t value_length = std::strlen(value);
  // One walk that takes the tag in any of its three forms, so an inserted
  // value is never searched again, whatever forms it holds.
  size_t pos = 0;
  while (pos < s.size()) {
    size_t found = std::string::npos;
    for (const std::string* form : {&exact, &lower, &upper}) found = std::min(found, s.find(*form, pos));
    if (found == std::string::npos) break;
    s.replace(found, exact.size(), value);
    if (s.size() > size - 1) s.resize(size - 1);
    pos = found + value_length;
  }
  std::memcpy(text, s.c_str(), s.size() + 1);
}
