#include "store/queuescan.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

std::string JoinPath(const char* folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// Whether a listed entry is a folder (or a file), following a link.
bool EntryIs(const char* folder, const dirent* e, bool want_folder) {
  if (e->d_type == DT_DIR) return want_folder;
  if (e->d_type == DT_REG) return !want_folder;
  struct stat st;
  if (stat(JoinPath(folder, e->d_name).c_str(), &st) != 0) return false;
  return want_folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

std::string CurrentFolder(const QueueScanState* s) {
  return s->InSubFolder ? JoinPath(s->BaseFolder, s->SubFolder) : std::string(s->BaseFolder);
}

// Goes on from where the scan stands: the rest of the current folder's files,
// then the next sub-folders.
int ContinueScan(QueueScanState* s) {
  for (;;) {
    if (s->FileSearch) {
      std::string folder = CurrentFolder(s);
      while (dirent* e = readdir(s->FileSearch)) {
        // Names starting with "." are files still being written, and the
        // folder entries "." and "..".
        if (e->d_name[0] == '.') continue;
        if (!NameMatchesNoCase(e->d_name, s->Pattern)) continue;
        if (!EntryIs(folder.c_str(), e, false)) continue;
        if (s->InSubFolder) {
          std::snprintf(s->Result, sizeof s->Result, "%s/%s", s->SubFolder, e->d_name);
        } else {
          CopyBounded(s->Result, e->d_name, sizeof s->Result);
        }
        return 1;
      }
      closedir(s->FileSearch);
      s->FileSearch = nullptr;
      if (s->InSubFolder) RemoveStaleQueueSubdir(folder.c_str());
    }
    if (!s->FolderSearch) return 0;
    dirent* e;
    while ((e = readdir(s->FolderSearch)) != nullptr) {
      if (e->d_name[0] == '.') continue;
      if (std::strlen(e->d_name) >= sizeof s->SubFolder) continue;
      if (EntryIs(s->BaseFolder, e, true)) break;
    }
    if (!e) {
      closedir(s->FolderSearch);
      s->FolderSearch = nullptr;
      return 0;
    }
    CopyBounded(s->SubFolder, e->d_name, sizeof s->SubFolder);
    s->InSubFolder = true;
    s->FileSearch = opendir(CurrentFolder(s).c_str());
  }
}

}  // namespace

int FindFirstQueueFile(QueueScanState* state, const char* base_folder, const char* pattern) {
  CloseQueueFind(state);
  // Copies first: the caller may pass the state's own fields.
  std::string base = base_folder ? base_folder : "";
  std::string pat = pattern ? pattern : "*";
  CopyBounded(state->BaseFolder, base.c_str(), sizeof state->BaseFolder);
  CopyBounded(state->Pattern, pat.c_str(), sizeof state->Pattern);
  state->SubFolder[0] = '\0';
  state->Result[0] = '\0';
  state->InSubFolder = false;
  state->FolderSearch = opendir(state->BaseFolder);
  if (!state->FolderSearch) return 0;
  state->FileSearch = opendir(state->BaseFolder);
  if (ContinueScan(state)) return 1;
  CloseQueueFind(state);
  return 0;
}

int FindNextQueueFile(QueueScanState* state) {
  if (!state->FolderSearch && !state->FileSearch) {
    return FindFirstQueueFile(state, state->BaseFolder, state->Pattern);
  }
  return ContinueScan(state);
}

void CloseQueueFind(QueueScanState* state) {
  if (state->FileSearch) closedir(state->FileSearch);
  if (state->FolderSearch) closedir(state->FolderSearch);
  state->FileSearch = nullptr;
  state->FolderSearch = nullptr;
}

void RemoveStaleQueueSubdir(const char* folder) {
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  int64_t written_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  if (written_ms + 60000 >= ClockNowMs()) return;
  // The sent files kept there for new ones would keep it; a writer that
  // needs the folder again makes it again.
  DropSpareFilesOf(folder);
  // Refused by the system while the folder holds anything, including a file
  // that a writer is still writing.
  rmdir(folder);
}
