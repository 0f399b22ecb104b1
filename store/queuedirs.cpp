/*
 * Works out where queue files live and creates new ones so that a reader finds a file under its
 * final name once it is complete. The folder getters combine the live settings or a default with
 * optional parts and copy the path out through one bounded helper. A new file passes through a
 * Begin function, which chooses the name and opens a temporary file; then the data is written and
 * PublishQueueFile flushes, renames and syncs, or AbandonQueueFile ends it instead. Unique names
 * take their numbers from id blocks reserved in a locked file. Separate mutexes guard the ids, the
 * bulk folder counters and the push id.
 */
#include "store/queuedirs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/debuglog.h"
#include "common/text.h"
#include "store/counters.h"
#include "store/storesettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

// ---- Folders ------------------------------------------------------------------

void EndWithSlash(std::string* path) {
  if (path->empty() || path->back() != '/') path->push_back('/');
}

// The folder a setting names, or the data folder + name; the default folder
// is created when create_default is set.
std::string ConfiguredFolder(const char* value, const char* name, bool create_default) {
  std::string folder = value;
  if (folder.empty()) {
    char data[OXELACCT_PATH_SIZE];
    GetProgramDataDirectory(data);
    folder = std::string(data) + name;
    EndWithSlash(&folder);
    if (create_default) CreateFolders(folder.c_str(), false);
  }
  EndWithSlash(&folder);
  return folder;
}

// The live settings of the store, as of now.
std::shared_ptr<const StoreConfig> Config() { return CurrentStoreConfig(); }

