// MMS notifications received by WAP push: parsing, the notify response and
// the retrieval queue entry's text.

#include "gateway/encoders/mmsnotify.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "gateway/encoders/wspvalues.h"

namespace {

constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";
// Bounds the buffer that one PDU field is copied into and the number of octets decoded from an
// entry's Notification line.
constexpr uint32_t kFieldCapacity = 2048;
constexpr size_t kLocationMax = 1023;

// A value written on one line of an entry: CR and LF would start a line of
// their own.
std::string OneLine(const char* s) {
  // A null pointer gives an empty string, which lets FormatInboundMMSQueueEntry leave out the line
  // of a missing recipient or link.
  std::string out;
  for (; s && *s; ++s) {
    if (*s != '\r' && *s != '\n') out += *s;
  }
  return out;
}

bool StartsNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

LocalTime Year2000() {
  LocalTime t{};
  t.Year = 2000;
  t.Month = 1;
  t.Day = 1;
  return t;
}

// 14 digits YYYYMMDDhhmmss; anything else reads as 2000-01-01 00:00:00.
LocalTime ParseStamp(const std::string& v) {
  // Characters after the fourteenth are ignored. The digit check must come before num, which
  // subtracts '0' without looking.
  if (v.size() < 14) return Year2000();
  for (size_t i = 0; i < 14; ++i) {
    if (v[i] < '0' || v[i] > '9') return Year2000();
  }
  auto num = [&](size_t at, size_t n) {
    unsigned x = 0;
    for (size_t i = 0; i < n; ++i) x = x * 10 + static_cast<unsigned>(v[at + i] - '0');
    return static_cast<uint16_t>(x);
  };
  LocalTime t{};
  t.Year = num(0, 4);
  t.Month = num(4, 2);
  t.Day = num(6, 2);
  t.Hour = num(8, 2);
  t.Minute = num(10, 2);
  t.Second = num(12, 2);
  return t;
}

std::string FormatStamp(const LocalTime& t) {
  char buf[32];
  // The remainders hold each field to its width, so the result has exactly 14 digits, as
  // ParseStamp needs to read it back; a month of 7 becomes "07".
  std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", t.Year % 10000u, t.Month % 100u, t.Day % 100u,
                t.Hour % 100u, t.Minute % 100u, t.Second % 100u);
  return buf;
}

// The lines of text (CR LF or LF ended) with their start offsets.
struct Line {
  size_t Start;
  size_t End;      // past the line's text, before CR LF
  size_t Next;     // start of the next line
};
// Gives offsets instead of copies, so callers can test a key in place. "a\r\nb" gives {0, 1, 3}
// and {3, 4, 4}; text ending in LF adds no empty last line.
std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t next = nl == std::string::npos ? text.size() : nl + 1;
    size_t end = nl == std::string::npos ? text.size() : nl;
    // On an empty line the test end > pos prevents a look at the character before the line.
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

size_t SkipBlanksAt(const std::string& text, size_t pos, size_t end) {
  while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

// pos must not be past end, since end - pos is unsigned and would wrap to a huge length. The value
// start is written on a match only.
bool KeyAt(const std::string& text, size_t pos, size_t end, const char* key, size_t* value_start) {
  size_t n = std::strlen(key);
  if (end - pos < n) return false;
  if (strncasecmp(text.c_str() + pos, key, n) != 0) return false;
  *value_start = pos + n;
  return true;
}

// The index of the line holding "[MMSINQ]", or lines.size().
size_t SectionLine(const std::string& text, const std::vector<Line>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (FindNoCaseInBuffer(text.data() + lines[i].Start, "[MMSINQ]", lines[i].End - lines[i].Start)) return i;
  }
  return lines.size();
}

// The push's content type (at byte 3) as text; false when it runs past end.
bool PushContentType(const uint8_t* p, const uint8_t* end, char* out, size_t out_size) {
  // The type has three forms: an octet from 0x80 up is a well-known code, one up to 0x1F is a
  // length with the type after it, and anything else starts a text. With 03 BE AF 84 the 03 is
  // stepped over and BE is looked up.
  out[0] = 0;
  if (p >= end) return false;
  if (*p >= 0x80) {
    DecodeWellKnownContentType(*p, out, out_size);
    return true;
  }
  if (*p <= 0x1F) {
    uint32_t length = *p++;
    // The length is read to move p past it; the text below is bounded by end, not by this length.
    if (length == 0x1F && !DecodeUintvar(&p, end, &length)) return false;
    if (p >= end) return false;
    if (*p >= 0x80) {
      DecodeWellKnownContentType(*p, out, out_size);
      return true;
    }
  }
  size_t n = 0;
  while (p < end && *p && n + 1 < out_size) out[n++] = static_cast<char>(*p++);
  out[n] = 0;
  return true;
}

}  // namespace

