// The messages a GSM modem receives, as it prints them in PDU mode: the
// service-centre address field, then an SMS-DELIVER or an SMS-STATUS-REPORT
// TPDU (3GPP TS 23.040). Each TPDU is written once as a table of its fields;
// the record and the decoder follow from it. Nothing here touches a file, a
// socket, a clock or a setting: the one layout choice a link makes (the
// address-length fault of some modems with alphanumeric senders) comes in as
// an option. What the fields mean for the gateway (texts, receipts, the
// lookups) is decided after the decoder (gateway/links/modem/receivedreading.h).
//
// A table lists, in wire order, each field as F(type, name):
//   Octet      one octet;
//   Address    a length octet N (semi-octets), the type of address, then the
//              address octets: (N + 1) / 2 of them; an alphanumeric address
//              (type AND 0xD0 = 0xD0) is N - 1 octets long when the modem
//              has the length fault and N > 0;
//   Timestamp  seven octets of swapped decimal semi-octets;
//   UserData   the length octet TP-UDL, then every octet up to the end.
//
// Decoding never reads past the octets given. The first field that the
// octets do not hold whole is the fault (its offset and name are reported);
// the record keeps what the octets gave up to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A modem's PDU text is converted into at most this many octets.
inline constexpr size_t kReceivedPduMaxOctets = 1024;

// Converts hex text into octets, up to its first character that is not a
// hex digit or out_size octets; a single last digit gives the octet with that
// digit as its high half. Returns the octet count; *digits (may be null)
// gets the hex digits read.
size_t ReceivedPduOctets(const char* hex, uint8_t* out, size_t out_size, size_t* digits);

// The service-centre address field in front of a TPDU.
struct SmsSmscField {
  uint8_t Length = 0;  // octets after the length octet
  uint8_t Type = 0;
  std::string Address;   // hex digit characters, "+" first for type 0x91
  size_t TpduOffset = 1;  // where the TPDU starts: 1 + Length
};
SmsSmscField DecodeSmscField(std::span<const uint8_t> octets);

// ---- the tables ---------------------------------------------------------------

#define SMS_DELIVER_FIELDS(F)     \
  F(Octet, FirstOctet)            \
  F(Address, OriginatingAddress)  \
  F(Octet, ProtocolId)            \
  F(Octet, DataCoding)            \
  F(Timestamp, ServiceCentreTime) \
  F(UserData, UserData)

#define SMS_STATUS_REPORT_FIELDS(F) \
  F(Octet, FirstOctet)              \
  F(Octet, MessageReference)        \
  F(Address, RecipientAddress)      \
  F(Timestamp, ServiceCentreTime)   \
  F(Timestamp, DischargeTime)       \
  F(Octet, Status)

// ---- the records --------------------------------------------------------------

struct SmsAddressField {
  uint8_t Length = 0;  // N, in semi-octets
  uint8_t Type = 0;
  std::string Octets;  // the address octets as they travel
  // Digits as hex digit characters up to N or a high half 0xF ("+" first for
  // type 0x91), or the alphanumeric text unpacked from GSM 7-bit into
  // Windows-1252.
  std::string Text;
  bool Alphanumeric = false;
  bool operator==(const SmsAddressField&) const = default;
};

struct SmsTimestampField {
  uint8_t Octets[7] = {};
  bool operator==(const SmsTimestampField&) const = default;
};

struct SmsUserDataField {
  uint8_t Length = 0;  // TP-UDL: septets for GSM 7-bit, else octets
  std::string Octets;  // every octet after TP-UDL
  bool operator==(const SmsUserDataField&) const = default;
};

using SmsOctet = uint8_t;
using SmsAddress = SmsAddressField;
using SmsTimestamp = SmsTimestampField;
using SmsUserData = SmsUserDataField;

#define SMS_FIELD_MEMBER(type, name) Sms##type name{};
#define SMS_FIELD_VISIT(type, name) v.type(r.name, #name);

#define SMS_TPDU_RECORD(Record, FIELDS)                                             \
  struct Record {                                                                   \
    FIELDS(SMS_FIELD_MEMBER)                                                        \
    template <class Self, class Visitor>                                            \
    static void Visit([[maybe_unused]] Self& r, [[maybe_unused]] Visitor& v) {      \
      FIELDS(SMS_FIELD_VISIT)                                                       \
    }                                                                               \
    bool operator==(const Record&) const = default;                                 \
  };

SMS_TPDU_RECORD(SmsDeliver, SMS_DELIVER_FIELDS)
SMS_TPDU_RECORD(SmsStatusReport, SMS_STATUS_REPORT_FIELDS)

// TP-MTI of a first octet: 0 SMS-DELIVER, 2 SMS-STATUS-REPORT.
inline unsigned SmsMessageType(uint8_t first_octet) { return first_octet & 0x03u; }
// TP-UDHI of a first octet.
inline bool SmsHeaderPresent(uint8_t first_octet) { return (first_octet & 0x40u) != 0; }

struct SmsDecodeOptions {
  // An alphanumeric address whose length octet counts one semi-octet too
  // many per octet: N - 1 address octets.
  bool AlphaAddressLengthFault = false;
};

struct SmsDecodeResult {
  bool Ok = true;
  size_t FaultOffset = 0;         // offset in the TPDU of the field that is not whole
  const char* FaultField = nullptr;
};

SmsDecodeResult DecodeSmsDeliver(std::span<const uint8_t> tpdu, const SmsDecodeOptions& options,
                                 SmsDeliver* record);
SmsDecodeResult DecodeSmsStatusReport(std::span<const uint8_t> tpdu, const SmsDecodeOptions& options,
                                      SmsStatusReport* record);

// ---- reading the fields -------------------------------------------------------

// A time stamp's seven values: year (two digits), month, day, hour, minute,
// second, each low half x 10 + high half; and the zone in quarter hours,
// (low half AND 7) x 10 + high half, negative when bit 3 is set.
struct SmsTime {
  int Year = 0;  // with its century: below 80 is 20xx
  int Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  int ZoneQuarters = 0;
  uint8_t Key[7] = {};  // the two-digit values, the zone with its sign bit (low half x 10 + high half)
};
SmsTime ReadSmsTime(const SmsTimestampField& field);

// Packed GSM 7-bit user data without header into septets: seven octets carry
// eight septets; the eighth of a group is dropped when it is 0 and the
// septets taken already reach udl. Returns the septet count (out holds
// octets * 8 / 7 + 1 at most; out_size bounds it).
size_t UnpackSmsSeptets(std::span<const uint8_t> octets, unsigned udl, uint8_t* out, size_t out_size);

// Upper-case hex text of octets.
std::string SmsHex(std::span<const uint8_t> octets);
std::string SmsHex(const std::string& octets);
