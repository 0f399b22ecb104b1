/*
 * Text helpers that work in the caller's buffers without allocating memory: searching, trimming,
 * bounded copying, escaping of line breaks, parsing and comparing. Case is ignored through Fold,
 * which changes ASCII letters only, so results do not depend on the locale and UTF-8 bytes must
 * match exactly. Searches return pointers into the text they were given, and the overloads for
 * writable text forward to the const ones. The bounded writers share one rule: the size counts the
 * closing NUL, and what does not fit is cut.
 */
#include "common/text.h"

#include <climits>
#include <cstring>

// ---- Values -----------------------------------------------------------------

int ParseYesNo(const char* value) {
  if (!value) return 0;
  // Only the first character counts here, so "Yes", "y" and "10" all give 1, while "TRUE" and "On"
  // must match as whole words.
  if (value[0] == 'Y' || value[0] == 'y' || value[0] == '1') return 1;
  if (CompareTextNoCase(value, "TRUE") == 0 || CompareTextNoCase(value, "On") == 0) return 1;
  return 0;
}

// ---- Characters -------------------------------------------------------------

int CharToUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
int CharToLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

namespace {

// The cast keeps bytes from 0x80 positive, so CompareTextNoCase sorts them after ASCII on every
// platform.
inline int Fold(char c) { return CharToLower(static_cast<unsigned char>(c)); }

// Compares n bytes of a with b without regard to ASCII case; a must hold at
// least n bytes before its NUL for a match (the caller's needle length).
bool EqualNoCaseN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == '\0' || Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

const char* FindPlain(const char* text, const char* needle, size_t n) {
  // Needs a needle of at least one byte, which FindNoCase ensures. Comparing the first byte alone
  // spares most positions the full comparison.
  int first = Fold(needle[0]);
  for (const char* p = text; *p; ++p) {
    if (Fold(*p) == first && EqualNoCaseN(p, needle, n)) return p;
  }
  return nullptr;
}

// The "@@" placeholder walk: only positions that open a placeholder are
// candidates; each closing marker is stepped over so that the text between two
// placeholders is never read as an opening.
const char* FindPlaceholder(const char* text, const char* needle, size_t n) {
  // In "@@a@@x@@b@@" the needle "@@x@@" is not found: the walk opens at 0, closes at 3, goes on at
  // 5 and next opens at 6, so the x between the two placeholders is never a candidate.
  const char* p = text;
  for (;;) {
    const char* open = std::strstr(p, "@@");
    if (!open) return nullptr;
    while (open[2] == '@') ++open;  // the opening is the last two of a run
    if (EqualNoCaseN(open, needle, n)) return open;
    const char* close = std::strstr(open + 2, "@@");
    // An opening without a closing marker ends the search, since no later marker could be told to
    // be an opening.
    if (!close) return nullptr;
    p = close + 2;
  }
}

}  // namespace

// ---- Search -----------------------------------------------------------------

const char* FindNoCase(const char* text, const char* needle) {
  if (!text || !needle || !*needle) return nullptr;
  size_t n = std::strlen(needle);
  // The needle alone selects the walk: one that begins with "@@" matches only at placeholder
  // openings, any other matches anywhere.
  if (needle[0] == '@' && needle[1] == '@') return FindPlaceholder(text, needle, n);
  return FindPlain(text, needle, n);
}

char* FindNoCase(char* text, const char* needle) {
  return const_cast<char*>(FindNoCase(static_cast<const char*>(text), needle));
}

const char* FindAfterNoCase(const char* text, const char* needle) {
  const char* p = FindNoCase(text, needle);
  // A match has exactly the needle's length, so the sum is at most the text's closing NUL.
  return p ? p + std::strlen(needle) : nullptr;
}

char* FindAfterNoCase(char* text, const char* needle) {
  return const_cast<char*>(FindAfterNoCase(static_cast<const char*>(text), needle));
}

