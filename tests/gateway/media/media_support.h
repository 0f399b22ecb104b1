// A data folder, a program folder and a published media configuration for
// the tests of the media routines.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "gateway/media/mediasettings.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    program_ = dir_.File("prog") + "/";
    ASSERT_EQ(mkdir(program_.c_str(), 0770), 0);
    Publish("", "", "");
  }

  // Publishes a configuration made of the three files' texts, with the
  // program folder given (the test's own by default).
  void Publish(const std::string& smsgw, const std::string& mmsc, const std::string& mmsctype,
               const std::string& program_folder = "") {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), smsgw));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), mmsc));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCTYPE.INI"), mmsctype));
    SettingsFile a = ReadSettingsFile(dir_.File("SMSGW.INI").c_str(), nullptr);
    SettingsFile b = ReadSettingsFile(dir_.File("MMSC.INI").c_str(), nullptr);
    SettingsFile c = ReadSettingsFile(dir_.File("MMSCTYPE.INI").c_str(), nullptr);
    std::string folder = program_folder.empty() ? program_ : program_folder;
    PublishMediaConfig(BuildMediaConfig(a, b, c, folder.c_str()));
  }

  testsupport::TempDir dir_;
  std::string program_;
};
