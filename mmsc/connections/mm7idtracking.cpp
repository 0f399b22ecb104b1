/*
 * Maps a peer's message id to the local one in index files, one per month, in the VASPOUT folder.
 * Adding writes to the current month's file, makes it when missing, and deletes older files on the
 * first add of a month. Looking up tries the current month and then the one before, the same two
 * months the purge keeps. Files are opened and closed within each call; the month of the last
 * purge is the only state in memory.
 */
#include "mmsc/connections/mm7idtracking.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "common/debuglog.h"
#include "common/text.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"

namespace {

constexpr char kFindTag[] = "FindMM7MessageIDTracking";

// Year * 12 + month - 1 of the last purge; -1: none since the start.
std::atomic<int> g_purge_month{-1};

// The closing slash is needed: file names are appended directly.
std::string TrackingFolder() { return GetVASPConfigDir() + "VASPOUT/"; }

// "ID%04d%02d" of the month.
std::string MonthName(int year, int month) {
  // March 2024 gives "ID202403", always with two month digits, so the purge can rely on eight
  // characters.
  char name[16];
  snprintf(name, sizeof name, "ID%04d%02d", year, month);
  return name;
}

void PreviousMonth(int* year, int* month) {
  // January 2024 becomes December 2023.
  if (--*month < 1) {
    *month = 12;
    --*year;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Deletes the index files of months before last month: names "ID" followed
// by six digits and a ".DT" extension; nothing else in the folder is touched.
void PurgeOldIndexes(const std::string& folder, int year, int month) {
  std::string current = MonthName(year, month);
  int py = year, pm = month;
  PreviousMonth(&py, &pm);
  std::string previous = MonthName(py, pm);
  for (const std::string& name : ListFolder(folder.c_str(), "ID*.DT?", EntryKind::Files)) {
    // The pattern above also lets other names through; at least eight characters are needed before
    // positions 2 to 7 are read.
    if (name.size() < 8 || strncasecmp(name.c_str(), "ID", 2) != 0) continue;
    bool six_digits = true;
    for (size_t i = 2; i < 8; ++i) six_digits = six_digits && IsDigit(name[i]);
    if (!six_digits) continue;
    // Only the eight characters of the month are compared, so a kept month keeps its files
    // whatever their extension. In January 2024 these are ID202401 and ID202312.
    if (strncasecmp(name.c_str(), current.c_str(), current.size()) == 0 ||
        strncasecmp(name.c_str(), previous.c_str(), previous.size()) == 0) {
      continue;
    }
    std::string path = folder + name;
    if (unlink(path.c_str()) == 0) DebugLogFormat("AddMM7MessageIDTracking", "Deleted %s", name.c_str());
  }
}

// Looks key up in one month's index.
bool FindIn(const std::string& folder, int year, int month, const char* key, std::string* local) {
  std::string path = folder + MonthName(year, month) + kMM7IdIndexExtension;
  IndexFileHandle handle = nullptr;
  // A month without an index file counts as not found.
  if (!IndexFileOpen(path.c_str(), &handle, OXELCORE_READ)) return false;
  char record[INDEX_RECORD_SIZE] = {};
  bool found = IndexFileFindRecord(handle, key, record) != 0;
  IndexFileClose(handle);
  if (!found) return false;
  // Ends the text inside the record even if the stored data fills it.
  record[INDEX_RECORD_SIZE - 1] = '\0';
  *local = record + INDEX_DATA_OFFSET;
  return true;
}

}  // namespace

int AddMM7MessageIDTracking(const char* remote_id, const char* local_id) {
  if (!remote_id || !*remote_id || !local_id) return 0;
  // Too long an id is refused, not cut, since two ids with the same beginning would share a key.
  // The lookup has the same limit.
  if (strlen(remote_id) > INDEX_KEY_MAX) return 0;
  LocalTime now = GetLocalTimeNow();
  // March 2024 gives 2024 * 12 + 3 - 1 = 24290, a number that differs for each month across years.
  int this_month = now.Year * 12 + now.Month - 1;
  std::string folder = TrackingFolder();
  mkdir(folder.c_str(), 0770);
  // exchange stores the new month and returns the old in one step, so of several threads only one
  // sees the change and purges.
  if (g_purge_month.exchange(this_month) != this_month) PurgeOldIndexes(folder, now.Year, now.Month);

  std::string index = folder + MonthName(now.Year, now.Month);
  std::string path = index + kMM7IdIndexExtension;
  IndexFileHandle handle = nullptr;
  if (!IndexFileOpen(path.c_str(), &handle, OXELCORE_READ_WRITE)) {
    // With either of these files present for the month, no new index is started and the add fails.
    if (PathIsFile((index + ".D2A").c_str()) || PathIsFile((index + ".D2I").c_str())) return 0;
    // Made under a temporary name and renamed into place, so two threads
    // making it at once never empty the other's records.
    std::string temp = path + "." + std::to_string(getpid()) + "." + std::to_string(ClockNowMs()) + ".tmp";
    IndexFileHandle made = nullptr;
    if (!IndexFileCreate(temp.c_str(), INDEX_RECORD_SIZE, INDEX_KEY_MAX, &made)) return 0;
    IndexFileClose(made);
    // link fails with EEXIST when path is already there, where rename would replace it. Another
    // thread's file is then used as it is.
    if (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
      unlink(temp.c_str());
      return 0;
    }
    // Removes only the temporary name; the file lives on under path.
    unlink(temp.c_str());
    if (!IndexFileOpen(path.c_str(), &handle, OXELCORE_READ_WRITE)) return 0;
  }
  char record[INDEX_RECORD_SIZE] = {};
  // The key stands at the start of the record and the local id at INDEX_DATA_OFFSET, where FindIn
  // reads it.
  CopyBounded(record, remote_id, INDEX_KEY_MAX + 1);
  CopyBounded(record + INDEX_DATA_OFFSET, local_id, INDEX_RECORD_SIZE - INDEX_DATA_OFFSET);
  int result = IndexFileInsertRecord(handle, record);
  IndexFileClose(handle);
  return result;
}

bool FindMM7MessageIDTracking(const char* remote_id, char* local_id, size_t local_size) {
  if (!remote_id || !local_id || local_size == 0) return false;
  std::string key = remote_id;
  DebugLogFormat(kFindTag, "Looking up remote message id %s", key.c_str());
  if (key.empty() || key.size() > INDEX_KEY_MAX) return false;
  std::string folder = TrackingFolder();
  mkdir(folder.c_str(), 0770);
  LocalTime now = GetLocalTimeNow();
  int year = now.Year, month = now.Month;
  std::string local;
  bool found = FindIn(folder, year, month, key.c_str(), &local);
  // An id added on 31 March is still found on 30 April, but no longer on 1 May.
  if (!found) {
    PreviousMonth(&year, &month);
    found = FindIn(folder, year, month, key.c_str(), &local);
  }
  if (!found) return false;
  // Cut to the caller's buffer; local_id is not written when nothing is found.
  CopyBounded(local_id, local.c_str(), local_size);
  DebugLogFormat(kFindTag, "Found local message id %s", local.c_str());
  return true;
}

// Makes the next add purge again, as after a start.
void ResetMM7MessageIDTrackingPurge() { g_purge_month.store(-1); }