const char* FindInBuffer(const void* buffer, const char* needle, size_t length) {
  if (!buffer || !needle || !*needle) return nullptr;
  // Unlike FindNoCase this respects case, and NUL bytes inside the buffer do not end the search;
  // the needle itself must still be NUL-terminated.
  return static_cast<const char*>(memmem(buffer, length, needle, std::strlen(needle)));
}

char* FindInBuffer(void* buffer, const char* needle, size_t length) {
  return const_cast<char*>(FindInBuffer(static_cast<const void*>(buffer), needle, length));
}

const char* FindNoCaseInBuffer(const char* text, const char* needle, size_t length) {
  if (!text || !needle || !*needle) return nullptr;
  size_t n = std::strlen(needle);
  if (n > length) return nullptr;
  int first = Fold(needle[0]);
  // The last start tried is length - n: for length 10 and a needle of 4, i runs from 0 to 6, so no
  // read leaves the buffer. The text needs no NUL, and "@@" has no special meaning here.
  for (size_t i = 0; i + n <= length; ++i) {
    if (Fold(text[i]) != first) continue;
    size_t k = 1;
    while (k < n && Fold(text[i + k]) == Fold(needle[k])) ++k;
    if (k == n) return text + i;
  }
  return nullptr;
}

char* FindNoCaseInBuffer(char* text, const char* needle, size_t length) {
  return const_cast<char*>(FindNoCaseInBuffer(static_cast<const char*>(text), needle, length));
}

// ---- Trimming and cutting ---------------------------------------------------

const char* SkipBlanks(const char* text) {
  // Skips spaces only, so a tab stops it; SkipWhiteSpace also passes tabs, line breaks and other
  // control bytes.
  if (!text) return nullptr;
  while (*text == ' ') ++text;
  return text;
}

char* SkipBlanks(char* text) {
  return const_cast<char*>(SkipBlanks(static_cast<const char*>(text)));
}

const char* SkipWhiteSpace(const char* text) {
  if (!text) return nullptr;
  while (*text && static_cast<unsigned char>(*text) <= 32) ++text;
  return text;
}

char* SkipWhiteSpace(char* text) {
  return const_cast<char*>(SkipWhiteSpace(static_cast<const char*>(text)));
}

// Removes trailing bytes up to 32 by moving the NUL forward; a text of nothing else becomes empty.
// The unsigned comparison keeps bytes from 0x80, which a signed char would make negative and so
// trim.
void TrimRight(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 32) --n;
  text[n] = '\0';
}

char* CutAtBlank(char* text) {
  if (!text) return nullptr;
  char* p = std::strchr(text, ' ');
  if (p) *p = '\0';
  // Points at the new NUL, so the rest of the text starts one byte later; null means there was no
  // space and the text is unchanged.
  return p;
}

// ---- Bounded copies ---------------------------------------------------------

size_t AppendBounded(char* text, const char* addition, size_t total_size) {
  if (!text || total_size == 0) return 0;
  size_t len = strnlen(text, total_size);
  // No NUL within the buffer: the last byte is given up for one and nothing is appended.
  if (len >= total_size) {
    text[total_size - 1] = '\0';
    return total_size - 1;
  }
  if (!addition) return len;
  // One byte stays reserved for the NUL: with total_size 8 and "hello" in place, room is 2 and
  // "world" adds just "wo".
  size_t room = total_size - 1 - len;
  size_t add = strnlen(addition, room);
  std::memcpy(text + len, addition, add);
  text[len + add] = '\0';
  return len + add;
}

size_t CopyBounded(char* out, const char* in, size_t out_size) {
  // The largest size_t as count leaves out_size as the only limit.
  return CopyBoundedN(out, in, static_cast<size_t>(-1), out_size);
}

