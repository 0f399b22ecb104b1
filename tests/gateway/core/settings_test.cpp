// The settings record as main reads it from SMSGW.INI and MMSC.INI.
#include "gateway/core/settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

// Points the data directory and both INI file names at a fresh temporary folder. The file names
// are process-wide, so TearDown clears them before the folder goes away. Neither file exists until
// a test writes it.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
  }
  void TearDown() override {
    SMSIniSetFilename(nullptr);
    MMSCIniSetFilename(nullptr);
  }
  // Replaces the whole file. The first argument lands under [SMSGW]; the second follows it
  // unchanged, so it must bring its own section header if it belongs elsewhere. Even with empty
  // arguments the file holds the header line and is not an empty file.
  void WriteSmsIni(const std::string& smsgw_lines, const std::string& more = "") {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\n" + smsgw_lines + more));
  }
  void WriteMmscIni(const std::string& text) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), text));
  }
  // Fills a separate record straight from the files, so a test that uses it needs no
  // ReloadGatewaySettings after writing.
  GatewaySettings Load() {
    GatewaySettings s;
    LoadGatewaySettings(&s);
    return s;
  }
  testsupport::TempDir dir_;
};

TEST_F(SettingsTest, EmptyFilesGiveEveryDefault) {
  WriteSmsIni("");
  WriteMmscIni("");
  GatewaySettings s = Load();
  EXPECT_STREQ(s.ProductTitle, "Qor SMS/MMS Gateway v2010.01.06");
  EXPECT_FALSE(s.Debug);
  EXPECT_FALSE(s.Debug2);
  EXPECT_EQ(s.DefaultMsgLimitPerDay, -1);
  EXPECT_EQ(s.DefaultMsgLimitPerMonth, -1);
  EXPECT_EQ(s.UserQueueThreshold, 10u);
  EXPECT_TRUE(s.SeparateUserQueues);
  EXPECT_EQ(s.MaxRingToneFragmentCount, 6);
  // The key is given in units of 1048576 bytes and the field holds bytes, so the default of 512 is
  // stored as 536870912.
  EXPECT_EQ(s.DebugMaxSize, 512ull * 1048576ull);
  EXPECT_EQ(s.MaxQDirEntries, 10000);
  EXPECT_TRUE(s.AccountingKeepAlive);
  EXPECT_TRUE(s.TwoWayKeepAlive);
  EXPECT_TRUE(s.AccountingExtended);
  EXPECT_TRUE(s.SmppSubmitAsyncHelperThread);
  EXPECT_TRUE(s.EnableBulkQ);
  EXPECT_FALSE(s.UseGlobalTAPI);
  EXPECT_EQ(s.IPModemMaxBytes, 1);
  EXPECT_EQ(s.ModemMaxBytesPerSend, 16);
  EXPECT_STREQ(s.MessageIDPrefix, "");
  EXPECT_EQ(s.BinaryDCS, 0xF5);
  EXPECT_EQ(s.LongTextDCS, 0);
  EXPECT_TRUE(s.Nokia3510Compatible);
  EXPECT_FALSE(s.ShortMMSNotification);
  EXPECT_TRUE(s.EMailAutoSmil);
  EXPECT_STREQ(s.EMailAutoSmilParDurText, "<par dur=\"3s\">");
  EXPECT_STREQ(s.EMailAutoSmilParDurImage, "<par dur=\"5s\">");
  EXPECT_STREQ(s.EMailAutoSmilParDurVideo, "<par dur=\"11s\">");
  EXPECT_STREQ(s.EMailAutoSmilHeader, "");
  EXPECT_FALSE(s.IPNotifyConfigured);
  EXPECT_FALSE(s.SDKLinkEnabled);
  EXPECT_TRUE(s.EnableReceiptProcessing);
  EXPECT_EQ(s.TwoWaySMSThreadCount, 1);
  EXPECT_EQ(s.ExtraHttpArgList[0], '\0');

  // The record without any file read holds the same defaults.
  GatewaySettings d;
  // Gets the defaults without the loader. Comparing a few fields guards against the two ways of
  // filling a record drifting apart.
  SetDefaultGatewaySettings(&d);
  EXPECT_EQ(d.MaxQDirEntries, s.MaxQDirEntries);
  EXPECT_EQ(d.DebugMaxSize, s.DebugMaxSize);
  EXPECT_EQ(d.WebPort, 8800);
  EXPECT_STREQ(d.EMailAutoSmilParDurVideo, s.EMailAutoSmilParDurVideo);
}

