// The time rules of the MMSC's outbound routes: when a queue entry that
// failed may be tried again, how long a route waits after failing to reach
// its peer, how many attempts and how much age an entry is given, and the
// pacing of a route's requests (SendLimit).
//
// The rules are read once per pass into a VaspRetryRules from the current
// configuration ([MMSC], then [SMSGW] where [MMSC] leaves a key empty), so
// the tests can give them directly and run them in virtual time.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/clock.h"

struct MmscConfig;

struct VaspRetryRules {
  // Retry of an entry: RetryDelay (s), RetryDelayMultiplier,
  // RetryDelayAfterAttempts, RetryDelayMax (s, 0 = no limit).
  uint32_t RetryDelay = 30;
  uint32_t RetryDelayMultiplier = 1;
  uint32_t RetryDelayAfterAttempts = 2;
  uint32_t RetryDelayMax = 0;
  // Back-off of a route after connection failures. Without InitRetryDelay
  // the wait is 20 s per failure up to InitRetryDelayMax.
  bool InitRetryDelaySet = false;
  uint32_t InitRetryDelay = 0;
  uint32_t InitRetryDelayMultiplier = 1;
  uint32_t InitRetryDelayAfterAttempts = 1;
  uint32_t InitRetryDelayMax = 300;
  // Give-up: attempts ([MMSC] RetryMaxAttempts, else VASPQRetryMaxAttempts,
  // else [SMSGW] RetryMaxAttempts, else 20) and age in minutes.
  uint32_t RetryMaxAttempts = 20;
  uint32_t RetryMaxAge = 1440;
};

// The rules of a configuration (null: the current one).
VaspRetryRules LoadVaspRetryRules(const MmscConfig* config);

// The wait in seconds before retry number retry_count of an entry.
uint32_t VaspRetryWaitSeconds(const VaspRetryRules& rules, uint32_t retry_count);
// True when an entry retried retry_count times, last at last (local time),
// may be tried at now (local time): always for count 0 or a year of 0.
bool IsRetryDue(const VaspRetryRules& rules, uint32_t retry_count, const LocalTime& last, const LocalTime& now);
// The time (seconds since 1970) from which a route that failed to reach its
// peer failures times in a row tries again; now when failures is 0.
time_t IsInitRetryDue(const VaspRetryRules& rules, uint32_t failures, time_t now);
// True when an entry born at birth_s (seconds since 1970, UTC) is older than
// RetryMaxAge minutes at now_s. A birth of 0 (unknown) is never too old.
bool IsRetryMaxAgeExceeded(const VaspRetryRules& rules, int64_t birth_s, int64_t now_s);

// LastRetryTime "YYYYMMDDhhmmss" as local calendar fields; any other text
// gives the year 2000-01-01 00:00:00, which is due at once.
LocalTime ParseLastRetryTime(const char* text);
// The local time in that form (15 bytes with the NUL).
void FormatLastRetryTime(const LocalTime& t, char out[15]);

// The pause between two requests of a route for its SendLimit "N[/S]" (N
// requests per S seconds, S missing or 0 counts as 1; blanks are skipped
// around "/"): S * 1000 / N ms; 0 (no pacing) for N = 0 or a text that does
// not begin with a digit.
uint32_t SendLimitTickDelay(const char* send_limit);
