#include "store/counters.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/heap.h"
#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"

// ---- The counter file -------------------------------------------------------

namespace {

constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

void EncodeCounters(const uint32_t counters[kDayCounterSlots], uint8_t* bytes) {
  for (int i = 0; i < kDayCounterSlots; ++i) {
    uint32_t v = counters[i];
    bytes[4 * i] = static_cast<uint8_t>(v);
    bytes[4 * i + 1] = static_cast<uint8_t>(v >> 8);
    bytes[4 * i + 2] = static_cast<uint8_t>(v >> 16);
    bytes[4 * i + 3] = static_cast<uint8_t>(v >> 24);
  }
}

void DecodeCounters(const uint8_t* bytes, uint32_t counters[kDayCounterSlots]) {
  for (int i = 0; i < kDayCounterSlots; ++i) {
    counters[i] = static_cast<uint32_t>(bytes[4 * i]) |
                  static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                  static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
                  static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
  }
}

// pwrite of every byte, retrying short and interrupted writes.
int WriteAllAt(int fd, const uint8_t* data, size_t len, off_t offset) {
  while (len > 0) {
    ssize_t n = pwrite(fd, data, len, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) return 0;
    data += n;
    len -= static_cast<size_t>(n);
    offset += n;
  }
  return 1;
}

}  // namespace

int GetDayCounterSlot(unsigned year, unsigned month, unsigned day) {
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  if (day < 1) day = 1;
  if (day > 31) day = 31;
  int slot = kDaysBeforeMonth[month - 1] + static_cast<int>(day) - 1;
  if (year % 4 == 0 && month > 2) ++slot;
  // 31 December of a leap year is the last slot; nothing lies beyond it.
  return slot < kDayCounterSlots ? slot : kDayCounterSlots - 1;
}

int GetDayCounterSlot(const LocalTime& date) {
  return GetDayCounterSlot(date.Year, date.Month, date.Day);
}

