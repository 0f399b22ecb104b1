/*
 * Matches text against wildcard patterns and takes the leading number or country code from a phone
 * number. The pattern check logs each outcome through WriteRoutingErrorLine, whose target is the
 * one piece of shared state here. That stream is an atomic pointer, so it can be swapped while
 * other threads match.
 */
#include "mmsc/delivery/routepatterns.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

#include "common/text.h"

namespace {

constexpr size_t kPatternRunMax = 499;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::atomic<FILE*> g_error_stream{stderr};


// ---- Country codes ---------------------------------------------------------------------

bool IsTwoDigitCode(int code) {
  switch (code) {
    case 20: case 27: case 28: case 30: case 31: case 32: case 33: case 34: case 36: case 39:
    case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47: case 48: case 49:
    case 51: case 52: case 53: case 54: case 55: case 56: case 57: case 58:
    case 60: case 61: case 62: case 63: case 64: case 65: case 66:
    case 81: case 82: case 83: case 84: case 86: case 89:
    case 90: case 91: case 92: case 93: case 94: case 95: case 98:
      return true;
    default:
      return false;
  }
}

// Together with IsTwoDigitCode this covers 20 to 69 and 80 to 99 without overlap, so moving a
// block means editing both lists.
bool IsThreeDigitBlock(int block) {
  switch (block) {
    case 21: case 22: case 23: case 24: case 25: case 26: case 29: case 35: case 37: case 38: case 50:
    case 59: case 67: case 68: case 69: case 80: case 85: case 87: case 88: case 96: case 97: case 99:
      return true;
    default:
      return false;
  }
}

}  // namespace

void WriteRoutingErrorLine(const char* format, ...) {
  // Loaded once, so the stream tested is the stream written to, even if it is replaced meanwhile.
  // Null turns the output off.
  FILE* stream = g_error_stream.load();
  if (!stream) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
}

// The previous stream is neither flushed nor closed; it stays the caller's.
void SetRoutingErrorStream(FILE* stream) { g_error_stream.store(stream); }

bool CheckPatternMatch(const char* pattern, const char* text) {
  const char* p = pattern ? pattern : "";
  const char* t = text ? text : "";
  while (*p && *t) {
    if (*p == '?') {
      ++p;
      ++t;
    } else if (*p == '*') {
      ++p;
      size_t run = 0;
      while (p[run] && p[run] != '*' && p[run] != '?' && run < kPatternRunMax) ++run;
      // A star with no literal text right after it accepts whatever is left: "+43*" matches
      // "+43664".
      if (run == 0) {
        WriteRoutingErrorLine("CheckPatternMatch:  Found Match1 - patternString=%s - inString=%s\r\n", pattern, text);
        return true;
      }
      const char* found = std::strstr(t, std::string(p, run).c_str());
      if (!found) break;
      // Only the text moves to the place found; the loop then compares the literal character by
      // character, including what exceeds kPatternRunMax.
      t = found;
    } else {
      if (*p != *t) break;
      ++p;
      ++t;
    }
  }
  if (*p == '\0' && *t == '\0') {
    WriteRoutingErrorLine("CheckPatternMatch:  Found Match2 - patternString=%s - inString=%s\r\n", pattern, text);
    return true;
  }
  WriteRoutingErrorLine("CheckPatternMatch:  No Match - patternString=%s - inString=%s\r\n", pattern, text);
  return false;
}

int LeadingNumberLength(const char* text) {
  if (!text) return 0;
  int n = 0;
  // The plus sign counts, so "+43abc" gives 3 and a lone "+" gives 1.
  if (*text == '+') {
    ++n;
    ++text;
  }
  while (IsDigit(*text)) {
    ++n;
    ++text;
  }
  return n;
}

void GetCountryCode(const char* number, char* code, size_t code_size) {
  if (!code || code_size == 0) return;
  code[0] = '\0';
  if (!number || number[0] != '+' || !IsDigit(number[1])) return;
  size_t digits = 0;
  if (number[1] == '1' || number[1] == '7') {
    digits = 1;
  } else if (IsDigit(number[2])) {
    // The first two digits decide the length: "+43664" has 43 and gives "+43", while "+3531" has
    // 35, a three-digit block, and gives "+353".
    int two = (number[1] - '0') * 10 + (number[2] - '0');
    if (IsTwoDigitCode(two)) {
      digits = 2;
    } else if (IsThreeDigitBlock(two) && IsDigit(number[3])) {
      digits = 3;
    }
  }
  if (digits == 0) return;
  // The extra character is the plus sign, which stays in the code.
  CopyBoundedN(code, number, digits + 1, code_size);
}

