#include "store/trafficlog.h"

#include "store/accountdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/gsm7.h"
#include "common/runtime.h"
#include "common/text.h"
#include "store/accountdir.h"
#include "store/queuedirs.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

TrafficLogSettings LogSettings;

namespace {

// Every switch is a flag of [SMSGW], No by default, read at start.
template <auto Field>
constexpr SettingRow<TrafficLogSettings> LogSwitch(const char* key) {
  return {{.section = "SMSGW", .key = key, .type = SettingType::Flag, .def = "No", .when = TakesEffect::Restart},
          SettingFieldOf<Field>()};
}

const SettingRow<TrafficLogSettings> kLogRows[] = {
    LogSwitch<&TrafficLogSettings::DisableOutLog>("DisableOutLog"),
    LogSwitch<&TrafficLogSettings::DisableInLog>("DisableInLog"),
    LogSwitch<&TrafficLogSettings::DisableWebLog>("DisableWebLog"),
    LogSwitch<&TrafficLogSettings::DisableUserLog>("DisableUserLog"),
    LogSwitch<&TrafficLogSettings::ExcludeSmsDetailsFromLog>("ExcludeSmsDetailsFromLog"),
    LogSwitch<&TrafficLogSettings::FlushOutLog>("FlushOutLog"),
};

}  // namespace

std::span<const SettingRow<TrafficLogSettings>> TrafficLogSettingRows() { return kLogRows; }

void LoadTrafficLogSettingsFrom(const SettingsFile& smsgw, TrafficLogSettings* out, SettingReports* reports) {
  TrafficLogSettings s;
  LoadSettingsRecord(kLogRows, {&smsgw}, nullptr, nullptr, &s, reports);
  *out = s;
}

void LoadTrafficLogSettings() {
  char path[OXELACCT_PATH_SIZE] = "";
  SMSIniGetFilename(path);
  SettingsFile smsgw = ReadSettingsFile(path, nullptr);
  LoadTrafficLogSettingsFrom(smsgw, &LogSettings, nullptr);
}

namespace {

// Longest detail item (name included) and longest column value.
constexpr size_t kItemMax = 1023;
// Longest hexadecimal data decoded into text for SMSOUT and SMSIN.
constexpr size_t kDecodeHexMax = 16383;
// The per-account line: fixed columns, and the whole line with CR LF.
constexpr size_t kUserColumnsMax = 1023;
constexpr size_t kUserLineMax = 2048;
// How long a writer waits for another process's line before writing anyway.
constexpr uint32_t kUserLogLockWaitMs = 5000;

// ---- Values -------------------------------------------------------------------

enum class ValueKind {
  Column,      // a comma-separated column: line breaks -> blank, "," -> ";"
  Item,        // a detail item: line breaks -> blank, ";" -> ","
  Text,        // a message text: CR -> \r, LF -> \n
  QuotedText,  // as Text, and a double quote doubled
};

// The bytes of a UTF-8 sequence that starts with lead (1 for anything else).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Appends value as kind asks, adding at most max bytes; a cut never splits an
// escape or a UTF-8 character. Returns false when the value was cut.
bool AppendValue(std::string& out, const char* value, ValueKind kind, size_t max) {
  if (!value) return true;
  size_t added = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
  while (*p) {
    char piece[4];
    size_t len = 1;
    unsigned char c = *p;
    piece[0] = static_cast<char>(c);
    bool text = kind == ValueKind::Text || kind == ValueKind::QuotedText;
    if (c == '\r' || c == '\n') {
      if (text) {
        piece[0] = '\\';
        piece[1] = c == '\r' ? 'r' : 'n';
        len = 2;
      } else {
        piece[0] = ' ';
      }
    } else if (c == ',' && kind == ValueKind::Column) {
      piece[0] = ';';
    } else if (c == ';' && kind == ValueKind::Item) {
      piece[0] = ',';
    } else if (c == '"' && kind == ValueKind::QuotedText) {
      piece[1] = '"';
      len = 2;
    } else if (c >= 0x80) {
      // A whole UTF-8 character, or nothing of it.
      size_t seq = SequenceLength(c);
      size_t have = 1;
      while (have < seq && (p[have] & 0xC0) == 0x80) ++have;
      if (added + have > max) return false;
      out.append(reinterpret_cast<const char*>(p), have);
      added += have;
      p += have;
      continue;
    }
    if (added + len > max) return false;
    out.append(piece, len);
    added += len;
    ++p;
  }
  return true;
}

bool IsEmpty(const char* s) { return !s || !*s; }

// Appends "name" + value as one detail item of at most kItemMax bytes,
// separated from the previous one by ";".
void AddItem(std::string& details, const char* name, const char* value, ValueKind kind,
             bool quoted = false) {
  if (!details.empty()) details += ';';
  size_t start = details.size();
  details += name;
  if (quoted) details += '"';
  size_t room = kItemMax - (details.size() - start) - (quoted ? 1 : 0);
  AppendValue(details, value, kind, room);
  if (quoted) details += '"';
}

void AddHexItem(std::string& details, const char* name, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value & 0xFF);
  if (!details.empty()) details += ';';
  details += name;
  details += text;
}

