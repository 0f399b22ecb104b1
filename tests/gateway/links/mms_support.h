// Received MMS tests: a data folder with SMSGW.INI and MMSC.INI, and the
// PDUs of tests/peers/mms_fixtures.py.
#pragma once

#include <string>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "store/storesettings.h"
#include "tests/gateway/links/links_fixture.h"
#include "tests/support/testsupport.h"

// Gives received-MMS tests a data folder with both INI files loaded and the PDU fixtures written
// by the Python script. SetUp sets the MMSC.INI name before Configure, because Configure reloads
// the store settings. TearDown clears that name and reloads last, so a later test does not keep
// this one's settings.
class ReceivedMmsTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    MMSCIniSetFilename(Data("MMSC.INI").c_str());
    Configure("[SMSGW]\r\n", "[MMSC]\r\n");
    std::string dir = Data("fixtures");
    testsupport::ProcessResult r =
        testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_fixtures.py", dir});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void TearDown() override {
    MMSCIniSetFilename(nullptr);
    LinkRulesTest::TearDown();
    ReloadStoreSettings();
  }

  // Both files, taken into the gateway's and the store's configuration.
  void Configure(const std::string& smsgw, const std::string& mmsc) {
    ASSERT_TRUE(WriteFileAtomic(Data("MMSC.INI").c_str(), mmsc.data(), mmsc.size()));
    LinkRulesTest::Configure(smsgw);
    ReloadStoreSettings();
  }

  std::vector<uint8_t> Fixture(const std::string& name) {
    std::string text = Read(Data("fixtures/" + name));
    // EXPECT, because a gtest ASSERT cannot be used in a function that returns a value.
    EXPECT_FALSE(text.empty()) << name;
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  std::string FixtureText(const std::string& name) { return Read(Data("fixtures/" + name)); }
};
