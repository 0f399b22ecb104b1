// Any octets through the push and notification reader, and any text as a
// retrieval queue entry through its reader and the retry-key rewrite. The
// first octet chooses: even, the rest is a push; odd, the rest is an entry.
// Pushes sit in heap blocks of exactly their length, so the address checker
// sees any read past them. A rewritten entry must read back with the new
// retry count and every other key as before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "gateway/encoders/mmsnotify.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if ((mode & 1) == 0) {
    std::vector<uint8_t> push(data, data + size);
    PushMMS out;
    ParseWapPushMMS(push.data(), push.size(), &out);
    Check(out.Body.size() <= size);
    Check(out.Location.size() <= 1023);
    if (out.Kind == PushMMSKind::Notification || out.Kind == PushMMSKind::Report) {
      std::vector<uint8_t> response =
          BuildMMSNotifyResponse(out.Body.data(), static_cast<uint32_t>(out.Body.size()), (mode & 2) != 0);
      Check(response.size() >= 12 && response[0] == 0x8C && response[1] == 0x83);
    }
    return 0;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  InboundMMSQueueEntry before;
  ParseInboundMMSQueueEntry(text, &before);
  LocalTime now{};
  now.Year = 2026, now.Month = 5, now.Day = 6, now.Hour = 7, now.Minute = 8, now.Second = 9;
  const uint32_t count = before.RetryCount + 1;
  std::string rewritten = RewriteInboundMMSRetryKeys(text, count, now);
  // Only an entry with its section keeps what it holds; without one the
  // keys are added and nothing else is read.
  bool section = false;
  for (size_t i = 0; i + 8 <= text.size() && !section; ++i) section = strncasecmp(text.data() + i, "[MMSINQ]", 8) == 0;
  if (!section) return 0;
  InboundMMSQueueEntry after;
  ParseInboundMMSQueueEntry(rewritten, &after);
  Check(after.RetryCount == count);
  Check(after.To == before.To && after.ModemName == before.ModemName);
  Check(after.ContentLocation == before.ContentLocation && after.Notification == before.Notification);
  Check(after.LastRetryTime.Year == 2026 && after.LastRetryTime.Minute == 8);
  return 0;
}
