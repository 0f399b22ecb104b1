#include "store/groupcommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/debuglog.h"

namespace {

constexpr char kTag[] = "CommitQueueFile";

// One writer's files, queued together or not at all.
// The writer a request belongs to, woken by the round that finishes its
// request (or by the one before, to run the next round) and by no other.
struct CommitWaiter {
  std::condition_variable Woken;
};

struct CommitRequest {
  NewQueueFile* const* Files;
  char* const* PathsOut;
  size_t Count;
  CommitWaiter* Waiter = nullptr;
  int FlushError = 0;  // the data of a file could not be made durable
  bool Done = false;
  int Result = 0;
  int Error = 0;
};

std::mutex g_mutex;
std::vector<CommitRequest*> g_waiting;  // handed in, not yet in a round
bool g_round_running = false;
GroupCommitCounts g_counts;

// Fails the request: a file of it that has its name already loses it, the
// temporary ones are removed.
void Fail(CommitRequest* r, int error) {
  for (size_t i = 0; i < r->Count; ++i) {
    NewQueueFile* f = r->Files[i];
    if (r->Result) unlink(f->Path);
    if (f->File.fd >= 0) {
      close(f->File.fd);
      f->File.fd = -1;
    }
    if (!f->File.temp_path.empty()) unlink(f->File.temp_path.c_str());
    f->File.temp_path.clear();
  }
  r->Result = 0;
  r->Error = error ? error : EIO;
}

// The writer starts the writeback of its own files before it joins a round,
// so that the round's flush finds most of the data on its way already.
void StartWriteback(std::vector<CommitRequest>* requests) {
  for (CommitRequest& r : *requests) {
    for (size_t i = 0; i < r.Count; ++i) {
      int fd = r.Files[i]->File.fd;
      if (fd < 0) {
        // Never written whole: the writer's group is not queued.
        if (!r.Error) r.Error = EBADF;
        continue;
      }
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
}

// One open file per file system of a round: syncfs on it flushes that file
// system (dup'ed, so that it outlives the closing of the file it came from).
struct FileSystemHandle {
  dev_t Device;
  int Fd;
};

// Flushes every file system of the round. Returns 0 with the first error.
int FlushFileSystems(const std::vector<FileSystemHandle>& systems) {
  int error = 0;
  for (const FileSystemHandle& fs : systems) {
    if (syncfs(fs.Fd) != 0 && !error) error = errno ? errno : EIO;
  }
  return error;
}

// One round. One syncfs per file system makes the data of every file of
// the round durable with one device flush (a flush per file costs one
// each: on a disk without a journal, a round of fifty files took twice as
// long file by file). Each file's own writeback error is then read from its
// descriptor, without a flush, so a file whose data was lost fails alone.
// Then the names, then one more syncfs for the folders that hold them.
void RunRound(const std::vector<CommitRequest*>& round) {
  size_t file_count = 0;
  for (CommitRequest* r : round) file_count += r->Count;
  std::vector<FileSystemHandle> systems;
  for (CommitRequest* r : round) {
    if (r->Error) continue;
    for (size_t i = 0; i < r->Count && !r->FlushError; ++i) {
      struct stat st;
      int fd = r->Files[i]->File.fd;
      if (fstat(fd, &st) != 0) {
        r->FlushError = errno ? errno : EIO;
        break;
      }
      bool known = false;
      for (const FileSystemHandle& fs : systems) known = known || fs.Device == st.st_dev;
      if (known) continue;
      int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) {
        r->FlushError = errno ? errno : EIO;
        break;
      }
      systems.push_back(FileSystemHandle{st.st_dev, copy});
    }
  }
  int flush_error = FlushFileSystems(systems);
  if (flush_error) {
    DebugLogFormat(kTag, "Error %u flushing %u new queue files; none is queued", static_cast<unsigned>(flush_error),
                   static_cast<unsigned>(file_count));
  }
  for (CommitRequest* r : round) {
    if (r->Error || r->FlushError || flush_error) {
      Fail(r, r->Error ? r->Error : r->FlushError ? r->FlushError : flush_error);
      continue;
    }
    for (size_t i = 0; i < r->Count; ++i) {
      PendingFile& f = r->Files[i]->File;
      // The writeback is done; this reads the file's own error, if any.
      if (sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                          SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
          !r->FlushError) {
        r->FlushError = errno ? errno : EIO;
      }
      if (close(f.fd) != 0 && !r->FlushError) r->FlushError = errno ? errno : EIO;
      f.fd = -1;
    }
    if (r->FlushError) {
      // Data that could not be flushed may be lost: the request is not
      // queued.
      DebugLogFormat(kTag, "Error %u flushing %u new queue file%s; not queued", static_cast<unsigned>(r->FlushError),
                     static_cast<unsigned>(r->Count), r->Count > 1 ? "s" : "");
      Fail(r, r->FlushError);
      continue;
    }
    // The files of one writer are named one right after the other; the
    // first that cannot be named undoes the names given before it.
    size_t named = 0;
    int error = 0;
    for (; named < r->Count; ++named) {
      NewQueueFile* f = r->Files[named];
      if (!NameQueueFile(f, r->PathsOut[named])) {
        error = errno ? errno : EIO;
        break;
      }
    }
    if (named < r->Count) {
      for (size_t i = 0; i < named; ++i) unlink(r->Files[i]->Path);
      if (r->Count > 1) {
        DebugLogFormat(kTag, "Error %u naming part %u of %u of a message; no part is queued",
                       static_cast<unsigned>(error), static_cast<unsigned>(named + 1),
                       static_cast<unsigned>(r->Count));
      }
      Fail(r, error);
      continue;
    }
    r->Result = 1;
  }
  bool any_named = false;
  for (CommitRequest* r : round) any_named = any_named || r->Result;
  int folder_error = any_named && !flush_error ? FlushFileSystems(systems) : 0;
  for (const FileSystemHandle& fs : systems) close(fs.Fd);
  if (folder_error) {
    DebugLogFormat(kTag, "Error %u flushing the folders of %u new queue files; none is queued",
                   static_cast<unsigned>(folder_error), static_cast<unsigned>(file_count));
    for (CommitRequest* r : round) {
      if (r->Result) Fail(r, folder_error);
    }
  }
}

// Hands the requests in and returns once every one of them is done.
void CommitRequests(std::vector<CommitRequest>* requests) {
  StartWriteback(requests);
  CommitWaiter waiter;
  std::unique_lock<std::mutex> lock(g_mutex);
  for (CommitRequest& r : *requests) {
    r.Waiter = &waiter;
    g_waiting.push_back(&r);
  }
  auto all_done = [&] {
    for (const CommitRequest& r : *requests) {
      if (!r.Done) return false;
    }
    return true;
  };
  while (!all_done()) {
    if (g_round_running) {
      waiter.Woken.wait(lock);
      continue;
    }
    // No round is running: this writer runs one for everything waiting.
    std::vector<CommitRequest*> round;
    round.swap(g_waiting);
    g_round_running = true;
    lock.unlock();
    RunRound(round);
    lock.lock();
    uint64_t files_in_round = 0;
    for (CommitRequest* r : round) {
      r->Done = true;
      files_in_round += r->Count;
    }
    g_round_running = false;
    ++g_counts.Rounds;
    g_counts.Files += files_in_round;
    if (files_in_round > g_counts.LargestRound) g_counts.LargestRound = files_in_round;
    // The writers of this round are done; the first writer that handed in
    // meanwhile runs the next round for all of them. A writer of several
    // requests is woken once per request, which it takes in its stride.
    for (CommitRequest* r : round) {
      if (r->Waiter != &waiter) r->Waiter->Woken.notify_one();
    }
    if (!g_waiting.empty()) g_waiting.front()->Waiter->Woken.notify_one();
  }
}

}  // namespace

int CommitQueueFileGroup(NewQueueFile* const* files, char* const* paths_out, size_t count) {
  if (count == 0) return 1;
  std::vector<CommitRequest> requests{CommitRequest{files, paths_out, count}};
  CommitRequests(&requests);
  errno = requests[0].Error;
  return requests[0].Result;
}

int CommitQueueFile(NewQueueFile* file, char* path_out) { return CommitQueueFileGroup(&file, &path_out, 1); }

void CommitQueueFiles(NewQueueFile* const* files, char* const* paths_out, int* results, int* errors,
                      size_t count) {
  std::vector<CommitRequest> requests;
  requests.reserve(count);
  for (size_t i = 0; i < count; ++i) requests.push_back(CommitRequest{&files[i], &paths_out[i], 1});
  CommitRequests(&requests);
  for (size_t i = 0; i < count; ++i) {
    results[i] = requests[i].Result;
    errors[i] = requests[i].Error;
  }
}

GroupCommitCounts GetGroupCommitCounts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_counts;
}
