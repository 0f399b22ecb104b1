#include "store/queuefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "store/linknames.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"

namespace {

constexpr char kErrorDetailHeader[] = "[ErrorDetail]";

// How a key's value is stored.
enum class Kind { Text, Data, Hex8, YesNo, Flag };

struct KeyRule {
  const char* key;  // with its "="
  Kind kind;
  size_t offset;    // of the field in SMSMessageRecord
  size_t size;      // of a text field
  int32_t bits;     // of a flag key
};

#define TEXT_KEY(k, f) {k, Kind::Text, offsetof(SMSMessageRecord, f), sizeof(SMSMessageRecord::f), 0}

const KeyRule kMessageKeys[] = {
    TEXT_KEY("PhoneNumber=", PhoneNumber),
    TEXT_KEY("Sender=", Sender),
    {"Data=", Kind::Data, offsetof(SMSMessageRecord, Data), sizeof(SMSMessageRecord::Data), 0},
    TEXT_KEY("UDH=", UDH),
    {"pid=", Kind::Hex8, offsetof(SMSMessageRecord, PID), 1, 0},
    {"dcs=", Kind::Hex8, offsetof(SMSMessageRecord, DCS), 1, 0},
    {"Binary=", Kind::YesNo, offsetof(SMSMessageRecord, Binary), 4, 0},
    TEXT_KEY("SubmittedBy=", SubmittedBy),
    TEXT_KEY("SubmitUser=", SubmitUser),
    TEXT_KEY("ServiceType=", ServiceType),
    TEXT_KEY("RouteToLocalUser=", RouteToLocalUser),
    TEXT_KEY("SMPPOptions=", SMPPOptions),
    TEXT_KEY("SMSCRoute=", SMSCRoute),
    TEXT_KEY("ModemName=", ModemName),
    TEXT_KEY("ReceivedSMSC=", ReceivedSMSC),
    TEXT_KEY("Validity=", Validity),
    TEXT_KEY("BillingInfo=", BillingInfo),
    TEXT_KEY("ReceiptMessageId=", ReceiptMessageId),
    {"ReplyRequested=", Kind::Flag, 0, 0, SMSFlagReplyRequested},
    {"ReceiptRequested=", Kind::Flag, 0, 0, SMSFlagReceiptRequested},
    {"ReceiptDelivered=", Kind::Flag, 0, 0, SMSFlagReceipt | SMSFlagDelivered},
    {"ReceiptIntransit=", Kind::Flag, 0, 0, SMSFlagReceipt | SMSFlagInTransit},
    {"ReceiptFailed=", Kind::Flag, 0, 0, SMSFlagReceipt | SMSFlagFailed},
    {"NonDelReceiptRequested=", Kind::Flag, 0, 0, SMSFlagNonDeliveryReceiptRequested},
};

#undef TEXT_KEY

// The length of prefix when text starts with it (any case), else 0.
size_t StartsWithNoCase(const char* text, const char* prefix) {
  size_t n = 0;
  for (; prefix[n]; ++n) {
    if (CharToLower(static_cast<unsigned char>(text[n])) !=
        CharToLower(static_cast<unsigned char>(prefix[n]))) {
      return 0;
    }
  }
  return n;
}

// A decimal number with an optional sign, from its leading digits; 0 when
// the text does not start with one.
int32_t DecimalValue(const char* text) {
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > INT32_MAX) v = INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

void StoreValue(const KeyRule& rule, const char* value, SMSMessageRecord* m) {
  char* base = reinterpret_cast<char*>(m);
  switch (rule.kind) {
    case Kind::Text:
      CopyBounded(base + rule.offset, value, rule.size);
      break;
    case Kind::Data:
      // Cut to the field first, then the escapes are turned back, so the
      // stored text may end up shorter still.
      CopyBounded(base + rule.offset, value, rule.size);
      UnescapeQueueData(base + rule.offset);
      break;
    case Kind::Hex8:
      *reinterpret_cast<uint8_t*>(base + rule.offset) = static_cast<uint8_t>(HexToInt(value));
      break;
    case Kind::YesNo: {
      int32_t v = ParseYesNo(value) ? 1 : 0;
      std::memcpy(base + rule.offset, &v, sizeof v);
      break;
    }
    case Kind::Flag:
      // Flag keys only ever add bits.
      if (ParseYesNo(value)) m->Flags |= rule.bits;
      break;
  }
}

// Walks the lines of text from its start: blank space (bytes 1 to 32) before
// a line is skipped, so empty lines vanish. For each line calls visit(line)
// with the line cut in place; visit returns false to stop.
template <typename Visit>
void ForEachLine(char* text, Visit visit) {
  char* p = text;
  for (;;) {
    p = SkipWhiteSpace(p);
    if (*p == '\0') return;
    char saved;
    char* end = CutLine(p, &saved);
    bool more = visit(p);
    *end = saved;
    if (!more) return;
    p = end;
  }
}

void ParseText(char* text, SMSMessageRecord* m) {
  // The message section: the first "[SMS]" or "[SMS-IN]" header, then its key
  // lines up to the next line that begins with "[".
  bool in_section = false;
  ForEachLine(text, [&](char* line) {
    if (!in_section) {
      if (StartsWithNoCase(line, "[SMS]") || StartsWithNoCase(line, "[SMS-IN]")) in_section = true;
      return true;
    }
    if (*line == '[') return false;
    for (const KeyRule& rule : kMessageKeys) {
      size_t n = StartsWithNoCase(line, rule.key);
      if (n) {
        StoreValue(rule, line + n, m);
        break;
      }
    }
    return true;
  });

  // The error section, wherever it stands.
  bool in_error = false;
  ForEachLine(text, [&](char* line) {
    if (!in_error) {
      if (StartsWithNoCase(line, kErrorDetailHeader)) in_error = true;
      return true;
    }
    if (*line == '[') return false;
    size_t n;
    if ((n = StartsWithNoCase(line, "RetryCount="))) {
      m->RetryCount = DecimalValue(line + n);
    } else if ((n = StartsWithNoCase(line, "LastRetryTime="))) {
      ParseRetryTime(line + n, &m->LastRetryTime);
    } else if ((n = StartsWithNoCase(line, "FirstAttemptTime="))) {
      ParseRetryTime(line + n, &m->FirstAttemptTime);
    }
    return true;
  });

  // The name under which the receiving link reports its traffic.
  if (m->ModemName[0]) {
    char section[512];
    LinkNameToSection(m->ModemName, section, sizeof section);
    SMSIniGetProfileString(section, "RouteName", "", m->RouteName, sizeof m->RouteName);
    if (!m->RouteName[0]) CopyBounded(m->RouteName, m->ModemName, sizeof m->RouteName);
  }
}

void MarkUnreadable(SMSMessageRecord* m) {
  std::memset(m, 0, sizeof *m);
  CopyBounded(m->PhoneNumber, "ERROR", sizeof m->PhoneNumber);
  CopyBounded(m->SMSCRoute, "ErrorLoadMessage", sizeof m->SMSCRoute);
}

int WriteAllAt(int fd, const char* data, size_t len, off_t offset) {
  while (len > 0) {
    ssize_t n = pwrite(fd, data, len, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += n;
    len -= static_cast<size_t>(n);
    offset += n;
  }
  return 1;
}

// The value of key on a line inside [start, end) of text. Returns 1 when found.
int SectionValue(const std::string& text, size_t start, size_t end, const char* key,
                 std::string* value) {
  size_t pos = start;
  while (pos < end) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos || eol > end) eol = end;
    const char* line = SkipWhiteSpace(text.c_str() + pos);
    size_t line_at = static_cast<size_t>(line - text.c_str());
    if (line_at < eol) {
      size_t n = StartsWithNoCase(line, key);
      if (n && line_at + n <= eol) {
        *value = text.substr(line_at + n, eol - line_at - n);
        return 1;
      }
    }
    pos = eol + 1;
  }
  return 0;
}

