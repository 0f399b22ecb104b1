/*
 * Checks the date formatters and the file-time arithmetic, partly against fixed strings and partly
 * against Python run in a child process. The fixture puts a fake clock in place of the real one
 * and lets a test choose the zone through TZ. Both settings belong to the whole process, so a test
 * makes them before it formats anything.
 */
#include "common/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

// 1994-11-06 08:49:37 UTC, a Sunday.
constexpr int64_t kSunday1994Ms = 784111777000LL;

// Runs a test in a given zone and virtual time; restores both afterwards.
class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because a later setenv may invalidate the pointer from getenv. had_tz_
    // keeps an unset TZ apart from an empty one, which the C library treats differently.
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    SetClockSource(&clock_);
  }
  void TearDown() override {
    SetClockSource(nullptr);
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Switches the zone of the whole process; tzset makes the C library take up the new TZ at once.
  void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  FakeClock clock_;
  bool had_tz_ = false;
  std::string old_tz_;
};

std::string MailDate() {
  char buf[64];
  FormatMailDate(buf, sizeof buf);
  return buf;
}

TEST_F(DatesTest, HttpDate) {
  struct Case {
    // The fourth field is the weekday with Sunday as 0. It is not worked out from the date: 9
    // comes out as Sun, although 1 January 2026 is a Thursday. Months 0 and 13 both become Jan.
    LocalTime t;
    const char* expected;
  } cases[] = {
      {{1994, 11, 6, 0, 8, 49, 37, 0, 0}, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {{2026, 0, 1, 4, 0, 0, 0, 0, 0}, "Thu, 01 Jan 2026 00:00:00 GMT"},   // month 0
      {{2026, 13, 1, 9, 0, 0, 0, 0, 0}, "Sun, 01 Jan 2026 00:00:00 GMT"},  // month 13, day 9
  };
  for (const Case& c : cases) {
    char buf[64];
    FormatHttpDate(c.t, buf, sizeof buf);
    EXPECT_STREQ(buf, c.expected);
  }
  char small[8];
  FormatHttpDate(cases[0].t, small, sizeof small);
  EXPECT_STREQ(small, "Sun, 06");
}

TEST_F(DatesTest, MailDateInZonesEastAndWest) {
  // A POSIX TZ offset is what must be added to local time to reach UTC, so its sign is the reverse
  // of the header's: CET-1 prints +0100, and EST5EDT turns 08:49 into 03:49 -0500.
  struct Case {
    const char* tz;
    const char* expected;
  } cases[] = {
      {"CET-1", "Sun, 6 Nov 1994 09:49:37 +0100"},
      {"<+0130>-1:30", "Sun, 6 Nov 1994 10:19:37 +0130"},  // a bias of -90 minutes
      {"UTC0", "Sun, 6 Nov 1994 08:49:37 +0000"},
      {"EST5EDT", "Sun, 6 Nov 1994 03:49:37 -0500"},
      {"<-0330>3:30", "Sun, 6 Nov 1994 05:19:37 -0330"},
  };
  clock_.Set(kSunday1994Ms);
  for (const Case& c : cases) {
    Zone(c.tz);
    EXPECT_EQ(MailDate(), c.expected) << c.tz;
  }
  // The local time of the Part's example in a zone one hour east of UTC.
  Zone("CET-1");
  clock_.Set(kSunday1994Ms - 3600 * 1000);
  EXPECT_EQ(MailDate(), "Sun, 6 Nov 1994 08:49:37 +0100");
}

TEST_F(DatesTest, MailDateMatchesPythonFormatdate) {
  // Python's email.utils.formatdate(localtime=True) is an independent
  // implementation of the same header; it pads the day to two digits, which
  // ours does not.
  const std::vector<int64_t> seconds = {784111777,  1711846799, 1711846800, 1719792000,
                                        1730595600, 1735689599, 951782400,  4102444800};
  const char* zones[] = {"Europe/Berlin", "America/New_York", "Asia/Kolkata",
                         "America/St_Johns", "Australia/Lord_Howe", "UTC"};
  // One run of Python for all zones: a line per zone, then one per time.
  std::ostringstream input;
  for (const char* zone : zones) {
    input << zone;
    for (int64_t s : seconds) input << " " << s;
    input << "\n";
  }
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", "-c",
       "import os, sys, time, email.utils\n"
       "for line in sys.stdin.read().splitlines():\n"
       "    zone, *times = line.split()\n"
       "    os.environ['TZ'] = zone\n"
       "    time.tzset()\n"
       "    for t in times:\n"
       "        print(email.utils.formatdate(int(t), localtime=True))\n"},
      input.str());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream expected(r.out);
  // The loops must nest like those that built the input, since answers are matched to zones and
  // times by order alone.
  for (const char* zone : zones) {
    Zone(zone);
    for (int64_t s : seconds) {
      std::string line;
      ASSERT_TRUE(std::getline(expected, line));
      // Index 5 is the first digit of the day: "06" becomes "6", while "31" stays.
      if (line.size() > 5 && line[5] == '0') line.erase(5, 1);
      clock_.Set(s * 1000);
      EXPECT_EQ(MailDate(), line) << zone << " " << s;
    }
  }
}

