// The MMSC's mail queue files: one mail per file "XXXXXXXX.RFC" in one of the
// folders MMSCOUT (outbound mail of every kind), MMSCACK (outbound MM4
// acknowledgements) and MMSCIN (inbound mail for local processing), directly
// under the program-data folder.
//
// A file is mail text as it goes on the wire: header lines, an empty line,
// the body, every line ending in CR LF. Private lines in the header block
// steer the MMSC and are never sent on:
//
//   X-MMSCSMTP-RCPT-TO: <address>     one envelope recipient (MMSCOUT, MMSCACK)
//   X-MMSC-MM4-Route-Info: <own host>,<server>[,<route>]   relay of the file (MMSCACK)
//   X-MMSC-RCPT-TO: <address>         one recipient of an inbound file (MMSCIN)
//   X-MMSC-Auth-User: <account>       the submitting account (MMSCIN)
//
// Writers build the text with AppendMailHeaderLine (a value can never start
// a line of its own) and publish it whole under a new name
// (WriteMailQueueFile); the sender claims a file with the platform claim.
//
// The sender keeps its progress in a companion control file (same path, the
// extension replaced by ".INI"): [Recipients] Recip1, Recip2 ... (a key is
// deleted when that recipient is finished) and [Routing] RetryCount,
// LastRetryTime, FirstAttemptTime ("%04d%02d%02d%02d%02d%02d", local time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/mailheaderblock.h"

// ---- Writing ------------------------------------------------------------------

// <program data>/<folder_name>/ (e.g. "MMSCOUT"); empty when the program-data
// folder is not known.
std::string MailQueueFolder(const char* folder_name);
// Publishes text whole as a new "XXXXXXXX.RFC" in the folder (created when
// missing), never over another file. path_out (260 bytes, may be null) gets
// the path. Returns 1 on success.
int WriteMailQueueFile(const char* folder_name, const std::string& text, char* path_out);

// ---- Reading -----------------------------------------------------------------

// The header lines (MailHeaderLines) of the file, read from its start (the
// file position is not used).
// Returns 1 when the file could be read.
int ReadMailHeaderLines(int fd, std::vector<std::string>* lines);

// ---- The control file -----------------------------------------------------------

// The control file of a queue file: the text after the last "." of the
// name replaced by "INI" (".INI" appended when the name has none).
std::string MailControlFilePath(const std::string& queue_path);

struct MailControl {
  std::vector<std::pair<std::string, std::string>> recipients;  // key, address (non-empty)
  uint32_t RetryCount = 0;
  std::string LastRetryTime;
  std::string FirstAttemptTime;
};
// Reads the control file; a missing file reads as empty.
MailControl ReadMailControl(const std::string& control_path);
// Writes a new control file whole with Recip1 ... for the recipients
// (each value made one line). Returns 1 on success.
int CreateMailControl(const std::string& control_path, const std::vector<std::string>& recipients);
// Deletes one [Recipients] key. Returns 1 on success.
int DeleteMailControlRecipient(const std::string& control_path, const std::string& key);
// Records a failed attempt at now ("%04d%02d%02d%02d%02d%02d"): RetryCount
// + 1, LastRetryTime = now, FirstAttemptTime = now when it was empty.
int RecordMailRetry(const std::string& control_path, const MailControl& control, const std::string& now);

// Parses "%04d%02d%02d%02d%02d%02d" (exactly 14 digits) into milliseconds
// since 1970 of that local time. False for anything else.
bool ParseMailRetryTime(std::string_view text, int64_t* unix_ms, int* year);
// The local time of unix_ms in that form.
std::string FormatMailRetryTime(int64_t unix_ms);
