// The queued message file: one short message (or one part of a concatenated
// message) per file, the unit of work of every SMS queue of both programs.
//
// The file is 8-bit text of CR LF lines: a section header "[SMS]" (outbound)
// or "[SMS-IN]" (received), key=value lines, and at most one "[ErrorDetail]"
// section, always the last, that records failed delivery attempts.
//
//   [SMS]
//   PhoneNumber=+447700900123
//   Data=Hello\r\nworld
//   [ErrorDetail]
//   RetryCount=2
//   LastRetryTime=20260101120000
//
// Writers build the text with the routines below (every value has CR, LF and
// NUL removed, so no outside text can add a key; Data escapes its line breaks
// and backslashes) and publish it whole under a new unique name
// (queuedirs.h). Readers claim the file (ClaimFile, platform/files.h) and read
// it with LoadSMSMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

// The reply and receipt bits of a queued message; the same bits travel as the
// message flags of the links and inbound routing.
enum SMSMessageFlags : int32_t {
  SMSFlagReplyRequested = 0x01,
  SMSFlagReceiptRequested = 0x02,
  SMSFlagReceipt = 0x04,      // the message is a delivery receipt
  SMSFlagDelivered = 0x08,    // ... reporting delivery
  SMSFlagInTransit = 0x10,    // ... reporting a message still in transit
  SMSFlagFailed = 0x20,       // ... reporting a failed delivery
  SMSFlagNonDeliveryReceiptRequested = 0x40
};

// Sizes of the text fields (each holds one character less, NUL-terminated).
inline constexpr size_t kSmsAddressSize = 150;
inline constexpr size_t kSmsDataSize = 8192;

// One queued message as read from its file. It owns no heap memory; callers
// keep it on their stack or inside their own records.
struct SMSMessageRecord {
  char PhoneNumber[kSmsAddressSize];  // recipient (outbound) or receiving address (inbound)
  char Sender[kSmsAddressSize];
  char Data[kSmsDataSize];  // text (UTF-8), or the octets in hex when Binary is set
  char UDH[500];            // user data header in hex
  char SubmittedBy[500];    // free text naming the submitter
  char SubmitUser[250];     // account that submitted the message
  char ServiceType[100];
  char RouteToLocalUser[100];
  char SMPPOptions[500];    // "SMPPOption_name=value" items joined by "; "
  char SMSCRoute[100];      // the link (or route) that must send the message
  char ModemName[150];      // the link through which the message arrived
  char RouteName[150];      // that link's RouteName setting, else ModemName
  char ReceivedSMSC[50];
  char Validity[50];
  char BillingInfo[50];
  uint8_t PID;
  uint8_t DCS;
  int32_t Binary;
  int32_t RetryCount;
  int32_t Flags;            // SMSMessageFlags
  LocalTime LastRetryTime;  // local time of the last failed attempt
  LocalTime FirstAttemptTime;
  char ReceiptMessageId[150];
};

// ---- Reading ----------------------------------------------------------------

// Reads the whole file open on fd (from its start, whatever the position) into
// the record, which is cleared first. Keys are matched without regard to case
// at the start of a line; a value runs to the end of its line and is cut to
// its field. A file without "[SMS]" or "[SMS-IN]" leaves the message fields
// empty. A file that cannot be read gives an empty record with PhoneNumber
// "ERROR" and SMSCRoute "ErrorLoadMessage" (and a debug line).
void LoadSMSMessage(int fd, SMSMessageRecord* message);

// The whole text of the file open on fd, read from its start without moving
// the file position. Returns 1 on success.
int ReadQueueFileText(int fd, std::string* out);

// Ends the line that starts at text in place at its first NUL, CR or LF;
// *saved receives the character that stood there. Returns the position of the
// end, where the caller puts *saved back when done with the line.
char* CutLine(char* text, char* saved);

// ---- Data escapes ---------------------------------------------------------------

// A message text as one line: each backslash becomes "\\", each CR "\r" and
// each LF "\n"; NUL cannot occur. Appended to out.
void EscapeQueueData(const char* text, std::string* out);
// In place, the reverse: "\\" becomes one backslash, "\r" CR and "\n" LF; any
// other backslash stays as it is. Files from writers that did not escape the
// backslash read as before unless they hold "\\".
void UnescapeQueueData(char* text);

// ---- Writing ------------------------------------------------------------------

// Appends "key=value" CR LF with every CR, LF and NUL of the value removed (a
// null value counts as empty).
void AppendQueueFileLine(std::string* text, const char* key, const char* value);
// Appends "Data=" + the escaped text + CR LF.
void AppendQueueFileData(std::string* text, const char* data);

// ---- The field table ---------------------------------------------------------

// The keys of the message section. One row per key gives its spelling, how
// its value is kept (escaping), the record field it reads into and that
// field's width; a variant (below) gives the order and the rules of one
// writer. ReceiptState is no key of its own: it writes the one receipt key
// of a receipt (ReceiptIntransit before ReceiptFailed before
// ReceiptDelivered).
enum class QueueKey : uint8_t {
  PhoneNumber, Sender, Data, UDH, PID, DCS, Binary, SubmittedBy, SubmitUser, ServiceType,
  RouteToLocalUser, SMPPOptions, SMSCRoute, ModemName, ReceivedSMSC, Validity, BillingInfo,
  ReceiptMessageId, ReplyRequested, ReceiptRequested, ReceiptDelivered, ReceiptIntransit,
  ReceiptFailed, NonDelReceiptRequested, ReceiptState
};
inline constexpr size_t kQueueKeyCount = static_cast<size_t>(QueueKey::ReceiptState);

