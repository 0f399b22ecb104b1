#include "gateway/links/sarlocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/heap.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/core/store/queuedirs.h"
#include "gateway/core/store/queuescan.h"
#include "gateway/links/routes.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "SarLock";
constexpr char kPending[] = "Pending:";
constexpr size_t kPendingLength = sizeof kPending - 1;
// At most this much of a lock file is read.
constexpr size_t kLockReadSize = 499;
// How long a claim waits for another thread's claim or release to finish.
constexpr uint32_t kLockWaitMs = 2000;
// A lock with no part left is deleted this long after it was listed.
constexpr uint32_t kCleanupAgeMs = 120000;
// The virtual SMSC is a link of its own that no ModemN value names.
constexpr char kVirtualSmscName[] = "SDKLINK - VirtualSMSC";

// A node of the clean-up list.
struct SarLockEntry {
  uint32_t LastCheck;
  char PartPattern[261];
  char LockPath[261];
  SarLockEntry* Next;
};

std::mutex g_list_lock;
SarLockEntry* g_head = nullptr;
SarLockEntry* g_tail = nullptr;

bool EqualNoCase(const std::string& a, const char* b) { return CompareTextNoCase(a.c_str(), b) == 0; }

bool StartsWithNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }

// The lock's path and the pattern of its parts; false when the name takes no
// lock or the folder cannot be had.
bool LockPaths(const char* file_name, const char* sub_folder, std::string* lock_path,
               std::string* part_pattern) {
  char name[kQueueFolderSize];
  if (!SarLockName(file_name, name, sizeof name)) return false;
  char folder[kQueueFolderSize];
  if (!GetQueueDir(folder, sub_folder && *sub_folder ? sub_folder : nullptr, 0, nullptr)) return false;
  *lock_path = std::string(folder) + name + ".LCK";
  if (part_pattern) *part_pattern = std::string(folder) + name + "-*.REQ";
  return true;
}