// Copies a folder path into a caller buffer of kQueueFolderSize; a path that
// does not fit gives an empty buffer. Returns 1 when copied.
int HandOut(const std::string& path, char* out) {
  // The test uses >= because the closing NUL needs a byte too. A cut path would name some other
  // folder, hence the empty result.
  if (path.size() >= kQueueFolderSize) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

// A file or folder name from outside text; empty stays empty.
std::string SafeComponent(const char* text) {
  if (!text || !*text) return std::string();
  char safe[256];
  MakePathSafeName(text, safe, sizeof safe);
  return safe;
}

// One pair of bulk sub-folder counters: files given out and folder number.
struct BulkSeries {
  uint32_t files = 0;
  uint32_t folder = 0;
};

std::mutex g_bulk_mutex;
BulkSeries g_inbound_series;
BulkSeries g_account_series;

// Appends the next bulk sub-folder of the series when EnableBulkSmsIn is on.
void AddBulkSubFolder(std::string* path, BulkSeries* series) {
  if (!Config()->Values.EnableBulkSmsIn) return;
  uint32_t number;
  {
    std::lock_guard<std::mutex> lock(g_bulk_mutex);
    if (series->files == 0) {
      // A new run starts a new series of folders.
      series->folder = static_cast<uint32_t>(ClockNowSeconds());
      series->files = 1;
    } else {
      // With a limit of 1000 the first call sets files to 1, calls 2 to 1000 stay in the same
      // folder, and call 1001 finds files at 1000 and moves to the next number.
      if (series->files % MaxQDirEntriesInEffect() == 0) ++series->folder;
      ++series->files;
    }
    number = series->folder;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%08X/", number);
  path->append(name);
}

// ---- Ids --------------------------------------------------------------------------

constexpr uint32_t kUniqueIdBlock = 1000;

// Once seeded, the ids from next to ceiling are reserved and not yet handed out; next equal to
// ceiling + 1 means the block is used up. All fields are read and changed under the mutex.
struct UniqueIds {
  std::mutex mutex;
  bool seeded = false;
  uint32_t next = 0;     // the id handed out next
  uint32_t ceiling = 0;  // the last id of the reserved block
};

UniqueIds& Ids() {
  // Allocated once and not freed, so an id can still be drawn while static objects are destroyed
  // at exit.
  static auto* ids = new UniqueIds;
  return *ids;
}

// True when a is at or after b on the 32-bit circle.
bool NotBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

// Opens UID.DAT locked. Returns the descriptor or -1.
int OpenUniqueIdFile() {
  char folder[OXELACCT_PATH_SIZE];
  if (!GetPrivateDataDirectory(folder)) return -1;
  std::string path = std::string(folder) + kUniqueIdFile;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return -1;
  // Waits as long as another holder needs; a signal just restarts the wait. Closing the descriptor
  // gives the lock back, so callers do their read and write before that.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

// The value in UID.DAT (4 bytes little-endian). Returns 1 when there was one.
int ReadStoredId(int fd, uint32_t* value) {
  unsigned char b[4];
  ssize_t n = pread(fd, b, sizeof b, 0);
  if (n != 4) return 0;
  *value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return 1;
}

int WriteStoredId(int fd, uint32_t value) {
  unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16),
                        static_cast<unsigned char>(value >> 24)};
  // The file is cut to four bytes in case it was longer, and the data is flushed before success is
  // reported.
  return pwrite(fd, b, sizeof b, 0) == 4 && ftruncate(fd, 4) == 0 && fdatasync(fd) == 0;
}

// Reserves the next block of ids (caller holds the mutex). The block is on
// disk before any of its ids is handed out.
void ReserveIdBlock(UniqueIds* ids) {
  int fd = OpenUniqueIdFile();
  uint32_t stored = 0;
  bool have = fd >= 0 && ReadStoredId(fd, &stored);
  uint32_t start;
  if (!ids->seeded) {
    // The stored number is the last id of a reserved block. With 5000 on disk the first block here
    // runs from 6000 to 6999, and 6999 is written back. Without a stored number the clock gives
    // the start.
    start = have ? stored + 1000 : static_cast<uint32_t>(ClockNowSeconds());
  } else {
    // Later blocks follow straight on. With next at 7000, a stored 6999 is our own block and
    // changes nothing, while 7999 means ids up to there are taken, so the start becomes 8000.
    start = ids->next;
    // The other program (or another instance) reserved past us.
    if (have && NotBefore(stored, start)) start = stored + 1;
  }
  ids->seeded = true;
  ids->next = start;
  ids->ceiling = start + kUniqueIdBlock - 1;
  // A failure is logged and the block is still used, so files can be named even when the number
  // cannot be saved.
  if (fd < 0 || !WriteStoredId(fd, ids->ceiling)) {
    DebugLogFormat("NextUniqueId", "Error %u saving %s", static_cast<unsigned>(errno),
                   kUniqueIdFile);
  }
  if (fd >= 0) close(fd);
}

std::mutex g_push_mutex;
bool g_push_seeded = false;
uint8_t g_push_id = 0;

// ---- New files -------------------------------------------------------------------

enum NameForm { kWithPrefix = 0, kNoPrefix = 1, kSegment = 2, kNamed = 3 };

// Sets file->Path to a new unique name. Returns 1 when it fits.
int ChooseUniqueName(NewQueueFile* file) {
  char name[160];
  std::snprintf(name, sizeof name, "%s%08X%s%s",
                file->Form == kWithPrefix ? QueueStoreSettings.MessageIDPrefix : "",
                NextUniqueId(), file->Extension.empty() ? "" : ".", file->Extension.c_str());
  return HandOut(file->Folder + name, file->Path);
}

int SyncFolderOf(const char* path) {
  std::string folder = path;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

int BeginFile(NewQueueFile* file, const char* folder, const char* extension) {
  file->File = PendingFile();
  file->Folder = folder ? folder : "";
  EndWithSlash(&file->Folder);
  file->Extension = SafeComponent(extension);
  file->Path[0] = '\0';
  return 1;
}

int OpenTemp(NewQueueFile* file) {
  if (!PendingQueueFileCreate(&file->File, file->Path)) {
    DebugLogFormat("CreateUniqueFile", "Error %u creating %s", static_cast<unsigned>(errno),
                   file->Path);
    return 0;
  }
  return 1;
}

int WriteAndPublish(NewQueueFile* file, char* path_out, const void* data, size_t length) {
  if (!WriteAll(file->File.fd, data, length)) {
    DebugLogFormat("CreateUniqueFile", "Error %u writing %s", static_cast<unsigned>(errno),
                   file->Path);
    AbandonQueueFile(file);
    return 0;
  }
  return PublishQueueFile(file, path_out);
}

}  // namespace

// ---- Folders ------------------------------------------------------------------------

uint32_t MaxQDirEntriesInEffect() {
  uint32_t max = QueueStoreSettings.MaxQDirEntries;
  // Zero in the setting stands for 1000000, so the callers that divide by this value cannot divide
  // by zero.
  return max ? max : 1000000;
}

// Compares from the year down and stops at the first difference. Seconds are left out, so 12:30:50
// is not later than 12:30:10.
bool IsLaterMinute(const LocalTime& a, const LocalTime& b) {
  const uint16_t x[] = {a.Year, a.Month, a.Day, a.Hour, a.Minute};
  const uint16_t y[] = {b.Year, b.Month, b.Day, b.Hour, b.Minute};
  for (int i = 0; i < 5; ++i) {
    if (x[i] != y[i]) return x[i] > y[i];
  }
  return false;
}

int GetQueueDir(char* out, const char* sub_folder, uint32_t count, const LocalTime* schedule) {
  std::string dir = ConfiguredFolder(Config()->Values.QDir, kQueueFolder, false);
  if (schedule && schedule->Year != 0 && IsLaterMinute(*schedule, GetLocalTimeNow())) {
    char part[48];
    // A schedule of 9 March 2025, 08:05 adds the delay folder and then 20250309/0805/.
    std::snprintf(part, sizeof part, "%s/%04u%02u%02u/%02u%02u/", kDelayQueueFolder,
                  schedule->Year, schedule->Month, schedule->Day, schedule->Hour,
                  schedule->Minute);
    dir += part;
    if (dir.size() >= kQueueFolderSize || !CreateFolders(dir.c_str(), false)) {
      // A message for later must never go out at once.
      DebugLogFormat("GetQueueDir", "Error %u creating %s", static_cast<unsigned>(errno),
                     dir.c_str());
      out[0] = '\0';
      return 0;
    }
  }
  uint32_t max = MaxQDirEntriesInEffect();
  bool named = sub_folder && *sub_folder;
  if (named || count > max) {
    dir += SafeComponent(sub_folder);
    // The number is count / max: with a limit of 1000 and a count of 2500 the part added is
    // ###0002. The queue itself must also be over the limit, else no number is added.
    bool numbered = count >= max && GetStatsCounter(SMSQSIZE) > max;
    if (numbered) {
      char number[24];
      std::snprintf(number, sizeof number, "###%04X", count / max);
      dir += number;
    }
    if (named || numbered) EndWithSlash(&dir);
  }
  return HandOut(dir, out);
}

// HandOut's result is dropped in the getters without a return value, so their callers see a path
// that is too long as an empty string.
void GetBulkQueueDir(char* out) {
  HandOut(ConfiguredFolder(Config()->Values.BulkQDir, kBulkQueueFolder, true), out);
}

void GetMMSInDir(char* out) { HandOut(ConfiguredFolder(Config()->Values.MMSDir, kMmsInFolder, true), out); }

void GetVASPQBaseDir(char* out) {
  HandOut(ConfiguredFolder(Config()->Values.VASPQDir, kVaspQueueFolder, true), out);
}

void GetMMSCDataDir(char* out) {
  HandOut(ConfiguredFolder(Config()->Values.MmscDataDir, kMmscDataFolder, true), out);
}

void GetSMSInDir(char* out) { HandOut(ConfiguredFolder(Config()->Values.SmsInDir, kSmsInFolder, false), out); }

void GetUsersDir(char* out, const char* account) {
  std::string dir = ConfiguredFolder(Config()->Values.UsersDir, kUsersFolder, false);
  if (account) {
    dir += SafeComponent(account);
    EndWithSlash(&dir);
  }
  HandOut(dir, out);
}

void GetUserQueueDir(char* out, const char* account) {
  std::string dir = Config()->Values.UsersQDir;
  if (dir.empty()) {
    char users[kQueueFolderSize];
    GetUsersDir(users, nullptr);
    dir = users;
  }
  EndWithSlash(&dir);
  dir += SafeComponent(account);
  dir += "/";
  dir += kQueueFolder;
  dir += "/";
  HandOut(dir, out);
}

void GetSMSInWriteDir(char* out) {
  char base[kQueueFolderSize];
  GetSMSInDir(base);
  std::string dir = base;
  // Widened to 64 bits first so that the sum of both counters cannot wrap.
  uint64_t waiting = static_cast<uint64_t>(GetStatsCounter(SMSINQSIZE)) +
                     GetStatsCounter(SMSRCPTQSIZE);
  if (waiting > MaxQDirEntriesInEffect()) AddBulkSubFolder(&dir, &g_inbound_series);
  HandOut(dir, out);
}

void GetUserQueueWriteDir(char* out, const char* account) {
  char base[kQueueFolderSize];
  GetUserQueueDir(base, account);
  std::string dir = base;
  AddBulkSubFolder(&dir, &g_account_series);
  HandOut(dir, out);
}

int SyncQueueFolder(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0;
  // close may change errno, and the caller should see the error of fsync.
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

int CreateDirectoryPath(const char* file_path) {
  return file_path && *file_path ? CreateFolders(file_path, true) : 0;
}

// ---- Ids -------------------------------------------------------------------------------

uint32_t NextUniqueId() {
  UniqueIds& ids = Ids();
  std::lock_guard<std::mutex> lock(ids.mutex);
  // Tests for equality because ids may wrap: with a ceiling of FFFFFFFF, ceiling + 1 is 0, which
  // is where next stands after the last id.
  if (!ids.seeded || ids.next == ids.ceiling + 1) ReserveIdBlock(&ids);
  return ids.next++;
}

void SaveUniqueId() {
  UniqueIds& ids = Ids();
  std::lock_guard<std::mutex> lock(ids.mutex);
  if (!ids.seeded) return;
  int fd = OpenUniqueIdFile();
  if (fd < 0) return;
  uint32_t stored = 0;
  // The file is moved forward but not back: a later value from another program stays, as its ids
  // are already reserved.
  if (!ReadStoredId(fd, &stored) || !NotBefore(stored, ids.ceiling)) {
    WriteStoredId(fd, ids.ceiling);
  }
  close(fd);
}

uint8_t NextPushTransactionId() {
  std::lock_guard<std::mutex> lock(g_push_mutex);
  if (!g_push_seeded) {
    g_push_seeded = true;
    // Seeded from the low byte of the clock so a restart seldom begins with the same id; later
    // calls add one and go from 255 to 0.
    g_push_id = static_cast<uint8_t>(ClockNowSeconds());
  } else {
    ++g_push_id;
  }
  return g_push_id;
}

// ---- New files -----------------------------------------------------------------------

int BeginUniqueFile(NewQueueFile* file, const char* folder, const char* extension, bool with_prefix) {
  BeginFile(file, folder, extension);
  file->Form = with_prefix ? kWithPrefix : kNoPrefix;
  // A name that is already taken (a file left from before) is passed over
  // here; a race with another writer is settled when the file is published.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (!ChooseUniqueName(file)) return 0;
    if (access(file->Path, F_OK) != 0) return OpenTemp(file);
  }
  return 0;
}

int BeginSARSegmentFile(NewQueueFile* file, const char* folder, const char* recipient,
                        uint32_t reference, uint32_t total, uint32_t part, const char* extension) {
  BeginFile(file, folder, extension);
  file->Form = kSegment;
  char name[400];
  // The name is built from the message data and not from a unique id, so the same part gives the
  // same name again. Reference 26, total 3 and part 2 give -1a-3-2 before the extension.
  std::snprintf(name, sizeof name, "%s%s%s-%x-%u-%u%s%s", kSegmentFilePrefix,
                QueueStoreSettings.MessageIDPrefix,
                SafeComponent(recipient).c_str(), reference, total & 0xFF, part & 0xFF,
                file->Extension.empty() ? "" : ".", file->Extension.c_str());
  if (!HandOut(file->Folder + name, file->Path)) return 0;
  return OpenTemp(file);
}

int BeginNamedQueueFile(NewQueueFile* file, const char* folder, const char* name) {
  BeginFile(file, folder, "");
  file->Form = kNamed;
  if (!HandOut(file->Folder + SafeComponent(name), file->Path)) return 0;
  return OpenTemp(file);
}

namespace {
std::atomic<void (*)(const char*)> g_published_hook{nullptr};
}  // namespace

void SetQueueFilePublishedHook(void (*hook)(const char* path)) { g_published_hook.store(hook); }

int NameQueueFile(NewQueueFile* file, char* path_out) {
  PendingFile& f = file->File;
  // Needs a file that was already closed and still has its temporary file; a second call after
  // success or failure returns 0.
  if (f.fd >= 0 || f.temp_path.empty()) return 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The rename refuses an existing target in one step, so two writers with the same name cannot
    // overwrite each other.
    if (RenameNoReplace(f.temp_path.c_str(), file->Path)) {
      if (path_out) CopyBounded(path_out, file->Path, kQueueFolderSize);
      f.temp_path.clear();
      // Runs on the publishing thread once the file can be found, but before PublishQueueFile
      // syncs the folder.
      if (auto hook = g_published_hook.load()) hook(file->Path);
      return 1;
    }
    if (errno != EEXIST) break;
    if (file->Form == kSegment || file->Form == kNamed) {
      // Another message's part holds the name: it is kept, and this one is
      // not queued under a name that would mix the two.
      DebugLogFormat("CreateSARSegmentFileEx", "%s exists already", file->Path);
      unlink(f.temp_path.c_str());
      f.temp_path.clear();
      errno = EEXIST;
      return 0;
    }
    if (!ChooseUniqueName(file)) break;
  }
  int saved = errno;
  DebugLogFormat("CreateUniqueFile", "Error %u publishing %s", static_cast<unsigned>(saved),
                 file->Path);
  unlink(f.temp_path.c_str());
  f.temp_path.clear();
  errno = saved;
  return 0;
}

