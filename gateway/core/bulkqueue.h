// The bulk queue: a send request with more recipients than one queue folder
// is meant to hold is written as one job in the bulk job directory (BULKQ),
// and three ThreadProcessBulkQ threads expand the jobs in the background into
// ordinary queue files, one list at a time into a fresh queue sub-folder
// ("####%04X"), waiting while that sub-folder is still well filled so that
// the link threads are never flooded.
//
// A job folder ("%s%08X": MessageIDPrefix and a unique id) holds:
//   BUILD.LCK            the build marker, held by the writer (flock) while
//                        the job grows; the writer deletes it at the end
//   QDelay-YYYYMMDDhhmm.FLG  for a scheduled job: not expanded before that
//                        local minute
//   M1.REQ ... M100.REQ  the queue file text of each part without its
//                        PhoneNumber and SMSCRoute lines, ending with a line
//                        break; written before any list
//   R0000001.BLK ...     the recipients, MaxQDirEntries per list, one line
//                        each: queue file name "=" recipient [";" route] CR LF;
//                        the writer holds each list (flock) until it is
//                        complete, so a thread never expands half a list
//   LOCK.LCK             held (flock) by the bulk thread working on the job
//   R0000001.POS         how far a thread has expanded that list (the output
//                        folder and the offset of the next line), so a run
//                        that is stopped or killed halfway goes on where it
//                        stopped, and no recipient is left out or queued twice
//
// A queue file name of a list is "%s%08X.req" (prefix, a unique id) for a
// single-part message, or "SAR-%s%s-%x-%u-@@CTR@@.req" (prefix, recipient,
// reference, parts) with the part number in place of "@@CTR@@". An expanded
// file never replaces a file: a name that is taken by another message gets a
// new one (a new reference for all parts of a segmented message).
//
//   BulkJobWriter job;
//   if (BeginBulkJob(&job, schedule) && AddBulkJobTemplate(&job, 1, text.data(), text.size())) {
//     for (each recipient) { BulkSingleFileName(name, sizeof name);
//                            AddBulkJobRecipient(&job, name, recipient, route); }
//     EndBulkJob(&job);
//   }
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/queuescan.h"
#include "platform/clock.h"

// ---- Writing a job ---------------------------------------------------------

// A job while it is written. Zero-initialised (= {}) it holds nothing.
struct BulkJobWriter {
  char Folder[kQueueFolderSize] = "";  // the job folder, ending with "/"
  int BuildMarker = -1;  // BUILD.LCK, held until the job is complete
  int List = -1;         // the list being written, held until it is complete
  uint32_t Lists = 0;    // lists begun
  uint32_t InList = 0;   // recipients in the current list
};

// Creates a new job folder in the bulk job directory with its build marker
// held and, for a schedule later than the current minute, its schedule
// marker. Returns 1, or 0 (with a debug line) when the job cannot be made.
int BeginBulkJob(BulkJobWriter* job, const LocalTime* schedule);
// Writes the text of part number part (1 to 100), whole, as "M%u.REQ". Every
// template must be written before the first recipient. Returns 1 on success.
int AddBulkJobTemplate(BulkJobWriter* job, uint32_t part, const void* text, size_t length);
// Adds one recipient line: file_name (from BulkSingleFileName or
// BulkSegmentFileName; made safe for a path), the recipient and, when not
// empty, the route (CR, LF and NUL removed from each). A full list is
// completed and the next one begun. Returns 1 on success.
int AddBulkJobRecipient(BulkJobWriter* job, const char* file_name, const char* recipient,
                        const char* route);
// Completes the last list, flushes the job's folder and the bulk folder, and
// deletes the build marker: the job is whole. Returns 1 when every list and
// the folders were flushed to disk; otherwise the build marker stays held
// and the writer drops the job (AbandonBulkJob).
int EndBulkJob(BulkJobWriter* job);
// Drops a job that could not be written whole: its folder is deleted.
void AbandonBulkJob(BulkJobWriter* job);

// The queue file name of a single-part message: MessageIDPrefix and a fresh
// unique id, "%s%08X.req".
void BulkSingleFileName(char* out, size_t out_size);
// The queue file name of a message of `parts` parts with reference
// `reference`: "SAR-" + MessageIDPrefix + recipient + "-%x-%u-@@CTR@@.req".
void BulkSegmentFileName(char* out, size_t out_size, const char* recipient, uint32_t reference,
                         uint32_t parts);

// ---- The threads ---------------------------------------------------------------

// One pass over the bulk job directory (the work of ThreadProcessBulkQ between
// its sleeps): every job that has lists, or whose writer has finished, and
// whose schedule has come, is expanded as far as it can be now, and removed
// when it is complete. A job without its first template ("M1.REQ") is logged
// once and kept for the operator. Returns the number of jobs worked on.
int ProcessBulkQueuePass();

// The thread (main starts three): a pass, then a sleep of 1000 ms, until
// Runtime.ShutdownRequested. The argument is not read.
void ThreadProcessBulkQ(int argument);

// Tests: called after each queue file the expansion has published, with its
// path (null removes the hook).
void SetBulkFilePublishedHookForTest(void (*hook)(const char* path));
