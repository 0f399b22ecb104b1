/*
 * Finds elements in XML text by a slash-separated path of names and converts message identifiers
 * between their local and MM7 spellings. A search builds no tree: it walks the raw text from one
 * "<" to the next and returns a pointer and length into the caller's buffer, so that buffer must
 * outlive the result. Text extraction runs on the same search and copies into a bounded buffer.
 * The identifier converters share a wrapper that works on a copy, and both decoding ones use the
 * same unescaping pass.
 */
#include "mmsc/connections/mm7xml.h"

#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "common/text.h"

namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// White space and control characters (1 to 32).
bool IsFiller(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; }

// The name at p (any case), or null; the position after it otherwise.
const char* MatchName(const char* p, const char* end, std::string_view name) {
  // The size is checked first because the text is bounded by end and need not have a terminator
  // there.
  if (static_cast<size_t>(end - p) < name.size()) return nullptr;
  if (strncasecmp(p, name.data(), name.size()) != 0) return nullptr;
  return p + name.size();
}

// From p (inside a tag) to its closing ">", or with at_slash to a "/"
// outside quotes when that comes first (quoted values are skipped whole);
// end when there is none.
const char* TagScan(const char* p, const char* end, bool at_slash) {
  while (p < end) {
    if (*p == '"' || *p == '\'') {
      const char* close = static_cast<const char*>(memchr(p + 1, *p, static_cast<size_t>(end - p - 1)));
      if (!close) return end;
      p = close + 1;
      continue;
    }
    if (*p == '>' || (at_slash && *p == '/')) return p;
    ++p;
  }
  return end;
}
const char* TagStop(const char* p, const char* end) { return TagScan(p, end, true); }
const char* TagEnd(const char* p, const char* end) { return TagScan(p, end, false); }

// Takes the first name off the path, finds that element at any depth, then calls itself with the
// remaining path on that element's inside only. Names before the last always take their first
// match, with no return to a later sibling: for "A/B" and occurrence 1 the result is the second B
// inside the first A.
bool FindIn(std::string_view path, int occurrence, const char* text, const char* end, const char** content,
            size_t* content_length) {
  size_t slash = path.find('/');
  std::string_view name = path.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  if (name.empty()) return false;
  const char* scan = text;
  while (scan < end) {
    const char* lt = static_cast<const char*>(memchr(scan, '<', static_cast<size_t>(end - scan)));
    if (!lt) return false;
    scan = lt + 1;
    const char* q = lt + 1;
    while (q < end && *q == ' ') ++q;
    const char* after = MatchName(q, end, name);
    // The name must end here, so "To" does not match "<Total>". Closing tags fail both this test
    // and the prefix test, because "/" is neither a letter nor a digit.
    if (!after || (after < end && IsAlnum(*after))) {
      // A namespace prefix: letters and digits, then ":".
      const char* r = q;
      while (r < end && IsAlnum(*r)) ++r;
      after = nullptr;
      if (r > q && r < end && *r == ':') after = MatchName(r + 1, end, name);
      if (after && after < end && IsAlnum(*after)) after = nullptr;
    }
    if (!after) continue;
    if (rest.empty() && occurrence > 0) {
      --occurrence;
      continue;
    }
    const char* stop = TagStop(after, end);
    const char* start;
    size_t length = 0;
    if (stop >= end) {
      start = end;
    } else if (*stop == '/') {
      // Self-closing: found, with nothing inside.
      const char* gt = TagEnd(stop, end);
      start = gt < end ? gt : stop;
    } else {
      start = stop + 1;
      while (start < end && IsFiller(*start)) ++start;
      // Depth is tracked by counting tags, not by comparing names. In
      // "<To><Number>1</Number></To>", Number raises level to 1, its closing tag brings it back to
      // 0, and the next closing tag ends To.
      int level = 0;
      const char* s = start;
      const char* close = nullptr;
      while (s < end) {
        const char* open = static_cast<const char*>(memchr(s, '<', static_cast<size_t>(end - s)));
        if (!open) break;
        if (open + 1 < end && open[1] == '/') {
          if (level == 0) {
            close = open;
            break;
          }
          --level;
          s = open + 1;
          continue;
        }
        const char* gt = TagEnd(open + 1, end);
        // Declarations, comments and processing instructions open nothing.
        bool opens = open + 1 < end && open[1] != '!' && open[1] != '?';
        if (opens && gt < end && gt[-1] == '/') opens = false;
        if (opens) ++level;
        s = gt < end ? gt + 1 : end;
      }
      if (close) {
        length = static_cast<size_t>(close - start);
      } else {
        // An element that is never closed still counts as found, but with empty content.
        length = 0;
      }
    }
    while (length > 0 && static_cast<unsigned char>(start[length - 1]) <= 32) --length;
    // The trimmed inside becomes the whole text of the next search, so a child can never match
    // beyond its parent's closing tag.
    if (!rest.empty()) return FindIn(rest, occurrence, start, start + length, content, content_length);
    *content = start;
    *content_length = length;
    return true;
  }
  return false;
}

