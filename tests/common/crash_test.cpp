// The crash report, run in a child process: the child starts threads under
// the thread convention, one of them crashes, and the parent reads the
// report and the exit status.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/threads.h"
#include "platform/crash.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

// How the child ended: its exit code, or 128 plus the signal number when a signal killed it. The
// status stays -1 when the fork or the wait failed.
struct ChildOutcome {
  bool exited = false;
  int status = -1;
};

// Runs body in a forked child that has the crash handler installed and
// writes its report to <dir>/EXCEPT.LOG.
ChildOutcome RunCrashingChild(const TempDir& dir, const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    SetExceptionLogFile(dir.File("EXCEPT.LOG").c_str());
    Runtime.Debug = true;
    SetDebugLogFile(dir.Path().c_str(), "SMSDEBUG.LOG");
    // The fork copied the parent's memory; clearing the table makes the child's slots start at 1.
    ClearThreadTable();
    // _exit leaves without running the exit handlers and stream flushes inherited from the test
    // program.
    if (!InstallCrashHandler(UnhandledExceptionFilter, kCrashExitCode)) _exit(2);
    DebugLog("main", "child started");  // opens the debug log
    body();
    // Waits up to ten seconds. A body that doesn't crash then ends with status 3, so the test
    // fails instead of hanging.
    for (int i = 0; i < 1000; ++i) usleep(10000);  // the crash ends the process
    _exit(3);
  }
  ChildOutcome r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return r;
}

// Splits at CR LF. Text behind the last one is dropped, so a report whose final line is not
// terminated comes out one line short.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0, end;
  while ((end = s.find("\r\n", pos)) != std::string::npos) {
    out.push_back(s.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// A neighbour takes slot 1 first, so the crashing thread is #2 and a report
// naming slot 1 would be wrong.
void StartNeighbour(std::atomic<bool>* ready) {
  // The neighbour must hold its slot before the caller starts the next thread, hence the wait for
  // the flag. It sets the flag once and never touches it again, so the flag may be a local of the
  // caller.
  StartThread("ThreadScanAlerts", [ready] {
    *ready = true;
    for (;;) usleep(100000);
  });
  while (!*ready) usleep(1000);
}

// A write to a page without access rights faults reliably; volatile keeps the compiler from
// dropping the store.
void FaultOnProtectedPage() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

// Volatile, so the compiler can't assume that the recursion has no end.
volatile bool g_keep_going = true;
// The addition after the call keeps it from becoming a loop, and each frame holds at least the 512
// bytes of pad, so the stack does run out.
int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (!g_keep_going) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

// "<Month> <day>, <year> @ hh:mm"
bool IsLongDateAndShortTime(const std::string& s) {
  size_t sp = s.find(' ');
  // The shortest month name, "May", has three letters.
  if (sp == std::string::npos || sp < 3) return false;
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  bool month = false;
  for (const char* m : kMonths) month |= s.compare(0, sp, m) == 0;
  if (!month) return false;
  unsigned day, year, hour, minute;
  char tail;
  // Exactly four fields may be read. The %c catches anything behind the minutes and would make it
  // five.
  if (sscanf(s.c_str() + sp, " %u, %u @ %2u:%2u%c", &day, &year, &hour, &minute, &tail) != 4) return false;
  // %2u also accepts a single digit, so the colon must stand third from the end: "@ 09:07" passes,
  // "@ 09:7" does not.
  return day >= 1 && day <= 31 && year >= 1970 && hour < 24 && minute < 60 && s.size() >= 5 &&
         s[s.size() - 3] == ':';
}

// Runs each kind of crash in a child of its own with a fresh folder. raise and abort signal the
// calling thread, so these too must be reported for slot 2 and not for the neighbour.
TEST(CrashReport, FaultInARegisteredThreadWritesItsOwnReportAndExits177) {
  struct Case {
    const char* name;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {"segv", [] { FaultOnProtectedPage(); }},
      {"abort", [] { abort(); }},
      {"fpe", [] { raise(SIGFPE); }},
      {"bus", [] { raise(SIGBUS); }},
      {"ill", [] { raise(SIGILL); }},
      // A stack overflow is reported from the alternate stack.
      {"overflow", [] { Recurse(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ChildOutcome r = RunCrashingChild(dir, [&c] {
      std::atomic<bool> ready{false};
      StartNeighbour(&ready);
      StartThread("ThreadProcessDelayQ", c.crash);
    });
    EXPECT_TRUE(r.exited);
    // An exit status keeps only the low eight bits: 45233 = 176 * 256 + 177.
    EXPECT_EQ(r.status, 177);  // 45233 as the shell sees it
    std::string report;
    ASSERT_TRUE(testsupport::ReadFileText(dir.File("EXCEPT.LOG"), &report));
    auto lines = Lines(report);
    // Exactly four lines, so the crash was reported once.
    ASSERT_EQ(lines.size(), 4u) << report;
    EXPECT_EQ(lines[0], "Exception occurred in thread #2");
    EXPECT_EQ(lines[1], "Thread Description:  ThreadProcessDelayQ");
    EXPECT_TRUE(IsLongDateAndShortTime(lines[2])) << lines[2];
    EXPECT_EQ(lines[3], "-------");
    std::string log;
    ASSERT_TRUE(testsupport::ReadFileText(dir.File("SMSDEBUG.LOG"), &log));
    EXPECT_NE(log.find(" [2] UnhandledExceptionFilter:  Exception occurred in thread #2\r\n"), std::string::npos)
        << log;
  }
}

TEST(CrashReport, ReportAppendsAndUnregisteredThreadIsNumberZero) {
  TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("EXCEPT.LOG"), "earlier\r\n"));
  // A thread without a slot (here: the main thread) reports #0 and an empty
  // description.
  ChildOutcome r = RunCrashingChild(dir, [] { FaultOnProtectedPage(); });
  EXPECT_EQ(r.status, 177);
  std::string report;
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("EXCEPT.LOG"), &report));
  auto lines = Lines(report);
  // The earlier line and the four of the report: the file is appended to, not replaced.
  ASSERT_EQ(lines.size(), 5u) << report;
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_EQ(lines[1], "Exception occurred in thread #0");
  EXPECT_EQ(lines[2], "Thread Description:  ");
}

TEST(CrashReport, TwoThreadsCrashingTogetherGiveOneReport) {
  TempDir dir;
  ChildOutcome r = RunCrashingChild(dir, [] {
    // Static, because the threads still use the counter after the body has returned.
    static std::atomic<int> waiting{0};
    for (const char* d : {"ThreadProcessBulkQ", "ThreadProcessModem"}) {
      StartThread(d, [] {
        ++waiting;
        // Spins without sleeping, so that both threads fault as close together as possible.
        while (waiting.load() < 2) {
        }
        FaultOnProtectedPage();
      });
    }
  });
  EXPECT_EQ(r.status, 177);
  std::string report;
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("EXCEPT.LOG"), &report));
  auto lines = Lines(report);
  // Either thread may come first, but the other must add nothing, neither a second report nor
  // lines mixed into the first.
  ASSERT_EQ(lines.size(), 4u) << report;
  EXPECT_TRUE(lines[1] == "Thread Description:  ThreadProcessBulkQ" ||
              lines[1] == "Thread Description:  ThreadProcessModem")
      << lines[1];
}

