/*
 * Escapes values for WML and XHTML pages and puts them in place of tags. ValueUnits is the core:
 * it breaks a value into units, each the written form of one character, and the callers count,
 * pad, cut or rewrite whole units. FillPageTags copies the page text and inserts those units,
 * ReplaceTagXML wraps it for a fixed buffer, and WriteXmlEscapedText sends the units to a file
 * with the extra WML rules.
 */
#include "mmsc/delivery/pagetext.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/text.h"

namespace {

// One character of UTF-8 at p (n bytes left): its code point and length;
// a malformed sequence is one byte with the code point -1.
int32_t DecodeChar(const unsigned char* p, size_t n, size_t* used) {
  *used = 1;
  unsigned char c = p[0];
  if (c < 0x80) return c;
  size_t need = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // Lead bytes from 0xF5 passed the 0xE0 test above as three-byte forms; they start no valid
  // character.
  if (c >= 0xF5) need = 0;
  if (need == 0 || need > n) return -1;
  // Keeps the payload bits of the lead byte; each later byte adds six. E2 82 AC goes 0x2, 0x82,
  // 0x20AC, the euro sign.
  int32_t cp = need == 2 ? c & 0x1F : need == 3 ? c & 0x0F : c & 0x07;
  for (size_t i = 1; i < need; ++i) {
    // used is still 1 here, so decoding resumes at the very next byte: E2 41 42 comes out as
    // "-AB".
    if ((p[i] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are malformed.
  if ((need == 3 && cp < 0x800) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return -1;
  *used = need;
  return cp;
}

const char* Entity(char c, PageEscape escape) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    // HTML 4 does not define "&apos;", so the numeric form is used there.
    case '\'': return escape == PageEscape::Xml ? "&apos;" : "&#39;";
    default: return nullptr;
  }
}

// The value split into its written units (one per character).
std::vector<std::string> ValueUnits(std::string_view value, PageEscape escape, bool raw_sections) {
  std::vector<std::string> units;
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  size_t n = value.size();
  int depth = 0;
  for (size_t i = 0; i < n;) {
    if (escape == PageEscape::None) {
      units.emplace_back(1, static_cast<char>(p[i++]));
      continue;
    }
    if (raw_sections && n - i >= 3 && std::memcmp(p + i, "[[[", 3) == 0) {
      units.emplace_back("<");
      ++depth;
      i += 3;
      continue;
    }
    // A "]]]" with no open section is ordinary text and does not take depth below 0.
    if (raw_sections && depth > 0 && n - i >= 3 && std::memcmp(p + i, "]]]", 3) == 0) {
      units.emplace_back(">");
      --depth;
      i += 3;
      continue;
    }
    size_t used;
    int32_t cp = DecodeChar(p + i, n - i, &used);
    std::string unit;
    if (cp < 0) {
      unit = "-";
    } else if (cp < 0x20 && cp != '\t' && cp != '\r' && cp != '\n') {
      unit = " ";
    } else if (cp < 0x80) {
      // A raw section lifts only the entity escaping; control characters, malformed bytes and
      // characters from 128 are treated as elsewhere.
      const char* entity = depth > 0 ? nullptr : Entity(static_cast<char>(cp), escape);
      unit = entity ? entity : std::string(1, static_cast<char>(cp));
    } else if (escape == PageEscape::Xml) {
      unit = "&#" + std::to_string(cp) + ";";
    } else {
      unit.assign(reinterpret_cast<const char*>(p + i), used);
    }
    units.push_back(std::move(unit));
    i += used;
  }
  return units;
}

// pos must not be past the end of text, or the unsigned subtraction wraps.
bool MatchesAt(std::string_view text, size_t pos, const char* tag, int (*map)(int)) {
  size_t n = std::strlen(tag);
  if (text.size() - pos < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (text[pos + i] != static_cast<char>(map(static_cast<unsigned char>(tag[i])))) return false;
  return true;
}

int SameChar(int c) { return c; }

// The whole tag has to match one form, so for a tag given as "@@FROM@@" the text "@@From@@" is not
// a hit.
bool TagAt(std::string_view text, size_t pos, const char* tag) {
  return MatchesAt(text, pos, tag, SameChar) || MatchesAt(text, pos, tag, CharToLower) ||
         MatchesAt(text, pos, tag, CharToUpper);
}

constexpr size_t kMaxWidth = 100000;

}  // namespace

std::string EscapePageValue(std::string_view value, PageEscape escape) {
  std::string out;
  for (const std::string& unit : ValueUnits(value, escape, false)) out += unit;
  return out;
}

// The first matching tag in list order wins, so a tag that begins like a longer one must stand
// after it.
std::string FillPageTags(std::string_view text, std::span<const PageTag> tags, size_t limit) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const PageTag* hit = nullptr;
    for (const PageTag& t : tags)
      if (t.tag && t.tag[0] && TagAt(text, pos, t.tag)) {
        hit = &t;
        break;
      }
    if (!hit) {
      if (out.size() + 1 > limit) return out;
      out += text[pos++];
      continue;
    }
    pos += std::strlen(hit->tag);
    size_t width = 0;
    bool pad_front = false;
    // After a tag with escape None a colon is page text and stays.
    if (hit->escape != PageEscape::None && pos < text.size() && text[pos] == ':') {
      ++pos;
      if (pos < text.size() && text[pos] == '-') {
        pad_front = true;
        ++pos;
      }
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        width = width * 10 + static_cast<size_t>(text[pos] - '0');
        // Capped after each digit, so a long number cannot overflow or ask for huge padding.
        if (width > kMaxWidth) width = kMaxWidth;
        ++pos;
      }
    }
    std::vector<std::string> units = ValueUnits(hit->value, hit->escape, hit->raw_sections);
    // With "Ann", ":2" gives "An", ":5" adds two blanks behind and ":-5" two in front. Width 0, or
    // an option without digits, neither cuts nor pads.
    if (width && units.size() > width) units.resize(width);
    size_t pad = width > units.size() ? width - units.size() : 0;
    if (pad && pad_front) units.insert(units.begin(), pad, " ");
    if (pad && !pad_front) units.insert(units.end(), pad, " ");
    for (const std::string& unit : units) {
      if (out.size() + unit.size() > limit) return out;
      out += unit;
    }
  }
  return out;
}

void ReplaceTagXML(char* buffer, const char* tag, const char* value, size_t capacity, bool raw_sections) {
  if (!buffer || capacity == 0 || !tag || !tag[0]) return;
  // Works on a copy because the result goes back into the same buffer; the limit of capacity - 1
  // leaves room for the NUL.
  std::string text(buffer, strnlen(buffer, capacity - 1));
  PageTag one{tag, value ? value : "", PageEscape::Xml, raw_sections};
  std::string filled = FillPageTags(text, std::span<const PageTag>(&one, 1), capacity - 1);
  std::memcpy(buffer, filled.c_str(), filled.size() + 1);
}

size_t WriteXmlEscapedText(std::FILE* file, const char* text) {
  if (!file || !text) return 0;
  std::string out;
  for (const std::string& unit : ValueUnits(text, PageEscape::Xml, false)) {
    // Comparing whole units works because "$" and tab come through ValueUnits unchanged, and no
    // entity contains either.
    if (unit == "$")
      out += "$$";
    else if (unit == "\t")
      out += ' ';
    else
      out += unit;
  }
  return std::fwrite(out.data(), 1, out.size(), file);
}