std::string TimePrefix(const LocalTime& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return text;
}

void AddColumn(std::string& line, const char* value, size_t max = kItemMax) {
  line += ',';
  AppendValue(line, value, ValueKind::Column, max);
}

// The message items shared by SMSOUT and SMSIN: binary data in a GSM 7-bit
// or UCS-2 coding is turned into text first.
void AddMessageItems(std::string& details, int binary, unsigned pid, unsigned dcs, const char* udh,
                     const char* data) {
  std::string decoded;
  bool stays_binary = binary != 0;
  if (binary && (IsGSM7BitDCS(dcs & 0xFF) || IsUCS2DCS(dcs & 0xFF))) {
    std::string hex(data ? data : "", data ? strnlen(data, kDecodeHexMax) : 0);
    std::string out(hex.size() * 2 + 64, '\0');
    if (IsGSM7BitDCS(dcs & 0xFF)) {
      int header_octets = static_cast<int>((udh ? std::strlen(udh) : 0) / 2);
      UnpackGsm7HexToUTF8(hex.c_str(), out.data(), out.size(), header_octets % 7);
    } else {
      UCS2HexToUTF8(hex.c_str(), out.data(), out.size());
    }
    decoded.assign(out.c_str());
    stays_binary = false;
  }
  if (stays_binary) details += details.empty() ? "Binary=1" : ";Binary=1";
  if (pid & 0xFF) AddHexItem(details, "PID=", pid);
  if (dcs & 0xFF) AddHexItem(details, "DCS=", dcs);
  if (!IsEmpty(udh)) AddItem(details, "UDH=", udh, ValueKind::Item);
  if (stays_binary) {
    if (!IsEmpty(data)) AddItem(details, "Data=", data, ValueKind::Item);
  } else {
    const char* text = binary ? decoded.c_str() : data;
    if (!IsEmpty(text)) AddItem(details, "Text=", text, ValueKind::QuotedText, true);
  }
}

void EndLine(std::string& line, const std::string& details) {
  if (!details.empty()) {
    line += ',';
    line += details;
  }
  line += "\r\n";
}

// ---- The three daily logs of the log folder ---------------------------------

