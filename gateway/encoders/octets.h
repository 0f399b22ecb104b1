// The output of every encoder of this folder: a caller's buffer that knows
// its capacity. A write that would pass the capacity writes nothing and marks
// the writer as overflowed; every later write is refused too, so a caller
// checks once at the end and refuses the whole result instead of sending a
// cut one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class OctetWriter {
 public:
  OctetWriter(uint8_t* data, uint32_t capacity, uint32_t length = 0)
      : data_(data), capacity_(capacity), length_(length <= capacity ? length : capacity) {}

  bool Put(uint8_t octet) {
    if (overflow_ || length_ >= capacity_) return Fail();
    data_[length_++] = octet;
    return true;
  }
  bool Put(const void* octets, size_t count) {
    if (overflow_ || count > capacity_ - length_) return Fail();
    if (count) std::memcpy(data_ + length_, octets, count);
    length_ += static_cast<uint32_t>(count);
    return true;
  }
  // Inserts octets at an earlier position; what follows moves up.
  bool Insert(uint32_t at, const void* octets, size_t count) {
    if (overflow_ || at > length_ || count > capacity_ - length_) return Fail();
    std::memmove(data_ + at + count, data_ + at, length_ - at);
    if (count) std::memcpy(data_ + at, octets, count);
    length_ += static_cast<uint32_t>(count);
    return true;
  }
  // Marks a write that cannot fit; returns false.
  bool Refuse() { return Fail(); }
  // Drops everything after the first count octets (count <= length).
  void Truncate(uint32_t count) {
    if (count < length_) length_ = count;
  }

  uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }
  bool overflow() const { return overflow_; }
  // The last octet written, -1 when nothing was.
  int Last() const { return length_ ? data_[length_ - 1] : -1; }

 private:
  bool Fail() {
    overflow_ = true;
    return false;
  }
  uint8_t* data_;
  uint32_t capacity_;
  uint32_t length_;
  bool overflow_ = false;
};
