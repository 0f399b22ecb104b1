// Removing files by age, shared by the gateway's and the MMSC's hourly
// clean-up: a folder tree purged of the files older than a time, folder
// entries listed without following links, and the eight-digit dates that
// dated folders and log names carry.
//
// A file is never deleted while another thread or process holds it (an
// exclusive flock, the claim of platform/files.h, fails). Symbolic links are
// never followed: a link is neither a file nor a folder to these routines,
// so nothing outside the tree is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/dates.h"
#include "platform/clock.h"
#include "platform/files.h"

// Which time of a file counts as its age.
enum class FileAgeBy : uint8_t {
  Creation,      // GetFileCreationTime: its birth time where the file system keeps one
  Modification,  // its last write: the time an operator (or touch) can set
};

// Deletes the file unless another thread or process holds it. Returns true
// when it was deleted.
bool DeleteFileIfNotHeld(const char* path);

// In folder (without trailing "/") and, when recursive, its sub-folders
// (names without a leading "."), deletes the files matching pattern (any
// case; null or empty: every file) whose age time is before before_ms
// (milliseconds since 1970), each deletion written to the debug log under
// the tag "DeleteFilesOlderThan". Names starting with "." are matched only by
// a pattern that starts with ".". With no pattern, "*" or "*.*" a sub-folder
// goes when this pass emptied it or it is itself older than the limit; the
// folder given stays. Returns true when something was removed.
bool PurgeFilesBefore(const std::string& folder, const char* pattern, int64_t before_ms, bool recursive,
                      FileAgeBy age = FileAgeBy::Creation);

// PurgeFilesBefore over the whole tree of folder, with the limit as a
// FileTime.
void DeleteFilesOlderThan(const char* folder, const char* pattern, FileTime time,
                          FileAgeBy age = FileAgeBy::Creation);

// The entries of a folder of one kind (Files: regular files, Folders: real
// folders; links and other kinds are never listed) whose names match the
// pattern without regard to case (null: all), leaving out names that start
// with ".".
std::vector<std::string> ListFolderNoLinks(const char* dir, const char* pattern, EntryKind kind);

// A date written as eight digits YYYYMMDD at the start of text (a month
// "00" counts as January). False when a digit is missing or the date is
// not a day of the calendar.
bool ReadEightDigitDate(const char* text, unsigned* year, unsigned* month, unsigned* day);

// Whole days from the date to today's local date (negative for a date to
// come).
int64_t DateAgeInDays(unsigned year, unsigned month, unsigned day);
