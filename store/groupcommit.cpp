#include "store/groupcommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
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
  bool RoundFlushesData = false;  // the round's syncfs flushes its data
  bool Taken = false;  // in a round
  bool Done = false;
  int Result = 0;
  int Error = 0;
};

// A writer that hands in at least this many files at once leaves the flush
// of their data to the round's syncfs. One thread flushing file after file
// pays a device flush for each (the SMPP server hands in a window of fifty
// submits: half the rate on a disk without a journal); a writer of one or
// two flushes its own, at the same time as the others, since syncfs also
// writes out whatever else is pending on the file system (the links'
// retired files, the logs), which made rounds of single files slower.
constexpr size_t kRoundFlushFrom = 4;

// One open folder per file system whose data rounds have flushed: syncfs on
// it flushes that file system. Kept for the life of the process (a handful
// at most); rounds that run at once share it under its own lock.
struct FileSystemHandle {
  dev_t Device;
  int Fd;
};
std::mutex g_systems_mutex;
std::vector<FileSystemHandle> g_systems;

std::mutex g_mutex;
std::vector<CommitRequest*> g_waiting;  // handed in, not yet in a round
// Rounds under way at once. A writer starts a round as soon as its files
// are handed in while fewer run: the device serves the folder flushes of
// rounds that overlap together, and a writer that waited for the round
// before it to end waited for a flush it did not need (measured end to end
// through the send API, sixteen clients: one round at a time 4,760 messages
// a second, eight or sixteen at once 4,840-5,470). Past that many, writers
// gather for the next round, one folder flush for all of them.
constexpr int kRoundsAtOnce = 8;
int g_rounds_running = 0;
GroupCommitCounts g_counts;

std::string FolderOf(const char* path) {
  std::string folder = path;
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash + 1);
}

// Flushes a folder so that the names given in it last. Returns 0 with errno.
int SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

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

