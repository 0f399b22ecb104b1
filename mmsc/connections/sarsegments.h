// The pieces of a long SMS as the mailbox accounts' queue folders hold them:
// the concatenation and port elements of a segment's user data header, the
// "SAR-" name that names a segment's set, the data coding classes, and the
// WAP push whose content type says whether a joined message is an MMS
// notification. Pure routines: no file, setting or clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The data coding classes of a queued message's dcs byte: the GSM 7-bit
// default alphabet is below 64 with bits 0x04 and 0x08 clear, or 240 and
// above with bit 0x04 clear; UCS-2 is below 64 with bit 0x08 set.
bool IsGSM7BitDataCoding(uint8_t dcs);
bool IsUCS2DataCoding(uint8_t dcs);

// The longest header read when a segment is named, and when a set is joined.
inline constexpr size_t kSarNamingHeaderOctets = 499;
inline constexpr size_t kSarJoiningHeaderOctets = 99;
// The most segments a set may have (each is held open while it is joined).
inline constexpr uint32_t kSarMaxSegments = 255;

// A segment's place in its set, from element 0 (8-bit reference) or 8
// (16-bit reference) of the header in hex (its first octet the header's
// length). The header is read up to its stated length, the octets present
// and kSarNamingHeaderOctets; an element whose length passes the header ends
// the reading, and so does a character that is not a hex digit. Returns true
// when a concatenation element with a count from 1 and a number from 1 to
// the count was found (the last one wins, as the elements are read in
// order).
struct SarConcatenation {
  uint32_t Reference = 0;
  uint32_t Count = 0;
  uint32_t Number = 0;
};
bool ReadSarConcatenation(const char* udh_hex, SarConcatenation* out);

// The port element (5) of a set's first segment, read up to
// kSarJoiningHeaderOctets octets. ParseError: a character that is not a hex
// digit, an odd digit count, or an element that passes the header.
struct SarPorts {
  bool ParseError = false;
  bool HasDestination = false;
  bool HasSource = false;
  uint32_t Destination = 0;
  uint32_t Source = 0;
};
SarPorts ReadSarPorts(const char* udh_hex);

// The header of a joined message: "060504" and the two ports as four hex
// octets when either port is set, else empty. A header that cannot be read
// is not carried on either: it still holds the concatenation element, so the
// joined message would be taken for a segment again.
std::string JoinedSarHeader(const SarPorts& ports);

// "SAR-%s-%X-%u-%u.REQ" of sender, reference, count and number.
std::string FormatSarSegmentName(const char* sender, uint32_t reference, uint32_t count, uint32_t number);

// A segment file name taken apart. The three numbers are split from the
// right, so a sender that holds "-" keeps it. "SAR-" and ".REQ" match in any
// case; the reference is hexadecimal, count and number decimal. Returns
// false for any other name, and for a count or number of 0, a count above
// kSarMaxSegments or a number above the count.
struct SarSegmentName {
  std::string Sender;
  uint32_t Reference = 0;
  uint32_t Count = 0;
  uint32_t Number = 0;
};
bool ParseSarSegmentName(const char* name, SarSegmentName* out);

// True when a sender can be part of a segment's file name: not empty, and
// without "/", "\\", ":" or control characters.
bool SarSenderFitsName(const char* sender);

// The content type of a WAP push in the hex data of a message (at most 1023
// octets read): the second octet must be the WSP push PDU type 0x06; the
// content type starts at the fourth octet, a well-known code (0x80 and
// above), a text (0x20 to 0x7F, up to its NUL), or a value length (below
// 0x20; 0x1F followed by a uintvar) and then a code or a text. A text must
// end with its NUL inside the data. Returns 0 when it is a push whose content
// type was read (content_type set), 1 when the data is not a push PDU, 2
// when the push's content type cannot be read.
int ReadWapPushContentType(const char* data_hex, std::string* content_type);

// True for a push whose content type is "application/vnd.wap.mms-message"
// (any case).
bool IsWapPushMmsNotification(const char* data_hex);

// The destination port of MMS notifications.
inline constexpr uint32_t kWapPushPort = 2948;
