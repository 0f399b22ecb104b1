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
