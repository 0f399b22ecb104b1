/*
 * Matches IPv4 addresses against wildcard masks, allow and block lists and separated mask lists,
 * finds this machine's own addresses, and tidies phone numbers. The mask checks rest on one
 * parser, which turns text into four parts with -1 for a wildcard; a mask it rejects matches
 * nothing. Loopback is recognised by its text before client lists or interfaces are consulted.
 * Nothing is cached, so local addresses are gathered anew on each lookup.
 */
#include "store/addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/text.h"

namespace {

constexpr char kLoopbackAddress[] = "127.0.0.1";
// Applied separately to the interface list and to the host name lookup, which is why
// IsLocalAddress has room for twice as many.
constexpr uint32_t kMaxAddressesLooked = 100;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An address that parses as a mask without wildcards.
bool ParseAddress(const char* text, int parts[4]) {
  if (!ParseAddressMask(text, parts)) return false;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] < 0) return false;
  }
  return true;
}

bool IsLoopbackText(const char* address) {
  char copy[kAddressMaskMax + 1];
  CopyBounded(copy, SkipBlanks(address ? address : ""), sizeof copy);
  TrimRight(copy);
  return std::strcmp(copy, kLoopbackAddress) == 0;
}

// An interface address can come back from the host name lookup too; it is kept once, and new
// values beyond max are dropped.
void AddUnique(uint32_t* out, uint32_t max, uint32_t* n, uint32_t value) {
  for (uint32_t i = 0; i < *n; ++i) {
    if (out[i] == value) return;
  }
  if (*n < max) out[(*n)++] = value;
}

}  // namespace

// All four parts stay at -2 unless the whole text parses, so a caller never sees half a mask. Each
// part is a lone * or a decimal number up to 255, and parts left off the end count as 0: "10.1"
// gives 10, 1, 0, 0.
int ParseAddressMask(const char* text, int parts[4]) {
  for (int i = 0; i < 4; ++i) parts[i] = -2;
  if (!text) return 0;
  const char* p = SkipBlanks(text);
  size_t len = std::strlen(p);
  // Trailing blanks and control characters do not count.
  while (len > 0 && static_cast<unsigned char>(p[len - 1]) <= ' ') --len;
  if (len == 0 || len > kAddressMaskMax) return 0;

  int values[4] = {0, 0, 0, 0};
  int part = 0;
  size_t i = 0;
  for (;;) {
    if (part > 3) return 0;  // more than three dots
    if (i < len && p[i] == '*') {
      values[part] = -1;
      ++i;
    } else {
      int value = 0;
      size_t digits = 0;
      while (i < len && IsDigit(p[i])) {
        value = value * 10 + (p[i] - '0');
        // Checked after each digit, so value cannot pass 2559 before the text is refused, however
        // many digits follow.
        if (value > 255) return 0;
        ++i;
        ++digits;
      }
      if (digits == 0) return 0;  // empty part or another character
      values[part] = value;
    }
    if (i == len) break;
    if (p[i] != '.') return 0;
    ++i;
    ++part;
    if (i == len) return 0;  // a trailing dot leaves an empty part
  }
  for (int k = 0; k < 4; ++k) parts[k] = values[k];
  return 1;
}

int AddressMatchesMask(const char* mask, const char* address) {
  int m[4];
  int a[4];
  if (!ParseAddressMask(mask, m) || !ParseAddress(address, a)) return 0;
  for (int i = 0; i < 4; ++i) {
    if (m[i] != -1 && m[i] != a[i]) return 0;
  }
  return 1;
}

int AddressMatchesAnyMask(const char* address, const char* const* masks, uint32_t count) {
  if (!masks) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (masks[i] && AddressMatchesMask(masks[i], address)) return 1;
  }
  return 0;
}

int IsClientAllowedByMasks(const char* address, const char* const* allowed, uint32_t allowed_count,
                           const char* const* blocked, uint32_t blocked_count) {
  if (IsLoopbackText(address)) {
    // The programs of this machine (the MMSC posting to the gateway, local
    // tools) must keep working whatever the lists say, so only a blocked
    // mask that names this very address refuses it.
    if (!blocked) return 1;
    for (uint32_t i = 0; i < blocked_count; ++i) {
      int m[4];
      // The parts are compared directly instead of through AddressMatchesMask, so a wildcard such
      // as 127.0.0.* does not count as naming this address.
      if (blocked[i] && ParseAddressMask(blocked[i], m) && m[0] == 127 && m[1] == 0 &&
          m[2] == 0 && m[3] == 1) {
        return 0;
      }
    }
    return 1;
  }
  if (AddressMatchesAnyMask(address, blocked, blocked_count)) return 0;
  if (!allowed || allowed_count == 0) return 1;
  return AddressMatchesAnyMask(address, allowed, allowed_count);
}

