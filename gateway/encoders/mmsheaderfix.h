// The rewrite of a composed MMS PDU's header block before it is stored: the
// message type set, the recipient fields replaced by typed To addresses and a
// Date inserted when there is none. A pure function over the PDU's octets;
// reading and writing the file is the caller's (gateway/media/mmsfiles.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Header field codes of the MMS encapsulation (high bit set).
inline constexpr uint8_t kMmsFieldBcc = 0x81;
inline constexpr uint8_t kMmsFieldCc = 0x82;
inline constexpr uint8_t kMmsFieldContentType = 0x84;
inline constexpr uint8_t kMmsFieldDate = 0x85;
inline constexpr uint8_t kMmsFieldMessageType = 0x8C;
inline constexpr uint8_t kMmsFieldTo = 0x97;

// The To fields of all recipients together, and the growth of the PDU, are
// bounded: past either the PDU is left as it is.
inline constexpr size_t kMmsMaxToOctets = 1024;
inline constexpr size_t kMmsMaxGrowth = 8192;

struct MMSHeaderFixRequest {
  uint8_t MessageType = 0x80;  // 0x80 m-send-req, 0x84 m-retrieve-conf
  // Null: the recipient fields stay as they are. Otherwise every To, Cc and
  // Bcc is replaced by one To per entry, in order.
  const std::vector<std::string>* Recipients = nullptr;
  bool WapPush = false;  // "/TYPE=WAPP"
  bool SmsPush = false;  // else "/TYPE=SMSP"; neither: "/TYPE=PLMN"
  std::string Suffix;    // ":" and the suffix after WAPP and SMSP when not empty
  // The Date value to insert when the PDU has none, seconds since 1970 UTC;
  // negative: no Date is inserted.
  int64_t NowSeconds = -1;
};

enum class MMSHeaderFixResult {
  Unchanged,      // nothing to change; the octets are as they were
  Changed,        // the octets were rewritten
  NoContentType,  // the header block has no Content-Type: left alone
  TooLarge,       // the To fields or the growth would pass their bounds: left alone
};

struct MMSHeaderFixReport {
  bool TypeChanged = false;
  bool DateInserted = false;
  uint32_t RecipientFieldsRemoved = 0;
  uint32_t RecipientsSkipped = 0;  // empty, or starting with a control character
  size_t ToOctets = 0;             // the new To fields together
};

// The To field written for one recipient: 0x97, the text
// "<address>/TYPE=<type>[:<suffix>]" and a NUL; a text whose first octet has
// the high bit set is preceded by the Quote octet 0x7F. Empty when the
// recipient cannot be written as a text (empty, or a first control character).
std::string MakeMMSToField(const std::string& recipient, bool wap_push, bool sms_push,
                           const std::string& suffix);

// Rewrites pdu in place (only when the result is Changed).
MMSHeaderFixResult FixMMSHeaderBlock(std::vector<uint8_t>* pdu, const MMSHeaderFixRequest& request,
                                     MMSHeaderFixReport* report);
