// The time rules of the links' retries and reconnections.
//
// The rules read their settings at every use, first from the link's own
// section of SMSGW.INI and, when missing or empty there, from [SMSGW].
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/clock.h"

// 1 when a message that failed `attempts` times, last at `last` (local), may
// be tried again now: RetryDelay D, RetryDelayMultiplier M,
// RetryDelayAfterAttempts A, RetryDelayMax X; the first A - 1 attempts are
// retried at once, then the wait is (M x (n - (A - 1)), or 1 when M is 0) x D
// seconds, capped at X when X is not 0. link may be null.
int IsRetryDue(uint32_t attempts, const LocalTime& last, const char* link);
// RetryMaxAttempts of the link (or [SMSGW]), 20 when unset.
int GetRetryMaxAttempts(const char* link);
// 1 when the queue file open on fd is older than RetryMaxAge minutes (default
// 1440). The age counts from the file's creation (GetQueueFileCreationTime).
// A file whose times cannot be read is never too old.
int IsRetryMaxAgeExceeded(int fd, const char* link);
// 1 when minutes is 0, the time's year is 0, or the local time now is at or
// after the time plus that many minutes.
int HasMinutesElapsed(uint32_t minutes, const LocalTime& t);
// The time (seconds since 1970) from which a link that failed to connect
// `failures` times in a row may try again.
time_t GetLinkReconnectTime(uint32_t failures, const char* link);
