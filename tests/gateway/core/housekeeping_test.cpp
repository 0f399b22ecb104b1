// The hourly clean-up: what is young stays, what is old goes, and what
// another process holds stays, on a temporary data folder with the clock
// replaced. File ages are set through the modification time, as on a file
// system without birth times.

#include "gateway/core/housekeeping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/gateway/core/queue_fixture.h"

namespace {

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kDay = 24 * 60 * kMinute;

class HousekeepingTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    IgnoreBirthTimeForTest(true);
  }

  // Writes a file made `age` milliseconds before the clock's now.
  void Aged(const std::string& path, int64_t age) {
    Put(path, "x");
    SetAge(path, age);
  }
  void SetAge(const std::string& path, int64_t age) {
    int64_t t = ClockNowMs() - age;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = t / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (t % 1000) * 1000000;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  bool Exists(const std::string& rel) { return PathIsFile(Data(rel).c_str()); }
};

TEST_F(HousekeepingTest, DatedLogsGoAfterTheirDays) {
  ClockAt(2026, 3, 14, 10, 0, 0);
  struct Case {
    const char* name;
    bool deleted;
  } cases[] = {
      {"SMSOUT-20251213.LOG", true},   // 91 days back
      {"SMSOUT-20251214.LOG", false},  // 90 days back
      {"smsin-20251101.log", true},    // any case
      {"SMSWEB-20240101.LOG", true},   // two years and more
      {"SMSIN-19990101.LOG", true},
      {"SMSOUT-2025O101.LOG", false},  // a letter in the date
      {"SMSOUT-20251399.LOG", false},  // month 13
      {"SMSOUT-20250231.LOG", false},  // no such day
      {"SMSOUT-20250001.LOG", true},   // month 00 counts as January
      {"SMSOUT-2025010.LOG", false},   // seven digits
      {"SMSX-20200101.LOG", false},    // not a dated log
      {"SMSOUT-20200101.TXT", false},
      {"SMSOUT-20270101.LOG", false},  // dated after today
  };
  for (const Case& c : cases) Put(Data("LOGS/") + c.name, "line\r\n");
  Put(Data("USERS/alice/SMS-20251201.LOG"), "line\r\n");
  Put(Data("USERS/alice/SMS-20260301.LOG"), "line\r\n");
  // An old log that another process still holds stays.
  FlockHolder holder(Data("stop"), {Data("LOGS/SMSOUT-20200202.LOG")});
  ASSERT_TRUE(holder.Holding());

  PurgeLogs();
  for (const Case& c : cases) {
    EXPECT_EQ(Exists(std::string("LOGS/") + c.name), !c.deleted) << c.name;
  }
  EXPECT_TRUE(Exists("LOGS/SMSOUT-20200202.LOG"));
  EXPECT_FALSE(Exists("USERS/alice/SMS-20251201.LOG"));
  EXPECT_TRUE(Exists("USERS/alice/SMS-20260301.LOG"));
  holder.Release();
  PurgeLogs();
  EXPECT_FALSE(Exists("LOGS/SMSOUT-20200202.LOG"));
}

TEST_F(HousekeepingTest, RetainDaysCountAcrossTheYear) {
  struct Case {
    uint16_t month, day;  // today, in 2026
    const char* log;
    const char* retain;   // LogRetainDays
    bool deleted;
  } cases[] = {
      {1, 10, "SMSOUT-20251201.LOG", "39", true},   // 40 days back
      {1, 10, "SMSOUT-20251201.LOG", "40", false},
      {3, 1, "SMSOUT-20240229.LOG", "731", false},  // 731 days back
      {3, 1, "SMSOUT-20240229.LOG", "730", true},
      {3, 1, "SMSOUT-20251130.LOG", "", true},      // 91 days; empty means 90
      {3, 1, "SMSOUT-20251201.LOG", "0", false},    // 90 days; 0 means 90
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log) + " retain " + c.retain);
    ClockAt(2026, c.month, c.day, 12, 0, 0);
    SetIni("SMSGW", "LogRetainDays", c.retain);
    Put(Data("LOGS/") + c.log, "line\r\n");
    PurgeLogs();
    EXPECT_EQ(Exists(std::string("LOGS/") + c.log), !c.deleted);
  }
}

