// The MMSC's transaction log and the notification queue folder of an account.

#include "mmsc/core/mmsclog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "store/queuedirs.h"

namespace {

// Guards the three variables below; the functions named Locked expect the caller to hold it.
std::mutex g_log_lock;
int g_log_fd = -1;
int g_log_day = -1;  // day of the month the file was opened (or tried) on
bool g_echo = true;

// CR and LF become blanks and "," becomes ";", so a field stays one field
// of one line.
std::string CleanField(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
    else if (c == ',') c = ';';
  }
  return out;
}

// Under g_log_lock.
void OpenLocked(const LocalTime& now) {
  // The day is noted before the open is tried, so a failed open is not repeated for every line.
  // The next try comes with a new day or another OpenMMSCLog call.
  g_log_day = now.Day;
  if (g_log_fd >= 0) return;
  char folder[OXELACCT_PATH_SIZE];
  if (!GetMMSCLogDirectory(folder) || !folder[0]) return;
  char path[OXELACCT_PATH_SIZE + 32];
  std::snprintf(path, sizeof path, "%sMMSC-%04u%02u%02u.LOG", folder, static_cast<unsigned>(now.Year),
                static_cast<unsigned>(now.Month), static_cast<unsigned>(now.Day));
  g_log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
}

void CloseLocked() {
  if (g_log_fd >= 0) close(g_log_fd);
  g_log_fd = -1;
}

}  // namespace

int OpenMMSCLog(bool echo) {
  std::lock_guard<std::mutex> g(g_log_lock);
  g_echo = echo;
  // An open file is kept, so a second call changes just the echo switch. After a failed open the
  // file is tried again here, even on the same day.
  if (g_log_fd < 0) OpenLocked(GetLocalTimeNow());
  return g_log_fd >= 0 ? 1 : 0;
}

void WriteMMSCLogLine(const char* line) {
  if (!line) return;
  bool echo;
  {
    std::lock_guard<std::mutex> g(g_log_lock);
    LocalTime now = GetLocalTimeNow();
    // A start value of -1 equals no day of the month, so the first line opens the file. Going from
    // the 31st to the 1st closes the old file before the new name is built.
    if (static_cast<int>(now.Day) != g_log_day) {
      CloseLocked();
      OpenLocked(now);
    }
    if (g_log_fd >= 0) WriteAll(g_log_fd, line, std::strlen(line));
    // The switch is copied under the lock and the echo runs outside it, so slow console output
    // does not hold up other writers. Echoed lines of two threads may therefore come in another
    // order than in the file.
    echo = g_echo;
  }
  if (echo) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
}

std::string FormatMMSCLogLine(const char* event, const char* const fields[5], uint32_t size, unsigned year,
                              unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
  std::string line = stamp;
  line += ',';
  line += CleanField(event);
  // Empty fields keep their comma, so the columns stay fixed: time 1, event 2, the fields 3 to 7
  // and the size, when there is one, 8. A field "a,b" is written as "a;b".
  for (int i = 0; i < 5; ++i) {
    line += ',';
    line += CleanField(fields[i]);
  }
  if (size != 0) line += "," + std::to_string(size);
  // Bounded as one line of the log; a longer one loses its end.
  if (line.size() > 1021) line.resize(1021);
  return line;
}

void WriteMMSCLog(const char* event, const char* f1, const char* f2, const char* f3, const char* f4,
                  const char* f5, uint32_t size) {
  const char* fields[5] = {f1, f2, f3, f4, f5};
  LocalTime now = GetLocalTimeNow();
  std::string line = FormatMMSCLogLine(event, fields, size, now.Year, now.Month, now.Day, now.Hour, now.Minute,
                                       now.Second);
  // The line end is added after the cut to 1021 bytes, so even a shortened line keeps its CR LF
  // and is at most 1023 bytes long.
  line += "\r\n";
  WriteMMSCLogLine(line.c_str());
}

void CloseMMSCLog() {
  std::lock_guard<std::mutex> g(g_log_lock);
  CloseLocked();
  // Without this reset, a line written later on the same day would see no day change and would not
  // reopen the file.
  g_log_day = -1;
}

std::string GetUserMMSQDir(const char* account) {
  char safe[OXELACCT_PATH_SIZE];
  MakePathSafeName(account ? account : "", safe, sizeof safe);
  const char* configured = CurrentStoreConfig()->Values.UsersDir;
  if (configured[0]) {
    // This branch just builds the name: "/data/users" and the safe name "bob" give
    // "/data/users/bob/MMSQ/", whether or not UsersDir ends with a slash.
    std::string out = configured;
    if (out.back() != '/') out += '/';
    return out + safe + "/MMSQ/";
  }
  char folder[kQueueFolderSize];
  GetUsersDir(folder, safe);
  if (!folder[0] || !CreateFolders(folder, false)) return "";
  return std::string(folder) + "MMSQ/";
}
