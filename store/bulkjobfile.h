// The line-oriented files of a bulk job (the job's folder and its markers are
// described in gateway/core/bulkqueue.h): one writer and one reader each, from
// the tables below. The job's templates M<n>.REQ are queue-file text
// (queuefile.h).
//
// A list R<n>.BLK: one recipient a line, CR LF after each.
//   field      position                    escaping
//   FileName   up to the first "="          CR and LF removed, "=" written as
//                                           "-", made safe for a path
//   Recipient  after the "=" (blanks before CR and LF removed
//              it are skipped)
//   Route      after the first ";" of the   CR and LF removed; the ";" and the
//              recipient, when not empty    route left out when empty
//
// The progress of a list R<n>.POS: two lines, CR LF after each.
//   key        width                       rule
//   Folder=    1 to 32 characters          no "/", not starting with "."
//   Next=      20 decimal digits           fixed width, so it is rewritten
//                                           in place
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Lists ------------------------------------------------------------------

// Appends one list line.
void AppendBulkListLine(std::string* text, const char* file_name, const char* recipient, const char* route);

// One list line as read (the fields point into the line given).
struct BulkListLine {
  char* FileName = nullptr;
  char* Recipient = nullptr;
  char* Route = nullptr;  // null when the line has none
};
// Splits one line (without its line break) in place: blank space before the
// name is skipped, the "=" and ";" are cut out. Returns 0 for a line without
// "=" (which holds no recipient).
int ParseBulkListLine(char* line, BulkListLine* out);

// ---- Progress ------------------------------------------------------------------

inline constexpr size_t kBulkProgressFolderMax = 32;
inline constexpr size_t kBulkProgressNumberWidth = 20;

struct BulkListProgress {
  std::string Folder;  // the output sub-folder of the queue
  uint64_t Next = 0;   // the offset of the list's first line not yet expanded
};

// The whole text of a progress file.
std::string FormatBulkListProgress(const BulkListProgress& progress);
// Where in that text the number starts, and the number in its fixed width
// (kBulkProgressNumberWidth digits), for a rewrite in place.
size_t BulkListProgressNumberOffset(const BulkListProgress& progress);
std::string FormatBulkListProgressNumber(uint64_t next);
// Reads a progress text. Returns 0 when it does not follow the table (the
// list then starts over in a new folder).
int ParseBulkListProgress(const std::string& text, BulkListProgress* progress);
