// Splitting an SMSC connection's bytes into STX ... ETX frames.

#include "platform/smscwire/framereader.h"

void FrameReader::Append(const void* data, size_t length) {
  if (overflow_) return;
  buffer_.append(static_cast<const char*>(data), length);
}

// Lifts an overflow so that the reader takes bytes again; skipped_ keeps its running total.
void FrameReader::Clear() {
  buffer_.clear();
  overflow_ = false;
}

FrameReader::Result FrameReader::Next(std::string* body) {
  if (overflow_) return Result::Overflow;
  for (;;) {
    const size_t start = buffer_.find(static_cast<char>(kFrameStart));
    if (start == std::string::npos) {
      skipped_ += buffer_.size();
      buffer_.clear();
      return Result::NeedMore;
    }
    if (start > 0) {
      skipped_ += start;
      buffer_.erase(0, start);
    }
    // A later STX before the ETX: the frame so far was cut short.
    size_t end = std::string::npos;
    size_t i = 1;
    for (; i < buffer_.size(); ++i) {
      const char c = buffer_[i];
      if (c == static_cast<char>(kFrameEnd)) {
        end = i;
        break;
      }
      if (c == static_cast<char>(kFrameStart)) break;
    }
    if (end != std::string::npos) {
      if (end - 1 > kMaxFrameBytes) {
        overflow_ = true;
        buffer_.clear();
        return Result::Overflow;
      }
      // The STX is at index 0, so with the ETX at 3 the body is the two bytes at 1 and 2, and four
      // bytes leave the buffer. What follows the ETX stays for the next call.
      body->assign(buffer_, 1, end - 1);
      buffer_.erase(0, end + 1);
      return Result::Frame;
    }
    if (i < buffer_.size()) {  // restarted at a new STX
      skipped_ += i;
      buffer_.erase(0, i);
      continue;
    }
    // The STX is not counted: 16384 bytes after it still wait for their ETX, one more is an
    // overflow.
    if (buffer_.size() - 1 > kMaxFrameBytes) {
      overflow_ = true;
      buffer_.clear();
      return Result::Overflow;
    }
    return Result::NeedMore;
  }
}