// The key orders of the writers of queue files. Each writes the same keys the
// same way; they differ in order, in which empty or zero values they leave
// out, and in the form of pid and dcs.
enum class QueueFileVariant : uint8_t {
  Store,              // FormatSMSMessageFile: every field of a loaded record
  SendApiHead,        // the send API's head: up to "Binary=", coding only when set
  SendApiHeadCoding,  // the same with UDH, pid and dcs always (long binary)
  Recipient,          // PhoneNumber and, when set, SMSCRoute
  Received,           // a message or receipt a link received
  LoadedMove,         // a loaded message moved into an account or SMS-IN
  Joined,             // the parts of a long received message joined into one
  JoinedText,         // the same for GSM 7-bit text, which has no "Binary="
  RejectionReceipt,   // the receipt of a message that failed for good
  SmppServer,         // a message or part an SMPP client submitted
};

// The values one file is written from. Texts are NUL-terminated, null for
// empty, and written whole (CR, LF and NUL removed; Data escaped), never cut:
// the widths of the table bound what the reader keeps.
struct QueueFileValues {
  const char* Header = nullptr;  // "[SMS]", "[SMS-IN]" or null for none
  const char* Text[kQueueKeyCount] = {};
  uint8_t PID = 0;
  uint8_t DCS = 0;
  int32_t Binary = 0;
  int32_t Flags = 0;  // SMSMessageFlags
  QueueFileValues& Set(QueueKey key, const char* value) {
    Text[static_cast<size_t>(key)] = value;
    return *this;
  }
};

// The values of a loaded record (the header from inbound).
QueueFileValues QueueFileValuesOf(const SMSMessageRecord& message, bool inbound);

// Appends the header (when given) and the keys of the variant, in its order.
void FormatQueueFile(const QueueFileValues& values, QueueFileVariant variant, std::string* text);

// The whole text of a queue file for the message (the Store variant): the
// header ("[SMS]" or "[SMS-IN]"), then SubmittedBy, SubmitUser, Sender,
// PhoneNumber, Data, UDH, pid, dcs, Binary, the flag keys, ReceiptMessageId,
// ServiceType, Validity, SMPPOptions, SMSCRoute, RouteToLocalUser,
// ReceivedSMSC, ModemName and BillingInfo; empty texts are left out, pid and
// dcs are written as two hex digits, flags as "Yes". Never an
// "[ErrorDetail]" section. extra_lines, when given, is appended as it is
// after the keys: build it with AppendQueueFileLine.
void FormatSMSMessageFile(const SMSMessageRecord& message, bool inbound, std::string* text,
                          const char* extra_lines = nullptr);

// ---- Failed attempts ------------------------------------------------------------

// Records a failed attempt in the claimed file open (read and write) on fd:
// the "[ErrorDetail]" section is replaced by a new one at the end of the file
// with RetryCount=retry_count, LastRetryTime= the local time now,
// LastErrorInfo=error_info (when given; line breaks removed), the
// FirstAttemptTime of the old section (when it had one) and QueuedTime= the
// file's creation time (kept from the old section, so the age limit holds on
// file systems without a birth time). The file is flushed. Returns 1 on
// success; on failure the message section is untouched.
int RecordFailedAttempt(int fd, int32_t retry_count, const char* error_info);

// Finds the "[ErrorDetail]" section of a file's text: the first line that
// begins, after blanks, with "[ErrorDetail]" in any case. *start receives its
// offset and *end the offset of the next line beginning with "[" (or the
// length). Returns 1 when there is one.
int FindErrorDetailSection(const std::string& text, size_t* start, size_t* end);
// The value of a key (with its "=", any case) in that section. Returns 1 when
// the section has the key.
int GetErrorDetailValue(const std::string& text, const char* key, std::string* value);

// ---- Times in queue files ---------------------------------------------------

// The 14-digit local time "YYYYMMDDhhmmss". A text whose first 14 characters
// are not all digits reads as 2000-01-01 00:00:00; later characters are
// ignored; no range test is made.
void ParseRetryTime(const char* text, LocalTime* out);
// The current local time in that form (out_size at least 15).
void FormatRetryTime(char* out, size_t out_size);
// Any local time in that form.
void FormatRetryTimeOf(const LocalTime& t, char* out, size_t out_size);

// The creation time of the queue file open on fd as milliseconds since 1970:
// the "QueuedTime=" of its "[ErrorDetail]" section (kept there by the first
// recorded failure, so it survives copies and file systems without a birth
// time), else the file system's birth time, else the last change of the file
// (which, before the first failure, is when it was written). Returns 1 when
// one was found. Tests make the file system's birth times ignored with
// IgnoreBirthTimeForTest (platform/files.h).
int GetQueueFileCreationTime(int fd, int64_t* unix_ms);
