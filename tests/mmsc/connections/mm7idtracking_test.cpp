// Remote message-id tracking in the monthly indexes under the fake clock:
// across a month's end, the purge of older months, names that are left alone.
#include "mmsc/connections/mm7idtracking.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

// Fields not set here stay zero, so the result is the start of the given hour in local time. The
// month passed in decides which index name a test expects: November 2026 gives ID202611.DTA.
int64_t LocalMs(int year, int month, int day, int hour) {
  LocalTime t{};
  t.Year = static_cast<uint16_t>(year);
  t.Month = static_cast<uint16_t>(month);
  t.Day = static_cast<uint16_t>(day);
  t.Hour = static_cast<uint16_t>(hour);
  return FromLocalTime(t);
}

class Mm7IdTrackingTest : public ::testing::Test {
 protected:
  // Both settings files are named before the reload that reads them. The purge state is not part
  // of the fixture, so it is reset here; otherwise a test's first store could depend on what an
  // earlier test had done.
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.test\r\n");
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ReloadMmscSettings();
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    clock_ = std::make_unique<FakeClock>(LocalMs(2026, 11, 30, 23));
    SetClockSource(clock_.get());
    ResetMM7MessageIDTrackingPurge();
  }
  // The clock source holds a raw pointer to the object clock_ owns, so it is let go before the
  // fixture's members are destroyed.
  void TearDown() override { SetClockSource(nullptr); }

  // A miss comes back as "-" plus the buffer's content, so one comparison with "-untouched" checks
  // both the failed lookup and that nothing was written.
  std::string Find(const char* remote) {
    char out[300] = "untouched";
    if (!FindMM7MessageIDTracking(remote, out, sizeof out)) return std::string("-") + out;
    return out;
  }
  std::string Folder() const { return dir_.File("VASPOUT"); }

  testsupport::TempDir dir_;
  std::unique_ptr<FakeClock> clock_;
};

TEST_F(Mm7IdTrackingTest, AReportEarlyNextMonthIsStillMappedTwoMonthsLaterNot) {
  EXPECT_NE(AddMM7MessageIDTracking("remote-nov", "20261130/23/0000000A"), 0);
  EXPECT_TRUE(testsupport::FileExists(Folder() + "/ID202611.DTA"));
  EXPECT_EQ(Find("remote-nov"), "20261130/23/0000000A");
  EXPECT_EQ(Find("REMOTE-NOV"), "20261130/23/0000000A");  // any case
  // An id no index knows leaves the buffer as it was.
  EXPECT_EQ(Find("unknown"), "-untouched");

  // Only two hours have passed, but the current index is now December's, so this hit has to come
  // from the previous month's file.
  clock_->Set(LocalMs(2026, 12, 1, 1));
  EXPECT_EQ(Find("remote-nov"), "20261130/23/0000000A");
  EXPECT_NE(AddMM7MessageIDTracking("remote-dec", "20261201/01/0000000B"), 0);
  EXPECT_TRUE(testsupport::FileExists(Folder() + "/ID202611.DTA"));  // last month's stays

  // January: November's index is two months old, no longer searched and
  // deleted by the first store of the month.
  clock_->Set(LocalMs(2027, 1, 2, 9));
  // No January store has run yet, so November's file has not been purged. The miss comes from the
  // search range of this month and the last.
  EXPECT_EQ(Find("remote-nov"), "-untouched");
  EXPECT_EQ(Find("remote-dec"), "20261201/01/0000000B");
  EXPECT_NE(AddMM7MessageIDTracking("remote-jan", "20270102/09/0000000C"), 0);
  EXPECT_FALSE(testsupport::FileExists(Folder() + "/ID202611.DTA"));
  EXPECT_TRUE(testsupport::FileExists(Folder() + "/ID202612.DTA"));
  EXPECT_TRUE(testsupport::FileExists(Folder() + "/ID202701.DTA"));

  // The same buffer in and out.
  char buffer[300] = "remote-jan";
  // The remote id has to be read before the result overwrites it.
  EXPECT_TRUE(FindMM7MessageIDTracking(buffer, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "20270102/09/0000000C");
  // A later store of the same remote id replaces the pair.
  EXPECT_NE(AddMM7MessageIDTracking("remote-jan", "20270102/09/0000000D"), 0);
  EXPECT_EQ(Find("remote-jan"), "20270102/09/0000000D");
}

TEST_F(Mm7IdTrackingTest, TheFirstStoreAfterStartPurgesAndOnlyIndexNamesGo) {
  mkdir(Folder().c_str(), 0770);
  // In November the oldest month kept is October, so ID202610.DT1 stays while September and August
  // go, the latter despite its lower-case name. The last three names lack the exact form of ID,
  // six digits and extension.
  for (const char* name : {"ID202609.DTA", "ID202610.DT1", "id202608.dta", "ID202611.DTA", "ID202610.TXT",
                           "IDX20261.DTA", "ID2026.DTA", "route-ID202601.DTA"}) {
    ASSERT_TRUE(testsupport::WriteFileText(Folder() + "/" + name, ""));
  }
  mkdir((Folder() + "/ID202601.DTB").c_str(), 0770);  // a route folder of that name stays
  EXPECT_NE(AddMM7MessageIDTracking("r1", "l1"), 0);
  for (const char* gone : {"ID202609.DTA", "id202608.dta"}) {
    EXPECT_FALSE(testsupport::FileExists(Folder() + "/" + gone)) << gone;
  }
  for (const char* kept : {"ID202610.DT1", "ID202611.DTA", "ID202610.TXT", "IDX20261.DTA", "ID2026.DTA",
                           "route-ID202601.DTA", "ID202601.DTB"}) {
    EXPECT_TRUE(testsupport::FileExists(Folder() + "/" + kept)) << kept;
  }
  // Within the month no second purge runs.
  ASSERT_TRUE(testsupport::WriteFileText(Folder() + "/ID202607.DTA", ""));
  EXPECT_NE(AddMM7MessageIDTracking("r2", "l2"), 0);
  EXPECT_TRUE(testsupport::FileExists(Folder() + "/ID202607.DTA"));
}

TEST_F(Mm7IdTrackingTest, AMarkedIndexIsNotMadeAnewAndBadIdsAreRefused) {
  mkdir(Folder().c_str(), 0770);
  // Only the .D2I file exists for November; the store must fail and leave no new .DTA beside it.
  ASSERT_TRUE(testsupport::WriteFileText(Folder() + "/ID202611.D2I", ""));
  EXPECT_EQ(AddMM7MessageIDTracking("r1", "l1"), 0);
  EXPECT_FALSE(testsupport::FileExists(Folder() + "/ID202611.DTA"));
  // Moving to December leaves November's marker behind, so the zeros below come from the ids
  // themselves.
  clock_->Set(LocalMs(2026, 12, 5, 12));
  EXPECT_EQ(AddMM7MessageIDTracking("", "l1"), 0);
  EXPECT_EQ(AddMM7MessageIDTracking(std::string(256, 'k').c_str(), "l1"), 0);
  // A remote id of 255 characters is the longest taken, while an over-long local id is cut to 255.
  // Find's buffer has room for 299, so the cut is not its doing.
  EXPECT_NE(AddMM7MessageIDTracking(std::string(255, 'k').c_str(), std::string(400, 'v').c_str()), 0);
  EXPECT_EQ(Find(std::string(255, 'k').c_str()), std::string(255, 'v'));
}

}  // namespace
