// The push and provisioning encoders take the gateway's keys from the
// current configuration: a changed file changes the next call's output.
#include "gateway/core/pushsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

class PushSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), ""));
  }
  void TearDown() override {
    // InstallProvisioningSettingsSource leaves its source in place after a test body ends;
    // clearing it keeps later tests in this process from using it.
    SetOmaProvSettingsSource(nullptr);
    SMSIniSetFilename(nullptr);
    MMSCIniSetFilename(nullptr);
  }
  // Replaces the whole file, so keys from an earlier Write are gone, then reloads so that
  // CurrentGatewayConfig gives the new values.
  void Write(const std::string& lines) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\n" + lines));
    ReloadGatewaySettings();
  }
  static std::string CompileWlan() {
    const char* xml = "<wap-provisioningdoc><characteristic type=\"WLAN\"/></wap-provisioningdoc>";
    std::vector<uint8_t> out(2048);
    // Starts at zero so that a compile that sets no length gives an empty string, which fails the
    // callers' checks.
    uint32_t length = 0;
    OTAOMACompile(xml, out.data(), static_cast<uint32_t>(out.size()), &length, true, true, nullptr, nullptr);
    return std::string(out.begin(), out.begin() + length);
  }
  testsupport::TempDir dir_;
};

TEST_F(PushSettingsTest, ProvisioningKeysAreReadAtEveryCall) {
  Write("");
  OmaProvSettings d = CurrentOmaProvSettings();
  EXPECT_FALSE(d.UseOMAProvCont12);
  EXPECT_FALSE(d.DisableOMACodePageSwitch);
  EXPECT_TRUE(d.OTAUseWBXMLStringTable);
  InstallProvisioningSettingsSource();
  EXPECT_EQ(CompileWlan().size(), 15u);  // "WLAN" as text
  // The source was installed before this write; the different bytes below show that it looks the
  // settings up at each compile.
  Write("UseOMAProvCont12=Yes\nDisableOMACodePageSwitch=1\nOTAUseWBXMLStringTable=No\n");
  OmaProvSettings s = CurrentOmaProvSettings();
  EXPECT_TRUE(s.UseOMAProvCont12);
  EXPECT_TRUE(s.DisableOMACodePageSwitch);
  EXPECT_FALSE(s.OTAUseWBXMLStringTable);
  // The length 10 is passed because the fourth byte is zero; without it the string would end after
  // three bytes.
  EXPECT_EQ(CompileWlan(), std::string("\x03\x0B\x6A\x00\x45\x86\x50\xBC\x01\x01", 10));
}

TEST_F(PushSettingsTest, HeaderBlockKeys) {
  Write("WAPPushInitiatorURI=abc\nWAPPushFlag=1\nWAPPushIncludeDate=No\n");
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  WapPushHeaderSettings s = WapPushHeaderSettingsOf(config->Values);
  char text[100] = "";
  ASSERT_TRUE(BuildWAPPushHeaderHex(text, sizeof text, "B0", "", "", s));
  // 08 counts the eight bytes after it; 61 62 63 00 is the configured abc with its closing zero.
  EXPECT_STREQ(text, "08B0B161626300B481");
}

}  // namespace