// Every line goes to the end of the file, whoever else appends to it.
int OpenForAppending(const char* path) {
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct DailyLog {
  explicit DailyLog(const char* prefix) : Prefix(prefix) {}
  const char* Prefix;  // "SMSOUT" ...
  std::mutex Lock;
  int Handle = -1;
  // The date of the open file; a line of another date opens that date's file.
  unsigned Year = 0, Month = 0, Day = 0;
};

DailyLog g_out_log{"SMSOUT"};
DailyLog g_in_log{"SMSIN"};
DailyLog g_web_log{"SMSWEB"};

void CloseLocked(DailyLog& log) {
  if (log.Handle >= 0) close(log.Handle);
  log.Handle = -1;
}

// Under the log's lock: makes the file of the date the open one. A file that
// could not be opened is tried again at the next line, so a passing failure
// costs only the lines written meanwhile.
void OpenForDateLocked(DailyLog& log, const LocalTime& t) {
  if (log.Handle >= 0 && log.Year == t.Year && log.Month == t.Month && log.Day == t.Day) return;
  CloseLocked(log);
  char folder[OXELACCT_PATH_SIZE];
  if (!GetLogDirectory(folder) || !folder[0]) return;
  char path[OXELACCT_PATH_SIZE + 32];
  std::snprintf(path, sizeof path, "%s%s-%04u%02u%02u.LOG", folder, log.Prefix, t.Year, t.Month,
                t.Day);
  int fd = OpenForAppending(path);
  if (fd < 0) return;
  log.Handle = fd;
  log.Year = t.Year;
  log.Month = t.Month;
  log.Day = t.Day;
}

int OpenDailyLog(DailyLog& log, bool disabled) {
  if (disabled) return 0;
  std::lock_guard<std::mutex> g(log.Lock);
  if (log.Handle < 0) OpenForDateLocked(log, GetLocalTimeNow());
  return log.Handle >= 0;
}

void WriteDailyLogLine(DailyLog& log, const std::string& line, bool flush) {
  {
    std::lock_guard<std::mutex> g(log.Lock);
    OpenForDateLocked(log, GetLocalTimeNow());
    if (log.Handle >= 0) {
      WriteAll(log.Handle, line.data(), line.size());
      if (flush) fdatasync(log.Handle);
    }
  }
  if (Runtime.Debug) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

void CloseDailyLog(DailyLog& log) {
  std::lock_guard<std::mutex> g(log.Lock);
  CloseLocked(log);
}

// ---- The per-account logs ---------------------------------------------------

std::mutex g_user_log_lock;
int g_user_log_handle = -1;
char g_user_log_path[OXELACCT_PATH_SIZE + 32] = "";

// The account's folder, ending in "/", created when missing.
int GetAccountLogFolder(const char* account, char* out, size_t out_size) {
  // The account's own folder whatever the case of the name given, so the
  // lines of "Alice" and "alice" land in one log.
  char folder[kQueueFolderSize];
  if (!GetAccountDir(folder, account)) return 0;
  if (!PathIsFolder(folder) && !CreateFolders(folder, false)) return 0;
  return CopyBounded(out, folder, out_size) == std::strlen(folder);
}

}  // namespace

int OpenSMSOutLog() { return OpenDailyLog(g_out_log, LogSettings.DisableOutLog); }
int OpenSMSInLog() { return OpenDailyLog(g_in_log, LogSettings.DisableInLog); }
int OpenSMSWebLog() { return OpenDailyLog(g_web_log, LogSettings.DisableWebLog); }

void WriteSMSOutLog(const char* message_id, const char* submitted_by, const char* recipient,
                    const char* status, int binary, unsigned pid, unsigned dcs, const char* udh,
                    const char* data, const char* submit_user, const char* smsc_message_id,
                    const char* sender) {
  if (LogSettings.DisableOutLog) return;
  std::string line = TimePrefix(GetLocalTimeNow());
  AddColumn(line, message_id);
  AddColumn(line, submitted_by);
  AddColumn(line, recipient);
  AddColumn(line, status);
  std::string details;
  if (!IsEmpty(submit_user)) AddItem(details, "SubmitUser=", submit_user, ValueKind::Item);
  if (!IsEmpty(sender)) AddItem(details, "Sender=", sender, ValueKind::Item);
  if (!IsEmpty(smsc_message_id)) AddItem(details, "SMSCMsgId=", smsc_message_id, ValueKind::Item);
  if (!LogSettings.ExcludeSmsDetailsFromLog) AddMessageItems(details, binary, pid, dcs, udh, data);
  EndLine(line, details);
  WriteDailyLogLine(g_out_log, line, LogSettings.FlushOutLog);
}

void WriteSMSInLog(const char* sender, const char* link_name, const char* recipient, int binary,
                   unsigned pid, unsigned dcs, const char* udh, const char* data,
                   const char* receipt_message_id, const char* receipt_message_id_orig) {
  if (LogSettings.DisableInLog) return;
  std::string line = TimePrefix(GetLocalTimeNow());
  AddColumn(line, sender);
  AddColumn(line, link_name);
  std::string details;
  if (!LogSettings.ExcludeSmsDetailsFromLog) AddMessageItems(details, binary, pid, dcs, udh, data);
  if (!IsEmpty(recipient)) AddItem(details, "Recip=", recipient, ValueKind::Item);
  if (!IsEmpty(receipt_message_id)) {
    AddItem(details, "SMSCReceiptMsgId=", receipt_message_id, ValueKind::Item);
  }
  if (!IsEmpty(receipt_message_id_orig)) {
    AddItem(details, "SMSCReceiptMsgIdOrig=", receipt_message_id_orig, ValueKind::Item);
  }
  EndLine(line, details);
  WriteSMSInLogLine(line.c_str());
}

std::string FormatSMSWebLogLine(const char* client_address, const char* account, const char* recipient,
                                const char* kind) {
  std::string line = TimePrefix(GetLocalTimeNow());
  AddColumn(line, client_address);
  AddColumn(line, account);
  AddColumn(line, recipient);
  AddColumn(line, kind);
  line += "\r\n";
  return line;
}

void WriteSMSWebLog(const char* client_address, const char* account, const char* recipient,
                    const char* kind) {
  if (LogSettings.DisableWebLog) return;
  WriteSMSWebLogLine(FormatSMSWebLogLine(client_address, account, recipient, kind).c_str());
}

void WriteSMSInLogLine(const char* line) {
  if (LogSettings.DisableInLog || IsEmpty(line)) return;
  WriteDailyLogLine(g_in_log, line, false);
}

void WriteSMSWebLogLine(const char* line) {
  if (LogSettings.DisableWebLog || IsEmpty(line)) return;
  WriteDailyLogLine(g_web_log, line, false);
}

std::string FormatUserSMSLogLine(const char* account, const char* action, const char* recipient,
                                 const char* client_or_sender, const char* file_name, const char* kind,
                                 int binary, unsigned pid, unsigned dcs, const char* udh, const char* data,
                                 const char* sender) {
  LocalTime now = GetLocalTimeNow();
  // Fixed columns within their limit, then the details cut so that the CR LF
  // always ends the line within the whole line's limit.
  std::string line = TimePrefix(now);
  for (const char* column : {account, action, recipient, client_or_sender, file_name, kind}) {
    if (line.size() >= kUserColumnsMax) break;
    AddColumn(line, column, kUserColumnsMax - line.size() - 1);
  }
  // The details fill what is left; an item that does not fit is cut, and
  // nothing follows it.
  std::string details;
  size_t room = kUserLineMax - 2 - 1 - line.size();  // CR LF and the comma
  bool full = false;
  auto add = [&](const char* name, const char* value, ValueKind kind) {
    if (full) return;
    size_t sep = details.empty() ? 0 : 1;
    size_t name_len = std::strlen(name);
    if (details.size() + sep + name_len > room) {
      full = true;
      return;
    }
    if (sep) details += ';';
    details += name;
    if (!AppendValue(details, value, kind, room - details.size())) full = true;
  };
  if (!IsEmpty(sender)) add("Sender=", sender, ValueKind::Item);
  if (!LogSettings.ExcludeSmsDetailsFromLog) {
    char number[16];
    if (binary) add("Binary=1", nullptr, ValueKind::Item);
    if (pid & 0xFF) {
      std::snprintf(number, sizeof number, "PID=%X", pid & 0xFF);
      add(number, nullptr, ValueKind::Item);
    }
    if (dcs & 0xFF) {
      std::snprintf(number, sizeof number, "DCS=%X", dcs & 0xFF);
      add(number, nullptr, ValueKind::Item);
    }
    if (!IsEmpty(udh)) add("UDH=", udh, ValueKind::Item);
    if (!IsEmpty(data)) add(binary ? "Data=" : "Text=", data, binary ? ValueKind::Item : ValueKind::Text);
  }
  if (!details.empty()) {
    line += ',';
    line += details;
  }
  line += "\r\n";
  return line;
}

void WriteUserSMSLogLines(const char* account, const std::string& lines) {
  if (LogSettings.DisableUserLog || IsEmpty(account) || lines.empty()) return;
  if (CompareTextNoCase(account, "localsystem") == 0) return;
  LocalTime now = GetLocalTimeNow();
  char folder[OXELACCT_PATH_SIZE];
  if (!GetAccountLogFolder(account, folder, sizeof folder)) return;
  char path[sizeof g_user_log_path];
  std::snprintf(path, sizeof path, "%sSMS-%04d%02d%02d.LOG", folder, now.Year, now.Month, now.Day);

  std::lock_guard<std::mutex> g(g_user_log_lock);
  if (g_user_log_handle < 0 || std::strcmp(g_user_log_path, path) != 0) {
    if (g_user_log_handle >= 0) close(g_user_log_handle);
    g_user_log_handle = -1;
    int fd = OpenForAppending(path);
    if (fd < 0) {
      g_user_log_path[0] = '\0';
      return;
    }
    g_user_log_handle = fd;
    CopyBounded(g_user_log_path, path, sizeof g_user_log_path);
  }
  // The other program appends to the same file: whole lines in one write
  // under the file's lock. A lock that cannot be had in time (a writer
  // stopped while holding it) does not cost the lines: an appending write
  // lands whole.
  int locked = LockDescriptor(g_user_log_handle, kUserLogLockWaitMs);
  WriteAll(g_user_log_handle, lines.data(), lines.size());
  if (locked) UnlockDescriptor(g_user_log_handle);
}

void WriteUserSMSLog(const char* account, const char* action, const char* recipient,
                     const char* client_or_sender, const char* file_name, const char* kind,
                     int binary, unsigned pid, unsigned dcs, const char* udh, const char* data,
                     const char* sender) {
  if (LogSettings.DisableUserLog || IsEmpty(account)) return;
  if (CompareTextNoCase(account, "localsystem") == 0) return;
  WriteUserSMSLogLines(account, FormatUserSMSLogLine(account, action, recipient, client_or_sender, file_name, kind,
                                                     binary, pid, dcs, udh, data, sender));
}

void CloseSMSOutLog() { CloseDailyLog(g_out_log); }
void CloseSMSInLog() { CloseDailyLog(g_in_log); }
void CloseSMSWebLog() { CloseDailyLog(g_web_log); }

void CloseUserSMSLog() {
  std::lock_guard<std::mutex> g(g_user_log_lock);
  if (g_user_log_handle >= 0) close(g_user_log_handle);
  g_user_log_handle = -1;
  g_user_log_path[0] = '\0';
}
