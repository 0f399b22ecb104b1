// The inbound SMS threads: the workers that empty SMS-IN.
//
// Every received message that the inbound store did not put straight into an
// account queue waits in SMS-IN (or one of its numbered sub-folders) as an
// "[SMS-IN]" queue file. Several threads scan the folder side by side; each
// claims one file at a time (the platform's claim: an exclusive lock on the
// open file) and decides what the message is:
//   - a message for a local account (FindLocalUserRoute): moved into the
//     account's queue;
//   - one part of a long message: copied to a segment file "*.SAR" in SMS-IN
//     itself; the thread of kind 1 joins complete sets into one "in" file;
//   - a WAP push to port 2948 with ReceiveMMS on: an MMS notification goes
//     into the MMS retrieval queue, an MMS delivery or read report is routed
//     or stored (gateway/links/mmsretrieve.h);
//   - anything else, and a push that is no MMS notification or report, goes
//     to the two-way commands (gateway/links/twoway.h), which may run a URL,
//     a mail or a program and send a reply; a message
//     that no command takes is saved as ".SMS" for other applications, one
//     whose URL answered with an error as ".BAD". A URL that cannot be
//     fetched is tried again n minutes after its n-th failure, and the
//     message is saved as ".BAD" after RetryMaxAttempts failures.
// A file that cannot be moved or copied stays for the next scan.
//
// Thread kinds: 1 scans "*.IN" and joins segment files after every scan, 2
// scans "*.REC" (receipts that carry the gateway's own message id), 0 (and
// any other value) scans "*.IN" only. A thread that found nothing to do
// waits up to a second for the inbound store's wake-up event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

enum InboundSmsThreadKind : int32_t {
  InboundKindMessages = 0,
  InboundKindRecombine = 1,
  InboundKindReceipts = 2,
};

// What became of one inbound file.
enum class InboundOutcome {
  Processed,   // written where it belongs; the file is deleted
  Keep,        // the file stays for a later scan
  NotHandled,  // no command took it: saved as ".SMS" beside it
  Error,       // a command failed: saved as ".BAD" beside it
};

// Held by the inbound and receipt threads around each claim and each final
// delete of an SMS-IN file.
std::mutex& InboundFileLock();

// Writes a copy of the file open on fd (whatever its position) beside path,
// with the extension replaced ("BAD", "SMS"), published whole. A copy of
// that name with the same text is an earlier attempt for this very file and
// counts as written; one with another text belongs to another file of the
// same base name (x.in, x.rct) and is never replaced: the copy then takes
// the name "<base>-<n>.<extension>". Returns 1 when written.
int CopyInboundFileAs(int fd, const char* path, const char* extension);
// 1 when the file open on fd has text but no message section: not a file
// this system wrote, kept for the operator rather than deleted unread.
int IsForeignInboundFile(int fd);

// The elements of a user data header (hex text, first octet its length)
// that the inbound threads look at. Missing octets within the stated length
// read as 0; nothing beyond the stated length is read.
struct InboundUdh {
  bool Concatenated = false;   // element 00 (8-bit reference) or 08 (16-bit)
  uint16_t Reference = 0;
  uint8_t Count = 0;
  uint8_t Part = 0;
  bool HasPorts = false;       // element 05 (16-bit ports)
  uint16_t DestinationPort = 0;
  uint16_t SourcePort = 0;
  uint32_t Length = 0;         // octets of the whole header, its length octet included
};
// A text that does not start with two hex digits has no elements.
void ReadInboundUdh(const char* udh_hex, InboundUdh* out);

// The name of a segment file: "<sender>~<recipient>-<reference in hex>-
// <count>-<part>.SAR", sender and recipient each made safe for a path and cut
// to 100 characters. The recipient is part of the name so that two long
// messages of one sender to two of the gateway's numbers never mix.
void FormatSegmentFileName(const char* sender, const char* recipient, uint16_t reference,
                           uint32_t count, uint32_t part, char* out, size_t out_size);

// Processes the file at relative_name (as a scan of SMS-IN gives it: a name,
// or "sub-folder/name") for a thread of the kind. Returns 1 when the file was
// processed (and removed), 0 when it stays or could not be claimed. A file
// whose command's next try is not due is looked at again only a minute
// later (sooner when the file at that name changes).
int ProcessInboundFile(int32_t kind, const char* relative_name);
// Forgets which files wait, so the next scan looks at every file (tests).
void ForgetWaitingInboundFiles();

// One scan of SMS-IN and its immediate sub-folders for the kind's files,
// followed for kind 1 by RecombineSARMessages. Returns the number of files
// processed.
int InboundSmsScan(int32_t kind);

// Joins the parts of long messages: every complete set of "*.SAR" files in
// SMS-IN becomes one "in" file and its parts are deleted. A set whose part
// file is older than 30 minutes is joined with its missing parts empty. A
// segment file whose name this system did not write goes to ".SMS".
void RecombineSARMessages();

// Thread entry: scans until ShutdownRequested.
void ThreadProcessInboundSMS(int32_t kind);

// Starts the inbound workers in the gateway's order: kind 1, kind 2, the
// receipt thread (when receipt processing is on), then for every further
// worker pair (two_way_thread_count - 1 of them) kinds 0 and 2, and with more
// than one pair one more receipt thread.
void StartInboundThreads(bool receipt_processing, int32_t two_way_thread_count);
