// Where each MMS recipient goes: the routing suffix every recipient ends up
// with ("/TYPE=PLMN" a phone of this MMSC, "/TYPE=VASP:<route>" an outbound
// route, "/TYPE=SMS::<route>" a legacy phone, "/TYPE=WAPP" or "/TYPE=SMSP"
// an external user, "/TYPE=DENY" refused). Phone numbers are first made
// international and the operator's prefix conversions applied; then an
// optional routing web service, a VASP account's own routing and the
// outbound routing table ([Outbound MMS Routing] of MMSC.INI, wildcard
// patterns, longest wins) decide.
//
// Settings come from the MMSC's current settings snapshot; the table is
// taken anew whenever the snapshot's MMSC.INI changed (the settings watcher
// looks every 15 seconds). Route and account folders are named only by
// plain names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mmsc/delivery/callbackreplies.h"
#include "mmsc/delivery/routepatterns.h"

// Room of the address buffer MMSRoutingCallback works in (500 characters).
inline constexpr size_t kMmsRoutingAddressSize = 501;
// Room of a route found by CheckOutboundRouting (a list in list mode).
inline constexpr size_t kMmsRouteListSize = 1024;

// ---- The routing table ------------------------------------------------------------------

// True when the preferred sender list has an entry for sender (and for route,
// when route is not null or empty); the first such entry's route goes to
// route_out (route_size bytes; may be null).
bool FindPreferredSenderRoute(const char* sender, const char* route, char* route_out, size_t route_size);

// Looks the recipient up in the routing table; true when a route was found,
// its name (or, in list mode, the routes of equally long patterns joined by
// ":") in route_out. A recipient with "@" is matched as its bare address
// against the patterns holding "@" only. A sender with preferred routes
// can leave only by them. With use_defaults, a recipient no pattern matches
// takes DefaultOutboundRoute, else "SMSPush" or "WAPPush" when pushes to
// external users are on. A non-empty preferred_route wins a tie and must be
// the result.
bool CheckOutboundRouting(const char* sender, const char* recipient, const char* preferred_route, bool list_mode,
                          bool use_defaults, char* route_out, size_t route_size);

// ---- Numbers ------------------------------------------------------------------------

// Makes number (in place, size bytes) international in the country and area
// of reference (the sender or submitting account). Short codes, numbers
// already international and texts that are no phone number (an e-mail
// address, a name) are left alone.
void NormalizePhoneNumber(const char* reference, char* number, size_t size);
// Applies the first MSISDNRecipientPrefixConvert entry ("prefix:replacement")
// whose prefix starts the number (any case).
void ConvertRecipientPrefix(char* number, size_t size);

// ---- Users and settings ---------------------------------------------------------------

// True when the address (up to "/TYPE=") is a user of the MMSC's user store,
// unless ForceRoutingCallback or DisableMMSDirectDelivery is on.
bool IsLocalMMSCUser(const char* address);

// The value of key in section of an INI file, as of the file's last look:
// MMSC.INI and SMSGW.INI come from the settings snapshot; any other file
// (a route's VASP.INI) is kept in memory and looked at again when 15
// seconds have passed since its last look, so no message waits for a file
// read. Cut to size - 1 characters (250 at most); def when missing.
// Returns the length of the value.
size_t GetCachedProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                              const char* file);
// Forgets the files kept by GetCachedProfileString and the routing table
// (tests, and a program that moved its configuration folder).
void ResetMmsRoutingCaches();

// ---- Routing -------------------------------------------------------------------------------

// Gives one address (in place; size at least kMmsRoutingAddressSize) its
// routing suffix. account: the submitting account ("VASP:<name>" for a
// service provider); vasp_sender: the VASP's sender address; routing_sender:
// the sender to route by; message_size in bytes (0 when not known). An
// address that already carries a suffix other than "/TYPE=PLMN" is left as
// it is: only the MMSC's own callers hand in such addresses.
void MMSRoutingCallback(const char* account, char* address, size_t size, const char* vasp_sender,
                        const char* routing_sender, uint32_t message_size);

// True for "localsystem" and "localsystem-..." (any case): the MMSC's own
// submissions (reports, receipts), which may name a route themselves.
bool IsMmscOwnSubmitter(const char* account);

// Routes a recipient list in place: entries (GWmalloc texts, "TO:", "CC:" or
// "BCC:" in front or none) until count or a null entry. "D-TO:" and "D-CC:"
// entries and e-mail addresses keep their text; the others are normalised,
// converted and routed, and get "/TYPE=PLMN" when routing gave no suffix. A
// changed entry is replaced by a new block (the old one freed). Unless the
// account is the MMSC's own, a "/TYPE=" suffix handed in is dropped first,
// so no submitter can choose its route.
void RouteMMSRecipients(const char* account, char** recipients, uint32_t count, const char* vasp_sender,
                        const char* routing_sender, uint32_t message_size);

// ---- The routing service ------------------------------------------------------------------

// The routing service URL for one address (without the address's suffix
// and with every value URL-encoded): MMSRoutingURL + "?" or "&" +
// "Type=MMSRouteCheck" and From, VASPIN, To, VaspSender and Size as they
// apply. Empty when no service is configured.
void BuildRoutingRequestURL(const char* base_url, const char* account, const char* address,
                            const char* vasp_sender, uint32_t message_size, char* url, size_t url_size);