std::vector<uint8_t> DecodeHexOctets(const char* hex, size_t max) {
  std::vector<uint8_t> out;
  for (const char* p = hex; p && *p && out.size() < max; p += 2) {
    int hi = HexDigitValue(static_cast<unsigned char>(p[0]));
    if (hi < 0) break;
    int lo = p[1] ? HexDigitValue(static_cast<unsigned char>(p[1])) : 0;
    if (lo < 0) lo = 0;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    // Without this stop the step of two would jump over the terminating NUL and read on behind it.
    // "4F5" ends here with 0x4F and 0x50.
    if (!p[1]) break;
  }
  return out;
}


// The checks run from the outside in, and the first that fails sets Kind and returns. Members
// filled until then stay, so a NotMMS result still carries ContentType, and a Report its Body and
// MessageType.
void ParseWapPushMMS(const uint8_t* push, size_t length, PushMMS* out) {
  *out = PushMMS{};
  if (length < 2 || push[1] != 6) {
    out->Kind = PushMMSKind::NoPush;
    return;
  }
  // The body needs at least one octet: with a header length of 3, a push of 6 octets is NoData and
  // one of 7 has a body of one octet.
  if (length < 3 || static_cast<size_t>(push[2]) + 3 >= length) {
    out->Kind = PushMMSKind::NoData;
    return;
  }
  char content_type[256];
  // The result can be ignored: a type that cannot be read leaves an empty text, which fails the
  // comparison below and ends as NotMMS.
  PushContentType(push + 3, push + length, content_type, sizeof content_type);
  out->ContentType = content_type;
  if (CompareTextNoCase(content_type, kMmsContentType) != 0) {
    out->Kind = PushMMSKind::NotMMS;
    return;
  }
  out->Body.assign(push + push[2] + 3, push + length);
  const uint32_t body_length = static_cast<uint32_t>(out->Body.size());
  uint8_t field[kFieldCapacity];
  uint32_t n = 0;
  // The copied field begins with its code, so the value starts at field[1] and n below 2 means
  // that there is no value.
  if (!FindMMSHeader(out->Body.data(), body_length, 0x8C, field, &n, sizeof field) || n < 2) {
    out->Kind = PushMMSKind::NoMessageType;
    return;
  }
  out->MessageType = field[1];
  if (field[1] == 0x86 || field[1] == 0x88) {
    out->Kind = PushMMSKind::Report;
    return;
  }
  if (field[1] != 0x82) {
    out->Kind = PushMMSKind::OtherType;
    return;
  }
  // Reuses the buffer, so the message type has to be stored and judged before this call.
  if (!FindMMSHeader(out->Body.data(), body_length, 0x83, field, &n, sizeof field) || n < 2) {
    out->Kind = PushMMSKind::NoLocation;
    return;
  }
  if (field[1] < 0x1F || field[1] >= 0x80) {
    out->Kind = PushMMSKind::BadLocation;
    return;
  }
  // A location longer than the limit is cut, not refused.
  for (uint32_t i = 1; i < n && field[i] && out->Location.size() < kLocationMax; ++i) {
    out->Location += static_cast<char>(field[i]);
  }
  out->Kind = PushMMSKind::Notification;
}

std::string FormatInboundMMSQueueEntry(const char* recipient, const char* link, const uint8_t* notification,
                                       uint32_t notification_length, const char* content_location) {
  std::string text = "[MMSINQ]\r\n";
  std::string to = OneLine(recipient);
  if (!to.empty()) text += "To=" + to + "/TYPE=PLMN\r\n";
  std::string modem = OneLine(link);
  if (!modem.empty()) text += "ModemName=" + modem + "\r\n";
  text += "Notification=";
  static const char kDigits[] = "0123456789ABCDEF";
  // The high digit comes first, so 0x8C gives "8C", the order in which DecodeHexOctets reads a
  // pair back.
  for (uint32_t i = 0; i < notification_length; ++i) {
    text += kDigits[notification[i] >> 4];
    text += kDigits[notification[i] & 15];
  }
  text += "\r\nContentLocation=" + OneLine(content_location) + "\r\n";
  return text;
}

