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
#include "store/storesettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"

namespace {

constexpr char kErrorDetailHeader[] = "[ErrorDetail]";

// How a key's value is kept in the file and read into the record.
enum class Kind {
  Text,   // as it is, CR, LF and NUL removed; cut to the field when read
  Data,   // backslash, CR and LF escaped; cut to the field, then unescaped
  Hex8,   // hex digits
  YesNo,  // "1"/"0" written, any yes/no word read
  Flag    // "Yes" written; read as bits added to Flags
};

// One key: its spelling (with "="), how it is kept, the record field (offset
// and width) it reads into, and for a flag the bits it adds when read.
struct KeyRule {
  QueueKey key;
  const char* name;
  Kind kind;
  size_t offset;
  size_t size;
  int32_t bits;
};

#define TEXT_KEY(k) {QueueKey::k, #k "=", Kind::Text, offsetof(SMSMessageRecord, k), sizeof(SMSMessageRecord::k), 0}
#define FLAG_KEY(k, b) {QueueKey::k, #k "=", Kind::Flag, 0, 0, b}

// The reader tries the rows in this order; the first whose key begins the
// line (any case) takes it.
const KeyRule kMessageKeys[] = {
    TEXT_KEY(PhoneNumber),
    TEXT_KEY(Sender),
    {QueueKey::Data, "Data=", Kind::Data, offsetof(SMSMessageRecord, Data), sizeof(SMSMessageRecord::Data), 0},
    TEXT_KEY(UDH),
    {QueueKey::PID, "pid=", Kind::Hex8, offsetof(SMSMessageRecord, PID), 1, 0},
    {QueueKey::DCS, "dcs=", Kind::Hex8, offsetof(SMSMessageRecord, DCS), 1, 0},
    {QueueKey::Binary, "Binary=", Kind::YesNo, offsetof(SMSMessageRecord, Binary), 4, 0},
    TEXT_KEY(SubmittedBy),
    TEXT_KEY(SubmitUser),
    TEXT_KEY(ServiceType),
    TEXT_KEY(RouteToLocalUser),
    TEXT_KEY(SMPPOptions),
    TEXT_KEY(SMSCRoute),
    TEXT_KEY(ModemName),
    TEXT_KEY(ReceivedSMSC),
    TEXT_KEY(Validity),
    TEXT_KEY(BillingInfo),
    TEXT_KEY(ReceiptMessageId),
    FLAG_KEY(ReplyRequested, SMSFlagReplyRequested),
    FLAG_KEY(ReceiptRequested, SMSFlagReceiptRequested),
    FLAG_KEY(ReceiptDelivered, SMSFlagReceipt | SMSFlagDelivered),
    FLAG_KEY(ReceiptIntransit, SMSFlagReceipt | SMSFlagInTransit),
    FLAG_KEY(ReceiptFailed, SMSFlagReceipt | SMSFlagFailed),
    FLAG_KEY(NonDelReceiptRequested, SMSFlagNonDeliveryReceiptRequested),
};

#undef TEXT_KEY
#undef FLAG_KEY

static_assert(sizeof kMessageKeys / sizeof kMessageKeys[0] == kQueueKeyCount);

const KeyRule& RuleOf(QueueKey key) {
  for (const KeyRule& rule : kMessageKeys) {
    if (rule.key == key) return rule;
  }
  return kMessageKeys[0];  // not reached: every key has a row
}

// When a writer writes a key.
enum class When {
  Always,
  Set,         // a text that is not empty, a number that is not 0, a flag whose bit is set
  OfReceipt,   // set, and the message is a receipt
};

// The form of a number.
enum class Form {
  Plain,   // texts and flags as their kind says
  Hex2,    // two hex digits: "05"
  Hex,     // as few hex digits as it takes: "5"
  One,     // Binary as "1" (written only when set)
};

struct WriteRule {
  QueueKey key;
  When when;
  Form form = Form::Plain;
  const char* spelling = nullptr;  // the key as this writer spells it, when not the table's
};

using K = QueueKey;

// The store's own writer.
const WriteRule kStoreOrder[] = {
    {K::SubmittedBy, When::Set}, {K::SubmitUser, When::Set}, {K::Sender, When::Set},
    {K::PhoneNumber, When::Set}, {K::Data, When::Always}, {K::UDH, When::Set},
    {K::PID, When::Always, Form::Hex2}, {K::DCS, When::Always, Form::Hex2},
    {K::Binary, When::Set, Form::One}, {K::ReplyRequested, When::Set},
    {K::ReceiptRequested, When::Set}, {K::ReceiptDelivered, When::Set},
    {K::ReceiptIntransit, When::Set}, {K::ReceiptFailed, When::Set},
    {K::NonDelReceiptRequested, When::Set}, {K::ReceiptMessageId, When::Set},
    {K::ServiceType, When::Set}, {K::Validity, When::Set}, {K::SMPPOptions, When::Set},
    {K::SMSCRoute, When::Set}, {K::RouteToLocalUser, When::Set}, {K::ReceivedSMSC, When::Set},
    {K::ModemName, When::Set}, {K::BillingInfo, When::Set},
};

// The send API's head; its recipient, route and extra arguments follow.
#define SEND_API_HEAD(coding, number)                                                        \
  {K::SubmitUser, When::Set}, {K::SubmittedBy, When::Always}, {K::Sender, When::Set},        \
      {K::ReplyRequested, When::Set}, {K::ReceiptRequested, When::Set},                      \
      {K::ReceiptDelivered, When::Set}, {K::ReceiptFailed, When::Set},                       \
      {K::ReceiptIntransit, When::Set}, {K::ReceiptMessageId, When::Set, Form::Plain,        \
                                         "ReceiptMessageID="},                               \
      {K::RouteToLocalUser, When::Set}, {K::Validity, When::Set}, {K::ServiceType, When::Set}, \
      {K::BillingInfo, When::Set}, {K::SMPPOptions, When::Set}, {K::Data, When::Always},     \
      {K::UDH, coding}, {K::PID, number, Form::Hex2}, {K::DCS, number, Form::Hex2},         \
      {K::Binary, When::Always}
const WriteRule kSendApiHeadOrder[] = {SEND_API_HEAD(When::Set, When::Set)};
const WriteRule kSendApiHeadCodingOrder[] = {SEND_API_HEAD(When::Always, When::Always)};
#undef SEND_API_HEAD

const WriteRule kRecipientOrder[] = {{K::PhoneNumber, When::Always}, {K::SMSCRoute, When::Set}};

const WriteRule kReceivedOrder[] = {
    {K::ModemName, When::Set}, {K::SMSCRoute, When::Set}, {K::Sender, When::Always},
    {K::PhoneNumber, When::Set}, {K::UDH, When::Set}, {K::PID, When::Set, Form::Hex},
    {K::DCS, When::Set, Form::Hex}, {K::Data, When::Always}, {K::Binary, When::Set, Form::One},
    {K::ReceiptRequested, When::Set}, {K::NonDelReceiptRequested, When::Set},
    {K::ReceiptState, When::OfReceipt}, {K::ReceiptMessageId, When::OfReceipt},
    {K::ServiceType, When::Set}, {K::SMPPOptions, When::Set}, {K::RouteToLocalUser, When::Set},
    {K::ReceivedSMSC, When::Set},
};

const WriteRule kLoadedMoveOrder[] = {
    {K::Sender, When::Set}, {K::PhoneNumber, When::Always}, {K::Data, When::Always},
    {K::UDH, When::Set}, {K::PID, When::Always, Form::Hex2}, {K::DCS, When::Always, Form::Hex2},
    {K::Binary, When::Always}, {K::ReplyRequested, When::Set}, {K::ReceiptRequested, When::Set},
    {K::NonDelReceiptRequested, When::Set}, {K::ReceiptState, When::OfReceipt},
    {K::ReceiptMessageId, When::OfReceipt}, {K::ServiceType, When::Set}, {K::ModemName, When::Set},
    {K::ReceivedSMSC, When::Set}, {K::BillingInfo, When::Set}, {K::SMPPOptions, When::Set},
};

#define JOINED(binary)                                                                     \
  {K::Sender, When::Always}, {K::PhoneNumber, When::Set}, {K::ModemName, When::Set},       \
      {K::UDH, When::Set}, {K::PID, When::Set, Form::Hex}, {K::DCS, When::Set, Form::Hex}, \
      binary {K::ReceiptRequested, When::Set}, {K::NonDelReceiptRequested, When::Set},     \
      {K::ReceiptState, When::OfReceipt}, {K::ReceiptMessageId, When::OfReceipt},         \
      {K::Data, When::Always}
#define WITH_BINARY {K::Binary, When::Always},
const WriteRule kJoinedOrder[] = {JOINED(WITH_BINARY)};
const WriteRule kJoinedTextOrder[] = {JOINED()};
#undef WITH_BINARY
#undef JOINED

const WriteRule kRejectionReceiptOrder[] = {
    {K::ModemName, When::Set}, {K::RouteToLocalUser, When::Set}, {K::Sender, When::Always},
    {K::PhoneNumber, When::Always}, {K::Data, When::Always}, {K::Binary, When::Always},
    {K::ReceiptState, When::OfReceipt}, {K::ReceiptMessageId, When::Always},
};

struct VariantRules {
  const WriteRule* rules;
  size_t count;
};

template <size_t N>
constexpr VariantRules Rules(const WriteRule (&rules)[N]) {
  return {rules, N};
}

VariantRules RulesOf(QueueFileVariant variant) {
  switch (variant) {
    case QueueFileVariant::Store: return Rules(kStoreOrder);
    case QueueFileVariant::SendApiHead: return Rules(kSendApiHeadOrder);
    case QueueFileVariant::SendApiHeadCoding: return Rules(kSendApiHeadCodingOrder);
    case QueueFileVariant::Recipient: return Rules(kRecipientOrder);
    case QueueFileVariant::Received: return Rules(kReceivedOrder);
    case QueueFileVariant::LoadedMove: return Rules(kLoadedMoveOrder);
    case QueueFileVariant::Joined: return Rules(kJoinedOrder);
    case QueueFileVariant::JoinedText: return Rules(kJoinedTextOrder);
    case QueueFileVariant::RejectionReceipt: return Rules(kRejectionReceiptOrder);
  }
  return {nullptr, 0};
}

// The one receipt key of a receipt's flags.
QueueKey ReceiptStateKey(int32_t flags) {
  if (flags & SMSFlagInTransit) return QueueKey::ReceiptIntransit;
  if (flags & SMSFlagFailed) return QueueKey::ReceiptFailed;
  return QueueKey::ReceiptDelivered;
}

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
      size_t n = StartsWithNoCase(line, rule.name);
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
    std::string route;
    CurrentStoreConfig()->Smsgw.ini.Find(section, "RouteName", &route);
    CopyBounded(m->RouteName, route.c_str(), sizeof m->RouteName);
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

QueueFileValues QueueFileValuesOf(const SMSMessageRecord& m, bool inbound) {
  QueueFileValues v;
  v.Header = inbound ? "[SMS-IN]" : "[SMS]";
  for (const KeyRule& rule : kMessageKeys) {
    if (rule.kind == Kind::Text || rule.kind == Kind::Data) {
      v.Text[static_cast<size_t>(rule.key)] = reinterpret_cast<const char*>(&m) + rule.offset;
    }
  }
  v.PID = m.PID;
  v.DCS = m.DCS;
  v.Binary = m.Binary;
  v.Flags = m.Flags;
  return v;
}

void FormatQueueFile(const QueueFileValues& v, QueueFileVariant variant, std::string* text) {
  if (v.Header) {
    text->append(v.Header);
    text->append("\r\n");
  }
  const bool receipt = (v.Flags & SMSFlagReceipt) != 0;
  VariantRules rules = RulesOf(variant);
  for (size_t i = 0; i < rules.count; ++i) {
    const WriteRule& w = rules.rules[i];
    if (w.when == When::OfReceipt && !receipt) continue;
    QueueKey key = w.key == QueueKey::ReceiptState ? ReceiptStateKey(v.Flags) : w.key;
    const KeyRule& rule = RuleOf(key);
    const bool check = w.when != When::Always && w.key != QueueKey::ReceiptState;
    char number[8] = "";
    const char* value = nullptr;
    switch (rule.kind) {
      case Kind::Text:
      case Kind::Data:
        value = v.Text[static_cast<size_t>(key)];
        if (!value) value = "";
        if (check && !value[0]) continue;
        break;
      case Kind::Hex8: {
        unsigned n = key == QueueKey::PID ? v.PID : v.DCS;
        if (check && n == 0) continue;
        std::snprintf(number, sizeof number, w.form == Form::Hex ? "%X" : "%02X", n);
        value = number;
        break;
      }
      case Kind::YesNo:
        if (check && !v.Binary) continue;
        value = v.Binary ? "1" : "0";
        break;
      case Kind::Flag:
        // A receipt key is written for its state bit alone.
        if (check && !(v.Flags & (rule.bits & ~SMSFlagReceipt))) continue;
        value = "Yes";
        break;
    }
    const char* name = w.spelling ? w.spelling : rule.name;
    if (rule.kind == Kind::Data) {
      text->append(name);
      EscapeQueueData(value, text);
    } else {
      text->append(name);
      AppendClean(text, value);
    }
    text->append("\r\n");
  }
}

void FormatSMSMessageFile(const SMSMessageRecord& m, bool inbound, std::string* text,
                          const char* extra_lines) {
  FormatQueueFile(QueueFileValuesOf(m, inbound), QueueFileVariant::Store, text);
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
      char stamp[40];  // room for any field values; a real time takes 14 characters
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

  char now[40];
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
