/*
 * Computes the waits and limits that decide when a failed queue entry or an unreachable route is
 * tried again. LoadVaspRetryRules copies the settings into a plain VaspRetryRules, and the
 * decision functions work from that struct and the times passed in, so they keep no state and
 * never read the clock. Entry retries and route back-off share ScaledWait with different sets of
 * numbers. The LastRetryTime parser and formatter are a pair: the text one writes is what the
 * other reads before the next due test.
 */
#include "mmsc/connections/vaspretry.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "mmsc/core/mmscsettings.h"

namespace {

// A key's decimal value from [MMSC], else [SMSGW]; found is false when both
// are empty or missing.
uint32_t ReadRule(const MmscConfig& config, const char* key, uint32_t def, bool* found = nullptr) {
  std::string text;
  // An explicit "0" counts as found, so it replaces the default and hides a [SMSGW] value; an
  // empty text does neither.
  bool have = config.Mmsc.ini.Find("MMSC", key, &text) && !text.empty();
  if (!have) have = config.Smsgw.ini.Find("SMSGW", key, &text) && !text.empty();
  if (found) *found = have;
  if (!have) return def;
  // strtoul stops at the first character that is no digit: "30s" gives 30, and a text without a
  // number gives 0 rather than def.
  return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

uint32_t ReadOne(const IniFile& ini, const char* section, const char* key) {
  std::string text;
  if (!ini.Find(section, key, &text)) return 0;
  return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

// The wait of the shared form: none for the first A - 1 attempts, then
// (M x (n - (A - 1)), or 1 when M is 0) x D seconds, capped at X when set.
uint64_t ScaledWait(uint32_t n, uint32_t d, uint32_t m, uint32_t a, uint32_t x) {
  // A of 0 and A of 1 both mean a wait from the first retry on. With D 30, M 1, A 2 and X 0, n = 1
  // waits 0 s, n = 2 waits 30 s and n = 3 waits 60 s.
  uint32_t after = a > 0 ? a - 1 : 0;
  if (after >= n) return 0;
  uint64_t factor = m == 0 ? 1 : static_cast<uint64_t>(m) * (n - after);
  uint64_t wait = factor * d;
  if (x != 0 && x < wait) wait = x;
  return wait;
}

}  // namespace

VaspRetryRules LoadVaspRetryRules(const MmscConfig* config) {
  std::shared_ptr<const MmscConfig> current;
  if (!config) {
    // The shared pointer keeps the configuration alive while it is read through the raw pointer.
    current = CurrentMmscConfig();
    config = current.get();
  }
  VaspRetryRules rules;
  rules.RetryDelay = ReadRule(*config, "RetryDelay", 30);
  rules.RetryDelayMultiplier = ReadRule(*config, "RetryDelayMultiplier", 1);
  rules.RetryDelayAfterAttempts = ReadRule(*config, "RetryDelayAfterAttempts", 2);
  rules.RetryDelayMax = ReadRule(*config, "RetryDelayMax", 0);
  // The flag records that the key is present, even with the value 0, and so picks the formula
  // IsInitRetryDue uses.
  rules.InitRetryDelay = ReadRule(*config, "InitRetryDelay", 0, &rules.InitRetryDelaySet);
  rules.InitRetryDelayMultiplier = ReadRule(*config, "InitRetryDelayMultiplier", 1);
  rules.InitRetryDelayAfterAttempts = ReadRule(*config, "InitRetryDelayAfterAttempts", 1);
  rules.InitRetryDelayMax = ReadRule(*config, "InitRetryDelayMax", 300);
  rules.RetryMaxAge = ReadRule(*config, "RetryMaxAge", 1440);
  // Here 0 means "not set" at each step, unlike in ReadRule, so a limit of 0 attempts cannot be
  // configured and ends as 20.
  uint32_t attempts = ReadOne(config->Mmsc.ini, "MMSC", "RetryMaxAttempts");
  if (attempts == 0) attempts = ReadOne(config->Mmsc.ini, "MMSC", "VASPQRetryMaxAttempts");
  if (attempts == 0) attempts = ReadOne(config->Smsgw.ini, "SMSGW", "RetryMaxAttempts");
  rules.RetryMaxAttempts = attempts == 0 ? 20 : attempts;
  return rules;
}

uint32_t VaspRetryWaitSeconds(const VaspRetryRules& rules, uint32_t retry_count) {
  uint64_t wait = ScaledWait(retry_count, rules.RetryDelay, rules.RetryDelayMultiplier,
                             rules.RetryDelayAfterAttempts, rules.RetryDelayMax);
  return wait > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wait);
}

bool IsRetryDue(const VaspRetryRules& rules, uint32_t retry_count, const LocalTime& last, const LocalTime& now) {
  if (retry_count == 0 || last.Year == 0) return true;
  int64_t last_ms = FromLocalTime(last);
  int64_t now_ms = FromLocalTime(now);
  return now_ms >= last_ms + static_cast<int64_t>(VaspRetryWaitSeconds(rules, retry_count)) * 1000;
}

// The result is a time, not a yes or no. Without InitRetryDelay, 3 failures give now + 60, and
// from 15 failures on the default maximum holds it at now + 300. A maximum of 0 means no wait in
// that form, but no cap in the ScaledWait form.
time_t IsInitRetryDue(const VaspRetryRules& rules, uint32_t failures, time_t now) {
  if (failures == 0) return now;
  uint64_t wait;
  if (!rules.InitRetryDelaySet) {
    wait = static_cast<uint64_t>(failures) * 20;
    if (rules.InitRetryDelayMax == 0) wait = 0;
    else if (wait > rules.InitRetryDelayMax) wait = rules.InitRetryDelayMax;
  } else {
    wait = ScaledWait(failures, rules.InitRetryDelay, rules.InitRetryDelayMultiplier,
                      rules.InitRetryDelayAfterAttempts, rules.InitRetryDelayMax);
  }
  return now + static_cast<time_t>(wait);
}

bool IsRetryMaxAgeExceeded(const VaspRetryRules& rules, int64_t birth_s, int64_t now_s) {
  if (birth_s <= 0) return false;
  // The comparison is strict: with 1440 minutes an entry is still kept at exactly 86400 seconds of
  // age.
  return birth_s + static_cast<int64_t>(rules.RetryMaxAge) * 60 < now_s;
}

LocalTime ParseLastRetryTime(const char* text) {
  LocalTime t{};
  t.Year = 2000;
  t.Month = 1;
  t.Day = 1;
  if (!text || strlen(text) != 14) return t;
  for (int i = 0; i < 14; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return t;
  }
  auto num = [&](int at, int len) {
    int v = 0;
    for (int i = 0; i < len; ++i) v = v * 10 + (text[at + i] - '0');
    return static_cast<uint16_t>(v);
  };
  LocalTime parsed{};
  parsed.Year = num(0, 4);
  parsed.Month = num(4, 2);
  parsed.Day = num(6, 2);
  parsed.Hour = num(8, 2);
  parsed.Minute = num(10, 2);
  parsed.Second = num(12, 2);
  return parsed;
}

void FormatLastRetryTime(const LocalTime& t, char out[15]) {
  // The remainders keep each field within its digits, so the text has 14 characters and fits the
  // buffer whatever the fields hold.
  snprintf(out, 15, "%04u%02u%02u%02u%02u%02u", t.Year % 10000u, t.Month % 100u, t.Day % 100u, t.Hour % 100u,
           t.Minute % 100u, t.Second % 100u);
}

uint32_t SendLimitTickDelay(const char* send_limit) {
  if (!send_limit || !isdigit(static_cast<unsigned char>(send_limit[0]))) return 0;
  const char* p = send_limit;
  uint64_t n = 0;
  while (isdigit(static_cast<unsigned char>(*p))) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping after each digit keeps the next multiplication by ten within 64 bits, however long
    // the number is.
    if (n > UINT32_MAX) n = UINT32_MAX;
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t s = 0;
  if (*p == '/') {
    ++p;
    // "5 / 2" is meant as 5 per 2 seconds, so blanks after "/" count as none.
    while (*p == ' ' || *p == '\t') ++p;
    while (isdigit(static_cast<unsigned char>(*p))) {
      s = s * 10 + static_cast<uint64_t>(*p - '0');
      if (s > UINT32_MAX) s = UINT32_MAX;
      ++p;
    }
  }
  if (s == 0) s = 1;
  if (n == 0) return 0;
  // "5 / 2" gives 2 * 1000 / 5 = 400 ms. The division rounds down, so more than 1000 requests per
  // second come out as 0, which is no pacing.
  uint64_t delay = s * 1000 / n;
  return delay > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(delay);
}
