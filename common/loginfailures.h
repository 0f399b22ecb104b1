// How long the answer to a failed web login waits. Failures are counted per
// account and per client address, so that guessing many passwords at once,
// on one account from many connections or on many accounts from one
// address, is slowed, while a user who mistyped waits only for their own
// mistakes: a good login sets back the count of its own account alone.
//
// The answer waits as many seconds as the larger of the two counts, at most
// 100. A count that has seen no failure for 15 minutes starts again from 0
// (time from platform/clock.h), so an address's typos of the past do not
// weigh forever. At most 4096 accounts and 4096 addresses are remembered;
// beyond that the counts that have lapsed are forgotten first, and then the
// smallest.
#pragma once

#include <cstdint>

// Records a failed login that named user (any case) from address; returns
// the seconds its answer waits.
uint32_t RecordFailedWebLogin(const char* user, const char* address);
// A good login of user: that account's count goes back to 0.
void RecordGoodWebLogin(const char* user);
// What the two counts stand at now (0 when lapsed or unknown).
uint32_t GetFailedWebLogins(const char* user, const char* address, uint32_t* of_address);
// Forgets every count (tests).
void ResetFailedWebLogins();
