// The PDUs that delivery makes out of a submitted message or report for
// others to read: the delivery and read reports a phone is pushed, the
// small stored message that stands for a read report on an MMS 1.0 phone
// and its notification, and the PDU of a service-provider queue entry (a
// delivery report, a read report or a new message).
//
// Pure: the builders read only the PDU they are given (every field through
// FindMMSHeader, never past its end) and touch no file, clock or setting;
// the caller hands in the time and the settings' values. A copied field is
// taken whole from the first occurrence before Content-Type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The whole field (code and value) of the code in the PDU's header block,
// empty when absent, unreadable or cut off before its value.
std::vector<uint8_t> CopiedMmsField(const uint8_t* pdu, uint32_t size, uint8_t code);
// The text of a copied text field (Message-ID, Subject as plain text)
// when the field is longer than 2 bytes, else empty; cut at its NUL.
std::string CopiedMmsText(const uint8_t* pdu, uint32_t size, uint8_t code);
// Where the body starts: after the Content-Type pair; the PDU's size when
// there is none; -1 when a field runs past the end.
long MmsBodyOffset(const uint8_t* pdu, uint32_t size);

// The address of a recipient entry after its prefix ("TO:", "CC:", "BCC:",
// "D-TO:", "D-CC:", any case) and blanks; prefix (may be null) receives the
// prefix in upper case, empty when the entry has none.
const char* MmsEntryAddress(const char* entry, std::string* prefix);

// A sender or recipient as a phone reads it: "/TYPE=PLMN" appended to a
// non-empty text holding neither "@" nor "/TYPE=" (any case).
std::string WithPlmnSuffix(const std::string& address);
// A To or Cc address of a queue entry: "/TYPE=WAPP" or "/TYPE=SMSP" and
// all that follows become "/TYPE=PLMN"; "/TYPE=VASP" and all that follows
// is cut when the text holds "@", else becomes "/TYPE=PLMN".
std::string VaspEntryAddress(const std::string& address);

// The subject for a status file: an encoded Subject as "=?charset?Q?...?=",
// a plain one as it is, cut to max_length; empty when there is none.
std::string MmsStatusSubject(const uint8_t* pdu, uint32_t size, size_t max_length);
// The text of X-Mms-Applic-ID (0xB7) or X-Mms-Reply-Applic-ID (0xB8) when
// its first value byte is 0x20 to 0x7F, up to 99 characters.
std::string MmsApplicId(const uint8_t* pdu, uint32_t size, uint8_t code);

// ---- Reports pushed to a phone ------------------------------------------------------

// m-delivery-ind: type, version, Message-ID (message_id), To (to, plain
// text), Date (now), X-Mms-Status copied.
std::vector<uint8_t> BuildPhoneDeliveryReport(const uint8_t* pdu, uint32_t size, uint8_t version,
                                              const std::string& message_id, const std::string& to,
                                              uint32_t now);
// m-read-orig-ind: type, version, Message-ID copied (longer than 2 bytes),
// To (plain text), From (address value), Date copied (longer than 2 bytes)
// else now, X-Mms-Read-Status copied else Read.
std::vector<uint8_t> BuildPhoneReadReport(const uint8_t* pdu, uint32_t size, uint8_t version, const std::string& to,
                                          const std::string& sender, uint32_t now);

// The stored message that carries a read report to an MMS 1.0 phone.
struct ReadReportMessage {
  uint8_t Version = 0x90;
  std::string MessageID;    // the new store name, "@" and host
  std::string Sender;       // From
  std::string To;
  std::string Subject;      // the reported message's subject
  std::string When;         // long date, " @ " and short time
  uint32_t Now = 0;
};
// m-retrieve-conf: type, version, Message-ID, Date copied else now, From,
// To, Subject "Read: " + subject, class auto, multipart/mixed with one
// text/plain part "Message read:  " + subject, CR LF and the time.
std::vector<uint8_t> BuildReadReportMessage(const uint8_t* pdu, uint32_t size, const ReadReportMessage& m);
// Its m-notification-ind: type, transaction id, version, From (unless
// no_sender), Subject copied from the report (unless no_subject), class
// auto, size 500, expiry 7 days, Content-Location (link).
std::vector<uint8_t> BuildReadReportNotification(const uint8_t* pdu, uint32_t size, uint8_t version,
                                                 const std::string& transaction_id, const std::string& sender,
                                                 bool no_sender, bool no_subject, const std::string& link);

// ---- Service-provider queue entries ------------------------------------------------

// m-delivery-ind 1.0: Message-ID, To (value length, charset UTF-8, text,
// NUL), Date copied
// else now, X-Mms-Status copied else Retrieved.
std::vector<uint8_t> BuildVaspDeliveryReport(const uint8_t* pdu, uint32_t size, const std::string& message_id,
                                             const std::string& to, uint32_t now);
// m-read-orig-ind 1.2: Message-ID copied, From, To and Cc of the entries,
// Date copied else now, X-Mms-Read-Status copied else Read.
std::vector<uint8_t> BuildVaspReadReport(const uint8_t* pdu, uint32_t size, const std::string& from,
                                         const char* const* entries, int count, uint32_t now);
// m-send-req: the copied fields of the submitted message, To and Cc only for
// at most 10 entries, then its body. False when its fields cannot be walked.
struct VaspSendReq {
  uint32_t MessageNumber = 0;
  std::string MessageID;
  std::string From;
  bool ReadReceipt = false;  // EnableReadReceipt
  uint32_t Now = 0;
};
bool BuildVaspSendReq(const uint8_t* pdu, uint32_t size, const VaspSendReq& r, const char* const* entries,
                      int count, std::vector<uint8_t>* out);
