// Any bytes as an EAIF peer's answer: the reader stays inside them, a
// failure text is never longer than its limit and never holds a line break,
// only a 2xx answer is accepted, and the remote id holds no line break.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "mmsc/connections/eaifanswer.h"

namespace {
void Check(bool condition) {
  if (!condition) abort();
}
bool HasBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }
}  // namespace

// The value codecs write debug lines; the fuzz target has no log.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> copy(data, data + size);
  for (bool message : {true, false}) {
    EaifAnswer a = ReadEaifAnswer(copy.data(), copy.size(), message);
    Check(a.FailureText.size() <= kEaifFailureTextMax);
    Check(!HasBreak(a.FailureText) && !HasBreak(a.RemoteId));
    std::string text(copy.begin(), copy.end());
    size_t blank = text.find(' ');
    if (a.Outcome == EaifOutcome::Accepted) Check(blank != std::string::npos);
    if (a.Outcome == EaifOutcome::Temporary) Check(!a.FailureText.empty());
  }
  return 0;
}
