// The two rules of the delivery call that concern a whole message, before
// its recipients are sorted:
//
// - Receipt routing: a new message's id is recorded in the SQL store with
//   its sender and the service-provider account it came from; a delivery or
//   read report for that id later goes back to the recorded sender, over the
//   recorded route (or that route's MM4AckRoute) when it has outbound
//   settings.
// - Routing overrides: the receipt route, else the submitting service
//   provider's MMSRouting, sends every recipient one way: to one mail
//   address ("localuser:" + account names a gateway account's mailbox), to
//   the gateway's inbound MMS processing ("~MMSIN"), to the MMSC's own
//   delivery kinds ("Direct", "WAPPush", "SMSPush") or to an outbound route.
#pragma once

#include <cstddef>
#include <string>

struct MmsDeliveryCall;

enum class WholeMessageRouting {
  Continue,    // delivery goes on with the (possibly rewritten) entries
  HandedOver,  // "~MMSIN": the gateway has the message; the call gives 1
  Failed,      // a file of the hand-over could not be written; the call gives 0
};

// Applies both rules to the call's entries (rewritten entries are new
// GWmalloc blocks in the same slots, the old ones freed).
WholeMessageRouting ApplyWholeMessageRouting(MmsDeliveryCall* call);

// The entries rewritten for a route override (not "~MMSIN", not empty): a
// route with "@" makes the first entry "TO: " + route and empties the
// others; "Direct", "WAPPush", "SMSPush" (any case) give every entry the
// suffix "/TYPE=PLMN", "/TYPE=WAPP" or "/TYPE=SMSP"; any other route
// "/TYPE=VASP:" + route. The suffix replaces everything from the entry's
// first "/TYPE=" (any case). Empty entries stay empty. Returns 0 when a block
// could not be allocated.
int ApplyRouteOverride(char** entries, int count, const std::string& route);

// The text of one "Message Delivered" report mail of a message handed to
// the gateway: to is the From address, recipient the entry's address.
struct HandOverReportMail {
  bool ServiceProvider = false;  // the submitter is a service-provider account
  std::string To;
  std::string Recipient;
  std::string MessageID;
  std::string Domain;            // DomainName, else HostName, else "unknown"
  std::string MailDate;
  std::string SenderAddress;     // SystemUser1 (else "system-user") "@" mail domain
  std::string LongDate;
  std::string ShortTime;
};
// Every header value has its control characters turned into blanks.
std::string FormatHandOverReportMail(const HandOverReportMail& m);
