// Named interface events: auto-reset events that one thread signals to wake
// another, named by an interface word and a link name. In one process they
// are a condition variable found by name. A signal for a name that has no
// event in this process leaves a marker file in the data folder, which a
// waiter of another process takes (deletes) as its signal.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/acct/acct_store.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"

struct InterfaceEvent {
  std::string name;
  std::string marker;
  int refs = 0;
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
};

namespace {

// How often a waiter looks for a marker file from another process.
constexpr uint32_t kMarkerPollMs = 200;

struct Registry {
  std::mutex mutex;
  std::map<std::string, InterfaceEvent*> events;
};

Registry& Events() {
  static auto* registry = new Registry;
  return *registry;
}

// The word and the link joined by a byte that neither contains.
std::string EventName(const char* word, const char* link) {
  return std::string(word ? word : "") + '\x1f' + (link ? link : "");
}

// The marker file of a name: a safe file name in the events folder.
std::string MarkerPath(const std::string& name) {
  std::string dir = acctlib::DataFolder();
  if (dir.empty()) return std::string();
  char safe[256];
  MakePathSafeName(name.c_str(), safe, sizeof safe);
  return dir + kInterfaceEventFolder + "/" + safe + ".EVT";
}

// Takes a marker left for this event by another process.
bool TakeMarker(const std::string& marker) {
  return !marker.empty() && unlink(marker.c_str()) == 0;
}

InterfaceEventHandle Acquire(const char* word, const char* link, bool create) {
  std::string name = EventName(word, link);
  Registry& reg = Events();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.events.find(name);
  if (it != reg.events.end()) {
    ++it->second->refs;
    return it->second;
  }
  if (!create) return nullptr;
  auto* ev = new InterfaceEvent;
  ev->name = name;
  ev->marker = MarkerPath(name);
  ev->refs = 1;
  // A marker from before this event existed is stale.
  if (!ev->marker.empty()) unlink(ev->marker.c_str());
  reg.events[name] = ev;
  return ev;
}

}  // namespace

extern "C" {

OXEL_EXPORT InterfaceEventHandle CreateEventForInterface(const char* word, const char* link) {
  return Acquire(word, link, true);
}

OXEL_EXPORT InterfaceEventHandle OpenEventForInterface(const char* word, const char* link) {
  return Acquire(word, link, false);
}

OXEL_EXPORT int SetEventForInterface(const char* word, const char* link) {
  std::string name = EventName(word, link);
  {
    Registry& reg = Events();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.events.find(name);
    if (it != reg.events.end()) {
      InterfaceEvent* ev = it->second;
      std::lock_guard<std::mutex> ev_lock(ev->mutex);
      ev->signalled = true;
      ev->cv.notify_one();
      return 1;
    }
  }
  std::string marker = MarkerPath(name);
  if (marker.empty() || !CreateFolders(marker.c_str(), true)) return 0;
  int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

OXEL_EXPORT int WaitEventForInterface(InterfaceEventHandle event, uint32_t timeout_ms) {
  if (!event) return 0;
  uint64_t deadline = GetTickCount64ms() + timeout_ms;
  std::unique_lock<std::mutex> lock(event->mutex);
  for (;;) {
    if (event->signalled) {
      event->signalled = false;
      return 1;
    }
    if (TakeMarker(event->marker)) return 1;
    uint64_t now = GetTickCount64ms();
    if (now >= deadline) return 0;
    uint64_t slice = std::min<uint64_t>(deadline - now, kMarkerPollMs);
    event->cv.wait_for(lock, std::chrono::milliseconds(slice));
  }
}

OXEL_EXPORT void CloseEventForInterface(InterfaceEventHandle event) {
  if (!event) return;
  Registry& reg = Events();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (--event->refs > 0) return;
  reg.events.erase(event->name);
  delete event;
}

}  // extern "C"
