/*
 * Checks virtual time through a replaceable clock source, and the conversion between UTC
 * milliseconds and local time.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Clock, FakeClockRunsInVirtualTime) {
  FakeClock fake(1700000000123LL);
  SetClockSource(&fake);
  EXPECT_EQ(ClockNowMs(), 1700000000123LL);
  uint32_t t0 = GetTickCount32();
  SleepMs(60000);  // returns at once, the clock moved
  EXPECT_EQ(GetTickCount32() - t0, 60000u);
  EXPECT_EQ(ClockNowSeconds(), 1700000060);
  // Null puts the real clock back. The source is global, so the pointer to this local object must
  // not outlive the test.
  SetClockSource(nullptr);
  EXPECT_GT(ClockNowSeconds(), 1700000060);
}

TEST(Clock, LocalTimeBreakdownAndBack) {
  setenv("TZ", "Europe/Paris", 1);
  // Makes the C library take up the changed TZ.
  tzset();
  // 1994-11-06 08:49:37.250 UTC is 09:49:37 in Paris (winter time).
  int64_t ms = 784111777250LL;
  LocalTime local = ToLocalTime(ms);
  EXPECT_EQ(local.Year, 1994);
  EXPECT_EQ(local.Month, 11);
  EXPECT_EQ(local.Day, 6);
  EXPECT_EQ(local.DayOfWeek, 0);
  EXPECT_EQ(local.Hour, 9);
  EXPECT_EQ(local.Milliseconds, 250);
  EXPECT_EQ(ToUtcTime(ms).Hour, 8);
  EXPECT_EQ(FromLocalTime(local), ms);
  unsetenv("TZ");
  tzset();
}

}  // namespace
