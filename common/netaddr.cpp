/*
 * Checks a text as an IPv4 address or pattern and rewrites it in canonical form. The port is split
 * off at the first colon, the parts are parsed into numbers, and the result is built in a local
 * buffer. The caller's text is overwritten only after every check has passed. For example, "
 * 10.1.* :080 " becomes "10.1.*.0:80".
 */
#include "common/netaddr.h"

#include <cstdio>
#include <cstring>

namespace {

// The value of 256 in a part, which stands for '*'.
constexpr int kAnyPart = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// [begin, end) with the blanks at both ends removed.
void TrimRange(const char** begin, const char** end) {
  while (*begin < *end && IsBlank(**begin)) ++*begin;
  while (*end > *begin && IsBlank(*(*end - 1))) --*end;
}

// A run of decimal digits as a number, saturated at limit + 1 so a long run
// cannot overflow. -1 when the run is empty or holds anything but digits.
int ParseDigits(const char* begin, const char* end, int limit) {
  if (begin == end) return -1;
  int value = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit + 1;
  }
  return value;
}

}  // namespace

int NormalizeIPAddress(char* text, size_t size) {
  if (!text || size == 0) return 0;
  const char* begin = text;
  const char* end = text + strnlen(text, size);
  TrimRange(&begin, &end);

  int port = 0;
  // A second colon ends up in the port text, where ParseDigits refuses it.
  const char* colon = static_cast<const char*>(memchr(begin, ':', end - begin));
  const char* address_end = end;
  if (colon) {
    const char* port_begin = colon + 1;
    const char* port_end = end;
    TrimRange(&port_begin, &port_end);
    port = ParseDigits(port_begin, port_end, 65535);
    // A port above 65535 comes back as 65536, so both kinds of failure are caught here.
    if (port < 0 || port > 65535) return 0;
    address_end = colon;
  }
  const char* address_begin = begin;
  TrimRange(&address_begin, &address_end);
  if (address_begin == address_end) return 0;

  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  const char* part = address_begin;
  for (;;) {
    const char* dot = static_cast<const char*>(memchr(part, '.', address_end - part));
    const char* part_end = dot ? dot : address_end;
    // Tested before storing, so a fifth part, as in "1.2.3.4.5", cannot write past parts.
    if (count == 4) return 0;
    int value;
    if (part_end - part == 1 && *part == '*') {
      value = kAnyPart;
    } else {
      // An empty part, as in "10..1" or "10.", gives -1 and is refused.
      value = ParseDigits(part, part_end, kAnyPart);
      if (value < 0 || value > kAnyPart) return 0;
    }
    parts[count++] = value;
    if (!dot) break;
    part = dot + 1;
  }
  if (parts[0] == 0) return 0;

  char canonical[64];
  size_t length = 0;
  for (int i = 0; i < 4; ++i) {
    int written;
    if (parts[i] == kAnyPart) {
      written = snprintf(canonical + length, sizeof canonical - length, "%s*", i ? "." : "");
    } else {
      written = snprintf(canonical + length, sizeof canonical - length, "%s%d", i ? "." : "", parts[i]);
    }
    length += static_cast<size_t>(written);
  }
  if (port != 0) {
    length += static_cast<size_t>(snprintf(canonical + length, sizeof canonical - length, ":%d", port));
  }
  if (length + 1 > size) return 0;
  memcpy(text, canonical, length + 1);
  return 1;
}
