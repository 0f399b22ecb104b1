// Every UCP/EMI message the library sends or reads, written once as a table
// of its fields. A frame travels as
//   STX TRN/LEN/O|R/OT/field/field/.../CS ETX
// TRN: two digits, the transaction reference; LEN: five digits, the number
// of characters from TRN through CS; O for an operation, R for a result;
// OT: two digits, the operation type; CS: the low eight bits of the sum of
// every character from TRN through the last "/", as two upper-case hex
// digits.
//
// A table lists the fields of a message in wire order as F(name, max): max
// is the most characters the field may hold. From a table follow the
// message's record (one std::string per field), its visit in wire order and
// so the encoder and the decoder. None of them touches a socket, a file, a
// clock or a setting: what goes into the fields (character sets, address
// types, receipt requests) is decided by the steps in ucpmessages.h.
//
// Encoding never cuts: a field longer than its maximum, or holding "/",
// STX or ETX, is an error and the message is refused. Decoding never reads
// past the span it is given and reports the first fault with its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- the tables -------------------------------------------------------------

inline constexpr size_t kUcpAddressMax = 22;  // an alphanumeric OAdC in hex with its length
inline constexpr size_t kUcpMessageMax = 1600;  // AMsg/TMsg in hex: 640 characters
inline constexpr size_t kUcpShortMax = 16;

// Operation 51 (submit short message); 52 (delivery short message) and 53
// (delivery notification) have the very same fields.
#define UCP_OT5X_FIELDS(F) \
  F(AdC, kUcpAddressMax)   \
  F(OAdC, kUcpAddressMax)  \
  F(AC, kUcpShortMax)      \
  F(NRq, 1)                \
  F(NAdC, kUcpAddressMax)  \
  F(NT, 3)                 \
  F(NPID, 4)               \
  F(LRq, 1)                \
  F(LRAd, kUcpAddressMax)  \
  F(LPID, 4)               \
  F(DD, 1)                 \
  F(DDT, 10)               \
  F(VP, 10)                \
  F(RPID, 4)               \
  F(SCTS, 12)              \
  F(Dst, 1)                \
  F(Rsn, 3)                \
  F(DSCTS, 12)             \
  F(MT, 1)                 \
  F(NB, 4)                 \
  F(Msg, kUcpMessageMax)   \
  F(MMS, 1)                \
  F(PR, 1)                 \
  F(DCs, 1)                \
  F(MCLs, 1)               \
  F(RPI, 1)                \
  F(CPg, 1)                \
  F(RPLy, 1)               \
  F(OTOA, 4)               \
  F(HPLMN, kUcpShortMax)   \
  F(XSer, 800)             \
  F(RES4, kUcpShortMax)    \
  F(RES5, kUcpShortMax)

// Operation 60 (session management: the login).
#define UCP_OT60_FIELDS(F) \
  F(OAdC, kUcpShortMax)    \
  F(OTON, 1)               \
  F(ONPI, 1)               \
  F(STYP, 1)               \
  F(PWD, 64)               \
  F(NPWD, 64)              \
  F(VERS, 4)               \
  F(LAdC, kUcpShortMax)    \
  F(LTON, 1)               \
  F(LNPI, 1)               \
  F(OPID, 2)               \
  F(RES1, kUcpShortMax)

// Operation 31 (alert: the enquire link).
#define UCP_OT31_FIELDS(F) \
  F(AdC, kUcpAddressMax)   \
  F(PID, 4)

// Positive results of 51, 52 and 53: "A", the modified validity period,
// the system message (for 51: "AdC:SCTS").
#define UCP_ACK_MVP_FIELDS(F) \
  F(ACK, 1)                   \
  F(MVP, 10)                  \
  F(SM, 400)

// Positive results of 31 and 60: "A", the system message.
#define UCP_ACK_FIELDS(F) \
  F(ACK, 1)               \
  F(SM, 400)

