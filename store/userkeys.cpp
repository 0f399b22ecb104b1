// The check of user names that become folders.

#include "store/userkeys.h"

#include <cstring>

int IsAcceptableUserKey(const char* key) {
  if (!key || !*key) return 0;
  if (std::strstr(key, "..")) return 0;
  for (const char* p = key; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return 0;
  }
  return 1;
}
