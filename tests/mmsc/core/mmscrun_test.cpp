// The MMSC's run in virtual time: the loop's hourly and per-minute jobs and
// its restart trigger, the transaction log, the debug log as the MMSC's
// settings drive it, the per-account lines, the day slots of its counters,
// the route files, the migration of flat user files, the ports and the
// preferred senders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscservice.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/core/preferredsenders.h"
#include "mmsc/core/routeerrors.h"
#include "mmsc/core/usermigration.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "store/counters.h"
#include "store/mmscuserdir.h"
#include "store/trafficlog.h"
#include "tests/support/testsupport.h"

using testsupport::CrlfLines;
using testsupport::FileExists;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

namespace {

// 2026-03-14 09:26:53.589 UTC
constexpr int64_t kStart = 1773480413589LL;
// Noon UTC on the leap day and on the day after it, 86400000 ms apart. Being mid-day, neither is
// close to the midnight at which a day slot changes.
constexpr int64_t k29Feb2024Noon = 1709208000000LL;
constexpr int64_t k1Mar2024Noon = 1709294400000LL;

// Every test runs in its own temporary data folder with two empty INI files and a fake clock that
// starts at kStart. Settings, logs, counters and the clock source are process-wide, so SetUp
// points them at this fixture and TearDown detaches them again.
class MmscRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected line stamps and day file names are in UTC. tzset makes the C library take up
    // the changed TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    SetClockSource(&clock_);
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    ASSERT_TRUE(WriteFileText(dir_.File("MMSC.INI"), ""));
    ASSERT_TRUE(WriteFileText(dir_.File("SMSGW.INI"), ""));
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    UseMMSCCounters();
    InitStatsCounters();
    // The stop flag outlives a test, and a raised restart trigger leaves it at 1.
    Runtime.ShutdownRequested.store(0);
  }
  // The logs and counters are closed while the folder and the clock still exist. The clock source
  // is reset last because it points at clock_, which is destroyed with the fixture.
  void TearDown() override {
    CloseMMSCLog();
    CloseDebugLog();
    CloseStatsCounters();
    Runtime.Debug = false;
    Runtime.DebugMaxSize = 0;
    Runtime.ShutdownRequested.store(0);
    SetClockSource(nullptr);
  }

  // The result of ReadFileText is not checked. The text starts out empty, so a missing file shows
  // up as a failed comparison in the calling test.
  std::string Read(const std::string& name) {
    std::string text;
    ReadFileText(dir_.File(name), &text);
    return text;
  }

  FakeClock clock_{kStart};
  testsupport::TempDir dir_;
};

// The MMSC is to stop only when the current value is greater than the one kept at start; an equal
// or lower one lets it run on. 202401011200 is above 4294967295, so the comparison must not be
// limited to 32 bits. In the mixed cases '1' sorts before 'a', which makes "10" to "abc" a rise
// and "abc" to "10" none.
TEST(MmscTrigger, ComparesNumbersByValueAndTextsWithoutCase) {
  struct Case {
    const char* at_start;
    const char* now;
    bool stops;
  } cases[] = {
      {"9", "10", true},          // as numbers; as texts "10" sorts first
      {"10", "9", false},
      {"0010", "9", false},       // leading zeros count for nothing
      {"7", "7", false},
      {"", "1", true},
      {"", "", false},
      {"Build-B", "build-b", false},  // equal in another case
      {"Build-B", "Build-A", false},
      {"Build-B", "build-c", true},
      {"202401011200", "202401011201", true},
      {"abc", "10", false},       // one is no number: as texts
      {"10", "abc", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MmscTriggerIncreased(c.at_start, c.now), c.stops) << c.at_start << " -> " << c.now;
  }
  // A value of 50 characters or more is compared on the 50 kept at start, so
  // it does not stop the MMSC at every pass.
  std::string long_value(50, '7');
  // Compared in full, a number of 51 digits would be greater than one of 50 and count as raised.
  EXPECT_FALSE(MmscTriggerIncreased(long_value.c_str(), (long_value + "9").c_str()));
  std::string long_text(50, 'x');
  EXPECT_FALSE(MmscTriggerIncreased(long_text.c_str(), (long_text + "z").c_str()));
}

