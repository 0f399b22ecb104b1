// Splits the bytes read from an SMSC connection into frames that start with
// STX (0x02) and end with ETX (0x03), as both UCP/EMI and CIMD2 send them.
//
// Bytes before an STX are skipped (a greeting, line noise). A second STX
// before the ETX starts the frame again: the first one was cut short. A frame
// may hold at most kMaxFrameBytes between its STX and ETX; more without an
// ETX is an overflow, after which the reader takes nothing more: the
// connection carries no protocol we can follow and is to be dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint8_t kFrameStart = 0x02;
inline constexpr uint8_t kFrameEnd = 0x03;
inline constexpr size_t kMaxFrameBytes = 16384;

class FrameReader {
 public:
  enum class Result { Frame, NeedMore, Overflow };

  // Adds bytes read from the connection.
  void Append(const void* data, size_t length);
  // The next whole frame's body (without STX and ETX) into *body.
  Result Next(std::string* body);
  // Bytes held that may still become a frame.
  size_t Pending() const { return buffer_.size(); }
  bool Overflowed() const { return overflow_; }
  // Bytes thrown away so far (before an STX, or a frame cut short by the
  // next STX).
  uint64_t Skipped() const { return skipped_; }
  void Clear();

 private:
  std::string buffer_;  // starts with STX once one was seen
  bool overflow_ = false;
  uint64_t skipped_ = 0;
};
