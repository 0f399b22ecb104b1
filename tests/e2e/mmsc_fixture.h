// The MMSC program mmsc run for real on a temporary data folder. Each run
// gets a shared memory block of its own (OXEL_SHM_SUFFIX), so tests may run
// side by side.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/testsupport.h"

class MmscRun {
 public:
  MmscRun() {
    static std::atomic<int> counter{0};
    suffix_ = ".m" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    data_ = dir_.Path() + "/data";
    mkdir(data_.c_str(), 0770);
  }
  // A program that ended without its orderly stop (a crash, a kill) leaves
  // its block behind.
  ~MmscRun() { shm_unlink(("/" + ShmName()).c_str()); }

  // Writes SMSGW.INI (alert mails to ops@example.com, then the extra lines
  // of [SMSGW]) and MMSC.INI ([MMSC] with the given lines).
  void WriteIni(const std::string& extra_smsgw = "", const std::string& mmsc = "") {
    ASSERT_TRUE(testsupport::WriteFileText(
        data_ + "/SMSGW.INI", "[SMSGW]\r\nAlertEMailRecip=ops@example.com\r\n" + extra_smsgw));
    ASSERT_TRUE(testsupport::WriteFileText(data_ + "/MMSC.INI", "[MMSC]\r\n" + mmsc));
  }

  std::vector<std::string> Env(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = {"OXEL_SHM_SUFFIX=" + suffix_};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  std::vector<std::string> Argv() const { return {Program(), "--data", data_}; }
  static std::string Program() { return testsupport::BinDir() + "/mmsc"; }

  // Starts the program and waits for its start message.
  ::testing::AssertionResult Start(const std::vector<std::string>& env = {}) {
    if (!process_.Start(Argv(), Env(env))) return ::testing::AssertionFailure() << "cannot start";
    if (!process_.WaitForOutput("service started.", 60000)) {
      return ::testing::AssertionFailure() << "no start message:\n" << process_.Output();
    }
    return ::testing::AssertionSuccess();
  }

  int Stop(int timeout_ms = 60000) {
    process_.Signal(SIGTERM);
    return process_.Wait(timeout_ms);
  }

  std::string ShmName() const { return "QOR_MMSC_ShMem" + suffix_; }

  // Reads (value < 0) or writes one byte of the block through the Python
  // helper. Returns the byte read, 0 after a write, -1 on failure.
  int ShmByte(int index, int value = -1) const {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/shm_byte.py", ShmName(),
                                     value < 0 ? "get" : "set", std::to_string(index)};
    if (value >= 0) argv.push_back(std::to_string(value));
    testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 30000);
    if (r.exit_code != 0) return -1;
    return value < 0 ? std::stoi(r.out) : 0;
  }

  std::string DataFile(const std::string& name) const { return data_ + "/" + name; }
  std::string Read(const std::string& name) const {
    std::string text;
    testsupport::ReadFileText(DataFile(name), &text);
    return text;
  }
  // The texts of the alert mails in MMSCOUT, in no particular order.
  std::vector<std::string> AlertMails() const {
    std::vector<std::string> mails;
    std::string folder = data_ + "/MMSCOUT";
    for (const std::string& name : ListFolder(folder.c_str(), "*.RFC", EntryKind::Files)) {
      std::string text;
      if (testsupport::ReadFileText(folder + "/" + name, &text)) mails.push_back(text);
    }
    return mails;
  }

  testsupport::TempDir dir_;
  testsupport::BackgroundProcess process_;
  std::string data_;
  std::string suffix_;
};
