// The folder walk of the queues.
//
// Queues are plain folders that consumers poll. A scan walks a queue folder
// and its immediate sub-folders, one file at a time, and removes sub-folders
// that have stayed empty. Several consumers (threads, and the two programs)
// may scan one folder at once, each with its own QueueScanState; they exclude
// each other per file through the claim of platform/files.h (ClaimFile).
#pragma once

#include <dirent.h>

#include <cstddef>

// Sizes of the fields of a scan.
inline constexpr size_t kQueueFolderSize = 260;    // folder paths
inline constexpr size_t kQueuePatternSize = 100;   // "*.REQ"
inline constexpr size_t kQueueSubFolderSize = 250; // one sub-folder name
// A match: sub-folder + "/" + file name, or the file name alone.
inline constexpr size_t kQueueResultSize = kQueueSubFolderSize + 256;

// One pass over a queue, held by its caller and never shared between
// threads. Zero-initialised (= {}) it is closed.
struct QueueScanState {
  DIR* FileSearch = nullptr;    // the files of the current folder
  DIR* FolderSearch = nullptr;  // the sub-folders of the base folder
  bool InSubFolder = false;     // the current folder is SubFolder, not the base
  char BaseFolder[kQueueFolderSize] = "";
  char Pattern[kQueuePatternSize] = "";
  char SubFolder[kQueueSubFolderSize] = "";  // empty while the base is scanned
  char Result[kQueueResultSize] = "";        // relative to BaseFolder
};

// Starts a scan of base_folder for names matching pattern (any case; "*" and
// "?"). Returns 1 with the first match in state->Result, 0 when nothing
// matches (the state is then closed). The base folder's own files come first,
// then the sub-folders in listing order; nothing deeper is visited. Names that
// start with "." (files still being written) are never returned.
int FindFirstQueueFile(QueueScanState* state, const char* base_folder, const char* pattern);
// The next match (1), or 0 at the end. On a state whose scan has ended it
// starts over.
int FindNextQueueFile(QueueScanState* state);
// Closes whatever the scan holds open. Callers call it after the last match
// they use.
void CloseQueueFind(QueueScanState* state);

// Removes the folder when it is empty and was last written more than a minute
// ago, so a folder that a writer has just put a file into survives.
void RemoveStaleQueueSubdir(const char* folder);
