// Every SMPP PDU the library sends or reads, written once as a table of its
// fields. From a table follow the PDU's record, its encoder and its decoder;
// none of them touches a file, a socket, a clock or a setting. What a field
// holds (the character set of a text, the address types, which optional
// parameters a message carries) is decided before the encoder and after the
// decoder, by the steps that know the settings (smpp/submit.h,
// smpp/inbound.h).
//
// A table lists, in wire order, each field as F(type, name, max):
//   Int8, Int16, Int32   an unsigned big-endian integer of 1, 2 or 4 octets
//                        (max unused);
//   CString              octets up to a NUL terminator, at most max of them
//                        before it;
//   OctetsLen8           a one-octet length, then that many octets (at most
//                        max): sm_length and short_message.
// After the fields come the optional parameters (tag, 16-bit length,
// value), kept in the order they travel.
//
// Encoding never cuts: a text longer than its field's maximum, an octet
// string longer than its length octet can say, or a PDU longer than the
// buffer is an error, and the caller refuses the message. Decoding never
// reads past the span it is given and reports the first fault it met; the
// record then holds what the PDU gave up to the fault: a field the PDU does
// not reach reads as 0 or empty, a text without its terminator ends at the
// end of the PDU, an octet string whose length runs past the PDU is cut to
// it, and the parameters end before one that runs past the PDU. Callers that
// must take what a peer sent (the inbound messages) use that record; the
// others refuse the PDU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "smpp/pdu.h"
#include "smpp/pduwriter.h"

// ---- the tables -------------------------------------------------------------

// The longest texts of the fields. A bind's texts and its address range are
// those the library's callers may hand over; message texts are the limits
// the message encoder holds them to.
inline constexpr size_t kSmppLoginTextMax = 499;
inline constexpr size_t kSmppAddressRangeMax = 499;
inline constexpr size_t kSmppServiceTypeMax = 249;
inline constexpr size_t kSmppAddressMax = 149;
inline constexpr size_t kSmppTimeMax = 99;
inline constexpr size_t kSmppShortMessageMax = 255;
inline constexpr size_t kSmppMessageIdMax = 149;

// bind_transmitter, bind_receiver, bind_transceiver.
#define SMPP_BIND_FIELDS(F)                  \
  F(CString, system_id, kSmppLoginTextMax)   \
  F(CString, password, kSmppLoginTextMax)    \
  F(CString, system_type, kSmppLoginTextMax) \
  F(Int8, interface_version, 0)              \
  F(Int8, addr_ton, 0)                       \
  F(Int8, addr_npi, 0)                       \
  F(CString, address_range, kSmppAddressRangeMax)

// Their responses (sc_interface_version among the parameters).
#define SMPP_BIND_RESP_FIELDS(F) F(CString, system_id, kSmppLoginTextMax)

// submit_sm; deliver_sm has the very same fields.
#define SMPP_SUBMIT_SM_FIELDS(F)                          \
  F(CString, service_type, kSmppServiceTypeMax)           \
  F(Int8, source_addr_ton, 0)                             \
  F(Int8, source_addr_npi, 0)                             \
  F(CString, source_addr, kSmppAddressMax)                \
  F(Int8, dest_addr_ton, 0)                               \
  F(Int8, dest_addr_npi, 0)                               \
  F(CString, destination_addr, kSmppAddressMax)           \
  F(Int8, esm_class, 0)                                   \
  F(Int8, protocol_id, 0)                                 \
  F(Int8, priority_flag, 0)                               \
  F(CString, schedule_delivery_time, kSmppTimeMax)        \
  F(CString, validity_period, kSmppTimeMax)               \
  F(Int8, registered_delivery, 0)                         \
  F(Int8, replace_if_present_flag, 0)                     \
  F(Int8, data_coding, 0)                                 \
  F(Int8, sm_default_msg_id, 0)                           \
  F(OctetsLen8, short_message, kSmppShortMessageMax)

// data_sm: its user data travels in message_payload.
#define SMPP_DATA_SM_FIELDS(F)                  \
  F(CString, service_type, kSmppServiceTypeMax) \
  F(Int8, source_addr_ton, 0)                   \
  F(Int8, source_addr_npi, 0)                   \
  F(CString, source_addr, kSmppAddressMax)      \
  F(Int8, dest_addr_ton, 0)                     \
  F(Int8, dest_addr_npi, 0)                     \
  F(CString, destination_addr, kSmppAddressMax) \
  F(Int8, esm_class, 0)                         \
  F(Int8, registered_delivery, 0)               \
  F(Int8, data_coding, 0)

