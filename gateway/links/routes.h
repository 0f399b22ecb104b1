// Outbound route selection. No central router assigns queued messages to
// links: every link thread decides for itself, message by message, whether
// its link may send a message. The rules come from the link sections of
// SMSGW.INI (read at every call) and from the two tables that main builds at
// start (PreferredRouteTable, PreferredSenderTable):
//
//   Route1, Route2 ...   recipient patterns the link prefers; "!pattern"
//                        blocks them on the link; "service_type=pattern"
//                        makes the link the route for those service types
//   RoutePrefOnly        the link takes only messages matching its patterns
//   AllowedUserOnly, AllowedUser1 ...   the accounts that may use the link
//   BinaryOrTextOnly     "Binary" or "Text"
//   PhoneNumber / SenderAddress         the link's own numbers
//   SMSCSendLimit        "n" messages a second, or "n/s" in s seconds
//   BackupForRoute, RouteName           backup links and route names
//   [SDKLink] <number>=...              recipients served by SDK clients
//
// Link names are the [SMSGW] ModemN values. Every routine here is
// re-entrant; the tables are only read.
#pragma once

#include <cstdint>

// 1 when this link may send the message. With pref_only_out given, it is set
// to 1 only when the message matched no route pattern, this link takes only
// its own routes, and no configured link without that restriction could take
// it (the message then fails: no link will ever send it).
int32_t CheckRouteForLink(const char* submit_user, const char* sender, const char* recipient,
                          int32_t binary, const char* service_type, const char* link_name,
                          int32_t* pref_only_out);

// 1 when the link must not send the message: one of its "!" routes matches
// the recipient (or the service type), or it has service-type routes and none
// matches the message's service type.
int32_t CheckBlockedRoute(const char* link_name, const char* recipient, const char* service_type);

// The link's account restriction (AllowedUserOnly): 1 when the account may
// use the link. The entry "localsystem" admits "localsystem" and every
// account whose name starts with "localsystem-".
int32_t IsAllowedUserForLink(const char* account, const char* link_name);
// 1 when the sender is one of the link's own numbers.
int32_t IsPreferredSenderLink(const char* sender, const char* link_name);
// BinaryOrTextOnly of the link: 0 for a text message on a "Binary" link or a
// binary one on a "Text" link, else 1.
int32_t AllowsBinaryOrText(const char* link_name, int32_t binary);
// A route pattern against a message: a pattern starting with
// "=service_type=" (any case) is matched against the service type, any other
// pattern starting with "=" matches nothing, the rest match the recipient
// (WildcardMatch).
int32_t RoutePatternMatches(const char* pattern, const char* recipient, const char* service_type);
// Among the service-type routes matching the service type the longest
// pattern is chosen (on equal length an entry of this link wins). 1 when the
// chosen route is this link's / is another link's.
int32_t IsServiceTypeRouteForLink(const char* link_name, const char* service_type);
int32_t IsServiceTypeRoutedElsewhere(const char* link_name, const char* service_type);

// Milliseconds between two submits of the link from SMSCSendLimit: "10"
// gives 100, "1/5" 5000, "3/2" 666; 0 (no pacing) for 0, no setting or a
// value that does not start with a digit.
uint32_t GetSMSCSendInterval(const char* link_name);

// 1 when the link's error state file is absent or empty (in service).
int32_t IsLinkErrorClear(const char* link_name);
// 1 when the primary of a backup link is out of service: the link named like
// the route has an error, or every non-backup link carrying the route as its
// RouteName (up to the first that is in service) has one.
int32_t IsPrimaryRouteInError(const char* route);
// 1 when the text is one of the [SMSGW] ModemN values (any case).
int32_t IsConfiguredLinkName(const char* text);

// 1 when the text equals one entry of the comma-separated list, without
// regard to case. Blanks after each comma are skipped; nothing else is
// trimmed ("a ,b" holds "a " and "b", not "a"). The list is not changed.
int32_t IsInCommaList(const char* text, const char* list);
