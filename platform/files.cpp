#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  fsync(fd);
  close(fd);
  return 1;
}

}  // namespace

int WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) return 0;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 1;
}

namespace {

// This process's id, asked of the kernel once (and again in a child after
// fork): every temporary name carries it.
std::atomic<pid_t> g_own_pid{0};

void ForgetOwnPid() { g_own_pid.store(0, std::memory_order_relaxed); }

pid_t OwnPid() {
  pid_t pid = g_own_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const int registered = pthread_atfork(nullptr, nullptr, ForgetOwnPid);
  (void)registered;
  pid = getpid();
  g_own_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

}  // namespace

namespace {

// The process's umask as it was when the first temporary file was made (the
// programs set theirs before they write anything), read without changing it;
// all bits when it cannot be read, so that every file gets its mode set.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    mode_t found = 0777;
    if (FILE* status = fopen("/proc/self/status", "re")) {
      char line[128];
      unsigned value = 0;
      while (fgets(line, sizeof line, status)) {
        if (sscanf(line, "Umask: %o", &value) == 1) {
          found = static_cast<mode_t>(value);
          break;
        }
      }
      fclose(status);
    }
    return found;
  }();
  return mask;
}

// The last six characters of a temporary name: a process-wide count, started
// at a random point, in 62 symbols.
void TempSuffix(char out[7]) {
  static std::atomic<uint64_t> next{[] {
    uint64_t seed = 0;
    if (getentropy(&seed, sizeof seed) != 0) seed = static_cast<uint64_t>(time(nullptr)) * 2654435761u;
    return seed;
  }()};
  static constexpr char kSymbols[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  uint64_t n = next.fetch_add(1, std::memory_order_relaxed);
  for (int i = 5; i >= 0; --i) {
    out[i] = kSymbols[n % 62];
    n /= 62;
  }
  out[6] = '\0';
}

int CreateTempFile(PendingFile* f, const std::string& folder, bool make_folders) {
  const std::string prefix = folder + "/.~" + std::to_string(OwnPid()) + "-";
  bool folders_made = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[7];
    TempSuffix(suffix);
    std::string path = prefix + suffix;
    // The group shares the queues: 0660, set again only where the umask
    // takes group bits away (a call per new file saved otherwise).
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd >= 0) {
      if ((ProcessUmask() & 0660) != 0) fchmod(fd, 0660);
      f->fd = fd;
      f->temp_path = std::move(path);
      return 1;
    }
    if (errno == EEXIST) continue;  // a name left by an earlier process of this id
    if (!make_folders || folders_made || errno != ENOENT || !CreateFolders(folder.c_str(), false)) break;
    folders_made = true;
  }
  return 0;
}

}  // namespace

int PendingFileCreate(PendingFile* f, const char* final_path, bool make_folders) {
  f->fd = -1;
  f->final_path = final_path;
  return CreateTempFile(f, FolderOf(f->final_path), make_folders);
}

int PendingQueueFileCreate(PendingFile* f, const char* final_path) {
  f->fd = -1;
  f->final_path = final_path;
  std::string folder = FolderOf(f->final_path);
  // A sent file of the folder saves the file system a new file and a new
  // block.
  int spare = TakeSpareFile(folder, &f->temp_path);
  if (spare >= 0) {
    f->fd = spare;
    return 1;
  }
  return CreateTempFile(f, folder, true);
}

int PendingFileCommit(PendingFile* f, bool replace) {
  if (f->fd < 0) return 0;
  int ok = fsync(f->fd) == 0;
  int saved = errno;
  if (close(f->fd) != 0 && ok) {
    ok = 0;
    saved = errno;
  }
  f->fd = -1;
  if (ok) {
    if (replace) {
      ok = rename(f->temp_path.c_str(), f->final_path.c_str()) == 0;
    } else {
      ok = RenameNoReplace(f->temp_path.c_str(), f->final_path.c_str());
    }
    saved = errno;
  }
  if (!ok) {
    unlink(f->temp_path.c_str());
    errno = saved;
    return 0;
  }
  SyncFolder(FolderOf(f->final_path));
  return 1;
}

void PendingFileAbort(PendingFile* f) {
  if (f->fd >= 0) close(f->fd);
  f->fd = -1;
  if (!f->temp_path.empty()) unlink(f->temp_path.c_str());
}

