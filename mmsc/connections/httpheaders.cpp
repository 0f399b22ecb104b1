/*
 * Reads header values straight from the text of a received message, without building a table of
 * headers. Both readers first bring the name to its form with ":", limit the search to the header
 * block and then find matching lines by scanning from the start of the text. One copies the first
 * match into the caller's buffer; the other walks all matching lines and splits them into
 * allocated strings.
 */
#include "mmsc/connections/httpheaders.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/heap.h"
#include "http/httpclient.h"

namespace {

constexpr size_t kMaxNameLength = 497;
constexpr size_t kMaxValueLength = 500;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The name with its ":" (cut to the longest name taken).
std::string HeaderName(const char* name) {
  std::string n(name ? name : "");
  if (n.size() > kMaxNameLength) n.resize(kMaxNameLength);
  // "Accept" and "Accept:" both give "Accept:", so the match covers the whole name and not just
  // the start of a longer one.
  if (n.empty() || n.back() != ':') n += ':';
  return n;
}

// The header block's length: up to and including its blank line, the whole
// text when there is none.
size_t HeaderBlockLength(const char* message) {
  uint32_t head = HttpHeaderLength(message);
  return head ? head : std::strlen(message);
}

// Where the next line that starts with name begins (from at on, within end),
// or end.
size_t FindHeaderLine(const char* message, size_t at, size_t end, const std::string& name) {
  for (size_t i = at; i + name.size() <= end; ++i) {
    // A line starts at the beginning of the text or after a byte below 32, such as LF. The cast
    // keeps bytes from 128 up from counting as negative.
    if (i > 0 && static_cast<unsigned char>(message[i - 1]) >= 32) continue;
    size_t k = 0;
    while (k < name.size() && Lower(message[i + k]) == Lower(name[k])) ++k;
    if (k == name.size()) return i;
  }
  return end;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// A header that is present but empty also returns 0, so the result alone does not tell it from an
// absent one.
uint32_t GetHeaderValue(const char* message, const char* name, char* value, size_t size) {
  if (value && size) value[0] = '\0';
  if (!message || !value || size == 0) return 0;
  const std::string n = HeaderName(name);
  const size_t end = HeaderBlockLength(message);
  size_t at = FindHeaderLine(message, 0, end, n);
  if (at >= end) return 0;
  size_t p = at + n.size();
  while (p < end && IsBlank(message[p])) ++p;
  // Stops one short of size to leave room for the NUL.
  size_t length = 0;
  while (p + length < end && static_cast<unsigned char>(message[p + length]) >= 32 && length + 1 < size) ++length;
  std::memcpy(value, message + p, length);
  value[length] = '\0';
  return static_cast<uint32_t>(length);
}

// New entries go after the *count already there, so the caller must set *count first and give
// array room for maximum entries. With the prefix "X", the line "Accept: a/b;q=1, c/d" adds "Xa/b"
// and "Xc/d".
void ParseHeaderValueToArray(const char* message, const char* name, const char* prefix, char** array,
                             uint32_t* count, uint32_t maximum) {
  if (!message || !array || !count) return;
  if (!prefix) prefix = "";
  const std::string n = HeaderName(name);
  const size_t end = HeaderBlockLength(message);
  for (size_t at = FindHeaderLine(message, 0, end, n); at < end; at = FindHeaderLine(message, at + 1, end, n)) {
    size_t p = at + n.size();
    for (;;) {
      while (p < end && IsBlank(message[p])) ++p;
      if (p < end && (message[p] == '\r' || message[p] == '\n')) {
        // The list goes on only on a folded line.
        while (p < end && message[p] == '\r') ++p;
        if (p < end && message[p] == '\n') ++p;
        if (p < end && IsBlank(message[p])) continue;
        break;
      }
      if (p >= end || static_cast<unsigned char>(message[p]) < 32) break;
      // A blank ends a value as a comma does, so "a b" gives two entries.
      size_t start = p;
      while (p < end && static_cast<unsigned char>(message[p]) > 32 && message[p] != ',' && message[p] != ';') ++p;
      // Only the copy is cut; p is already past the whole value, so its tail is not taken for
      // another one.
      std::string v(message + start, std::min(p - start, kMaxValueLength));
      if (!v.empty() && *count < maximum) {
        std::string entry = std::string(prefix) + v;
        char* copy = static_cast<char*>(GWmalloc(entry.size() + 1));
        // When the allocation fails, this value is left out and the loop goes on with the next.
        if (copy) {
          std::memcpy(copy, entry.c_str(), entry.size() + 1);
          array[(*count)++] = copy;
          DebugLog("ParseHeaderValueToArray", v.c_str());
        }
      }
      while (p < end && IsBlank(message[p])) ++p;
      if (p < end && message[p] == ';') {
        // The value's parameters, up to the next value on the line.
        while (p < end && message[p] != ',' && message[p] != '\r' && message[p] != '\n') ++p;
      }
      if (p < end && message[p] == ',') ++p;
    }
  }
}

// Signs and blanks fail the test, and the length is not limited, so a caller that converts the
// text must still mind overflow.
bool IsAllDigits(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}