// The passes share one state, so the run counts add up from step to step. Jobs follow the calendar
// minute and hour of the clock, not the time elapsed since their last run.
TEST_F(MmscRunTest, LoopRunsItsJobsAtFirstPassAndAtEachNewMinuteAndHour) {
  uint8_t shm[512] = {};
  MmscLoopState state;
  EXPECT_EQ(MmscLoopPass(&state, shm), 1);
  EXPECT_EQ(state.HourlyRuns, 1);
  EXPECT_EQ(state.MinuteRuns, 1);
  clock_.Advance(5000);  // 09:26:58
  EXPECT_EQ(MmscLoopPass(&state, shm), 1);
  EXPECT_EQ(state.HourlyRuns, 1);
  EXPECT_EQ(state.MinuteRuns, 1);
  // Only 8 seconds have passed since the first pass, but the minute went from 26 to 27, so the
  // minute job is due.
  clock_.Advance(3000);  // 09:27:01
  EXPECT_EQ(MmscLoopPass(&state, shm), 1);
  EXPECT_EQ(state.HourlyRuns, 1);
  EXPECT_EQ(state.MinuteRuns, 2);
  // The clock jumps 33 minutes between two passes. The minute job runs once for the jump, not 33
  // times, and the change from hour 9 to 10 brings the second hourly run.
  clock_.Advance(33 * 60000);  // 10:00:01
  EXPECT_EQ(MmscLoopPass(&state, shm), 1);
  EXPECT_EQ(state.HourlyRuns, 2);
  EXPECT_EQ(state.MinuteRuns, 3);

  // Byte 0 set by another program ends the loop without running a job.
  shm[0] = 3;
  // With another hour gone both jobs would be due, which shows that byte 0 is looked at before
  // them.
  clock_.Advance(3600000);
  EXPECT_EQ(MmscLoopPass(&state, shm), 0);
  EXPECT_EQ(state.HourlyRuns, 2);
  // Ending through byte 0 does not raise the stop flag; the restart trigger does, as the next test
  // shows.
  EXPECT_EQ(Runtime.ShutdownRequested.load(), 0);
}