int PublishQueueFile(NewQueueFile* file, char* path_out) {
  PendingFile& f = file->File;
  if (f.fd < 0) return 0;
  // Flushing comes before the rename; otherwise a crash could leave the final name on a file
  // without its data.
  int ok = fsync(f.fd) == 0;
  int saved = errno;
  // A failed close counts as a lost write too, but an earlier fsync error is kept as the one
  // reported.
  if (close(f.fd) != 0 && ok) {
    ok = 0;
    saved = errno;
  }
  // Marks the descriptor as gone in both outcomes; NameQueueFile refuses a file that is still
  // open.
  f.fd = -1;
  if (!ok) {
    DebugLogFormat("CreateUniqueFile", "Error %u flushing %s", static_cast<unsigned>(saved), file->Path);
    unlink(f.temp_path.c_str());
    f.temp_path.clear();
    errno = saved;
    return 0;
  }
  if (!NameQueueFile(file, path_out)) return 0;
  // The result is not used: the file is already queued under its name, and reporting failure could
  // make a caller queue it a second time.
  SyncFolderOf(file->Path);
  return 1;
}

void AbandonQueueFile(NewQueueFile* file) {
  PendingFileAbort(&file->File);
  file->File.temp_path.clear();
}

int CreateUniqueFile(char* path_out, const char* folder, const char* extension, const void* data,
                     size_t length) {
  NewQueueFile file;
  if (!BeginUniqueFile(&file, folder, extension, true)) return 0;
  return WriteAndPublish(&file, path_out, data, length);
}

