// Any text through the two push job readers and the IP push job's count
// rewrite, and any octets as a push proxy gateway's answer. A rewritten job
// must read back with the new count and its other lines as before.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/delivery/papreply.h"
#include "store/pushjobs.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// A line of nothing but blanks and CR ends what the readers take.
bool HasBlankLine(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find_first_not_of(" \t\r") == std::string::npos) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  WapPushJob push = ReadWapPushJob(text);
  Check(push.PhoneNumber.size() <= 99 && push.Data.size() <= 4095);
  IPNotifyJob job = ReadIPNotifyJob(text);
  Check(job.PushData.size() <= 4095 && job.MessageID.size() <= 499);
  LocalTime t{};
  t.Year = 2026;
  t.Month = 3;
  t.Day = 1;
  std::string counted = CountIPNotifyJob(text, job.RetryCount + 1, t, t);
  IPNotifyJob again = ReadIPNotifyJob(counted);
  if (!HasBlankLine(text) && text.find('\0') == std::string::npos) Check(again.RetryCount == job.RetryCount + 1);
  unsigned status = PapReplyStatus(reinterpret_cast<const char*>(data), size);
  Check(status == 0 || (status >= 100 && status <= 999));
  return 0;
}
