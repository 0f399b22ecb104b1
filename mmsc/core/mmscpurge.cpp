/*
 * Removes stored messages, logs and queue leftovers once they are old enough, and supplies the
 * walk that visits the message store by date and hour. The hourly purges take their age from a
 * folder or log name, or from the last write time, and work independently of each other. Link
 * expiry instead hands callbacks to the walk, which reports the status files of an hour, then the
 * hour folder, then the date folder, so that a folder can be removed after its contents. The
 * routines share no state of their own beyond the configuration and the shutdown flag, which their
 * loops test before each entry.
 */
#include "mmsc/core/mmscpurge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/runtime.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "store/agedfiles.h"
#include "store/mmsstatustext.h"
#include "store/queuedirs.h"

namespace {

constexpr uint16_t kDefaultDataDays = 30;
constexpr uint16_t kDefaultMmsSmsDays = 15;
constexpr uint16_t kDefaultLogDays = 90;
constexpr uint32_t kMinutesPerDay = 1440;
// A VASP queue entry's ".INI" is published before its ".MMS"; one younger
// than this may still be waiting for it.
constexpr int64_t kOrphanGraceMs = 10 * 60 * 1000;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

// An empty string passes, so callers test the length as well.
bool AllDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool AllHex(const std::string& s) {
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

// An empty folder name stays empty. Callers test for that to detect a missing setting; a slash
// added here would turn it into the root folder.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string MessageStoreDir() {
  char dir[kQueueFolderSize] = "";
  GetMMSCDataDir(dir);
  return WithSlash(dir);
}

// Last write time of a file or folder (links not followed), in ms.
bool ModifiedMs(const std::string& path, int64_t* ms) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  *ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of folder (ending with "/") named name in any case, as a full
// path; empty when there is none.
std::string FindNoCase(const std::string& folder, const std::string& name) {
  char found[kQueueFolderSize];
  if (!FindNameNoCase(folder.c_str(), name.c_str(), found, sizeof found)) return "";
  return folder + found;
}

bool ReadStatusText(const std::string& path, std::string* text) {
  struct stat st;
  // lstat does not follow a link, so a link named like a status file is refused here. The size is
  // tested before the read, to keep an oversized file out of memory.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > kMmsStatusTextMax) {
    DebugLogFormat("ExpireDynamicLinks", "Status file %s is too large to read", path.c_str());
    return false;
  }
  return ReadWholeFile(path.c_str(), text) == 1;
}

std::string TodayName() {
  LocalTime now = GetLocalTimeNow();
  char name[16];
  std::snprintf(name, sizeof name, "%04u%02u%02u", static_cast<unsigned>(now.Year), static_cast<unsigned>(now.Month),
                static_cast<unsigned>(now.Day));
  return name;
}

// Deletes what a fully fetched message keeps for retrieval, then its status
// file when nothing of it is left.
void ExpireMessage(const std::string& status_path) {
  // Cuts the four characters of ".INI", which the walk's pattern guarantees: ".../05/AB12.INI"
  // gives the folder ".../05/" and the name "AB12" for the lookups below.
  std::string base = status_path.substr(0, status_path.size() - 4);
  DebugLogFormat("ExpireDynamicLinks", "Expiring dynamic link for message %s", base.c_str());
  size_t slash = base.rfind('/');
  std::string folder = base.substr(0, slash + 1);
  std::string name = base.substr(slash + 1);
  std::string own = FindNoCase(folder, name);
  struct stat st;
  if (!own.empty() && lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) DeleteDirectoryTree(own.c_str());
  // What counts is whether the entry is still there, not what the delete call returned. Anything
  // left keeps the status file.
  bool left = !own.empty() && Exists(own);
  for (const char* ext : {".wml", ".mms", ".hdr"}) {
    std::string file = FindNoCase(folder, name + ext);
    if (file.empty()) continue;
    unlink(file.c_str());
    if (Exists(file)) left = true;
  }
  // The status file must go last: the walk finds a message through it, so a message with leftovers
  // can be tried again in a later run.
  if (!left) DeleteFileIfNotHeld(status_path.c_str());
}

