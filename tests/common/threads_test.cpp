#include "common/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime.h"

namespace {

void WaitForNoThreads() {
  for (int i = 0; i < 5000 && Runtime.ActiveThreadCount.load() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(Runtime.ActiveThreadCount.load(), 0);
}

struct ThreadSeen {
  std::atomic<uint32_t> number{9999};
  std::string description;
  std::atomic<bool> done{false};
  std::atomic<bool> release{false};
};

TEST(ThreadTable, StartThreadCountsRegistersAndReleases) {
  ClearThreadTable();
  ThreadSeen seen;
  // A description longer than 99 characters is cut.
  std::string long_desc = "ThreadProcessModem" + std::string(120, 'x');
  ASSERT_EQ(StartThread(long_desc.c_str(), [&] {
              seen.number = GetThreadNumber();
              seen.description = GetThreadDescription(seen.number);
              seen.done = true;
              while (!seen.release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }),
            1);
  while (!seen.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), 1);
  EXPECT_EQ(seen.number.load(), 1u);
  EXPECT_EQ(seen.description, long_desc.substr(0, 99));
  // The starting thread itself has no slot.
  EXPECT_EQ(GetThreadNumber(), 0u);
  EXPECT_STREQ(GetThreadDescription(0), "");
  seen.release = true;
  WaitForNoThreads();
  // The slot is free again and is reused by the next thread.
  EXPECT_EQ(ThreadTable[0].ThreadId.load(), 0u);
  ThreadSeen again;
  ASSERT_EQ(StartThread("ThreadScanAlerts", [&] {
              again.number = GetThreadNumber();
              again.done = true;
            }),
            1);
  WaitForNoThreads();
  EXPECT_EQ(again.number.load(), 1u);
}

TEST(ThreadTable, FullTableGivesNumberZeroAndTheThreadStillRuns) {
  ClearThreadTable();
  // Every slot but the last is held by some other thread.
  for (uint32_t i = 0; i + 1 < kThreadTableSize; ++i) ThreadTable[i].ThreadId.store(0xF0000000u + i);
  ThreadSeen last, overflow;
  ASSERT_EQ(StartThread("Slot4096", [&] {
              last.number = GetThreadNumber();
              last.done = true;
              while (!last.release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }),
            1);
  while (!last.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(last.number.load(), kThreadTableSize);

  std::atomic<uint32_t> released{9999};
  ASSERT_EQ(StartThread("Thread4097", [&] {
              overflow.number = GetThreadNumber();
              overflow.description = GetThreadDescription(overflow.number);
              released = ReleaseThreadNumber();
              overflow.done = true;
            }),
            1);
  while (!overflow.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  last.release = true;
  WaitForNoThreads();
  EXPECT_EQ(overflow.number.load(), 0u);
  EXPECT_EQ(overflow.description, "");
  EXPECT_EQ(released.load(), 0u);
  ClearThreadTable();
}

TEST(ThreadTable, ActiveCountNeverBelowZero) {
  Runtime.ActiveThreadCount = 0;
  DecrementActiveThreads();
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), 0);
  IncrementActiveThreads();
  IncrementActiveThreads();
  DecrementActiveThreads();
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), 1);
  DecrementActiveThreads();
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), 0);
}

}  // namespace

namespace {

// The shutdown wait returns once the last of several threads has ended, and
// not before: each thread holds until the waiter is seen to be waiting.
TEST(ThreadTable, WaitForAllThreadsToEndReturnsAfterTheLastThread) {
  ClearThreadTable();
  std::atomic<bool> release{false};
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(StartThread("ThreadWaitedFor", [&] {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ended;
              }),
              1);
  }
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    WaitForAllThreadsToEnd();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  release = true;
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(ended.load(), 4);
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), 0);
}

}  // namespace

// A pass worker runs its first pass at once, waits its whole interval (an
// hour here) unless stopped, runs one thread however often it is started,
// and can be started again after a stop.
TEST(PassWorker, OneThreadStopEndsTheWaitAndItStartsAgain) {
  PassWorker idle;
  idle.Stop();  // never started: returns at once

  PassWorker worker;
  std::mutex mutex;
  std::condition_variable changed;
  int passes = 0;
  std::atomic<int> exits{0};
  auto pass = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++passes;
    changed.notify_all();
  };
  auto wait_for_passes = [&](int n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return passes >= n; });
  };
  constexpr uint32_t kHour = 3600 * 1000;
  ASSERT_TRUE(worker.Start("PassWorkerTest", kHour, pass, [&] { ++exits; }));
  wait_for_passes(1);
  EXPECT_TRUE(worker.Start("PassWorkerTest", kHour, pass, [&] { ++exits; }));
  worker.Stop();
  EXPECT_EQ(exits.load(), 1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(passes, 1);
  }
  worker.Stop();  // stopped already: returns at once
  ASSERT_TRUE(worker.Start("PassWorkerTest", kHour, pass));
  wait_for_passes(2);
  worker.Stop();
  EXPECT_EQ(exits.load(), 1);
  WaitForNoThreads();
}
