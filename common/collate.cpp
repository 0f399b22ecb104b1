/*
 * Finds the first folded byte that differs; a null counts as empty, and a prefix sorts first.
 */
#include "common/collate.h"

#include "common/text.h"

int CompareStringsLocale(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    int ca = CharToLower(static_cast<unsigned char>(*a));
    int cb = CharToLower(static_cast<unsigned char>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}
