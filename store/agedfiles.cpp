/*
 * Deletes files older than a limit from a folder tree, and supplies the listing and date
 * arithmetic such clean-ups need. DeleteFilesOlderThan goes through PurgeFilesBefore to PurgeTree,
 * which calls itself for each sub-folder from ListFolderNoLinks before it handles the folder's own
 * files. A file goes when FileAgeTime puts it before the limit and DeleteFileIfNotHeld gets its
 * claim.
 */
#include "store/agedfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/debuglog.h"

namespace {

// Folders at depth 64 still lose their own files, but nothing below them is entered, which bounds
// the recursion.
constexpr int kMaxFolderDepth = 64;

bool RemovesFolders(const char* pattern) {
  return !pattern || !*pattern || std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0;
}

int64_t StatMs(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

bool FileAgeTime(const char* path, FileAgeBy age, int64_t* ms) {
  if (age == FileAgeBy::Creation) return GetFileCreationTime(path, ms) == 1;
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  *ms = StatMs(st.st_mtim);
  return true;
}

bool PurgeTree(const std::string& folder, const char* pattern, int64_t before_ms, bool recursive, FileAgeBy age,
               int depth) {
  bool removed = false;
  if (recursive && depth < kMaxFolderDepth) {
    // Sub-folders come first, so that one removed here no longer blocks the rmdir of its parent.
    // The pattern is not applied to their names.
    for (const std::string& sub : ListFolderNoLinks(folder.c_str(), nullptr, EntryKind::Folders)) {
      if (PurgeTree(folder + "/" + sub, pattern, before_ms, true, age, depth + 1)) removed = true;
    }
  }
  const char* match = pattern && *pattern ? pattern : "*";
  DIR* d = opendir(folder.c_str());
  if (!d) return removed;
  // Names are gathered before any deletion, because readdir makes no promise about entries removed
  // during the scan.
  std::vector<std::string> files;
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (name[0] == '.' && match[0] != '.') continue;
    struct stat st;
    if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (NameMatchesNoCase(name, match)) files.emplace_back(name);
  }
  closedir(d);
  for (const std::string& name : files) {
    std::string path = folder + "/" + name;
    int64_t when;
    // A file whose time cannot be read stays, as does one dated exactly at the limit.
    if (!FileAgeTime(path.c_str(), age, &when) || when >= before_ms) continue;
    if (DeleteFileIfNotHeld(path.c_str())) {
      DebugLog("DeleteFilesOlderThan", path.c_str());
      removed = true;
    }
  }
  // An empty sub-folder goes when this pass emptied it or when it is older
  // than the limit itself: a request's fresh working folder is empty until
  // its first file arrives, and the folder purged stays for those that make
  // their folders in it.
  if (depth > 0 && RemovesFolders(pattern)) {
    struct stat folder_stat;
    const bool old_enough = stat(folder.c_str(), &folder_stat) == 0 && StatMs(folder_stat.st_mtim) < before_ms;
    // Deleting an entry renews the folder's modification time, so old_enough alone would miss a
    // folder just emptied. rmdir itself refuses a folder that still holds anything.
    if ((removed || old_enough) && rmdir(folder.c_str()) == 0) removed = true;
  }
  return removed;
}

}  // namespace

bool DeleteFileIfNotHeld(const char* path) {
  FileClaim claim;
  if (ClaimFile(path, O_RDONLY, &claim) != ClaimOk) return false;
  return DeleteClaimedFile(path, &claim) == 1;
}

bool PurgeFilesBefore(const std::string& folder, const char* pattern, int64_t before_ms, bool recursive,
                      FileAgeBy age) {
  return PurgeTree(folder, pattern, before_ms, recursive, age, 0);
}

void DeleteFilesOlderThan(const char* folder, const char* pattern, FileTime time, FileAgeBy age) {
  std::string dir = folder ? folder : "";
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  // A null folder, "" or "/" ends up empty here and purges nothing, while "/data/tmp//" becomes
  // "/data/tmp".
  if (dir.empty()) return;
  PurgeFilesBefore(dir, pattern, UnixMsFromFileTime(time), true, age);
}

std::vector<std::string> ListFolderNoLinks(const char* dir, const char* pattern, EntryKind kind) {
  std::vector<std::string> out;
  DIR* d = opendir(dir);
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    // This also drops "." and "..", without which PurgeTree would descend into the same folder
    // again. Unlike in PurgeTree, a pattern starting with "." finds nothing.
    if (name[0] == '.') continue;
    if (pattern && *pattern && !NameMatchesNoCase(name, pattern)) continue;
    struct stat st;
    if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool wanted = kind == EntryKind::Files     ? S_ISREG(st.st_mode)
                  : kind == EntryKind::Folders ? S_ISDIR(st.st_mode)
                                               : S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
    if (wanted) out.emplace_back(name);
  }
  closedir(d);
  return out;
}

bool ReadEightDigitDate(const char* text, unsigned* year, unsigned* month, unsigned* day) {
  if (!text) return false;
  unsigned v[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    for (int n = 0; n < widths[i]; ++n, ++p) {
      if (*p < '0' || *p > '9') return false;
      v[i] = v[i] * 10 + static_cast<unsigned>(*p - '0');
    }
  }
  unsigned m = v[1] == 0 ? 1 : v[1];
  // The results are written only after this test: "20240015" gives 2024, 1, 15, while "20240230"
  // leaves them untouched.
  if (!IsCalendarDate(v[0], m, v[2])) return false;
  *year = v[0];
  *month = m;
  *day = v[2];
  return true;
}

int64_t DateAgeInDays(unsigned year, unsigned month, unsigned day) {
  LocalTime now = GetLocalTimeNow();
  // Day numbers are subtracted, not clock times, so month ends and clock changes need no care:
  // 2024-02-28 seen on 2024-03-01 gives 2.
  return DaysFromCivil(now.Year, now.Month, now.Day) - DaysFromCivil(year, month, day);
}