int CreateUniqueFileNoPrefix(char* path_out, const char* folder, const char* extension,
                             const void* data, size_t length) {
  NewQueueFile file;
  if (!BeginUniqueFile(&file, folder, extension, false)) return 0;
  return WriteAndPublish(&file, path_out, data, length);
}

int CreateSARSegmentFileEx(char* path_out, const char* folder, const char* recipient,
                           uint32_t reference, uint32_t total, uint32_t part,
                           const char* extension, const void* data, size_t length) {
  NewQueueFile file;
  if (!BeginSARSegmentFile(&file, folder, recipient, reference, total, part, extension)) return 0;
  return WriteAndPublish(&file, path_out, data, length);
}

// Returns a descriptor that holds the lock on the file now at the path, or -1. The timeout covers
// all rounds together, not each one.
int CreateFileWithRetry(const char* path, int open_flags, uint32_t timeout_ms) {
  uint32_t start = GetTickCount32();
  for (;;) {
    int fd = open(path, open_flags | O_CLOEXEC, 0660);
    if (fd < 0 && errno == ENOENT && (open_flags & O_CREAT) && CreateFolders(path, true)) {
      fd = open(path, open_flags | O_CLOEXEC, 0660);
    }
    // Nothing to wait for: the file is missing or cannot be opened at all.
    if (fd < 0) return -1;
    uint32_t spent = GetTickCount32() - start;
    if (!LockDescriptor(fd, spent < timeout_ms ? timeout_ms - spent : 0)) {
      close(fd);
      return -1;
    }
    // A writer that replaced the file while we waited leaves us the old one.
    struct stat held, now;
    // Device and inode of the open file must match those now at the path. If they differ, the lock
    // guards a replaced or deleted file, so the loop opens the path again.
    if (fstat(fd, &held) == 0 && stat(path, &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      return fd;
    }
    close(fd);
    if (GetTickCount32() - start >= timeout_ms) return -1;
  }
}
