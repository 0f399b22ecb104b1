// The administrator's login over the site's settings as MMSC.INI and
// SMSGW.INI give them.
#include "mmsc/connections/mmscadminlogin.h"

#include <gtest/gtest.h>

#include <string>

#include "common/scramble.h"
#include "tests/support/testsupport.h"

namespace {

MmscAdminSettings Load(const std::string& mmsc, const std::string& smsgw) {
  testsupport::TempDir dir;
  EXPECT_TRUE(testsupport::WriteFileText(dir.File("MMSC.INI"), "[MMSC]\r\n" + mmsc));
  EXPECT_TRUE(testsupport::WriteFileText(dir.File("SMSGW.INI"), "[SMSGW]\r\n" + smsgw));
  SettingReports reports;
  SettingsFile m = ReadSettingsFile(dir.File("MMSC.INI").c_str(), &reports);
  SettingsFile s = ReadSettingsFile(dir.File("SMSGW.INI").c_str(), &reports);
  MmscAdminSettings settings;
  LoadMmscAdminSettings(m, s, &settings, &reports);
  return settings;
}

std::string Scrambled(const char* key, const char* password) {
  char out[2 * kScrambleMaxBytes + 1];
  ScramblePassword(key, password, out, sizeof out);
  return out;
}

TEST(MmscAdminLogin, PasswordsAndNames) {
  const MmscAdminSettings s =
      Load("AdminUser=Admin\r\nAdminPassword=" + Scrambled(kDefaultPasswordScrambleKey, "Secret") +
               "\r\nAdminPasswordModify=ModPw\r\nDefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=\r\n",
           "");
  EXPECT_EQ(s.DefaultMsgLimitPerDay, 10u);
  EXPECT_EQ(s.DefaultMsgLimitPerMonth, 0u);
  struct Case {
    const char* user;
    const char* password;
    bool admitted;
  } cases[] = {
      {"admin", "secret", true},  {"ADMIN", "SECRET", true}, {"admin", "modpw", true},
      {"admin", "", false},       {"admin", "secre", false}, {"admin", "secrets", false},
      {"", "secret", false},      {"root", "secret", false}, {"admin", "GWOUDOLUEMPU", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMmscAdminLogin(s, c.user, c.password), c.admitted) << c.user << c.password;
}

TEST(MmscAdminLogin, EmptyUserAndOwnKey) {
  EXPECT_FALSE(IsMmscAdminLogin(Load("AdminPasswordDelete=x\r\n", ""), "", "x"));
  const MmscAdminSettings own =
      Load("AdminUser=a\r\nAdminPassword=" + Scrambled("otherkey", "pw") + "\r\n", "PasswordScrambleKey=otherkey\r\n");
  EXPECT_TRUE(IsMmscAdminLogin(own, "a", "pw"));
  const MmscAdminSettings wrong_key = Load("AdminUser=a\r\nAdminPassword=" + Scrambled("otherkey", "pw") + "\r\n", "");
  EXPECT_FALSE(IsMmscAdminLogin(wrong_key, "a", "pw"));
}

}  // namespace
