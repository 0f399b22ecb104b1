// Starting outside programs: always with an argument vector, never through a
// shell, so no argument is ever re-parsed (blanks, quotes, ";", "&", "$"
// reach the program as they are). Standard handles are inherited or
// redirected to files; waiting has a time limit, after which the program
// (with every process it started) is killed.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct ProcessSpec {
  // argv[0] is the program: a path, or a bare name looked up along PATH.
  // The array ends with a null pointer.
  const char* const* argv = nullptr;
  // Standard handles: null inherits the caller's. A path is opened for the
  // child (output files are created 0660, truncated unless append_output).
  // stdin null with stdin_null set reads from /dev/null.
  const char* stdin_path = nullptr;
  bool stdin_null = false;
  const char* stdout_path = nullptr;
  const char* stderr_path = nullptr;  // the same path as stdout_path shares one file
  bool append_output = false;
  // Working folder of the child; null keeps the caller's.
  const char* working_dir = nullptr;
  // Entries "NAME=value" the child gets on top of the caller's environment
  // (an entry replaces the caller's variable of that name); null-terminated,
  // or null for the caller's environment as it is.
  const char* const* extra_env = nullptr;
};

struct ChildProcess {
  pid_t pid = -1;
  int pidfd = -1;  // for waiting without polling; -1 where the kernel lacks it
};

// Starts the program. Returns 1 on success; on failure 0 with errno set
// (ENOENT for a program that does not exist, and so on).
int StartProcess(const ProcessSpec& run, ChildProcess* child);

enum ProcessWaitResult {
  ProcessExited = 0,    // the program ended; *exit_status holds its status
  ProcessTimedOut = 1,  // the time ran out; the program was killed and reaped
  ProcessWaitFailed = 2
};

// Waits up to timeout_ms milliseconds (real time) for the program to end.
// exit_status: its exit code, or 128 + the signal that ended it. A time-out
// kills the program's whole process group and reaps it.
ProcessWaitResult WaitProcess(ChildProcess* child, uint32_t timeout_ms, int* exit_status);

// Waits up to timeout_ms milliseconds (real time) for the program to end,
// like WaitProcess, but a program still running when the time is up is left
// running: ProcessTimedOut, with the child still the caller's to wait for
// again (its pid and pidfd stay).
ProcessWaitResult WaitProcessOrLeave(ChildProcess* child, uint32_t timeout_ms, int* exit_status);

// Starts and waits. Returns ProcessExited, ProcessTimedOut, or
// ProcessWaitFailed when the program could not be started (errno set).
ProcessWaitResult RunProcess(const ProcessSpec& run, uint32_t timeout_ms, int* exit_status);
