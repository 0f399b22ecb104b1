// Alert mails, event-log entries, once-a-day markers and link error files.

#include "store/alerts.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/dates.h"
#include "common/text.h"
#include "store/queuedirs.h"
#include "store/storesettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

// The mailbox of the default sender; the domain comes from MMSC.INI.
constexpr char kAlertMailbox[] = "alerts";

char g_other_type_word[16] = "Warning";

const char* SubjectWord(int type) {
  switch (type) {
    case AlertInformation: return "Information";
    case AlertError: return "ERROR";
    case AlertWarning: return "Warning";
    default: return g_other_type_word;
  }
}

// The switch of the type; types outside 0..2 are mailed without one.
bool TypeIsMailed(const StoreLiveSettings& s, int type) {
  switch (type) {
    case AlertInformation: return s.AlertEMailSendInfo;
    case AlertError: return s.AlertEMailSendError;
    case AlertWarning: return s.AlertEMailSendWarning;
    default: return true;
  }
}

std::string AlertSender(const StoreLiveSettings& s) {
  if (s.AlertEMailSender[0]) return s.AlertEMailSender;
  std::string domain = s.MmscDomainName;
  if (domain.empty()) domain = s.MmscHostName;
  if (domain.empty()) domain = "unknown";
  return std::string(kAlertMailbox) + "@" + domain;
}

void WriteEventEntry(const StoreLiveSettings& s, int type, const char* text) {
  if (s.DisableEventLog) return;
  char entry[1024];
  CopyBounded(entry, text ? text : "", sizeof entry);
  if (!WriteEventLog(type, entry)) {
    std::fprintf(stderr, "Error %X from ReportEvent\r\n", static_cast<unsigned>(errno));
  }
}

// The local calendar day of a time in seconds since 1970.
bool SameLocalDay(time_t when, const LocalTime& today) {
  LocalTime t = ToLocalTime(static_cast<int64_t>(when) * 1000);
  return t.Year == today.Year && t.Month == today.Month && t.Day == today.Day;
}

}  // namespace

void SetAlertOtherTypeWord(const char* word) {
  CopyBounded(g_other_type_word, word ? word : "Warning", sizeof g_other_type_word);
}

namespace {

// One alert mail with the settings of one configuration.
void SendAlertEMailWith(const StoreLiveSettings& s, int type, const char* text) {
  std::string recipient = s.AlertEMailRecip;
  if (recipient.empty()) return;
  if (!TypeIsMailed(s, type)) return;

  char date[64];
  FormatMailDate(date, sizeof date);
  char long_date[64];
  FormatLongDate(long_date, sizeof long_date);
  char short_time[16];
  FormatShortTime(short_time, sizeof short_time);

  std::string mail;
  mail += "To: " + recipient + "\r\n";
  mail += "X-MMSC-RCPT-TO: " + recipient + "\r\n";
  mail += std::string("Date: ") + date + "\r\n";
  mail += "From: " + AlertSender(s) + "\r\n";
  mail += std::string("Subject:  QorSMS Alert - ") + SubjectWord(type) + "\r\n";
  mail += "\r\n";
  mail += text ? text : "";
  mail += "\r\n";
  mail += std::string(long_date) + " @ " + short_time + "\r\n";

  char folder[OXELACCT_PATH_SIZE];
  if (!GetProgramDataDirectory(folder)) return;
  std::string out_folder = std::string(folder) + kMmscOutFolder + "/";

  // The MMSC's mail thread takes every "*.RFC" it finds, so the mail is
  // published under its name only once it is whole, never over another file.
  char path[kQueueFolderSize];
  CreateUniqueFile(path, out_folder.c_str(), "RFC", mail.data(), mail.size());
}

}  // namespace

void SendAlertEMail(int type, const char* text) {
  SendAlertEMailWith(CurrentStoreConfig()->Values, type, text);
}

void RaiseAlert(int type, const char* text) {
  // The mail and the event-log entry follow one version of the settings.
  std::shared_ptr<const StoreConfig> config = CurrentStoreConfig();
  SendAlertEMailWith(config->Values, type, text);
  WriteEventEntry(config->Values, type, text);
}

int RaiseDailyAlertAt(const char* marker_path, int type, const char* text) {
  if (!marker_path || !*marker_path) return 0;
  CreateFolders(marker_path, true);
  LocalTime today = GetLocalTimeNow();
  struct stat st;
  if (stat(marker_path, &st) == 0 && !SameLocalDay(st.st_mtime, today)) unlink(marker_path);
  // Created new, so of two threads raising the same alert at once only one
  // goes on. The marker comes before the mail: a mail that cannot be written
  // is not retried that day.
  int fd = CreateNewFile(marker_path);
  if (fd < 0) return 0;
  // Stamped with the system clock's time, the one "today" is reckoned by.
  timespec stamp[2];
  stamp[0].tv_sec = stamp[1].tv_sec = ClockNowSeconds();
  stamp[0].tv_nsec = stamp[1].tv_nsec = 0;
  futimens(fd, stamp);
  close(fd);
  RaiseAlert(type, text);
  return 1;
}

void RaiseDailyAlert(const char* marker_name, int type, const char* text) {
  char folder[OXELACCT_PATH_SIZE];
  if (!GetPrivateDataDirectory(folder)) return;
  char safe[256];
  MakePathSafeName(marker_name ? marker_name : "", safe, sizeof safe);
  RaiseDailyAlertAt((std::string(folder) + safe).c_str(), type, text);
}

void RaiseQuotaAlert(const char* account, const char* text) {
  char folder[kQueueFolderSize];
  GetUsersDir(folder, account);
  if (folder[0] == '\0') return;
  RaiseDailyAlertAt((std::string(folder) + "QUOTA.ERR").c_str(), AlertWarning, text);
}

int GetSMSCLinkErrorFileName(const char* link_name, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  char folder[OXELACCT_PATH_SIZE];
  if (!GetPrivateDataDirectory(folder)) return 0;
  char safe[512];
  MakePathSafeName(link_name ? link_name : "", safe, sizeof safe);
  int n = std::snprintf(out, out_size, "%s%s.ERR", folder, safe);
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

void SetSMSCLinkError(const char* link_name, const char* text) {
  char path[1024];
  if (!GetSMSCLinkErrorFileName(link_name, path, sizeof path)) return;
  if (text && *text) {
    // Replaced whole, so a reader sees the old text or the new one.
    WriteFileAtomic(path, text, std::strlen(text));
  } else {
    unlink(path);
  }
}