// One key written into [SMSGW], the field it lands in, and the value read.
TEST_F(SettingsTest, KeysReadAsNumbersFlagsAndCodes) {
  struct Case {
    const char* line;
    // Returns a 64-bit integer so that flags, signed limits and byte sizes can share one table and
    // one comparison.
    std::function<int64_t(const GatewaySettings&)> field;
    int64_t expected;
  };
  // A bad value does not always fall back to the value used for a missing key: MaxQDirEntries is
  // 10000 when absent but 1000000 when it is 0 or not a number. The DCS keys are read as
  // hexadecimal and stop after two digits, so 1A7 gives 0x1A, while x1 has no leading digit and
  // gives the default. DebugMaxSize=4096 becomes 4294967296 bytes, one more than 32 bits can hold,
  // so the multiplication must be done in 64 bits.
  const Case cases[] = {
      {"MaxQDirEntries=0", [](const GatewaySettings& s) { return s.MaxQDirEntries; }, 1000000},
      {"MaxQDirEntries=many", [](const GatewaySettings& s) { return s.MaxQDirEntries; }, 1000000},
      {"MaxQDirEntries=500", [](const GatewaySettings& s) { return s.MaxQDirEntries; }, 500},
      {"DebugMaxSize=0", [](const GatewaySettings& s) { return (int64_t)s.DebugMaxSize; }, 0},
      {"DebugMaxSize=1", [](const GatewaySettings& s) { return (int64_t)s.DebugMaxSize; }, 1048576},
      // A value that is not a number is reported, and the default used.
      {"DebugMaxSize=big", [](const GatewaySettings& s) { return (int64_t)s.DebugMaxSize; },
       512ll * 1048576ll},
      {"DebugMaxSize=4096", [](const GatewaySettings& s) { return (int64_t)s.DebugMaxSize; },
       4096ll * 1048576ll},
      {"UserQueueThreshold=x", [](const GatewaySettings& s) { return (int64_t)s.UserQueueThreshold; }, 10},
      {"UserQueueThreshold=25", [](const GatewaySettings& s) { return (int64_t)s.UserQueueThreshold; }, 25},
      {"DefaultMsgLimitPerDay=0", [](const GatewaySettings& s) { return s.DefaultMsgLimitPerDay; }, -1},
      {"DefaultMsgLimitPerDay=12", [](const GatewaySettings& s) { return s.DefaultMsgLimitPerDay; }, 12},
      // A limit keeps the number written before a typo (reported), so a
      // typo never lifts the limit.
      {"DefaultMsgLimitPerMonth=12abc", [](const GatewaySettings& s) { return s.DefaultMsgLimitPerMonth; }, 12},
      {"DefaultMsgLimitPerMonth=-5", [](const GatewaySettings& s) { return s.DefaultMsgLimitPerMonth; }, -1},
      {"MaxRingToneFragmentCount=0", [](const GatewaySettings& s) { return s.MaxRingToneFragmentCount; }, 6},
      {"IPModemMaxBytes=0", [](const GatewaySettings& s) { return s.IPModemMaxBytes; }, 1},
      {"ModemMaxBytesPerSend=0", [](const GatewaySettings& s) { return s.ModemMaxBytesPerSend; }, 16},
      {"ModemMaxBytesPerSend=64", [](const GatewaySettings& s) { return s.ModemMaxBytesPerSend; }, 64},
      {"ModemSendDelay=99999999999", [](const GatewaySettings& s) { return s.ModemSendDelay; }, 0},
      {"BinaryDCS=4", [](const GatewaySettings& s) { return s.BinaryDCS; }, 0x04},
      {"BinaryDCS=f5", [](const GatewaySettings& s) { return s.BinaryDCS; }, 0xF5},
      {"BinaryDCS=x1", [](const GatewaySettings& s) { return s.BinaryDCS; }, 0xF5},
      {"BinaryDCS=1A7", [](const GatewaySettings& s) { return s.BinaryDCS; }, 0x1A},
      {"LongTextDCS=x1", [](const GatewaySettings& s) { return s.LongTextDCS; }, 0},
      {"LongTextDCS=8", [](const GatewaySettings& s) { return s.LongTextDCS; }, 8},
      {"Debug=yes", [](const GatewaySettings& s) { return s.Debug; }, 1},
      {"Debug=1", [](const GatewaySettings& s) { return s.Debug; }, 1},
      {"Debug=true", [](const GatewaySettings& s) { return s.Debug; }, 1},
      {"Debug=on", [](const GatewaySettings& s) { return s.Debug; }, 1},
      {"Debug=Off", [](const GatewaySettings& s) { return s.Debug; }, 0},
      {"SeparateUserQueues=No", [](const GatewaySettings& s) { return s.SeparateUserQueues; }, 0},
      {"2WayKeepAlive=no", [](const GatewaySettings& s) { return s.TwoWayKeepAlive; }, 0},
      {"EnableReceiptProcessing=No", [](const GatewaySettings& s) { return s.EnableReceiptProcessing; }, 0},
      {"2WaySMSThreadCount=3", [](const GatewaySettings& s) { return s.TwoWaySMSThreadCount; }, 3},
      {"2WaySMSThreadCount=lots", [](const GatewaySettings& s) { return s.TwoWaySMSThreadCount; }, 1},
      {"SDKLinkEnabled=Y", [](const GatewaySettings& s) { return s.SDKLinkEnabled; }, 1},
      {"DisableOutLog=Yes", [](const GatewaySettings& s) { return s.DisableOutLog; }, 1},
      {"FlushOutLog=1", [](const GatewaySettings& s) { return s.FlushOutLog; }, 1},
  };
  for (const Case& c : cases) {
    // Each case rewrites the file with its single key, so no value carries over from the case
    // before. MMSC.INI is not created in this test, so these loads also run without it.
    WriteSmsIni(std::string(c.line) + "\n");
    GatewaySettings s = Load();
    EXPECT_EQ(c.field(s), c.expected) << c.line;
  }
}

