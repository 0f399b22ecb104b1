// The routines around a stored message's status file (store/mmsstatusfile.h):
// the writer of its [Message] section, the readers the web port uses, the
// mark of a retrieval (with the delivery report it may cause) and the reply
// typed on a message page.
#pragma once

#include <cstddef>
#include <cstdint>

// Room of the sender and id texts these routines hand out.
inline constexpr size_t kStatusTextSize = 251;

// Writes [Message]: Sender (cut at "/TYPE="), Subject, DeliveryNotification,
// and OriginalMessageID, SenderApplicID, RecipApplicID when not empty, and
// Created, the local time now (a file that has one keeps it). Returns 1 when the file is durable.
int WriteStatusMessageSection(const char* store_name, const char* sender, const char* subject,
                              const char* message_id, const char* sender_applic_id, const char* recip_applic_id,
                              bool delivery_report);

// The MMS version byte (0x90 to 0x93) of the recipient's notification:
// "1.0" to "1.3" of [Recipient MMS Version]; another text gives
// DefaultMMSVersion; no file or key gives 0x90.
uint8_t GetRecipientMMSVersion(const char* store_name, const char* recipient);

// OriginalMessageID of the message an id "<store name>@<this host>" names;
// out (kStatusTextSize bytes) empty for an id of another host, a text that
// names no stored message, or no such key.
void GetOriginalMessageID(const char* message_id, char* out);

// Records that recipient retrieved the message at store_path (relative to
// the message store; may end in ".mms", ".wml" or ".htm"): a "Pending"
// recipient becomes "Delivered" once, counts one retrieval (MMSRETRIEVED)
// and, when the message asked for it, queues one delivery report mail. The
// event "MMSRetrieve" goes to accounting. sender_out (kStatusTextSize bytes,
// may be null) receives the stored sender, routed as seen from the
// recipient when a report was made. request: the retrieval request, for
// accounting.
void MarkRecipientRetrieved(const char* store_path, const char* recipient, char* sender_out, const char* request);

// The delivery report of one retrieval: routes the stored sender as seen
// from the recipient (sender_out, kStatusTextSize bytes, may be null, gets
// it), asks accounting, queues the report mail (MMSCOUT for a mail sender
// whose message came over a known route, else MMSCIN for the inbound mail
// router) and reports "MMSDeliveryReport". Empty ids are left out.
void QueueRetrievalReport(const char* stored_sender, const char* recipient, const char* subject,
                          const char* original_id, const char* sender_applic_id, const char* recip_applic_id,
                          const char* request, char* sender_out);

// Queues a reply typed on a message page as a mail to the message's sender
// from the recipient (who must be listed in [Recipient Status]). Result 1
// when the mail is queued.
int WriteReplyTextMessage(const char* store_name, const char* recipient, const char* reply_text);
