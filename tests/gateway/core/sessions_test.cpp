/*
 * Checks two tables that live as long as the process: account records found by name, with an
 * active count and message counters, and socket entries with a last-activity tick and an unbind
 * flag. Account records outlast the test that made them, so each test uses names of its own; a
 * shared name would bring counts left by another test. The socket tests run on a fake clock and
 * unregister what they registered. The threaded tests collect results in the workers and judge
 * them after the join.
 */
#include "gateway/core/sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

TEST(AccountRuntimeTest, OneRecordPerNameWithoutRegardToCase) {
  AccountRuntimeRecord* a = AcquireAccountRuntime("CaseAlice");
  ASSERT_NE(a, nullptr);
  AccountRuntimeRecord* b = AcquireAccountRuntime("casealice");
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetAccountRuntimeActiveCount(a), 2);
  EXPECT_STREQ(a->AccountName, "CaseAlice");  // the name as first given
  EXPECT_EQ(FindAccountRuntime("CASEALICE"), a);
  EXPECT_EQ(FindAccountRuntime("CaseAlic"), nullptr);
  EXPECT_NE(AcquireAccountRuntime("CaseBob"), a);
}

TEST(AccountRuntimeTest, ReleaseNeverGoesBelowZero) {
  AccountRuntimeRecord* r = AcquireAccountRuntime("ReleaseCarol");
  ASSERT_NE(r, nullptr);
  ReleaseAccountRuntime(r);
  EXPECT_EQ(GetAccountRuntimeActiveCount(r), 0);
  ReleaseAccountRuntime(r);
  // The count is already 0, so the extra release must leave it there; if it went to -1, the
  // acquire below would give 0 instead of 1.
  EXPECT_EQ(GetAccountRuntimeActiveCount(r), 0);
  ReleaseAccountRuntime(nullptr);  // accepted and ignored
  // The record stays for the run; acquiring again counts from 0.
  EXPECT_EQ(AcquireAccountRuntime("releasecarol"), r);
  EXPECT_EQ(GetAccountRuntimeActiveCount(r), 1);
  EXPECT_EQ(FindAccountRuntime(nullptr), nullptr);
  EXPECT_EQ(AcquireAccountRuntime(nullptr), nullptr);
}

TEST(AccountRuntimeTest, LongNamesCountByTheirFirstFiftyCharacters) {
  std::string fifty(50, 'n');
  std::string sixty = fifty + "0123456789";
  AccountRuntimeRecord* a = AcquireAccountRuntime(sixty.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a->AccountName), fifty);
  // Inputs of 60, 50 and 52 characters are cut to the same fifty and so reach one record, which
  // then counts 3.
  EXPECT_EQ(AcquireAccountRuntime(fifty.c_str()), a);
  EXPECT_EQ(AcquireAccountRuntime((fifty + "zz").c_str()), a);
  EXPECT_EQ(GetAccountRuntimeActiveCount(a), 3);
}

TEST(AccountRuntimeTest, ManyThreadsShareOneRecordAndDistinctCounterValues) {
  constexpr int kThreads = 50;
  constexpr int kRounds = 200;
  // Both vectors have their full size before the threads start, and each thread touches only its
  // own index, so they need no lock.
  std::vector<std::vector<int32_t>> taken(kThreads);
  std::vector<AccountRuntimeRecord*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &taken, &seen] {
      // Every thread names the account in its own letter case.
      std::string name = (t % 2) ? "ThreadDave" : "THREADDAVE";
      for (int i = 0; i < kRounds; ++i) {
        AccountRuntimeRecord* r = AcquireAccountRuntime(name.c_str());
        seen[t] = r;
        taken[t].push_back(TakeMessageCounter(r));
        TakeSmppQueueCounter(r);
        ReleaseAccountRuntime(r);
      }
    });
  }
  for (auto& th : threads) th.join();
  AccountRuntimeRecord* r = FindAccountRuntime("threaddave");
  ASSERT_NE(r, nullptr);
  for (AccountRuntimeRecord* s : seen) EXPECT_EQ(s, r);
  EXPECT_EQ(GetAccountRuntimeActiveCount(r), 0);
  std::vector<int32_t> all;
  for (auto& v : taken) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds));
  // Sorted, the 50 * 200 = 10000 values must be exactly 0 to 9999; a repeated value or a gap fails
  // at its index.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int32_t>(i));
  EXPECT_EQ(r->SmppQueueCounter.load(), kThreads * kRounds);
}

class SocketActivityTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClockSource(&clock_); }
  // The source points at a member of this fixture, so it must be unset before the fixture is
  // destroyed.
  void TearDown() override { SetClockSource(nullptr); }
  FakeClock clock_;
};

TEST_F(SocketActivityTest, UntrackedSocketsGiveZeroAndAreIgnored) {
  EXPECT_EQ(GetSocketLastActivity(9001), 0u);
  EXPECT_EQ(GetSocketUnbindFlag(9001), 0);
  // Neither this call nor the next may create an entry, or the reads at the end would no longer
  // give zero.
  TouchSocketActivity(9001);
  SetSocketUnbindFlag(9001);
  UnregisterSocketActivity(9001);
  EXPECT_EQ(GetSocketLastActivity(9001), 0u);
  EXPECT_EQ(GetSocketUnbindFlag(9001), 0);
}

TEST_F(SocketActivityTest, RegisterTouchUnbindUnregister) {
  ASSERT_EQ(RegisterSocketActivity(17), 1);
  ASSERT_EQ(RegisterSocketActivity(18), 1);
  uint32_t first = GetSocketLastActivity(17);
  EXPECT_EQ(first, GetTickCount32());
  EXPECT_EQ(GetSocketUnbindFlag(17), 0);

  clock_.Advance(5000);
  TouchSocketActivity(17);
  EXPECT_EQ(GetSocketLastActivity(17), first + 5000);
  EXPECT_EQ(GetSocketLastActivity(18), first);  // the other socket is untouched

  // Registering again keeps one entry and refreshes its tick.
  clock_.Advance(1000);
  ASSERT_EQ(RegisterSocketActivity(17), 1);
  EXPECT_EQ(GetSocketLastActivity(17), first + 6000);
  SetSocketUnbindFlag(17);
  EXPECT_EQ(GetSocketUnbindFlag(17), 1);
  EXPECT_EQ(GetSocketUnbindFlag(18), 0);

  UnregisterSocketActivity(17);
  EXPECT_EQ(GetSocketLastActivity(17), 0u);
  EXPECT_EQ(GetSocketUnbindFlag(17), 0);
  // One entry only: after unregistering it nothing of socket 17 is left.
  UnregisterSocketActivity(17);
  // The repeated unregister of 17 must not take the entry of socket 18 with it.
  EXPECT_EQ(GetSocketLastActivity(18), first);
  UnregisterSocketActivity(18);
  EXPECT_EQ(GetSocketLastActivity(18), 0u);
}

TEST_F(SocketActivityTest, ManyThreadsRegisterAndUnregisterTheirOwnSockets) {
  constexpr int kThreads = 32;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // Each thread has its own number, 1000 to 1031, so no other thread can validly change the
      // entry it checks.
      int sock = 1000 + t;
      for (int i = 0; i < 200; ++i) {
        if (!RegisterSocketActivity(sock)) ++failures;
        TouchSocketActivity(sock);
        if (i % 2) SetSocketUnbindFlag(sock);
        // Zero stands for an untracked socket, so this check relies on the fake clock giving a
        // nonzero tick.
        if (GetSocketLastActivity(sock) == 0) ++failures;
        UnregisterSocketActivity(sock);
        if (GetSocketLastActivity(sock) != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