// submit_sm_resp, deliver_sm_resp, data_sm_resp.
#define SMPP_MESSAGE_RESP_FIELDS(F) F(CString, message_id, kSmppMessageIdMax)

// enquire_link, unbind, their responses, generic_nack: the header alone.
#define SMPP_NO_FIELDS(F)

// ---- the records ------------------------------------------------------------

using SmppInt8 = uint8_t;
using SmppInt16 = uint16_t;
using SmppInt32 = uint32_t;
using SmppCString = std::string;
using SmppOctetsLen8 = std::string;  // octets, NUL included

// One optional parameter as it travels: its tag and its value's octets.
struct SmppTlv {
  uint16_t Tag = 0;
  std::string Value;
  bool operator==(const SmppTlv&) const = default;
};
using SmppTlvList = std::vector<SmppTlv>;

// The header of a record; CommandLength is set by the decoder and ignored by
// the encoder.
struct SmppRecordHeader {
  uint32_t CommandLength = 0;
  uint32_t CommandId = 0;
  uint32_t CommandStatus = 0;
  uint32_t SequenceNumber = 0;
  bool operator==(const SmppRecordHeader&) const = default;
};

#define SMPP_FIELD_MEMBER(type, name, max) Smpp##type name{};
#define SMPP_FIELD_VISIT(type, name, max) v.type(r.name, max, #name);

// A record: the header, the table's fields, the optional parameters, and
// Visit, which hands each field in wire order to a visitor. A response may
// come without a body when its status is not 0.
#define SMPP_PDU_RECORD(Record, FIELDS, RESPONSE)                   \
  struct Record {                                                   \
    SmppRecordHeader Header;                                        \
    FIELDS(SMPP_FIELD_MEMBER)                                       \
    SmppTlvList Tlvs;                                               \
    static constexpr bool kResponse = RESPONSE;                     \
    static bool Accepts(uint32_t command_id);                       \
    template <class Self, class Visitor>                            \
    static void Visit([[maybe_unused]] Self& r, [[maybe_unused]] Visitor& v) { \
      FIELDS(SMPP_FIELD_VISIT)                                      \
    }                                                               \
    bool operator==(const Record&) const = default;                 \
  };

SMPP_PDU_RECORD(SmppBind, SMPP_BIND_FIELDS, false)
SMPP_PDU_RECORD(SmppBindResp, SMPP_BIND_RESP_FIELDS, true)
SMPP_PDU_RECORD(SmppSubmitSm, SMPP_SUBMIT_SM_FIELDS, false)
SMPP_PDU_RECORD(SmppDataSm, SMPP_DATA_SM_FIELDS, false)
SMPP_PDU_RECORD(SmppMessageResp, SMPP_MESSAGE_RESP_FIELDS, true)
SMPP_PDU_RECORD(SmppHeaderOnly, SMPP_NO_FIELDS, true)

// deliver_sm is a submit_sm in the other direction.
using SmppDeliverSm = SmppSubmitSm;

inline bool SmppBind::Accepts(uint32_t id) {
  return id == kSmppBindReceiver || id == kSmppBindTransmitter || id == kSmppBindTransceiver;
}
inline bool SmppBindResp::Accepts(uint32_t id) {
  return (id & kSmppResponseBit) && SmppBind::Accepts(id & ~kSmppResponseBit);
}
inline bool SmppSubmitSm::Accepts(uint32_t id) { return id == kSmppSubmitSm || id == kSmppDeliverSm; }
inline bool SmppDataSm::Accepts(uint32_t id) { return id == kSmppDataSm; }
inline bool SmppMessageResp::Accepts(uint32_t id) {
  return id == kSmppSubmitSmResp || id == kSmppDeliverSmResp || id == kSmppDataSmResp;
}
inline bool SmppHeaderOnly::Accepts(uint32_t id) {
  return id == kSmppEnquireLink || id == kSmppEnquireLinkResp || id == kSmppUnbind ||
         id == kSmppUnbindResp || id == kSmppGenericNack ||
         // A response that carries only its status.
         (id & kSmppResponseBit);
}

// ---- errors -------------------------------------------------------------------

enum class SmppCodecError : uint8_t {
  None,
  ShortPdu,            // fewer than the header's 16 octets, or a command_length below 16
  LengthMismatch,      // command_length is not the span's length
  WrongCommand,        // a command_id this record does not carry
  FieldPastEnd,        // an integer field beyond the PDU's end
  UnterminatedString,  // a text without its NUL before the PDU's end
  StringTooLong,       // a text longer than its field allows
  OctetsPastEnd,       // a length octet that runs past the PDU
  StrayOctet,          // a NUL octet where the optional parameters start
  TlvOverrun,          // a parameter whose length runs past the PDU, or octets after the last
  ValueTooLong,        // encoding: a text or octet string longer than its field, or a parameter over 65535
  BufferTooSmall,      // encoding: the PDU does not fit the buffer
};

