/*
 * Matches texts against wildcard patterns in one forward pass that does not go back to an earlier
 * star. WildcardMatchList cuts a comma-separated list into items and hands each to WildcardMatch,
 * which uses FindRun to jump to the literal run after a star.
 */
#include "gateway/links/wildcard.h"

#include <cstring>
#include <string>

#include "common/text.h"

namespace {

bool SameNoCase(char a, char b) { return CharToUpper(a) == CharToUpper(b); }

// The first occurrence of run in text, letters compared without regard to
// case; null when there is none.
const char* FindRun(const char* text, const std::string& run) {
  for (; *text; ++text) {
    size_t i = 0;
    while (i < run.size() && text[i] && SameNoCase(text[i], run[i])) ++i;
    if (i == run.size()) return text;
  }
  return nullptr;
}

}  // namespace

int WildcardMatch(const char* pattern, const char* text) {
  const char* p = pattern ? pattern : "";
  const char* t = text ? text : "";
  while (*p && *t) {
    if (*p == '*') {
      const char* run_start = p + 1;
      const char* run_end = run_start;
      while (*run_end && *run_end != '*' && *run_end != '?') ++run_end;
      if (run_end == run_start) return 1;
      const char* found = FindRun(t, std::string(run_start, run_end));
      if (!found) return 0;
      t = found;
      // The run stays in the pattern, so the loop compares it again from found and steps past it;
      // as it is not empty, both pointers advance.
      p = run_start;
      continue;
    }
    if (*p != '?' && !SameNoCase(*p, *t)) return 0;
    ++p;
    ++t;
  }
  if (!*p && !*t) return 1;
  // "a*" matches "a" here, but "a**" does not.
  return !*t && std::strcmp(p, "*") == 0 ? 1 : 0;
}

int WildcardMatchList(const char* list, const char* text) {
  if (!list) return 0;
  const char* item = list;
  for (;;) {
    item = SkipBlanks(item);
    const char* comma = std::strchr(item, ',');
    // Blanks before the comma stay in the item and must match.
    std::string pattern = comma ? std::string(item, comma) : std::string(item);
    if (WildcardMatch(pattern.c_str(), text)) return 1;
    if (!comma) return 0;
    item = comma + 1;
  }
}