size_t ReadDayCounters(int fd, uint32_t counters[kDayCounterSlots]) {
  uint8_t bytes[kDayCounterFileSize];
  EncodeCounters(counters, bytes);
  size_t got = 0;
  while (got < kDayCounterFileSize) {
    ssize_t n = pread(fd, bytes + got, kDayCounterFileSize - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  DecodeCounters(bytes, counters);
  return got;
}

int WriteDayCounters(int fd, const uint32_t counters[kDayCounterSlots]) {
  uint8_t bytes[kDayCounterFileSize];
  EncodeCounters(counters, bytes);
  return WriteAllAt(fd, bytes, sizeof bytes, 0);
}

int OpenDayCounterFile(const char* path) {
  if (!path || !*path) return -1;
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int ReadDayCounterFile(const char* path, uint32_t counters[kDayCounterSlots]) {
  std::memset(counters, 0, sizeof(uint32_t) * kDayCounterSlots);
  if (!path || !*path) return 0;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  ReadDayCounters(fd, counters);
  close(fd);
  return 1;
}

// ---- Which program counts ---------------------------------------------------

namespace {

struct CounterProfile {
  const char* const* Names;
  int TypeCount;
  int FirstCurrentValueType;  // types from here on count a current value in slot 0
  bool WriteThrough;          // each count goes to the file at once
  bool CountsQueues;          // the queue sizes are rebuilt at start
  const char* RoutePrefix;    // before the link or route name of a route counter file
};

constexpr const char* kGatewayNames[kStatsCounterTypes] = {
    "SMSSUBMIT", "SMSSENT",  "SMSRECEIVED", "SMSFAILED",   "SMSRETRY",
    "MMSIN-MODEM", "SMSQSIZE", "SMSINQSIZE", "SMSRCPTQSIZE"};
constexpr const char* kMmscNames[] = {"MMSIN-USER",  "MMSIN-VASP",  "MMSOUT-MMSC",
                                      "MMSOUT-VASP", "MMSOUT-SMTP", "MMSRETRIEVED"};

constexpr CounterProfile kGatewayProfile = {kGatewayNames, kStatsCounterTypes, SMSQSIZE,
                                            false, true, ""};
constexpr CounterProfile kMmscProfile = {kMmscNames, 6, 6, true, false, "MMSCROUTE--"};

// Chosen by main before any thread runs.
const CounterProfile* g_profile = &kGatewayProfile;

// ---- Statistics state ----

struct StatsCounterState {
  std::mutex Lock;
  uint32_t Counters[kDayCounterSlots] = {};
  int Handle = -1;
  bool Dirty = false;
  unsigned OpenYear = 0;  // the year whose file is open
};

StatsCounterState g_stats[kStatsCounterTypes];
// Serialises the change of year; g_year is the year of the open files (0 until
// the first count).
std::mutex g_year_lock;
std::atomic<unsigned> g_year{0};

bool IsCurrentValueType(int type) { return type >= g_profile->FirstCurrentValueType; }

// <private data>STATS/ ; returns 0 when the private data folder is unknown.
int GetStatsFolder(char* out, size_t out_size) {
  char base[OXELACCT_PATH_SIZE];
  if (!GetPrivateDataDirectory(base) || !base[0]) return 0;
  int n = std::snprintf(out, out_size, "%s%s/", base, kStatsFolder);
  return n > 0 && static_cast<size_t>(n) < out_size;
}

int GetStatsFileName(int type, unsigned year, char* out, size_t out_size) {
  char folder[OXELACCT_PATH_SIZE];
  if (!GetStatsFolder(folder, sizeof folder)) return 0;
  int n = IsCurrentValueType(type)
              ? std::snprintf(out, out_size, "%s%s.CTR", folder, g_profile->Names[type])
              : std::snprintf(out, out_size, "%s%s-%u.CTR", folder, g_profile->Names[type], year);
  return n > 0 && static_cast<size_t>(n) < out_size;
}

// Under the type's lock: writes the counters back when changed and closes
// the file.
void CloseStatsFileLocked(StatsCounterState& s) {
  if (s.Handle >= 0) {
    if (s.Dirty) WriteDayCounters(s.Handle, s.Counters);
    close(s.Handle);
  }
  s.Handle = -1;
  s.Dirty = false;
  s.OpenYear = 0;
}

// Under the type's lock: opens the type's file of the year. A file shorter
// than a whole counter file is not trusted: it is reset to zeros on disk.
void OpenStatsFileLocked(int type, StatsCounterState& s, unsigned year) {
  char folder[OXELACCT_PATH_SIZE];
  char path[OXELACCT_PATH_SIZE + 64];
  if (!GetStatsFolder(folder, sizeof folder)) return;
  if (!PathIsFolder(folder)) CreateFolders(folder, false);
  if (!GetStatsFileName(type, year, path, sizeof path)) return;
  int fd = OpenDayCounterFile(path);
  if (fd < 0) return;
  if (ReadDayCounters(fd, s.Counters) < kDayCounterFileSize) {
    std::memset(s.Counters, 0, sizeof s.Counters);
    WriteDayCounters(fd, s.Counters);
    fdatasync(fd);
  }
  s.Handle = fd;
  s.Dirty = false;
  s.OpenYear = year;
}

// At the first count of a new year every open statistics file is written
// back and closed, so each type opens its file of the new year at its next
// count.
void ChangeYearIfNeeded(LocalTime* now) {
  if (g_year.load() == now->Year) return;
  std::lock_guard<std::mutex> year_guard(g_year_lock);
  *now = GetLocalTimeNow();
  if (g_year.load() == now->Year) return;
  for (int t = 0; t < g_profile->TypeCount; ++t) {
    std::lock_guard<std::mutex> g(g_stats[t].Lock);
    CloseStatsFileLocked(g_stats[t]);
  }
  g_year.store(now->Year);
}

void ChangeStatsCounter(int type, uint32_t n, bool subtract) {
  if (type < 0 || type >= g_profile->TypeCount) return;
  LocalTime now = GetLocalTimeNow();
  ChangeYearIfNeeded(&now);
  int slot = IsCurrentValueType(type) ? 0 : GetDayCounterSlot(now);
  StatsCounterState& s = g_stats[type];
  std::lock_guard<std::mutex> g(s.Lock);
  // Another thread may have opened the file for the other side of a change of
  // year a moment ago.
  if (s.Handle >= 0 && s.OpenYear != now.Year) CloseStatsFileLocked(s);
  if (s.Handle < 0) OpenStatsFileLocked(type, s, now.Year);
  if (s.Handle < 0) return;
  uint32_t& c = s.Counters[slot];
  if (subtract) {
    c = c > n ? c - n : 0;
  } else {
    c += n;
  }
  s.Dirty = true;
  if (g_profile->WriteThrough) {
    uint8_t bytes[4] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                        static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 24)};
    // A failed write stays marked, so the flush tries the whole file again.
    if (WriteAllAt(s.Handle, bytes, sizeof bytes, static_cast<off_t>(slot) * 4)) s.Dirty = false;
  }
}

// ---- Route counter state ----

std::mutex g_route_lock;          // the list and every node's fields
std::mutex g_route_flush_lock;    // one flush or close at a time
RouteCounterFile* g_route_head = nullptr;

int BuildRouteCounterFileName(const char* link_name, unsigned year, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  char base[OXELACCT_PATH_SIZE];
  if (!GetPrivateDataDirectory(base) || !base[0]) return 0;
  // ":", "/" and "\" become "-"; the safe-name helper does that and also keeps
  // a name of dots or control characters from leaving the folder.
  char safe[OXELACCT_PATH_SIZE];
  MakePathSafeName(link_name ? link_name : "", safe, sizeof safe);
  int n = std::snprintf(out, out_size, "%s%s%s-%u.CTR", base, g_profile->RoutePrefix, safe, year);
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

}  // namespace

const char* GetStatsCounterName(int type) {
  if (type < 0 || type >= g_profile->TypeCount) return nullptr;
  return g_profile->Names[type];
}

void UseMMSCCounters() { g_profile = &kMmscProfile; }

void InitStatsCounters() {
  for (int t = 0; t < kStatsCounterTypes; ++t) {
    std::lock_guard<std::mutex> g(g_stats[t].Lock);
    if (g_stats[t].Handle >= 0) close(g_stats[t].Handle);
    g_stats[t].Handle = -1;
    g_stats[t].Dirty = false;
    g_stats[t].OpenYear = 0;
    std::memset(g_stats[t].Counters, 0, sizeof g_stats[t].Counters);
  }
  g_year.store(0);
  if (!g_profile->CountsQueues) return;
  // The queue sizes are rebuilt from what lies in the folders.
  for (int t = g_profile->FirstCurrentValueType; t < g_profile->TypeCount; ++t) {
    char path[OXELACCT_PATH_SIZE + 64];
    if (GetStatsFileName(t, 0, path, sizeof path)) unlink(path);
  }
}

void AddStatsCounter(StatsCounterType type, uint32_t n) {
  ChangeStatsCounter(static_cast<int>(type), n, false);
}

void AddStatsCounter(MmscCounterType type, uint32_t n) {
  ChangeStatsCounter(static_cast<int>(type), n, false);
}

void SubtractStatsCounter(StatsCounterType type, uint32_t n) {
  ChangeStatsCounter(static_cast<int>(type), n, true);
}

uint32_t GetStatsCounter(StatsCounterType type) {
  int t = static_cast<int>(type);
  if (t < 0 || t >= g_profile->TypeCount) return 0;
  LocalTime now = GetLocalTimeNow();
  StatsCounterState& s = g_stats[t];
  std::lock_guard<std::mutex> g(s.Lock);
  if (IsCurrentValueType(t)) return s.Counters[0];
  if (s.Handle < 0 || s.OpenYear != now.Year) return 0;
  return s.Counters[GetDayCounterSlot(now)];
}

void FlushStatsCounters() {
  for (int t = 0; t < g_profile->TypeCount; ++t) {
    StatsCounterState& s = g_stats[t];
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.Dirty || s.Handle < 0) continue;
    // A failed write stays marked and is tried again at the next flush.
    s.Dirty = !WriteDayCounters(s.Handle, s.Counters);
  }
  FlushRouteCounters();
}

void CloseStatsCounters() {
  FlushStatsCounters();
  for (int t = 0; t < kStatsCounterTypes; ++t) {
    std::lock_guard<std::mutex> g(g_stats[t].Lock);
    CloseStatsFileLocked(g_stats[t]);
  }
  g_year.store(0);
  CloseRouteCounters();
}

// ---- Route counters ---------------------------------------------------------

int GetRouteCounterFileName(const char* link_name, char* out, size_t out_size) {
  return BuildRouteCounterFileName(link_name, GetLocalTimeNow().Year, out, out_size);
}

RouteCounterFile* AcquireRouteCounter(const char* path) {
  if (!path || !*path) return nullptr;
  std::lock_guard<std::mutex> g(g_route_lock);
  RouteCounterFile* node = g_route_head;
  while (node && std::strcmp(node->Path, path) != 0) node = node->Next;
  if (!node) {
    // Nodes live until the process ends; callers may keep the pointer.
    node = static_cast<RouteCounterFile*>(GWmalloc(sizeof(RouteCounterFile)));
    if (!node) return nullptr;
    CopyBounded(node->Path, path, sizeof node->Path);
    node->Handle = -1;
    node->Next = g_route_head;
    g_route_head = node;
  }
  if (node->Handle < 0) {
    node->Handle = OpenDayCounterFile(node->Path);
    // A short file replaces only the counters it holds.
    if (node->Handle >= 0) ReadDayCounters(node->Handle, node->Counters);
  }
  ++node->UseCount;
  return node;
}

void ReleaseRouteCounter(RouteCounterFile* node) {
  if (!node) return;
  std::lock_guard<std::mutex> g(g_route_lock);
  node->LastUse = ClockNowSeconds();
  if (node->UseCount > 0) --node->UseCount;
}

void AddRouteCounter(const char* link_name, uint32_t n) {
  LocalTime now = GetLocalTimeNow();
  char path[OXELACCT_PATH_SIZE];
  if (!BuildRouteCounterFileName(link_name, now.Year, path, sizeof path)) return;
  RouteCounterFile* node = AcquireRouteCounter(path);
  if (!node) return;
  {
    std::lock_guard<std::mutex> g(g_route_lock);
    node->Counters[GetDayCounterSlot(now)] += n;
    node->Dirty = 1;
  }
  ReleaseRouteCounter(node);
}

void FlushRouteCounters() {
  std::lock_guard<std::mutex> flush_guard(g_route_flush_lock);
  std::unique_lock<std::mutex> g(g_route_lock);
  for (RouteCounterFile* node = g_route_head; node; node = node->Next) {
    if (!node->Dirty || node->Handle < 0) continue;
    // The write runs outside the list lock on a copy taken under it; a count
    // made meanwhile marks the node again.
    node->Dirty = 0;
    int fd = node->Handle;
    uint32_t copy[kDayCounterSlots];
    std::memcpy(copy, node->Counters, sizeof copy);
    g.unlock();
    int ok = WriteDayCounters(fd, copy);
    g.lock();
    if (!ok) node->Dirty = 1;
  }
  int64_t now = ClockNowSeconds();
  for (RouteCounterFile* node = g_route_head; node; node = node->Next) {
    // A node with unwritten counts stays open: reopening would read the file
    // over them.
    if (node->Handle >= 0 && node->UseCount == 0 && !node->Dirty && now - node->LastUse > 300) {
      close(node->Handle);
      node->Handle = -1;
    }
  }
}

void CloseRouteCounters() {
  std::lock_guard<std::mutex> flush_guard(g_route_flush_lock);
  std::lock_guard<std::mutex> g(g_route_lock);
  for (RouteCounterFile* node = g_route_head; node; node = node->Next) {
    if (node->Handle < 0) continue;
    if (node->Dirty) WriteDayCounters(node->Handle, node->Counters);
    close(node->Handle);
    node->Handle = -1;
    node->Dirty = 0;
  }
}
