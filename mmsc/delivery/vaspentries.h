// Service-provider queue entries: the delivery phase for recipients that
// routing sends to an outbound route ("/TYPE=VASP:" + route). It writes one
// entry (a control file "<id>.INI" and a message file "<id>.MMS" in
// GetVASPQueueDir) holding the PDU to send, a delivery report, a read
// report or the new message as m-send-req, and these recipients as Recip1,
// Recip2 ...; the route threads take it from there. Long lists are split
// into entries of MaxRecipsPerMMS recipients, each with the whole PDU.
//
// The entry files are files of the delivery call: each is written whole,
// and the call names the control file before the message file (the route
// threads look for "*.MMS"), all together with the call's other files or
// not at all; a file that cannot be begun fails the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MmsDeliveryCall;

// The route recipients of the entries, in order: the whole address (after
// the prefix and blanks) of every entry other than "D-TO:" and "D-CC:"
// whose first 511 characters hold "/TYPE=VASP" (any case).
std::vector<std::string> VaspRouteRecipients(char* const* entries, int count);
// The recipients split into entries of at most max_per_entry (0: one entry);
// never an empty entry.
std::vector<std::vector<std::string>> SplitVaspRecipients(const std::vector<std::string>& recipients,
                                                          uint32_t max_per_entry);

// The phase (SetMmsDeliveryPhase, kind ServiceProvider).
int VaspEntriesPhase(MmsDeliveryCall* call);
void UseVaspEntriesPhase();