static int WriteWhole(const char* path, const void* data, size_t len, bool replace) {
  PendingFile f;
  if (!PendingFileCreate(&f, path)) return 0;
  if (!WriteAll(f.fd, data, len)) {
    int saved = errno;
    PendingFileAbort(&f);
    errno = saved;
    return 0;
  }
  return PendingFileCommit(&f, replace);
}

int WriteFileAtomic(const char* path, const void* data, size_t len) {
  return WriteWhole(path, data, len, true);
}

int WriteFileCreateNew(const char* path, const void* data, size_t len) {
  return WriteWhole(path, data, len, false);
}

int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS) return 0;
  // File systems without the no-replace rename: a hard link fails the same
  // way when the name is taken.
  if (link(from, to) != 0) return 0;
  unlink(from);
  return 1;
}

int MoveFileNoReplace(const char* from, const char* to) {
  if (RenameNoReplace(from, to)) {
    SyncFolder(FolderOf(to));
    return 1;
  }
  if (errno != EXDEV) return 0;
  // Another file system: the copy is published whole, and only then the
  // original goes, so a crash leaves one of the two complete.
  int source = open(from, O_RDONLY | O_CLOEXEC);
  if (source < 0) return 0;
  PendingFile f;
  if (!PendingFileCreate(&f, to)) {
    int saved = errno;
    close(source);
    errno = saved;
    return 0;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(source, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(f.fd, buf, static_cast<size_t>(n)))) {
      int saved = errno;
      close(source);
      PendingFileAbort(&f);
      errno = saved;
      return 0;
    }
    if (n == 0) break;
  }
  close(source);
  if (!PendingFileCommit(&f, false)) return 0;
  unlink(from);
  return 1;
}

int CreateNewFile(const char* path, int extra_flags) {
  return open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | extra_flags, 0660);
}

int ReadWholeFile(const char* path, std::string* out) {
  out->clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return 0;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return 1;
}

ClaimResult ClaimFileWaiting(const char* path, int open_flags, uint32_t timeout_ms, FileClaim* claim) {
  claim->fd = -1;
  int fd = open(path, open_flags | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ClaimGone : ClaimError;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e != EWOULDBLOCK || timeout_ms == 0 || !LockDescriptor(fd, timeout_ms)) {
      close(fd);
      return e == EWOULDBLOCK ? ClaimBusy : ClaimError;
    }
  }
  struct stat held, now;
  if (fstat(fd, &held) != 0) {
    close(fd);
    return ClaimError;
  }
  if (stat(path, &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
    // Another consumer finished with the file and deleted it (or a new file
    // took the name) between our open and our lock.
    close(fd);
    return ClaimGone;
  }
  claim->fd = fd;
  claim->dev = held.st_dev;
  claim->ino = held.st_ino;
  return ClaimOk;
}

ClaimResult ClaimFile(const char* path, int open_flags, FileClaim* claim) {
  return ClaimFileWaiting(path, open_flags, 0, claim);
}

namespace {

// Unlinks path while the claim holds the file it names.
int UnlinkClaimed(const char* path, const FileClaim& claim) {
  struct stat now;
  return claim.fd >= 0 && stat(path, &now) == 0 && now.st_dev == claim.dev && now.st_ino == claim.ino &&
         unlink(path) == 0;
}

}  // namespace

int DeleteClaimedFile(const char* path, FileClaim* claim) {
  const int ok = UnlinkClaimed(path, *claim);
  ReleaseClaim(claim);
  return ok;
}

namespace {
int KeepSpareFile(const char* path, int fd);
}  // namespace

int RetireClaimedFile(const char* path, FileClaim* claim) {
  if (claim->fd < 0) return 0;
  struct stat now;
  if (stat(path, &now) != 0 || now.st_dev != claim->dev || now.st_ino != claim->ino) return 0;
  if (!KeepSpareFile(path, claim->fd)) return 0;
  claim->fd = -1;  // closed with it
  return 1;
}

int DeleteClaimedFileLater(const char* path, FileClaim* claim) {
  const int ok = UnlinkClaimed(path, *claim);
  if (ok) {
    CloseFreedFile(claim->fd);
    claim->fd = -1;
  }
  ReleaseClaim(claim);
  return ok;
}

