/*
 * Writes event lines at a fixed time in UTC, then compares the whole EVENT.LOG with the expected
 * text, so order, wording and line ends all count.
 */
#include "platform/eventlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "tests/support/testsupport.h"

namespace {

TEST(EventLog, LinesInEventLogOfTheLogFolder) {
  testsupport::TempDir dir;
  setenv("TZ", "UTC", 1);
  tzset();
  FakeClock clock(1773480413589LL);  // 2026-03-14 09:26:53 UTC
  SetClockSource(&clock);
  EXPECT_EQ(WriteEventLog(EventInformation, "before the folder is known"), 0);
  SetEventLogFolder(dir.Path().c_str());
  EXPECT_EQ(WriteEventLog(EventInformation, "Qor SMS/MMS Gateway service started.  Using web port 8800."), 1);
  EXPECT_EQ(WriteEventLog(EventError, "SMPP server not started,\r\nunable to allocate port 2775"), 1);
  EXPECT_EQ(WriteEventLog(5, "odd type"), 1);
  std::string long_text(3000, 'x');
  EXPECT_EQ(WriteEventLog(EventWarning, long_text.c_str()), 1);
  // The clock lives on this stack frame, so its pointer must be withdrawn before the test returns.
  SetClockSource(nullptr);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("EVENT.LOG"), &text));
  // CR and LF each become a space, hence two after the comma. Type 5 is written as Warning, the
  // 3000 characters are cut to 1023, and the clock's 589 ms are dropped.
  const std::string expected =
      "2026-03-14 09:26:53 Information: Qor SMS/MMS Gateway service started.  Using web port 8800.\r\n"
      "2026-03-14 09:26:53 Error: SMPP server not started,  unable to allocate port 2775\r\n"
      "2026-03-14 09:26:53 Warning: odd type\r\n"
      "2026-03-14 09:26:53 Warning: " +
      std::string(1023, 'x') + "\r\n";
  EXPECT_EQ(text, expected);
  unsetenv("TZ");
  tzset();
}

}  // namespace