// Runs transform over a copy of source, so that source and destination may
// be one buffer.
template <typename F>
void Transform(const char* source, char* destination, size_t destination_size, F transform) {
  // A null or zero-sized destination is left untouched; a null source is treated as an empty
  // string.
  if (!destination || destination_size == 0) return;
  std::string in = source ? source : "";
  std::string out = transform(in);
  CopyBounded(destination, out.c_str(), destination_size);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when text begins with eight digits, sep, two digits, sep and eight
// hexadecimal digits.
bool HasStoreIdForm(const std::string& text, char sep) {
  // The 20 characters are 8 + 1 + 2 + 1 + 8. Longer text passes too, since only the beginning is
  // examined.
  if (text.size() < 20) return false;
  for (int i = 0; i < 8; ++i) {
    if (!IsDigit(text[static_cast<size_t>(i)])) return false;
  }
  if (text[8] != sep || !IsDigit(text[9]) || !IsDigit(text[10]) || text[11] != sep) return false;
  for (size_t i = 12; i < 20; ++i) {
    if (!IsHex(text[i])) return false;
  }
  return true;
}

std::string Decode(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    // An escape is six characters: "a-x40x-b" gives "a@b", as 4 * 16 + 0 is 64. Anything
    // incomplete is copied unchanged, and decoded characters are not scanned again.
    if (i + 6 <= in.size() && in[i] == '-' && in[i + 1] == 'x' && IsHex(in[i + 2]) && IsHex(in[i + 3]) &&
        in[i + 4] == 'x' && in[i + 5] == '-') {
      out.push_back(static_cast<char>(HexDigitValue(static_cast<unsigned char>(in[i + 2])) * 16 +
                                      HexDigitValue(static_cast<unsigned char>(in[i + 3]))));
      i += 6;
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

}  // namespace

bool FindXmlElement(const char* path, int occurrence, const char* text, size_t length, const char** content,
                    size_t* content_length) {
  // The outputs are cleared before the arguments are checked, so a failed call leaves null and 0
  // behind.
  if (content) *content = nullptr;
  if (content_length) *content_length = 0;
  if (!path || !text || !content || !content_length) return false;
  std::string_view p(path, strnlen(path, kXmlPathMax));
  // The text ends at its first NUL or at length, whichever comes first.
  const char* end = static_cast<const char*>(memchr(text, '\0', length));
  if (!end) end = text + length;
  return FindIn(p, occurrence < 0 ? 0 : occurrence, text, end, content, content_length);
}

bool GetXmlElementText(const char* path, bool strip_tags, const char* text, size_t length, char* out,
                       size_t out_size) {
  if (!out || out_size == 0) return false;
  // This write precedes the search, so out must not overlap text.
  out[0] = '\0';
  const char* content = nullptr;
  size_t content_length = 0;
  if (!FindXmlElement(path, 0, text, length, &content, &content_length)) return false;
  // The limit applies to the raw content, so tags count towards it even when they are stripped
  // afterwards.
  size_t n = content_length < out_size - 1 ? content_length : out_size - 1;
  if (!strip_tags) {
    memcpy(out, content, n);
    out[n] = '\0';
    return true;
  }
  const char* p = content;
  const char* end = content + n;
  size_t w = 0;
  while (p < end) {
    if (*p == '<') {
      const char* gt = TagEnd(p + 1, end);
      p = gt < end ? gt + 1 : end;
      while (p < end && IsFiller(*p)) ++p;
      continue;
    }
    out[w++] = *p++;
  }
  out[w] = '\0';
  return true;
}

// Works in place, as the write position never passes the read position. A break is dropped with
// the filler after it and nothing is put in its place: "ab", CR, LF, two spaces, "cd" becomes
// "abcd".
void RemoveLineBreaks(char* text) {
  if (!text) return;
  char* w = text;
  for (const char* r = text; *r;) {
    if (*r == '\r' || *r == '\n') {
      ++r;
      while (IsFiller(*r)) ++r;
      continue;
    }
    *w++ = *r++;
  }
  *w = '\0';
}

void EncodeMM7Id(const char* source, char* destination, size_t destination_size) {
  Transform(source, destination, destination_size, [](const std::string& in) {
    std::string out;
    out.reserve(in.size() * 6);
    for (char c : in) {
      if (IsAlnum(c) || c == '.' || c == '-' || c == '_' || c == ':') {
        out.push_back(c);
      } else {
        // Without the unsigned cast, a byte above 127 could be negative and its shifted value
        // would not be a single hex digit.
        unsigned v = static_cast<unsigned char>(c);
        out += "-x";
        out.push_back(HexDigitChar(v >> 4));
        out.push_back(HexDigitChar(v & 15));
        out += "x-";
      }
    }
    return out;
  });
}

void DecodeMM7Id(const char* source, char* destination, size_t destination_size) {
  Transform(source, destination, destination_size, Decode);
}

void LocalIdToMM7Id(const char* source, char* destination, size_t destination_size) {
  Transform(source, destination, destination_size, [](const std::string& in) {
    std::string out = in;
    // Dots pass through EncodeMM7Id unescaped, while slashes would each become a six-character
    // escape.
    if (HasStoreIdForm(out, '/')) out[8] = out[11] = '.';
    return out;
  });
}

void MM7IdToLocalId(const char* source, char* destination, size_t destination_size) {
  Transform(source, destination, destination_size, [](const std::string& in) {
    // Decoding comes first so that separators sent as escapes are recognised as well.
    std::string out = Decode(in);
    if (HasStoreIdForm(out, '.')) out[8] = out[11] = '/';
    return out;
  });
}
