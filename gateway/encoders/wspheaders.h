// HTTP-style header lines ("Name: value", separated by CR and/or LF) as WSP
// binary headers, the form a WAP push PDU carries them in: well-known field
// names become one-octet field codes, dates, cache directives, content
// ranges, challenges, push application ids and push flags their WSP value
// forms, and any other header travels as text. Also the HTTP date reader the
// MMSC uses too.
//
// Header rows, tried in order (a line matches when it starts with the text,
// without regard to case):
//   WWW-Authenticate: AD, Proxy-Authenticate: A0 (Basic challenges)
//   Date: 92, Expires: 94, If-Modified-Since: 97, Last-modified: 9D (dates)
//   Cache-Control: 88, Pragma: 9F (No-Cache only), Accept-ranges: 84 (bytes only)
//   Content-base: 8A, ETag: 93, Referer: A4, Location: 9C, X-WAP-Content-URI: B0,
//   X-WAP-Inititator-URI: B1 (text; the historic misspelling is the one matched)
//   Content-Range: 90 (version below 3) or BE
//   X-WAP-Application-ID: AF, Push-Flag B4
//   Set-Cookie:, J-, A-, X- and anything else with a colon: a textual header
//   Content-type: dropped; a line of hexadecimal digits only: its octets
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/encoders/octets.h"

// A broken-down date (UTC), like the system's time records.
struct SystemTime {
  uint16_t Year;
  uint16_t Month;      // 1..12
  uint16_t DayOfWeek;  // 0 = Sunday
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint16_t Milliseconds;
};

// Appends the encoding of every header line of text[0, length) (the text is
// not changed; a NUL ends it early). version 3 or more selects the newer
// Content-Range code. False when the output did not fit (out overflowed).
bool EncodeWspHeaders(const char* text, size_t length, OctetWriter& out, uint8_t version);

// An Integer-value as header parameters carry it: below 128 one octet with
// the high bit set (127 is 0xFF), else a Long-integer.
bool EncodeWspHeaderInteger(uint32_t value, OctetWriter& out);

// Reads an RFC 1123 or RFC 850 date (the asctime form is not read). Day 0 is
// 1, an unknown month January, year 0 1980, a two-digit year below 80 is
// 20xx and from 80 19xx; an hour, minute or second out of range is 0; a year
// before 1980 gives 1980-02-02 00:00:00; a day the month does not have (31
// February) gives the current time. The record always holds a valid UTC date.
void ParseHttpDate(const char* text, SystemTime* out);

// Seconds since 1970-01-01 00:00:00 UTC of a valid record (HTTP dates are
// UTC, so no time zone or daylight-saving rule enters).
int64_t SystemTimeToEpochSeconds(const SystemTime& t);
// The record of seconds since 1970 (UTC).
SystemTime EpochSecondsToSystemTime(int64_t seconds);

// A Long-integer of up to eight octets (dates past 2106 need five).
bool EncodeWspLongInteger64(uint64_t value, OctetWriter& out);