void ParseInboundMMSQueueEntry(const std::string& text, InboundMMSQueueEntry* out) {
  *out = InboundMMSQueueEntry{};
  // Set before the section is looked for, so that text without one still leaves both times
  // defined.
  out->LastRetryTime = Year2000();
  out->FirstAttemptTime = Year2000();
  std::vector<Line> lines = SplitLines(text);
  size_t i = SectionLine(text, lines);
  if (i == lines.size()) return;
  for (++i; i < lines.size(); ++i) {
    const Line& l = lines[i];
    size_t p = SkipBlanksAt(text, l.Start, l.End);
    if (p < l.End && text[p] == '[') break;
    // A line is read into a 1024-character buffer.
    size_t end = l.End - l.Start > 1023 ? l.Start + 1023 : l.End;
    // More than 1023 leading blanks put p past the cut; moving it back keeps end - p in KeyAt from
    // wrapping.
    if (p > end) p = end;
    size_t v;
    // Uses the v that the last KeyAt set, so it may be called only in a branch whose KeyAt
    // matched.
    auto value = [&](size_t max) { return Cut(text.substr(v, end - v), max); };
    if (KeyAt(text, p, end, "To=", &v)) {
      out->To = value(149);
    } else if (KeyAt(text, p, end, "ModemName=", &v)) {
      out->ModemName = value(249);
    } else if (KeyAt(text, p, end, "ContentLocation=", &v)) {
      out->ContentLocation = value(249);
    } else if (KeyAt(text, p, l.End, "Notification=", &v)) {
      // The PDU line may be longer than other keys: up to 2048 octets.
      std::string hex = text.substr(v, l.End - v);
      out->Notification = DecodeHexOctets(hex.c_str(), kFieldCapacity);
    } else if (KeyAt(text, p, end, "RetryCount=", &v)) {
      // Text that does not start with a number gives 0. When a key occurs twice, the later line
      // wins.
      out->RetryCount = static_cast<uint32_t>(std::strtoul(value(20).c_str(), nullptr, 10));
    } else if (KeyAt(text, p, end, "LastRetryTime=", &v)) {
      out->LastRetryTime = ParseStamp(value(14));
    } else if (KeyAt(text, p, end, "FirstAttemptTime=", &v)) {
      out->FirstAttemptTime = ParseStamp(value(14));
    }
  }
}

std::string RewriteInboundMMSRetryKeys(const std::string& text, uint32_t retry_count, const LocalTime& now) {
  // Every line of the section except the retry keys is kept, in its order;
  // the keys follow the section's other lines; lines of a later section
  // stay after them.
  std::vector<Line> lines = SplitLines(text);
  size_t section = SectionLine(text, lines);
  std::string head, tail, first_attempt;
  size_t i = 0;
  auto whole = [&](size_t n) { return text.substr(lines[n].Start, lines[n].End - lines[n].Start) + "\r\n"; };
  // Without a section line, section equals lines.size(); the whole text then goes to head and the
  // retry keys are appended at its end.
  for (; i < lines.size() && i <= section; ++i) head += whole(i);
  for (; i < lines.size(); ++i) {
    const Line& l = lines[i];
    size_t p = SkipBlanksAt(text, l.Start, l.End), v;
    if (p < l.End && text[p] == '[') break;
    std::string line = text.substr(l.Start, l.End - l.Start);
    // Dropped because new ones are written below; otherwise each retry would add another pair of
    // lines.
    if (KeyAt(text, p, l.End, "RetryCount=", &v) || KeyAt(text, p, l.End, "LastRetryTime=", &v)) continue;
    if (KeyAt(text, p, l.End, "FirstAttemptTime=", &v)) {
      // Kept as written, without parsing, so the first attempt's time stays the same through later
      // retries.
      first_attempt = line;
      continue;
    }
    head += line + "\r\n";
  }
  for (; i < lines.size(); ++i) tail += whole(i);
  // An entry without a first attempt time gets one now, whatever its count.
  head += first_attempt.empty() ? "FirstAttemptTime=" + FormatStamp(now) : first_attempt;
  head += "\r\n";
  // On the first failure LastRetryTime and the added FirstAttemptTime come from the same now and
  // are equal.
  head += "RetryCount=" + std::to_string(retry_count) + "\r\nLastRetryTime=" + FormatStamp(now) + "\r\n";
  return head + tail;
}

