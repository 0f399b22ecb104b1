// Date strings of mail headers, HTTP headers and delivery reports, and
// arithmetic on file times. Every "now" comes from platform/clock.h, so tests
// run these in virtual time (FakeClock) and in any zone (TZ).
//
// Names of months and days are the English abbreviations "Jan" to "Dec" and
// "Sun" to "Sat"; the long date uses the full month names. Outputs are cut to
// out_size - 1 bytes and always terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

// ---- Calendar days ----------------------------------------------------------

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
// 1 when month and day name a real day of that year (February 29 only in
// leap years).
bool IsCalendarDate(unsigned y, unsigned m, unsigned d);

// ---- File times -------------------------------------------------------------

// A point in time as a count of 100-nanosecond units since 1601-01-01 UTC,
// the unit the system's stored times and ages are reckoned in.
typedef uint64_t FileTime;

// 1970-01-01 00:00:00 UTC as a FileTime.
inline constexpr FileTime kFileTimeUnixEpoch = 116444736000000000ULL;

// Conversions to and from milliseconds since 1970 (times before 1601 give 0).
FileTime FileTimeFromUnixMs(int64_t unix_ms);
int64_t UnixMsFromFileTime(FileTime t);
// The current time (the clock's wall time) as a FileTime.
FileTime FileTimeNow();

// Add or subtract a count of minutes (600,000,000 units each) or seconds
// (10,000,000 units each) in place. The result is held at 0 and at the largest
// value instead of wrapping round.
void AddMinutesToFileTime(FileTime* t, uint32_t minutes);
void AddSecondsToFileTime(FileTime* t, uint32_t seconds);
void SubtractMinutesFromFileTime(FileTime* t, uint32_t minutes);

// ---- Date strings -----------------------------------------------------------

// The current local time as a mail date: "Sun, 6 Nov 1994 08:49:37 +0100"
// (day of month without padding). The zone is the local offset from UTC at
// that moment, daylight saving included, as a sign and four digits of hours
// and minutes ("+0000" for UTC).
void FormatMailDate(char* out, size_t out_size);

// A UTC calendar time as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT". A
// month of 0 or above 12 is written as "Jan", a day of week above 6 as "Sun".
void FormatHttpDate(const LocalTime& utc, char* out, size_t out_size);
// The same for a local calendar time, converted to UTC first. A time that
// cannot be converted (a field out of range) gives the current UTC time.
void FormatHttpDateFromLocal(const LocalTime& local, char* out, size_t out_size);

// Today's local date in the long form of the C locale: "November 6, 1994".
void FormatLongDate(char* out, size_t out_size);
// The current local time without seconds, 24-hour clock: "08:49".
void FormatShortTime(char* out, size_t out_size);
