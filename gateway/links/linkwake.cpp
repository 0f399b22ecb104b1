// The link threads' wake-ups and the list that WakeAllLinks signals.

#include "gateway/links/linkwake.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

// Shared by the signallers (every writer of a new queue file), taken alone
// only when a link thread's wake-up comes or goes.
std::shared_mutex& ListLock() {
  static std::shared_mutex lock;
  return lock;
}
std::vector<LinkWake*>& List() {
  static std::vector<LinkWake*> list;
  return list;
}

}  // namespace

LinkWake::LinkWake() : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  std::lock_guard<std::shared_mutex> lock(ListLock());
  List().push_back(this);
}

LinkWake::~LinkWake() {
  {
    std::lock_guard<std::shared_mutex> lock(ListLock());
    auto& list = List();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (event_ >= 0) close(event_);
}

void LinkWake::Signal() {
  if (pending_.exchange(true)) return;
  uint64_t one = 1;
  if (event_ >= 0) {
    ssize_t r = write(event_, &one, sizeof one);
    (void)r;  // a full counter is already a pending wake-up
  }
}

LinkWake::Woken LinkWake::WaitFor(int fd, int timeout_ms) {
  pollfd entries[2] = {{event_, POLLIN, 0}, {fd, POLLIN, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  int r;
  do {
    r = poll(entries, count, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return Woken::TimeLimit;
  if (entries[0].revents & POLLIN) {
    uint64_t value = 0;
    ssize_t got = read(event_, &value, sizeof value);
    (void)got;
    // Cleared after the read: a signal in between is not written, and what
    // it announces was done before it, so the thread, which looks after
    // this, sees it.
    pending_.store(false);
    return Woken::Signal;
  }
  return Woken::Descriptor;
}

bool LinkWake::Wait(int fd, int timeout_ms) { return WaitFor(fd, timeout_ms) != Woken::TimeLimit; }

void WakeAllLinks() {
  std::shared_lock<std::shared_mutex> lock(ListLock());
  for (LinkWake* wake : List()) wake->Signal();
}

void WakeLinksForQueueFile(const char* path) {
  const size_t length = path ? std::strlen(path) : 0;
  if (length >= 4 && strcasecmp(path + length - 4, ".req") == 0) WakeAllLinks();
}
