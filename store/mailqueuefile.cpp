#include "store/mailqueuefile.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "store/queuedirs.h"

namespace {

constexpr char kRecipients[] = "Recipients";
constexpr char kRouting[] = "Routing";
constexpr size_t kRouteFieldMax = 99;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(line[i])) != CharToLower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return v;
}

// Leading blanks skipped; trailing blanks and control characters removed.
std::string_view EnvelopeValue(std::string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ') v.remove_suffix(1);
  return v;
}

bool IsEndOfHeader(std::string_view line) {
  for (char c : line) {
    if (c != ' ') return false;
  }
  return true;
}

}  // namespace

// ---- Writing ----------------------------------------------------------------------

std::string MailHeaderValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

void AppendMailHeaderLine(std::string* text, const char* name, std::string_view value) {
  *text += name;
  *text += ": ";
  *text += MailHeaderValue(value);
  *text += "\r\n";
}

std::string MailQueueFolder(const char* folder_name) {
  char data[OXELACCT_PATH_SIZE] = "";
  if (!GetProgramDataDirectory(data) || !data[0]) return "";
  std::string folder = data;
  if (folder.back() != '/') folder += '/';
  return folder + folder_name + "/";
}

int WriteMailQueueFile(const char* folder_name, const std::string& text, char* path_out) {
  std::string folder = MailQueueFolder(folder_name);
  if (folder.empty()) return 0;
  char path[kQueueFolderSize] = "";
  if (!CreateUniqueFileNoPrefix(path, folder.c_str(), "RFC", text.data(), text.size())) return 0;
  if (path_out) CopyBounded(path_out, path, kQueueFolderSize);
  return 1;
}

// ---- Reading ----------------------------------------------------------------------

std::vector<std::string> MailHeaderLines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.size() > kMailHeaderBlockMax) text = text.substr(0, kMailHeaderBlockMax);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A last piece without its line end may be a line cut by the block limit;
    // it still counts as read.
    if (IsEndOfHeader(line)) break;
    lines.emplace_back(line.substr(0, kMailHeaderLineMax));
    if (last) break;
    pos = end + 1;
  }
  return lines;
}

int ReadMailHeaderLines(int fd, std::vector<std::string>* lines) {
  lines->clear();
  std::string text;
  char block[16384];
  off_t offset = 0;
  while (text.size() < kMailHeaderBlockMax) {
    ssize_t n = pread(fd, block, sizeof block, offset);
    if (n < 0) return 0;
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
    offset += n;
    // The block ends at an empty line: stop reading once one is in.
    if (text.find("\n\r\n") != std::string::npos || text.find("\n\n") != std::string::npos ||
        text.compare(0, 2, "\r\n") == 0 || text.compare(0, 1, "\n") == 0) {
      break;
    }
  }
  *lines = MailHeaderLines(text);
  return 1;
}

MailRecipientScan ScanMailRecipients(const std::vector<std::string>& header_lines) {
  MailRecipientScan scan;
  for (const std::string& line : header_lines) {
    if (!StartsNoCase(line, kMailEnvelopeRecipientLabel)) continue;
    std::string_view value = EnvelopeValue(std::string_view(line).substr(std::strlen(kMailEnvelopeRecipientLabel)));
    if (!value.empty()) scan.values.emplace_back(value);
    scan.envelope = true;
  }
  if (scan.envelope) return scan;

  bool continues = false;  // the previous value ended with ","
  for (const std::string& raw : header_lines) {
    std::string_view line = raw;
    std::string_view value;
    if (continues && !line.empty() && IsBlank(line.front())) {
      value = line;
    } else if (StartsNoCase(line, "To:") || StartsNoCase(line, "Cc:")) {
      value = line.substr(3);
    } else if (StartsNoCase(line, "Bcc:")) {
      value = line.substr(4);
    } else {
      continues = false;
      continue;
    }
    value = TrimBlanks(value);
    continues = !value.empty() && value.back() == ',';
    if (continues) value = TrimBlanks(value.substr(0, value.size() - 1));
    if (!value.empty()) scan.values.emplace_back(value);
  }
  return scan;
}

