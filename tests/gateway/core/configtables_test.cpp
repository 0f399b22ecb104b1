// The address-mask and preferred-routing tables built from SMSGW.INI.
#include "gateway/core/configtables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/settings.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

// Copies a table into a vector so that tests can compare it by value. A filled table must also
// hold a null pointer just past its last entry, at index Count. A table whose Entries is null
// skips that check and, with Count 0, gives an empty vector.
std::vector<std::string> Entries(const TextTable& t) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < t.Count; ++i) out.push_back(t.Entries[i]);
  if (t.Entries) {
    EXPECT_EQ(t.Entries[t.Count], nullptr);
  }
  return out;
}

class ConfigTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
  }
  // The tables are globals that outlive the fixture, so they are freed here, or the next test
  // would start with this one's entries.
  void TearDown() override {
    FreeConfigurationTables();
    SMSIniSetFilename(nullptr);
  }
  testsupport::TempDir dir_;
};

TEST_F(ConfigTablesTest, AddressListsStopAtTheFirstEmptyValue) {
  // Allowed3 is missing, so the list ends after Allowed2 and Allowed4 is not taken. Blocked
  // entries are numbered on their own.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"),
                                         "[IPRestrictions]\nAllowed1=10.0.0.*\nAllowed2=192.168.1.5\n"
                                         "Allowed4=172.16.0.1\nBlocked1=10.0.0.66\n"));
  ReloadGatewaySettings();  // as main loads the settings before the tables
  LoadIPRestrictionLists();
  EXPECT_EQ(Entries(IPRestrictions.Allowed), (std::vector<std::string>{"10.0.0.*", "192.168.1.5"}));
  EXPECT_EQ(Entries(IPRestrictions.Blocked), (std::vector<std::string>{"10.0.0.66"}));

  // Loading again from a file without the section must replace the old lists, not add to them. An
  // empty list has a null Entries, not an array holding just the terminator.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\nWebPort=1\n"));
  ReloadGatewaySettings();  // as main loads the settings before the tables
  LoadIPRestrictionLists();
  EXPECT_EQ(IPRestrictions.Allowed.Count, 0u);
  EXPECT_EQ(IPRestrictions.Allowed.Entries, nullptr);
}

TEST_F(ConfigTablesTest, PreferredRoutesAndSendersOfLinkSections) {
  ASSERT_TRUE(testsupport::WriteFileText(
      dir_.File("SMSGW.INI"),
      "[SMSGW]\nRoute1=ignored\n"
      "[Modem - GSM1]\nRoute1=!44*\nRoute2=sender=123\nRoute4=after gap\n"
      "PhoneNumber=111, 222,\t333,\n"
      "[SMPP - Op\\x5BA\\x5D]\nRoute1=31*\nSenderAddress=999\n"
      "[http - lower]\nPhoneNumber=555\n"
      "[SDKLINK - VirtualSMSC]\nRoute1=77*\n"
      "[Other]\nRoute1=x\nPhoneNumber=1\n"));
  ReloadGatewaySettings();  // as main loads the settings before the tables
  LoadPreferredTables();
  // Entries follow the order of the sections, then of the route numbers. Route4 is lost because
  // Route3 is missing, and [SMSGW] and [Other] add nothing. The "Modem - " prefix is dropped from
  // the link name, other prefixes stay, and \x5B and \x5D become brackets.
  EXPECT_EQ(Entries(PreferredRouteTable),
            (std::vector<std::string>{"!44*,GSM1", "=sender=123,GSM1", "31*,SMPP - Op[A]",
                                      "77*,SDKLINK - VirtualSMSC"}));
  // PhoneNumber is split at commas, blanks and tabs around a number are dropped, and the trailing
  // comma adds no empty entry.
  EXPECT_EQ(Entries(PreferredSenderTable),
            (std::vector<std::string>{"111,GSM1", "222,GSM1", "333,GSM1", "999,SMPP - Op[A]",
                                      "555,http - lower"}));
}

}  // namespace
