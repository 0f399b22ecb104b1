// A fresh data folder for each queue-store test, the settings record reset,
// and helpers to set SMSGW.INI keys and to read and write files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/storesettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    SMSIniSetFilename(nullptr);
    MMSCIniSetFilename(nullptr);
    QueueStoreSettings = StoreSettings();
    // The store's configuration of the last test named files of its folder.
    ReloadStoreSettings();
  }
  void TearDown() override { SetClockSource(nullptr); }

  // The data folder, ending with "/".
  std::string Data() const { return dir_.Path() + "/"; }
  std::string Data(const std::string& rel) const { return dir_.Path() + "/" + rel; }

  void SetIni(const char* section, const char* key, const char* value) {
    ASSERT_EQ(IniWriteString(section, key, value, Data("SMSGW.INI").c_str()), 1);
    SettingsChanged();
  }
  // The changed file becomes the next configuration, as the settings
  // watcher would make it. A program with a configuration of its own
  // reloads that instead (it publishes the store's as well).
  virtual void SettingsChanged() { ReloadStoreSettings(); }

  // Writes a file (folders created) with the given text.
  void Put(const std::string& path, const std::string& text) {
    CreateFolders(path.c_str(), true);
    ASSERT_TRUE(testsupport::WriteFileText(path, text)) << path;
  }

  static std::string Read(const std::string& path) {
    std::string text;
    testsupport::ReadFileText(path, &text);
    return text;
  }

  testsupport::TempDir dir_;
};

// A descriptor closed when it goes out of scope.
struct OpenFile {
  explicit OpenFile(const std::string& path, int flags = O_RDWR) : fd(open(path.c_str(), flags)) {}
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

// Runs this test binary again as a child process in one of the modes of
// store_child.cpp (OXEL_STORE_CHILD=mode), with the same data folder and the
// extra environment entries given. The child is started and left running.
bool StartStoreChild(testsupport::BackgroundProcess* child, const std::string& mode,
                     const std::vector<std::string>& env);
// The same, waiting for the child to end. Returns its exit status.
int RunStoreChild(const std::string& mode, const std::vector<std::string>& env);