void ReleaseClaim(FileClaim* claim) {
  if (claim->fd >= 0) close(claim->fd);
  claim->fd = -1;
}

int LockDescriptor(int fd, uint32_t timeout_ms) {
  uint32_t start = GetTickCount32();
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
    if (errno != EWOULDBLOCK && errno != EINTR) return 0;
    if (GetTickCount32() - start >= timeout_ms) return 0;
    SleepMs(10);
  }
}

int LockDescriptorWait(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) return 1;
    if (errno != EINTR) return 0;
  }
}

void UnlockDescriptor(int fd) {
  if (fd >= 0) flock(fd, LOCK_UN);
}

char* MakePathSafeName(const char* in, char* out, size_t out_size) {
  if (!out || out_size == 0) return out;
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in ? in : "");
       *p && n + 1 < out_size; ++p) {
    unsigned char c = *p;
    bool bad = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
               c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    out[n++] = bad ? '-' : static_cast<char>(c);
  }
  out[n] = '\0';
  if (n == 0 || std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0) {
    // A name of dots alone would name the folder itself or its parent.
    for (size_t i = 0; i < n; ++i) out[i] = '-';
    if (n == 0 && out_size > 1) {
      out[0] = '-';
      out[1] = '\0';
    }
  }
  return out;
}

bool NameMatchesNoCase(const char* name, const char* pattern) {
  // Iterative wildcard match with backtracking on the last "*".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               (*pattern && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                std::tolower(static_cast<unsigned char>(*name)))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

namespace {

// Whether an entry of the folder base (ends with "/") is a folder; a link
// counts as what it names.
bool IsFolderEntry(const std::string& base, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) return PathIsFolder((base + e->d_name).c_str());
  return false;
}

std::string FolderBase(const char* dir) {
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  return base;
}

}  // namespace

std::vector<std::string> ListFolder(const char* dir, const char* pattern, EntryKind kind) {
  std::vector<std::string> out;
  DIR* d = opendir(dir);
  if (!d) return out;
  const std::string base = FolderBase(dir);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (pattern && *pattern && !NameMatchesNoCase(e->d_name, pattern)) continue;
    if (kind != EntryKind::Any && (kind == EntryKind::Folders) != IsFolderEntry(base, e)) continue;
    out.emplace_back(e->d_name);
  }
  closedir(d);
  return out;
}

void ListFilesAndFolders(const char* dir, const char* file_pattern, std::vector<std::string>* files,
                         std::vector<std::string>* folders) {
  files->clear();
  folders->clear();
  DIR* d = opendir(dir);
  if (!d) return;
  const std::string base = FolderBase(dir);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (IsFolderEntry(base, e)) {
      folders->emplace_back(e->d_name);
    } else if (!file_pattern || !*file_pattern || NameMatchesNoCase(e->d_name, file_pattern)) {
      files->emplace_back(e->d_name);
    }
  }
  closedir(d);
}

