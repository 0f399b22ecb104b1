// The PDU work of MM1 and EAIF intake that needs no settings and no store:
// the recipient walk of a posted message, the check of one address, and the
// confirmation PDUs the MMSC answers with. Every walk is bounded by the PDU:
// a field whose value runs past its end is reported, never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most recipients one message may name; more are dropped.
inline constexpr size_t kMmsMaxRecipients = 1000000;
// The longest address a recipient check reads.
inline constexpr size_t kMmsMaxCheckedAddress = 500;

// MMS message types the intake answers.
namespace mmstype {
inline constexpr uint8_t kSendReq = 0x80;
inline constexpr uint8_t kSendConf = 0x81;
inline constexpr uint8_t kNotifyRespInd = 0x83;
inline constexpr uint8_t kAcknowledgeInd = 0x85;
inline constexpr uint8_t kDeliveryInd = 0x86;
inline constexpr uint8_t kReadRecInd = 0x87;
inline constexpr uint8_t kForwardReq = 0x89;
inline constexpr uint8_t kForwardConf = 0x8A;
}  // namespace mmstype

// What the walk of a PDU's header fields found.
struct MmsPduRecipients {
  // "TO: ", "CC: ", "BCC: " (or "D-TO: ", "D-CC: " when shown_only) and the
  // address, in PDU order.
  std::vector<std::string> Entries;
  bool HasContentType = false;
  // From in its address-present form: the text (without its charset) and
  // the charset's MIBenum (0 for plain text).
  bool HasFromAddress = false;
  std::string FromText;
  uint32_t FromCharset = 0;
};

enum class MmsPduWalk {
  Ok,
  PastEnd,  // a field runs past the end of the PDU
};

// Walks the header fields up to Content-Type. With shown_only the To and Cc
// addresses become "D-TO: " / "D-CC: " entries and Bcc addresses are left
// out (the HTTP header named the recipients). Addresses are split at "," and
// ";", trailing blanks removed, "/TYPE=..." cut from mail addresses; empty
// ones and ones holding control characters are dropped.
MmsPduWalk WalkMmsRecipients(const uint8_t* pdu, size_t size, bool shown_only, MmsPduRecipients* out);

// The address of a recipient entry: the text after its "TO: ", "CC: " or
// "BCC: " (and blanks), with any "/TYPE=..." cut. False for "D-" entries
// (shown only; never checked or delivered).
bool MmsEntryAddress(const std::string& entry, std::string* address);

// Whether an address may receive: a mail address with exactly one "@", or
// a phone number (IsPhoneNumberAddress) no longer than max_phone_length when
// that is not 0. Longer than kMmsMaxCheckedAddress: never.
bool IsValidMmsRecipient(const std::string& address, int32_t max_phone_length);

// The whole X-Mms-Transaction-Id field of the PDU (code and value), or the
// field holding the text "nil" when the PDU has none or it is too long.
std::string MmsTransactionIdField(const uint8_t* pdu, size_t size);

// A confirmation PDU: message type, the transaction id field, version,
// X-Mms-Response-Status, then X-Mms-Response-Text (text) or Message-ID
// (message_id) when not empty. Texts lose the octets no text may carry.
std::string BuildMmsConf(uint8_t type, const std::string& transaction_field, uint8_t version, uint8_t status,
                         const std::string& text, const std::string& message_id);

// The store name of a message numbered number at that local time:
// "YYYYMMDD/HH/" and the number as eight upper-case hexadecimal digits.
std::string MmsStoreName(unsigned year, unsigned month, unsigned day, unsigned hour, uint32_t number);