TEST_F(HousekeepingTest, DataFilesGoByAgeAndHeldFilesStay) {
  ClockAt(2026, 3, 14, 10, 0, 0);
  struct Case {
    const char* path;
    int64_t age;
    bool deleted;
  } cases[] = {
      {"SMPPData/ActiveUsers/gone.FLG", kMinute, true},   // an ended connection's marker
      {"SMPPData/link1/UMSGREF.DAT", 16 * kDay, true},    // SMPPDataRetainDays 15
      {"SMPPData/link2/UMSGREF.DAT", 14 * kDay, false},
      {"MMSINQ/a.D21", 16 * kDay, true},
      {"MMSINQ/b.D21", 14 * kDay, false},
      {"MMSINQ/c.TXT", 100 * kDay, false},
      {"Q/a.ERR", 4 * kDay, true},                        // ErrorQRetainDays 3
      {"Q/alice/b.ERR", 2 * kDay, false},
      {"Q/alice/c.LCK", 2 * kDay, true},                  // lock files after a day
      {"Q/alice/e.LCK", 60 * kMinute, false},
      {"Q/f.req", 100 * kDay, false},                     // queued messages never
      {"Q/.~123-abcdef", 2 * kDay, true},                 // a dead writer's temporary file
      {"Q/alice/.~9-xyz", 60 * kMinute, false},           // a live writer's
      {".~77-ini", 2 * kDay, true},
      {"BULKQ/JOB00000001/.~5-list", 2 * kDay, true},
      {"SMS-IN/.~6-in", 2 * kDay, true},
      {"USERS/alice/.~7-log", 2 * kDay, true},
      {"SMSGW.INI.keep", 100 * kDay, false},
      {"TEMP/0000002A-a.jpg", 2 * kDay, true},           // an upload no request took
      {"TEMP/0000002B/song.mid", 2 * kDay, true},        // a request's working folder
      {"TEMP/0000002C-b.jpg", 60 * kMinute, false},       // a request may still read it
  };
  for (const Case& c : cases) Aged(Data(c.path), c.age);
  // Held by another process: a live connection's marker and a link's lock.
  Aged(Data("SMPPData/ActiveUsers/live.FLG"), kMinute);
  Aged(Data("Q/alice/d.LCK"), 2 * kDay);
  FlockHolder holder(Data("stop"), {Data("SMPPData/ActiveUsers/live.FLG"), Data("Q/alice/d.LCK")});
  ASSERT_TRUE(holder.Holding());
  // A link to a folder outside is never followed.
  Aged(Data("outside/old.DAT"), 100 * kDay);
  ASSERT_EQ(symlink(Data("outside").c_str(), Data("SMPPData/link3").c_str()), 0);
  ASSERT_EQ(symlink(Data("outside/old.DAT").c_str(), Data("Q/old.ERR").c_str()), 0);
  Aged(Data("SMPPData/old/sub/x.DAT"), 20 * kDay);
  // A request's working folder made a moment ago, still empty.
  ASSERT_EQ(mkdir(Data("TEMP/0000002D").c_str(), 0770), 0);

  PurgeDataFiles();
  for (const Case& c : cases) EXPECT_EQ(Exists(c.path), !c.deleted) << c.path;
  EXPECT_TRUE(Exists("SMPPData/ActiveUsers/live.FLG"));
  EXPECT_TRUE(Exists("Q/alice/d.LCK"));
  EXPECT_TRUE(Exists("outside/old.DAT"));
  EXPECT_FALSE(PathIsFolder(Data("SMPPData/old").c_str()));  // emptied folders go
  EXPECT_TRUE(PathIsFolder(Data("SMPPData").c_str()));
  EXPECT_FALSE(PathIsFolder(Data("TEMP/0000002B").c_str()));
  EXPECT_TRUE(PathIsFolder(Data("TEMP/0000002D").c_str()));
  EXPECT_TRUE(PathIsFolder(Data("TEMP").c_str()));

  holder.Release();
  PurgeDataFiles();
  EXPECT_FALSE(Exists("SMPPData/ActiveUsers/live.FLG"));
  EXPECT_FALSE(Exists("Q/alice/d.LCK"));
}

TEST_F(HousekeepingTest, RetentionSettings) {
  ClockAt(2026, 3, 14, 10, 0, 0);
  // ErrorQRetainDays 0 takes every error copy; an empty value keeps 3 days.
  Aged(Data("Q/young.ERR"), kMinute);
  SetIni("SMSGW", "ErrorQRetainDays", "");
  PurgeDataFiles();
  EXPECT_TRUE(Exists("Q/young.ERR"));
  SetIni("SMSGW", "ErrorQRetainDays", "0");
  PurgeDataFiles();
  EXPECT_FALSE(Exists("Q/young.ERR"));

  // SMPPDataRetainDays applies to the message-id tracking folder too.
  SetIni("SMSGW", "SMPPDataRetainDays", "5");
  SetIni("SMSGW", "MessageIDTrackingDir", (Data("track") + "/").c_str());
  Aged(Data("track/ids/old.ID"), 6 * kDay);
  Aged(Data("track/ids/new.ID"), 4 * kDay);
  PurgeDataFiles();
  EXPECT_FALSE(Exists("track/ids/old.ID"));
  EXPECT_TRUE(Exists("track/ids/new.ID"));
}

}  // namespace

namespace {

// A process id that no process has: a child that has ended and been reaped.
pid_t EndedProcessId() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST_F(HousekeepingTest, AtStartUpTheHiddenFilesOfDeadWritersGoAndThoseOfLiveOnesStay) {
  const std::string dead = std::to_string(EndedProcessId());
  const std::string live = std::to_string(getppid());
  const std::string self = std::to_string(getpid());
  struct {
    std::string rel;
    bool stays;
  } kCases[] = {
      {"Q/.~" + dead + "-a1B2c3", false},            // a writer killed between two files
      {"Q/acct/DELAYQ/.~" + dead + "-x", false},     // deep in the tree
      {".~" + self + "-old", false},                 // an earlier process had this id
      {"MMSCOUT/.~" + live + "-busy", true},         // the other program is writing it
      {"Q/.~notapid", true},                         // another form: left to the daily purge
      {"Q/.~" + dead, true},                         // no "-" after the id
      {"Q/" + dead + "-visible.req", true},          // a queue file, never touched
  };
  for (const auto& c : kCases) Put(Data(c.rel), "x");
  EXPECT_EQ(RemoveTemporaryFilesOfDeadWriters(dir_.Path().c_str()), 3u);
  for (const auto& c : kCases) EXPECT_EQ(Exists(c.rel), c.stays) << c.rel;
}

}  // namespace