TEST_F(DatesTest, HttpDateMatchesPython) {
  std::ostringstream list;
  std::vector<int64_t> seconds;
  // A step of 97 days is 13 weeks and 6 days, and 3661 seconds add 1:01:01, so the samples spread
  // over weekdays, months and times of day, before 1970 as well as after.
  for (int64_t s = -86400LL * 365 * 60; s < 86400LL * 365 * 80; s += 86400LL * 97 + 3661) {
    seconds.push_back(s);
    list << s << "\n";
  }
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", "-c",
       "import sys, email.utils, datetime\n"
       "for line in sys.stdin.read().split():\n"
       "    d = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + "
       "datetime.timedelta(seconds=int(line))\n"
       "    print(email.utils.format_datetime(d, usegmt=True))\n"},
      list.str());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream expected(r.out);
  for (int64_t s : seconds) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line));
    char buf[64];
    FormatHttpDate(ToUtcTime(s * 1000), buf, sizeof buf);
    EXPECT_EQ(line, buf) << s;
  }
}

TEST_F(DatesTest, HttpDateFromLocal) {
  Zone("CET-1CEST,M3.5.0,M10.5.0/3");
  char buf[64];
  FormatHttpDateFromLocal({1994, 11, 6, 0, 9, 49, 37, 0, 0}, buf, sizeof buf);
  EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");
  FormatHttpDateFromLocal({2024, 7, 1, 1, 12, 0, 0, 0, 0}, buf, sizeof buf);
  EXPECT_STREQ(buf, "Mon, 01 Jul 2024 10:00:00 GMT");  // summer time: two hours
  // A time that names no moment gives the current time.
  clock_.Set(kSunday1994Ms);
  // Month 13, 29 February in a common year, hour 24 and an all-zero value must be refused, not
  // carried into a neighbouring date as mktime would do.
  for (LocalTime bad : {LocalTime{2026, 13, 1, 0, 0, 0, 0, 0, 0}, LocalTime{2023, 2, 29, 0, 0, 0, 0, 0, 0},
                        LocalTime{2026, 1, 1, 0, 24, 0, 0, 0, 0}, LocalTime{}}) {
    FormatHttpDateFromLocal(bad, buf, sizeof buf);
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");
  }
}

TEST_F(DatesTest, LongDateAndShortTime) {
  Zone("CET-1");
  clock_.Set(kSunday1994Ms);
  char date[100];
  char time[20];
  FormatLongDate(date, sizeof date);
  FormatShortTime(time, sizeof time);
  EXPECT_STREQ(date, "November 6, 1994");
  EXPECT_STREQ(time, "09:49");
  clock_.Set(1767225600000LL - 60000);  // 2025-12-31 23:59 UTC, already 2026 in CET
  FormatLongDate(date, sizeof date);
  FormatShortTime(time, sizeof time);
  EXPECT_STREQ(date, "January 1, 2026");
  EXPECT_STREQ(time, "00:59");
}

TEST_F(DatesTest, FileTimeArithmetic) {
  EXPECT_EQ(FileTimeFromUnixMs(0), kFileTimeUnixEpoch);
  // A file time counts units of 100 ns, 10000 to the millisecond, so 15000 units are 1.5 ms and
  // the fraction is dropped.
  EXPECT_EQ(UnixMsFromFileTime(kFileTimeUnixEpoch + 15000), 1);
  clock_.Set(kSunday1994Ms);
  FileTime t = FileTimeNow();
  EXPECT_EQ(UnixMsFromFileTime(t), kSunday1994Ms);
  SubtractMinutesFromFileTime(&t, 1440);
  EXPECT_EQ(UnixMsFromFileTime(t), kSunday1994Ms - 86400000LL);
  AddMinutesToFileTime(&t, 1440);
  AddSecondsToFileTime(&t, 30);
  EXPECT_EQ(UnixMsFromFileTime(t), kSunday1994Ms + 30000);
  EXPECT_EQ(t - FileTimeNow(), 300000000u);
  // Held at the ends instead of wrapping round.
  FileTime early = 5;
  // A minute is 600000000 units, so plain unsigned subtraction from 5 would give a huge value.
  SubtractMinutesFromFileTime(&early, 1);
  EXPECT_EQ(early, 0u);
  FileTime late = ~static_cast<FileTime>(0) - 5;
  AddMinutesToFileTime(&late, 1);
  EXPECT_EQ(late, ~static_cast<FileTime>(0));
  EXPECT_EQ(FileTimeFromUnixMs(-20000000000000LL), 0u);  // before 1601
}

}  // namespace
