// Any bytes as another MMS centre's answer to an m-send-req: the reader
// stays inside them, only a 2xx answer is accepted or rejected, a failure
// text is never longer than its limit, and no text holds a line break.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "mmsc/connections/mm1answer.h"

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
  // An exact-size copy, so reading past the answer is caught.
  std::vector<char> copy(data, data + size);
  for (bool via_gateway : {false, true}) {
    EaifAnswer a = ReadMm1Answer(copy.data(), copy.size(), via_gateway);
    Check(a.FailureText.size() <= kEaifFailureTextMax);
    Check(!HasBreak(a.FailureText) && !HasBreak(a.RemoteId));
    bool ok = size > 0 && std::string(copy.begin(), copy.end()).find(" 2") != std::string::npos;
    if (a.Outcome != EaifOutcome::Temporary) Check(ok);
    if (a.Outcome == EaifOutcome::Temporary) Check(!a.FailureText.empty());
  }
  return 0;
}
