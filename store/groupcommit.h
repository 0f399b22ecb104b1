// Durable acceptance of new queue files, shared by the writers of a moment.
//
// A writer that must not answer before its file is on disk (the send API
// answers "Message Submitted") writes the file whole under its temporary
// name (queuedirs.h: BeginUniqueFile or BeginSARSegmentFile, then WriteAll)
// and hands it to CommitQueueFile, which returns once the file is durable
// under its name, or has failed and is gone.
//
// A writer of one to three files first flushes their data itself, at the
// same time as the others (the device serves flushes that come together
// with one flush, and writing out only these files keeps the rounds short).
// Then the writers form batches by themselves: a writer that finds fewer
// than eight rounds running starts one at once and takes every file handed
// in until then; when eight run, whoever comes waits, and the first of them
// runs the next round for all who came meanwhile; only then are a round's
// writers woken. A writer of
// more files at once (a window of SMPP submits) leaves their data to the
// round, which flushes each file system once with syncfs (one device flush
// for all, where one thread flushing file after file pays one for each)
// and reads each file's own writeback error. The round then names the
// files and flushes each folder once. A busy system thus pays one folder
// flush for many files, an idle one answers at once. A file is named only
// after its data is durable, so no link sends a message whose text could
// still be lost.
//
// A file whose data could not be made durable is removed and its writer
// gets 0 (errno EIO or the flush's error); a failed syncfs fails every
// writer whose data it was to flush; when a folder flush of a round fails,
// every file of that round is removed and each of its writers gets 0: none
// of them is sent after its client was told it failed.
//
// The parts of one long message go in as one group (CommitQueueFileGroup):
// they are flushed together, named in one round one right after the other,
// and a part that cannot be flushed or named takes the others with it, so a
// recipient never gets half of a message its client was told failed. A
// writer that dies before the round leaves only hidden temporary files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/queuedirs.h"

// Makes the written file durable under its name (path_out, kQueueFolderSize)
// as one of a batch. Returns 1, or 0 with errno when the file is not queued
// (its temporary file, and its name if it had been given, are removed). A
// segment name that is taken fails with EEXIST alone, as PublishQueueFile.
int CommitQueueFile(NewQueueFile* file, char* path_out);
// The same for files that are queued all together or not at all: each
// written file of files[0..count) with its paths_out[i]. Returns 1 when every
// one is under its name; else 0 with errno, and none is left, neither under
// its name nor under its temporary one.
int CommitQueueFileGroup(NewQueueFile* const* files, char* const* paths_out, size_t count);

// The same for count files of one writer at once, handed in together so one
// round takes them all: results[i] is what CommitQueueFile would return for
// files[i] (path in paths_out[i], kQueueFolderSize each), errors[i] its errno.
void CommitQueueFiles(NewQueueFile* const* files, char* const* paths_out, int* results, int* errors,
                      size_t count);

// What the rounds did since the process started (for tests and benchmarks).
struct GroupCommitCounts {
  uint64_t Rounds = 0;
  uint64_t Files = 0;
  uint64_t LargestRound = 0;
};
GroupCommitCounts GetGroupCommitCounts();