// A setting of 0 means the default and not "delete at once".
uint16_t DaysOr(uint16_t value, uint16_t def) { return value ? value : def; }

}  // namespace

// Tests the shape alone, so "99999999" passes; code that needs a real date must also call
// ReadEightDigitDate.
bool IsMessageStoreDateName(const std::string& name) { return name.size() == 8 && AllDigits(name); }
bool IsMessageStoreHourName(const std::string& name) { return name.size() == 2 && AllDigits(name); }

void WalkMessageStore(const MessageStoreWalk& walk) {
  std::string store = MessageStoreDir();
  if (store.empty()) return;
  for (const std::string& date : ListFolderNoLinks(store.c_str(), nullptr, EntryKind::Folders)) {
    if (Stopping()) return;
    if (!IsMessageStoreDateName(date)) continue;
    std::string date_path = store + date;
    for (const std::string& hour : ListFolderNoLinks(date_path.c_str(), nullptr, EntryKind::Folders)) {
      if (Stopping()) return;
      if (!IsMessageStoreHourName(hour)) continue;
      std::string hour_path = date_path + "/" + hour;
      for (const std::string& file : ListFolderNoLinks(hour_path.c_str(), "*.INI", EntryKind::Files)) {
        if (Stopping()) return;
        if (walk.StatusFile) walk.StatusFile(hour_path + "/" + file, date);
        std::this_thread::yield();
      }
      if (walk.AfterHour) walk.AfterHour(hour_path, date);
      std::this_thread::yield();
    }
    // Keeps AfterDate from running when the stop request came during the last hour folder.
    if (Stopping()) return;
    if (walk.AfterDate) walk.AfterDate(date_path);
    std::this_thread::yield();
  }
}

void PurgeMMSCData() {
  uint16_t days = DaysOr(CurrentMmscConfig()->Values.DataRetainDays, kDefaultDataDays);
  std::string store = MessageStoreDir();
  if (store.empty()) return;
  for (const std::string& name : ListFolderNoLinks(store.c_str(), nullptr, EntryKind::Folders)) {
    if (Stopping()) return;
    unsigned year, month, day;
    if (!IsMessageStoreDateName(name) || !ReadEightDigitDate(name.c_str(), &year, &month, &day)) continue;
    // The limit itself is still kept: with 30 days, a folder 30 days old stays and one 31 days old
    // goes.
    if (DateAgeInDays(year, month, day) <= days) continue;
    DebugLogFormat("PurgeMMSCData", "Deleting %s%s", store.c_str(), name.c_str());
    DeleteDirectoryTree((store + name).c_str());
  }
}

void PurgeMMSCLogs() {
  uint16_t days = DaysOr(CurrentMmscConfig()->Values.LogRetainDays, kDefaultLogDays);
  char folder[OXELACCT_PATH_SIZE] = "";
  if (!GetMMSCLogDirectory(folder) || !folder[0]) return;
  std::string dir = WithSlash(folder);
  for (const std::string& name : ListFolderNoLinks(dir.c_str(), "MMSC-*.LOG", EntryKind::Files)) {
    if (Stopping()) return;
    unsigned year, month, day;
    // Skips the five characters of "MMSC-", which the pattern guarantees, so "MMSC-20240131.LOG"
    // is read from "20240131" on.
    if (!ReadEightDigitDate(name.c_str() + 5, &year, &month, &day)) continue;
    if (DateAgeInDays(year, month, day) <= days) continue;
    if (DeleteFileIfNotHeld((dir + name).c_str())) DebugLogFormat("PurgeMMSCLogs", "Deleted %s", name.c_str());
  }
}

