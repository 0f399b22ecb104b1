// Scanning a queue folder and its sub-folders, the 14-digit times, and the
// retry, age and reconnect rules in virtual time.

#include "gateway/core/store/queuescan.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gateway/core/store/counters.h"
#include "gateway/core/store/queuefile.h"
#include "tests/gateway/core/store/store_fixture.h"

namespace {

// Checks the queue scan against real folders and the retry rules against a clock that the tests
// move. Scan drives the find calls from first to close and collects the names, while Age backdates
// a folder for the clean-up that a scan does on its way. RetryRuleTest builds on this fixture and
// puts a FakeClock in place, so that waits of hours take no real time. INI settings add up within
// a test, so later checks depend on the SetIni calls before them.
class QueueScanTest : public StoreTest {
 protected:
  std::vector<std::string> Scan(const std::string& folder, const char* pattern) {
    std::vector<std::string> found;
    QueueScanState s;
    if (FindFirstQueueFile(&s, folder.c_str(), pattern)) {
      // FindFirstQueueFile already holds a result, so the loop takes it before asking for the
      // next. Each name is copied because the next call reuses the state.
      do found.emplace_back(s.Result);
      while (FindNextQueueFile(&s));
    }
    CloseQueueFind(&s);
    return found;
  }
  // Sets a folder's last write to seconds_ago before now.
  static void Age(const std::string& path, int seconds_ago) {
    struct timespec times[2];
    // UTIME_OMIT leaves the access time alone, and the seconds of that entry are then ignored, so
    // they need no value.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = ClockNowSeconds() - seconds_ago;
    times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(QueueScanTest, BaseFolderFirstThenOneLevelOfSubFolders) {
  std::string q = Data("Q");
  Put(q + "/a.req", "");
  Put(q + "/B.REQ", "");
  Put(q + "/note.txt", "");
  Put(q + "/.~123-tmp.req", "");  // still being written
  Put(q + "/alice/c.Req", "");
  Put(q + "/alice/deep/d.req", "");  // two levels down: never
  Put(q + "/MMSQ__x/e.req", "");
  mkdir((q + "/dir.req").c_str(), 0770);  // a folder that matches the pattern
  // The pattern is in upper case and the files are in mixed case, so this also shows that matching
  // ignores case.
  std::vector<std::string> found = Scan(q, "*.REQ");
  ASSERT_EQ(found.size(), 4u);
  // A folder lists its entries in no fixed order, so each half is sorted before the compare. What
  // stays fixed is the split: two base files first, then two from sub-folders. Upper case sorts
  // before lower case, hence "B.REQ" before "a.req".
  std::vector<std::string> base(found.begin(), found.begin() + 2);
  std::sort(base.begin(), base.end());
  EXPECT_EQ(base, (std::vector<std::string>{"B.REQ", "a.req"}));
  std::vector<std::string> subs(found.begin() + 2, found.end());
  std::sort(subs.begin(), subs.end());
  EXPECT_EQ(subs, (std::vector<std::string>{"MMSQ__x/e.req", "alice/c.Req"}));
}

TEST_F(QueueScanTest, ScanEndsAndStartsOverAndMissingFolderGivesNothing) {
  QueueScanState s;
  EXPECT_EQ(FindFirstQueueFile(&s, Data("none").c_str(), "*.REQ"), 0);
  Put(Data("Q/only.req"), "");
  ASSERT_EQ(FindFirstQueueFile(&s, Data("Q").c_str(), "*.req"), 1);
  EXPECT_STREQ(s.Result, "only.req");
  EXPECT_STREQ(s.SubFolder, "");
  // The end is reported once with 0. The same state then begins a new scan at the next call, so a
  // caller must stop at the first 0 or it loops for ever.
  EXPECT_EQ(FindNextQueueFile(&s), 0);
  // A state whose scan has ended starts over.
  EXPECT_EQ(FindNextQueueFile(&s), 1);
  EXPECT_STREQ(s.Result, "only.req");
  CloseQueueFind(&s);
}

TEST_F(QueueScanTest, FilesDeletedDuringTheScanDoNotDisturbIt) {
  for (int i = 0; i < 50; ++i) Put(Data("Q/f" + std::to_string(i) + ".req"), "");
  QueueScanState s;
  int seen = 0;
  if (FindFirstQueueFile(&s, Data("Q").c_str(), "*.req")) {
    do {
      ++seen;
      // A file in the base folder is reported without a folder part, so its path is built here. It
      // is deleted while the scan still stands on it.
      unlink(Data("Q/" + std::string(s.Result)).c_str());
    } while (FindNextQueueFile(&s));
  }
  CloseQueueFind(&s);
  EXPECT_EQ(seen, 50);
}

TEST_F(QueueScanTest, OnlyEmptySubFoldersUntouchedForAMinuteAreRemoved) {
  std::string q = Data("Q");
  mkdir(q.c_str(), 0770);
  for (const char* name : {"recent", "stale", "busy"}) mkdir((q + "/" + name).c_str(), 0770);
  Put(q + "/busy/x.txt", "");
  // Ageing comes after the files are in place, because creating x.txt sets the last write of
  // "busy" to now.
  Age(q + "/recent", 30);
  Age(q + "/stale", 120);
  Age(q + "/busy", 120);
  // The scan itself removes the stale folder. "busy" is just as old, but x.txt keeps it although
  // the pattern does not match that file.
  EXPECT_TRUE(Scan(q, "*.REQ").empty());
  EXPECT_TRUE(PathIsFolder((q + "/recent").c_str()));
  EXPECT_FALSE(PathIsFolder((q + "/stale").c_str()));
  EXPECT_TRUE(PathIsFolder((q + "/busy").c_str()));
  EXPECT_TRUE(PathIsFolder(q.c_str()));  // the base folder itself stays
}

TEST_F(QueueScanTest, RetryTimesAreFourteenDigits) {
  // The first 14 characters are cut as 4+2+2+2+2+2 digits and anything after them is ignored. Text
  // that is too short or has another character among those 14 gives 2000-01-01 00:00:00 as a
  // whole, not a partly filled time.
  struct {
    const char* text;
    uint16_t year, month, day, hour, minute, second;
  } kCases[] = {
      {"20260315134501", 2026, 3, 15, 13, 45, 1},
      {"20260315134501999", 2026, 3, 15, 13, 45, 1},
      {"99991399996161", 9999, 13, 99, 99, 61, 61},  // no range test
      {"2026031513450", 2000, 1, 1, 0, 0, 0},
      {"2026", 2000, 1, 1, 0, 0, 0},
      {"2026031513450x", 2000, 1, 1, 0, 0, 0},
      {"", 2000, 1, 1, 0, 0, 0},
      {" 20260315134501", 2000, 1, 1, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    LocalTime t;
    ParseRetryTime(c.text, &t);
    EXPECT_EQ(t.Year, c.year);
    EXPECT_EQ(t.Month, c.month);
    EXPECT_EQ(t.Day, c.day);
    EXPECT_EQ(t.Hour, c.hour);
    EXPECT_EQ(t.Minute, c.minute);
    EXPECT_EQ(t.Second, c.second);
    EXPECT_EQ(t.DayOfWeek, 0);
    EXPECT_EQ(t.Milliseconds, 0);
  }
  FakeClock clock(FromLocalTime(LocalTime{2026, 7, 4, 0, 9, 8, 7, 0, 0}));
  SetClockSource(&clock);
  // Fourteen digits and the NUL. Single-digit fields are padded, so 9:08:07 becomes 090807.
  char out[15];
  FormatRetryTime(out, sizeof out);
  EXPECT_STREQ(out, "20260704090807");
}

class RetryRuleTest : public QueueScanTest {
 protected:
  void SetUp() override {
    QueueScanTest::SetUp();
    SetClockSource(&clock_);
  }
  // The wait in seconds before attempt n is due, found by stepping the clock.
  int WaitBeforeDue(uint32_t n, const char* link) {
    LocalTime last = GetLocalTimeNow();
    int64_t start = clock_.NowMs();
    for (int s = 0; s <= 100000; ++s) {
      if (IsRetryDue(n, last, link)) {
        clock_.Set(start);
        return s;
      }
      clock_.Advance(1000);
    }
    clock_.Set(start);
    return -1;
  }
  FakeClock clock_;
};

TEST_F(RetryRuleTest, ScheduleOfTheDelaySettings) {
  // The defaults: the first retry at once, then 30, 60, 90 s.
  EXPECT_EQ(WaitBeforeDue(1, nullptr), 0);
  EXPECT_EQ(WaitBeforeDue(2, nullptr), 30);
  EXPECT_EQ(WaitBeforeDue(3, nullptr), 60);
  EXPECT_EQ(WaitBeforeDue(4, nullptr), 90);

  SetIni("SMSGW", "RetryDelay", "60");
  SetIni("SMSGW", "RetryDelayMultiplier", "2");
  SetIni("SMSGW", "RetryDelayAfterAttempts", "3");
  SetIni("SMSGW", "RetryDelayMax", "300");
  // From attempt 3 the waits fit 60 * 2 * (n - 2): 120, 240, then 360 held down to the maximum of
  // 300. The two attempts before that are due at once.
  const int kExpected[] = {0, 0, 120, 240, 300, 300, 300};
  for (uint32_t n = 1; n <= 7; ++n) EXPECT_EQ(WaitBeforeDue(n, nullptr), kExpected[n - 1]) << n;

  SetIni("SMSGW", "RetryDelayMultiplier", "0");  // constant wait after A - 1
  EXPECT_EQ(WaitBeforeDue(2, nullptr), 0);
  EXPECT_EQ(WaitBeforeDue(3, nullptr), 60);
  EXPECT_EQ(WaitBeforeDue(9, nullptr), 60);
}

TEST_F(RetryRuleTest, LinkSectionFirstThenGateway) {
  SetIni("SMSGW", "RetryDelay", "10");
  SetIni("SMPP - smsc1", "RetryDelay", "45");
  SetIni("Modem - gsm1", "RetryDelay", "");  // empty: the [SMSGW] value
  SetIni("Modem - gsm1", "RetryMaxAttempts", "3");
  SetIni("SMSGW", "RetryDelayAfterAttempts", "0");
  // With RetryDelayAfterAttempts at 0 even the first attempt waits the full delay. A link may be
  // given by its whole section name, as here, or by its short name, as "gsm1" for the section
  // "Modem - gsm1".
  EXPECT_EQ(WaitBeforeDue(1, "SMPP - smsc1"), 45);
  EXPECT_EQ(WaitBeforeDue(1, "gsm1"), 10);
  EXPECT_EQ(WaitBeforeDue(1, nullptr), 10);
  EXPECT_EQ(GetRetryMaxAttempts("gsm1"), 3);
  EXPECT_EQ(GetRetryMaxAttempts("SMPP - smsc1"), 20);
  SetIni("SMSGW", "RetryMaxAttempts", "abc");  // not a number counts as 0
  EXPECT_EQ(GetRetryMaxAttempts(nullptr), 0);
}

TEST_F(RetryRuleTest, NoAttemptOrNoTimeIsDueAtOnce) {
  SetIni("SMSGW", "RetryDelay", "600");
  SetIni("SMSGW", "RetryDelayAfterAttempts", "0");
  LocalTime none{};
  EXPECT_EQ(IsRetryDue(5, none, nullptr), 1);
  EXPECT_EQ(IsRetryDue(0, GetLocalTimeNow(), nullptr), 1);
  EXPECT_EQ(IsRetryDue(1, GetLocalTimeNow(), nullptr), 0);
  // A malformed time reads as 2000-01-01 and is long past.
  LocalTime bad;
  ParseRetryTime("2026", &bad);
  EXPECT_EQ(IsRetryDue(1, bad, nullptr), 1);
}

TEST_F(RetryRuleTest, MinutesElapsed) {
  LocalTime t = GetLocalTimeNow();
  EXPECT_EQ(HasMinutesElapsed(0, t), 1);
  EXPECT_EQ(HasMinutesElapsed(5, LocalTime{}), 1);
  EXPECT_EQ(HasMinutesElapsed(2, t), 0);
  clock_.Advance(119 * 1000);
  // The limit is inclusive: 119 s are not yet two minutes, 120 s are.
  EXPECT_EQ(HasMinutesElapsed(2, t), 0);
  clock_.Advance(1000);
  EXPECT_EQ(HasMinutesElapsed(2, t), 1);
}

TEST_F(RetryRuleTest, ReconnectWaits) {
  time_t now = ClockNowSeconds();
  // Without InitRetryDelay each failure adds 20 s up to 300: 14 give 280, 15 give 300, and 20
  // would give 400 but stay at 300.
  struct {
    uint32_t failures;
    time_t wait;
  } kSimple[] = {{0, 0}, {1, 20}, {2, 40}, {14, 280}, {15, 300}, {20, 300}};
  for (const auto& c : kSimple) EXPECT_EQ(GetLinkReconnectTime(c.failures, "gsm1"), now + c.wait) << c.failures;
  SetIni("SMSGW", "InitRetryDelayMax", "0");  // without InitRetryDelay: no wait at all
  EXPECT_EQ(GetLinkReconnectTime(3, "gsm1"), now);

  SetIni("Modem - gsm1", "InitRetryDelay", "10");
  SetIni("Modem - gsm1", "InitRetryDelayMultiplier", "3");
  SetIni("Modem - gsm1", "InitRetryDelayAfterAttempts", "2");
  SetIni("Modem - gsm1", "InitRetryDelayMax", "100");
  // From the second failure on the wait is 10 * 3 * (failures - 1): 30, 60, 90, then 120 held to
  // 100.
  struct {
    uint32_t failures;
    time_t wait;
  } kScheduled[] = {{0, 0}, {1, 0}, {2, 30}, {3, 60}, {4, 90}, {5, 100}};
  for (const auto& c : kScheduled) EXPECT_EQ(GetLinkReconnectTime(c.failures, "gsm1"), now + c.wait) << c.failures;
  // Another link without InitRetryDelay keeps the simple rule.
  EXPECT_EQ(GetLinkReconnectTime(1, "gsm2"), now);
}

TEST_F(RetryRuleTest, AgeLimitCountsFromTheFileCreation) {
  std::string path = Data("Q/a.req");
  Put(path, "[SMS]\r\nPhoneNumber=1\r\n");
  // The fake clock stands at the file's creation.
  OpenFile f(path);
  int64_t created;
  ASSERT_EQ(GetQueueFileCreationTime(f.fd, &created), 1);
  clock_.Set(created);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 0);
  // The default limit is 1440 minutes. A file of exactly that age is still within it, and one
  // second more is over.
  clock_.Advance(1440LL * 60000);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 0);
  clock_.Advance(1000);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 1);
  SetIni("Modem - gsm1", "RetryMaxAge", "5000");
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, "gsm1"), 0);
  // Failures recorded later do not make the file younger.
  EXPECT_EQ(RecordFailedAttempt(f.fd, 1, nullptr), 1);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 1);
  SetIni("SMSGW", "RetryMaxAge", "0");
  clock_.Set(created + 1000);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 1);
  // An invalid descriptor counts as not too old, even with the limit of 0 set above.
  EXPECT_EQ(IsRetryMaxAgeExceeded(-1, nullptr), 0);
}

TEST_F(QueueScanTest, StartUpCountFillsTheQueueSizes) {
  Put(Data("Q/a.req"), "");
  Put(Data("Q/alice/b.REQ"), "");
  Put(Data("Q/alice/c.req"), "");
  Put(Data("Q/mmsq__notify/d.req"), "");  // the MMSC's queue
  Put(Data("Q/x.in"), "");
  Put(Data("SMS-IN/1.in"), "");
  Put(Data("SMS-IN/0001/2.IN"), "");
  Put(Data("SMS-IN/3.rec"), "");
  Put(Data("SMS-IN/4.rct"), "");
  Put(Data("SMS-IN/5.rct"), "");
  Put(Data("SMS-IN/6.ext"), "");
  // The queue size of 3 is a.req, b.REQ and c.req, without the MMSC's folder. In SMS-IN the .in
  // and .rec files count together as 3, the two .rct files count on their own, and .ext counts
  // nowhere.
  InitStatsCounters();  // calls CountQueuedFiles
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), 3u);
  EXPECT_EQ(GetStatsCounter(SMSINQSIZE), 3u);
  EXPECT_EQ(GetStatsCounter(SMSRCPTQSIZE), 2u);
  CloseStatsCounters();
}

}  // namespace
