// The hourly clean-up by age, run by main's one-second loop whenever the hour
// changes: dated traffic logs older than LogRetainDays, old SMPP data and
// message-id tracking files, retrieved-notification data, presence markers of
// ended SMPP connections, error copies of failed messages, old lock files,
// old files in TEMP and the hidden temporary files of writers that died
// before they published.
//
// A file is never deleted while another thread or process holds it (an
// exclusive flock, the claim of platform/files.h, fails), so queue files that
// a link thread is sending and the presence markers of live SMPP connections
// stay. Ages count from a file's creation (GetFileCreationTime). Symbolic
// links are never followed. Files that cannot be deleted stay and are tried
// again an hour later.
#pragma once

#include <cstdint>

#include "common/dates.h"
#include "store/agedfiles.h"  // DeleteFilesOlderThan

// Deletes the dated logs of one folder (ending with "/") that are more than
// days days old: files "SMS-", "SMSIN-", "SMSOUT-" or "SMSWEB-" (any case)
// followed by a date YYYYMMDD and ending with ".LOG". A name whose date is not
// a real date (a non-digit, a month above 12, a day the month does not have;
// a month 00 counts as January) is never deleted. Age is counted in calendar
// days against the local date.
void PurgeDatedLogFiles(const char* folder, uint16_t days);

// The hourly log clean-up: LogRetainDays of [SMSGW] (modulo 65536; 0, empty
// or not a number: 90) on the log folder and on each account's folder in the
// users folder.
void PurgeLogs();

// The hourly data clean-up, in the private data folder unless said otherwise:
//   SMPPData/ActiveUsers  "*.FLG" (markers of SMPP clients that have gone)
//   SMPPData              everything older than SMPPDataRetainDays (15)
//   MessageIDTrackingDir  likewise, when set
//   MMSINQ                "*.D2?" older than SMPPDataRetainDays
//   the outbound queue    "*.ERR" older than ErrorQRetainDays (3; 0: all),
//                         "*.LCK" older than a day
//   TEMP                  every file older than a day (uploads and working
//                         files that no request took away), and the folders
//                         that are left empty
//   the data folder's own files, and the trees of the outbound queue, the
//   inbound folder, the bulk job directory, the users folder, STATS and
//   MMSCOUT: hidden temporary files (".~*") older than a day
void PurgeDataFiles();

// At start-up, before any thread of this process writes a file: removes, in
// folder (without trailing "/") and all its sub-folders, the hidden
// temporary files ".~<pid>-..." whose writer is gone (no process has that id,
// or it is this process, which has written nothing yet). Those of a writer
// that still runs (the other program on the same data folder) stay, and so
// does a hidden name of another form. Symbolic links are never followed.
// Returns the number of files removed.
uint32_t RemoveTemporaryFilesOfDeadWriters(const char* folder);
