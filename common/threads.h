// The thread table and the one way every thread of the system is started.
//
// Each thread registers a description in a slot of the ThreadTable; its
// number (slot + 1, 0 without a slot) appears in every debug line and in the
// crash report. StartThread wraps the thread's work in the fixed convention:
// counted in ActiveThreadCount, registered in the table, given a crash
// stack, and released and uncounted when the work returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

inline constexpr uint32_t kThreadTableSize = 4096;
inline constexpr uint32_t kThreadDescriptionMax = 99;

struct ThreadTableEntry {
  // Kernel id of the owning thread; 0 = free slot. Written only by the
  // thread that claimed the slot (and by ClearThreadTable before any thread).
  std::atomic<uint64_t> ThreadId{0};
  // At most 99 characters; written by the owner after claiming the slot.
  char Description[kThreadDescriptionMax + 1];
};

extern ThreadTableEntry ThreadTable[kThreadTableSize];

// Empties every slot. Main calls it before the first thread starts.
void ClearThreadTable();

// ActiveThreadCount + 1 / - 1 (never below 0).
void IncrementActiveThreads();
void DecrementActiveThreads();
// Returns once ActiveThreadCount is 0, woken by the last thread's end; no
// time limit (a thread cut off mid-work could leave a message half handled).
void WaitForAllThreadsToEnd();

// Takes the first free slot for the calling thread and stores the
// description (cut to 99 characters). Returns the thread number, 0 when all
// 4096 slots are taken.
uint32_t AssignThreadNumber(const char* description);
// Frees the calling thread's slot. Returns the old number, 0 when it had none.
uint32_t ReleaseThreadNumber();
// The calling thread's number, 0 when it has no slot (async-signal-safe).
uint32_t GetThreadNumber();
// The description in slot number - 1, "" for 0 or a free slot. Meant for the
// owning thread itself (the crash report); async-signal-safe.
const char* GetThreadDescription(uint32_t number);

// Starts work on a new detached thread under the thread convention:
//   ActiveThreadCount + 1 (before the thread exists, so a shutdown waiting
//   for 0 never misses a thread that is just starting), AssignThreadNumber,
//   crash stack, work, ReleaseThreadNumber, ActiveThreadCount - 1.
// The work polls Runtime.ShutdownRequested in its loops. Returns 1 when the
// thread was started, 0 when it could not be (nothing is left counted).
int StartThread(const char* description, std::function<void()> work);

// A thread that runs one pass of work, then waits pass_ms (or until Stop),
// until Stop or Runtime.ShutdownRequested. One object per worker.
class PassWorker {
 public:
  // Starts the thread under StartThread unless it runs already; after its
  // last pass it calls on_exit, if given. Returns false when the thread could
  // not be started (Stop then returns at once).
  bool Start(const char* description, uint32_t pass_ms, std::function<void()> pass,
             std::function<void()> on_exit = {});
  // Ends the wait between passes and returns once the thread has ended (a
  // pass under way is finished first). Nothing when no thread runs.
  void Stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stop_ = false;
};
