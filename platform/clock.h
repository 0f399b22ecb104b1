// The one clock of the system. Everything that reads the time or sleeps goes
// through here, so tests can replace the clock and run retry, purge and delay
// rules in virtual time.
#pragma once

#include <cstdint>
#include <atomic>
#include <ctime>

// Local calendar time, broken down like the system's time records.
struct LocalTime {
  uint16_t Year;          // e.g. 2026
  uint16_t Month;         // 1..12
  uint16_t Day;           // 1..31
  uint16_t DayOfWeek;     // 0 = Sunday
  uint16_t Hour;          // 0..23
  uint16_t Minute;
  uint16_t Second;
  uint16_t Milliseconds;
  uint16_t DayOfYear;     // 0..365
};

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Wall-clock time: milliseconds since 1970-01-01 UTC.
  virtual int64_t NowMs() = 0;
  // A monotonic count of milliseconds (any origin).
  virtual uint64_t MonotonicMs() = 0;
  // Sleep for ms milliseconds (a fake clock advances instead).
  virtual void Sleep(uint32_t ms) = 0;
};

// Wall-clock time in milliseconds and seconds since 1970 (UTC).
int64_t ClockNowMs();
time_t ClockNowSeconds();
// The tick count: monotonic milliseconds, wrapping at 32 bits.
uint32_t GetTickCount32();
uint64_t GetTickCount64ms();
void SleepMs(uint32_t ms);

// Local time now, and local/UTC breakdown of a given time in seconds + ms.
LocalTime GetLocalTimeNow();
LocalTime ToLocalTime(int64_t unix_ms);
LocalTime ToUtcTime(int64_t unix_ms);
// Local calendar time back to milliseconds since 1970 (DST resolved by the C
// library); fields out of range are normalised.
int64_t FromLocalTime(const LocalTime& t);

// Replace the clock (tests); null restores the system clock. Not thread-safe
// against concurrent readers: install before starting threads.
void SetClockSource(ClockSource* clock);

// A clock for tests: time stands still until advanced; Sleep advances it.
class FakeClock : public ClockSource {
 public:
  explicit FakeClock(int64_t start_unix_ms = 1767225600000LL /* 2026-01-01 00:00:00 UTC */)
      : now_ms_(start_unix_ms), mono_ms_(1000) {}
  int64_t NowMs() override;
  uint64_t MonotonicMs() override;
  void Sleep(uint32_t ms) override;
  void Advance(int64_t ms);
  void Set(int64_t unix_ms);

 private:
  // Atomic so that threads under test may read while the test advances.
  std::atomic<int64_t> now_ms_;
  std::atomic<uint64_t> mono_ms_;
};