size_t CopyBoundedN(char* out, const char* in, size_t count, size_t out_size) {
  if (!out || out_size == 0) return 0;
  size_t n = 0;
  if (in) {
    size_t limit = out_size - 1 < count ? out_size - 1 : count;
    // Reads no further than limit, so a source cut by count needs no NUL.
    n = strnlen(in, limit);
    // memmove allows the source to overlap the output, as when a text is shortened within its own
    // buffer.
    std::memmove(out, in, n);
  }
  out[n] = '\0';
  return n;
}

// ---- Hexadecimal ------------------------------------------------------------

int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Other characters give 0 just like the digit '0', so a caller that must tell them apart tests
  // first, as HexToInt does.
  return 0;
}

char HexDigitChar(unsigned value) {
  if (value < 10) return static_cast<char>('0' + value);
  if (value < 16) return static_cast<char>('A' + value - 10);
  return '0';
}

namespace {
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

uint32_t HexToInt(const char* text) {
  if (!text) return 0;
  uint32_t v = 0;
  // Stops at the first character that is no hex digit, so "1Fz" gives 31 and "0x1F" gives 0.
  // Beyond eight digits the high ones are shifted out: "123456789" gives 0x23456789.
  for (; IsHexDigit(*text); ++text) v = (v << 4) | static_cast<uint32_t>(HexDigitValue(*text));
  return v;
}

// ---- Line breaks ------------------------------------------------------------

int EscapeCRLF(char* text, size_t size) {
  if (!text || size == 0) return 1;
  size_t len = strnlen(text, size);
  if (len >= size) len = size - 1;  // an unterminated text is cut to its buffer
  size_t breaks = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\r' || text[i] == '\n') ++breaks;
  }
  // Keep only the prefix whose escaped form fits, never splitting an escape.
  size_t keep = len;
  // Each break grows from one byte to two. For a, LF, b in a buffer of 4, grown starts at 4 with 3
  // allowed; dropping b leaves keep 2 and grown 3, and the result is 0 for a cut text.
  size_t grown = len + breaks;
  while (grown > size - 1) {
    --keep;
    grown -= (text[keep] == '\r' || text[keep] == '\n') ? 2 : 1;
  }
  int whole = keep == len;
  // grown is never below keep, so this NUL lands behind the bytes still to be read.
  text[grown] = '\0';
  // Expand from the end so every byte is read before it is overwritten.
  size_t w = grown;
  for (size_t r = keep; r > 0; --r) {
    char c = text[r - 1];
    if (c == '\r' || c == '\n') {
      // Filled backwards, so the letter goes in before its backslash.
      text[--w] = c == '\r' ? 'r' : 'n';
      text[--w] = '\\';
    } else {
      text[--w] = c;
    }
  }
  return whole;
}

void UnescapeCRLF(char* text) {
  if (!text) return;
  char* w = text;
  for (const char* r = text; *r; ++r) {
    // Any other backslash is copied as it stands. At the last character r[1] is the NUL, so the
    // test stays inside the text. Output never overtakes input, because two bytes become one.
    if (r[0] == '\\' && (r[1] == 'r' || r[1] == 'n')) {
      *w++ = r[1] == 'r' ? '\r' : '\n';
      ++r;
    } else {
      *w++ = *r;
    }
  }
  *w = '\0';
}

// ---- Hosts, ports, URLs and paths -------------------------------------------

void SplitHostPort(const char* text, char* host, size_t host_size, int* port) {
  CopyBounded(host, text, host_size);
  if (!text) return;
  // The colon is looked for in the whole text, so a port is read even when
  // the host part was too long for the output.
  const char* colon = std::strchr(text, ':');
  // Without a colon *port keeps the caller's value, so a default can be set beforehand; a colon
  // without digits sets it to 0.
  if (!colon) return;
  // Cuts only when the colon lies within the part that was copied; a longer host was already cut
  // by CopyBounded.
  if (host && host_size > 0 && static_cast<size_t>(colon - text) < host_size) {
    host[colon - text] = '\0';
  }
  int v = 0;
  for (const char* p = colon + 1; IsDigit(*p); ++p) {
    v = v * 10 + (*p - '0');
    if (v > 65535) {
      // 65536 stands for any port out of range and ends the loop before v could overflow:
      // "h:70000" gives 65536.
      v = 65536;
      break;
    }
  }
  if (port) *port = v;
}