TEST_F(SettingsTest, TextKeysAndTheirForms) {
  // Comma and semicolon both separate names. The three names with their NULs take 4 + 6 + 4 bytes
  // and the closing NUL makes 15, the length compared below; a plain string comparison would stop
  // after the first name.
  WriteSmsIni("SMSAccountingURL=http://acct.example/cb\nExtraHttpArgList=ref,batch;tag\n"
              "MessageIDPrefix=../GW\n");
  // The general duration of 7s applies to text and video, while the image key overrides it with
  // 2s. The doubled backslashes put the two characters \r or \n into the file, and the loader must
  // turn them into real line breaks.
  WriteMmscIni("[MMSC]\nEMailAutoSmilParDur=7s\nEMailAutoSmilParDurImage=2s\n"
               "EMailAutoSmilHeader=<head>\\r\\n<layout/>\\n</head>\n"
               "[IPNotify]\n+4479=10.0.0.9\n");
  GatewaySettings s = Load();
  EXPECT_STREQ(s.SMSAccountingURL, "http://acct.example/cb");
  EXPECT_STREQ(s.EMailAutoSmilParDurText, "<par dur=\"7s\">");
  EXPECT_STREQ(s.EMailAutoSmilParDurImage, "<par dur=\"2s\">");
  EXPECT_STREQ(s.EMailAutoSmilParDurVideo, "<par dur=\"7s\">");
  EXPECT_STREQ(s.EMailAutoSmilHeader, "<head>\r\n<layout/>\n</head>");
  EXPECT_TRUE(s.IPNotifyConfigured);
  // The name list: each name ended by a NUL, the list by a second one.
  EXPECT_EQ(std::memcmp(s.ExtraHttpArgList, "ref\0batch\0tag\0\0", 15), 0);
  // A prefix cannot lead a queue file into another folder.
  EXPECT_EQ(std::strchr(s.MessageIDPrefix, '/'), nullptr) << s.MessageIDPrefix;
}

// Keeps the order of the reports, which LinkLinesAreCheckedAtLoad depends on when it compares
// whole lists.
std::vector<std::string> ReportTexts(const SettingReports& reports) {
  std::vector<std::string> out;
  for (const SettingReport& r : reports) out.push_back(r.Text());
  return out;
}

