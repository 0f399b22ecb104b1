/*
 * Holds the Runtime record that a process's threads share and turns outside events into changes of
 * it. A stop signal ends in HandlerRoutine, which sets ShutdownRequested; the pacing and socket
 * waits test that flag on each round and give up once it is set. A crash takes another path:
 * UnhandledExceptionFilter runs on the crashing thread, picks one reporter through
 * ExceptionReported and writes straight to file descriptors. InstallProcessHandlers joins both
 * paths to the platform layer.
 */
#include "common/runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/debuglog.h"
#include "common/threads.h"
#include "platform/clock.h"
#include "platform/crash.h"
#include "platform/signals.h"

ProcessRuntime Runtime;

namespace {

char g_exception_log[4096] = "";
// The thread writing the first report, and whether it has finished.
std::atomic<uint64_t> g_reporter{0};
std::atomic<int> g_report_done{0};

// Indexed by (Month + 11) % 12, which maps 1 to 0 and 12 to 11, and keeps even a month of 0 inside
// the table.
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// The debug line of a crash, written without locks: the log's lock may be
// held by the very thread that crashed.
void WriteCrashDebugLine(const char* tag, const SafeLine& text, const LocalTime& now, uint32_t number) {
  int fd = DebugLogDescriptor();
  if (Runtime.Debug && fd >= 0) {
    SafeLine line;
    line.AddUnsigned(now.Hour, 2).Add(":").AddUnsigned(now.Minute, 2).Add(":");
    line.AddUnsigned(now.Second, 2).Add(":").AddUnsigned(now.Milliseconds, 3).Add(" ");
    if (Runtime.DebugLineThreadNumber) line.Add("[").AddUnsigned(number).Add("] ");
    line.Add(tag).Add(":  ").Add(text.text).Add("\r\n");
    SafeWriteAll(fd, line.text, line.length);
  }
  SafeLine echo;
  echo.Add(tag).Add(": ").Add(text.text).Add("\n");
  SafeWriteAll(2, echo.text, echo.length);
}

}  // namespace

void SetExceptionLogFile(const char* path) {
  snprintf(g_exception_log, sizeof g_exception_log, "%s", path ? path : "");
}

int InstallProcessHandlers() {
  int ok = InstallStopSignals(&Runtime.ShutdownRequested, HandlerRoutine);
  // The crash handler is tried whatever InstallStopSignals returned, and its own failure makes the
  // result 0.
  if (!InstallCrashHandler(UnhandledExceptionFilter, kCrashExitCode)) ok = 0;
  return ok;
}

int HandlerRoutine(int signal_number) {
  if (signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP) {
    Runtime.ShutdownRequested.store(1);
    DebugLog("HandlerRoutine", "Initiating shutdown...");
  }
  return 1;
}

void UnhandledExceptionFilter(int) {
  const uint64_t me = CurrentThreadId();
  int expected = 0;
  if (!Runtime.ExceptionReported.compare_exchange_strong(expected, 1)) {
    // Another thread is writing the report: give it time to finish rather
    // than cutting it short. A crash inside the report itself goes at once.
    if (g_reporter.load() != me) {
      // At most 300 rounds of 10 ms, about 3 seconds, so a reporter that never finishes cannot
      // hold this thread for good.
      for (int i = 0; i < 300 && !g_report_done.load(); ++i) SafeSleepMs(10);
    }
    return;
  }
  // Stored before the report work starts, so a second crash on this thread finds its own id above
  // and returns without waiting.
  g_reporter.store(me);

  const uint32_t number = GetThreadNumber();
  const LocalTime now = CrashSafeLocalTime();
  SafeLine headline;
  headline.Add("Exception occurred in thread #").AddUnsigned(number);

  if (g_exception_log[0]) {
    int fd = open(g_exception_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd >= 0) {
      SafeLine report;
      report.Add(headline.text).Add("\r\n");
      report.Add("Thread Description:  ").Add(GetThreadDescription(number)).Add("\r\n");
      // The long date and short time of the system's date helpers, formed
      // here without locale or stdio calls.
      report.Add(kMonthNames[(now.Month + 11) % 12]).Add(" ").AddUnsigned(now.Day).Add(", ");
      report.AddUnsigned(now.Year).Add(" @ ");
      report.AddUnsigned(now.Hour, 2).Add(":").AddUnsigned(now.Minute, 2).Add("\r\n");
      report.Add("-------\r\n");
      SafeWriteAll(fd, report.text, report.length);
      close(fd);
    }
  }
  WriteCrashDebugLine("UnhandledExceptionFilter", headline, now, number);
  g_report_done.store(1);
}

uint32_t WaitIntervalSince(uint32_t ms, uint32_t start_tick) {
  if (ms == 0) return GetTickCount32();
  uint64_t sleeps = 0;
  const uint64_t max_sleeps = 2ull * ms;
  // Unsigned subtraction stays right when the 32-bit tick count wraps: start 0xFFFFFFF0 and now
  // 0x10 give 0x20, 32 ms. The sleep count ends the loop even if the clock stands still.
  while (Runtime.ShutdownRequested.load() == 0 && GetTickCount32() - start_tick < ms &&
         sleeps < max_sleeps) {
    SleepMs(1);
    ++sleeps;
  }
  return GetTickCount32();
}

int IntervalElapsed(uint32_t ms, uint32_t* last_tick) {
  uint32_t now = GetTickCount32();
  // *last_tick moves only when the interval is over, so early calls do not postpone it.
  if (ms != 0 && now - *last_tick < ms) return 0;
  *last_tick = now;
  return 1;
}

void WaitForSocketClose(int sock, uint32_t limit_seconds) {
  static const char kTag[] = "WaitForSocketClose";
  const uint64_t limit_ms = static_cast<uint64_t>(limit_seconds) * 1000;
  const uint64_t start = GetTickCount64ms();
  char scratch[500];
  for (;;) {
    if (Runtime.ShutdownRequested.load() != 0) return;
    uint64_t passed = GetTickCount64ms() - start;
    if (passed >= limit_ms) return;
    uint64_t wait = limit_ms - passed;
    pollfd p{sock, POLLIN, 0};
    // Waiting at most 5 seconds per poll brings the loop back to the stop flag and the time limit.
    int r = poll(&p, 1, static_cast<int>(wait < 5000 ? wait : 5000));
    if (r == 0) {
      SleepMs(100);
      continue;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      DebugLogFormat(kTag, "WinSock reported select condition %u", static_cast<unsigned>(errno));
      return;
    }
    int waiting = 0;
    if (ioctl(sock, FIONREAD, &waiting) != 0) {
      DebugLogFormat(kTag, "WinSock reported ioctlsocket condition %u", static_cast<unsigned>(errno));
      return;
    }
    // Readable with no bytes waiting is how a closed peer shows: end of stream wakes poll while
    // FIONREAD gives 0.
    if (waiting <= 0) {
      DebugLog(kTag, "WinSock reported ioctlsocket complete");
      return;
    }
    ssize_t n = recv(sock, scratch, waiting < 500 ? static_cast<size_t>(waiting) : sizeof scratch, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      DebugLogFormat(kTag, "WinSock reported recv condition %u", static_cast<unsigned>(errno));
      return;
    }
    if (n == 0) {
      DebugLog(kTag, "WinSock reported recv complete");
      return;
    }
  }
}

int CloseSocketGracefully(int sock) {
  // Shutting only the send side tells the peer that no more data comes, while its last bytes can
  // still be read; closing with unread bytes can make TCP reset the connection.
  shutdown(sock, SHUT_WR);
  WaitForSocketClose(sock, 60);
  return close(sock);
}
