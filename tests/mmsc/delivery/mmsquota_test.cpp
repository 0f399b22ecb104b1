// Quotas of MMS users and VASP accounts, route counts and prepaid credits on
// a fresh data folder in virtual time: counter files read and written with
// Python's struct, the alert mail read with Python's email package, and two
// processes counting one account at once.
#include "mmsc/delivery/mmsquota.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

namespace {

int64_t LocalNoon(unsigned year, unsigned month, unsigned day) {
  LocalTime t{};
  t.Year = static_cast<uint16_t>(year);
  t.Month = static_cast<uint16_t>(month);
  t.Day = static_cast<uint16_t>(day);
  t.Hour = 12;
  return FromLocalTime(t);
}

// The counters of a counter file as Python's struct reads them (missing
// slots as 0), and a file written by it.
std::vector<uint32_t> ReadCounters(const std::string& path) {
  std::string out = Python(
      "import struct, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "assert len(data) == 1464, len(data)\n"
      "print(' '.join(str(v) for v in struct.unpack('<366I', data)))\n",
      {path});
  std::vector<uint32_t> values;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find_first_of(" \n", at);
    values.push_back(static_cast<uint32_t>(std::strtoul(out.substr(at, end - at).c_str(), nullptr, 10)));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return values;
}

// Writes slots given as "slot:value" pairs into a file of bytes bytes.
void WriteCounters(const std::string& path, size_t bytes, const std::vector<std::string>& pairs) {
  std::vector<std::string> args = {path, std::to_string(bytes)};
  args.insert(args.end(), pairs.begin(), pairs.end());
  Python(
      "import os, struct, sys\n"
      "values = [0] * 366\n"
      "for pair in sys.argv[3:]:\n"
      "    slot, value = pair.split(':')\n"
      "    values[int(slot)] = int(value)\n"
      "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
      "open(sys.argv[1], 'wb').write(struct.pack('<366I', *values)[:int(sys.argv[2])])\n",
      args);
}

void WriteCredit(const std::string& path, int32_t credit) {
  Python(
      "import os, struct, sys\n"
      "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
      "open(sys.argv[1], 'wb').write(struct.pack('<i', int(sys.argv[2])))\n",
      {path, std::to_string(credit)});
}

int32_t ReadCredit(const std::string& path) {
  return std::atoi(Python("import struct, sys\nprint(struct.unpack('<i', open(sys.argv[1], 'rb').read())[0])\n",
                          {path})
                       .c_str());
}

class MmsQuotaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    SetEventLogFolder(dir_.Path().c_str());
    sqlSMSCMessageIdCloseAll();
    SetClockSource(&clock_);
    Configure("");
  }
  void TearDown() override {
    SetClockSource(nullptr);
    SetEventLogFolder(nullptr);
    sqlSMSCMessageIdCloseAll();
  }

  void Configure(const std::string& mmsc) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\n" + mmsc));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\nAlertEMailRecip=ops@example.com\r\n"));
    ReloadMmscSettings();
    ReloadStoreSettings();
  }
  void Account(const char* name, const std::string& lines) {
    std::string folder = dir_.File(std::string("VASPIN/") + name);
    ASSERT_EQ(CreateFolders((folder + "/VASP.INI").c_str(), true), 1);
    ASSERT_TRUE(testsupport::WriteFileText(folder + "/VASP.INI", "[VASP]\r\n" + lines));
  }
  std::vector<std::string> Mails() { return ListFolder(dir_.File("MMSCOUT").c_str(), "*.RFC", EntryKind::Files); }

  testsupport::TempDir dir_;
  FakeClock clock_{LocalNoon(2028, 2, 29)};
};

}  // namespace

TEST_F(MmsQuotaTest, LeapYearSlotsAndMonthTotals) {
  Configure("DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=12\r\n");
  const char* user = "+447700900123";
  char text[kMmsQuotaTextSize];
  ASSERT_TRUE(CheckMmsQuota(user, 3, false, text, sizeof text)) << text;
  std::string file = MmsUserQuotaFile(user, 2028);
  ASSERT_FALSE(file.empty());
  std::vector<uint32_t> counters = ReadCounters(file);
  ASSERT_EQ(counters.size(), 366u);
  EXPECT_EQ(counters[59], 3u);
  // February's total includes the 29th: 8 + 3 + 2 passes 12.
  WriteCounters(file, 1464, {"31:4", "58:4", "59:3", "60:50"});
  EXPECT_TRUE(CheckMmsQuota(user, 1, true, text, sizeof text));
  EXPECT_FALSE(CheckMmsQuota(user, 2, true, text, sizeof text));
  EXPECT_STREQ(text, "MMS Account +447700900123:  message quota exceeded.  Account can generate no more than 12 "
                     "messages per month.");
  // On 30 March the month's total includes the 31st (slot 90).
  clock_.Set(LocalNoon(2028, 3, 30));
  WriteCounters(file, 1464, {"59:40", "90:11"});
  EXPECT_FALSE(CheckMmsQuota(user, 2, false, text, sizeof text));
  EXPECT_EQ(ReadCounters(file)[89], 0u);
  EXPECT_TRUE(CheckMmsQuota(user, 1, false, text, sizeof text));
  EXPECT_EQ(ReadCounters(file)[89], 1u);
}