// Every row of the table: its default is a value it accepts, and a number
// past its range or a number with a stray letter is reported with the text
// given and the default used.
TEST_F(SettingsTest, EveryKeyHasItsDefaultAndItsRangeIsEnforced) {
  WriteSmsIni("");
  WriteMmscIni("");
  EXPECT_TRUE(ReloadGatewaySettings()->Reports.size() <= 1u);  // at most: SMSGW.INI is empty
  for (const SettingRow<GatewaySettings>& row : GatewaySettingRows()) {
    SCOPED_TRACE(row.key);
    GatewaySettings scratch;
    std::string reason, used;
    // A row flagged kSettingEmptyIsMissing with an empty default is left out: empty text means a
    // missing key there, so there is no default text to apply.
    if (!(row.flags & kSettingEmptyIsMissing) || *row.def) {
      // Runs the default through the same parser as text from a file, writing into the row's own
      // field of the scratch record. A default that its own row would refuse fails here with the
      // reason.
      EXPECT_TRUE(ApplySettingText(row, row.field.kind, row.field.width, row.field.at(scratch), row.def, &reason,
                                   &used))
          << reason;
    }
    // Only number rows have a range to go past, so other types are done after the default check.
    if (row.type != SettingType::Number) continue;
    const char* file = row.file == 0 ? "SMSGW.INI" : "MMSC.INI";
    // One value just past the top of the range and one with a stray letter. A row with the range
    // 1-100 would be tried with 101 and 1x.
    for (const std::string& bad : {std::to_string(row.max + 1), std::to_string(row.min) + "x"}) {
      std::string line = std::string(row.key) + "=" + bad + "\n";
      if (row.file == 0) {
        // WriteSmsIni puts the line under [SMSGW], while the expected text takes the section from
        // the row. A number row of this file that belongs to another section would therefore fail
        // until this branch writes that section.
        WriteSmsIni(line);
      } else {
        // Overwrites the bad line a previous row may have left in SMSGW.INI with a valid one, so
        // that only MMSC.INI holds a bad value.
        WriteSmsIni("Debug=No\n");
        WriteMmscIni(std::string("[") + row.section + "]\n" + line);
      }
      std::vector<std::string> texts = ReportTexts(ReloadGatewaySettings()->Reports);
      // Builds the full report. For a key K in SMSGW.INI with the range 1-100 and the default 10,
      // the value 101 gives "SMSGW.INI [SMSGW] K=101: out of range (1-100), 10 used". The trailing
      // x tells the two kinds of bad value apart.
      std::string want = std::string(file) + " [" + row.section + "] " + row.key + "=" + bad + ": " +
                         (bad.back() == 'x' ? std::string("not a number")
                                            : "out of range (" + std::to_string(row.min) + "-" +
                                                  std::to_string(row.max) + ")") +
                         ", " + row.def + " used";
      // Looks for the text anywhere in the list, so further reports from the same load do not fail
      // the row.
      EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
      // Empties MMSC.INI again, so a bad line does not stay behind for the next value or a row of
      // the other file.
      WriteMmscIni("");
    }
  }
}

TEST_F(SettingsTest, BadFilesGiveDefaultsAndOneReportEach) {
  GatewaySettings defaults;
  SetDefaultGatewaySettings(&defaults);
  struct Case {
    // Puts SMSGW.INI into the bad state. The first case has to write the file directly, since
    // WriteSmsIni would leave a section header in it. The second passes the length 17, which is 7
    // + 1 + 9, to keep the NUL and the text after it. The folder case must come last, because the
    // other two need to write a file at that path.
    std::function<void()> make;
    const char* report;
  } cases[] = {
      {[&] { WriteSmsIni(""); ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "")); },
       "SMSGW.INI: empty, defaults used"},
      {[&] { ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), std::string("[SMSGW]\0Debug=Yes", 17))); },
       "SMSGW.INI: not a text file, defaults used"},
      {[&] {
         // mkdir fails while a file of that name exists, so the file left by the previous case has
         // to go first.
         unlink(dir_.File("SMSGW.INI").c_str());
         ASSERT_EQ(mkdir(dir_.File("SMSGW.INI").c_str(), 0700), 0);
       },
       "SMSGW.INI: cannot be read, defaults used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    // Gives MMSC.INI a valid line, so the single report expected below can only be about
    // SMSGW.INI.
    WriteMmscIni("[MMSC]\nEMailAutoSmil=Yes\n");
    c.make();
    std::shared_ptr<const GatewayConfig> config = ReloadGatewaySettings();
    std::vector<std::string> texts = ReportTexts(config->Reports);
    // Stops the test unless there is exactly one report, which also makes the access to the first
    // element below valid.
    ASSERT_EQ(texts.size(), 1u) << (texts.empty() ? "" : texts[0]);
    EXPECT_EQ(texts[0], c.report);
    // The second case has Debug=Yes after its NUL, so this also shows that nothing is taken from a
    // file refused as not being text.
    EXPECT_FALSE(config->Values.Debug);
    EXPECT_EQ(config->Values.DebugMaxSize, defaults.DebugMaxSize);
    EXPECT_EQ(config->Values.UserQueueThreshold, defaults.UserQueueThreshold);
  }
}