bool FindMailHeader(const std::vector<std::string>& header_lines, const char* label, std::string* value) {
  for (const std::string& line : header_lines) {
    if (!StartsNoCase(line, label)) continue;
    std::string_view v = std::string_view(line).substr(std::strlen(label));
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    *value = std::string(v);
    return true;
  }
  return false;
}

bool ParseMailRouteInfo(std::string_view value, MailRouteInfo* out) {
  *out = MailRouteInfo();
  std::vector<std::string> fields;
  size_t pos = 0;
  while (fields.size() < 3) {
    size_t comma = value.find(',', pos);
    std::string_view field = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    field = TrimBlanks(field);
    fields.emplace_back(field.substr(0, kRouteFieldMax));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (fields.size() < 2 || fields[1].empty()) return false;
  out->server = fields[1];
  if (fields.size() > 2) out->route = fields[2];
  return true;
}

bool IsPrivateMailLine(std::string_view line) { return StartsNoCase(line, kMailPrivatePrefix); }

// ---- The control file -----------------------------------------------------------------

std::string MailControlFilePath(const std::string& queue_path) {
  size_t slash = queue_path.rfind('/');
  size_t dot = queue_path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return queue_path + ".INI";
  return queue_path.substr(0, dot) + ".INI";
}

MailControl ReadMailControl(const std::string& control_path) {
  MailControl control;
  for (auto& [key, value] : IniReadSection(kRecipients, control_path.c_str())) {
    if (!value.empty()) control.recipients.emplace_back(key, value);
  }
  char text[64] = "";
  control.RetryCount = static_cast<uint32_t>(IniGetInt(kRouting, "RetryCount", 0, control_path.c_str()));
  IniGetString(kRouting, "LastRetryTime", "", text, sizeof text, control_path.c_str());
  control.LastRetryTime = text;
  IniGetString(kRouting, "FirstAttemptTime", "", text, sizeof text, control_path.c_str());
  control.FirstAttemptTime = text;
  return control;
}

int CreateMailControl(const std::string& control_path, const std::vector<std::string>& recipients) {
  std::string text = "[Recipients]\r\n";
  for (size_t i = 0; i < recipients.size(); ++i) {
    std::string value;
    for (char c : recipients[i]) {
      if (c != '\r' && c != '\n' && c != '\0') value += c;
    }
    text += "Recip" + std::to_string(i + 1) + "=" + value + "\r\n";
  }
  return WriteFileAtomic(control_path.c_str(), text.data(), text.size());
}

int DeleteMailControlRecipient(const std::string& control_path, const std::string& key) {
  return IniWriteString(kRecipients, key.c_str(), nullptr, control_path.c_str());
}

int RecordMailRetry(const std::string& control_path, const MailControl& control, const std::string& now) {
  std::string count = std::to_string(control.RetryCount + 1);
  int ok = IniWriteString(kRouting, "RetryCount", count.c_str(), control_path.c_str());
  ok &= IniWriteString(kRouting, "LastRetryTime", now.c_str(), control_path.c_str());
  if (control.FirstAttemptTime.empty()) {
    ok &= IniWriteString(kRouting, "FirstAttemptTime", now.c_str(), control_path.c_str());
  }
  return ok;
}

bool ParseMailRetryTime(std::string_view text, int64_t* unix_ms, int* year) {
  if (text.size() != 14) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  LocalTime t{};
  t.Year = static_cast<uint16_t>(num(0, 4));
  t.Month = static_cast<uint16_t>(num(4, 2));
  t.Day = static_cast<uint16_t>(num(6, 2));
  t.Hour = static_cast<uint16_t>(num(8, 2));
  t.Minute = static_cast<uint16_t>(num(10, 2));
  t.Second = static_cast<uint16_t>(num(12, 2));
  *unix_ms = FromLocalTime(t);
  if (year) *year = t.Year;
  return true;
}

std::string FormatMailRetryTime(int64_t unix_ms) {
  LocalTime t = ToLocalTime(unix_ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  return text;
}