void PurgeMMSSMSData() {
  // Uses the same setting as the message store, but 0 stands for 15 days here and for 30 there.
  uint16_t days = DaysOr(CurrentMmscConfig()->Values.DataRetainDays, kDefaultMmsSmsDays);
  std::string dir = WithSlash(GetMmsSmsDataDir());
  if (dir.empty()) return;
  FileTime cut = FileTimeNow();
  // A day at a time: 65535 days of minutes do not fit in 32 bits.
  for (uint16_t d = 0; d < days; ++d) SubtractMinutesFromFileTime(&cut, kMinutesPerDay);
  int64_t cut_ms = UnixMsFromFileTime(cut);
  for (const std::string& sub : ListFolderNoLinks(dir.c_str(), nullptr, EntryKind::Folders)) {
    if (Stopping()) return;
    if (sub.find('.') != std::string::npos) continue;
    std::string path = dir + sub;
    // The pages are rewritten when fetched, so their last write is their age.
    if (PurgeFilesBefore(path, nullptr, cut_ms, true, FileAgeBy::Modification)) rmdir(path.c_str());
  }
}

void PurgeOrphanVASPQIni() {
  char base[kQueueFolderSize] = "";
  GetVASPQBaseDir(base);
  if (!base[0]) return;
  std::vector<std::string> folders = {WithSlash(base)};
  for (const std::string& sub : ListFolderNoLinks(base, nullptr, EntryKind::Folders)) {
    // Sub-folders with other names are not searched. The first element already ends with a slash,
    // so the parts can simply be joined.
    if (sub.size() == 8 && AllHex(sub)) folders.push_back(folders[0] + sub + "/");
  }
  const int64_t now = ClockNowMs();
  for (const std::string& folder : folders) {
    for (const std::string& ini : ListFolderNoLinks(folder.c_str(), "*.INI", EntryKind::Files)) {
      if (Stopping()) return;
      std::string mms = ini.substr(0, ini.size() - 4) + ".MMS";
      // The partner is looked up in any case, so "a1.mms" keeps "A1.INI".
      if (!FindNoCase(folder, mms).empty()) continue;
      int64_t written = 0;
      std::string path = folder + ini;
      // A file whose write time cannot be read stays, and so does one dated in the future, whose
      // age is negative. From exactly 600000 ms on, the entry counts as an orphan.
      if (!ModifiedMs(path, &written) || now - written < kOrphanGraceMs) continue;
      if (DeleteFileIfNotHeld(path.c_str())) DebugLogFormat("PurgeOrphanVASPQIni", "Deleted %s", path.c_str());
    }
  }
}

void ExpireDynamicLinks() {
  const uint16_t minutes = CurrentMmscConfig()->Values.ExpireDynamicLinks;
  if (minutes == 0) return;
  // One time and one date serve the whole run, so a walk that passes midnight still treats its
  // starting day as today.
  const int64_t now = ClockNowMs();
  const std::string today = TodayName();
  MessageStoreWalk walk;
  walk.StatusFile = [&](const std::string& path, const std::string&) {
    int64_t written = 0;
    // The 64-bit factor is needed: 65535 minutes are 3932100000 ms, more than a signed 32-bit
    // value holds. With 60 minutes, a file written at 1000000 expires once the clock is past
    // 4600000. Testing the age first also spares reading the young files.
    if (!ModifiedMs(path, &written) || written + int64_t{minutes} * 60000 >= now) return;
    std::string text;
    if (!ReadStatusText(path, &text)) return;
    if (AllRecipientsDelivered(ParseMmsStatusText(text))) ExpireMessage(path);
  };
  walk.AfterHour = [&](const std::string& hour_path, const std::string& date_name) {
    // Today's hour folders stay even when empty. For other dates rmdir fails on a folder that
    // still holds something, and that failure is harmless.
    if (date_name != today) rmdir(hour_path.c_str());
  };
  // Runs after the date's hour folders were handled, so a date whose last hour folder has just
  // gone can go in the same walk.
  walk.AfterDate = [](const std::string& date_path) { rmdir(date_path.c_str()); };
  WalkMessageStore(walk);
}

void RunMmscHourlyHousekeeping() {
  // No stop test is needed between the calls, since each routine returns at its first entry once
  // shutdown is requested.
  PurgeMMSCData();
  PurgeMMSCLogs();
  PurgeMMSSMSData();
  PurgeOrphanVASPQIni();
}
