// The parts of one plain send request: the choice between GSM 7-bit text,
// Unicode (UCS-2) and binary, and the splitting of a message one SMS cannot
// carry into concatenated parts, each with its user data header.
//
//   160 GSM septets      one part, the text itself ("Binary=0")
//   161 GSM septets      two parts of 153 and 8 septets, packed, with the
//                        headers 050003rr0201 and 050003rr0202
//   71 UCS-2 units       two parts of 67 and 4 units as hex
//   binary data + UDH    above 280 hex digits: parts of 280 - 2H digits, H
//                        the header octets of a part
//
// Every routine here works on the caller's values only (the concatenation
// reference is drawn by the caller's function), so the rules can be tested
// without a gateway around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The data of one part as it goes into the queue file: hex octets (or the
// text itself for a single text message), and its user data header as hex
// (empty when none).
struct MessagePart {
  std::string Data;
  std::string UDH;
};

// The [SMSGW] settings that shape the parts.
struct MessageSplitSettings {
  bool SendLongMessagesAsIs = false;  // never split; cut what one part cannot hold
  bool AltLongText = false;           // long text parts start with a CR septet octet
  bool ConcatRef16Bit = false;        // 16-bit concatenation references
  uint8_t LongTextDCS = 0;            // the DCS of long text when the request gave 0
};

// How the request's message is sent.
enum MessageShape {
  MessageSingle = 0,      // one part, text or data as given
  MessageUnicode = 1,     // UCS-2, one or more parts
  MessageLongText = 2,    // GSM 7-bit text in concatenated parts
  MessageLongBinary = 3,  // binary data in concatenated parts
};

// Most parts of a Unicode or long text message; what lies beyond is not sent.
inline constexpr uint32_t kMaxTextParts = 100;
// Most parts of a long binary message: the part count and number of its
// header are one octet each.
inline constexpr uint32_t kMaxBinaryParts = 255;
// Longest text or data of a single message, in characters.
inline constexpr size_t kMaxSingleDataLength = 1023;
// Hex digits of user data one SMS carries (140 octets).
inline constexpr size_t kMaxUserDataHexDigits = 280;

// The request's message made into parts.
struct SMSMessageParts {
  MessageShape Shape = MessageSingle;
  std::vector<MessagePart> Parts;
  // What every queue file of the message carries.
  int Binary = 0;
  uint8_t DCS = 0;
  // The word of the web and account logs: "Text", "Binary" or "LongText".
  const char* LogKind = "Text";
  // The binary flag the pre-authorisation is told: 1 only for binary data.
  int PreAuthBinary = 0;
  // Characters (septets or UCS-2 units) of the text that did not fit the
  // parts and are not sent.
  uint32_t DroppedUnits = 0;
};

// The message of a request in its parts.
//   text      the text (UTF-8), or the data as hex digits when binary is set;
//             the Greek capitals that look like Latin letters are folded into
//             those letters in place (within text_size)
//   udh, dcs  the request's user data header (hex) and data coding scheme
//   draw_reference  gives the concatenation reference, called once and only
//             for a message of more than one part
// Returns 1 with the parts; 0 with a reason in error when the message cannot
// be sent: a long binary message whose header leaves no room for data in a
// part, or that would need more than kMaxBinaryParts parts.
int BuildSMSMessageParts(char* text, size_t text_size, int binary, const char* udh, uint8_t dcs,
                         const MessageSplitSettings& settings, uint8_t (*draw_reference)(),
                         SMSMessageParts* out, char* error, size_t error_size);

// UCS-2 units as hex, four digits each ("00E9" for U+00E9).
std::string HexOfUnits(const uint16_t* units, uint32_t count);

// The data coding scheme for UCS-2 text: bit 3 set in a DCS whose two high
// bits are 00 or 11 or whose high nibble is 4 or F (F5 gives FD, 11 gives
// 19); any other DCS becomes 08 (51 gives 08).
uint8_t UCS2DataCodingScheme(uint8_t dcs);

// The concatenation element of part `part` of `total`: "050003rrnnii", or
// "060804rrrrnnii" with 16-bit references (the whole header of a part that
// has no other elements).
std::string ConcatenationHeader(bool ref16, uint32_t reference, uint32_t total, uint32_t part);