// The data of the writer's own files, before it joins a round. Writers
// flush at the same time, each its own files, and the file system serves
// their flushes together (one journal commit, one device flush for many),
// where one thread flushing file after file pays a device flush for each.
void FlushRequests(std::vector<CommitRequest>* requests) {
  size_t files = 0;
  for (const CommitRequest& r : *requests) files += r.Count;
  bool round_flushes = files >= kRoundFlushFrom;
  if (round_flushes) {
    // The round's syncfs starts the writeback of them all at once; asking
    // for each file's first would cost a call per file and gain nothing.
    for (CommitRequest& r : *requests) {
      r.RoundFlushesData = true;
      for (size_t i = 0; i < r.Count; ++i) {
        if (r.Files[i]->File.fd < 0 && !r.Error) r.Error = EBADF;
      }
    }
    return;
  }
  // Writeback of all the writer's files starts before the first wait.
  for (CommitRequest& r : *requests) {
    for (size_t i = 0; i < r.Count; ++i) {
      int fd = r.Files[i]->File.fd;
      if (fd >= 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
  for (CommitRequest& r : *requests) {
    for (size_t i = 0; i < r.Count; ++i) {
      PendingFile& f = r.Files[i]->File;
      if (f.fd < 0) {
        // Never written whole: the writer's group is not queued.
        if (!r.Error) r.Error = EBADF;
        continue;
      }
      if (fdatasync(f.fd) != 0 && !r.FlushError) r.FlushError = errno ? errno : EIO;
      if (close(f.fd) != 0 && !r.FlushError) r.FlushError = errno ? errno : EIO;
      f.fd = -1;
    }
    if (r.FlushError) {
      // Data that could not be flushed may be lost: the request is not
      // queued.
      DebugLogFormat(kTag, "Error %u flushing %u new queue file%s; not queued", static_cast<unsigned>(r.FlushError),
                     static_cast<unsigned>(r.Count), r.Count > 1 ? "s" : "");
    }
  }
}

// Notes the file system of each file of r among the round's systems (the
// process opens its folder the first time one is seen). Returns 0 with errno
// when a file cannot be looked at. The files of one folder share its file
// system: a folder in folders (those of the round whose file system is
// noted) is not looked at again, which saves a window of submits a call per
// file. A folder goes in only once its file system is noted, so a file that
// could not be looked at never lets the next of its folder pass unflushed.
int NoteFileSystems(CommitRequest* r, std::vector<FileSystemHandle>* systems, std::set<std::string>* folders) {
  for (size_t i = 0; i < r->Count; ++i) {
    const std::string& folder_name = r->Files[i]->Folder;
    if (folders->count(folder_name)) continue;
    struct stat st;
    if (fstat(r->Files[i]->File.fd, &st) != 0) return 0;
    bool listed = false;
    for (const FileSystemHandle& fs : *systems) listed = listed || fs.Device == st.st_dev;
    if (!listed) {
      std::lock_guard<std::mutex> lock(g_systems_mutex);
      const FileSystemHandle* known = nullptr;
      for (const FileSystemHandle& fs : g_systems) {
        if (fs.Device == st.st_dev) known = &fs;
      }
      if (!known) {
        int fd = open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat folder;
        if (fd < 0 || fstat(fd, &folder) != 0 || folder.st_dev != st.st_dev) {
          int saved = fd < 0 ? errno : EXDEV;
          if (fd >= 0) close(fd);
          errno = saved;
          return 0;
        }
        g_systems.push_back(FileSystemHandle{st.st_dev, fd});
        known = &g_systems.back();
      }
      systems->push_back(*known);
    }
    folders->insert(folder_name);
  }
  return 1;
}

// The data of the round's requests that left it to the round: one syncfs
// per file system, then each file's own writeback error, read from its
// descriptor (the writeback is done: this waits for nothing and issues no
// flush), so that a file whose data was lost fails its request alone. A
// failed syncfs fails every request whose data it was to flush.
void FlushRoundData(const std::vector<CommitRequest*>& round) {
  std::vector<FileSystemHandle> systems;
  std::set<std::string> folders;
  bool any = false;
  for (CommitRequest* r : round) {
    if (!r->RoundFlushesData || r->Error) continue;
    any = true;
    if (!NoteFileSystems(r, &systems, &folders)) r->FlushError = errno ? errno : EIO;
  }
  if (!any) return;
  int error = 0;
  for (const FileSystemHandle& fs : systems) {
    if (syncfs(fs.Fd) != 0 && !error) error = errno ? errno : EIO;
  }
  for (CommitRequest* r : round) {
    if (!r->RoundFlushesData || r->Error) continue;
    if (error && !r->FlushError) r->FlushError = error;
    for (size_t i = 0; i < r->Count; ++i) {
      PendingFile& f = r->Files[i]->File;
      if (f.fd < 0) continue;
      if (sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                          SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
          !r->FlushError) {
        r->FlushError = errno ? errno : EIO;
      }
      if (close(f.fd) != 0 && !r->FlushError) r->FlushError = errno ? errno : EIO;
      f.fd = -1;
    }
    if (r->FlushError) {
      DebugLogFormat(kTag, "Error %u flushing %u new queue file%s; not queued", static_cast<unsigned>(r->FlushError),
                     static_cast<unsigned>(r->Count), r->Count > 1 ? "s" : "");
    }
  }
}

// One round over requests whose data is durable: the names, then each
// folder once.
void RunRound(const std::vector<CommitRequest*>& round) {
  size_t file_count = 0;
  for (CommitRequest* r : round) file_count += r->Count;
  FlushRoundData(round);
  std::set<std::string> folders;
  for (CommitRequest* r : round) {
    if (r->Error || r->FlushError) {
      Fail(r, r->Error ? r->Error : r->FlushError);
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
    for (size_t i = 0; i < r->Count; ++i) folders.insert(FolderOf(r->Files[i]->Path));
  }
  int folder_error = 0;
  for (const std::string& folder : folders) {
    if (!SyncFolder(folder) && !folder_error) folder_error = errno ? errno : EIO;
  }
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
  FlushRequests(requests);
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
  auto any_waiting = [&] {
    for (const CommitRequest& r : *requests) {
      if (!r.Taken) return true;
    }
    return false;
  };
  while (!all_done()) {
    if (g_rounds_running >= kRoundsAtOnce || !any_waiting()) {
      waiter.Woken.wait(lock);
      continue;
    }
    // A round can start: this writer runs one for everything waiting.
    std::vector<CommitRequest*> round;
    round.swap(g_waiting);
    for (CommitRequest* r : round) r->Taken = true;
    ++g_rounds_running;
    lock.unlock();
    RunRound(round);
    lock.lock();
    uint64_t files_in_round = 0;
    for (CommitRequest* r : round) {
      r->Done = true;
      files_in_round += r->Count;
    }
    --g_rounds_running;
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