void AppendClean(std::string* text, const char* value) {
  for (const char* p = value ? value : ""; *p; ++p) {
    if (*p != '\r' && *p != '\n') text->push_back(*p);
  }
}

}  // namespace

char* CutLine(char* text, char* saved) {
  char* p = text;
  while (*p && *p != '\r' && *p != '\n') ++p;
  *saved = *p;
  *p = '\0';
  return p;
}

int ReadQueueFileText(int fd, std::string* out) {
  out->clear();
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  out->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = pread(fd, &(*out)[got], out->size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out->resize(got);
  return 1;
}

void LoadSMSMessage(int fd, SMSMessageRecord* message) {
  std::memset(message, 0, sizeof *message);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    DebugLogFormat("LoadSMSMessage", "Error %u from GetFileSize", static_cast<unsigned>(errno));
    MarkUnreadable(message);
    return;
  }
  // Small files are read without a heap block.
  char local[8192];
  size_t size = static_cast<size_t>(st.st_size);
  char* buffer = local;
  if (size >= sizeof local) {
    buffer = static_cast<char*>(GWmalloc(size + 16));
    if (!buffer) {
      DebugLogFormat("LoadSMSMessage", "Error %u from ReadFile", static_cast<unsigned>(ENOMEM));
      MarkUnreadable(message);
      return;
    }
  }
  uint32_t got = 0;
  int ok = lseek(fd, 0, SEEK_SET) == 0 &&
           ReadFileWithRetry(fd, buffer, static_cast<uint32_t>(size), &got);
  if (!ok) {
    DebugLogFormat("LoadSMSMessage", "Error %u from ReadFile", static_cast<unsigned>(errno));
    if (buffer != local) GWfree(buffer);
    MarkUnreadable(message);
    return;
  }
  buffer[got] = '\0';
  ParseText(buffer, message);
  if (buffer != local) GWfree(buffer);
}

