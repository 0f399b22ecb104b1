#include "common/pagetemplate.h"

#include <algorithm>
#include <cstring>

#include "common/filelines.h"
#include "common/text.h"

namespace {

constexpr char kBeginNoCrlf[] = "@@BeginNoCrlf@@";
constexpr char kEndNoCrlf[] = "@@EndNoCrlf@@";
constexpr char kBeginIf[] = "@@BeginIf";
constexpr char kEndIf[] = "@@EndIf";

bool MatchesNoCase(const char* text, const char* word, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!text[i] || CharToLower(static_cast<unsigned char>(text[i])) != CharToLower(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  return true;
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

const char* EscapeOf(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

// The bytes of one character of value at p: a UTF-8 sequence counts as one.
size_t CharLength(const char* p) {
  unsigned char c = static_cast<unsigned char>(*p);
  size_t n = 1;
  if (c >= 0xC0) {
    while ((static_cast<unsigned char>(p[n]) & 0xC0) == 0x80 && n < 4) ++n;
  }
  return n;
}

// Appends value escaped, with the width rule. Returns false when it did not
// fit (the line then ends).
bool AppendValue(const char* value, long width, bool pad_front, char* out, size_t out_size, size_t* used) {
  if (!value) value = "";
  size_t chars = 0;
  for (const char* p = value; *p; p += CharLength(p)) ++chars;
  size_t shown = width > 0 && static_cast<size_t>(width) < chars ? static_cast<size_t>(width) : chars;
  size_t pad = width > 0 && static_cast<size_t>(width) > chars ? static_cast<size_t>(width) - chars : 0;
  auto put = [&](const char* bytes, size_t n) {
    if (*used + n + 1 > out_size) return false;
    std::memcpy(out + *used, bytes, n);
    *used += n;
    return true;
  };
  if (pad_front) {
    for (size_t i = 0; i < pad; ++i) if (!put(" ", 1)) return false;
  }
  const char* p = value;
  for (size_t i = 0; i < shown; ++i) {
    size_t n = CharLength(p);
    const char* escape = n == 1 ? EscapeOf(*p) : nullptr;
    if (!(escape ? put(escape, std::strlen(escape)) : put(p, n))) return false;
    p += n;
  }
  if (!pad_front) {
    for (size_t i = 0; i < pad; ++i) if (!put(" ", 1)) return false;
  }
  return true;
}

// The tag whose marker starts at p (its name's length in *len), or null.
const PageTag* TagAt(const char* p, const PageTag* tags, size_t tag_count, size_t* len) {
  if (p[0] != '@' || p[1] != '@') return nullptr;
  for (size_t i = 0; i < tag_count; ++i) {
    size_t n = std::strlen(tags[i].Name);
    if (n && MatchesNoCase(p, tags[i].Name, n)) {
      *len = n;
      return &tags[i];
    }
  }
  return nullptr;
}

}  // namespace

void FillPageLine(const char* line, const PageTag* tags, size_t tag_count, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  size_t used = 0;
  const char* p = line ? line : "";
  while (*p) {
    size_t match_len = 0;
    const PageTag* match = TagAt(p, tags, tag_count, &match_len);
    if (!match) {
      if (used + 2 > out_size) break;
      out[used++] = *p++;
      continue;
    }
    p += match_len;
    long width = 0;
    bool pad_front = false;
    if (p[0] == ':' && (IsDigitChar(p[1]) || (p[1] == '-' && IsDigitChar(p[2])))) {
      ++p;
      if (*p == '-') {
        pad_front = true;
        ++p;
      }
      while (IsDigitChar(*p)) {
        if (width <= static_cast<long>(kPageWidthMax)) width = width * 10 + (*p - '0');
        ++p;
      }
      if (width > static_cast<long>(kPageWidthMax)) width = static_cast<long>(kPageWidthMax);
    }
    if (!AppendValue(match->Value, width, pad_front, out, out_size, &used)) break;
  }
  out[used] = '\0';
}

void PageTemplate::SetError(const char* text) {
  bool shown = text && *text;
  SetBlock("Error", shown);
  AddTag("@@ErrorMessage@@", shown ? text : "");
}

bool PageTemplate::BlockShown(const std::string& name) const {
  for (const auto& [block, shown] : blocks_) {
    if (CompareTextNoCase(block.c_str(), name.c_str()) == 0) return shown;
  }
  return true;
}

void PageTemplate::EmitRaw(const char* text) { AppendOutputBuffer(out_, text, -1); }

void PageTemplate::Emit(const char* line, std::initializer_list<PageTag> extra, bool crlf) {
  std::vector<PageTag> tags(extra.begin(), extra.end());
  for (const auto& [name, value] : tags_) tags.push_back({name, value.c_str()});
  // Room for every value escaped at its longest (6 bytes a character) and
  // any width: a page never cuts what it shows, so a form posts back the
  // whole of a long value (a routing list) rather than a cut copy.
  // Counted per marker that names a tag, so that a line of many markers
  // does not take room for the longest value at each of them.
  size_t room = std::strlen(line) + 1;
  for (const char* p = std::strstr(line, "@@"); p; p = std::strstr(p + 1, "@@")) {
    size_t len = 0;
    if (const PageTag* tag = TagAt(p, tags.data(), tags.size(), &len)) {
      room += 6 * std::strlen(tag->Value ? tag->Value : "") + kPageWidthMax;
    }
  }
  std::vector<char> filled(room);
  FillPageLine(line, tags.data(), tags.size(), filled.data(), filled.size());
  if (filled[0]) AppendOutputBuffer(out_, filled.data(), -1);
  if (crlf && !no_crlf_) AppendOutputBuffer(out_, "\r\n", 2);
}

void PageTemplate::Render(int fd, const LineHandler& handler) {
  char line[kPageLineRead];
  std::string skipping;  // the block being left out, empty when none
  no_crlf_ = false;
  while (ReadFileLine(fd, line, sizeof line)) {
    if (!skipping.empty()) {
      std::string end = std::string(kEndIf) + skipping + "@@";
      if (FindNoCase(line, end.c_str())) skipping.clear();
      continue;
    }
    if (FindNoCase(line, kBeginNoCrlf)) {
      no_crlf_ = true;
      continue;
    }
    if (FindNoCase(line, kEndNoCrlf)) {
      no_crlf_ = false;
      continue;
    }
    if (const char* begin = FindNoCase(line, kBeginIf)) {
      const char* name = begin + std::strlen(kBeginIf);
      const char* close = std::strstr(name, "@@");
      std::string block = close ? std::string(name, close) : std::string(name);
      if (!BlockShown(block)) skipping = block;
      continue;
    }
    if (FindNoCase(line, kEndIf)) continue;
    if (handler && handler(*this, line)) continue;
    Emit(line);
  }
}
