/*
 * Reads the two kinds of push job text into structs and rewrites the retry lines of a notification
 * job. Both readers share one line walker, which hands over lines until the first blank one, and
 * one matcher, which tests a line against a key and stores its bounded value. The times
 * CountIPNotifyJob writes through FormatJobTime have the fourteen digits that ParseJobTime
 * expects.
 */
#include "store/pushjobs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"

namespace {

constexpr size_t kShortValue = 99;
constexpr size_t kLongValue = 499;
constexpr size_t kDataValue = 4095;

bool IsBlankLine(const std::string& line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

// Calls take(key_matched_value) for each line until the first empty one.
template <typename Take>
void ForEachLine(const std::string& text, Take take) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsBlankLine(line)) return;
    take(line);
  }
}

bool Value(const std::string& line, const char* key, size_t room, std::string* out) {
  // The key passed in ends with its equals sign, so the test for Data= does not take a line such
  // as DataType=.
  if (!TextStartsWithNoCase(line.c_str(), key)) return false;
  size_t at = strlen(key);
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  *out = line.substr(at, room);
  return true;
}

// "YYYYMMDDhhmmss"; a text that does not start with 14 digits reads as
// 2000-01-01 00:00:00, as the queue files' retry times do.
void ParseJobTime(const std::string& text, LocalTime* out) {
  *out = LocalTime{};
  bool digits = text.size() >= 14;
  for (size_t i = 0; digits && i < 14; ++i) digits = text[i] >= '0' && text[i] <= '9';
  if (!digits) {
    out->Year = 2000;
    out->Month = 1;
    out->Day = 1;
    return;
  }
  auto num = [&](size_t at, size_t n) {
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(text[at + i] - '0');
    return static_cast<uint16_t>(v);
  };
  out->Year = num(0, 4);
  out->Month = num(4, 2);
  out->Day = num(6, 2);
  out->Hour = num(8, 2);
  out->Minute = num(10, 2);
  out->Second = num(12, 2);
}

}  // namespace

WapPushJob ReadWapPushJob(const std::string& text) {
  WapPushJob job;
  ForEachLine(text, [&](const std::string& line) {
    // The chain stops at the first key that fits the line. A key on two lines leaves the value of
    // the later one, as each match overwrites the field.
    Value(line, "PhoneNumber=", kShortValue, &job.PhoneNumber) ||
        Value(line, "ContentType=", kShortValue, &job.ContentType) ||
        Value(line, "XWapApplicationId=", kShortValue, &job.ApplicationId) ||
        Value(line, "Data=", kDataValue, &job.Data);
  });
  return job;
}

IPNotifyJob ReadIPNotifyJob(const std::string& text) {
  IPNotifyJob job;
  ForEachLine(text, [&](const std::string& line) {
    std::string v;
    if (Value(line, "PhoneNumber=", kLongValue, &job.PhoneNumber) ||
        Value(line, "OriginalRecipient=", kLongValue, &job.OriginalRecipient) ||
        Value(line, "PushData=", kDataValue, &job.PushData) || Value(line, "MessageID=", kLongValue, &job.MessageID))
      return;
    if (Value(line, "RetryCount=", 20, &v)) {
      job.RetryCount = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 10));
    } else if (Value(line, "LastRetryTime=", 20, &v)) {
      // A missing line leaves Year at 0, while a malformed one gives the year 2000, so the two
      // cases can be told apart.
      ParseJobTime(v, &job.LastRetryTime);
    } else if (Value(line, "FirstAttemptTime=", 20, &v)) {
      ParseJobTime(v, &job.FirstAttemptTime);
    }
  });
  return job;
}

std::string FormatJobTime(const LocalTime& t) {
  char buf[32];
  // The remainders hold each number to its width, so the text has exactly 14 digits even for odd
  // input: a month of 112 is written as 12.
  snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", t.Year % 10000u, t.Month % 100u, t.Day % 100u,
           t.Hour % 100u, t.Minute % 100u, t.Second % 100u);
  return buf;
}

std::string CountIPNotifyJob(const std::string& text, uint32_t retry_count, const LocalTime& last,
                             const LocalTime& first) {
  size_t cut = text.size();
  size_t at = 0;
  while (at < text.size()) {
    // The position is the start of a line here, so the same words inside a value are not mistaken
    // for the count line.
    if (TextStartsWithNoCase(text.c_str() + at, "RetryCount=")) {
      cut = at;
      break;
    }
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::string out = text.substr(0, cut);
  // Without this a last line lacking its line end would run into RetryCount= and the count would
  // be lost.
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += "RetryCount=" + std::to_string(retry_count) + "\r\n";
  out += "LastRetryTime=" + FormatJobTime(last) + "\r\n";
  out += "FirstAttemptTime=" + FormatJobTime(first) + "\r\n";
  return out;
}
