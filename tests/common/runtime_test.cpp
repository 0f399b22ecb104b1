#include "common/runtime.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/debuglog.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

// A clock whose sleeps do not move time: a wait can only end by its sleep
// budget.
class FrozenClock : public ClockSource {
 public:
  int64_t NowMs() override { return 1767225600000LL; }
  uint64_t MonotonicMs() override { return tick; }
  void Sleep(uint32_t) override { ++sleeps; }
  uint64_t tick = 5000;
  uint64_t sleeps = 0;
};

TEST(Pacing, WaitIntervalSinceEdges) {
  FakeClock fake;
  SetClockSource(&fake);
  uint32_t now = GetTickCount32();
  EXPECT_EQ(WaitIntervalSince(0, now), now);                // 0: at once
  EXPECT_EQ(WaitIntervalSince(1000, now), now + 1000);      // sleeps out the interval
  EXPECT_EQ(WaitIntervalSince(1000, now + 400), now + 1400);
  uint32_t t = GetTickCount32();
  EXPECT_EQ(WaitIntervalSince(1000, t - 5000), t);           // long past: no sleep
  Runtime.ShutdownRequested = 1;
  t = GetTickCount32();
  EXPECT_EQ(WaitIntervalSince(1000, t), t);                  // stop flag: no sleep
  Runtime.ShutdownRequested = 0;

  // Never more than 2 x ms sleeps, even when time does not move.
  FrozenClock frozen;
  SetClockSource(&frozen);
  WaitIntervalSince(1000, 5000);
  EXPECT_EQ(frozen.sleeps, 2000u);
  // A start tick in the future counts as long past (unsigned difference).
  frozen.sleeps = 0;
  WaitIntervalSince(1000, 9000);
  EXPECT_EQ(frozen.sleeps, 0u);
  SetClockSource(nullptr);
}

TEST(Pacing, IntervalElapsedEdges) {
  FakeClock fake;
  SetClockSource(&fake);
  uint32_t last = 12345;
  EXPECT_EQ(IntervalElapsed(0, &last), 1);  // 0 always elapses and updates
  EXPECT_EQ(last, GetTickCount32());
  uint32_t start = last;
  fake.Advance(999);
  EXPECT_EQ(IntervalElapsed(1000, &last), 0);
  EXPECT_EQ(last, start);
  fake.Advance(1);
  EXPECT_EQ(IntervalElapsed(1000, &last), 1);
  EXPECT_EQ(last, start + 1000);
  SetClockSource(nullptr);
}

TEST(Pacing, IntervalElapsedAcrossTickWrap) {
  class WrapClock : public ClockSource {
   public:
    int64_t NowMs() override { return 0; }
    uint64_t MonotonicMs() override { return tick; }
    void Sleep(uint32_t ms) override { tick += ms; }
    uint64_t tick = 0x1FFFFFF00ull;  // the 32-bit tick is 0xFFFFFF00
  } wrap;
  SetClockSource(&wrap);
  uint32_t last = GetTickCount32();
  wrap.tick += 0x200;  // the tick wrapped to 0x100: 512 ms passed
  EXPECT_EQ(IntervalElapsed(1000, &last), 0);
  wrap.tick += 488;
  EXPECT_EQ(IntervalElapsed(1000, &last), 1);
  EXPECT_EQ(last, 0x100u + 488u);
  SetClockSource(nullptr);
}

class SocketCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    peer_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    close(listener_);
    CloseDebugLog();
    Runtime.Debug = false;
    Runtime.ShutdownRequested = 0;
  }
  std::string Log() {
    std::string s;
    testsupport::ReadFileText(dir_.File("SMSDEBUG.LOG"), &s);
    return s;
  }
  TempDir dir_;
  int listener_ = -1, client_ = -1, peer_ = -1;
};

TEST_F(SocketCloseTest, PeerThatClosesAtOnce) {
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(CloseSocketGracefully(client_), 0);
  EXPECT_NE(Log().find("WaitForSocketClose:  WinSock reported ioctlsocket complete\r\n"), std::string::npos)
      << Log();
}

TEST_F(SocketCloseTest, PeerThatSendsThenClosesIsDrained) {
  std::string rest(3000, 'z');  // more than one 500-byte read
  ASSERT_EQ(write(peer_, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(CloseSocketGracefully(client_), 0);
  EXPECT_NE(Log().find("WaitForSocketClose:  WinSock reported ioctlsocket complete\r\n"), std::string::npos)
      << Log();
}

TEST_F(SocketCloseTest, StopFlagOrTimeLimitEndsWithoutALine) {
  // The peer keeps its side open and keeps sending.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) {
      if (send(peer_, "x", 1, MSG_NOSIGNAL) < 0) break;
      usleep(2000);
    }
  });
  shutdown(client_, SHUT_WR);
  WaitForSocketClose(client_, 1);  // the time limit ends it
  Runtime.ShutdownRequested = 1;
  WaitForSocketClose(client_, 60);  // the stop flag ends it at once
  stop = true;
  sender.join();
  close(client_);
  EXPECT_EQ(Log().find("WaitForSocketClose"), std::string::npos) << Log();
}

TEST(StopSignals, TermSetsTheFlagAndLogsOutsideTheSignal) {
  TempDir dir;
  Runtime.Debug = true;
  SetDebugLogFile(dir.Path().c_str(), "SMSDEBUG.LOG");
  ASSERT_EQ(InstallProcessHandlers(), 1);
  Runtime.ShutdownRequested = 0;
  // Signals that are not stop requests change nothing.
  EXPECT_EQ(HandlerRoutine(SIGUSR1), 1);
  EXPECT_EQ(Runtime.ShutdownRequested.load(), 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Runtime.ShutdownRequested = 0;
    ASSERT_EQ(raise(sig), 0);
    EXPECT_EQ(Runtime.ShutdownRequested.load(), 1);  // set in the signal handler itself
  }
  // The debug lines come from the watcher thread.
  std::string log;
  for (int i = 0; i < 5000; ++i) {
    testsupport::ReadFileText(dir.File("SMSDEBUG.LOG"), &log);
    size_t n = 0;
    for (size_t p = 0; (p = log.find("HandlerRoutine:  Initiating shutdown...\r\n", p)) != std::string::npos; ++p) ++n;
    if (n == 3) break;
    usleep(1000);
  }
  size_t count = 0;
  for (size_t p = 0; (p = log.find("HandlerRoutine:  Initiating shutdown...\r\n", p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, 3u) << log;
  CloseDebugLog();
  Runtime.Debug = false;
  Runtime.ShutdownRequested = 0;
}

}  // namespace
