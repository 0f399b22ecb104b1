/*
 * Stores mail texts as uniquely named files in a folder below the program data directory, reads
 * their header lines back, and keeps an INI file beside each with its recipients and retry times.
 * MailControlFilePath derives the INI path that the control functions take. ReadMailControl
 * returns a snapshot whose keys serve DeleteMailControlRecipient and whose count and first time
 * serve RecordMailRetry, so it has to be read before either.
 */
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

}  // namespace

// ---- Writing ----------------------------------------------------------------------

std::string MailQueueFolder(const char* folder_name) {
  char data[OXELACCT_PATH_SIZE] = "";
  // An empty directory is refused too, as back() below needs at least one character; callers see
  // the failure as an empty string.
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

int ReadMailHeaderLines(int fd, std::vector<std::string>* lines) {
  lines->clear();
  std::string text;
  char block[16384];
  off_t offset = 0;
  while (text.size() < kMailHeaderBlockMax) {
    // Reading at an explicit offset starts at the first byte wherever the descriptor stands, and
    // leaves its position alone.
    ssize_t n = pread(fd, block, sizeof block, offset);
    if (n < 0) return 0;
    if (n == 0) break;
    // The search below covers all the text so far, not just the new block, so a line end split
    // across two reads is still found.
    text.append(block, static_cast<size_t>(n));
    offset += n;
    // The block ends at an empty line: stop reading once one is in.
    if (text.find("\n\r\n") != std::string::npos || text.find("\n\n") != std::string::npos ||
        text.compare(0, 2, "\r\n") == 0 || text.compare(0, 1, "\n") == 0) {
      // A line of spaces does not stop the reading here, but MailHeaderLines still ends the header
      // at it.
      break;
    }
  }
  *lines = MailHeaderLines(text);
  return 1;
}

// ---- The control file -----------------------------------------------------------------

std::string MailControlFilePath(const std::string& queue_path) {
  size_t slash = queue_path.rfind('/');
  size_t dot = queue_path.rfind('.');
  // A dot before the last slash belongs to a folder: "/q.d/RFC1" gives "/q.d/RFC1.INI", while
  // "/q/RFC1.TMP" gives "/q/RFC1.INI". Files that differ only in extension share one control file.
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
      // Dropped so that a recipient cannot start a key or section of its own. One left empty still
      // takes its number, and ReadMailControl passes over it.
      if (c != '\r' && c != '\n' && c != '\0') value += c;
    }
    text += "Recip" + std::to_string(i + 1) + "=" + value + "\r\n";
  }
  return WriteFileAtomic(control_path.c_str(), text.data(), text.size());
}

// The key is the one ReadMailControl returned, such as "Recip2", not the recipient. Gaps in the
// numbers do no harm, since reading goes by the keys present.
int DeleteMailControlRecipient(const std::string& control_path, const std::string& key) {
  return IniWriteString(kRecipients, key.c_str(), nullptr, control_path.c_str());
}

int RecordMailRetry(const std::string& control_path, const MailControl& control, const std::string& now) {
  // Counted from the snapshot, which is not updated: a control read with 2 writes 3, and writes 3
  // again if passed twice.
  std::string count = std::to_string(control.RetryCount + 1);
  int ok = IniWriteString(kRouting, "RetryCount", count.c_str(), control_path.c_str());
  // The &= lets the later writes run after a failed one, so a result of 0 can leave some keys
  // updated.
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
  // Reads len digits from position at: for "07" v goes from 0 to 0 * 10 + 7 = 7. The digit check
  // above keeps other characters out of the sum.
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
  // The zero padding gives the 14 digits ParseMailRetryTime insists on for a four-digit year;
  // month 7 without it would make the text too short. Milliseconds are lost.
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  return text;
}