TEST(CrashReport, WithoutAnExceptionLogOnlyTheDebugLine) {
  // The MMSC's form: no EXCEPT.LOG, the debug line and the exit code only.
  TempDir dir;
  pid_t pid = fork();
  if (pid == 0) {
    // The same set-up as RunCrashingChild, less SetExceptionLogFile and the clearing of the thread
    // table. The crashing thread is thus #1 only while the parent has taken no slot.
    Runtime.Debug = true;
    SetDebugLogFile(dir.Path().c_str(), "MMSCDEBUG.LOG");
    InstallCrashHandler(UnhandledExceptionFilter, kCrashExitCode);
    DebugLog("main", "child started");
    StartThread("ThreadProcessVASPQ", [] { FaultOnProtectedPage(); });
    for (;;) usleep(10000);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 177);
  EXPECT_FALSE(testsupport::FileExists(dir.File("EXCEPT.LOG")));
  std::string log;
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("MMSCDEBUG.LOG"), &log));
  EXPECT_NE(log.find("UnhandledExceptionFilter:  Exception occurred in thread #1\r\n"), std::string::npos) << log;
}

// Compares the time used in a crash report with ToLocalTime, field by field, in a zone with summer
// time.
TEST(CrashClock, SignalSafeLocalTimeMatchesTheCLibrary) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  // The second sample is 2026-07-01 00:00:00.123 UTC, which is 20:00 on 30 June in New York. The
  // first three step back over midnight, so day, month or year must follow the offset as well as
  // the hour.
  const int64_t samples[] = {
      1767225600000LL,  // 2026-01-01 00:00 UTC (19:00 the day before in New York)
      1782864000123LL,  // summer time
      951782400000LL,   // 2000-02-29 00:00 UTC
      4107542399999LL,  // 2100-02-28 23:59:59.999 UTC
  };
  for (int64_t ms : samples) {
    SCOPED_TRACE(ms);
    FakeClock fake(ms);
    SetClockSource(&fake);
    // The refresh comes after the clock is replaced and before the time is read, as
    // CrashSafeLocalTime is given no time of its own.
    RefreshCrashClock();
    LocalTime a = CrashSafeLocalTime();
    LocalTime b = ToLocalTime(ms);
    EXPECT_EQ(a.Year, b.Year);
    EXPECT_EQ(a.Month, b.Month);
    EXPECT_EQ(a.Day, b.Day);
    EXPECT_EQ(a.DayOfWeek, b.DayOfWeek);
    EXPECT_EQ(a.DayOfYear, b.DayOfYear);
    EXPECT_EQ(a.Hour, b.Hour);
    EXPECT_EQ(a.Minute, b.Minute);
    EXPECT_EQ(a.Second, b.Second);
    EXPECT_EQ(a.Milliseconds, b.Milliseconds);
  }
  // The fake clocks lived only inside the loop, so the source must be reset before anything else
  // reads the time.
  SetClockSource(nullptr);
  unsetenv("TZ");
  tzset();
}

}  // namespace