int AddressInMaskList(const char* address, const char* mask_list) {
  const char* p = mask_list ? mask_list : "";
  // Only a list with nothing in it allows every address.
  bool empty = true;
  // A list of just "," is not empty by this test, but its first element is, so it allows nobody.
  for (const char* q = p; *q; ++q) {
    if (*q != ' ') {
      empty = false;
      break;
    }
  }
  if (empty) return 1;

  for (;;) {
    // One element, spaces removed; one too long for a mask is no mask.
    char element[kAddressMaskMax + 1];
    size_t n = 0;
    bool too_long = false;
    while (*p && *p != ',' && *p != ';') {
      if (*p != ' ') {
        if (n + 1 < sizeof element) {
          element[n++] = *p;
        } else {
          too_long = true;
        }
      }
      ++p;
    }
    element[n] = '\0';
    if (n == 0) return 0;  // an empty element ends the list
    if (!too_long && AddressMatchesMask(element, address)) return 1;
    if (*p == '\0') return 0;
    ++p;  // the separator
  }
}

// Addresses are stored in network byte order, as inet_pton gives them, so IsLocalAddress can
// compare them directly. A source that fails is passed over, leaving what the other one found.
uint32_t GetLocalIPv4Addresses(uint32_t* out, uint32_t max) {
  uint32_t n = 0;
  if (!out || max == 0) return 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    uint32_t looked = 0;
    for (ifaddrs* e = list; e && looked < kMaxAddressesLooked; e = e->ifa_next) {
      if (e->ifa_addr && e->ifa_addr->sa_family == AF_INET) {
        ++looked;
        AddUnique(out, max, &n, reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr.s_addr);
      }
    }
    freeifaddrs(list);
  }
  char host[256] = "";
  // The buffer starts zeroed and its last byte is held back, so a truncated name still ends in
  // NUL.
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) == 0) {
      uint32_t looked = 0;
      for (addrinfo* ai = result; ai && looked < kMaxAddressesLooked; ai = ai->ai_next) {
        ++looked;
        AddUnique(out, max, &n, reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
      }
      freeaddrinfo(result);
    }
  }
  return n;
}

int IsLocalAddress(const char* address) {
  if (IsLoopbackText(address)) return 1;
  char copy[kAddressMaskMax + 1];
  CopyBounded(copy, SkipBlanks(address ? address : ""), sizeof copy);
  TrimRight(copy);
  in_addr wanted{};
  if (inet_pton(AF_INET, copy, &wanted) != 1) return 0;
  uint32_t mine[2 * kMaxAddressesLooked];
  uint32_t n = GetLocalIPv4Addresses(mine, 2 * kMaxAddressesLooked);
  for (uint32_t i = 0; i < n; ++i) {
    if (mine[i] == wanted.s_addr) return 1;
  }
  return 0;
}

int IsDottedIPv4(char* text) {
  if (!text) return 0;
  TrimRight(text);
  const char* p = SkipBlanks(text);
  if (*p == '\0') return 0;
  int dots = 0;
  unsigned part = 0;
  unsigned first = 0;
  for (; *p; ++p) {
    if (*p == '.') {
      if (dots == 0) first = part;
      ++dots;
      if (dots > 3) return 0;
      part = 0;
    } else if (IsDigit(*p)) {
      part = part * 10 + static_cast<unsigned>(*p - '0');
      if (part > 255) return 0;
    } else {
      return 0;
    }
  }
  return dots == 3 && first != 0;
}

// Rewrites number in place, keeping a leading plus and the digits: "+49 (170) 12:7" becomes
// "+4917012" with suffix "7". Writing never overtakes reading, since each digit is read before it
// is stored.
void CleanPhoneNumber(char* number, char* suffix, size_t suffix_size) {
  if (!number) return;
  char* start = number;
  if (*start == '+') ++start;
  if (char* colon = std::strrchr(start, ':')) {
    // A suffix the caller has already filled is kept, but the part from the last colon on is cut
    // from the number either way.
    if (suffix && suffix_size > 0 && suffix[0] == '\0') CopyBounded(suffix, colon + 1, suffix_size);
    *colon = '\0';
  }
  char* out = start;
  for (const char* in = start; *in; ++in) {
    if (IsDigit(*in)) *out++ = *in;
  }
  *out = '\0';
  // A plus sign without a digit is no number.
  if (start != number && *start == '\0') number[0] = '\0';
}