TEST_F(MmsQuotaTest, ShortCounterFilesReadAsZerosAndAreWrittenWhole) {
  Configure("DefaultMsgLimitPerDay=5\r\nDefaultMsgLimitPerMonth=1000\r\n");
  const char* user = "+447700900124";
  std::string file = MmsUserQuotaFile(user, 2028);
  WriteCounters(file, 100, {"10:7"});
  char text[kMmsQuotaTextSize];
  EXPECT_TRUE(CheckMmsQuota(user, 5, false, text, sizeof text));
  std::vector<uint32_t> counters = ReadCounters(file);
  EXPECT_EQ(counters[10], 7u);
  EXPECT_EQ(counters[59], 5u);
  EXPECT_FALSE(CheckMmsQuota(user, 1, true, text, sizeof text));
  EXPECT_STREQ(text, "MMS Account +447700900124:  message quota exceeded.  Account can generate no more than 5 "
                     "messages per day.");
}

TEST_F(MmsQuotaTest, UserRecordLimitsNeedBothDefaults) {
  MmscUserRecord record{};
  std::snprintf(record.PhoneNumber, sizeof record.PhoneNumber, "%s", "+447700900125");
  record.MessageLimitPerDay = 50;
  ASSERT_EQ(MMSCAddUser(&record), 1);
  uint32_t day = 0, month = 0;
  Configure("DefaultMsgLimitPerDay=10\r\n");
  GetMmsMessageLimits("+447700900125", &day, &month);
  EXPECT_EQ(day, 10u);
  EXPECT_EQ(month, 0xFFFFFFFFu);
  Configure("DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=20\r\n");
  GetMmsMessageLimits("+447700900125", &day, &month);
  EXPECT_EQ(day, 50u);
  EXPECT_EQ(month, 20u);
  Configure("DefaultMsgLimitPerDay=1\r\nDefaultMsgLimitPerMonth=1\r\nDisableMMSUserStats=Yes\r\n");
  EXPECT_TRUE(CheckMmsQuota("+447700900125", 9, false, nullptr, 0));
  EXPECT_TRUE(CheckMmsQuota("localsystem", 9, false, nullptr, 0));
  ASSERT_EQ(MMSCDeleteUser("+447700900125"), 1);
}

TEST_F(MmsQuotaTest, VaspCreditIsChargedOnlyWhenItCoversTheMessages) {
  Account("acme", "MessageLimitPerDay=5\r\n");
  std::string credit = VaspCreditFile("acme");
  WriteCredit(credit, 2);
  char text[kMmsQuotaTextSize] = "";
  // Credit 2 for 3 messages: refused, nothing taken, one alert.
  EXPECT_EQ(ChargeVASPCredit("acme", text, sizeof text, 3, false), -1);
  EXPECT_STREQ(text, "VASP Account acme:  credit limit exceeded.");
  EXPECT_EQ(ReadCredit(credit), 2);
  EXPECT_FALSE(CheckVASPInQuota("VASP:acme", 3, false, text, sizeof text));
  EXPECT_EQ(ReadCredit(credit), 2);
  ASSERT_EQ(Mails().size(), 1u);
  EXPECT_TRUE(PathIsFile(dir_.File("VASPIN/acme/QUOTA.ERR").c_str()));
  std::string mail;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCOUT/" + Mails()[0]), &mail));
  EXPECT_EQ(Python("import email, sys\n"
                   "m = email.message_from_string(sys.stdin.read())\n"
                   "print(m['To']); print(m['Subject'].strip()); print(m.get_payload().splitlines()[0])\n",
                   {}, mail),
            "ops@example.com\nQorSMS Alert - Warning\nVASP Account acme:  credit limit exceeded.\n");

  // Over the daily quota: refused, and the credit is not charged.
  WriteCredit(credit, 100);
  EXPECT_FALSE(CheckMmsQuota("VASP:acme", 6, false, text, sizeof text));
  EXPECT_STREQ(text, "VASP Account acme:  message quota exceeded.  Account can generate no more than 5 messages "
                     "per day.");
  EXPECT_EQ(ReadCredit(credit), 100);
  // The second refusal of the day sends no second mail.
  EXPECT_EQ(Mails().size(), 1u);

  // Allowed: charged and counted; a check takes nothing.
  EXPECT_TRUE(CheckVASPInQuota("acme", 4, true, text, sizeof text));
  EXPECT_EQ(ReadCredit(credit), 100);
  EXPECT_TRUE(CheckVASPInQuota("acme", 4, false, text, sizeof text));
  EXPECT_EQ(ReadCredit(credit), 96);
  EXPECT_EQ(ReadCounters(VaspInQuotaFile("acme", 2028))[59], 4u);

  // A new day: the marker is old, a new alert goes out.
  clock_.Set(LocalNoon(2028, 3, 1));
  WriteCredit(credit, 0);
  EXPECT_FALSE(CheckVASPInQuota("acme", 1, false, text, sizeof text));
  EXPECT_EQ(Mails().size(), 2u);
}

