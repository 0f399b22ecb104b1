/*
 * Shares a modem by name through two flocks per name, one for holding it and one for asking for
 * it. AllocateModem turns the name into two paths, opens both files and tries the first lock,
 * marking the second while it waits. On success both descriptors move into the returned
 * allocation; on failure they are closed. ModemIsRequested probes the second file while the modem
 * is held, and ReleaseModem ends the allocation.
 */
#include "platform/wsp/modemshare.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/wsp/wsplog.h"

struct ModemAllocation {
  uint32_t magic;
  int lock_fd;     // holds the exclusive flock on the lock file
  int request_fd;  // the request file, to see other activities' requests
  std::string name;
};

namespace {

constexpr char kTag[] = "Modem";
constexpr uint32_t kMagic = 0x4D4F444D;  // "MODM"
// The stop flag is a plain variable that no event announces: a waiter reads
// it at least this often between the lock file's close events.
constexpr int kStopFlagLookMs = 250;

struct ModemFiles {
  std::string lock;
  std::string request;
};

bool MakeModemFiles(const char* name, ModemFiles* files) {
  std::string folder = SharedDataDirectory();
  if (folder.empty()) return false;
  folder += kModemFolder;
  folder += '/';
  if (!CreateFolders(folder.c_str(), false)) return false;
  char safe[128];
  MakePathSafeName(name ? name : "", safe, sizeof safe);
  // Upper case makes "Modem1" and "MODEM1" reach the same files on a case-sensitive file system.
  // The inner cast is needed because toupper is undefined for negative char values.
  for (char* p = safe; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  files->lock = folder + safe + kModemLockExtension;
  files->request = folder + safe + kModemRequestExtension;
  return true;
}

int OpenFile(const std::string& path) {
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, which would keep the
  // flock alive if this process died.
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
}

// A flock belongs to the open file, not to the process, so two threads that each open the file
// exclude one another as two processes do.
bool TryLock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool Stopped(volatile int32_t* stop_flag) { return stop_flag && *stop_flag != 0; }

}  // namespace

ModemAllocation* AllocateModem(const char* name, uint32_t seconds, volatile int32_t* stop_flag) {
  ModemFiles files;
  if (!MakeModemFiles(name, &files)) {
    WspLogFormat(kTag, "ModemAllocate - %s - the modem folder cannot be made", name ? name : "");
    return nullptr;
  }
  int lock_fd = OpenFile(files.lock);
  int request_fd = OpenFile(files.request);
  if (lock_fd < 0 || request_fd < 0) {
    WspLogFormat(kTag, "ModemAllocate - %s - %s", name ? name : "", std::strerror(errno));
    if (lock_fd >= 0) close(lock_fd);
    if (request_fd >= 0) close(request_fd);
    return nullptr;
  }
  bool held = TryLock(lock_fd);
  if (!held && seconds > 0 && !Stopped(stop_flag)) {
    WspLogFormat(kTag, "ModemAllocate - %s - busy, waiting up to %u seconds", name ? name : "", seconds);
    // The request mark: held (shared) for the whole wait.
    while (flock(request_fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    // A holder letting go closes its lock file: that close wakes the wait.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The watch stands before the loop's first try, so a holder that lets go between a try and the
    // poll has already queued an event. Without a watch the loop still works, by trying again
    // after each slice.
    if (watch >= 0) inotify_add_watch(watch, files.lock.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    const uint64_t deadline = GetTickCount64ms() + static_cast<uint64_t>(seconds) * 1000;
    for (;;) {
      held = TryLock(lock_fd);
      if (held || Stopped(stop_flag)) break;
      uint64_t now = GetTickCount64ms();
      // Tested after the try, so the lock gets a last chance once the final slice has passed.
      if (now >= deadline) break;
      int slice = static_cast<int>(std::min<uint64_t>(deadline - now, kStopFlagLookMs));
      if (watch >= 0) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, slice) > 0) {
          char events[4096];
          // Empties the non-blocking queue, as leftover events would make the next poll return at
          // once.
          while (read(watch, events, sizeof events) > 0) {
          }
        }
      } else {
        poll(nullptr, 0, slice);
      }
    }
    if (watch >= 0) close(watch);
    flock(request_fd, LOCK_UN);
  }
  if (!held) {
    WspLogFormat(kTag, "ModemAllocate - %s - %s", name ? name : "",
                 Stopped(stop_flag) ? "stopped" : "busy");
    close(lock_fd);
    close(request_fd);
    return nullptr;
  }
  WspLogFormat(kTag, "ModemAllocate - %s - OK", name ? name : "");
  return new ModemAllocation{kMagic, lock_fd, request_fd, name ? name : ""};
}

bool ModemIsRequested(ModemAllocation* allocation) {
  if (!allocation || allocation->magic != kMagic) return false;
  // Any waiter holds the request file shared: then it cannot be taken
  // exclusively.
  if (flock(allocation->request_fd, LOCK_EX | LOCK_NB) == 0) {
    // Dropped at once, because a new waiter's shared flock blocks while this probe holds the file.
    flock(allocation->request_fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

void ReleaseModem(ModemAllocation* allocation) {
  if (!allocation || allocation->magic != kMagic) return;
  WspLogFormat(kTag, "ModemRelease - %s", allocation->name.c_str());
  allocation->magic = 0;
  // Unlocked before the close, because the close is what wakes a waiter and the lock must be free
  // by then.
  flock(allocation->lock_fd, LOCK_UN);
  close(allocation->lock_fd);
  close(allocation->request_fd);
  delete allocation;
}