// The clock stands still here, so the trigger has to be read on passes that start no new minute as
// well.
TEST_F(MmscRunTest, RaisedTriggerSetsTheStopFlagAndByteZero) {
  uint8_t shm[512] = {};
  ASSERT_TRUE(WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\nConfigurationUpdateTriggerRestart=9\r\n"));
  MmscLoopState state;
  // The caller fills in the start value before the first pass; MmscLoopPass then compares the
  // value in the file with it.
  ReadMmscRestartTrigger(state.TriggerAtStart, sizeof state.TriggerAtStart);
  EXPECT_STREQ(state.TriggerAtStart, "9");
  EXPECT_EQ(MmscLoopPass(&state, shm), 1);
  ASSERT_TRUE(WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\nConfigurationUpdateTriggerRestart=8\r\n"));
  EXPECT_EQ(MmscLoopPass(&state, shm), 1);
  // 10 is above 9 only when compared as numbers. The earlier 8 was lower and did not stop the
  // loop.
  ASSERT_TRUE(WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\nConfigurationUpdateTriggerRestart=10\r\n"));
  EXPECT_EQ(MmscLoopPass(&state, shm), 0);
  EXPECT_EQ(shm[0], 1);
  EXPECT_EQ(Runtime.ShutdownRequested.load(), 1);
}

// A line holds the time, six text fields and, when it is not 0, the size. Separators inside a
// field have to be replaced, or a reader splitting on commas and line ends would find wrong
// fields.
TEST_F(MmscRunTest, TransactionLogLinesSizesCleanFieldsAndDayFiles) {
  ASSERT_EQ(OpenMMSCLog(false), 1);
  WriteMMSCLog("MMSIN", "+4477", "a,b", "line\r\nbreak", "", "OK", 0);
  WriteMMSCLog("MMSOUT", "+4477", "r1", nullptr, "x", "OK", 1234);
  std::vector<std::string> lines = CrlfLines(Read("MMSCLOGS/MMSC-20260314.LOG"));
  ASSERT_EQ(lines.size(), 2u);
  // The comma in "a,b" becomes a semicolon, and CR and LF become one space each, hence the two
  // spaces in "line  break". The empty field keeps its place, and the size 0 adds no field.
  EXPECT_EQ(lines[0], "2026-03-14 09:26:53,MMSIN,+4477,a;b,line  break,,OK");
  // A null text is written as an empty field, just like "".
  EXPECT_EQ(lines[1], "2026-03-14 09:26:53,MMSOUT,+4477,r1,,x,OK,1234");

  // The log is not reopened: the write itself notices the new date and goes on in that day's file,
  // leaving the two lines of the day before alone.
  clock_.Advance(86400000);
  WriteMMSCLog("MMSRETRIEVE", "u", "", "", "", "FAILED", 0);
  lines = CrlfLines(Read("MMSCLOGS/MMSC-20260315.LOG"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "2026-03-15 09:26:53,MMSRETRIEVE,u,,,,FAILED");
  EXPECT_EQ(CrlfLines(Read("MMSCLOGS/MMSC-20260314.LOG")).size(), 2u);
}

TEST_F(MmscRunTest, UnwritableLogFolderDropsLines) {
  // A file where the folder should be: nothing can be opened below it.
  ASSERT_TRUE(WriteFileText(dir_.File("MMSCLOGS"), "not a folder"));
  EXPECT_EQ(OpenMMSCLog(false), 0);
  // A write after a failed open has to return quietly and leave the blocking file as it was.
  WriteMMSCLog("MMSIN", "a", "b", "c", "d", "e", 5);
  EXPECT_EQ(Read("MMSCLOGS"), "not a folder");
}

TEST_F(MmscRunTest, DebugLogRotatesAsTheMmscSettingsSay) {
  ASSERT_TRUE(WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nDebug=Yes\r\nDebugMaxSize=1\r\n"));
  MmscSettingsRecord settings = ReloadMmscSettings()->Values;
  // The setting counts in megabytes and the record in bytes: 1 * 1048576.
  EXPECT_EQ(settings.DebugMaxSize, 1048576u);
  ApplyMmscDebugSettings(settings);
  SetDebugLogFile(dir_.File("MMSCLOGS").c_str(), kMmscDebugLogFile);
  mkdir(dir_.File("MMSCLOGS").c_str(), 0770);

  // The first line after a start moves the previous run's log away.
  ASSERT_TRUE(WriteFileText(dir_.File("MMSCLOGS/MMSCDEBUG.LOG"), "previous run\r\n"));
  DebugLog("main", "first");
  EXPECT_EQ(Read("MMSCLOGS/MMSCDEBUG.BAK"), "previous run\r\n");
  EXPECT_EQ(CrlfLines(Read("MMSCLOGS/MMSCDEBUG.LOG")).size(), 1u);

  // The day change.
  clock_.Advance(86400000);
  DebugLog("main", "next day");
  EXPECT_NE(Read("MMSCLOGS/MMSCDEBUG.BAK").find("main:  first"), std::string::npos);
  EXPECT_EQ(CrlfLines(Read("MMSCLOGS/MMSCDEBUG.LOG")).size(), 1u);

  // Past 1 MB: the first line after the file passed the size.
  DebugLog("main", "still small");
  EXPECT_EQ(CrlfLines(Read("MMSCLOGS/MMSCDEBUG.LOG")).size(), 2u);
  // truncate extends the file with zero bytes to 1048577, one byte past the limit, without a
  // megabyte of lines having to be written.
  ASSERT_EQ(truncate(dir_.File("MMSCLOGS/MMSCDEBUG.LOG").c_str(), 1048577), 0);
  DebugLog("main", "after the size");
  std::string log = Read("MMSCLOGS/MMSCDEBUG.LOG");
  EXPECT_EQ(CrlfLines(log).size(), 1u);
  EXPECT_NE(log.find("main:  after the size"), std::string::npos);
  // The backup has exactly the size of the file moved away, so each rotation replaces the old
  // backup and does not append to it.
  EXPECT_EQ(Read("MMSCLOGS/MMSCDEBUG.BAK").size(), 1048577u);
}

// The fixed fields are followed by one field of name=value extras joined by semicolons. Extras
// that are zero or empty are left out.
TEST_F(MmscRunTest, PerAccountLinesCarryTheirExtras) {
  WriteUserSMSLog("acct", "SMSSubmit", "+4477", "10.0.0.1", "A.REQ", "SMS", 0, 0, 0, "050003", "hi\r\nthere");
  WriteUserSMSLog("acct", "SMSSubmit", "+4477", "10.0.0.1", "B.REQ", "SMS", 1, 0x140, 0, "", "C0FFEE");
  // Lines for LocalSystem are dropped; the checks at the end look for its folder in both
  // spellings.
  WriteUserSMSLog("LocalSystem", "SMSSubmit", "+4477", "10.0.0.1", "C.REQ", "SMS", 0, 0, 0, "", "x");
  CloseUserSMSLog();
  std::vector<std::string> lines = CrlfLines(Read("USERS/acct/SMS-20260314.LOG"));
  ASSERT_EQ(lines.size(), 2u);
  // CR and LF in the text are written as the visible characters \r and \n, so one message stays on
  // one line.
  EXPECT_EQ(lines[0], "2026-03-14 09:26:53,acct,SMSSubmit,+4477,10.0.0.1,A.REQ,SMS,UDH=050003;Text=hi\\r\\nthere");
  // For a binary message the content is named Data instead of Text. Only the low byte of the PID
  // is written, in hex: 0x140 gives 40.
  EXPECT_EQ(lines[1], "2026-03-14 09:26:53,acct,SMSSubmit,+4477,10.0.0.1,B.REQ,SMS,Binary=1;PID=40;Data=C0FFEE");
  EXPECT_FALSE(FileExists(dir_.File("USERS/LocalSystem")));
  EXPECT_FALSE(FileExists(dir_.File("USERS/localsystem")));
}

TEST_F(MmscRunTest, StatisticsDaySlotsAroundTheLeapDay) {
  clock_.Set(k29Feb2024Noon);
  AddStatsCounter(MMSIN_USER, 3);
  clock_.Set(k1Mar2024Noon);
  AddStatsCounter(MMSIN_USER, 5);
  uint32_t counters[kDayCounterSlots];
  ASSERT_EQ(ReadDayCounterFile(dir_.File("STATS/MMSIN-USER-2024.CTR").c_str(), counters), 1);
  // Slots count days from 0 for 1 January. 29 February is 31 + 28 = 59, 1 March of a leap year is
  // 60, and slot 58, for 28 February, stays untouched.
  EXPECT_EQ(counters[58], 0u);
  EXPECT_EQ(counters[59], 3u);
  EXPECT_EQ(counters[60], 5u);
  struct stat st{};
  ASSERT_EQ(stat(dir_.File("STATS/MMSIN-USER-2024.CTR").c_str(), &st), 0);
  // 366 slots of 4 bytes each.
  EXPECT_EQ(st.st_size, 1464);
}

// Route names become part of file names, so characters such as ':' and '/' are replaced by '-'.
// Otherwise "../up" would lead out of the data folder.
TEST_F(MmscRunTest, RouteCountersAndErrorFilesStayInTheirFolder) {
  clock_.Set(k1Mar2024Noon);
  // A route file of the wrong size reads as zero-filled past its end.
  ASSERT_TRUE(WriteFileText(dir_.File("MMSCROUTE--short-2024.CTR"), std::string("\x02\0\0\0\x07", 5)));
  AddRouteCounter("short", 1);
  AddRouteCounter("mm7:a/b", 2);
  AddRouteCounter("mm7:a/b", 1);
  AddRouteCounter("../up", 4);
  // The counts are looked for in the files only after this flush. The two additions for "mm7:a/b"
  // must arrive there as one sum, 2 + 1 = 3.
  FlushRouteCounters();
  uint32_t counters[kDayCounterSlots];
  ASSERT_EQ(ReadDayCounterFile(dir_.File("MMSCROUTE--mm7-a-b-2024.CTR").c_str(), counters), 1);
  EXPECT_EQ(counters[60], 3u);
  ASSERT_EQ(ReadDayCounterFile(dir_.File("MMSCROUTE--short-2024.CTR").c_str(), counters), 1);
  EXPECT_EQ(counters[0], 2u);
  EXPECT_EQ(counters[1], 7u);  // the fifth byte is the low byte of slot 1
  EXPECT_EQ(counters[60], 1u);
  std::vector<std::string> names = ListFolder(dir_.Path().c_str(), "MMSCROUTE--*-2024.CTR", EntryKind::Files);
  // The files of short, mm7:a/b and ../up: the last one also lands in the data folder under a
  // replaced name.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_FALSE(FileExists(dir_.Path() + "/../up-2024.CTR"));

  SetMMSCRouteError("mm7:a/b", "Connection refused by the VASP server");
  // The second text is shorter than the first, so the check fails if the file is overwritten
  // without being cut.
  SetMMSCRouteError("mm7:a/b", "Timeout");
  EXPECT_EQ(Read("MMSCROUTE--mm7-a-b.ERR"), "Timeout");
  SetMMSCRouteError("../up", "x");
  EXPECT_EQ(ListFolder(dir_.Path().c_str(), "MMSCROUTE--*.ERR", EntryKind::Files).size(), 2u);
  // An empty text clears the error by removing the file.
  SetMMSCRouteError("mm7:a/b", "");
  EXPECT_FALSE(FileExists(dir_.File("MMSCROUTE--mm7-a-b.ERR")));
}

TEST_F(MmscRunTest, RouteAlertTexts) {
  ASSERT_TRUE(WriteFileText(dir_.File("SMSGW.INI"),
                            "[SMSGW]\r\nAlertEMailRecip=ops@example.com\r\nDisableEventLog=Yes\r\n"));
  ReportMMSCRouteError("mm7:a", "No answer");
  ReportMMSCRouteRecovered("mm7:a");
  std::string all;
  // The alerts are gathered from whatever *.RFC files are there, so the test depends neither on
  // their names nor on their order.
  for (const std::string& name : ListFolder(dir_.File("MMSCOUT").c_str(), "*.RFC", EntryKind::Files)) {
    all += Read("MMSCOUT/" + name);
  }
  EXPECT_NE(all.find("Subject:  QorSMS Alert - ERROR\r\n\r\nError initializing MMSC Route 'mm7:a'.  No answer\r\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("\r\nMMSC Route 'mm7:a' successfully initiaized.  Error condition resolved.\r\n"),
            std::string::npos)
      << all;
}

// A day-counter table with the given slots set.
std::string CounterBytes(std::vector<std::pair<int, uint32_t>> slots) {
  std::string bytes(kDayCounterFileSize, '\0');
  // Slot n starts at byte 4 * n, so slot 365 fills bytes 1460 to 1463. Callers must keep to slots
  // 0 to 365.
  for (auto [slot, value] : slots) std::memcpy(&bytes[slot * 4], &value, 4);
  return bytes;
}

// The cases are a counter file present in both places, one present only in the root, an error text
// in both places, one only in the root, and a name without a dash.
TEST_F(MmscRunTest, FlatUserFilesMoveOrMergeIntoTheUsersFolders) {
  const std::string root = dir_.File("MMSCUSERS");
  mkdir(root.c_str(), 0770);
  const std::string own = GetMMSCUserDirectory(root, "447700900123");
  ASSERT_FALSE(own.empty());
  // Merging keeps the larger value of each slot and does not add: 5 and 7 give 7, 9 and 2 give 9.
  // Slot 365 needs an unsigned comparison, since 0xFFFFFFF0 read as signed would be -16 and lose
  // to 1.
  ASSERT_TRUE(WriteFileText(own + "447700900123-2026.QTA", CounterBytes({{0, 5}, {1, 9}, {365, 0xFFFFFFF0u}})));
  ASSERT_TRUE(WriteFileText(root + "/447700900123-2026.QTA", CounterBytes({{0, 7}, {1, 2}, {365, 1}})));
  // Short files read as zero-filled; the extension in any case.
  ASSERT_TRUE(WriteFileText(root + "/447700900124-2026.qta", std::string("\x04\0\0\0\x01", 5)));
  ASSERT_TRUE(WriteFileText(root + "/447700900123-MSG.ERR", "flat"));
  ASSERT_TRUE(WriteFileText(own + "447700900123-MSG.ERR", "own"));
  ASSERT_TRUE(WriteFileText(root + "/447700900125-MSG.ERR", "moved"));
  ASSERT_TRUE(WriteFileText(root + "/nodash.QTA", "x"));

  // Two counter files and two error files are dealt with, counting the one that is dropped.
  // nodash.QTA is not counted and stays where it is.
  EXPECT_EQ(MoveMMSCUsersFiles(root), 4);

  uint32_t merged[kDayCounterSlots];
  ASSERT_EQ(ReadDayCounterFile((own + "447700900123-2026.QTA").c_str(), merged), 1);
  EXPECT_EQ(merged[0], 7u);
  EXPECT_EQ(merged[1], 9u);
  EXPECT_EQ(merged[365], 0xFFFFFFF0u);
  EXPECT_FALSE(FileExists(root + "/447700900123-2026.QTA"));
  std::string moved;
  ASSERT_TRUE(ReadFileText(GetMMSCUserDirectory(root, "447700900124") + "447700900124-2026.qta", &moved));
  // With no file to merge into, the short file is moved as it is and not filled up to full size.
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_FALSE(FileExists(root + "/447700900123-MSG.ERR"));
  // Where both exist, the error text in the user's own folder wins and the flat one is deleted.
  EXPECT_EQ(Read("MMSCUSERS/447700/900/447700900123/447700900123-MSG.ERR"), "own");
  EXPECT_EQ(Read("MMSCUSERS/447700/900/447700900125/447700900125-MSG.ERR"), "moved");
  EXPECT_TRUE(FileExists(root + "/nodash.QTA"));
}

// The SSL port counts only with a certificate. Without a usable web port 8080 is taken, unless SSL
// is running, in which case the web port stays 0. 70000 does not fit 16 bits and must not wrap
// round to 4464.
TEST_F(MmscRunTest, PortsAsStartUpSettlesThem) {
  struct Case {
    int32_t web;
    int32_t ssl;
    bool certificate;
    uint16_t want_web;
    uint16_t want_ssl;
  } cases[] = {
      {0, 0, false, 8080, 0},   {0, 0, true, 8080, 0},     {0, 443, true, 0, 443},
      {0, 443, false, 8080, 0}, {81, 443, true, 81, 443},  {81, 0, false, 81, 0},
      {70000, 0, false, 8080, 0},
  };
  for (const Case& c : cases) {
    // Written anew for each case, because settling the ports removes WebPortDynamic while the
    // other keys must survive.
    ASSERT_TRUE(WriteFileText(dir_.File("MMSC.INI"),
                              "[MMSC]\r\nWebPortDynamic=40123\r\nDomainName=example.com\r\n"));
    MmscSettingsRecord settings{};
    settings.WebPort = c.web;
    settings.WebPortSSL = c.ssl;
    MmscPorts ports = SettleMmscPorts(settings, c.certificate, dir_.File("MMSC.INI").c_str());
    EXPECT_EQ(ports.WebPort, c.want_web) << c.web << "/" << c.ssl;
    EXPECT_EQ(ports.WebPortSSL, c.want_ssl) << c.web << "/" << c.ssl;
    std::string ini = Read("MMSC.INI");
    EXPECT_EQ(ini.find("WebPortDynamic"), std::string::npos) << ini;
    EXPECT_NE(ini.find("DomainName=example.com"), std::string::npos) << ini;
  }
  char text[256];
  // With an SSL port of 0 the message does not mention SSL at all.
  FormatMmscStartMessage(8080, 0, 25, text, sizeof text);
  EXPECT_STREQ(text, "Qor SMS/MMS Gateway v2010.01.06 service started.  Using web port 8080.  Using SMTP port 25.");
}

TEST_F(MmscRunTest, PreferredSendersOfTheVaspRoutes) {
  const std::string out = dir_.File("VASPOUT");
  for (const char* route : {"alpha", "beta", "gamma", ".hidden"}) {
    // From the second route on the folder already exists; mkdir then fails, and its result is
    // ignored.
    mkdir(out.c_str(), 0770);
    mkdir((out + "/" + route).c_str(), 0770);
  }
  ASSERT_TRUE(WriteFileText(out + "/alpha/VASP.INI", "[VASP]\r\nSenderAddress=+4477001/TYPE=PLMN\r\n"));
  ASSERT_TRUE(WriteFileText(out + "/beta/VASP.INI", "[VASP]\r\nSenderAddress=/TYPE=PLMN\r\n"));
  ASSERT_TRUE(WriteFileText(out + "/gamma/VASP.INI", "[VASP]\r\nURL=http://x/\r\n"));
  ASSERT_TRUE(WriteFileText(out + "/.hidden/VASP.INI", "[VASP]\r\nSenderAddress=+1\r\n"));
  std::vector<std::string> list = ReadPreferredSenders(dir_.Path() + "/");
  // Only alpha yields an entry, with /TYPE=PLMN cut off its address. The address of beta is empty
  // after that cut, gamma has none, and folders starting with a dot are skipped even when they
  // hold one.
  EXPECT_EQ(list, std::vector<std::string>{"+4477001,alpha"});
}

TEST_F(MmscRunTest, NotificationQueueFolderOfAnAccount) {
  EXPECT_EQ(GetUserMMSQDir("acct"), dir_.Path() + "/USERS/acct/MMSQ/");
  // Asking for the queue folder has created the account's folder as a side effect.
  EXPECT_TRUE(FileExists(dir_.File("USERS/acct")));
  ASSERT_TRUE(WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\nUsersDir=/srv/users\r\n"));
  ReloadStoreSettings();
  EXPECT_EQ(GetUserMMSQDir("acct"), "/srv/users/acct/MMSQ/");
  // The slash in the account name becomes a dash, so "../x" stays a single folder name below the
  // users folder.
  EXPECT_EQ(GetUserMMSQDir("../x"), "/srv/users/..-x/MMSQ/");
}

}  // namespace
