// The crash handler: a fault in any thread (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) runs one report function on an alternate signal stack and then
// ends the whole process with a fixed exit code. Everything here that runs
// in the signal context uses async-signal-safe calls only: no locks, no
// heap, no stdio, no locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

// Called once per crash in the signal context of the crashing thread; it
// must use async-signal-safe calls only.
using CrashReportFunction = void (*)(int signal_number);

// Installs the handlers for the five fault signals and gives the calling
// thread its alternate stack. The process ends with exit_code after report
// returns (the shell sees its low 8 bits). Returns 1 on success.
int InstallCrashHandler(CrashReportFunction report, int exit_code);

// Gives the calling thread an alternate signal stack, so a stack overflow
// can still be reported; freed by ReleaseThreadCrashStack or at thread end.
// Returns 1 on success.
int PrepareThreadCrashStack();
void ReleaseThreadCrashStack();

// The kernel's id of the calling thread (async-signal-safe).
uint64_t CurrentThreadId();

// Local time for the signal context: the clock's wall time shifted by a UTC
// offset that RefreshCrashClock caches, broken down without locale calls.
// The offset is refreshed by InstallCrashHandler and then by RefreshCrashClock
// (called from the debug log, so a change of daylight time is picked up
// within a minute of it).
void RefreshCrashClock();
LocalTime CrashSafeLocalTime();

// A fixed-size line for the signal context; text past the end is cut.
struct SafeLine {
  char text[1024];
  size_t length = 0;

  SafeLine() { text[0] = '\0'; }
  SafeLine& Add(const char* s);
  SafeLine& Add(const char* s, size_t n);
  // Decimal, left-padded with zeros to at least min_digits.
  SafeLine& AddUnsigned(uint64_t value, int min_digits = 1);
  void Clear() { length = 0; text[0] = '\0'; }
};

// Writes all bytes to a descriptor (async-signal-safe). Returns 1 when all
// were written.
int SafeWriteAll(int fd, const char* data, size_t length);

// Waits about ms milliseconds in real time (async-signal-safe).
void SafeSleepMs(uint32_t ms);

// Ends the process at once with the given code, without running exit
// handlers (async-signal-safe).
[[noreturn]] void EndProcessNow(int exit_code);
