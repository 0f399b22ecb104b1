#include "store/quota.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/fileutil.h"
#include "store/counters.h"
#include "tests/store/account_fixture.h"

namespace {

class QuotaTest : public AccountFilesTest {
 protected:
  void SetUp() override {
    AccountFilesTest::SetUp();
    SetSMSMessageLimitDefaults(0, 0);
  }
  void TearDown() override {
    SetSMSMessageLimitDefaults(0, 0);
    AccountFilesTest::TearDown();
  }

  // Writes a quota file with the given counters (all 1464 bytes, or the
  // first size bytes of them).
  void PutCounters(const std::string& relative, const uint32_t* counters,
                   size_t size = kDayCounterFileSize) {
    std::string bytes(kDayCounterFileSize, '\0');
    for (int i = 0; i < kDayCounterSlots; ++i) {
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>(counters[i] >> (8 * b));
    }
    Put(Data(relative), bytes.substr(0, size));
  }

  // The counters of a quota file on disk (read by the counter file reader,
  // whose byte layout the counter tests check); size receives its length.
  std::vector<uint32_t> Counters(const std::string& relative, size_t* size = nullptr) {
    std::vector<uint32_t> c(kDayCounterSlots, 0);
    ReadDayCounterFile(Data(relative).c_str(), c.data());
    if (size) *size = Read(Data(relative)).size();
    return c;
  }