// A key given twice: the first one counts, as for every INI lookup.
TEST_F(SettingsTest, TheFirstOfTwoEqualKeysCounts) {
  // The second spelling, DEBUG, counts as the same key, so names match without regard to case. A
  // repeated section is treated like a repeated key: only the first [SMSGW] is searched.
  WriteSmsIni("Debug=Yes\nDEBUG=No\nLogRetainDays=7\nLogRetainDays=8\n", "[SMSGW]\nWebMenu=No\n");
  WriteMmscIni("[MMSC]\n");
  std::shared_ptr<const GatewayConfig> config = ReloadGatewaySettings();
  EXPECT_TRUE(config->Values.Debug);
  EXPECT_EQ(config->Values.LogRetainDays, 7);
  EXPECT_TRUE(config->Values.WebMenu);  // the second [SMSGW] is not read
  // Repeated keys and sections are passed over silently and give no report.
  EXPECT_TRUE(config->Reports.empty());
}

TEST_F(SettingsTest, LinkLinesAreCheckedAtLoad) {
  struct Case {
    const char* ini;
    std::vector<std::string> reports;
    // Names of the links that must not start. A report alone does not refuse a link: a missing
    // UserName and a section that no ModemN line names are both reported, yet neither adds a name
    // here. A bad or missing port, or a missing section, does.
    std::vector<std::string> refused;
  } cases[] = {
      {"[SMSGW]\nModem1=SMPP - 127.0.0.1:2775\n[SMPP - 127.0.0.1:2775]\nUserName=gw\n", {}, {}},
      {"[SMSGW]\nModem1=SMPP - 127.0.0.1:99999\n[SMPP - 127.0.0.1:99999]\nUserName=gw\n",
       {"SMSGW.INI [SMSGW] Modem1=SMPP - 127.0.0.1:99999: port out of range, link not started"},
       {"SMPP - 127.0.0.1:99999"}},
      {"[SMSGW]\nModem1=SMPP - 127.0.0.1:27a5\n[SMPP - 127.0.0.1:27a5]\nUserName=gw\n",
       {"SMSGW.INI [SMSGW] Modem1=SMPP - 127.0.0.1:27a5: not a port number, link not started"},
       {"SMPP - 127.0.0.1:27a5"}},
      {"[SMSGW]\nModem1=UCP - host\n[UCP - host]\nUserName=gw\n",
       {"SMSGW.INI [SMSGW] Modem1=UCP - host: no port, link not started"}, {"UCP - host"}},
      // An edited line that left its section behind.
      {"[SMSGW]\nModem1=SMPP - 10.0.0.2:2775\n[SMPP - 10.0.0.1:2775]\nUserName=gw\n",
       {"SMSGW.INI [SMSGW] Modem1=SMPP - 10.0.0.2:2775: no section [SMPP - 10.0.0.2:2775], link not started",
        "SMSGW.INI [SMPP - 10.0.0.1:2775]: no ModemN line names this link section"},
       {"SMPP - 10.0.0.2:2775"}},
      {"[SMSGW]\nModem1=CIMD - h:9971\n[CIMD - h:9971]\nPassword=x\n",
       {"SMSGW.INI [SMSGW] Modem1=CIMD - h:9971: no UserName in [CIMD - h:9971]"}, {}},
      // Kinds without host and port, and a gap in the numbering.
      {"[SMSGW]\nModem1=HTTP - example.com\nModem3=COM1:\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Written directly and not through WriteSmsIni, because each case brings its own [SMSGW]
    // header and link sections.
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), c.ini));
    std::shared_ptr<const GatewayConfig> config = ReloadGatewaySettings();
    // Compares the whole list, so an additional report, a missing one or a changed order fails the
    // case.
    EXPECT_EQ(ReportTexts(config->Reports), c.reports);
    EXPECT_EQ(config->RefusedLinks, c.refused);
    for (const std::string& name : c.refused) EXPECT_TRUE(LinkRefused(*config, name.c_str()));
  }
}

