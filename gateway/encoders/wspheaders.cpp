/*
 * Turns a block of text header lines into WSP binary headers and converts HTTP dates to and from
 * seconds. EncodeWspHeaders cuts the text into lines; EncodeLine picks the first row of
 * kHeaderRows whose prefix matches and hands the value to the Put function for that kind. They all
 * append to one OctetWriter. A value with no binary form here writes nothing and still returns
 * true, so one odd line does not stop the rest; false means a write failed. Dates pass through
 * ParseHttpDate, SystemTimeToEpochSeconds and EncodeWspLongInteger64 in that order.
 */
#include "gateway/encoders/wspheaders.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "common/dates.h"
#include "common/text.h"
#include "gateway/encoders/wspvalues.h"
#include "platform/clock.h"

namespace {

// Selects the value form in EncodeLine's switch; rows that share a kind differ only in prefix and
// code.
enum class Kind : uint8_t {
  Challenge,
  Date,
  Cache,
  Pragma,
  Text,
  ContentRange,
  AcceptRanges,
  Textual,
  ApplicationId,
  PushFlag,
  Drop,
};

// The first matching row wins, so a specific prefix must stand before a general one: the X-WAP-
// rows would never be reached after "X-". Textual and Drop rows hold code 0 because no code octet
// is written for them.
struct HeaderRow {
  const char* prefix;
  uint8_t code;
  Kind kind;
};

// In the order the lines are tried. Content-Range's code depends on the
// version and is settled when it is written.
constexpr HeaderRow kHeaderRows[] = {
    {"WWW-Authenticate:", 0xAD, Kind::Challenge},
    {"Proxy-Authenticate:", 0xA0, Kind::Challenge},
    {"Date:", 0x92, Kind::Date},
    {"Expires:", 0x94, Kind::Date},
    {"If-Modified-Since:", 0x97, Kind::Date},
    {"Cache-Control:", 0x88, Kind::Cache},
    {"Pragma:", 0x9F, Kind::Pragma},
    {"Content-base:", 0x8A, Kind::Text},
    {"Last-modified:", 0x9D, Kind::Date},
    {"ETag:", 0x93, Kind::Text},
    {"Referer:", 0xA4, Kind::Text},
    {"Location:", 0x9C, Kind::Text},
    {"Content-Range:", 0xBE, Kind::ContentRange},
    {"Accept-ranges:", 0x84, Kind::AcceptRanges},
    {"Set-Cookie:", 0, Kind::Textual},
    {"X-WAP-Content-URI:", 0xB0, Kind::Text},
    // Phones and the servers that feed this gateway use this spelling.
    {"X-WAP-Inititator-URI:", 0xB1, Kind::Text},
    {"X-WAP-Application-ID:", 0xAF, Kind::ApplicationId},
    {"Push-Flag", 0xB4, Kind::PushFlag},
    {"J-", 0, Kind::Textual},
    {"A-", 0, Kind::Textual},
    {"X-", 0, Kind::Textual},
    {"Content-type:", 0, Kind::Drop},
};

// The position is the value sent: PutApplicationId writes index + 1, so the fourth name, mms.ua,
// becomes 4. Inserting or reordering names changes the ids on the wire.
constexpr const char* kPushApplications[] = {
    "x-wap-application:push.sia",    "x-wap-application:wml.ua",  "x-wap-application:wta.ua",
    "x-wap-application:mms.ua",      "x-wap-application:push.syncml", "x-wap-application:loc.ua",
    "x-wap-application:syncml.dm",   "x-wap-application:drm.ua",  "x-wap-application:emn.ua",
    "x-wap-application:wv.ua",
};

struct CacheRow {
  const char* prefix;
  uint8_t directive;
};
// The directives with a number first, then the others in their order.
constexpr CacheRow kCacheWithNumber[] = {
    {"Max-Age=", 0x82}, {"Max-Stale=", 0x83}, {"Min-Fresh=", 0x84}, {"S-maxage=", 0x8B}};
constexpr CacheRow kCacheAlone[] = {
    {"No-Cache", 0x80},     {"No-Store", 0x81}, {"Only-if-cached", 0x85},
    {"Public", 0x86},       {"Private", 0x87},  {"No-transform", 0x88},
    {"Must-revalidate", 0x89},
};

// The longest realm and application id kept.
constexpr size_t kRealmMax = 249;
constexpr size_t kApplicationIdMax = 499;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Skips spaces only; a tab stays part of the value.
const char* SkipSpaces(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// Leading decimal digits, held at UINT32_MAX.
uint32_t ReadDecimal(const char** p) {
  uint64_t v = 0;
  while (IsDigit(**p)) {
    v = v * 10 + static_cast<uint64_t>(**p - '0');
    // Holding v at the limit keeps the next multiplication inside 64 bits, while the loop still
    // consumes the remaining digits. 4294967296 therefore reads as 4294967295 with the pointer
    // after its last digit. Without digits the result is 0 and the pointer does not move.
    if (v > UINT32_MAX) v = UINT32_MAX;
    ++*p;
  }
  return static_cast<uint32_t>(v);
}

// A value whose length decides its length octet: one octet up to 30, else
// the length quote and a uintvar.
bool PutValueLength(size_t length, OctetWriter& out) {
  // 31 is itself the quote octet, so a length of 31 must go out as 1F 1F.
  if (length <= 30) return out.Put(static_cast<uint8_t>(length));
  return out.Put(0x1F) && EncodeUintvar(static_cast<uint32_t>(length), out);
}

bool PutText(uint8_t code, const char* value, OctetWriter& out) {
  return out.Put(code) && out.Put(value, std::strlen(value) + 1);
}

// Writes the name as spelled, a NUL, the value and its NUL: "X-Foo: bar" gives X-Foo 00 bar 00. A
// line without a colon has no name to send and adds nothing.
bool PutTextual(const char* line, OctetWriter& out) {
  const char* colon = std::strchr(line, ':');
  if (!colon) return true;
  return out.Put(line, static_cast<size_t>(colon - line)) && out.Put(0) &&
         out.Put(SkipSpaces(colon + 1), std::strlen(SkipSpaces(colon + 1)) + 1);
}

// 1 January 2000 00:00:00 is 946684800 seconds, so a Date line with it becomes 92 04 38 6D 43 80.
// Parsed years start at 1980, which keeps the seconds of a parsed date positive for the unsigned
// cast.
bool PutDate(uint8_t code, const char* value, OctetWriter& out) {
  SystemTime t;
  ParseHttpDate(value, &t);
  return out.Put(code) && EncodeWspLongInteger64(static_cast<uint64_t>(SystemTimeToEpochSeconds(t)), out);
}

// Only Basic challenges are written. Basic realm="wap" under code AD gives AD 05 80, the three
// letters and 00: the length 5 counts the scheme octet, the realm and the NUL.
bool PutChallenge(uint8_t code, const char* value, OctetWriter& out) {
  if (!TextStartsWithNoCase(value, "Basic")) return true;
  const char* p = SkipSpaces(value + 5);
  std::string realm;
  if (TextStartsWithNoCase(p, "Realm=")) {
    p += 6;
    // The opening quote is optional. The realm runs to the next quote of either kind, to the end
    // of the line or to kRealmMax characters.
    if (*p == '"' || *p == '\'') ++p;
    while (*p && *p != '"' && *p != '\'' && realm.size() < kRealmMax) realm.push_back(*p++);
  } else {
    // Without "Realm=" the rest of the line is taken as the realm, cut to the same limit.
    realm.assign(p, std::min(std::strlen(p), kRealmMax));
  }
  // 0x80 (Basic), the realm and its NUL.
  return out.Put(code) && PutValueLength(realm.size() + 2, out) && out.Put(0x80) &&
         out.Put(realm.c_str(), realm.size() + 1);
}

// Writes the directive that the value starts with. Max-Age=3600 becomes 88 04 82 02 0E 10, and
// No-Store, which takes no number, just 88 81.
bool PutCache(const char* value, OctetWriter& out) {
  for (const CacheRow& row : kCacheWithNumber) {
    if (!TextStartsWithNoCase(value, row.prefix)) continue;
    const char* p = SkipSpaces(value + std::strlen(row.prefix));
    uint32_t seconds = ReadDecimal(&p);
    uint8_t octets[8];
    // The number is encoded aside first because its size must be known for the length octet before
    // it. A 32-bit value takes at most five octets, so the block has room.
    OctetWriter number(octets, sizeof octets);
    EncodeWspHeaderInteger(seconds, number);
    return out.Put(0x88) && PutValueLength(1 + number.length(), out) && out.Put(row.directive) &&
           out.Put(octets, number.length());
  }
  for (const CacheRow& row : kCacheAlone)
    if (TextStartsWithNoCase(value, row.prefix)) return out.Put(0x88) && out.Put(row.directive);
  return true;
}

// Sends the first position and the total size; the last position is read past. "bytes 0-499/1234"
// at version 3 gives BE 03 00 89 52. Nothing reaches out until both numbers are parsed, so a
// malformed range leaves no partial header.
bool PutContentRange(uint8_t version, const char* value, OctetWriter& out) {
  if (!TextStartsWithNoCase(value, "bytes")) return true;
  const char* p = SkipSpaces(value + 5);
  if (!IsDigit(*p)) return true;
  uint32_t first = ReadDecimal(&p);
  while (*p && *p != '/' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  if (*p != '/') return true;
  ++p;
  // Two uintvars of at most five octets each fit.
  uint8_t octets[12];
  OctetWriter range(octets, sizeof octets);
  EncodeUintvar(first, range);
  if (*p == '*') {
    // A total given as "*" is sent as the single octet 0x80 in place of a uintvar.
    range.Put(0x80);
  } else if (IsDigit(*p)) {
    EncodeUintvar(ReadDecimal(&p), range);
  } else {
    return true;
  }
  return out.Put(version >= 3 ? 0xBE : 0x90) && PutValueLength(range.length(), out) &&
         out.Put(octets, range.length());
}

// Reduces the id step by step: a known name becomes its number in decimal, a hexadecimal id
// becomes decimal, and a decimal id goes out as an integer. What is left travels as text.
// "x-wap-application:mms.ua" becomes "4" and then AF 84; "0x10" becomes "16" and then AF 90.
bool PutApplicationId(const char* value, OctetWriter& out) {
  std::string id(value, std::min(std::strlen(value), kApplicationIdMax));
  for (size_t i = 0; i < std::size(kPushApplications); ++i) {
    if (CompareTextNoCase(id.c_str(), kPushApplications[i]) == 0) {
      id = std::to_string(i + 1);
      break;
    }
  }
  if (id.size() >= 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) {
    // A hexadecimal id larger than 32 bits has no integer form: the line is
    // refused rather than sent as another number.
    const char* digits = id.c_str() + 2;
    while (*digits == '0') ++digits;
    // Leading zeros were skipped above, so only significant digits count towards the eight that
    // fit 32 bits.
    size_t count = 0;
    while (IsHex(digits[count])) ++count;
    if (count > 8) return true;
    uint32_t number = HexToInt(digits);
    // Zero becomes an empty id, which skips the integer step and goes out as AF and a lone NUL.
    id = number ? std::to_string(number) : std::string();
  }
  if (!id.empty() && IsDigit(id[0])) {
    const char* p = id.c_str();
    uint64_t number = 0;
    bool too_large = false;
    while (IsDigit(*p)) {
      number = number * 10 + static_cast<uint64_t>(*p++ - '0');
      // The flag remembers the overflow, because the clamped number alone looks like a valid id.
      // Clamping keeps long digit runs from wrapping in 64 bits.
      if (number > UINT32_MAX) too_large = true, number = UINT32_MAX;
    }
    // A decimal id of zero or above 32 bits falls through to the text form.
    if (number && !too_large) return out.Put(0xAF) && EncodeWspIntegerValue(static_cast<uint32_t>(number), out);
  }
  return PutText(0xAF, id.c_str(), out);
}

// Takes the whole line because the table prefix has no colon; the colon and the spaces around it
// are skipped here. "Push-Flag: 3" gives B4 83.
bool PutPushFlag(const char* line, OctetWriter& out) {
  const char* p = SkipSpaces(line + 9);  // "Push-Flag"
  if (*p == ':') ++p;
  p = SkipSpaces(p);
  uint32_t flag = ReadDecimal(&p);
  return out.Put(0xB4) && out.Put(static_cast<uint8_t>(flag | 0x80));
}

bool PutHexLine(const char* line, OctetWriter& out) {
  size_t n = std::strlen(line);
  // Two digits make one octet, so "8D90" gives 8D 90; the bound keeps the second digit of a pair
  // inside the line.
  for (size_t i = 0; i + 1 < n; i += 2)
    if (!out.Put(static_cast<uint8_t>(HexDigitValue(line[i]) << 4 | HexDigitValue(line[i + 1])))) return false;
  return true;
}

// The value starts after the matched prefix and its spaces. Textual headers get the whole line
// instead, since their name must be sent too.
bool EncodeLine(const char* line, OctetWriter& out, uint8_t version) {
  for (const HeaderRow& row : kHeaderRows) {
    if (!TextStartsWithNoCase(line, row.prefix)) continue;
    const char* value = SkipSpaces(line + std::strlen(row.prefix));
    switch (row.kind) {
      case Kind::Challenge: return PutChallenge(row.code, value, out);
      case Kind::Date: return PutDate(row.code, value, out);
      case Kind::Cache: return PutCache(value, out);
      case Kind::Pragma:
        return TextStartsWithNoCase(value, "No-Cache") ? out.Put(row.code) && out.Put(0x80) : true;
      case Kind::Text: return PutText(row.code, value, out);
      case Kind::ContentRange: return PutContentRange(version, value, out);
      case Kind::AcceptRanges:
        return TextStartsWithNoCase(value, "bytes") ? out.Put(row.code) && out.Put(0x81) : true;
      case Kind::Textual: return PutTextual(line, out);
      case Kind::ApplicationId: return PutApplicationId(value, out);
      case Kind::PushFlag: return PutPushFlag(line, out);
      case Kind::Drop: return true;
    }
  }
  // Tested after the table and only for a line that is not empty. A colon is not a hexadecimal
  // digit, so a normal header fails this test and goes out as text.
  bool hex = *line != 0;
  for (const char* p = line; *p; ++p) hex = hex && IsHex(*p);
  if (hex) return PutHexLine(line, out);
  return PutTextual(line, out);
}

}  // namespace

bool EncodeWspHeaders(const char* text, size_t length, OctetWriter& out, uint8_t version) {
  if (!text) return !out.overflow();
  size_t n = strnlen(text, length);
  size_t pos = 0;
  std::string line;
  while (pos < n) {
    // Also passes over blank lines and the CR or LF left between lines, so the line handed on is
    // not empty.
    while (pos < n && static_cast<unsigned char>(text[pos]) >= 1 && static_cast<unsigned char>(text[pos]) <= 32)
      ++pos;
    if (pos >= n) break;
    size_t stop = pos;
    while (stop < n && text[stop] != '\r' && text[stop] != '\n') ++stop;
    // The copy gives the line its own NUL, which the Put functions rely on to find its end.
    line.assign(text + pos, stop - pos);
    if (!EncodeLine(line.c_str(), out, version)) return false;
    const void* lf = std::memchr(text + pos, '\n', n - pos);
    if (!lf) break;
    pos = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
  }
  return !out.overflow();
}

// The one-octet limit here is 128, against 127 in EncodeWspIntegerValue: 127 is FF here and 01 7F
// there, so the two are not interchangeable on the wire.
bool EncodeWspHeaderInteger(uint32_t value, OctetWriter& out) {
  if (value < 128) return out.Put(static_cast<uint8_t>(0x80 | value));
  return EncodeWspLongInteger(value, out);
}

// Fills the array from its end, so the octets come out big-endian without a reversal, and then
// sets the count in front. 0x1234 gives 02 12 34. The loop runs at least once, so 0 gives 01 00.
bool EncodeWspLongInteger64(uint64_t value, OctetWriter& out) {
  uint8_t octets[9];
  size_t n = 0;
  do {
    octets[8 - n++] = static_cast<uint8_t>(value);
    value >>= 8;
  } while (value);
  octets[8 - n] = static_cast<uint8_t>(n);
  return out.Put(octets + 8 - n, n + 1);
}

// One pointer moves forward through the text, so the reads must stay in the order day, month,
// year, hour, minute, second. Whatever lies between them, such as the weekday, dashes or colons,
// is skipped.
void ParseHttpDate(const char* text, SystemTime* out) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SystemTime t{};
  const char* p = text ? text : "";
  auto next_number = [&p]() -> uint32_t {
    while (*p && !IsDigit(*p)) ++p;
    return ReadDecimal(&p);
  };
  uint32_t day = next_number();
  while (*p && !((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) ++p;
  unsigned month = 1;
  for (unsigned i = 0; i < 12; ++i) {
    // Three letters decide, so a month written in full matches as well.
    if (strncasecmp(p, kMonths[i], 3) == 0) {
      month = i + 1;
      break;
    }
  }
  uint32_t year = next_number();
  uint32_t hour = next_number();
  uint32_t minute = next_number();
  uint32_t second = next_number();
  // next_number gives 0 at the end of the text, so a missing field takes the same default as a
  // zero. Empty or null text gives 1980-01-01 00:00:00.
  if (day == 0) day = 1;
  if (year == 0) year = 1980;
  else if (year < 100) year += year < 80 ? 2000 : 1900;
  if (hour > 23) hour = 0;
  if (minute > 59) minute = 0;
  if (second > 59) second = 0;
  if (year < 1980) {
    year = 1980, month = 2, day = 2, hour = minute = second = 0;
  }
  // The system's time records end in the year 30827.
  if (year > 30827 || !IsCalendarDate(year, month, day)) {
    *out = EpochSecondsToSystemTime(ClockNowSeconds());
    return;
  }
  t.Year = static_cast<uint16_t>(year);
  t.Month = static_cast<uint16_t>(month);
  t.Day = static_cast<uint16_t>(day);
  t.Hour = static_cast<uint16_t>(hour);
  t.Minute = static_cast<uint16_t>(minute);
  t.Second = static_cast<uint16_t>(second);
  int64_t days = DaysFromCivil(year, month, day);
  // The remainder lies in -6..6, and adding 11 makes it positive before the second modulo. Day 0
  // gives 11 % 7 = 4, Thursday.
  t.DayOfWeek = static_cast<uint16_t>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  *out = t;
}

// Milliseconds do not enter. 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
int64_t SystemTimeToEpochSeconds(const SystemTime& t) {
  return DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
}

SystemTime EpochSecondsToSystemTime(int64_t seconds) {
  // Rounds down for times before 1970 too, so rest stays in 0..86399. Second -1 is day -1 with
  // rest 86399, 23:59:59 on 31 December 1969.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  // The civil date of a day count (the inverse of DaysFromCivil).
  int64_t z = days + 719468;
  // Days are now counted from 1 March of year 0. An era is 400 years or 146097 days, after which
  // the calendar repeats; the division again rounds down for negative counts.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The year within the era, 0..399, found by taking out the leap days before dividing by 365.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year. Day 0 traces as
  // doe 135080, yoe 369, doy 306, mp 10, and so 1 January.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  SystemTime t{};
  // January and February belong to the counted year that began the March before, so they need one
  // more: 369 + 1600 + 1 = 1970.
  t.Year = static_cast<uint16_t>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
  t.Month = static_cast<uint16_t>(m);
  t.Day = static_cast<uint16_t>(d);
  t.Hour = static_cast<uint16_t>(rest / 3600);
  t.Minute = static_cast<uint16_t>(rest % 3600 / 60);
  t.Second = static_cast<uint16_t>(rest % 60);
  t.DayOfWeek = static_cast<uint16_t>((days % 7 + 11) % 7);
  return t;
}
