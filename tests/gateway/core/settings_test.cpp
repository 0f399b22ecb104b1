// The settings record as main reads it from SMSGW.INI and MMSC.INI.
#include "gateway/core/settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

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
  void WriteSmsIni(const std::string& smsgw_lines, const std::string& more = "") {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\n" + smsgw_lines + more));
  }
  void WriteMmscIni(const std::string& text) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), text));
  }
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
    std::function<int64_t(const GatewaySettings&)> field;
    int64_t expected;
  };
  const Case cases[] = {
      {"MaxQDirEntries=0", [](const GatewaySettings& s) { return s.MaxQDirEntries; }, 1000000},
      {"MaxQDirEntries=many", [](const GatewaySettings& s) { return s.MaxQDirEntries; }, 1000000},
      {"MaxQDirEntries=500", [](const GatewaySettings& s) { return s.MaxQDirEntries; }, 500},
      {"DebugMaxSize=0", [](const GatewaySettings& s) { return (int64_t)s.DebugMaxSize; }, 0},
      {"DebugMaxSize=1", [](const GatewaySettings& s) { return (int64_t)s.DebugMaxSize; }, 1048576},
      {"DebugMaxSize=big", [](const GatewaySettings& s) { return (int64_t)s.DebugMaxSize; }, 0},
      {"DebugMaxSize=4096", [](const GatewaySettings& s) { return (int64_t)s.DebugMaxSize; },
       4096ll * 1048576ll},
      {"UserQueueThreshold=x", [](const GatewaySettings& s) { return (int64_t)s.UserQueueThreshold; }, 10},
      {"UserQueueThreshold=25", [](const GatewaySettings& s) { return (int64_t)s.UserQueueThreshold; }, 25},
      {"DefaultMsgLimitPerDay=0", [](const GatewaySettings& s) { return s.DefaultMsgLimitPerDay; }, -1},
      {"DefaultMsgLimitPerDay=12", [](const GatewaySettings& s) { return s.DefaultMsgLimitPerDay; }, 12},
      {"DefaultMsgLimitPerMonth=12abc", [](const GatewaySettings& s) { return s.DefaultMsgLimitPerMonth; }, 12},
      {"DefaultMsgLimitPerMonth=-5", [](const GatewaySettings& s) { return s.DefaultMsgLimitPerMonth; }, -1},
      {"MaxRingToneFragmentCount=0", [](const GatewaySettings& s) { return s.MaxRingToneFragmentCount; }, 6},
      {"IPModemMaxBytes=0", [](const GatewaySettings& s) { return s.IPModemMaxBytes; }, 1},
      {"ModemMaxBytesPerSend=0", [](const GatewaySettings& s) { return s.ModemMaxBytesPerSend; }, 16},
      {"ModemMaxBytesPerSend=64", [](const GatewaySettings& s) { return s.ModemMaxBytesPerSend; }, 64},
      {"ModemSendDelay=99999999999", [](const GatewaySettings& s) { return s.ModemSendDelay; }, INT32_MAX},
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
      {"2WaySMSThreadCount=lots", [](const GatewaySettings& s) { return s.TwoWaySMSThreadCount; }, 0},
      {"SDKLinkEnabled=Y", [](const GatewaySettings& s) { return s.SDKLinkEnabled; }, 1},
      {"DisableOutLog=Yes", [](const GatewaySettings& s) { return s.DisableOutLog; }, 1},
      {"FlushOutLog=1", [](const GatewaySettings& s) { return s.FlushOutLog; }, 1},
  };
  for (const Case& c : cases) {
    WriteSmsIni(std::string(c.line) + "\n");
    GatewaySettings s = Load();
    EXPECT_EQ(c.field(s), c.expected) << c.line;
  }
}

TEST_F(SettingsTest, TextKeysAndTheirForms) {
  WriteSmsIni("SMSAccountingURL=http://acct.example/cb\nExtraHttpArgList=ref,batch;tag\n"
              "MessageIDPrefix=../GW\n");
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

TEST(RestartTrigger, NumbersByValueOtherTextsInTextOrder) {
  struct Case {
    const char* at_start;
    const char* current;
    bool restart;
  };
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
  WriteSmsIni("ConfigurationUpdateTriggerRestart=" + std::string(80, '7') + "\n");
  char value[kConfigurationRestartValueSize];
  ReadConfigurationRestartValue(value, sizeof value);
  EXPECT_EQ(std::string(value), std::string(50, '7'));
}

TEST_F(SettingsTest, BindAddressOnlyWhenThisMachineHasIt) {
  struct Case {
    const char* value;
    uint32_t expected;
  };
  const Case cases[] = {
      {"127.0.0.1", htonl(INADDR_LOOPBACK)},
      {"192.0.2.77", 0},  // a documentation address no machine here carries
      {"", 0},
      {"localhost", 0},
      {"127.0.0.1.5", 0},
  };
  for (const Case& c : cases) {
    WriteSmsIni(std::string("IPAddress=") + c.value + "\n");
    EXPECT_EQ(GetLocalBindAddress(), c.expected) << c.value;
  }
}

}  // namespace
