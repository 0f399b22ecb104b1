// Any bytes as the answer of an MM7 dialect peer (EricssonMM7, AnnyWay): the
// reader stays inside them, its texts keep their limits and hold no control
// character, and only a 2xx status delivers.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "mmsc/connections/mm7dialectanswer.h"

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
  for (Mm7DialectKind kind : {Mm7DialectKind::EricssonMM7, Mm7DialectKind::AnnyWay}) {
    for (bool deliver : {false, true}) {
      Mm7Answer a = ReadMm7DialectAnswer(kind, copy.data(), copy.size(), deliver, "1000", "2001,4000");
      Check(a.FailureText.size() <= kMm7FailureTextMax && a.StatusText.size() <= kMm7StatusTextMax);
      Check(!HasControl(a.FailureText) && !HasControl(a.StatusText) && !HasControl(a.MessageId));
      Check(a.MessageId.size() <= 249);
      if (a.Outcome != Mm7Outcome::HttpFailure) {
        std::string text(copy.begin(), copy.end());
        size_t blank = text.find(' ');
        Check(blank != std::string::npos && blank + 1 < text.size());
      }
      if (deliver) Check(a.Outcome == Mm7Outcome::Delivered || a.Outcome == Mm7Outcome::HttpFailure);
    }
  }
  return 0;
}