const char* SmppCodecErrorText(SmppCodecError error);

template <class Record>
struct SmppDecoded {
  Record Pdu;
  SmppCodecError Error = SmppCodecError::None;
  size_t ErrorAt = 0;  // octet offset of the first fault
  bool Ok() const { return Error == SmppCodecError::None; }
};

// ---- the encoder --------------------------------------------------------------

class SmppFieldEncoder {
 public:
  explicit SmppFieldEncoder(SmppPduWriter& w) : w_(w) {}
  void Int8(uint8_t value, size_t, const char*) { w_.Octet(value); }
  void Int16(uint16_t value, size_t, const char*) { w_.Word16(value); }
  void Int32(uint32_t value, size_t, const char*) {
    w_.Word16(value >> 16);
    w_.Word16(value & 0xFFFF);
  }
  void CString(const std::string& value, size_t max, const char*) {
    if (value.size() > max || memchr(value.data(), 0, value.size())) {
      error_ = SmppCodecError::ValueTooLong;
      return;
    }
    w_.Bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    w_.Octet(0);
  }
  void OctetsLen8(const std::string& value, size_t max, const char*) {
    if (value.size() > max || value.size() > 0xFF) {
      error_ = SmppCodecError::ValueTooLong;
      return;
    }
    w_.Octet(static_cast<unsigned>(value.size()));
    w_.Bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  }
  SmppCodecError Error() const { return error_; }

 private:
  SmppPduWriter& w_;
  SmppCodecError error_ = SmppCodecError::None;
};

// Encodes record into buffer (capacity octets). *length receives the PDU's
// length, 0 on an error.
template <class Record>
SmppCodecError EncodeSmppPdu(const Record& record, uint8_t* buffer, size_t capacity, uint32_t* length) {
  *length = 0;
  SmppPduWriter w(buffer, capacity);
  SmppFieldEncoder fields(w);
  Record::Visit(record, fields);
  if (fields.Error() != SmppCodecError::None) return fields.Error();
  for (const SmppTlv& tlv : record.Tlvs) {
    if (tlv.Value.size() > 0xFFFF) return SmppCodecError::ValueTooLong;
    w.Tlv(tlv.Tag, reinterpret_cast<const uint8_t*>(tlv.Value.data()), tlv.Value.size());
  }
  const uint32_t n = w.Finish(record.Header.CommandId, record.Header.SequenceNumber, record.Header.CommandStatus);
  if (n == 0) return SmppCodecError::BufferTooSmall;
  *length = n;
  return SmppCodecError::None;
}

// The same into a vector; empty on an error.
template <class Record>
std::vector<uint8_t> EncodeSmppPdu(const Record& record) {
  std::vector<uint8_t> out(kSmppHeaderLength + 4 * 0xFFFF);
  uint32_t length = 0;
  EncodeSmppPdu(record, out.data(), out.size(), &length);
  out.resize(length);
  return out;
}

// ---- the decoder --------------------------------------------------------------