void HostFromURL(const char* url, char* host, size_t host_size) {
  if (!host || host_size == 0) return;
  const char* p = url ? url : "";
  if (EqualNoCaseN(p, "http://", 7)) p += 7;
  if (EqualNoCaseN(p, "https://", 8)) p += 8;
  CopyBounded(host, p, host_size);
  if (char* b = std::strchr(host, '\\')) *b = '\0';
  if (char* s = std::strchr(host, '/')) *s = '\0';
}

void GetFileNamePart(const char* path, char* out, size_t out_size) {
  const char* name = path ? path : "";
  for (const char* p = name; *p; ++p) {
    // Both kinds of slash separate, and a path that ends in one gives an empty name.
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  CopyBounded(out, name, out_size);
}

// ---- Numbers and periods ----------------------------------------------------

int IsPhoneNumber(const char* text) {
  if (!text) return 0;
  if (*text == '+') ++text;
  // At least one digit is required, so an empty text and a lone "+" are refused.
  if (!IsDigit(*text)) return 0;
  while (IsDigit(*text)) ++text;
  return *text == '\0';
}

int ParseValidityPeriod(const char* text, int* days, int* hours, int* minutes) {
  int d = 0, h = 0, m = 0;
  int result = 0;
  const char* p = SkipBlanks(text);
  if (p && IsDigit(*p)) {
    int64_t v = 0;
    for (; IsDigit(*p); ++p) {
      // Digits stop being added once v reaches INT_MAX, which keeps it well within 64 bits, but
      // they are still stepped over so that *p ends on the unit letter.
      if (v < INT_MAX) v = v * 10 + (*p - '0');
    }
    int n = v > INT_MAX ? INT_MAX : static_cast<int>(v);
    if (n != 0) {
      // The unit must follow the digits directly and only its first letter is read: "2days" gives
      // 2 days, "12 h" fails, and so does a period of 0.
      switch (*p) {
        case 'd': case 'D': d = n; result = 1; break;
        case 'h': case 'H': h = n; result = 1; break;
        case 'm': case 'M': m = n; result = 1; break;
        default: break;
      }
    }
  }
  // The outputs are written on failure too, all as 0; on success just one of them is not 0.
  if (days) *days = d;
  if (hours) *hours = h;
  if (minutes) *minutes = m;
  return result;
}

// ---- Sorting ----------------------------------------------------------------

int CompareTextNoCase(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    int ca = Fold(*a), cb = Fold(*b);
    // Ends at the first difference or at the common NUL. A shorter text sorts first: "ab" against
    // "abc" gives 0 - 99.
    if (ca != cb || ca == 0) return ca - cb;
  }
}

int TextStartsWithNoCase(const char* text, const char* prefix) {
  if (!text) text = "";
  if (!prefix) prefix = "";
  for (; *prefix; ++prefix, ++text) {
    // When text ends first, its NUL differs from the prefix byte, so nothing beyond it is read. An
    // empty prefix matches every text.
    if (Fold(*text) != Fold(*prefix)) return 0;
  }
  return 1;
}

int CompareStringsNoCase(const void* a, const void* b) {
  // In the form qsort expects: a and b point at array elements that are themselves text pointers,
  // hence the extra dereference.
  return CompareTextNoCase(*static_cast<const char* const*>(a),
                           *static_cast<const char* const*>(b));
}

int CompareStringsSkipBlanks(const void* a, const void* b) {
  // A null element passes through SkipBlanks as null and is then compared as an empty text.
  return CompareTextNoCase(SkipBlanks(*static_cast<const char* const*>(a)),
                           SkipBlanks(*static_cast<const char* const*>(b)));
}