// Negative results of every operation: "N", the error code, the system
// message.
#define UCP_NACK_FIELDS(F) \
  F(NACK, 1)               \
  F(EC, 2)                 \
  F(SM, 400)

// ---- the records ------------------------------------------------------------

#define UCP_DECLARE_FIELD(name, max) std::string name;
#define UCP_VISIT_FIELD(name, max) visit(#name, record.name, static_cast<size_t>(max));

#define UCP_RECORD(Record, FIELDS)                    \
  struct Record {                                     \
    FIELDS(UCP_DECLARE_FIELD)                         \
    bool operator==(const Record&) const = default;   \
  };                                                  \
  template <class Visitor>                            \
  void VisitUcpFields(Record& record, Visitor visit) { \
    FIELDS(UCP_VISIT_FIELD)                           \
  }                                                   \
  template <class Visitor>                            \
  void VisitUcpFields(const Record& record, Visitor visit) { \
    FIELDS(UCP_VISIT_FIELD)                           \
  }

UCP_RECORD(UcpMessage5x, UCP_OT5X_FIELDS)
UCP_RECORD(UcpSession60, UCP_OT60_FIELDS)
UCP_RECORD(UcpAlert31, UCP_OT31_FIELDS)
UCP_RECORD(UcpAckMvp, UCP_ACK_MVP_FIELDS)
UCP_RECORD(UcpAck, UCP_ACK_FIELDS)
UCP_RECORD(UcpNack, UCP_NACK_FIELDS)

// ---- frames -----------------------------------------------------------------

inline constexpr size_t kUcpFrameMax = 16384;

// The header of a frame and its data fields as text.
struct UcpFrame {
  int Trn = 0;      // 0..99
  char Kind = 'O';  // 'O' operation, 'R' result
  int Ot = 0;       // 0..99
  std::vector<std::string> Fields;
};

enum class UcpFault {
  None,
  Short,     // fewer than TRN, LEN, O/R, OT and CS
  Header,    // TRN, LEN, O/R or OT not as they must be written
  Length,    // LEN is not the frame's length
  Checksum,  // CS is not the sum of the frame
};

struct UcpDecoded {
  UcpFrame Frame;
  UcpFault Fault = UcpFault::None;
  size_t Offset = 0;  // where the fault was found
  bool TrnKnown = false;  // TRN (and OT, Kind) read, so a NACK can name them
};

// The low eight bits of the sum of the characters, as two hex digits.
std::string UcpChecksum(std::string_view text);

// The frame's body (what travels between STX and ETX). False, with nothing
// written, when a field breaks its rule (a "/", STX or ETX in it) or the
// frame would pass kUcpFrameMax.
bool EncodeUcpFrame(const UcpFrame& frame, std::string* body);

// A body read between STX and ETX. Fields are kept as they travelled.
UcpDecoded DecodeUcpFrame(std::string_view body);

// A record's fields in wire order. False when a field is longer than its
// maximum.
template <class Record>
bool UcpFieldsFromRecord(const Record& record, std::vector<std::string>* fields) {
  bool ok = true;
  fields->clear();
  VisitUcpFields(record, [&](const char*, const std::string& value, size_t max) {
    if (value.size() > max) ok = false;
    fields->push_back(value);
  });
  return ok;
}

// A record from a frame's fields, in wire order; fields the frame does not
// have stay empty, fields past the record's are ignored. Returns the number
// of fields the record has (a caller may require the frame to have exactly
// these).
template <class Record>
size_t UcpRecordFromFields(const std::vector<std::string>& fields, Record* record) {
  size_t index = 0;
  VisitUcpFields(*record, [&](const char*, std::string& value, size_t) {
    value = index < fields.size() ? fields[index] : std::string();
    ++index;
  });
  return index;
}

// Writes "name=value" for every field (a test's printer).
template <class Record>
std::string UcpRecordText(const Record& record) {
  std::string out;
  VisitUcpFields(record, [&](const char* name, const std::string& value, size_t) {
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    out += value;
  });
  return out;
}
