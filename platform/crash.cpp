/*
 * Turns a fatal signal in a thread into a call of a stored report function and then ends the
 * process. InstallCrashHandler stores the report and exit code in atomics, caches the UTC offset
 * and prepares the calling thread's stack before it registers the handler; other threads must call
 * PrepareThreadCrashStack themselves, since an alternate stack belongs to one thread. The
 * remaining helpers let the report build a line, stamp it with the time and write it out from that
 * cached state and fixed buffers.
 */
#include "platform/crash.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<CrashReportFunction> g_report{nullptr};
std::atomic<int> g_exit_code{1};
// Seconds east of UTC, as last computed outside the signal context.
std::atomic<long> g_utc_offset_s{0};

// The alternate stack of one thread; the previous one (the sanitizer's, if
// any) is put back when the thread lets go of ours.
struct ThreadCrashStack {
  // Null while the thread has no stack of ours; both functions below test it, so repeated calls do
  // nothing.
  void* base = nullptr;
  size_t size = 0;
  stack_t previous{};
  ~ThreadCrashStack() { ReleaseThreadCrashStack(); }
};
thread_local ThreadCrashStack t_stack;

void OnCrashSignal(int signal_number, siginfo_t*, void*) {
  CrashReportFunction report = g_report.load();
  if (report) report(signal_number);
  EndProcessNow(g_exit_code.load());
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
  // Shifts day 0 to 1 March of year 0, so the leap day ends a counted year. Day 0 of 1970 becomes
  // 719468: era 4, day 135080 of it, year 369, day 306, which gives mp 10 and so 1 January, and
  // the year 1969 is raised to 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yy + (*m <= 2 ? 1 : 0));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

int PrepareThreadCrashStack() {
  if (t_stack.base) return 1;
  size_t size = 64 * 1024;
  if (static_cast<size_t>(SIGSTKSZ) > size) size = SIGSTKSZ;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  stack_t ss{};
  ss.ss_sp = p;
  ss.ss_size = size;
  ss.ss_flags = 0;
  stack_t old{};
  if (sigaltstack(&ss, &old) != 0) {
    munmap(p, size);
    return 0;
  }
  t_stack.base = p;
  t_stack.size = size;
  t_stack.previous = old;
  return 1;
}

void ReleaseThreadCrashStack() {
  if (!t_stack.base) return;
  stack_t current{};
  sigaltstack(nullptr, &current);
  // Our stack is swapped out only if it is still the current one, so one installed later by other
  // code stays. The unmapping comes after the switch, so the kernel is not left pointing at freed
  // memory.
  if (current.ss_sp == t_stack.base) {
    stack_t restore = t_stack.previous;
    if ((restore.ss_flags & SS_DISABLE) || restore.ss_sp == nullptr) {
      restore = stack_t{};
      restore.ss_flags = SS_DISABLE;
    }
    sigaltstack(&restore, nullptr);
  }
  munmap(t_stack.base, t_stack.size);
  t_stack.base = nullptr;
  t_stack.size = 0;
}

int InstallCrashHandler(CrashReportFunction report, int exit_code) {
  g_report.store(report);
  g_exit_code.store(exit_code);
  RefreshCrashClock();
  PrepareThreadCrashStack();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnCrashSignal;
  // SA_NODEFER: a fault inside the report re-enters the handler, which
  // then ends the process instead of the kernel killing it by the signal.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  int ok = 1;
  for (int s : kCrashSignals) {
    if (sigaction(s, &sa, nullptr) != 0) ok = 0;
  }
  return ok;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void RefreshCrashClock() {
  time_t now = ClockNowSeconds();
  struct tm tm;
  if (localtime_r(&now, &tm)) g_utc_offset_s.store(tm.tm_gmtoff);
}

LocalTime CrashSafeLocalTime() {
  int64_t ms = ClockNowMs() + static_cast<int64_t>(g_utc_offset_s.load()) * 1000;
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  // Division rounds towards zero, so a time before 1970 needs a step back: -1 ms gives day 0 and
  // rest -1, corrected to day -1 and 86399999.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  int y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  static const uint16_t kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  LocalTime t{};
  t.Year = static_cast<uint16_t>(y);
  t.Month = static_cast<uint16_t>(m);
  t.Day = static_cast<uint16_t>(d);
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  if (wd < 0) wd += 7;
  t.DayOfWeek = static_cast<uint16_t>(wd);
  t.Hour = static_cast<uint16_t>(rest / 3600000);
  t.Minute = static_cast<uint16_t>(rest / 60000 % 60);
  t.Second = static_cast<uint16_t>(rest / 1000 % 60);
  t.Milliseconds = static_cast<uint16_t>(rest % 1000);
  // Counted from 0: 1 March of a leap year is 59 + 1 - 1 + 1 = 60.
  t.DayOfYear = static_cast<uint16_t>(kDaysBefore[m - 1] + d - 1 + (m > 2 && IsLeap(y) ? 1 : 0));
  return t;
}

SafeLine& SafeLine::Add(const char* s, size_t n) {
  if (!s) return *this;
  for (size_t i = 0; i < n && s[i] && length + 1 < sizeof text; ++i) text[length++] = s[i];
  text[length] = '\0';
  return *this;
}

SafeLine& SafeLine::Add(const char* s) { return Add(s, static_cast<size_t>(-1)); }

SafeLine& SafeLine::AddUnsigned(uint64_t value, int min_digits) {
  char digits[24];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse; do-while makes 0 give one digit,
  // and 20 places hold the largest 64-bit value.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && n < 20);
  while (n < min_digits && n < 20) digits[n++] = '0';
  while (n > 0 && length + 1 < sizeof text) text[length++] = digits[--n];
  text[length] = '\0';
  return *this;
}

int SafeWriteAll(int fd, const char* data, size_t length) {
  if (fd < 0) return 0;
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 1;
}

void SafeSleepMs(uint32_t ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep leaves the unslept time in req, so after an interruption the wait goes on instead of
  // starting over.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

void EndProcessNow(int exit_code) { _exit(exit_code); }
