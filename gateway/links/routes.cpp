/*
 * Decides whether one link may carry a message, by weighing it against the other links named in
 * the route and sender tables. CheckRouteForLink asks the question for a single link and runs the
 * tests in a fixed order, from SDK recipients down to the link's defaults, and the first test that
 * settles the matter returns. The helpers below it share the two tables and the current
 * configuration and keep no state of their own. The last functions answer separate questions about
 * a link: its sending pace, its error file and its place in the ModemN list.
 */
#include "gateway/links/routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/configtables.h"
#include "gateway/core/settings.h"
#include "gateway/core/store/alerts.h"
#include "gateway/core/store/linknames.h"
#include "gateway/links/wildcard.h"
#include "platform/acct/oxelacct.h"

namespace {

// Values of link keys and ModemN are read into buffers of this size.
constexpr uint32_t kValueSize = 256;
// The prefix of the SDK client links, the virtual SMSC's included.
constexpr char kSdkLinkPrefix[] = "SDKLink - ";

const char* OrEmpty(const char* text) { return text ? text : ""; }

bool EqualNoCase(const char* a, const char* b) { return CompareTextNoCase(OrEmpty(a), OrEmpty(b)) == 0; }

bool StartsWithNoCase(const char* text, const char* prefix) {
  text = OrEmpty(text);
  // A text shorter than the prefix fails at its terminating zero, so the loop does not read past
  // its end.
  for (; *prefix; ++prefix, ++text) {
    if (CharToUpper(static_cast<unsigned char>(*text)) != CharToUpper(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

// From the current configuration, never the file itself.
std::string ReadLinkKey(const char* link_name, const char* key) {
  // Cut to 255 characters, as a buffer of kValueSize with its terminating zero would hold.
  return LinkConfigText(*CurrentGatewayConfig(), OrEmpty(link_name), key).substr(0, kValueSize - 1);
}

bool LinkFlag(const char* link_name, const char* key) {
  return ParseYesNo(ReadLinkKey(link_name, key).c_str()) != 0;
}

// The ModemN value n (1, 2, ...); empty ends the list.
std::string ConfiguredLink(unsigned n) {
  char key[32];
  std::snprintf(key, sizeof key, "Modem%u", n);
  // A gap in the numbering ends the list for the callers: with Modem1 and Modem3 set, Modem3 is
  // not reached.
  return ConfigText(*CurrentGatewayConfig(), "SMSGW", key).substr(0, kValueSize - 1);
}

// An entry of the two tables: the text before its first "," and after it.
struct Entry {
  std::string first;  // pattern (route table) or number (sender table)
  std::string link;
};

// "49*,LinkA" gives "49*" and "LinkA". Further commas stay in the link name, blanks are kept, and
// an entry without a comma has an empty link.
Entry SplitEntry(const char* text) {
  const char* comma = std::strchr(text, ',');
  if (!comma) return {text, ""};
  return {std::string(text, comma), std::string(comma + 1)};
}

// A leading "!" marks a blocking entry and "=" a service-type entry; the rest are plain recipient
// patterns.
bool IsPlainRoute(const char* entry) { return entry[0] != '!' && entry[0] != '='; }

// The service-type route chosen for the service type: the longest matching
// pattern, on equal length an entry of this link. Empty when none matches.
std::string ChosenServiceTypeLink(const char* link_name, const char* service_type) {
  std::string chosen;
  size_t chosen_length = 0;
  bool have = false;
  for (uint32_t i = 0; i < PreferredRouteTable.Count; ++i) {
    const char* text = PreferredRouteTable.Entries[i];
    if (text[0] != '=') continue;
    Entry e = SplitEntry(text);
    if (!RoutePatternMatches(e.first.c_str(), "", service_type)) continue;
    size_t length = e.first.size();
    // Lengths include the "=service_type=" prefix, which is the same for each matching entry and
    // so does not affect the order. With equal patterns for LinkA and then LinkB, LinkA sees
    // itself chosen, LinkB sees itself chosen, and a third link sees LinkA, the earlier entry.
    if (!have || length > chosen_length ||
        (length == chosen_length && EqualNoCase(e.link.c_str(), link_name))) {
      chosen = e.link;
      chosen_length = length;
      have = true;
    }
  }
  return chosen;
}

// The best plain route entry for the message among the entries that pass
// filter(link of the entry): its pattern matches the recipient, its link is
// not blocked for the message, and a link other than this one must admit the
// account and the kind of message and, when this link is the service-type
// route, be one too. The longest pattern wins; on equal length this link's
// entry wins over an earlier one. Returns 1 with the winner's link.
template <typename Filter>
bool BestRouteCandidate(const char* submit_user, const char* recipient, int32_t binary,
                        const char* service_type, const char* link_name, bool own, Filter filter,
                        std::string* best_link) {
  bool have = false;
  size_t best_length = 0;
  for (uint32_t i = 0; i < PreferredRouteTable.Count; ++i) {
    const char* text = PreferredRouteTable.Entries[i];
    if (!IsPlainRoute(text)) continue;
    Entry e = SplitEntry(text);
    const char* entry_link = e.link.c_str();
    if (!filter(entry_link)) continue;
    if (!WildcardMatch(e.first.c_str(), recipient)) continue;
    // The block test applies to this link too, so its own blocked entry cannot win. It walks the
    // whole route table again and therefore comes after the cheaper tests.
    if (CheckBlockedRoute(entry_link, recipient, service_type)) continue;
    bool this_link = EqualNoCase(entry_link, link_name);
    // This link skips these tests because CheckRouteForLink has already made them. Other links
    // must pass them, or a link unable to take the message could win and leave it without a
    // carrier.
    if (!this_link) {
      if (!IsAllowedUserForLink(submit_user, entry_link)) continue;
      if (!AllowsBinaryOrText(entry_link, binary)) continue;
      if (own && !IsServiceTypeRouteForLink(entry_link, service_type)) continue;
    }
    size_t length = e.first.size();
    // Between two other links with patterns of equal length the earlier entry stays. best_link is
    // written only for a candidate, so it is untouched when the result is false.
    if (!have || length > best_length || (length == best_length && this_link)) {
      *best_link = e.link;
      best_length = length;
      have = true;
    }
  }
  return have;
}

}  // namespace

int32_t RoutePatternMatches(const char* pattern, const char* recipient, const char* service_type) {
  pattern = OrEmpty(pattern);
  // A pattern starting with "=" is never compared with the recipient; one with another word than
  // service_type matches nothing.
  if (pattern[0] != '=') return WildcardMatch(pattern, recipient);
  static const char kServiceType[] = "=service_type=";
  if (!StartsWithNoCase(pattern, kServiceType)) return 0;
  return WildcardMatch(pattern + std::strlen(kServiceType), service_type);
}

int32_t CheckBlockedRoute(const char* link_name, const char* recipient, const char* service_type) {
  recipient = OrEmpty(recipient);
  service_type = OrEmpty(service_type);
  bool has_service_type_routes = false;
  bool service_type_matched = false;
  for (uint32_t i = 0; i < PreferredRouteTable.Count; ++i) {
    const char* text = PreferredRouteTable.Entries[i];
    std::fprintf(stderr, "CheckBlockedRoute: %s\r\n", text);
    if (text[0] == '!') {
      // Only the "!" is skipped, so the rest may itself be a service-type pattern:
      // "!=service_type=MMS,LinkA" blocks that service type on LinkA.
      Entry e = SplitEntry(text + 1);
      std::fprintf(stderr, "modemName=%s, lpModemName=%s, tempString=%s, serviceType=%s\r\n",
                   OrEmpty(link_name), e.link.c_str(), e.first.c_str(), service_type);
      if (EqualNoCase(e.link.c_str(), link_name) &&
          RoutePatternMatches(e.first.c_str(), recipient, service_type)) {
        if (Runtime.Debug2) {
          DebugLogFormat("CheckBlockedRoute", "%s%s%s is blocked for route %s: %s", recipient,
                         *service_type ? "/" : "", service_type, OrEmpty(link_name),
                         e.first.c_str());
        }
        return 1;
      }
    } else if (text[0] == '=') {
      // The "=" stays in the pattern here, since RoutePatternMatches needs it to compare the
      // service type.
      Entry e = SplitEntry(text);
      if (EqualNoCase(e.link.c_str(), link_name)) {
        has_service_type_routes = true;
        if (RoutePatternMatches(e.first.c_str(), "", service_type)) service_type_matched = true;
      }
    }
  }
  // Judged after the whole table, because a later entry may still match. A link with service-type
  // entries takes just those types; a link without any is not restricted by this rule.
  if (has_service_type_routes && !service_type_matched) {
    DebugLogFormat("CheckBlockedRoute", "%s does not match service type for route %s", service_type,
                   OrEmpty(link_name));
    return 1;
  }
  return 0;
}

int32_t IsServiceTypeRouteForLink(const char* link_name, const char* service_type) {
  std::string chosen = ChosenServiceTypeLink(link_name, service_type);
  return !chosen.empty() && EqualNoCase(chosen.c_str(), link_name);
}

// Not the opposite of IsServiceTypeRouteForLink: when no entry matches the service type, both
// return 0.
int32_t IsServiceTypeRoutedElsewhere(const char* link_name, const char* service_type) {
  std::string chosen = ChosenServiceTypeLink(link_name, service_type);
  return !chosen.empty() && !EqualNoCase(chosen.c_str(), link_name);
}

int32_t IsAllowedUserForLink(const char* account, const char* link_name) {
  if (!LinkFlag(link_name, "AllowedUserOnly")) return 1;
  account = OrEmpty(account);
  for (unsigned n = 1;; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "AllowedUser%u", n);
    std::string allowed = ReadLinkKey(link_name, key);
    // The first missing number ends the list and refuses the account, so AllowedUserOnly without
    // any AllowedUser1 refuses everyone.
    if (allowed.empty()) return 0;
    if (EqualNoCase(account, allowed.c_str())) return 1;
    // The entry "localsystem" also admits accounts such as "localsystem-2"; other entries must
    // equal the whole account name, in any case.
    if (EqualNoCase(allowed.c_str(), "localsystem") && StartsWithNoCase(account, "localsystem-")) return 1;
  }
}

int32_t IsPreferredSenderLink(const char* sender, const char* link_name) {
  for (uint32_t i = 0; i < PreferredSenderTable.Count; ++i) {
    Entry e = SplitEntry(PreferredSenderTable.Entries[i]);
    // The number is compared as a whole, without wildcards. Several links may list the same
    // number, and each of them is then a preferred link for it.
    if (EqualNoCase(e.first.c_str(), sender) && EqualNoCase(e.link.c_str(), link_name)) return 1;
  }
  return 0;
}

// Any value other than "Binary" or "Text", an unset key included, lets both kinds through.
int32_t AllowsBinaryOrText(const char* link_name, int32_t binary) {
  std::string only = ReadLinkKey(link_name, "BinaryOrTextOnly");
  if (!binary && EqualNoCase(only.c_str(), "Binary")) return 0;
  if (binary && EqualNoCase(only.c_str(), "Text")) return 0;
  return 1;
}

int32_t CheckRouteForLink(const char* submit_user, const char* sender, const char* recipient,
                          int32_t binary, const char* service_type, const char* link_name,
                          int32_t* pref_only_out) {
  recipient = OrEmpty(recipient);
  service_type = OrEmpty(service_type);
  sender = OrEmpty(sender);

  // 1. Recipients served by SDK clients belong to the SDK client links alone.
  if (Settings.SDKLinkEnabled) {
    // A recipient counts as served when the [SDKLink] section has a non-empty value under its
    // number. Such a recipient is settled here, without the later tests.
    bool served = !ConfigText(*CurrentGatewayConfig(), "SDKLink", recipient).empty();
    if (served) return StartsWithNoCase(link_name, kSdkLinkPrefix) ? 1 : 0;
    if (StartsWithNoCase(link_name, kSdkLinkPrefix)) return 0;
  }

  // 2. Kind of message and account.
  if (!AllowsBinaryOrText(link_name, binary) || !IsAllowedUserForLink(submit_user, link_name)) return 0;

  // 3. Service types routed to another link.
  if (pref_only_out) *pref_only_out = 0;
  // When own is true, the later contests admit other links only if they are service-type routes as
  // well.
  const bool own = IsServiceTypeRouteForLink(link_name, service_type) != 0;
  if (!own && IsServiceTypeRoutedElsewhere(link_name, service_type)) return 0;

  // 4. Preferred senders: a message from one of a link's own numbers leaves
  // through that link.
  if (*sender) {
    std::string best;
    if (IsPreferredSenderLink(sender, link_name)) {
      auto has_sender = [sender](const char* entry_link) {
        return IsPreferredSenderLink(sender, entry_link) != 0;
      };
      // Only links that list the same sender compete here, so a longer pattern on an unrelated
      // link cannot take the message away.
      if (BestRouteCandidate(submit_user, recipient, binary, service_type, link_name, own, has_sender, &best)) {
        return EqualNoCase(best.c_str(), link_name) ? 1 : 0;
      }
      // No pattern chose among the sender's links, so this link takes the message and
      // RoutePrefOnly is not consulted.
      return 1;
    }
    bool refused = false;
    for (uint32_t i = 0; i < PreferredSenderTable.Count; ++i) {
      Entry e = SplitEntry(PreferredSenderTable.Entries[i]);
      if (!EqualNoCase(e.first.c_str(), sender)) continue;
      // The number belongs to other links. That refuses this link, unless it is the service-type
      // route and none of those links is one too.
      if (!own || IsServiceTypeRouteForLink(e.link.c_str(), service_type)) refused = true;
    }
    if (refused) return 0;
  }

  // 5. Route patterns: the most specific one decides.
  std::string best;
  auto any = [](const char*) { return true; };
  // Each link asked holds the same contest and accepts only if it wins. When "49*,LinkA" and
  // "4917*,LinkB" both match, the lengths 3 and 5 make LinkB the winner and LinkA returns 0.
  if (BestRouteCandidate(submit_user, recipient, binary, service_type, link_name, own, any, &best)) {
    return EqualNoCase(best.c_str(), link_name) ? 1 : 0;
  }

  // 6. No pattern matched.
  if (!LinkFlag(link_name, "RoutePrefOnly")) {
    return CheckBlockedRoute(link_name, recipient, service_type) ? 0 : 1;
  }
  // The link refuses in any case; the search just tells the caller why. The value stays 1 when no
  // configured link without RoutePrefOnly is open to this recipient and service type, and one such
  // link is enough to set it back to 0.
  if (pref_only_out) {
    *pref_only_out = 1;
    for (unsigned n = 1;; ++n) {
      std::string other = ConfiguredLink(n);
      if (other.empty()) break;
      const char* l = other.c_str();
      if ((!own || EqualNoCase(l, link_name) || IsServiceTypeRouteForLink(l, service_type)) &&
          !LinkFlag(l, "RoutePrefOnly") && !CheckBlockedRoute(l, recipient, service_type)) {
        *pref_only_out = 0;
        break;
      }
    }
  }
  return 0;
}

// Reads "n/s" and returns s x 1000 / n, rounded down: "10/2" gives 200, "3" gives 333. The result
// is 0 when the value is unset, does not start with a digit or has n = 0, and also when n is above
// 1000 x s.
uint32_t GetSMSCSendInterval(const char* link_name) {
  std::string limit = ReadLinkKey(link_name, "SMSCSendLimit");
  const char* p = limit.c_str();
  if (*p < '0' || *p > '9') return 0;
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Growth stops once the number reaches the 32-bit limit, so the 64-bit arithmetic cannot
    // overflow. The remaining digits are still passed over, so that the "/" is found.
    if (n < UINT32_MAX) n = n * 10 + uint64_t(*p - '0');
  }
  p = SkipBlanks(p);
  uint64_t s = 0;
  if (*p == '/') {
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      if (s < UINT32_MAX) s = s * 10 + uint64_t(*p - '0');
    }
  }
  if (n == 0) return 0;
  uint64_t interval = (s ? s : 1) * 1000 / n;
  // "1/5000000" would give 5000000000, which does not fit and becomes UINT32_MAX.
  return interval > UINT32_MAX ? UINT32_MAX : uint32_t(interval);
}

int32_t IsLinkErrorClear(const char* link_name) {
  char path[1024];
  if (!GetSMSCLinkErrorFileName(OrEmpty(link_name), path, sizeof path)) return 1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char buffer[250];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  close(fd);
  // One byte in the error file marks the link as failed; its text is not examined. A file that is
  // missing, empty or unreadable counts as clear.
  return n > 0 ? 0 : 1;
}

int32_t IsPrimaryRouteInError(const char* route) {
  if (!route || !*route) return 0;
  bool found = false;
  bool clear = false;
  for (unsigned n = 1;; ++n) {
    std::string link = ConfiguredLink(n);
    if (link.empty()) break;
    // A link of exactly this name decides alone, even after links sharing the name as their
    // RouteName were found in error.
    if (EqualNoCase(link.c_str(), route)) {
      found = true;
      clear = IsLinkErrorClear(link.c_str()) != 0;
      break;
    }
    // Backup links are left out, or a working backup would hide the failure of the primary route.
    if (!ReadLinkKey(link.c_str(), "BackupForRoute").empty()) continue;
    if (EqualNoCase(ReadLinkKey(link.c_str(), "RouteName").c_str(), route)) {
      found = true;
      clear = IsLinkErrorClear(link.c_str()) != 0;
      // One clear link is enough for a shared RouteName, so the route is in error only when all
      // its primary links are. A route no link carries is not in error.
      if (clear) break;
    }
  }
  return found && !clear;
}

int32_t IsConfiguredLinkName(const char* text) {
  for (unsigned n = 1;; ++n) {
    std::string link = ConfiguredLink(n);
    if (link.empty()) return 0;
    if (EqualNoCase(link.c_str(), text)) return 1;
  }
}

int32_t IsInCommaList(const char* text, const char* list) {
  if (!list) return 0;
  const char* entry = list;
  for (;;) {
    const char* comma = std::strchr(entry, ',');
    std::string item = comma ? std::string(entry, comma) : std::string(entry);
    // Blanks are skipped after a comma but not before one or at the start: "A, B" holds "B", while
    // "A ,B" holds "A " and not "A". An empty text matches an empty item, so it is found in an
    // empty list.
    if (EqualNoCase(item.c_str(), text)) return 1;
    if (!comma) return 0;
    entry = comma + 1;
    while (*entry == ' ') ++entry;
  }
}
