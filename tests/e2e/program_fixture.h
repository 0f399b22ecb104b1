// One of the programs (oxelhub, mmsc) run for real on a temporary data
// folder. Each run gets a shared memory block of its own (OXEL_SHM_SUFFIX),
// so tests may run side by side.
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

class ProgramRun {
 public:
  // program: its file in the build's program folder; shm_base: its block's
  // name without the suffix; tag: the suffix's first letter.
  ProgramRun(std::string program, std::string shm_base, const char* tag)
      : program_(std::move(program)), shm_base_(std::move(shm_base)) {
    static std::atomic<int> counter{0};
    suffix_ = std::string(".") + tag + std::to_string(getpid()) + "-" + std::to_string(counter++);
    data_ = dir_.Path() + "/data";
  }
  // A program that ended without its orderly stop (a crash, a kill) leaves
  // its block behind.
  ~ProgramRun() { shm_unlink(("/" + ShmName()).c_str()); }

  std::vector<std::string> Env(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = {"OXEL_SHM_SUFFIX=" + suffix_};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  std::vector<std::string> Argv() const { return {Program(), "--data", data_}; }
  std::string Program() const { return testsupport::BinDir() + "/" + program_; }

  // Starts the program and waits for its start message.
  ::testing::AssertionResult Start(const std::vector<std::string>& env = {}) {
    if (!process_.Start(Argv(), Env(env))) return ::testing::AssertionFailure() << "cannot start";
    if (!process_.WaitForOutput("service started.", 60000)) {
      return ::testing::AssertionFailure() << "no start message:\n" << process_.Output();
    }
    return ::testing::AssertionSuccess();
  }

  // Asks the program to stop (SIGTERM) and waits for it; its exit status.
  int Stop(int timeout_ms = 60000) {
    process_.Signal(SIGTERM);
    return process_.Wait(timeout_ms);
  }

  // The block's name for the shared-memory helper.
  std::string ShmName() const { return shm_base_ + suffix_; }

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

  // Files of the data folder.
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

 private:
  std::string program_;
  std::string shm_base_;
};
