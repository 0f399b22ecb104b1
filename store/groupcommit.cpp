#include "store/groupcommit.h"

#include <fcntl.h>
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

struct CommitRequest {
  NewQueueFile* File;
  char* PathOut;
  bool Done = false;
  int Result = 0;
  int Error = 0;
};

std::mutex g_mutex;
std::condition_variable g_done;
std::vector<CommitRequest*> g_waiting;  // handed in, not yet in a round
bool g_round_running = false;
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

void Fail(CommitRequest* r, int error) {
  r->Result = 0;
  r->Error = error ? error : EIO;
}

// One round: the data of every file, then the names, then each folder once.
void RunRound(const std::vector<CommitRequest*>& round) {
  // Writeback of all the files starts before the first wait, so the waits
  // overlap and one journal commit covers most of them.
  for (CommitRequest* r : round) {
    if (r->File->File.fd >= 0) sync_file_range(r->File->File.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  int flush_error = 0;
  for (CommitRequest* r : round) {
    PendingFile& f = r->File->File;
    if (f.fd < 0) {
      Fail(r, EBADF);
      continue;
    }
    if (fdatasync(f.fd) != 0 && !flush_error) flush_error = errno ? errno : EIO;
    if (close(f.fd) != 0 && !flush_error) flush_error = errno ? errno : EIO;
    f.fd = -1;
  }
  if (flush_error) {
    // Data that could not be flushed may be lost: no file of the round is
    // queued.
    DebugLogFormat(kTag, "Error %u flushing %u new queue files; none is queued",
                   static_cast<unsigned>(flush_error), static_cast<unsigned>(round.size()));
    for (CommitRequest* r : round) {
      if (!r->File->File.temp_path.empty()) unlink(r->File->File.temp_path.c_str());
      r->File->File.temp_path.clear();
      Fail(r, flush_error);
    }
    return;
  }
  std::set<std::string> folders;
  for (CommitRequest* r : round) {
    if (r->Error) continue;
    if (NameQueueFile(r->File, r->PathOut)) {
      r->Result = 1;
      folders.insert(FolderOf(r->File->Path));
    } else {
      Fail(r, errno);
    }
  }
  int folder_error = 0;
  for (const std::string& folder : folders) {
    if (!SyncFolder(folder) && !folder_error) folder_error = errno ? errno : EIO;
  }
  if (folder_error) {
    DebugLogFormat(kTag, "Error %u flushing the folders of %u new queue files; none is queued",
                   static_cast<unsigned>(folder_error), static_cast<unsigned>(round.size()));
    for (CommitRequest* r : round) {
      if (r->Result) unlink(r->File->Path);
      Fail(r, folder_error);
    }
  }
}

// Hands the requests in and returns once every one of them is done.
void CommitRequests(std::vector<CommitRequest>* requests) {
  std::unique_lock<std::mutex> lock(g_mutex);
  for (CommitRequest& r : *requests) g_waiting.push_back(&r);
  auto all_done = [&] {
    for (const CommitRequest& r : *requests) {
      if (!r.Done) return false;
    }
    return true;
  };
  while (!all_done()) {
    if (g_round_running) {
      g_done.wait(lock);
      continue;
    }
    // No round is running: this writer runs one for everything waiting.
    std::vector<CommitRequest*> round;
    round.swap(g_waiting);
    g_round_running = true;
    lock.unlock();
    RunRound(round);
    lock.lock();
    for (CommitRequest* r : round) r->Done = true;
    g_round_running = false;
    ++g_counts.Rounds;
    g_counts.Files += round.size();
    if (round.size() > g_counts.LargestRound) g_counts.LargestRound = round.size();
    g_done.notify_all();
  }
}

}  // namespace

int CommitQueueFile(NewQueueFile* file, char* path_out) {
  std::vector<CommitRequest> requests{CommitRequest{file, path_out}};
  CommitRequests(&requests);
  errno = requests[0].Error;
  return requests[0].Result;
}

void CommitQueueFiles(NewQueueFile* const* files, char* const* paths_out, int* results, int* errors,
                      size_t count) {
  std::vector<CommitRequest> requests;
  requests.reserve(count);
  for (size_t i = 0; i < count; ++i) requests.push_back(CommitRequest{files[i], paths_out[i]});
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