void EscapeQueueData(const char* text, std::string* out) {
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '\\': out->append("\\\\"); break;
      case '\r': out->append("\\r"); break;
      case '\n': out->append("\\n"); break;
      default: out->push_back(*p);
    }
  }
}

void UnescapeQueueData(char* text) {
  if (!text) return;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\\' && (p[1] == '\\' || p[1] == 'r' || p[1] == 'n')) {
      *out++ = p[1] == 'r' ? '\r' : p[1] == 'n' ? '\n' : '\\';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
}

void AppendQueueFileLine(std::string* text, const char* key, const char* value) {
  text->append(key ? key : "");
  text->push_back('=');
  AppendClean(text, value);
  text->append("\r\n");
}

void AppendQueueFileData(std::string* text, const char* data) {
  text->append("Data=");
  EscapeQueueData(data, text);
  text->append("\r\n");
}

void FormatSMSMessageFile(const SMSMessageRecord& m, bool inbound, std::string* text,
                          const char* extra_lines) {
  text->append(inbound ? "[SMS-IN]\r\n" : "[SMS]\r\n");
  auto line = [&](const char* key, const char* value) {
    if (value[0]) AppendQueueFileLine(text, key, value);
  };
  line("SubmittedBy", m.SubmittedBy);
  line("SubmitUser", m.SubmitUser);
  line("Sender", m.Sender);
  line("PhoneNumber", m.PhoneNumber);
  AppendQueueFileData(text, m.Data);
  line("UDH", m.UDH);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", m.PID);
  AppendQueueFileLine(text, "pid", hex);
  std::snprintf(hex, sizeof hex, "%02X", m.DCS);
  AppendQueueFileLine(text, "dcs", hex);
  if (m.Binary) AppendQueueFileLine(text, "Binary", "1");
  if (m.Flags & SMSFlagReplyRequested) AppendQueueFileLine(text, "ReplyRequested", "Yes");
  if (m.Flags & SMSFlagReceiptRequested) AppendQueueFileLine(text, "ReceiptRequested", "Yes");
  if (m.Flags & SMSFlagDelivered) AppendQueueFileLine(text, "ReceiptDelivered", "Yes");
  if (m.Flags & SMSFlagInTransit) AppendQueueFileLine(text, "ReceiptIntransit", "Yes");
  if (m.Flags & SMSFlagFailed) AppendQueueFileLine(text, "ReceiptFailed", "Yes");
  if (m.Flags & SMSFlagNonDeliveryReceiptRequested) {
    AppendQueueFileLine(text, "NonDelReceiptRequested", "Yes");
  }
  line("ReceiptMessageId", m.ReceiptMessageId);
  line("ServiceType", m.ServiceType);
  line("Validity", m.Validity);
  line("SMPPOptions", m.SMPPOptions);
  line("SMSCRoute", m.SMSCRoute);
  line("RouteToLocalUser", m.RouteToLocalUser);
  line("ReceivedSMSC", m.ReceivedSMSC);
  line("ModemName", m.ModemName);
  line("BillingInfo", m.BillingInfo);
  if (extra_lines) text->append(extra_lines);
}

int FindErrorDetailSection(const std::string& text, size_t* start, size_t* end) {
  size_t pos = 0;
  bool found = false;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    // The line starts after blank space, as the reader sees it.
    size_t at = pos;
    while (at < eol && static_cast<unsigned char>(text[at]) >= 1 &&
           static_cast<unsigned char>(text[at]) <= 32) {
      ++at;
    }
    if (at < eol) {
      if (!found) {
        if (StartsWithNoCase(text.c_str() + at, kErrorDetailHeader)) {
          found = true;
          *start = pos;
        }
      } else if (text[at] == '[') {
        *end = pos;
        return 1;
      }
    }
    pos = eol + 1;
  }
  if (found) *end = text.size();
  return found ? 1 : 0;
}

