/*
 * Time readings and sleeps pass through one swappable clock pointer, which starts at the system
 * clock. Wall time travels as milliseconds since 1970; the conversions split it into whole seconds
 * for the C library and a 0..999 remainder, and join them again on the way back. The fake clock
 * keeps its own two counters, so sleeping on it returns without waiting.
 */
#include "platform/clock.h"

#include <time.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

class SystemClock : public ClockSource {
 public:
  int64_t NowMs() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  uint64_t MonotonicMs() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  void Sleep(uint32_t ms) override {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept time back into req, so a signal resumes the remainder instead
    // of restarting the full wait.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
  }
};

SystemClock g_system_clock;
std::atomic<ClockSource*> g_clock{&g_system_clock};

LocalTime FromTm(const struct tm& tm, int64_t unix_ms) {
  LocalTime t{};
  t.Year = static_cast<uint16_t>(tm.tm_year + 1900);
  t.Month = static_cast<uint16_t>(tm.tm_mon + 1);
  t.Day = static_cast<uint16_t>(tm.tm_mday);
  t.DayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  t.Hour = static_cast<uint16_t>(tm.tm_hour);
  t.Minute = static_cast<uint16_t>(tm.tm_min);
  // A leap second can arrive as 60; it is held at 59.
  t.Second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  int64_t ms = unix_ms % 1000;
  if (ms < 0) ms += 1000;
  t.Milliseconds = static_cast<uint16_t>(ms);
  t.DayOfYear = static_cast<uint16_t>(tm.tm_yday);
  return t;
}

// Rounds down, where plain division rounds toward zero: -1 ms gives second -1, and FromTm pairs it
// with 999 ms.
time_t SecondsOf(int64_t unix_ms) {
  int64_t s = unix_ms / 1000;
  if (unix_ms % 1000 < 0) --s;
  return static_cast<time_t>(s);
}

}  // namespace

int64_t ClockNowMs() { return g_clock.load(std::memory_order_acquire)->NowMs(); }
time_t ClockNowSeconds() { return SecondsOf(ClockNowMs()); }
// Wraps after about 49.7 days, so compare ticks by unsigned 32-bit subtraction.
uint32_t GetTickCount32() {
  return static_cast<uint32_t>(g_clock.load(std::memory_order_acquire)->MonotonicMs());
}
uint64_t GetTickCount64ms() { return g_clock.load(std::memory_order_acquire)->MonotonicMs(); }
void SleepMs(uint32_t ms) { g_clock.load(std::memory_order_acquire)->Sleep(ms); }

LocalTime ToLocalTime(int64_t unix_ms) {
  time_t s = SecondsOf(unix_ms);
  struct tm tm;
  localtime_r(&s, &tm);
  return FromTm(tm, unix_ms);
}

LocalTime ToUtcTime(int64_t unix_ms) {
  time_t s = SecondsOf(unix_ms);
  struct tm tm;
  gmtime_r(&s, &tm);
  return FromTm(tm, unix_ms);
}

LocalTime GetLocalTimeNow() { return ToLocalTime(ClockNowMs()); }

int64_t FromLocalTime(const LocalTime& t) {
  struct tm tm{};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  tm.tm_isdst = -1;
  time_t s = mktime(&tm);
  return static_cast<int64_t>(s) * 1000 + t.Milliseconds;
}

void SetClockSource(ClockSource* clock) {
  // The pointer is not owned: the clock must outlive its use here.
  g_clock.store(clock ? clock : &g_system_clock, std::memory_order_release);
}

int64_t FakeClock::NowMs() { return now_ms_.load(); }
uint64_t FakeClock::MonotonicMs() { return mono_ms_.load(); }
void FakeClock::Sleep(uint32_t ms) {
  Advance(ms);
  // Let real threads make progress while virtual time runs.
  sched_yield();
}
void FakeClock::Advance(int64_t ms) {
  now_ms_ += ms;
  mono_ms_ += static_cast<uint64_t>(ms);
}
// Moves wall time only; the monotonic count stays, as when a system's date is changed.
void FakeClock::Set(int64_t unix_ms) { now_ms_ = unix_ms; }
