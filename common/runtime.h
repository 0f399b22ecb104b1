// Process-wide run state shared by every thread: the stop flag, the count of
// running threads and the debug switches. Each deliverable (gateway, MMSC,
// SMPP library) has its own copy, filled in by its start-up.
#pragma once

#include <atomic>
#include <cstdint>

struct ProcessRuntime {
  // 0 while running; set to 1 once when a stop is requested; never cleared.
  // Every loop of every thread polls it.
  std::atomic<int> ShutdownRequested{0};
  // Threads that follow the thread convention; main waits for 0 at shutdown.
  std::atomic<int> ActiveThreadCount{0};
  // Live GWmalloc blocks (diagnostic only; counted in the gateway's copy).
  std::atomic<uint32_t> LiveHeapBlocks{0};
  // Set by the first crash report; later crashes only end the process.
  std::atomic<int> ExceptionReported{0};

  bool Debug = false;            // write the debug log file
  bool Debug2 = false;           // verbose lines (heap, thread table)
  bool CountHeapBlocks = true;   // the gateway counts blocks and logs them with Debug2
  uint64_t DebugMaxSize = 0;     // bytes; 0 = rotate only at day change
};

extern ProcessRuntime Runtime;