int GetErrorDetailValue(const std::string& text, const char* key, std::string* value) {
  size_t start, end;
  value->clear();
  if (!FindErrorDetailSection(text, &start, &end)) return 0;
  return SectionValue(text, start, end, key, value);
}

int RecordFailedAttempt(int fd, int32_t retry_count, const char* error_info) {
  std::string text;
  if (!ReadQueueFileText(fd, &text)) return 0;

  // The creation time must be read before the file changes: on a file system
  // without a birth time it is the last change of a file not yet rewritten.
  std::string queued, first_attempt;
  size_t start = 0, end = 0;
  bool had = FindErrorDetailSection(text, &start, &end);
  if (had) {
    SectionValue(text, start, end, "QueuedTime=", &queued);
    SectionValue(text, start, end, "FirstAttemptTime=", &first_attempt);
  }
  if (queued.empty()) {
    int64_t created_ms;
    if (GetQueueFileCreationTime(fd, &created_ms)) {
      char stamp[16];
      FormatRetryTimeOf(ToLocalTime(created_ms), stamp, sizeof stamp);
      queued = stamp;
    }
  }

  // The section is cut out wherever it stands (it is normally the last one)
  // and the new one goes at the end. Only the part from the old section on is
  // rewritten, so the message section before it is never touched.
  size_t cut = had ? start : text.size();
  std::string tail = had ? text.substr(end) : std::string();
  if (!tail.empty() && tail.back() != '\n') tail.append("\r\n");
  if (!had && !text.empty() && text.back() != '\n') tail.append("\r\n");

  char now[16];
  FormatRetryTime(now, sizeof now);
  std::string section = kErrorDetailHeader;
  section.append("\r\nRetryCount=" + std::to_string(retry_count) + "\r\n");
  section.append("LastRetryTime=").append(now).append("\r\n");
  if (error_info) {
    section.append("LastErrorInfo=");
    AppendClean(&section, error_info);
    section.append("\r\n");
  }
  if (!first_attempt.empty()) {
    section.append("FirstAttemptTime=");
    AppendClean(&section, first_attempt.c_str());
    section.append("\r\n");
  }
  if (!queued.empty()) section.append("QueuedTime=" + queued + "\r\n");

  std::string rewrite = tail + section;
  if (!WriteAllAt(fd, rewrite.data(), rewrite.size(), static_cast<off_t>(cut))) return 0;
  if (ftruncate(fd, static_cast<off_t>(cut + rewrite.size())) != 0) return 0;
  return fdatasync(fd) == 0 ? 1 : 0;
}

void ParseRetryTime(const char* text, LocalTime* out) {
  std::memset(out, 0, sizeof *out);
  bool digits = text != nullptr;
  for (int i = 0; digits && i < 14; ++i) digits = text[i] >= '0' && text[i] <= '9';
  if (!digits) {
    out->Year = 2000;
    out->Month = 1;
    out->Day = 1;
    return;
  }
  auto field = [&](int at, int len) {
    uint16_t v = 0;
    for (int i = 0; i < len; ++i) v = static_cast<uint16_t>(v * 10 + (text[at + i] - '0'));
    return v;
  };
  out->Year = field(0, 4);
  out->Month = field(4, 2);
  out->Day = field(6, 2);
  out->Hour = field(8, 2);
  out->Minute = field(10, 2);
  out->Second = field(12, 2);
}

void FormatRetryTimeOf(const LocalTime& t, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  std::snprintf(out, out_size, "%04u%02u%02u%02u%02u%02u", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
}

void FormatRetryTime(char* out, size_t out_size) {
  FormatRetryTimeOf(GetLocalTimeNow(), out, out_size);
}

int GetQueueFileCreationTime(int fd, int64_t* unix_ms) {
  // The time that the first recorded failure kept travels with the file.
  std::string text;
  if (!ReadQueueFileText(fd, &text)) return 0;
  std::string queued;
  if (GetErrorDetailValue(text, "QueuedTime=", &queued)) {
    LocalTime t;
    ParseRetryTime(queued.c_str(), &t);
    *unix_ms = FromLocalTime(t);
    return 1;
  }
  return GetFileCreationTimeOfFd(fd, unix_ms);
}
