// One modem shared by name across two processes (the test and a forked
// child): the second waits, the holder sees its request, the release hands
// the modem over, a holder that dies frees it, and the stop flag ends a wait.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wsp/modemshare.h"
#include "tests/platform/wsp/wsptestdata.h"
#include "tests/support/testsupport.h"

namespace {

testing::Environment* const kDataFolder = testing::AddGlobalTestEnvironment(new wsptest::DataFolder);

// A child process that allocates and releases a modem on command, one
// letter a command through a pipe, and answers each with a line.
//   'a': allocate (up to 30 s)  -> "OK" or "BUSY"
//   'r': release                -> "RELEASED"
//   'q': query ModemRequested   -> "REQUESTED" or "NOT"
class ModemChild {
 public:
  explicit ModemChild(const std::string& modem) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      Serve(modem, to_child[0], from_child[1]);
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
  }
  ~ModemChild() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Send(char command) { return pid_ > 0 && write(to_, &command, 1) == 1; }
  // Blocks until the child's next line.
  std::string Line() {
    std::string line;
    char c;
    while (read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static void Serve(const std::string& modem, int in, int out) {
    ModemAllocation* held = nullptr;
    char c;
    while (read(in, &c, 1) == 1) {
      const char* answer = "?";
      if (c == 'a') {
        held = AllocateModem(modem.c_str(), 30, nullptr);
        answer = held ? "OK" : "BUSY";
      } else if (c == 'r') {
        ReleaseModem(held);
        held = nullptr;
        answer = "RELEASED";
      } else if (c == 'q') {
        answer = ModemIsRequested(held) ? "REQUESTED" : "NOT";
      }
      std::string line = std::string(answer) + "\n";
      if (write(out, line.data(), line.size()) < 0) break;
    }
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

TEST(ModemShare, SecondWaitsHolderSeesRequestReleaseHandsOver) {
  ModemChild child("GSM1");  // forked before this process holds anything
  ModemAllocation* mine = AllocateModem("gsm1", 0, nullptr);  // the same modem: case does not matter
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(ModemIsRequested(mine));

  ASSERT_TRUE(child.Send('a'));  // the child waits for the modem
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ModemIsRequested(mine); }, 30000));
  ReleaseModem(mine);
  EXPECT_EQ(child.Line(), "OK");

  // Now the child holds it: this process finds it busy and, once waiting,
  // is seen by the child's ModemRequested.
  EXPECT_EQ(AllocateModem("GSM1", 0, nullptr), nullptr);
  ASSERT_TRUE(child.Send('q'));
  EXPECT_EQ(child.Line(), "NOT");
  std::atomic<ModemAllocation*> waited{nullptr};
  std::thread waiter([&] { waited = AllocateModem("GSM1", 30, nullptr); });
  std::string seen;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        child.Send('q');
        seen = child.Line();
        return seen == "REQUESTED";
      },
      30000));
  ASSERT_TRUE(child.Send('r'));
  EXPECT_EQ(child.Line(), "RELEASED");
  waiter.join();
  ASSERT_NE(waited.load(), nullptr);
  // Another modem name is another modem.
  ModemAllocation* other = AllocateModem("GSM2", 0, nullptr);
  EXPECT_NE(other, nullptr);
  ReleaseModem(other);
  ReleaseModem(waited.load());
}

TEST(ModemShare, HolderThatDiesFreesTheModem) {
  ModemChild child("GSM3");
  ASSERT_TRUE(child.Send('a'));
  ASSERT_EQ(child.Line(), "OK");
  EXPECT_EQ(AllocateModem("GSM3", 0, nullptr), nullptr);
  std::atomic<ModemAllocation*> waited{nullptr};
  std::thread waiter([&] { waited = AllocateModem("GSM3", 60, nullptr); });
  child.Kill();  // the kernel drops the dead holder's lock
  waiter.join();
  ASSERT_NE(waited.load(), nullptr);
  ReleaseModem(waited.load());
}

TEST(ModemShare, StopFlagEndsAWait) {
  ModemAllocation* mine = AllocateModem("GSM4", 0, nullptr);
  ASSERT_NE(mine, nullptr);
  volatile int32_t stop = 0;
  std::atomic<bool> done{false};
  ModemAllocation* got = reinterpret_cast<ModemAllocation*>(1);
  std::thread waiter([&] {
    got = AllocateModem("GSM4", 600, &stop);
    done = true;
  });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ModemIsRequested(mine); }, 30000));
  EXPECT_FALSE(done.load());
  stop = 1;
  waiter.join();
  EXPECT_EQ(got, nullptr);
  // The wait is over: its request is gone.
  EXPECT_FALSE(ModemIsRequested(mine));
  ReleaseModem(mine);
  // A stop flag already set makes no wait at all, and a free modem is
  // still given.
  ModemAllocation* free_one = AllocateModem("GSM4", 600, &stop);
  EXPECT_NE(free_one, nullptr);
  ReleaseModem(free_one);
  ReleaseModem(nullptr);
  EXPECT_FALSE(ModemIsRequested(nullptr));
}

TEST(ModemShare, NamesFromOutsideStayInTheModemFolder) {
  ModemAllocation* a = AllocateModem("../../etc/x", 0, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(testsupport::FileExists(wsptest::DataFolder::Path() + "/MODEMS/..-..-ETC-X.LCK"));
  ReleaseModem(a);
}

}  // namespace
