// Where every received message and receipt goes, whatever link brought it:
// into the queue of a local account (an account that takes its messages
// itself, for example over its own SMPP connection to the gateway), back into
// the outbound queue under another route, or into SMS-IN, where the inbound
// threads pick it up. Also the account lookup that the link threads use for
// queued outbound messages (FindLocalUserRoute), the move of a loaded message
// into an account queue or SMS-IN (WriteLocalUserMessage), the rejection
// receipt of a message the gateway gave up, and the two wake-up events of the
// inbound threads.
//
// SMS-IN holds files by extension: "in" (messages), "rec" (receipts that
// carry the gateway's own message id), "rct" (receipts whose SMSC message id
// must still be mapped) and the kinds the inbound threads write themselves.
//
// Every routine runs on its caller's thread and may run on many at once;
// each new file gets a name of its own, and every value is written on one
// line (line breaks removed; the message text escaped), so no received text
// can add a key to a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/queuefile.h"

// The size of the writable extra-parameter text the link callbacks pass.
inline constexpr size_t kInboundExtraParametersSize = 250;
// Account names handed out by FindLocalUserRoute.
inline constexpr size_t kLocalAccountSize = 1024;

// Stores one received message or receipt.
//   link: the receiving link's name (may be empty or null);
//   udh: the user data header in hex, or empty; data: text, or hex when
//   binary; pid, dcs: only the low 8 bits count; flags: SMSMessageFlags;
//   receipt_message_id: the message a receipt reports on (may be null);
//   extra: "key=value" items separated by ";" (ServiceType=,
//   RouteToLocalUser=, ReceivedSMSC=, ResolveReceiptID=, SMPPOption_<name>=),
//   writable, extra_size bytes, may be null. For a message routed back into
//   the outbound queue it is overwritten with "SMSCMsgId=" and the new file's
//   message id.
// The link section's RouteLocal names an account for everything the link
// receives, ReRouteReceived a route ("any": whatever link takes it) into the
// outbound queue, ReceiveMMS keeps MMS notifications (port 2948) inbound.
// Counts the queue size and SMSRECEIVED and wakes the inbound threads. A
// message that cannot be stored (no file can be created) is reported in the
// debug log and with an error alert; the link has already accepted it.
// Writes no SMSIN line: the link callbacks do. Returns 1 when the message was
// stored (or refused by the accounting pre-authorisation, which is final),
// 0 when it could not be stored, so a caller that can keep the message (a
// modem's storage) keeps it for another try.
int ProcessInboundSMS(const char* link, const char* sender, const char* recipient,
                       const char* udh, const char* data, int pid, int dcs, int32_t flags,
                       int binary, const char* receipt_message_id, char* extra,
                       size_t extra_size = kInboundExtraParametersSize);

// 1 with the account (at most kLocalAccountSize - 1 characters) in
// account_out when the message belongs to a local account or to "~SMSIN":
// the given account qualifies when it is "~SMSIN" or has the marker RECV.FLG
// in its folder; otherwise the table of [Inbound SMS Routing] decides
// (account = comma-separated patterns; "!" excludes, "service_type=" matches
// the service type; the longest matching recipient pattern wins, a
// service-type match discards earlier recipient matches). The table is read
// again at most every 15 seconds. 0 with account_out empty otherwise.
int FindLocalUserRoute(const char* recipient, const char* service_type, const char* account,
                       char* account_out, size_t account_out_size = kLocalAccountSize);

// Writes a loaded message as a new file for the account: "~SMSIN" into SMS-IN
// as "in", "~SMSIN::<ext>" into SMS-IN with that extension, any other account
// into its queue as "req". Only the file-name part of source_path is used (for
// the logs). Returns 1 when the new file was written, 0 when it could not be
// created (the caller keeps its source file).
int WriteLocalUserMessage(const SMSMessageRecord& message, const char* account,
                          const char* source_path);

// The receipt of a queued message that failed for good, for a message that
// asked for one: an "[SMS-IN]" file with the extension "REC" in SMS-IN whose
// text reads "id:<message id> sub:001 dlvrd:000 submit date:<yyMMddhhmm>
// done date:<yyMMddhhmm> stat:REJECTD err:<code & 0xFFF as 3 hex digits>
// text:" and the first 19 characters of the data. fd is the claimed queue
// file (its creation time is the submit date), path gives the message id.
// Logged as an SMSIN line. Nothing is written when the file cannot be made.
void WriteRejectionReceipt(int fd, const char* path, const char* link, const char* submit_user,
                           const char* sender, const char* recipient, int32_t error_code,
                           const char* data);

// ---- Wake-up events of the inbound threads --------------------------------------

// Three auto-reset events: a new message ("in"), a new receipt ("rec") and a
// new receipt whose message id is still to be resolved ("rct") in SMS-IN.
// Set wakes one waiter, or the next one to wait. Wait returns 1 when the
// event was set (and resets it), 0 after timeout_ms.
enum class InboundEvent { Message, Receipt, ReceiptToResolve };
void SetInboundEvent(InboundEvent event);
int WaitInboundEvent(InboundEvent event, uint32_t timeout_ms);

// ---- Parts, for the tests and the inbound threads ---------------------------------

// The value of an item "key=value" of an extra-parameter text (items
// separated by ";"; the key compared without regard to case after leading
// blanks, the value's leading blanks skipped and cut at the end of the item).
// Returns 1 when the item is there.
int GetExtraParameter(const char* extra, const char* key, char* out, size_t out_size);

// Forgets the cached routing table, so the next lookup reads it at once.
void ResetInboundRoutingCache();
