/*
 * Scans the text in place and keeps no state between calls. FindNextXmlTag returns a pointer into
 * the text that serves two ends: passed back as pos it continues the walk, and passed as tag it
 * lets GetXmlAttribute read that tag's attributes. Both need the text to stay alive and unchanged
 * meanwhile, and name and value buffers of the full sizes, since those sizes are assumed here.
 */
#include "gateway/encoders/xmlscan.h"

#include <cstring>

#include "common/text.h"

namespace {

constexpr char kCData[] = "![CDATA[";

// NUL is left out so that the skipping loops stop at the end of the text; the cast keeps bytes
// above 127 from counting as controls.
bool IsBlankOrControl(char c) { return c != '\0' && static_cast<unsigned char>(c) <= 32; }

bool AtCData(const char* p) { return TextStartsWithNoCase(p, kCData) != 0; }

// Copies up to size - 1 characters of [from, to) into out.
void CopySpan(const char* from, const char* to, char* out, size_t size) {
  size_t n = static_cast<size_t>(to - from);
  if (n > size - 1) n = size - 1;
  for (size_t i = 0; i < n; ++i) out[i] = from[i];
  out[n] = '\0';
}

// Removes trailing blanks and control characters.
void TrimControls(char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 32) text[--n] = '\0';
}

}  // namespace

const char* FindNextXmlTag(const char* pos, char* name) {
  name[0] = '\0';
  if (!pos) return nullptr;
  const char* p = pos;
  // Resuming from a returned CDATA position, the section's content is passed over, so a "<" inside
  // it starts no tag.
  if (AtCData(p)) {
    const char* close = std::strstr(p, "]]>");
    if (!close) return nullptr;
    p = close + 3;
  }
  int depth = 0;
  while (*p) {
    if (depth > 0) {
      if (*p == '<') ++depth;
      else if (*p == '>') --depth;
      ++p;
      continue;
    }
    if (*p != '<') {
      ++p;
      continue;
    }
    ++p;
    while (IsBlankOrControl(*p)) ++p;
    if (AtCData(p)) {
      CopyBounded(name, kCData, kXmlTagNameSize);
      return p;
    }
    if (*p == '!') {
      depth = 1;
      ++p;
      continue;
    }
    if (*p == '>') continue;  // "<>": nothing to name; the walk goes on from ">"
    // A "/" ends the name except in first place: "<br/>" gives "br", "</br>" gives "/br".
    const char* start = p;
    while (*p && *p != '>' && !IsBlankOrControl(*p) && !(*p == '/' && p != start)) ++p;
    if (p > start) {
      CopySpan(start, p, name, kXmlTagNameSize);
      return start;
    }
  }
  return nullptr;
}

bool GetXmlAttribute(const char* tag, int n, char* name, char* value) {
  name[0] = '\0';
  value[0] = '\0';
  if (!tag || n <= 0 || AtCData(tag)) return false;
  const char* p = tag;
  while (*p && *p != '>' && *p != '/' && static_cast<unsigned char>(*p) > 32) ++p;
  // Attributes before the n-th are parsed too, each overwriting the last.
  for (int i = 1; i <= n; ++i) {
    name[0] = '\0';
    value[0] = '\0';
    while (IsBlankOrControl(*p)) ++p;
    if (*p == '\0' || *p == '>' || *p == '/') return false;
    const char* start = p;
    while (*p && *p != '=' && *p != '>' && *p != '/') ++p;
    CopySpan(start, p, name, kXmlAttributeSize);
    TrimControls(name);
    if (*p != '=') continue;
    ++p;
    while (IsBlankOrControl(*p)) ++p;
    if (*p == '"' || *p == '\'') {
      char quote = *p++;
      start = p;
      while (*p && *p != quote) ++p;
      CopySpan(start, p, value, kXmlAttributeSize);
      if (*p == quote) ++p;
    } else {
      start = p;
      while (*p && !IsBlankOrControl(*p) && *p != '>' && *p != '/' && *p != '"' && *p != '\'') ++p;
      CopySpan(start, p, value, kXmlAttributeSize);
    }
    TrimControls(value);
  }
  return name[0] != '\0';
}