TEST_F(MmsQuotaTest, CreditsOfAccountsWithoutAFile) {
  Account("plain", "");
  EXPECT_EQ(ChargeVASPCredit("localsystem", nullptr, 0, 5, false), 1000);
  EXPECT_EQ(ChargeVASPCredit("plain", nullptr, 0, 5, false), 1001);
  EXPECT_FALSE(VASPCreditFileExists("plain"));
  EXPECT_EQ(ChargeVASPCredit("../plain", nullptr, 0, 5, false), 1001);
  EXPECT_TRUE(CheckVASPInQuota("VASP:plain", 1000, false, nullptr, 0));
  WriteCredit(VaspCreditFile("plain"), -7);
  EXPECT_TRUE(VASPCreditFileExists("plain"));
  EXPECT_EQ(ChargeVASPCredit("plain", nullptr, 0, 1, true), -1);
  EXPECT_TRUE(IsVaspAddress("vasp:x"));
  EXPECT_FALSE(IsVaspAddress("VAS"));
}

TEST_F(MmsQuotaTest, RouteCountsAndUnusableFiles) {
  EXPECT_TRUE(CountVASPOutMessage("VASP:RouteA", 3, false));
  EXPECT_TRUE(CountVASPOutMessage("RouteA", 2, false));
  EXPECT_TRUE(CountVASPOutMessage("RouteA", 9, true));
  EXPECT_EQ(ReadCounters(dir_.File("VASPOUT/RouteA/2028.QTA"))[59], 5u);
  EXPECT_TRUE(CountVASPOutMessage("../RouteA", 2, false));
  EXPECT_TRUE(VaspOutQuotaFile("../RouteA", 2028).empty());

  // A quota file that cannot be opened: a limited account's check is
  // refused with a clear text, a count after acceptance passes.
  Account("blocked", "MessageLimitPerDay=5\r\n");
  ASSERT_EQ(mkdir(VaspInQuotaFile("blocked", 2028).c_str(), 0770), 0);
  char text[kMmsQuotaTextSize];
  EXPECT_FALSE(CheckVASPInQuota("blocked", 1, true, text, sizeof text));
  EXPECT_STREQ(text, "VASP Account blocked:  message quota cannot be checked now.");
  Account("open", "");
  ASSERT_EQ(mkdir(VaspInQuotaFile("open", 2028).c_str(), 0770), 0);
  EXPECT_TRUE(CheckVASPInQuota("open", 1, true, text, sizeof text));
}

// ---- Two processes counting one account ----------------------------------------------

TEST(MmsQuotaChild, Run) {
  const char* data = std::getenv("OXEL_MMSQUOTA_CHILD");
  if (!data) GTEST_SKIP() << "runs as a child of TwoProcessesLoseNoCount";
  ASSERT_EQ(SetDataDirectory(data), 1);
  MMSCIniSetFilename((std::string(data) + "/MMSC.INI").c_str());
  SMSIniSetFilename((std::string(data) + "/SMSGW.INI").c_str());
  ReloadMmscSettings();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(CheckMmsQuota("+447700900200", 1, false, nullptr, 0));
  for (int i = 0; i < 300; ++i) CountVASPOutMessage("Shared", 1, false);
}

TEST_F(MmsQuotaTest, TwoProcessesLoseNoCount) {
  SetClockSource(nullptr);
  Configure("DefaultMsgLimitPerDay=100000\r\nDefaultMsgLimitPerMonth=100000\r\n");
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::vector<std::string> argv = {self, "--gtest_filter=MmsQuotaChild.Run"};
  std::vector<std::string> env = {"OXEL_MMSQUOTA_CHILD=" + dir_.Path()};
  testsupport::BackgroundProcess a, b;
  ASSERT_TRUE(a.Start(argv, env));
  ASSERT_TRUE(b.Start(argv, env));
  EXPECT_EQ(a.Wait(120000), 0) << a.Output();
  EXPECT_EQ(b.Wait(120000), 0) << b.Output();
  LocalTime today = GetLocalTimeNow();
  std::vector<uint32_t> user = ReadCounters(MmsUserQuotaFile("+447700900200", today.Year));
  std::vector<uint32_t> route = ReadCounters(VaspOutQuotaFile("Shared", today.Year));
  uint32_t user_total = 0, route_total = 0;
  for (uint32_t v : user) user_total += v;
  for (uint32_t v : route) route_total += v;
  EXPECT_EQ(user_total, 600u);
  EXPECT_EQ(route_total, 600u);
}
