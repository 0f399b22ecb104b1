// The MMSC's hourly clean-up and the expiry of fetched messages, each pass
// run once under a fake clock on a fresh data folder whose files and ages
// Python sets (os.utime on the modification time, links not followed).
#include "mmsc/core/mmscpurge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "store/agedfiles.h"
#include "store/storesettings.h"
#include "tests/support/testsupport.h"

using testsupport::FileExists;
using testsupport::WriteFileText;

namespace {

// 2026-06-15 12:00:00 UTC
constexpr int64_t kNow = 1781524800000LL;
constexpr int64_t kDayMs = 86400000LL;

// The clock source, data folder, INI file names, loaded settings and stop flag are process-wide.
// SetUp therefore points them at this test's own objects before each test, and a test changes
// settings only through Configure.
class MmscPurgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the zone fixed, kNow falls on 15 June at noon on every machine, which the day counts in
    // the tests rely on.
    setenv("TZ", "UTC", 1);
    tzset();
    SetClockSource(&clock_);
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    // Writes both INI files with bare section headers, so each test starts from the default
    // settings. The file names must be set before this, as the reload reads them.
    Configure("");
    Runtime.ShutdownRequested.store(0);
  }
  void TearDown() override {
    Runtime.ShutdownRequested.store(0);
    // clock_ is destroyed with the fixture, so the global pointer to it has to be dropped first.
    SetClockSource(nullptr);
  }
  // Each call replaces the whole file, so a setting from an earlier call does not carry over to
  // the next pass.
  void Configure(const std::string& mmsc_lines) {
    ASSERT_TRUE(WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\n" + mmsc_lines));
    ASSERT_TRUE(WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ReloadMmscSettings();
    ReloadStoreSettings();
  }
  // Makes the file (and its folders) with the given last write time.
  void Make(const std::string& name, int64_t written_ms, const std::string& text = "x") {
    std::string path = dir_.File(name);
    std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(testsupport::RunProcess({"mkdir", "-p", folder}).exit_code, 0);
    ASSERT_TRUE(WriteFileText(path, text));
    // The time is set last because writing the text would move it to the present.
    SetTime(name, written_ms);
  }
  void Folder(const std::string& name) {
    ASSERT_EQ(testsupport::RunProcess({"mkdir", "-p", dir_.File(name)}).exit_code, 0);
  }
  // os.utime takes seconds, hence the division by 1000. A failed ASSERT in these helpers marks the
  // test as failed but returns only from the helper.
  void SetTime(const std::string& name, int64_t ms) {
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", "-c",
         "import os, sys\n"
         "t = int(sys.argv[2]) / 1000.0\n"
         "os.utime(sys.argv[1], (t, t), follow_symlinks=False)\n",
         dir_.File(name), std::to_string(ms)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // The tests ask this about folders too, such as VASPQ/FOLDER.INI, so it has to be true for a
  // folder as well as for a file.
  bool Has(const std::string& name) { return FileExists(dir_.File(name)); }

  FakeClock clock_{kNow};
  testsupport::TempDir dir_;
};

TEST_F(MmscPurgeTest, MessageStoreKeepsItsRetentionInDaysAndLeavesNamesThatAreNoDates) {
  // Every file inside is 900 days old, so the folders that survive show that the name decides, not
  // the write time. 20260516 is exactly 30 days back and stays, while 20260515 is one day past the
  // limit.
  for (const char* name : {"20260515", "20260516", "20240615", "2024a101", "202401011", "20241301", "20260615"}) {
    Make(std::string("MMSCDATA/") + name + "/10/0A0B0C0D.INI", kNow - 900 * kDayMs);
  }
  Make("MMSCDATA/20260501.old", kNow - 900 * kDayMs);
  // With DataRetainDays 0 the store keeps 30 days.
  Configure("DataRetainDays=0\r\n");
  PurgeMMSCData();
  EXPECT_FALSE(Has("MMSCDATA/20260515"));  // 31 days old
  EXPECT_TRUE(Has("MMSCDATA/20260516/10/0A0B0C0D.INI"));
  EXPECT_FALSE(Has("MMSCDATA/20240615"));  // two years
  EXPECT_TRUE(Has("MMSCDATA/2024a101/10/0A0B0C0D.INI"));
  EXPECT_TRUE(Has("MMSCDATA/202401011/10/0A0B0C0D.INI"));
  EXPECT_TRUE(Has("MMSCDATA/20241301/10/0A0B0C0D.INI"));  // month 13
  EXPECT_TRUE(Has("MMSCDATA/20260615/10/0A0B0C0D.INI"));
  EXPECT_TRUE(Has("MMSCDATA/20260501.old"));

  // A retention past 16 bits is capped at 65535 days, not wrapped to 4.
  Make("MMSCDATA/20260601/10/0A0B0C0D.INI", kNow);
  // 65540 - 65536 is 4, and the folder 20260601 is 14 days old. A wrapped limit would delete it,
  // the cap keeps it, and the limit of 10 further down removes it.
  Configure("DataRetainDays=65540\r\n");
  EXPECT_EQ(CurrentMmscConfig()->Values.DataRetainDays, 65535);
  PurgeMMSCData();
  EXPECT_TRUE(Has("MMSCDATA/20260601/10/0A0B0C0D.INI"));
  Configure("DataRetainDays=10\r\n");
  PurgeMMSCData();
  EXPECT_FALSE(Has("MMSCDATA/20260601"));
}

// keep.txt is 900 days old, so a pass that went through a link could find it due. The links stand
// in for a date folder, an entry inside an expired hour, a page folder and a queue file.
TEST_F(MmscPurgeTest, LinksInTheStoreAreNeverFollowed) {
  Make("outside/keep.txt", kNow - 900 * kDayMs);
  Folder("MMSCDATA");
  ASSERT_EQ(symlink(dir_.File("outside").c_str(), dir_.File("MMSCDATA/20200101").c_str()), 0);
  Folder("MMSCDATA/20200102/10");
  ASSERT_EQ(symlink(dir_.File("outside").c_str(), dir_.File("MMSCDATA/20200102/10/LINK").c_str()), 0);
  Folder("MMSSMS/12");
  ASSERT_EQ(symlink(dir_.File("outside").c_str(), dir_.File("MMSSMS/12/34").c_str()), 0);
  Folder("VASPQ");
  ASSERT_EQ(symlink(dir_.File("outside/keep.txt").c_str(), dir_.File("VASPQ/0000000A.INI").c_str()), 0);
  PurgeMMSCData();
  PurgeMMSSMSData();
  PurgeOrphanVASPQIni();
  Configure("ExpireDynamicLinks=1\r\n");
  ExpireDynamicLinks();
  EXPECT_TRUE(Has("outside/keep.txt"));
  // The real date folder is removed together with the link inside it, while the link's target
  // stays.
  EXPECT_FALSE(Has("MMSCDATA/20200102"));
  struct stat st;
  // lstat looks at the link itself, so this shows that the link is still there. stat would answer
  // for keep.txt instead.
  EXPECT_EQ(lstat(dir_.File("VASPQ/0000000A.INI").c_str(), &st), 0);
}

TEST_F(MmscPurgeTest, MmsSmsPagesGoByTheirLastWriteAndTheSiteFilesStay) {
  // 16 and 14 days lie on either side of the 15-day limit for pages.
  Make("MMSSMS/12/34/000001.WML", kNow - 16 * kDayMs);
  Make("MMSSMS/12/34/000001.HTM", kNow - 16 * kDayMs);
  Make("MMSSMS/56/78/000002.WML", kNow - 14 * kDayMs);
  Make("MMSSMS/LOGIN.WML", kNow - 400 * kDayMs);
  Make("MMSSMS/msgtemplate.wml", kNow - 400 * kDayMs);
  Configure("DataRetainDays=0\r\n");  // 15 days for the pages
  PurgeMMSSMSData();
  EXPECT_FALSE(Has("MMSSMS/12/34/000001.WML"));
  // Once its last page is gone, the emptied folder 34 and then its parent 12 are removed too.
  EXPECT_FALSE(Has("MMSSMS/12"));
  EXPECT_TRUE(Has("MMSSMS/56/78/000002.WML"));
  EXPECT_TRUE(Has("MMSSMS/LOGIN.WML"));
  EXPECT_TRUE(Has("MMSSMS/msgtemplate.wml"));
  Configure("DataRetainDays=10\r\n");
  PurgeMMSSMSData();
  EXPECT_FALSE(Has("MMSSMS/56/78/000002.WML"));
}

TEST_F(MmscPurgeTest, TransactionLogsGoByTheDateInTheirName) {
  // Every log is written at kNow, so only the date in the name can make one due. With no
  // LogRetainDays set, 106 days is too old and 75 is not. The lower-case name shows that the
  // prefix and extension match in either case.
  Make("MMSCLOGS/MMSC-20260301.LOG", kNow);  // 106 days
  Make("MMSCLOGS/mmsc-20250101.log", kNow);
  Make("MMSCLOGS/MMSC-20260401.LOG", kNow);  // 75 days
  Make("MMSCLOGS/MMSC-2026x301.LOG", kNow);
  Make("MMSCLOGS/MMSC-20261301.LOG", kNow);
  Make("MMSCLOGS/OTHER-20200101.LOG", kNow);
  PurgeMMSCLogs();
  EXPECT_FALSE(Has("MMSCLOGS/MMSC-20260301.LOG"));
  EXPECT_FALSE(Has("MMSCLOGS/mmsc-20250101.log"));
  EXPECT_TRUE(Has("MMSCLOGS/MMSC-20260401.LOG"));
  EXPECT_TRUE(Has("MMSCLOGS/MMSC-2026x301.LOG"));
  EXPECT_TRUE(Has("MMSCLOGS/MMSC-20261301.LOG"));
  EXPECT_TRUE(Has("MMSCLOGS/OTHER-20200101.LOG"));
  // The log kept above is 75 days old, so a limit of 30 now removes it.
  Configure("LogRetainDays=30\r\n");
  PurgeMMSCLogs();
  EXPECT_FALSE(Has("MMSCLOGS/MMSC-20260401.LOG"));
}

TEST_F(MmscPurgeTest, VaspQueueSettingsWithoutTheirMessageGoOnceTenMinutesOld) {
  // Eleven minutes is just past the ten-minute limit, so the files with this time that stay are
  // kept for another reason than their age.
  const int64_t old = kNow - 11 * 60000;
  Make("VASPQ/0000000A.INI", old);                 // no message: goes
  Make("VASPQ/0000000B.ini", old);                 // message in another case: stays
  Make("VASPQ/0000000B.mms", old);
  Make("VASPQ/0000000C.INI", kNow - 5 * 60000);    // its message may still come
  // Inside a batch folder the same rule holds: D has no message and goes, E has one and stays.
  // ROUTES is not searched, so F stays although it is old and alone.
  Make("VASPQ/65F0A1B2/0000000D.INI", old);        // a batch folder
  Make("VASPQ/65F0A1B2/0000000E.INI", old);
  Make("VASPQ/65F0A1B2/0000000E.MMS", old);
  Make("VASPQ/ROUTES/0000000F.INI", old);          // no batch folder
  Folder("VASPQ/FOLDER.INI");                      // an .INI that is a folder
  PurgeOrphanVASPQIni();
  EXPECT_FALSE(Has("VASPQ/0000000A.INI"));
  EXPECT_TRUE(Has("VASPQ/0000000B.ini"));
  EXPECT_TRUE(Has("VASPQ/0000000C.INI"));
  EXPECT_FALSE(Has("VASPQ/65F0A1B2/0000000D.INI"));
  EXPECT_TRUE(Has("VASPQ/65F0A1B2/0000000E.INI"));
  EXPECT_TRUE(Has("VASPQ/ROUTES/0000000F.INI"));
  EXPECT_TRUE(Has("VASPQ/FOLDER.INI"));
}

TEST_F(MmscPurgeTest, FetchedMessagesExpireAfterTheSetMinutesAndEmptyOldFoldersGo) {
  const std::string hour = "MMSCDATA/20260615/11/";
  // Every recipient counts as delivered here, whatever the case of the word, and the line without
  // an equals sign does not hold the message back.
  const std::string delivered = "[Message]\r\nSender=+1555\r\n[Recipient Status]\r\n+1556=Delivered\r\n+1557=delivered\r\n"
                                "no entry line\r\n";
  Make(hour + "0000000A.INI", kNow - 31 * 60000, delivered);
  for (const char* ext : {".MMS", ".wml", ".HDR"}) Make(hour + "0000000A" + ext, kNow - 31 * 60000);
  // A folder with the message's own name belongs to the message and has to go with its files.
  Make(hour + "0000000A/part1.txt", kNow - 31 * 60000);
  // As old as the first message, but one recipient is still pending, which keeps all of its files.
  Make(hour + "0000000B.INI", kNow - 31 * 60000,
       "[Recipient Status]\r\n+1556=Delivered\r\n+1557=Pending\r\n");
  Make(hour + "0000000B.MMS", kNow - 31 * 60000);
  Make(hour + "0000000C.INI", kNow - 10 * 60000, delivered);  // changed lately
  Make(hour + "0000000C.MMS", kNow - 10 * 60000);
  Folder("MMSCDATA/20260615/10");  // today's empty hour
  Folder("MMSCDATA/20260614/23");  // yesterday's empty hour
  Folder("MMSCDATA/20260601");     // an empty date folder

  // Switched off, nothing goes.
  ExpireDynamicLinks();
  // The default settings leave this pass off, so even the delivered message that is past its time
  // stays.
  EXPECT_TRUE(Has(hour + "0000000A.MMS"));
  EXPECT_TRUE(Has("MMSCDATA/20260614/23"));

  Configure("ExpireDynamicLinks=30\r\n");
  ExpireDynamicLinks();
  // The empty extension checks the folder 0000000A itself.
  for (const char* ext : {".MMS", ".wml", ".HDR", ".INI", ""}) EXPECT_FALSE(Has(hour + "0000000A" + ext)) << ext;
  EXPECT_TRUE(Has(hour + "0000000B.MMS"));
  EXPECT_TRUE(Has(hour + "0000000B.INI"));
  EXPECT_TRUE(Has(hour + "0000000C.MMS"));
  EXPECT_TRUE(Has("MMSCDATA/20260615/10"));
  // Hour 23 was the only entry in this date folder, so removing it leaves the date folder empty
  // and that goes as well.
  EXPECT_FALSE(Has("MMSCDATA/20260614"));
  EXPECT_FALSE(Has("MMSCDATA/20260601"));

  // A stop request ends the pass before it touches anything.
  clock_.Advance(60 * 60000);
  // The clock now stands at 13:00, which makes message C 70 minutes old and due. Only the stop
  // flag can keep it, and the same call deletes it once the flag is cleared.
  Runtime.ShutdownRequested.store(1);
  ExpireDynamicLinks();
  EXPECT_TRUE(Has(hour + "0000000C.MMS"));
  Runtime.ShutdownRequested.store(0);
  ExpireDynamicLinks();
  EXPECT_FALSE(Has(hour + "0000000C.MMS"));
}

TEST_F(MmscPurgeTest, AStopRequestEndsEveryPurgeBeforeItDeletes) {
  // Each of the four files is overdue by its own rule: the first two by the date in their names,
  // so their fresh write time does not matter, the other two by being 400 days old.
  Make("MMSCDATA/20200101/10/0A0B0C0D.INI", kNow);
  Make("MMSCLOGS/MMSC-20200101.LOG", kNow);
  Make("MMSSMS/12/34/000001.WML", kNow - 400 * kDayMs);
  Make("VASPQ/0000000A.INI", kNow - 400 * kDayMs);
  Runtime.ShutdownRequested.store(1);
  RunMmscHourlyHousekeeping();
  for (const char* name : {"MMSCDATA/20200101/10/0A0B0C0D.INI", "MMSCLOGS/MMSC-20200101.LOG",
                           "MMSSMS/12/34/000001.WML", "VASPQ/0000000A.INI"}) {
    EXPECT_TRUE(Has(name)) << name;
  }
  // The second run proves that the files were due, so the flag alone saved them in the first. It
  // also shows that the hourly run covers all four purges.
  Runtime.ShutdownRequested.store(0);
  RunMmscHourlyHousekeeping();
  for (const char* name : {"MMSCDATA/20200101", "MMSCLOGS/MMSC-20200101.LOG", "MMSSMS/12", "VASPQ/0000000A.INI"}) {
    EXPECT_FALSE(Has(name)) << name;
  }
}

TEST(MmscPurgeNames, EightDigitDates) {
  unsigned y, m, d;
  EXPECT_TRUE(ReadEightDigitDate("20240229", &y, &m, &d));
  // The three parts are put together again: 2024 * 10000 + 2 * 100 + 29 = 20240229. 2024 is a leap
  // year, so 29 February is accepted, while 20230229 is refused below.
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240229u);
  EXPECT_TRUE(ReadEightDigitDate("20240029", &y, &m, &d));  // month 00: January
  EXPECT_EQ(m, 1u);
  // In order: no leap year, month 13, a letter, seven digits, day 32 and an empty name.
  for (const char* bad : {"20230229", "20241301", "2024a101", "2024010", "20240132", ""}) {
    EXPECT_FALSE(ReadEightDigitDate(bad, &y, &m, &d)) << bad;
  }
  EXPECT_TRUE(IsMessageStoreDateName("20240101"));
  // Nine digits are refused even though the first eight form a valid date, which is why such a
  // folder survives the purge of the store.
  EXPECT_FALSE(IsMessageStoreDateName("202401011"));
  EXPECT_FALSE(IsMessageStoreHourName("1"));
}

}  // namespace
