// Phone notification: the delivery phase that serves the MMSC's own phones
// for a new message. It stores the message once as the m-retrieve-conf that
// retrieval sends unchanged ("<store name>.MMS" in the message store),
// writes the [Message] section of its status file, and sends every phone
// recipient an m-notification-ind inside a WAP push, by one of three roads
// chosen per recipient: a job for the push proxy gateway (OUTPPGQ, ".req"),
// a job for the IP push worker (IPNOTIFY, ".ipn"), or binary SMS files in
// the gateway's queue.
//
// The job and SMS files are files of the delivery call: they are published
// only after the recipient's "Pending" line is in the status file, all
// together or not at all.
//
// The builders below are pure so that tests can read every PDU they make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MmsDeliveryCall;

// The settings that shape the stored message and the notifications.
struct PhoneNotifySettings {
  bool DisableTransactionID = false;
  bool Nokia3510Compatible = false;
  bool CompactMMSURL = false;
  bool ShortMMSNotification = false;
  bool NoSender = false;   // MMSNotificationNoSender
  bool NoSubject = false;  // MMSNotificationNoSubject
  bool ConvertImages = false;
  bool EnableReadReceipt = false;
  uint32_t HeaderMaxSize = 0;  // MMSNotificationHeaderMaxSize; 0: none
  uint8_t DefaultMMSVersion = 0x90;
  std::string HostName;        // GetMMSCHostName
  int WebPort = 80;            // the port written into links
  bool SecureLinks = false;    // links use https (the web port runs on TLS only)
  bool SendLongMessagesAsIs = false;
  bool ConcatRef16Bit = false;
  uint8_t BinaryDCS = 0xF5;
  // Of one message: the sender and the To and Cc addresses are written in
  // national form (MSISDNHeaderConvertToLocalNumber, when the sender and
  // every phone are numbers of the default country).
  bool NationalNumbers = false;
};
// The settings of the current configuration.
PhoneNotifySettings CurrentPhoneNotifySettings();

// One recipient of the stored message's To and Cc fields: the entry text as
// the call has it ("TO: ", "CC: ", "BCC: ", "D-TO: ", "D-CC: " or none,
// then the address).
// The header block of the stored m-retrieve-conf (everything up to and
// including Content-Type), then the submitted body. sender: the sender text
// (already given "/TYPE=PLMN" where needed); now: seconds since 1970.
// Returns false when the submitted PDU's fields cannot be walked.
bool BuildStoredMessage(const uint8_t* pdu, uint32_t pdu_size, const PhoneNotifySettings& s,
                        uint32_t message_number, const std::string& store_name, const std::string& sender,
                        char* const* entries, int count, uint32_t counted, uint32_t now,
                        std::vector<uint8_t>* out);

// The hexadecimal WSP push header: transaction id, "06", headers length,
// content type and "AF84".
std::string NotificationPushHeaderHex(uint8_t transaction_id, bool nokia_text_type);

// The m-notification-ind of one version (0x90 to 0x93) without its
// X-Mms-Content-Location. announced: the size announced when the PDU has
// none.
std::vector<uint8_t> BuildNotificationVariant(const uint8_t* pdu, uint32_t pdu_size, const PhoneNotifySettings& s,
                                              uint8_t version, uint32_t message_number, const std::string& sender,
                                              uint32_t announced);

// The size a notification announces for a stored message of file_size bytes.
uint32_t AnnouncedMessageSize(uint64_t file_size, const PhoneNotifySettings& s);

// The recipient key of an entry: the address after its prefix and blanks,
// cut at "/TYPE=", at most 511 characters.
std::string NotificationRecipientKey(const char* entry);

// The link the phone fetches the message from: normal "<store>.MMS?id=<key>"
// or, with CompactMMSURL and a store name of the compact form, the short one.
std::string NotificationMessageLink(const std::string& url_host, const std::string& store_name,
                                    const std::string& key, const PhoneNotifySettings& s);

// The hexadecimal text of X-Mms-Content-Location with the link.
std::string ContentLocationHex(const std::string& link);

// One SMS of a push text: its hexadecimal data and user data header.
struct PushSmsSegment {
  std::string Data;
  std::string UDH;
};
// The SMS of a push text: one (at most 266 digits, or any length with
// SendLongMessagesAsIs, then cut to an even count of at most 1022 digits),
// else segments of 256 (254 with 16-bit references) digits with the
// concatenation header and the transaction id as reference. Empty when the
// text would need more than 255 segments.
std::vector<PushSmsSegment> SplitPushText(const std::string& push_text, uint8_t reference,
                                          const PhoneNotifySettings& s);

// Adds a push text (hex, transaction id first) to the call as binary SMS
// files in the gateway queue folder for the recipient: one file, or segments
// with the transaction id as reference (a new id, written into push_text,
// when the segment names of an earlier push to that phone are still taken).
// Returns the reference, or -1 when the call must fail; the files' paths in
// paths and, when asked, the segments written, in the same order.
int QueueBinaryPushSMS(MmsDeliveryCall* call, const char* folder, const char* recipient, const PhoneNotifySettings& s,
                       std::string* push_text, std::vector<std::string>* paths,
                       std::vector<PushSmsSegment>* written = nullptr);

// True when the submitted PDU's X-Mms-Delivery-Report is Yes.
bool MmsPduAsksDeliveryReport(const uint8_t* pdu, uint32_t pdu_size);

// The phase (SetMmsDeliveryPhase, kind Phone).
int PhoneNotificationPhase(MmsDeliveryCall* call);
// Puts the phase into the delivery engine's table.
void UsePhoneNotificationPhase();
