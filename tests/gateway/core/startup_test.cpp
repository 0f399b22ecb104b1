// The receive markers of the accounts and the configuration files at start.
#include "gateway/core/startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

// Runs the start-up steps in a temporary data directory and checks which files they leave there.
// SetUp points the data directory at dir_ before each test, so account records, folders and INI
// files all land in it. AddAccount writes the login switches that UpdateReceiveMarkers reads
// later, and Marker gives the path where that call creates or deletes the flag file. TearDown
// hands nullptr to both INI name setters when a test ends.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1); }
  void TearDown() override {
    SMSIniSetFilename(nullptr);
    MMSCIniSetFilename(nullptr);
  }
  void AddAccount(const char* name, bool smpp, bool smtp) {
    SMSAccountRecord record;
    std::memset(&record, 0, sizeof record);
    // The memset above and the size less one keep the last octet NUL, however long the name is.
    std::strncpy(record.UserName, name, sizeof record.UserName - 1);
    record.EnableSmppLogin = smpp;
    record.EnableSmtpLogin = smtp;
    SMSUserFileHandle handle = nullptr;
    // A failed ASSERT here leaves this helper but not the calling test, which carries on.
    ASSERT_TRUE(SMSOpenUserFile(&handle, SMS_GENERIC_READ | SMS_GENERIC_WRITE));
    EXPECT_TRUE(SMSAddUser(handle, &record));
    SMSCloseUserFile(handle);
  }
  std::string Marker(const std::string& account) { return dir_.File("USERS/" + account + "/RECV.FLG"); }
  testsupport::TempDir dir_;
};

TEST_F(StartupTest, ReceiveMarkerFollowsTheLoginSwitches) {
  InitConfigurationFiles();
  AddAccount("alice", true, false);  // SMPP login: gets the marker
  AddAccount("bob", false, true);    // SMTP login: gets it too
  AddAccount("carol", false, false); // neither: loses an old one
  AddAccount("dave", true, false);   // no folder: nothing is created
  for (const char* name : {"alice", "bob", "carol"}) {
    ASSERT_EQ(CreateFolders(dir_.File(std::string("USERS/") + name).c_str(), false), 1);
  }
  // Carol's folder must exist before this write, so the loop above comes first.
  ASSERT_TRUE(testsupport::WriteFileText(Marker("carol"), ""));

  UpdateReceiveMarkers();
  EXPECT_TRUE(testsupport::FileExists(Marker("alice")));
  EXPECT_TRUE(testsupport::FileExists(Marker("bob")));
  EXPECT_FALSE(testsupport::FileExists(Marker("carol")));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("USERS/dave")));

  // Switching both logins off removes the marker at the next start.
  AddAccount("alice", false, false);
  // The second record for alice must replace the first, or the marker would stay.
  UpdateReceiveMarkers();
  EXPECT_FALSE(testsupport::FileExists(Marker("alice")));
}

TEST_F(StartupTest, ConfigurationFilesAreCreatedEmptyAndKept) {
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\nWebPort=9000\n"));
  InitConfigurationFiles();
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("SMSGW.INI"), &text));
  EXPECT_EQ(text, "[SMSGW]\nWebPort=9000\n");
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSC.INI"), &text));
  EXPECT_EQ(text, "");
  char value[16];
  // The default is empty, so "9000" can come from the file alone.
  SMSIniGetProfileString("SMSGW", "WebPort", "", value, sizeof value);
  EXPECT_STREQ(value, "9000");
}

}  // namespace
