// Process-wide run state shared by every thread: the stop flag, the count of
// running threads and the debug switches. Each deliverable (gateway, MMSC,
// SMPP library) has its own copy, filled in by its start-up.
//
// Also the process handlers (stop signals, crash report), the pacing waits
// of senders and the graceful close of a socket.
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
  // Debug lines carry "[thread number] " after the time (the SMPP library's
  // lines do not).
  bool DebugLineThreadNumber = true;
  // Threads write "Thread started" / "Thread ended" under their description
  // (the MMSC's convention).
  bool ThreadStartEndLines = false;
};

extern ProcessRuntime Runtime;

// The exit code of a process ended by a crash (the shell sees 177).
inline constexpr int kCrashExitCode = 45233;

// Where the crash report goes: the gateway's EXCEPT.LOG in its private data
// folder. Empty (the default, and the MMSC's choice) writes only the debug
// line. Set at start, before any thread runs.
void SetExceptionLogFile(const char* path);

// Installs the stop-signal handling (SIGINT, SIGTERM, SIGHUP end in
// HandlerRoutine) and the crash handler (UnhandledExceptionFilter, exit code
// 45233) for the process. Main calls it once, before the first thread.
// Returns 1 on success.
int InstallProcessHandlers();

// A stop request by signal: for SIGINT, SIGTERM and SIGHUP sets
// ShutdownRequested and writes "Initiating shutdown..." (tag
// "HandlerRoutine"); any other signal number changes nothing. Runs on the
// signal watcher thread, never in the signal context. Returns 1.
int HandlerRoutine(int signal_number);

// The crash report, in the signal context of the crashing thread. The first
// crash appends to the exception log file (when set):
//   "Exception occurred in thread #%u"
//   "Thread Description:  %s"   (the crashing thread's own slot)
//   "<long date> @ <short time>"
//   "-------"
// and writes the debug line "Exception occurred in thread #%u"; a later or
// concurrent crash writes nothing more. The crash handler then ends the
// process with kCrashExitCode.
void UnhandledExceptionFilter(int signal_number);

// Paces a sender: sleeps 1 ms at a time while the stop flag is clear, fewer
// than ms milliseconds have passed since start_tick and fewer than 2 x ms
// sleeps were taken. ms 0 returns at once. Returns the tick count after the
// wait.
uint32_t WaitIntervalSince(uint32_t ms, uint32_t start_tick);

// 0 when ms is not 0 and fewer than ms milliseconds have passed since
// *last_tick; otherwise sets *last_tick to now and returns 1.
int IntervalElapsed(uint32_t ms, uint32_t* last_tick);

// After the send side of sock is shut: reads and discards what the peer
// still sends until it closes, an error happens, the stop flag is set or
// limit_seconds have passed. A stop for a reason writes the reason as a debug
// line (tag "WaitForSocketClose").
void WaitForSocketClose(int sock, uint32_t limit_seconds);

// Shuts the send side, waits up to 60 seconds for the peer to close and
// closes the socket. Returns the result of close.
int CloseSocketGracefully(int sock);
