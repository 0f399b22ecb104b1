// A fresh data folder with its own SMSGW.INI for each link test, and the
// gateway settings and clock put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gateway/core/configtables.h"
#include "gateway/core/settings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

class LinkRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    SMSIniSetFilename(Data("SMSGW.INI").c_str());
    saved_ = Settings;
  }
  void TearDown() override {
    FreeConfigurationTables();
    SMSIniSetFilename(nullptr);
    SetClockSource(nullptr);
    Settings = saved_;
  }

  // The data folder, ending with "/", and a path in it.
  std::string Data(const std::string& rel = "") const { return dir_.Path() + "/" + rel; }

  // Replaces SMSGW.INI, takes it into the configuration and builds the route
  // and sender tables from it, as main does at start.
  void Configure(const std::string& ini) {
    ASSERT_TRUE(WriteFileAtomic(Data("SMSGW.INI").c_str(), ini.data(), ini.size()));
    // The gateway takes a changed file into its next configuration.
    ReloadGatewaySettings();
    FreeConfigurationTables();
    LoadPreferredTables();
  }

  // Writes a file, making its folders.
  void Put(const std::string& path, const std::string& text) {
    ASSERT_EQ(CreateFolders(path.c_str(), true), 1);
    ASSERT_TRUE(testsupport::WriteFileText(path, text)) << path;
  }

  // Runs the test in virtual time, starting at unix_ms (0: the fake clock's
  // own start). The clock lives as long as the test object, so TearDown may
  // still read it.
  FakeClock& UseFakeClock(int64_t unix_ms = 0) {
    if (unix_ms) clock_.Set(unix_ms);
    SetClockSource(&clock_);
    return clock_;
  }

  static std::string Read(const std::string& path) {
    std::string text;
    testsupport::ReadFileText(path, &text);
    return text;
  }

  testsupport::TempDir dir_;
  GatewaySettings saved_;
  FakeClock clock_;
};
