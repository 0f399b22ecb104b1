// Delivery receipts whose message id is still the SMSC's own.
//
// A receipt that the link could not map back to the message the gateway
// submitted waits in SMS-IN as an "rct" file ("[SMS-IN]", the receipt state,
// "ReceiptMessageId=" with the SMSC's id, "ModemName=" with the receiving
// link). The receipt thread looks the id up in the SMSC message-id store of
// the account library (the entry the link made at submission, kept on disk,
// so a restart in between changes nothing): the receipt then carries the
// gateway's message id (also after "id:" in its text), the submitted
// message's addresses and the submitting account, and goes to that account's
// queue when the account takes its messages itself.
//
// An id that is not (yet) known is looked up again 1, 2 and 3 minutes after
// the previous try, counted in the file's "[ErrorDetail]" section; after the
// fourth failed lookup the receipt goes on with the SMSC's id. A receipt
// that no account takes goes to the two-way commands (gateway/links/twoway.h):
// one that no command takes is saved in SMS-IN as ".SMS", one whose URL
// answered with an error as ".BAD", and one whose command cannot finish now
// becomes an ordinary inbound "in" file, whose thread tries again.
#pragma once

#include <cstddef>
#include <cstdint>

// The receipt text's "id:" word replaced by id (when the text starts with
// "id:", any case; the word runs to the first character at or below a
// blank), within size bytes of text.
void ReplaceReceiptTextId(char* text, size_t size, const char* id);

// Processes one receipt file at relative_name (a name, or "sub-folder/name"
// in SMS-IN). Returns 1 when the file was processed (and removed), 0 when it
// stays (its next lookup is not due, it was not found, or it could not be
// claimed or moved).
int ProcessReceiptFile(const char* relative_name);

// One scan of SMS-IN and its immediate sub-folders for "*.RCT". Returns the
// number of files processed.
int InboundReceiptScan();

// Thread entry: scans every second until ShutdownRequested. The argument is
// not used.
void ThreadProcessInboundReceipts(int32_t unused);
