/*
 * Deletes files that have outlived their use, by age in the hourly purges and by dead writer at
 * start-up. PurgeLogs hands the log folder and each account folder to PurgeDatedLogFiles, which
 * takes a log's age from the date in its name. PurgeDataFiles turns retention days into time
 * limits and passes them to the store's deletion helpers. Both read the current configuration at
 * each call. RemoveTemporaryFilesOfDeadWriters ignores age and walks a tree, judging each hidden
 * file by the process id in its name.
 */
#include "gateway/core/housekeeping.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "gateway/core/settings.h"
#include "store/agedfiles.h"
#include "store/queuedirs.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"

namespace {

constexpr uint32_t kMinutesPerDay = 1440;

// A path of slashes alone becomes empty, so PurgeDataFiles treats a MessageIDTrackingDir of "/" as
// not set.
std::string WithoutTrailingSlashes(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

FileTime DaysBefore(FileTime now, uint32_t days) {
  FileTime t = now;
  // Callers pass 16-bit day counts, so the product is at most 65535 * 1440 = 94371840 and fits 32
  // bits.
  SubtractMinutesFromFileTime(&t, days * kMinutesPerDay);
  return t;
}

}  // namespace

void PurgeDatedLogFiles(const char* folder, uint16_t days) {
  static const char* const kPrefixes[] = {"SMS-", "SMSIN-", "SMSOUT-", "SMSWEB-"};
  LocalTime now = GetLocalTimeNow();
  int64_t today = DaysFromCivil(now.Year, now.Month, now.Day);
  std::string dir = folder;
  for (const std::string& name : ListFolder(folder, "SMS*.LOG", EntryKind::Files)) {
    size_t at = 0;
    for (const char* prefix : kPrefixes) {
      // The hyphen keeps the prefixes apart: "SMSIN-" fails against "SMS-" at its fourth
      // character, so their order does not matter.
      if (strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0) {
        at = std::strlen(prefix);
        break;
      }
    }
    unsigned year, month, day;
    if (at == 0 || !ReadEightDigitDate(name.c_str() + at, &year, &month, &day)) continue;
    // The comparison is strict and signed. With days = 1 yesterday's log stays and the one before
    // it goes; a log dated in the future has a negative age and stays.
    if (today - DaysFromCivil(year, month, day) > days) DeleteFileIfNotHeld((dir + name).c_str());
  }
}

void PurgeLogs() {
  uint16_t days = static_cast<uint16_t>(CurrentGatewayConfig()->Values.LogRetainDays);
  char logs[OXELACCT_PATH_SIZE];
  if (GetLogDirectory(logs)) PurgeDatedLogFiles(logs, days);
  char users[kQueueFolderSize];
  GetUsersDir(users, nullptr);
  // With an empty users path the account paths below would be relative to the working directory.
  if (!users[0]) return;
  for (const std::string& account : ListFolder(users, nullptr, EntryKind::Folders)) {
    PurgeDatedLogFiles((std::string(users) + account + "/").c_str(), days);
  }
}

void PurgeDataFiles() {
  FileTime now = FileTimeNow();
  // Holding the snapshot gives the whole pass one consistent set of retention values.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  uint16_t smpp_days = static_cast<uint16_t>(config->Values.SMPPDataRetainDays);
  FileTime smpp_limit = DaysBefore(now, smpp_days);

  char data[OXELACCT_PATH_SIZE];
  if (GetPrivateDataDirectory(data)) {
    std::string smpp = std::string(data) + kSmppDataFolder;
    // Live connections hold their markers; only those of ended ones go.
    DeleteFilesOlderThan((smpp + "/" + kSmppActiveUsersFolder).c_str(), "*.FLG", now);
    DeleteFilesOlderThan(smpp.c_str(), nullptr, smpp_limit);
  }
  std::string tracking_dir = WithoutTrailingSlashes(config->Values.MessageIDTrackingDir);
  // The null pattern does not narrow the deletion by name, so an empty folder setting must not get
  // this far.
  if (!tracking_dir.empty()) DeleteFilesOlderThan(tracking_dir.c_str(), nullptr, smpp_limit);
  if (data[0]) {
    DeleteFilesOlderThan((std::string(data) + kMmsInQueueFolder).c_str(), "*.D2?", smpp_limit);
  }

  uint16_t error_keep = static_cast<uint16_t>(config->Values.ErrorQRetainDays);
  char queue[kQueueFolderSize];
  FileTime day_ago = DaysBefore(now, 1);
  if (GetQueueDir(queue, nullptr, 0, nullptr)) {
    DeleteFilesOlderThan(queue, "*.ERR", DaysBefore(now, error_keep));
    DeleteFilesOlderThan(queue, "*.LCK", day_ago);
  }

  // Uploads and working files of requests that never took them away.
  if (data[0]) DeleteFilesOlderThan((std::string(data) + kTempFolder).c_str(), nullptr, day_ago);

  // Hidden temporary files of writers that died before publishing.
  int64_t temp_limit = UnixMsFromFileTime(day_ago);
  // This call covers the data folder's own files; the trees where writers leave temporary files
  // are cleaned one by one below.
  if (data[0]) PurgeFilesBefore(WithoutTrailingSlashes(data), kTemporaryFilePattern, temp_limit, false);
  char folders[4][kQueueFolderSize];
  GetQueueDir(folders[0], nullptr, 0, nullptr);
  GetSMSInDir(folders[1]);
  GetBulkQueueDir(folders[2]);
  GetUsersDir(folders[3], nullptr);
  for (const auto& folder : folders) DeleteFilesOlderThan(folder, kTemporaryFilePattern, day_ago);
  if (data[0]) {
    for (const char* name : {kStatsFolder, kMmscOutFolder}) {
      DeleteFilesOlderThan((std::string(data) + name).c_str(), kTemporaryFilePattern, day_ago);
    }
  }
}

namespace {

// The writer's process id of a hidden temporary name ".~<pid>-...", or 0.
pid_t TemporaryFileWriter(const char* name) {
  if (std::strncmp(name, ".~", 2) != 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(name + 2, &end, 10);
  // ".~412-a" gives 412, while ".~412" and ".~-a" give 0. Zero and negative ids are refused
  // because kill would take them as process groups, and the upper bound also catches a number that
  // overflowed strtol.
  if (end == name + 2 || *end != '-' || pid <= 0 || pid > 0x3fffffff) return 0;
  return static_cast<pid_t>(pid);
}

bool WriterIsGone(pid_t pid) {
  if (pid == getpid()) return true;
  // Signal 0 only probes. Failure with EPERM means that the process exists under another user, so
  // only ESRCH counts as gone. If an unrelated process has taken over the id, the file stays until
  // PurgeDataFiles finds it a day old.
  return kill(pid, 0) != 0 && errno == ESRCH;
}

uint32_t RemoveDeadWritersFiles(const std::string& folder, int depth) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  uint32_t removed = 0;
  std::vector<std::string> sub_folders;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = folder + "/" + e->d_name;
    struct stat st;
    // lstat describes a link itself, so a symbolic link is neither a folder to enter nor a regular
    // file to remove.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      sub_folders.push_back(path);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    pid_t writer = TemporaryFileWriter(e->d_name);
    // The test for a non-zero writer must come first, since kill(0, 0) would probe this process's
    // own group.
    if (writer && WriterIsGone(writer) && unlink(path.c_str()) == 0) {
      DebugLogFormat("Startup", "Removed %s, left by process %ld", path.c_str(), static_cast<long>(writer));
      ++removed;
    }
  }
  closedir(dir);
  // The queue trees are a few levels deep (account, delay, bulk folders).
  if (depth < 8) {
    // Sub-folders are entered only after closedir, so the recursion holds one directory handle at
    // a time. The start folder has depth 0, so folders up to eight levels below it are scanned.
    for (const std::string& sub : sub_folders) removed += RemoveDeadWritersFiles(sub, depth + 1);
  }
  return removed;
}

}  // namespace

uint32_t RemoveTemporaryFilesOfDeadWriters(const char* folder) {
  if (!folder || !*folder) return 0;
  return RemoveDeadWritersFiles(folder, 0);
}
