// Building an outbound PDU in a buffer of fixed size. Every write checks the
// room first: a PDU that does not fit is marked as overflowed and nothing is
// ever written past the buffer, so the caller can refuse the message with a
// status instead of sending half of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "smpp/pdu.h"

class SmppPduWriter {
 public:
  // The body starts after the header, which Finish writes.
  SmppPduWriter(uint8_t* buffer, size_t capacity)
      : buffer_(buffer), capacity_(capacity), at_(kSmppHeaderLength) {
    if (capacity_ < kSmppHeaderLength) overflow_ = true;
  }

  void Octet(unsigned value) {
    if (!Room(1)) return;
    buffer_[at_++] = static_cast<uint8_t>(value);
  }
  void Word16(unsigned value) {
    if (!Room(2)) return;
    buffer_[at_++] = static_cast<uint8_t>(value >> 8);
    buffer_[at_++] = static_cast<uint8_t>(value);
  }
  void Bytes(const uint8_t* data, size_t count) {
    if (count == 0) return;
    if (!Room(count)) return;
    memcpy(buffer_ + at_, data, count);
    at_ += count;
  }
  void Zeros(size_t count) {
    if (count == 0) return;
    if (!Room(count)) return;
    memset(buffer_ + at_, 0, count);
    at_ += count;
  }
  // At most max_chars characters of text, then its terminator.
  void CString(const char* text, size_t max_chars) {
    size_t length = text ? strnlen(text, max_chars) : 0;
    if (!Room(length + 1)) return;
    if (length) memcpy(buffer_ + at_, text, length);
    at_ += length;
    buffer_[at_++] = 0;
  }
  // One optional parameter: tag, 16-bit length, value.
  void Tlv(unsigned tag, const uint8_t* value, size_t length) {
    if (length > 0xFFFF) {
      overflow_ = true;
      return;
    }
    if (!Room(4 + length)) return;
    Word16(tag);
    Word16(static_cast<unsigned>(length));
    Bytes(value, length);
  }
  // The tag and length of a parameter whose value the caller writes next;
  // the room for the whole value is checked here.
  void TlvHeader(unsigned tag, size_t length) {
    if (length > 0xFFFF) {
      overflow_ = true;
      return;
    }
    if (!Room(4 + length)) return;
    Word16(tag);
    Word16(static_cast<unsigned>(length));
  }
  void TlvOctet(unsigned tag, unsigned value) {
    uint8_t octet = static_cast<uint8_t>(value);
    Tlv(tag, &octet, 1);
  }
  void TlvWord16(unsigned tag, unsigned value) {
    uint8_t octets[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    Tlv(tag, octets, 2);
  }

  size_t Position() const { return at_; }
  bool Overflow() const { return overflow_; }

  // Writes the header and returns the PDU's length (0 after an overflow).
  uint32_t Finish(uint32_t command_id, uint32_t sequence, uint32_t status = 0) {
    if (overflow_) return 0;
    SmppPduHeader header;
    header.CommandLength = static_cast<uint32_t>(at_);
    header.CommandId = command_id;
    header.CommandStatus = status;
    header.SequenceNumber = sequence;
    WriteSmppHeader(buffer_, header);
    return header.CommandLength;
  }

 private:
  bool Room(size_t count) {
    if (overflow_ || count > capacity_ - at_) {
      overflow_ = true;
      return false;
    }
    return true;
  }

  uint8_t* buffer_;
  size_t capacity_;
  size_t at_;
  bool overflow_ = false;
};
