// Scanning of queue folders and the time rules of retries.
//
// Queues are plain folders that consumers poll. A scan walks a queue folder
// and its immediate sub-folders, one file at a time, and removes sub-folders
// that have stayed empty. Several consumers (threads, and the two programs)
// may scan one folder at once, each with its own QueueScanState; they exclude
// each other per file through the claim of platform/files.h (ClaimFile).
//
// The retry rules read their settings at every use, first from the link's
// own section of SMSGW.INI and, when missing or empty there, from [SMSGW].
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/clock.h"
#include "platform/files.h"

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

// At start: counts the waiting files into the queue-size counters: "*.REQ" of
// the outbound queue outside the MMSC's "MMSQ__" sub-folders into SMSQSIZE,
// "*.IN" and "*.REC" of SMS-IN into SMSINQSIZE, "*.RCT" into SMSRCPTQSIZE.
// Called once by InitStatsCounters.
void CountQueuedFiles();

// ---- Times in queue files ---------------------------------------------------

// The 14-digit local time "YYYYMMDDhhmmss". A text whose first 14 characters
// are not all digits reads as 2000-01-01 00:00:00; later characters are
// ignored; no range test is made.
void ParseRetryTime(const char* text, LocalTime* out);
// The current local time in that form (out_size at least 15).
void FormatRetryTime(char* out, size_t out_size);
// Any local time in that form.
void FormatRetryTimeOf(const LocalTime& t, char* out, size_t out_size);

// ---- Retry rules --------------------------------------------------------------

// 1 when a message that failed `attempts` times, last at `last` (local), may
// be tried again now: RetryDelay D, RetryDelayMultiplier M,
// RetryDelayAfterAttempts A, RetryDelayMax X; the first A - 1 attempts are
// retried at once, then the wait is (M x (n - (A - 1)), or 1 when M is 0) x D
// seconds, capped at X when X is not 0. link may be null.
int IsRetryDue(uint32_t attempts, const LocalTime& last, const char* link);
// RetryMaxAttempts of the link (or [SMSGW]), 20 when unset.
int GetRetryMaxAttempts(const char* link);
// 1 when the queue file open on fd is older than RetryMaxAge minutes (default
// 1440). The age counts from the file's creation (GetQueueFileCreationTime).
// A file whose times cannot be read is never too old.
int IsRetryMaxAgeExceeded(int fd, const char* link);
// 1 when minutes is 0, the time's year is 0, or the local time now is at or
// after the time plus that many minutes.
int HasMinutesElapsed(uint32_t minutes, const LocalTime& t);
// The time (seconds since 1970) from which a link that failed to connect
// `failures` times in a row may try again.
time_t GetLinkReconnectTime(uint32_t failures, const char* link);

// The creation time of the queue file open on fd as milliseconds since 1970:
// the "QueuedTime=" of its "[ErrorDetail]" section (kept there by the first
// recorded failure, so it survives copies and file systems without a birth
// time), else the file system's birth time, else the last change of the file
// (which, before the first failure, is when it was written). Returns 1 when
// one was found.
int GetQueueFileCreationTime(int fd, int64_t* unix_ms);
// Tests make the file system's birth times ignored with IgnoreBirthTimeForTest
// (platform/files.h).
