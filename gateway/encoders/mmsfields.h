// The header fields of an MMS PDU (MMS encapsulation 1.0 to 1.3, WSP value
// encoding) as one table: the field's code, the name under which the
// system's header files write it, the form of its value and the texts of its
// listed values. The MMS compiler (tools/oxelpack) encodes header-file lines
// by it and the MMSC's reader of PDUs decodes by it, so both sides spell a
// field and its values the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The form of a field's value on the wire.
enum class MmsValueKind : uint8_t {
  Ignored,         // a structured value that header files do not carry (passed over whole)
  Text,            // Text-string
  EncodedText,     // Text-string or Encoded-string-value (charset and text)
  Token,           // one octet with the high bit set, from the field's list
  LongInteger,     // Long-integer
  IntegerValue,    // Short-integer or Long-integer
  Date,            // Long-integer seconds since 1970 (UTC)
  TimeValue,       // Value-length, then 0x80 + Long-integer date or 0x81 + Integer-value seconds
  Version,         // one octet: 0x80 | major << 4 | minor (minor 15: none)
  FromAddress,     // Value-length, then 0x80 + encoded text, or 0x81 (insert-address)
  CountedAddress,  // Value-length, Integer-value count, encoded text (Previously-Sent-By)
  CountedDate,     // Value-length, Integer-value count, Long-integer date (Previously-Sent-Date)
  TokenText,       // Value-length, a token from the list, encoded text (MM-Flags)
  TokenInteger,    // Value-length, a token from the list, Integer-value (Mbox-Totals, Mbox-Quotas)
  ContentType,     // Content-type-value; ends the header fields
};

// One listed value: its octet and its text in a header file.
struct MmsFieldValue {
  uint8_t octet;
  const char* text;
};

struct MmsFieldRow {
  uint8_t code;           // the field's octet, high bit set (0x81 to 0xBF)
  const char* name;       // the name in a header file: "Priority", "X-Mms-Retrieve-Status"
  const char* mms_name;   // the field's own MMS name: "X-Mms-Priority"
  MmsValueKind kind;
  const MmsFieldValue* values;  // the listed values (Token, TokenText, TokenInteger), else null
  size_t value_count;
  // An unlisted token is written in a header file as its octet in decimal
  // ("Status: 137"); otherwise an unlisted token writes nothing.
  bool number_when_unlisted;
  // Encoded text: the header-file line is always an encoded word; otherwise a
  // utf-8 text is written as it is and another charset as an encoded word.
  bool always_encoded_word;
  // The encapsulation version that brought the field, as its minor number
  // (1.0 to 1.3: 0 to 3).
  uint8_t since_minor;
};

// Every row, in code order.
std::span<const MmsFieldRow> MmsFieldRows();

// The row of a code (high bit set), null when the table has none.
const MmsFieldRow* FindMmsFieldByCode(uint8_t code);

// The row of a header-file name, without regard to case and with or without
// the prefix "X-Mms-": "X-MMS-Priority", "priority", "X-Mms-Read-Report" and
// "Read-reply" all name their field. Null for any other name. The
// recommended retrieval mode and its text share one header-file name; the
// name gives the mode's row (0xB4), whose value tells the two apart
// (a listed token or the text row 0xB5).
const MmsFieldRow* FindMmsFieldByName(std::string_view name);

// The text of a listed value, null when the octet is not listed.
const char* MmsFieldValueText(const MmsFieldRow& row, uint8_t octet);
// The octet of a listed value's text (without regard to case), -1 when the
// text is not listed.
int MmsFieldValueOctet(const MmsFieldRow& row, std::string_view text);

// Message types (field 0x8C) by octet.
constexpr uint8_t kMmsSendReq = 0x80;
constexpr uint8_t kMmsSendConf = 0x81;
constexpr uint8_t kMmsNotificationInd = 0x82;
constexpr uint8_t kMmsNotifyRespInd = 0x83;
constexpr uint8_t kMmsRetrieveConf = 0x84;

// Field codes that callers name.
constexpr uint8_t kMmsFieldBcc = 0x81;
constexpr uint8_t kMmsFieldCc = 0x82;
constexpr uint8_t kMmsFieldContentLocation = 0x83;
constexpr uint8_t kMmsFieldContentType = 0x84;
constexpr uint8_t kMmsFieldDate = 0x85;
constexpr uint8_t kMmsFieldExpiry = 0x88;
constexpr uint8_t kMmsFieldFrom = 0x89;
constexpr uint8_t kMmsFieldMessageClass = 0x8A;
constexpr uint8_t kMmsFieldMessageId = 0x8B;
constexpr uint8_t kMmsFieldMessageType = 0x8C;
constexpr uint8_t kMmsFieldVersion = 0x8D;
constexpr uint8_t kMmsFieldMessageSize = 0x8E;
constexpr uint8_t kMmsFieldSubject = 0x96;
constexpr uint8_t kMmsFieldTo = 0x97;
constexpr uint8_t kMmsFieldTransactionId = 0x98;
constexpr uint8_t kMmsFieldRetrievalMode = 0xB4;
constexpr uint8_t kMmsFieldRetrievalModeText = 0xB5;