class SmppFieldDecoder {
 public:
  SmppFieldDecoder(const uint8_t* pdu, size_t end, size_t at) : p_(pdu), end_(end), at_(at) {}
  void Int8(uint8_t& value, size_t, const char*) { value = static_cast<uint8_t>(Integer(1)); }
  void Int16(uint16_t& value, size_t, const char*) { value = static_cast<uint16_t>(Integer(2)); }
  void Int32(uint32_t& value, size_t, const char*) { value = Integer(4); }
  void CString(std::string& value, size_t max, const char*) {
    if (at_ >= end_) {
      value.clear();
      Fault(SmppCodecError::FieldPastEnd);
      return;
    }
    const uint8_t* start = p_ + at_;
    const void* nul = memchr(start, 0, end_ - at_);
    if (!nul) {
      value.assign(reinterpret_cast<const char*>(start), end_ - at_);
      Fault(SmppCodecError::UnterminatedString);
      at_ = end_;
    } else {
      const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
      value.assign(reinterpret_cast<const char*>(start), n);
      if (n > max) Fault(SmppCodecError::StringTooLong);
      at_ += n + 1;
    }
  }
  void OctetsLen8(std::string& value, size_t max, const char*) {
    value.clear();
    if (at_ >= end_) {
      Fault(SmppCodecError::FieldPastEnd);
      return;
    }
    size_t n = p_[at_++];
    if (n > end_ - at_) {
      Fault(SmppCodecError::OctetsPastEnd);
      n = end_ - at_;
    }
    if (n > max) Fault(SmppCodecError::StringTooLong);
    value.assign(reinterpret_cast<const char*>(p_ + at_), n);
    at_ += n;
  }
  // The parameters after the fields.
  void Tlvs(SmppTlvList& tlvs) {
    // A stray terminator before the first parameter is passed over.
    if (end_ - at_ >= 2 && p_[at_] == 0 && p_[at_ + 1] < 5) {
      Fault(SmppCodecError::StrayOctet);
      ++at_;
    }
    while (end_ - at_ >= 4) {
      const uint16_t tag = static_cast<uint16_t>(p_[at_] << 8 | p_[at_ + 1]);
      const size_t n = static_cast<size_t>(p_[at_ + 2] << 8 | p_[at_ + 3]);
      if (n > end_ - at_ - 4) {
        Fault(SmppCodecError::TlvOverrun);
        return;
      }
      tlvs.push_back(SmppTlv{tag, std::string(reinterpret_cast<const char*>(p_ + at_ + 4), n)});
      at_ += 4 + n;
    }
    if (at_ != end_) Fault(SmppCodecError::TlvOverrun);
  }
  void Fault(SmppCodecError error) {
    if (error_ != SmppCodecError::None) return;
    error_ = error;
    error_at_ = at_;
  }
  SmppCodecError Error() const { return error_; }
  size_t ErrorAt() const { return error_at_; }
  size_t Position() const { return at_; }

 private:
  uint32_t Integer(size_t octets) {
    if (end_ - at_ < octets) {
      Fault(SmppCodecError::FieldPastEnd);
      at_ = end_;
      return 0;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < octets; ++i) value = value << 8 | p_[at_++];
    return value;
  }

  const uint8_t* p_;
  size_t end_;
  size_t at_;
  SmppCodecError error_ = SmppCodecError::None;
  size_t error_at_ = 0;
};

// Decodes the PDU in pdu (its command_length octets, header included).
template <class Record>
SmppDecoded<Record> DecodeSmppPdu(std::span<const uint8_t> pdu) {
  SmppDecoded<Record> out;
  if (pdu.size() < kSmppHeaderLength) {
    out.Error = SmppCodecError::ShortPdu;
    return out;
  }
  const SmppPduHeader h = ReadSmppHeader(pdu.data());
  out.Pdu.Header = SmppRecordHeader{h.CommandLength, h.CommandId, h.CommandStatus, h.SequenceNumber};
  if (h.CommandLength < kSmppHeaderLength) {
    out.Error = SmppCodecError::ShortPdu;
    return out;
  }
  if (!Record::Accepts(h.CommandId)) {
    out.Error = SmppCodecError::WrongCommand;
    return out;
  }
  const size_t end = h.CommandLength < pdu.size() ? h.CommandLength : pdu.size();
  SmppFieldDecoder fields(pdu.data(), end, kSmppHeaderLength);
  if (h.CommandLength != pdu.size()) fields.Fault(SmppCodecError::LengthMismatch);
  // A response with an error status may come as its header alone.
  if (!(Record::kResponse && end == kSmppHeaderLength)) {
    Record::Visit(out.Pdu, fields);
    fields.Tlvs(out.Pdu.Tlvs);
  }
  out.Error = fields.Error();
  out.ErrorAt = fields.ErrorAt();
  return out;
}

// ---- optional parameters ------------------------------------------------------

// The first parameter with tag, null when there is none.
inline const SmppTlv* FindSmppTlv(const SmppTlvList& tlvs, uint16_t tag) {
  for (const SmppTlv& t : tlvs) {
    if (t.Tag == tag) return &t;
  }
  return nullptr;
}

inline void AddSmppTlvOctets(SmppTlvList& tlvs, uint16_t tag, const void* value, size_t length) {
  tlvs.push_back(SmppTlv{tag, std::string(static_cast<const char*>(value), length)});
}
inline void AddSmppTlvInt8(SmppTlvList& tlvs, uint16_t tag, unsigned value) {
  const char octet = static_cast<char>(value);
  AddSmppTlvOctets(tlvs, tag, &octet, 1);
}
inline void AddSmppTlvInt16(SmppTlvList& tlvs, uint16_t tag, unsigned value) {
  const char octets[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
  AddSmppTlvOctets(tlvs, tag, octets, 2);
}
// A text with its terminator.
inline void AddSmppTlvCString(SmppTlvList& tlvs, uint16_t tag, const std::string& text) {
  AddSmppTlvOctets(tlvs, tag, text.c_str(), text.size() + 1);
}
