/*
 * Records operator events in syslog and, once a folder is set, in a log file there. An entry is
 * flattened to one line before the lock is taken; syslog comes first, so a file that cannot be
 * opened or written loses only the second copy. One mutex guards the folder and the syslog flag,
 * so the folder may change while other threads write.
 */
#include "platform/eventlog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"

namespace {

std::mutex g_lock;
std::string g_folder;
bool g_syslog_open = false;

}  // namespace

void SetEventLogFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_folder = folder ? folder : "";
  if (!g_folder.empty() && g_folder.back() != '/') g_folder += '/';
}

int WriteEventLog(int type, const char* text) {
  char entry[1024];
  snprintf(entry, sizeof entry, "%s", text ? text : "");
  for (char* p = entry; *p; ++p) {
    if (*p == '\r' || *p == '\n') *p = ' ';
  }
  const char* word = type == EventInformation ? "Information" : type == EventError ? "Error" : "Warning";
  const int priority = type == EventInformation ? LOG_INFO : type == EventError ? LOG_ERR : LOG_WARNING;

  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_syslog_open) {
    openlog("QorSMS", LOG_PID, LOG_DAEMON);
    g_syslog_open = true;
  }
  // The text is passed as an argument, so a "%" in it is not taken as a format.
  syslog(priority, "%s", entry);
  if (g_folder.empty()) return 0;
  LocalTime t = GetLocalTimeNow();
  char line[1200];
  int n = snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u %s: %s\r\n", t.Year, t.Month, t.Day,
                   t.Hour, t.Minute, t.Second, word, entry);
  if (n < 0) return 0;
  // snprintf returns the length it wanted, which may exceed what the buffer holds.
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  // O_APPEND and one write: lines of the two programs never mix.
  std::string path = g_folder + kEventLogFile;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  if (fd < 0) return 0;
  int ok = WriteAll(fd, line, len);
  close(fd);
  return ok;
}
