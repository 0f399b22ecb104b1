/*
 * Converts between calendar fields, milliseconds since 1970 and file times, and prints dates in
 * several fixed formats. Day arithmetic rests on DaysFromCivil, which also lets the mail date work
 * out the local zone offset without asking the system for it. File time arithmetic saturates at
 * both ends of the unsigned range. The formatters do nothing when out is null or has no room, and
 * the name lookups keep their table index in range whatever the month or weekday field holds.
 */
#include "common/dates.h"

#include <cstdio>

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};

constexpr uint64_t kUnitsPerMs = 10000;
constexpr uint64_t kUnitsPerSecond = 10000000;
constexpr uint64_t kUnitsPerMinute = 60 * kUnitsPerSecond;
constexpr FileTime kMaxFileTime = ~static_cast<FileTime>(0);

const char* MonthName(unsigned month) { return month >= 1 && month <= 12 ? kMonthNames[month - 1] : "Jan"; }
const char* DayName(unsigned dow) { return dow <= 6 ? kDayNames[dow] : "Sun"; }

// The calendar fields read as if they were UTC, in seconds since 1970.
int64_t FieldsAsUtcSeconds(const LocalTime& t) {
  return DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
}

// Rounds toward minus infinity where plain division rounds toward zero: -1500 ms over 1000 gives
// -2, the second that contains that moment, not -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A calendar time that names a real moment: every field in its range and the
// day inside its month.
bool IsConvertible(const LocalTime& t) {
  return t.Year >= 1601 && IsCalendarDate(t.Year, t.Month, t.Day) && t.Hour < 24 &&
         t.Minute < 60 && t.Second < 60 && t.Milliseconds < 1000;
}

}  // namespace

// ---- Calendar days ----------------------------------------------------------

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Shifting a negative year by 399 makes the division round down, which keeps yoe within 0 to
  // 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsCalendarDate(unsigned y, unsigned m, unsigned d) {
  static const unsigned kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table below.
  if (m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDaysInMonth[m - 1] + (m == 2 && leap ? 1 : 0);
}

// ---- File times -------------------------------------------------------------

FileTime FileTimeFromUnixMs(int64_t unix_ms) {
  const int64_t epoch_ms = static_cast<int64_t>(kFileTimeUnixEpoch / kUnitsPerMs);
  // Returning here keeps the sum below positive, so the cast to unsigned cannot wrap.
  if (unix_ms <= -epoch_ms) return 0;
  return static_cast<FileTime>(unix_ms + epoch_ms) * kUnitsPerMs;
}

int64_t UnixMsFromFileTime(FileTime t) {
  // Units below a millisecond are dropped. Both quotients fit in a signed 64-bit value, so times
  // before 1970 come out negative.
  return static_cast<int64_t>(t / kUnitsPerMs) - static_cast<int64_t>(kFileTimeUnixEpoch / kUnitsPerMs);
}

FileTime FileTimeNow() { return FileTimeFromUnixMs(ClockNowMs()); }

namespace {
// Compares against the room left before adding, because the sum itself could already have wrapped.
void AddUnits(FileTime* t, uint64_t units) {
  if (!t) return;
  *t = *t > kMaxFileTime - units ? kMaxFileTime : *t + units;
}
}  // namespace

void AddMinutesToFileTime(FileTime* t, uint32_t minutes) { AddUnits(t, minutes * kUnitsPerMinute); }
void AddSecondsToFileTime(FileTime* t, uint32_t seconds) { AddUnits(t, seconds * kUnitsPerSecond); }

void SubtractMinutesFromFileTime(FileTime* t, uint32_t minutes) {
  if (!t) return;
  // The 64-bit constant widens the product, so even the largest 32-bit count of minutes fits.
  uint64_t units = minutes * kUnitsPerMinute;
  *t = *t < units ? 0 : *t - units;
}

// ---- Date strings -----------------------------------------------------------

void FormatMailDate(char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  // One clock reading serves both the fields and the offset; two readings could straddle a second
  // and skew the difference.
  int64_t now_ms = ClockNowMs();
  LocalTime t = ToLocalTime(now_ms);
  // The offset of local time from UTC: the local calendar fields read as UTC
  // minus the real UTC second. East of UTC it is positive and printed "+".
  int64_t offset_minutes = (FieldsAsUtcSeconds(t) - FloorDiv(now_ms, 1000)) / 60;
  char sign = offset_minutes >= 0 ? '+' : '-';
  int64_t a = offset_minutes >= 0 ? offset_minutes : -offset_minutes;
  // Hours and minutes are packed into one decimal number: an offset of 330 minutes gives 5 * 100 +
  // 30 = 530, printed as "+0530".
  std::snprintf(out, out_size, "%s, %d %s %02d %02d:%02d:%02d %c%04ld", DayName(t.DayOfWeek), t.Day,
                MonthName(t.Month), t.Year, t.Hour, t.Minute, t.Second, sign,
                static_cast<long>(a / 60 * 100 + a % 60));
}

void FormatHttpDate(const LocalTime& utc, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  std::snprintf(out, out_size, "%s, %02d %s %d %02d:%02d:%02d GMT", DayName(utc.DayOfWeek), utc.Day,
                MonthName(utc.Month), utc.Year, utc.Hour, utc.Minute, utc.Second);
}

void FormatHttpDateFromLocal(const LocalTime& local, char* out, size_t out_size) {
  // The fields are checked first, so FromLocalTime only sees a date and time within range.
  int64_t ms = IsConvertible(local) ? FromLocalTime(local) : ClockNowMs();
  FormatHttpDate(ToUtcTime(ms), out, out_size);
}

void FormatLongDate(char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  LocalTime t = GetLocalTimeNow();
  // Adding 11 modulo 12 maps months 1 to 12 onto 0 to 11 and keeps other values inside the table
  // too.
  std::snprintf(out, out_size, "%s %d, %d", kLongMonthNames[(t.Month + 11) % 12], t.Day, t.Year);
}

void FormatShortTime(char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  LocalTime t = GetLocalTimeNow();
  std::snprintf(out, out_size, "%02d:%02d", t.Hour, t.Minute);
}
