#include "gateway/links/retryrules.h"

#include <cstdint>
#include <memory>
#include <string>

#include "common/text.h"
#include "gateway/core/settings.h"
#include "store/queuefile.h"

namespace {

// A setting of the retry rules as text, from the current configuration: the
// link's own section first, then [SMSGW]. Empty when unset in both.
void ReadRetrySetting(const char* link, const char* key, char* out, uint32_t size) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  std::string value;
  if (link && *link) value = LinkConfigText(*config, link, key);
  if (value.empty()) value = ConfigText(*config, "SMSGW", key);
  CopyBounded(out, value.c_str(), size);
}

// The same as a number: decimal, a text that is not a number counts as 0,
// def when unset.
uint32_t RetrySetting(const char* link, const char* key, uint32_t def) {
  char value[64];
  ReadRetrySetting(link, key, value, sizeof value);
  if (!value[0]) return def;
  const char* p = value;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  return negative ? 0u - v : v;
}

// The wait of the n-th attempt: the first A - 1 go at once, then
// (M x (n - (A - 1)), or 1 when M is 0) x D, capped at X when X is not 0.
// Unsigned 32-bit arithmetic throughout.
uint32_t ScheduledWait(uint32_t n, uint32_t d, uint32_t m, uint32_t a, uint32_t x) {
  uint32_t a1 = a > 0 ? a - 1 : 0;
  if (n <= a1) return 0;
  uint32_t w = (m != 0 ? m * (n - a1) : 1u) * d;
  if (x != 0 && x < w) w = x;
  return w;
}

int64_t LocalToUnixMs(const LocalTime& t) { return FromLocalTime(t); }

}  // namespace

int IsRetryDue(uint32_t attempts, const LocalTime& last, const char* link) {
  if (attempts == 0 || last.Year == 0) return 1;
  uint32_t wait = ScheduledWait(attempts, RetrySetting(link, "RetryDelay", 30),
                                RetrySetting(link, "RetryDelayMultiplier", 1),
                                RetrySetting(link, "RetryDelayAfterAttempts", 2),
                                RetrySetting(link, "RetryDelayMax", 0));
  return ClockNowMs() >= LocalToUnixMs(last) + static_cast<int64_t>(wait) * 1000 ? 1 : 0;
}

int GetRetryMaxAttempts(const char* link) {
  return static_cast<int>(RetrySetting(link, "RetryMaxAttempts", 20));
}

int IsRetryMaxAgeExceeded(int fd, const char* link) {
  int64_t created;
  if (!GetQueueFileCreationTime(fd, &created)) return 0;
  uint32_t minutes = RetrySetting(link, "RetryMaxAge", 1440);
  return created + static_cast<int64_t>(minutes) * 60000 < ClockNowMs() ? 1 : 0;
}

int HasMinutesElapsed(uint32_t minutes, const LocalTime& t) {
  if (minutes == 0 || t.Year == 0) return 1;
  return ClockNowMs() >= LocalToUnixMs(t) + static_cast<int64_t>(minutes) * 60000 ? 1 : 0;
}

time_t GetLinkReconnectTime(uint32_t failures, const char* link) {
  uint32_t wait = 0;
  if (failures != 0) {
    char base[64];
    ReadRetrySetting(link, "InitRetryDelay", base, sizeof base);
    if (!base[0]) {
      // Without a configured delay: 20 s per failure, at most the cap.
      uint32_t cap = RetrySetting(link, "InitRetryDelayMax", 300);
      wait = 20u * failures;
      if (cap < wait) wait = cap;
    } else {
      wait = ScheduledWait(failures, RetrySetting(link, "InitRetryDelay", 0),
                           RetrySetting(link, "InitRetryDelayMultiplier", 1),
                           RetrySetting(link, "InitRetryDelayAfterAttempts", 1),
                           RetrySetting(link, "InitRetryDelayMax", 300));
    }
  }
  return ClockNowSeconds() + static_cast<time_t>(wait);
}