namespace {

// A case-blind look-up reads the whole folder, and the same names are looked
// up again and again (the reply template, the distribution-list folders) in
// folders that rarely change. An answer is kept with the folder's change
// time and used while the folder is unchanged. File times move in coarse
// steps, so a folder changed within the last seconds is always read: a
// change in the same step as the answer could not be told apart.
struct NameMemo {
  std::string Found;  // empty: not there
  struct timespec Modified;
  struct timespec Changed;
};
constexpr size_t kMaxNameMemos = 512;
constexpr time_t kSettledSeconds = 2;

std::mutex g_name_memo_lock;
// An object, not a pointer: the libraries that carry their own copy of this
// layer free it when they are unloaded.
std::unordered_map<std::string, NameMemo> g_name_memos;

std::string NameMemoKey(const char* dir, const char* name) {
  std::string key = dir;
  key += '\0';
  for (const char* p = name; *p; ++p) key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return key;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int HandOutName(const std::string& found, char* out, size_t out_size) {
  if (found.empty()) return 0;
  std::snprintf(out, out_size, "%s", found.c_str());
  return 1;
}

}  // namespace

int FindNameNoCase(const char* dir, const char* name, char* out, size_t out_size) {
  std::string exact = std::string(dir) + (dir[0] && dir[std::strlen(dir) - 1] == '/' ? "" : "/") + name;
  if (access(exact.c_str(), F_OK) == 0) {
    std::snprintf(out, out_size, "%s", name);
    return 1;
  }
  struct stat st;
  if (stat(dir, &st) != 0) return 0;
  const bool settled = st.st_mtim.tv_sec + kSettledSeconds < time(nullptr) &&
                       st.st_ctim.tv_sec + kSettledSeconds < time(nullptr);
  const std::string key = NameMemoKey(dir, name);
  if (settled) {
    std::lock_guard<std::mutex> lock(g_name_memo_lock);
    auto memo = g_name_memos.find(key);
    if (memo != g_name_memos.end() && SameTime(memo->second.Modified, st.st_mtim) &&
        SameTime(memo->second.Changed, st.st_ctim)) {
      return HandOutName(memo->second.Found, out, out_size);
    }
  }
  DIR* d = opendir(dir);
  if (!d) return 0;
  std::string found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  if (settled) {
    std::lock_guard<std::mutex> lock(g_name_memo_lock);
    if (g_name_memos.size() >= kMaxNameMemos) g_name_memos.clear();
    g_name_memos[key] = NameMemo{found, st.st_mtim, st.st_ctim};
  }
  return HandOutName(found, out, out_size);
}

namespace {

std::atomic<bool> g_ignore_birth_time{false};

int CreationTimeOf(int dirfd, const char* path, int flags, int64_t* unix_ms) {
  struct statx sx;
  if (statx(dirfd, path, flags, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  if ((sx.stx_mask & STATX_BTIME) && !g_ignore_birth_time) {
    *unix_ms = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
    return 1;
  }
  if (sx.stx_mask & STATX_MTIME) {
    *unix_ms = static_cast<int64_t>(sx.stx_mtime.tv_sec) * 1000 + sx.stx_mtime.tv_nsec / 1000000;
    return 1;
  }
  return 0;
}

}  // namespace

int GetFileCreationTime(const char* path, int64_t* unix_ms) {
  return CreationTimeOf(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, unix_ms);
}

int GetFileCreationTimeOfFd(int fd, int64_t* unix_ms) {
  return CreationTimeOf(fd, "", AT_EMPTY_PATH, unix_ms);
}

void IgnoreBirthTimeForTest(bool ignore) { g_ignore_birth_time = ignore; }

bool PathIsFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool PathIsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Spare files --------------------------------------------------------------

namespace {

struct SparePool {
  std::mutex lock;
  std::unordered_map<std::string, std::vector<std::string>> by_folder;
};

SparePool& Pool() {
  static SparePool* pool = new SparePool;  // outlives every thread's last use
  return *pool;
}

std::atomic<unsigned long> g_next_spare{0};

// The folder of a path, without its trailing "/".
std::string FolderKey(const std::string& path_or_folder, bool is_folder) {
  std::string key = path_or_folder;
  if (!is_folder) {
    size_t slash = key.rfind('/');
    key = slash == std::string::npos ? "." : key.substr(0, slash);
  }
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// A spare keeps its first block: cut to its first octet, a file frees no
// block, and the file system tells the device of no freed block (a wait of
// hundreds of microseconds on a "discard" mount); its writer writes into
// the block it has rather than have a new one allocated. A file of more than
// one block is not kept.
constexpr off_t kSpareLength = 1;
// st_blocks counts units of 512 octets.
constexpr blkcnt_t kStatBlockUnit = 512;

}  // namespace

int TakeSpareFile(const std::string& folder, std::string* temp_path) {
  const std::string key = FolderKey(folder, true);
  SparePool& pool = Pool();
  for (;;) {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(pool.lock);
      // The folder is listed from the first ask, so the files sent from it
      // are kept from then on.
      std::vector<std::string>& spares = pool.by_folder[key];
      if (spares.empty()) return -1;
      path = std::move(spares.back());
      spares.pop_back();
    }
    // A spare removed meanwhile (the housekeeping's purge of old temporary
    // files) is passed over. Not cut to nothing: that would free its block.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      *temp_path = path;
      return fd;
    }
  }
}

namespace {

// The descriptors left to close: closing a file that has no name any more
// frees its blocks, which waits for the device on a "discard" mount, a few
// hundred microseconds a file; a few threads close side by side, since the
// device serves such requests together. Beyond a backlog the caller closes
// itself.
struct CloseQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::condition_variable settled;
  std::deque<int> work;
  size_t busy = 0;
  int threads = 0;
};

constexpr int kCloseThreads = 4;
constexpr size_t kCloseBacklog = 1024;

CloseQueue& Closes() {
  static CloseQueue* queue = new CloseQueue;  // outlives every thread's last use
  return *queue;
}

void CloseWorker() {
  CloseQueue& q = Closes();
  std::unique_lock<std::mutex> guard(q.lock);
  for (;;) {
    q.ready.wait(guard, [&] { return !q.work.empty(); });
    const int fd = q.work.front();
    q.work.pop_front();
    ++q.busy;
    guard.unlock();
    close(fd);
    guard.lock();
    --q.busy;
    if (q.work.empty() && q.busy == 0) q.settled.notify_all();
  }
}

// Renames the file (fd: its open descriptor, locked by the caller) to a
// hidden spare name, cuts it to its first octet and lists it, when this
// process makes new queue files in its folder (TakeSpareFile was asked for
// one there), the folder has room and the file is a plain one-block file of
// this process's owner with mode 0660. Returns 1 when kept (the descriptor
// is then closed).
int KeepSpareFile(const char* path, int fd) {
  struct stat st;
  const bool fit = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                   st.st_uid == geteuid() && (st.st_mode & 07777) == 0660 &&
                   st.st_blocks * kStatBlockUnit <= static_cast<blkcnt_t>(st.st_blksize);
  if (!fit) return 0;
  const std::string key = FolderKey(path, false);
  SparePool& pool = Pool();
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    // Only for a folder this process writes new files in: a folder only
    // another program writes in would never take its spares back.
    auto found = pool.by_folder.find(key);
    if (found == pool.by_folder.end() || found->second.size() >= kSpareFilesPerFolder) return 0;
  }
  char name[64];
  std::snprintf(name, sizeof name, "/.~%ld-s%lu", static_cast<long>(getpid()), g_next_spare.fetch_add(1));
  std::string spare = key + name;
  // Cut once it has its hidden name, and listed only then, so no writer
  // takes it before.
  if (rename(path, spare.c_str()) != 0) return 0;
  bool listed = false;
  if (ftruncate(fd, kSpareLength) == 0) {
    std::lock_guard<std::mutex> guard(pool.lock);
    auto found = pool.by_folder.find(key);
    // The folder may have been dropped meanwhile.
    if (found != pool.by_folder.end()) {
      found->second.push_back(std::move(spare));
      listed = true;
    }
  }
  if (!listed) {
    // Its name is gone all the same.
    unlink(spare.c_str());
    CloseFreedFile(fd);
    return 1;
  }
  close(fd);
  return 1;
}

}  // namespace

void CloseFreedFile(int fd) {
  if (fd < 0) return;
  CloseQueue& q = Closes();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    while (q.threads < kCloseThreads) {
      try {
        std::thread(CloseWorker).detach();
      } catch (const std::system_error&) {
        break;
      }
      ++q.threads;
    }
    if (q.threads > 0 && q.work.size() < kCloseBacklog) {
      q.work.push_back(fd);
      q.ready.notify_one();
      return;
    }
  }
  close(fd);
}

void SettleRetiredFiles() {
  CloseQueue& q = Closes();
  std::unique_lock<std::mutex> guard(q.lock);
  q.settled.wait(guard, [&] { return q.work.empty() && q.busy == 0; });
}

void DropSpareFilesOf(const char* folder) {
  const std::string key = FolderKey(folder ? folder : "", true);
  SparePool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  auto found = pool.by_folder.find(key);
  if (found == pool.by_folder.end()) return;
  for (const std::string& spare : found->second) unlink(spare.c_str());
  pool.by_folder.erase(found);
}

void DropSpareFiles() {
  SparePool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  for (auto& [folder, spares] : pool.by_folder) {
    for (const std::string& spare : spares) unlink(spare.c_str());
  }
  pool.by_folder.clear();
}
