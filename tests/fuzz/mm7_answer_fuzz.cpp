// Any bytes as an MM7 provider's answer: the reader stays inside them, its
// texts are never longer than their limits and never hold a line break, and
// only a 2xx answer delivers.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "mmsc/connections/mm7answer.h"

namespace {
void Check(bool condition) {
  if (!condition) abort();
}
bool HasControl(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32) return true;
  }
  return false;
}
}  // namespace

// The text helpers write debug lines; the fuzz target has no log.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> copy(data, data + size);
  for (bool report : {false, true}) {
    for (bool old_ids : {false, true}) {
      Mm7Answer a = ReadMm7Answer(copy.data(), copy.size(), report, old_ids, "1000", "2001,4000,4006,4007");
      Check(a.FailureText.size() <= kMm7FailureTextMax && a.StatusText.size() <= kMm7StatusTextMax);
      Check(!HasControl(a.FailureText) && !HasControl(a.StatusText) && !HasControl(a.MessageId));
      Check(a.MessageId.size() <= 255);
      if (a.Outcome == Mm7Outcome::Delivered) {
        std::string text(copy.begin(), copy.end());
        size_t blank = text.find(' ');
        Check(blank != std::string::npos);
      }
      if (report) Check(a.Outcome != Mm7Outcome::Rejected && a.Outcome != Mm7Outcome::Retry);
    }
  }
  return 0;
}