  char text_[300] = "";
};

TEST_F(QuotaTest, AccountLimitsReplaceTheDefaultsOnlyWhenBothAreLimited) {
  AddAccount("own", 50, 500);
  AddAccount("dayonly", 7, 0);
  struct Case {
    uint32_t default_day, default_month;
    const char* account;
    uint32_t day, month;
  } cases[] = {
      {100, 0, "own", 100, kUnlimitedMessages},  // the monthly default is unset
      {0, 1000, "own", kUnlimitedMessages, 1000},
      {0, 0, "own", kUnlimitedMessages, kUnlimitedMessages},
      {100, 1000, "own", 50, 500},
      {100, 1000, "OWN", 50, 500},               // any case
      {100, 1000, "dayonly", 7, 1000},           // 0 keeps the default
      {100, 1000, "unknown", 100, 1000},
      {kUnlimitedMessages, 1000, "own", kUnlimitedMessages, 1000},
  };
  for (const Case& c : cases) {
    SetSMSMessageLimitDefaults(c.default_day, c.default_month);
    uint32_t day = 1, month = 1;
    GetSMSMessageLimits(c.account, &day, &month);
    EXPECT_EQ(day, c.day) << c.default_day << "/" << c.default_month << " " << c.account;
    EXPECT_EQ(month, c.month) << c.default_day << "/" << c.default_month << " " << c.account;
  }
}

TEST_F(QuotaTest, DefaultsAreReadFromTheSettings) {
  struct Case {
    const char* value;
    uint32_t limit;
  } cases[] = {
      {"", kUnlimitedMessages},       {"0", kUnlimitedMessages}, {"abc", kUnlimitedMessages},
      {"-5", kUnlimitedMessages},     {" 25", 25},               {"40x", 40},
      {"99999999999", 2147483647u},
  };
  for (const Case& c : cases) {
    SetGatewayKey("DefaultMsgLimitPerDay", c.value);
    SetGatewayKey("DefaultMsgLimitPerMonth", "12");
    LoadSMSMessageLimitDefaults();
    uint32_t day = 0, month = 0;
    GetSMSMessageLimits("nobody", &day, &month);
    EXPECT_EQ(day, c.limit) << "[" << c.value << "]";
    EXPECT_EQ(month, 12u);
  }
}

TEST_F(QuotaTest, DailyLimitCountsTodayAndBooksWhatIsAllowed) {
  UseFakeClock(2026, 5, 20);
  AddAccount("alice");
  SetSMSMessageLimitDefaults(100, 0);
  uint32_t c[kDayCounterSlots] = {};
  int today = GetDayCounterSlot(2026, 5, 20);
  c[today] = 99;
  c[today - 1] = 100;  // yesterday does not count
  PutCounters("USERS/alice/2026.QTA", c);

  EXPECT_EQ(CheckSMSQuota("alice", text_, sizeof text_, 2, 1), 0);
  EXPECT_STREQ(text_,
               "Account alice:  message quota exceeded.  Account can send no more than 100 "
               "messages per day.");
  EXPECT_EQ(CheckSMSQuota("alice", text_, sizeof text_, 1, 1), 1);
  EXPECT_STREQ(text_, "");
  EXPECT_EQ(Counters("USERS/alice/2026.QTA")[today], 99u);  // a check counts nothing

  EXPECT_EQ(CheckSMSQuota("alice", text_, sizeof text_, 1, 0), 1);
  EXPECT_EQ(Counters("USERS/alice/2026.QTA")[today], 100u);
  // Full now: a booking is refused and counts nothing.
  EXPECT_EQ(CheckSMSQuota("alice", text_, sizeof text_, 1, 0), 0);
  EXPECT_EQ(Counters("USERS/alice/2026.QTA")[today], 100u);
  EXPECT_EQ(Counters("USERS/alice/2026.QTA")[today - 1], 100u);

  // Messages booked but not queued come back, today's counter alone, never
  // below 0; the place they free can be booked again.
  ReturnSMSQuota("alice", 3);
  EXPECT_EQ(Counters("USERS/alice/2026.QTA")[today], 97u);
  EXPECT_EQ(CheckSMSQuota("alice", text_, sizeof text_, 3, 0), 1);
  ReturnSMSQuota("ALICE", 1000);
  EXPECT_EQ(Counters("USERS/alice/2026.QTA")[today], 0u);
  EXPECT_EQ(Counters("USERS/alice/2026.QTA")[today - 1], 100u);
}

// The quota file stays open between counts: one replaced or deleted on disk
// in between is the one counted in next, never the old open one.
TEST_F(QuotaTest, AQuotaFileReplacedOrDeletedBetweenCountsIsSeen) {
  UseFakeClock(2026, 5, 20);
  AddAccount("carol");
  SetSMSMessageLimitDefaults(100, 0);
  const int today = GetDayCounterSlot(2026, 5, 20);
  const std::string file = "USERS/carol/2026.QTA";
  ASSERT_EQ(CheckSMSQuota("carol", text_, sizeof text_, 1, 0), 1);
  ASSERT_EQ(Counters(file)[today], 1u);

  // Replaced by another file (a restore, say) holding a full day.
  uint32_t c[kDayCounterSlots] = {};
  c[today] = 100;
  PutCounters("USERS/carol/replacement", c);
  ASSERT_EQ(std::rename(Data("USERS/carol/replacement").c_str(), Data(file).c_str()), 0);
  EXPECT_EQ(CheckSMSQuota("carol", text_, sizeof text_, 1, 0), 0);
  c[today] = 40;
  PutCounters("USERS/carol/replacement", c);
  ASSERT_EQ(std::rename(Data("USERS/carol/replacement").c_str(), Data(file).c_str()), 0);
  EXPECT_EQ(CheckSMSQuota("carol", text_, sizeof text_, 2, 0), 1);
  EXPECT_EQ(Counters(file)[today], 42u);
  ReturnSMSQuota("carol", 1);
  EXPECT_EQ(Counters(file)[today], 41u);

  // Deleted: a booking starts a new file, a return finds none to change.
  ASSERT_EQ(std::remove(Data(file).c_str()), 0);
  ReturnSMSQuota("carol", 1);
  EXPECT_FALSE(FileExists(Data(file).c_str()));
  EXPECT_EQ(CheckSMSQuota("carol", text_, sizeof text_, 1, 0), 1);
  EXPECT_EQ(Counters(file)[today], 1u);
}

TEST_F(QuotaTest, MonthlyLimitSumsEveryDayOfTheMonthInALeapYear) {
  AddAccount("bob");
  SetSMSMessageLimitDefaults(1000, 10);
  uint32_t c[kDayCounterSlots] = {};
  c[GetDayCounterSlot(2024, 3, 1)] = 4;
  c[GetDayCounterSlot(2024, 3, 31)] = 5;   // slot 90 in a leap year
  c[GetDayCounterSlot(2024, 2, 29)] = 50;  // February is another month
  c[GetDayCounterSlot(2024, 4, 1)] = 50;
  PutCounters("USERS/bob/2024.QTA", c);

  UseFakeClock(2024, 3, 31);
  EXPECT_EQ(CheckSMSQuota("bob", text_, sizeof text_, 1, 1), 1);
  EXPECT_EQ(CheckSMSQuota("bob", text_, sizeof text_, 2, 1), 0);
  EXPECT_STREQ(text_,
               "Account bob:  message quota exceeded.  Account can send no more than 10 "
               "messages per month.");
  EXPECT_EQ(CheckSMSQuota("bob", text_, sizeof text_, 1, 0), 1);
  EXPECT_EQ(Counters("USERS/bob/2024.QTA")[90], 6u);

  // On 29 February today is slot 59, and the month holds the 29th.
  UseFakeClock(2024, 2, 29);
  SetSMSMessageLimitDefaults(51, 51);
  EXPECT_EQ(CheckSMSQuota("bob", text_, sizeof text_, 1, 0), 1);
  EXPECT_EQ(Counters("USERS/bob/2024.QTA")[59], 51u);
  EXPECT_EQ(CheckSMSQuota("bob", text_, sizeof text_, 1, 1), 0);
  EXPECT_NE(std::string(text_).find("per day"), std::string::npos);
}

// A block booking takes as many as both limits leave room for, never more,
// and none when none fits; what it does not use comes back like any booking.
TEST_F(QuotaTest, ABlockBooksWhatTheLimitsLeaveRoomFor) {
  UseFakeClock(2026, 3, 20);
  AddAccount("erin");
  const int today = GetDayCounterSlot(2026, 3, 20);
  const std::string file = "USERS/erin/2026.QTA";
  struct Case {
    uint32_t per_day, per_month;
    uint32_t today_count, earlier_this_month;
    uint32_t wanted, booked;
  } cases[] = {
      {100, 0, 95, 0, 10, 5},     // the day's room
      {100, 0, 95, 0, 3, 3},      // all of it fits
      {100, 0, 100, 0, 10, 0},    // full
      {100, 0, 120, 0, 10, 0},    // past the limit already
      {100, 50, 0, 45, 10, 5},    // the month's room
      {100, 50, 5, 45, 10, 0},
      {0, 0, 7, 0, 64, 64},       // no limits
      {100, 1000, 0, 0, 0, 0},    // nothing wanted
  };
  for (const Case& c : cases) {
    SetSMSMessageLimitDefaults(c.per_day, c.per_month);
    uint32_t counters[kDayCounterSlots] = {};
    counters[today] = c.today_count;
    counters[GetDayCounterSlot(2026, 3, 2)] = c.earlier_this_month;
    counters[GetDayCounterSlot(2026, 2, 28)] = 1000;  // another month
    PutCounters(file, counters);
    EXPECT_EQ(TakeSMSQuotaBlock("erin", c.wanted), c.booked) << c.per_day << "/" << c.per_month << " " << c.wanted;
    EXPECT_EQ(Counters(file)[today], c.today_count + c.booked) << c.per_day << "/" << c.per_month;
  }
  // Booked 5 of the last 5 places, 2 used: 3 come back and can be booked
  // one by one.
  SetSMSMessageLimitDefaults(10, 0);
  uint32_t counters[kDayCounterSlots] = {};
  counters[today] = 5;
  PutCounters(file, counters);
  ASSERT_EQ(TakeSMSQuotaBlock("erin", 64), 5u);
  EXPECT_EQ(CheckSMSQuota("erin", text_, sizeof text_, 1, 0), 0);
  ReturnSMSQuota("erin", 3);
  EXPECT_EQ(Counters(file)[today], 7u);
  EXPECT_EQ(CheckSMSQuota("erin", text_, sizeof text_, 3, 0), 1);
  EXPECT_EQ(TakeSMSQuotaBlock("erin", 1), 0u);
  // Never for localsystem or an empty account: those book nothing.
  EXPECT_EQ(TakeSMSQuotaBlock("localsystem", 5), 0u);
  EXPECT_EQ(TakeSMSQuotaBlock("", 5), 0u);
}

TEST_F(QuotaTest, ShortAndMissingFilesCountAsZeros) {
  UseFakeClock(2026, 12, 31);
  AddAccount("carol");
  SetSMSMessageLimitDefaults(5, 0);
  uint32_t c[kDayCounterSlots] = {};
  c[0] = 3;
  c[1] = 0x01020304;  // cut off after its first byte
  PutCounters("USERS/carol/2026.QTA", c, 5);
  EXPECT_EQ(CheckSMSQuota("carol", text_, sizeof text_, 5, 0), 1);
  size_t size = 0;
  std::vector<uint32_t> after = Counters("USERS/carol/2026.QTA", &size);
  EXPECT_EQ(size, kDayCounterFileSize);  // written back whole
  EXPECT_EQ(after[0], 3u);
  EXPECT_EQ(after[1], 4u);
  EXPECT_EQ(after[364], 5u);

  // A new year starts a new file, created with its folders.
  UseFakeClock(2027, 1, 1);
  EXPECT_EQ(CheckSMSQuota("carol", text_, sizeof text_, 2, 0), 1);
  EXPECT_EQ(Counters("USERS/carol/2027.QTA")[0], 2u);
  EXPECT_EQ(Counters("USERS/carol/2026.QTA")[364], 5u);
}

TEST_F(QuotaTest, LocalSystemAndEmptyAccountsAreNeverLimitedNorCounted) {
  UseFakeClock(2026, 6, 1);
  SetSMSMessageLimitDefaults(1, 1);
  for (const char* account : {"localsystem", "LocalSystem", ""}) {
    EXPECT_EQ(CheckSMSQuota(account, text_, sizeof text_, 1000, 0), 1) << account;
  }
  EXPECT_EQ(CheckSMSQuota(nullptr, nullptr, 0, 5, 0), 1);
  EXPECT_FALSE(FileExists(Data("USERS").c_str()));
}

TEST_F(QuotaTest, OtherLetterCaseIsTheSameAccountAndFolder) {
  UseFakeClock(2026, 6, 1);
  AddAccount("Dora");
  SetSMSMessageLimitDefaults(3, 0);
  EXPECT_EQ(CheckSMSQuota("dora", text_, sizeof text_, 1, 0), 1);
  EXPECT_EQ(CheckSMSQuota("DORA", text_, sizeof text_, 1, 0), 1);
  EXPECT_EQ(CheckSMSQuota("Dora", text_, sizeof text_, 1, 0), 1);
  EXPECT_EQ(CheckSMSQuota("dOrA", text_, sizeof text_, 1, 0), 0);
  EXPECT_EQ(Counters("USERS/Dora/2026.QTA")[GetDayCounterSlot(2026, 6, 1)], 3u);
  EXPECT_EQ(CountFiles(Data("USERS/*").c_str()), 0u);
  EXPECT_FALSE(FileExists(Data("USERS/dora").c_str()));

  // An account the database does not hold keeps an existing folder's case.
  ASSERT_EQ(CreateFolders(Data("USERS/Legacy/").c_str(), false), 1);
  EXPECT_EQ(CheckSMSQuota("LEGACY", text_, sizeof text_, 1, 0), 1);
  EXPECT_TRUE(FileExists(Data("USERS/Legacy/2026.QTA").c_str()));
}

TEST_F(QuotaTest, ARefusalAlertsOnceADayPerAccount) {
  UseFakeClock(2026, 6, 1);
  SetGatewayKey("AlertEMailRecip", "ops@example.com");
  SetGatewayKey("DisableEventLog", "Yes");
  AddAccount("erin");
  AddAccount("fred");
  SetSMSMessageLimitDefaults(1, 0);
  EXPECT_EQ(CheckSMSQuota("erin", text_, sizeof text_, 2, 1), 0);
  EXPECT_EQ(CheckSMSQuota("erin", text_, sizeof text_, 2, 1), 0);
  EXPECT_TRUE(FileExists(Data("USERS/erin/QUOTA.ERR").c_str()));
  EXPECT_EQ(CountFiles(Data("MMSCOUT/*.RFC").c_str()), 1u);
  EXPECT_EQ(CheckSMSQuota("FRED", text_, sizeof text_, 2, 1), 0);
  EXPECT_TRUE(FileExists(Data("USERS/fred/QUOTA.ERR").c_str()));
  EXPECT_EQ(CountFiles(Data("MMSCOUT/*.RFC").c_str()), 2u);
  // Allowed checks alert nobody.
  EXPECT_EQ(CheckSMSQuota("erin", text_, sizeof text_, 1, 1), 1);
  EXPECT_EQ(CountFiles(Data("MMSCOUT/*.RFC").c_str()), 2u);
}

// Another process holds the quota file for longer than the 30-second wait
// (in virtual time).
TEST_F(QuotaTest, AFileHeldByAnotherProcessRefusesOnlyLimitedAccounts) {
  UseFakeClock(2026, 6, 1);
  AddAccount("gina");
  int today = GetDayCounterSlot(2026, 6, 1);
  ASSERT_EQ(CreateFolders(Data("USERS/gina/").c_str(), false), 1);
  LockHolder holder;
  ASSERT_TRUE(holder.Hold(Data("USERS/gina/2026.QTA")));

  int64_t before = ClockNowMs();
  SetSMSMessageLimitDefaults(100, 0);
  EXPECT_EQ(CheckSMSQuota("gina", text_, sizeof text_, 1, 0), 0);
  EXPECT_STREQ(text_, "Account gina:  message quota cannot be checked now.");
  EXPECT_GE(ClockNowMs() - before, 30000);  // it waited the whole time-out
  // Without a limit there is nothing to protect: allowed, not counted.
  SetSMSMessageLimitDefaults(0, 0);
  EXPECT_EQ(CheckSMSQuota("gina", text_, sizeof text_, 1, 0), 1);

  holder.Release();
  SetSMSMessageLimitDefaults(100, 0);
  EXPECT_EQ(CheckSMSQuota("gina", text_, sizeof text_, 1, 0), 1);
  EXPECT_EQ(Counters("USERS/gina/2026.QTA")[today], 1u);
}

// A lock held for a moment only delays the booking (real time).
TEST_F(QuotaTest, ABookingWaitsForAnotherProcessAndKeepsItsCount) {
  AddAccount("hank");
  SetSMSMessageLimitDefaults(100, 0);
  ASSERT_EQ(CheckSMSQuota("hank", text_, sizeof text_, 4, 0), 1);
  char path[300];
  ASSERT_EQ(GetSMSQuotaFileName("hank", GetLocalTimeNow().Year, path, sizeof path), 1);
  LockHolder holder;
  ASSERT_TRUE(holder.Hold(path));
  std::thread release([&holder] {
    SleepMs(300);
    holder.Release();
  });
  EXPECT_EQ(CheckSMSQuota("hank", text_, sizeof text_, 3, 0), 1);
  release.join();
  uint32_t c[kDayCounterSlots] = {};
  ASSERT_EQ(ReadDayCounterFile(path, c), 1);
  EXPECT_EQ(c[GetDayCounterSlot(GetLocalTimeNow())], 7u);
}

TEST_F(QuotaTest, FiftyThreadsBookExactlyUpToTheLimit) {
  AddAccount("ivan");
  SetSMSMessageLimitDefaults(120, 0);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t) {
    threads.emplace_back([&allowed, t] {
      char text[300];
      for (int i = 0; i < 4; ++i) {
        if (CheckSMSQuota(t % 2 ? "ivan" : "IVAN", text, sizeof text, 1, 0)) ++allowed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(allowed.load(), 120);
  char path[300];
  ASSERT_EQ(GetSMSQuotaFileName("ivan", GetLocalTimeNow().Year, path, sizeof path), 1);
  uint32_t c[kDayCounterSlots] = {};
  ASSERT_EQ(ReadDayCounterFile(path, c), 1);
  EXPECT_EQ(c[GetDayCounterSlot(GetLocalTimeNow())], 120u);
}

TEST_F(QuotaTest, TwoProcessesBookTheSameFileWithoutLosingACount) {
  AddAccount("jane");
  SetSMSMessageLimitDefaults(0, 0);
  pid_t pids[2];
  for (pid_t& pid : pids) {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fail = 0;
      for (int i = 0; i < 200; ++i) {
        if (!CheckSMSQuota("jane", nullptr, 0, 1, 0)) fail = 1;
      }
      _exit(fail);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  char path[300];
  ASSERT_EQ(GetSMSQuotaFileName("jane", GetLocalTimeNow().Year, path, sizeof path), 1);
  uint32_t c[kDayCounterSlots] = {};
  ASSERT_EQ(ReadDayCounterFile(path, c), 1);
  EXPECT_EQ(c[GetDayCounterSlot(GetLocalTimeNow())], 400u);
}

}  // namespace
