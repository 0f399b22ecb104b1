// MMS accounting callbacks: an outside web application approves each
// submission before it is accepted (pre-authorisation) and is told of every
// chargeable step afterwards (events). The calls are HTTP GET requests to
// [MMSC] MMSAccountingURL, or for SMS on behalf of gateway accounts to
// [SMSGW] SMSAccountingURL, whose query carries the facts, each value
// URL-encoded; only a pre-authorisation's reply is read, for the words
// "PreAuth=Deny" and "RejectMessage=". Each of the two services, and the
// routing service, keeps its connections in a pool of its own.
//
// Addresses are reported without their routing suffix ("/TYPE=...").
#pragma once

#include <cstddef>
#include <cstdint>

#include "mmsc/delivery/callbackreplies.h"

// Room for a refusal text: at most 100 characters from the reply, or one of
// the fixed texts with an address.
inline constexpr size_t kMmsRefusalSize = 601;

// ---- MMS ------------------------------------------------------------------------------

// True when the submission may go on; otherwise the refusal text in refusal
// (refusal_size bytes). recipients: one text, addresses joined by ",". A
// recipient routed to "/TYPE=DENY" is refused without asking
// ("Unsupported recipient", naming a single recipient). request_headers:
// the submission's request as received (its header block is read for the
// AccountingExtraHeaders), or null.
bool MmsAccountingPreAuth(const char* type, const char* account, const char* recipients, uint32_t message_count,
                          uint32_t size, const char* vasp_sender, const char* request_headers, char* refusal,
                          size_t refusal_size);

// The same for a recipient list (entries with or without "TO:", "CC:" or
// "BCC:" in front, until count or a null entry).
bool MmsAccountingPreAuthRecipients(const char* type, const char* account, char** recipients, uint32_t count,
                                    uint32_t message_count, uint32_t size, const char* vasp_sender,
                                    const char* request_headers, char* refusal, size_t refusal_size);

// Reports one event ("MMSSend", "MMSRetrieve", "MMSDeliveryReport" ...);
// nothing when no accounting URL is set. The reply is not read.
void MmsAccountingEvent(const char* type, const char* from, const char* to, const char* message_id, uint32_t size,
                        const char* vasp_route, const char* vasp_sender, const char* request_headers);

// "MMSOut" and "MMSOutFailed": a message sent to, or given up on, an outbound
// route. Only with MMSAccountingEnableMMSOut; a message id ending in "@" and
// the MMSC's host name is reported without that ending.
void MmsAccountingMMSOut(const char* from, const char* to, const char* message_id, uint32_t size,
                         const char* vasp_route);
void MmsAccountingMMSOutFailed(const char* from, const char* to, const char* message_id, uint32_t size,
                               const char* vasp_route);

// ---- SMS for gateway accounts -----------------------------------------------------------

// True when allowed (or no SMS accounting URL is set); a refusal, or no
// answer, gives "Quota exceeded for account".
bool MmscSmsAccountingPreAuth(const char* type, const char* account, const char* recipients,
                              uint32_t message_count, char* refusal, size_t refusal_size);
void MmscSmsAccountingEvent(const char* type, const char* account, const char* recipient, const char* message_id);

// ---- The parts, for tests ------------------------------------------------------------------

// The pre-authorisation query (everything after the base URL and its "?" or
// "&") as MmsAccountingPreAuth sends it.
void BuildMmsPreAuthQuery(const char* type, const char* account, const char* recipients, uint32_t message_count,
                          uint32_t size, const char* vasp_sender, const char* request_headers, char* query,
                          size_t query_size);
