/*
 * Keeps a table of thread slots and a count of running threads, and starts detached threads that
 * belong to both while they run. One mutex guards slot claims and the count, while lookups scan
 * the atomic ids without it. StartThread counts first; the new thread then claims a slot, works,
 * frees it and uncounts itself, which lets WaitForAllThreadsToEnd return. PassWorker runs a
 * repeating loop on top of StartThread, with its own mutex and flags for stopping.
 */
#include "common/threads.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <exception>
#include <thread>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "platform/crash.h"

ThreadTableEntry ThreadTable[kThreadTableSize];

namespace {
std::mutex g_table_lock;
// Signalled when the last counted thread ends.
std::condition_variable g_all_ended;
}

void ClearThreadTable() {
  std::lock_guard<std::mutex> lock(g_table_lock);
  for (auto& e : ThreadTable) {
    e.ThreadId.store(0);
    e.Description[0] = '\0';
  }
}

void IncrementActiveThreads() {
  std::lock_guard<std::mutex> lock(g_table_lock);
  Runtime.ActiveThreadCount.fetch_add(1);
}

void DecrementActiveThreads() {
  // The waiter tests the count under this same lock, so the last notify cannot fall between its
  // test and its sleep.
  std::lock_guard<std::mutex> lock(g_table_lock);
  if (Runtime.ActiveThreadCount.load() > 0) Runtime.ActiveThreadCount.fetch_sub(1);
  if (Runtime.ActiveThreadCount.load() == 0) g_all_ended.notify_all();
}

void WaitForAllThreadsToEnd() {
  std::unique_lock<std::mutex> lock(g_table_lock);
  g_all_ended.wait(lock, [] { return Runtime.ActiveThreadCount.load() == 0; });
}

uint32_t AssignThreadNumber(const char* description) {
  const uint64_t me = CurrentThreadId();
  uint32_t number = 0;
  {
    std::lock_guard<std::mutex> lock(g_table_lock);
    for (uint32_t i = 0; i < kThreadTableSize; ++i) {
      if (ThreadTable[i].ThreadId.load(std::memory_order_relaxed) == 0) {
        ThreadTable[i].ThreadId.store(me);
        number = i + 1;
        break;
      }
    }
  }
  if (number == 0) return 0;
  char* d = ThreadTable[number - 1].Description;
  size_t n = description ? strnlen(description, kThreadDescriptionMax) : 0;
  if (n) std::memcpy(d, description, n);
  d[n] = '\0';
  if (Runtime.Debug2) DebugLog("AssignThreadNumber", d);
  return number;
}

uint32_t ReleaseThreadNumber() {
  uint32_t number = GetThreadNumber();
  if (number == 0) return 0;
  ThreadTableEntry& e = ThreadTable[number - 1];
  // Logged before the slot is freed, since another thread may then claim it and overwrite the
  // description.
  if (Runtime.Debug2) DebugLog("ReleaseThreadNumber", e.Description);
  e.ThreadId.store(0);
  return number;
}

uint32_t GetThreadNumber() {
  const uint64_t me = CurrentThreadId();
  for (uint32_t i = 0; i < kThreadTableSize; ++i) {
    // Needs no lock: a thread's own id is stored by that thread itself, so a relaxed load sees it.
    if (ThreadTable[i].ThreadId.load(std::memory_order_relaxed) == me) return i + 1;
  }
  return 0;
}

const char* GetThreadDescription(uint32_t number) {
  if (number == 0 || number > kThreadTableSize) return "";
  const ThreadTableEntry& e = ThreadTable[number - 1];
  if (e.ThreadId.load() == 0) return "";
  return e.Description;
}

int StartThread(const char* description, std::function<void()> work) {
  IncrementActiveThreads();
  // Copied because the detached thread may read it after the caller's text is gone.
  std::string desc = description ? description : "";
  try {
    std::thread t([desc, work = std::move(work)]() {
      AssignThreadNumber(desc.c_str());
      PrepareThreadCrashStack();
      if (Runtime.ThreadStartEndLines) DebugLog(desc.c_str(), "Thread started");
      work();
      if (Runtime.ThreadStartEndLines) DebugLog(desc.c_str(), "Thread ended");
      ReleaseThreadNumber();
      ReleaseThreadCrashStack();
      DecrementActiveThreads();
    });
    t.detach();
  } catch (const std::exception&) {
    // Without this, a failed start would keep WaitForAllThreadsToEnd waiting forever.
    DecrementActiveThreads();
    return 0;
  }
  return 1;
}

bool PassWorker::Start(const char* description, uint32_t pass_ms, std::function<void()> pass,
                       std::function<void()> on_exit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return true;
    running_ = true;
    stop_ = false;
  }
  bool started = StartThread(description, [this, pass_ms, pass = std::move(pass), on_exit = std::move(on_exit)] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_ && Runtime.ShutdownRequested.load() == 0) {
      // The pass runs unlocked so that Stop can set stop_ meanwhile.
      lock.unlock();
      pass();
      lock.lock();
      // Stop cuts this wait short; a shutdown request does not, and is noticed when pass_ms has
      // run out.
      wake_.wait_for(lock, std::chrono::milliseconds(pass_ms), [this] { return stop_; });
    }
    lock.unlock();
    if (on_exit) on_exit();
    lock.lock();
    // Cleared only after on_exit, so Stop returns with that call finished too.
    running_ = false;
    wake_.notify_all();
  });
  if (!started) {
    // A worker that never ran must not leave Stop waiting for it.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  return started;
}

void PassWorker::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return;
  stop_ = true;
  wake_.notify_all();
  // Calling Stop from pass or on_exit would wait forever, as running_ stays true until they
  // return.
  wake_.wait(lock, [this] { return !running_; });
}
