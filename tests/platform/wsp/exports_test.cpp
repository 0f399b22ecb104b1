// The shared library as the programs see it: exactly its 15 entries, bound
// by the gateway's LoadWSPLibrary, and the dial-up and modem driver entries
// answering at once through the bound pointers.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wsp/oxelwsp.h"
#include "store/binders.h"
#include "tests/platform/wsp/wsptestdata.h"
#include "tests/support/testsupport.h"

namespace {

// The first test compares the dynamic symbols that nm lists with the names in kOxelwspEntryNames,
// and the second loads the library and calls entries through pointers looked up by enum value.
// LoadWSPLibrary must succeed before a looked-up address is cast and called. The log is read last,
// because the checks look for lines left by the calls above them.
testing::Environment* const kDataFolder = testing::AddGlobalTestEnvironment(new wsptest::DataFolder);

TEST(OxelwspExports, ExactlyTheFifteenEntries) {
  auto r = testsupport::RunProcess(
      {"nm", "-D", "--defined-only", testsupport::BinDir() + "/liboxelwsp.so"});
  // With no nm output to parse, stop here and show its error text rather than report every name as
  // missing.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  // For a defined symbol nm prints address, kind and name, so reading three words at a time stays
  // in step with the lines.
  std::string address, kind, name;
  while (lines >> address >> kind >> name) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (size_t i = 0; i < kOxelwspEntryCount; ++i) expected.push_back(kOxelwspEntryNames[i].name);
  std::sort(expected.begin(), expected.end());
  // Both lists are sorted, so order does not matter, and comparing them whole fails on an extra
  // export as well as on a missing one.
  EXPECT_EQ(names, expected);
}

TEST(OxelwspExports, GatewayBindsTheLibrary) {
  ASSERT_NE(LoadWSPLibrary(), nullptr);
  // The index serves both as enum value and as position in the name table, so the two must keep
  // the same order.
  for (size_t i = 0; i < kOxelwspEntryCount; ++i) {
    EXPECT_NE(OxelwspEntryAddress(static_cast<OxelwspEntry>(i)), nullptr) << kOxelwspEntryNames[i].name;
  }
  // decltype takes the signature from the header without evaluating the name, so the cast follows
  // the declaration.
  auto dial = reinterpret_cast<decltype(&WSPRasDial)>(OxelwspEntryAddress(kWSPRasDial));
  EXPECT_EQ(dial("Profile", "internet", "user", "secret", "10.0.0.1"), 0);
  reinterpret_cast<decltype(&WSPRasHangUp)>(OxelwspEntryAddress(kWSPRasHangUp))("Profile");

  char text[64] = "x";
  auto error_text =
      reinterpret_cast<decltype(&WSPRasGetErrorString)>(OxelwspEntryAddress(kWSPRasGetErrorString));
  EXPECT_EQ(error_text(691, text, sizeof text), 1);
  EXPECT_NE(std::string(text).find("691"), std::string::npos);
  char small[8];
  error_text(691, small, sizeof small);
  EXPECT_EQ(std::string(small).size(), 7u);  // cut to its room

  // The buffers start non-empty, so the empty strings below prove that the entries wrote to them.
  char user[16] = "u", password[16] = "p", modem[16] = "m";
  EXPECT_EQ(reinterpret_cast<decltype(&RasGetUserAndPassword)>(OxelwspEntryAddress(kRasGetUserAndPassword))(
                "Profile", user, sizeof user, password, sizeof password),
            0);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
  EXPECT_EQ(reinterpret_cast<decltype(&RasGetModemName)>(OxelwspEntryAddress(kRasGetModemName))(
                "Profile", modem, sizeof modem),
            0);
  EXPECT_STREQ(modem, "");
  EXPECT_EQ(reinterpret_cast<decltype(&RasLoadListOrComboBox)>(OxelwspEntryAddress(kRasLoadListOrComboBox))(
                nullptr, nullptr),
            0);
  EXPECT_EQ(reinterpret_cast<decltype(&ModemGetCIDForAPN)>(OxelwspEntryAddress(kModemGetCIDForAPN))(
                "GSM1", "internet"),
            0);
  EXPECT_EQ(reinterpret_cast<decltype(&ModemDriverUpdateInitStrings)>(
                OxelwspEntryAddress(kModemDriverUpdateInitStrings))("GSM1", "AT"),
            0);
  reinterpret_cast<decltype(&ModemReset)>(OxelwspEntryAddress(kModemReset))("GSM1");

  // The modem entries through the bound library.
  auto allocate = reinterpret_cast<decltype(&ModemAllocate)>(OxelwspEntryAddress(kModemAllocate));
  auto requested = reinterpret_cast<decltype(&ModemRequested)>(OxelwspEntryAddress(kModemRequested));
  auto release = reinterpret_cast<decltype(&ModemRelease)>(OxelwspEntryAddress(kModemRelease));
  volatile int32_t stop = 0;
  ModemHandle h = allocate("GSM9", 0, &stop);
  ASSERT_NE(h, nullptr);
  // A wait of 0 on a held modem fails at once, even inside the process that holds it, and leaves
  // no request behind for the holder to see.
  EXPECT_EQ(allocate("GSM9", 0, &stop), nullptr);
  EXPECT_EQ(requested(h), 0);
  release(h);

  // The library's lines are in its own log, not in the program's.
  std::string log;
  ASSERT_TRUE(testsupport::ReadFileText(wsptest::DataFolder::Path() + "/LOGS/OXELWSPDEBUG.LOG", &log));
  EXPECT_NE(log.find("ModemReset - GSM1"), std::string::npos) << log;
  EXPECT_NE(log.find("WSPRasDial - Profile"), std::string::npos) << log;
  // This is the password given to the dial entry above.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

}  // namespace