bool IsRetrievableContentLocation(const char* location) {
  if (!location) return false;
  const char* host;
  if (StartsNoCase(location, "http://")) host = location + 7;
  else if (StartsNoCase(location, "https://")) host = location + 8;
  else return false;
  if (!*host || *host == '/') return false;
  // Read as unsigned so that octets from 0x80 up pass; as negative char values they would fall
  // under the 0x20 test.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(location); *p; ++p) {
    if (*p <= 0x20 || *p == 0x7F) return false;
  }
  return true;
}

std::vector<uint8_t> BuildMMSNotifyResponse(const uint8_t* notification, uint32_t notification_length,
                                            bool rejected) {
  std::vector<uint8_t> pdu = {0x8C, 0x83};
  uint8_t field[kFieldCapacity];
  uint32_t n = 0;
  if (notification && FindMMSHeader(notification, notification_length, 0x98, field, &n, 1024)) {
    // The copied field already begins with its code 0x98, so no code is written before it.
    pdu.insert(pdu.end(), field, field + n);
  } else {
    static const char kUnknown[] = "unknown";
    pdu.push_back(0x98);
    pdu.insert(pdu.end(), kUnknown, kUnknown + sizeof kUnknown);  // with its NUL
  }
  if (notification && FindMMSHeader(notification, notification_length, 0x8D, field, &n, 512)) {
    pdu.insert(pdu.end(), field, field + n);
  } else {
    // In 0x90 the high bit marks a short value, bits 4 to 6 give the major version 1 and the low
    // four bits the minor version 0.
    pdu.push_back(0x8D);
    pdu.push_back(0x90);
  }
  pdu.push_back(0x95);
  pdu.push_back(rejected ? 0x82 : 0x81);
  pdu.push_back(0x91);
  pdu.push_back(0x80);
  return pdu;
}


std::string MMSReportMessageId(const uint8_t* pdu, size_t length) {
  uint8_t field[1024];
  uint32_t field_length = 0;
  // The null test comes first, so the search never runs without a PDU.
  if (!pdu || !FindMMSHeader(pdu, static_cast<uint32_t>(length), 0x8B, field, &field_length, sizeof field) ||
      field_length < 2 || field[1] < 0x20 || field[1] >= 0x80) {
    return "";
  }
  std::string id;
  for (uint32_t i = 1; i < field_length && field[i]; ++i) id += static_cast<char>(field[i]);
  return id;
}

bool ReplaceMMSMessageId(std::vector<uint8_t>* pdu, const std::string& id) {
  const uint8_t* begin = pdu->data();
  const uint8_t* end = begin + pdu->size();
  const uint8_t* pos = begin;
  while (pos < end) {
    const uint8_t code = *pos;
    const uint8_t* value = pos + 1;
    // Each round steps from a field code over its value to the next code. A failure here leaves
    // the PDU unchanged, since the one edit below is followed by a return.
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) return false;
    if (code == 0x8B) {
      if (value >= end || *value < 0x20 || *value >= 0x80) return false;
      std::vector<uint8_t> text(id.begin(), id.end());
      text.push_back(0);
      // Offsets are taken before the erase, because erase and insert can move the storage and
      // leave begin, value and next dangling. Replacing "AB" with its NUL (3 octets) by "WXYZ"
      // with its NUL (5) makes the PDU two octets longer.
      const size_t at = static_cast<size_t>(value - begin);
      const size_t old_length = static_cast<size_t>(next - value);
      pdu->erase(pdu->begin() + static_cast<std::ptrdiff_t>(at),
                 pdu->begin() + static_cast<std::ptrdiff_t>(at + old_length));
      pdu->insert(pdu->begin() + static_cast<std::ptrdiff_t>(at), text.begin(), text.end());
      return true;
    }
    // What follows the Content-Type field is the message body, which must not be walked as header
    // fields.
    if (code == 0x84 || code < 0x80) return false;
    pos = next;
  }
  return false;
}
