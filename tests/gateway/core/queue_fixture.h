// Shared by the tests of the bulk queue, the delay queue, the housekeeping
// and the queue-size alert: a fresh data folder (StoreTest), a replaced
// clock, file listings, a Python process that holds files with flock, and
// this test binary run again as a child process (core_child.cpp).
#pragma once

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "gateway/core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/gateway/core/store/store_fixture.h"
#include "tests/support/testsupport.h"

class QueueTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Runtime.ShutdownRequested = 0;
  }
  void TearDown() override {
    Runtime.ShutdownRequested = 0;
    IgnoreBirthTimeForTest(false);
    StoreTest::TearDown();
  }
  void SettingsChanged() override { ReloadGatewaySettings(); }

  // Installs a fake clock standing at the given local time.
  FakeClock* ClockAt(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                     uint16_t second) {
    clock_.Set(FromLocalTime(LocalTime{year, month, day, 0, hour, minute, second, 0, 0}));
    SetClockSource(&clock_);
    return &clock_;
  }

  // The names in a folder (no hidden ones), sorted; files or folders.
  static std::vector<std::string> Names(const std::string& folder, EntryKind kind = EntryKind::Files,
                                        const char* pattern = nullptr) {
    std::vector<std::string> names = ListFolder(folder.c_str(), pattern, kind);
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeClock clock_;
};

// A python3 process that opens the given files (creating missing ones) and
// holds an exclusive flock on each until Release() or the object goes away.
class FlockHolder {
 public:
  FlockHolder(const std::string& stop_file, const std::vector<std::string>& paths)
      : stop_(stop_file) {
    std::vector<std::string> argv = {"python3", "-c", kScript, stop_file};
    argv.insert(argv.end(), paths.begin(), paths.end());
    started_ = process_.Start(argv) && process_.WaitForOutput("held");
  }
  ~FlockHolder() { Release(); }
  bool Holding() const { return started_; }
  // Ends the process, so its locks go.
  void Release() {
    if (released_) return;
    released_ = true;
    testsupport::WriteFileText(stop_, "");
    process_.Wait(30000);
  }

 private:
  static constexpr const char* kScript =
      "import fcntl, os, sys, time\n"
      "held = []\n"
      "for p in sys.argv[2:]:\n"
      "    f = open(p, 'a+')\n"
      "    fcntl.flock(f, fcntl.LOCK_EX)\n"
      "    held.append(f)\n"
      "print('held', flush=True)\n"
      "while not os.path.exists(sys.argv[1]):\n"
      "    time.sleep(0.02)\n";
  std::string stop_;
  testsupport::BackgroundProcess process_;
  bool started_ = false;
  bool released_ = false;
};

// Runs this test binary again as a child in one of the modes of
// core_child.cpp (OXEL_CORE_CHILD=mode) with the extra environment entries,
// and waits for it. Returns its exit status (128 + signal when killed).
int RunCoreChild(const std::string& mode, const std::vector<std::string>& env);