// The content: the bytes up to the first NUL of the first 499.
std::string ReadContent(int fd) {
  char buffer[kLockReadSize + 1];
  ssize_t n;
  do {
    n = pread(fd, buffer, kLockReadSize, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return "";
  buffer[n] = '\0';
  return buffer;
}

// Writes the text and its NUL at offset 0 and ends the file there.
bool WriteContent(int fd, const std::string& text) {
  std::string data = text;
  data.push_back('\0');
  ssize_t n;
  do {
    n = pwrite(fd, data.data(), data.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != ssize_t(data.size())) return false;
  return ftruncate(fd, off_t(data.size())) == 0;
}

// The content is this link's claim (or no claim yet).
bool IsOwnOrFree(const std::string& content, const char* link_name) {
  return content.empty() || EqualNoCase(content, link_name) ||
         (content.size() > kPendingLength && StartsWithNoCase(content.c_str(), kPending) &&
          EqualNoCase(content.substr(kPendingLength), link_name));
}

bool LinkExists(const std::string& name) {
  return !name.empty() && (IsConfiguredLinkName(name.c_str()) || EqualNoCase(name, kVirtualSmscName));
}

// Creates the lock file whole with this link's pending claim when it is
// missing; then opens it. -1 when it can be neither made nor opened.
int OpenOrCreateLock(const std::string& path, const char* link_name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    std::string content = std::string(kPending) + link_name;
    if (!WriteFileCreateNew(path.c_str(), content.c_str(), content.size() + 1) && errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

// Step one of a claim: under the exclusive lock, write this link's pending
// claim unless another link owns the message. Returns false when it does.
// When the lock is held by another thread right now, nothing is decided here.
bool TakeOrConfirmClaim(const std::string& path, const char* link_name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenOrCreateLock(path, link_name);
    if (fd < 0) return true;  // the second step fails and says no
    close(fd);
    FileClaim claim;
    ClaimResult r = ClaimFile(path.c_str(), O_RDWR, &claim);
    if (r == ClaimGone) continue;  // deleted by the clean-up in between
    if (r != ClaimOk) return true;  // busy: another thread is sending or claiming
    std::string content = ReadContent(claim.fd);
    std::string claimed = std::string(kPending) + link_name;
    bool ok = true;
    if (IsOwnOrFree(content, link_name)) {
      if (content.empty()) WriteContent(claim.fd, claimed);
    } else if (StartsWithNoCase(content.c_str(), kPending)) {
      // A pending claim whose link finished no part: this link takes over.
      WriteContent(claim.fd, claimed);
    } else if (!LinkExists(content)) {
      DebugLogFormat(kTag, "Lock %s of %s taken over by %s: no such link", path.c_str(),
                     content.c_str(), link_name);
      WriteContent(claim.fd, claimed);
    } else if (IsRetryMaxAgeExceeded(claim.fd, link_name)) {
      DebugLogFormat(kTag, "Lock %s of %s taken over by %s: older than the retry age", path.c_str(),
                     content.c_str(), link_name);
      WriteContent(claim.fd, claimed);
    } else {
      ok = false;
    }
    ReleaseClaim(&claim);
    return ok;
  }
  return true;
}

// Step two: a shared lock on the file, kept while the part is sent; the
// content decides. Returns the descriptor, or -1 when this link may not send.
int HoldClaim(const std::string& path, const char* link_name) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  uint32_t start = GetTickCount32();
  while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || GetTickCount32() - start >= kLockWaitMs) {
      close(fd);
      return -1;
    }
    SleepMs(1);
  }
  struct stat held, now;
  if (fstat(fd, &held) != 0 || stat(path.c_str(), &now) != 0 || held.st_dev != now.st_dev ||
      held.st_ino != now.st_ino || !IsOwnOrFree(ReadContent(fd), link_name)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int SarLockName(const char* file_name, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!file_name || !out || out_size == 0 || !StartsWithNoCase(file_name, "SAR-")) return 0;
  std::string base = file_name;
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot >= 4) base.erase(dot);
  std::vector<size_t> dashes;
  for (size_t i = 4; i < base.size(); ++i) {
    if (base[i] == '-') dashes.push_back(i);
  }
  if (dashes.size() < 2) return 0;
  // The name ends with "-<ref>-<count>-<part>": the cut is the dash after
  // the reference, counted from the end, so a prefix or recipient that holds
  // a dash itself still gives the message's own lock.
  size_t cut = dashes[dashes.size() >= 3 ? dashes.size() - 2 : 1];
  std::string name = base.substr(0, cut);
  if (name.size() + 1 > out_size) return 0;
  for (char& c : name) c = char(CharToUpper(static_cast<unsigned char>(c)));
  CopyBounded(out, name.c_str(), out_size);
  return 1;
}

int32_t ClaimSarLock(const char* file_name, const char* sub_folder, const char* link_name,
                     int32_t* lock_handle) {
  if (lock_handle) *lock_handle = -1;
  if (!file_name || !StartsWithNoCase(file_name, "SAR-")) return 1;
  if (CurrentGatewayConfig()->Values.DisableLongMessageSMSCCheck) return 1;
  char name[kQueueFolderSize];
  if (!SarLockName(file_name, name, sizeof name)) return 1;
  std::string lock_path;
  if (!LockPaths(file_name, sub_folder, &lock_path, nullptr)) {
    DebugLogFormat(kTag, "No lock can be made for %s", file_name);
    return 0;
  }
  if (!link_name) link_name = "";
  if (!TakeOrConfirmClaim(lock_path, link_name)) return 0;
  int fd = HoldClaim(lock_path, link_name);
  if (fd < 0) return 0;
  if (lock_handle) {
    *lock_handle = fd;
  } else {
    close(fd);
  }
  return 1;
}

void ReleaseSarLock(const char* file_name, const char* sub_folder, const char* link_name,
                    int32_t keep_pending, int32_t lock_handle) {
  if (lock_handle < 0) return;
  if (!link_name) link_name = "";
  if (!keep_pending) {
    // Only this link's threads hold the file now, and they write the same
    // text, so the shared lock is enough.
    std::string content = ReadContent(lock_handle);
    if (content.empty() || StartsWithNoCase(content.c_str(), kPending)) WriteContent(lock_handle, link_name);
  }
  close(lock_handle);
  std::string lock_path, part_pattern;
  if (!LockPaths(file_name, sub_folder, &lock_path, &part_pattern)) return;
  if (!FileExists(part_pattern.c_str())) AddSarLockEntry(part_pattern.c_str(), lock_path.c_str());
}

void AddSarLockEntry(const char* part_pattern, const char* lock_path) {
  auto* entry = static_cast<SarLockEntry*>(GWmalloc(sizeof(SarLockEntry)));
  if (!entry) return;
  entry->LastCheck = GetTickCount32();
  CopyBounded(entry->PartPattern, part_pattern, sizeof entry->PartPattern);
  CopyBounded(entry->LockPath, lock_path, sizeof entry->LockPath);
  entry->Next = nullptr;
  std::lock_guard<std::mutex> guard(g_list_lock);
  if (g_tail) {
    g_tail->Next = entry;
  } else {
    g_head = entry;
  }
  g_tail = entry;
}

void CleanupSARLocks(int32_t all) {
  std::lock_guard<std::mutex> guard(g_list_lock);
  uint32_t now = GetTickCount32();
  SarLockEntry* previous = nullptr;
  SarLockEntry* entry = g_head;
  while (entry) {
    SarLockEntry* next = entry->Next;
    // Every node is looked at: a node found in use keeps its place with a
    // new time, so the list is not in time order.
    if (!all && now - entry->LastCheck <= kCleanupAgeMs) {
      previous = entry;
      entry = next;
      continue;
    }
    bool remove = false;
    if (FileExists(entry->PartPattern)) {
      entry->LastCheck = now;
    } else {
      FileClaim claim;
      ClaimResult r = ClaimFile(entry->LockPath, O_RDWR, &claim);
      if (r == ClaimOk) {
        // Parts of a new message under the same name may have come since.
        if (!FileExists(entry->PartPattern)) DeleteClaimedFile(entry->LockPath, &claim);
        ReleaseClaim(&claim);
        remove = true;
      } else if (r == ClaimBusy) {
        entry->LastCheck = now;  // a claim in progress: look again later
      } else {
        remove = true;  // already gone
      }
    }
    if (remove) {
      if (previous) {
        previous->Next = next;
      } else {
        g_head = next;
      }
      if (g_tail == entry) g_tail = previous;
      GWfree(entry);
    } else {
      previous = entry;
    }
    entry = next;
  }
}