// A thread taking the configuration for every message while another rewrites
// SMSGW.INI and reloads never sees the values of two versions in one
// configuration, nor a record that disagrees with the file it came from.
TEST_F(SettingsTest, AReaderNeverSeesHalfAConfigurationWhileTheFileIsRewritten) {
  WriteMmscIni("");
  // Gives both keys the same number, so a mixture of two versions shows as two different values.
  // The atomic write keeps a reload from reading a half-written file.
  auto write = [&](int v) {
    std::string text = "[SMSGW]\nLogRetainDays=" + std::to_string(v) + "\nSMPPDataRetainDays=" +
                       std::to_string(v) + "\n";
    ASSERT_EQ(WriteFileAtomic(dir_.File("SMSGW.INI").c_str(), text.data(), text.size()), 1);
  };
  // Version 1 is loaded before the reader starts, so its first look already finds a configuration
  // made from this file.
  write(1);
  ReloadGatewaySettings();
  constexpr int kVersions = 100;
  std::atomic<bool> torn{false}, done{false};
  std::thread reader([&] {
    int last = 0;
    // Goes on until the writer is done and the last version has been seen. If done is set while
    // the reader still holds version 99, it goes round once more and picks up 100, so the final
    // reload is checked too.
    while (!done || last != kVersions) {
      // The shared pointer keeps this configuration alive and unchanged for the whole round, even
      // if a reload replaces the current one meanwhile.
      std::shared_ptr<const GatewayConfig> c = CurrentGatewayConfig();
      std::string in_file;
      c->Smsgw.ini.Find("SMSGW", "LogRetainDays", &in_file);
      int v = c->Values.LogRetainDays;
      // Three faults count: two fields from different versions, a record that differs from the
      // file content kept beside it, and a step back to an older version.
      if (v != c->Values.SMPPDataRetainDays || in_file != std::to_string(v) || v < last) {
        torn = true;
        break;
      }
      last = v;
    }
  });
  for (int v = 2; v <= kVersions; ++v) {
    write(v);
    ReloadGatewaySettings();
  }
  // Set only after the last reload, so version 100 is already current when the reader sees the
  // flag and the loop can end.
  done = true;
  reader.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(CurrentGatewayConfig()->Values.LogRetainDays, kVersions);
}

TEST(RestartTrigger, NumbersByValueOtherTextsInTextOrder) {
  struct Case {
    const char* at_start;
    const char* current;
    bool restart;
  };
  // Two numbers compare by value, so 9 to 10 restarts although 10 sorts before 9 as text, and 8 to
  // 008 does not. Blanks around a number are ignored, and numbers of 30 digits, too long for 64
  // bits, must still compare correctly. If either side is not a number, text order without regard
  // to case decides: v9 to v10 does not restart because 1 sorts before 9, while 5 to 5a does
  // because the longer text sorts later.
  const Case cases[] = {
      {"5", "6", true},       {"9", "10", true},     {"10", "9", false},  {"5", "5", false},
      {"007", "8", true},     {"8", "008", false},   {" 5", "6 ", true},  {"", "1", true},
      {"1", "", false},       {"", "", false},       {"abc", "abd", true}, {"ABD", "abc", false},
      {"abc", "ABC", false},  {"5", "5a", true},     {"v9", "v10", false},
      {"123456789012345678901234567890", "123456789012345678901234567891", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RestartTriggerIncreased(c.at_start, c.current), c.restart)
        << "'" << c.at_start << "' -> '" << c.current << "'";
  }
}

TEST_F(SettingsTest, RestartValueIsCutToFiftyCharacters) {
  // The 80 digits are longer than the limit, so the result must be the first fifty and properly
  // ended. No reload follows the write, so the value has to come from the file at the call.
  WriteSmsIni("ConfigurationUpdateTriggerRestart=" + std::string(80, '7') + "\n");
  char value[kConfigurationRestartValueSize];
  ReadConfigurationRestartValue(value, sizeof value);
  EXPECT_EQ(std::string(value), std::string(50, '7'));
}

TEST_F(SettingsTest, BindAddressOnlyWhenThisMachineHasIt) {
  struct Case {
    const char* value;
    // In network byte order, as htonl gives it; 0 means that no particular local address was
    // accepted.
    uint32_t expected;
  };
  // Only a complete dotted address that this machine carries is accepted. A host name is not
  // looked up, so localhost gives 0, and a valid start does not help: 127.0.0.1.5 is refused as a
  // whole.
  const Case cases[] = {
      {"127.0.0.1", htonl(INADDR_LOOPBACK)},
      {"192.0.2.77", 0},  // a documentation address no machine here carries
      {"", 0},
      {"localhost", 0},
      {"127.0.0.1.5", 0},
  };
  for (const Case& c : cases) {
    // No reload comes between the write and the call, so GetLocalBindAddress must see the changed
    // file by itself.
    WriteSmsIni(std::string("IPAddress=") + c.value + "\n");
    EXPECT_EQ(GetLocalBindAddress(), c.expected) << c.value;
  }
}

}  // namespace
