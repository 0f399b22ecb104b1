#include "store/quota.h"

#include <algorithm>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/debuglog.h"
#include "common/text.h"
#include "store/accountdir.h"
#include "store/alerts.h"
#include "store/counters.h"
#include "store/queuedirs.h"
#include "store/storesettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kQuotaFileTimeoutMs = 30000;
constexpr char kTag[] = "CheckSMSQuota";

std::atomic<uint32_t> g_default_per_day{kUnlimitedMessages};
std::atomic<uint32_t> g_default_per_month{kUnlimitedMessages};

uint32_t LimitOf(uint32_t value) { return value == 0 ? kUnlimitedMessages : value; }

// A limit as the settings read it: leading digits after blanks; none, 0 or
// an overlong number held at 2147483647.
bool ParseLimit(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                std::string* used) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t n = 0;
  bool capped = false;
  size_t digits = 0;
  for (; i + digits < text.size() && text[i + digits] >= '0' && text[i + digits] <= '9'; ++digits) {
    n = n * 10 + static_cast<uint64_t>(text[i + digits] - '0');
    if (n > 0x7FFFFFFF) {
      n = 0x7FFFFFFF;
      capped = true;
    }
  }
  if (capped) {
    *reason = "out of range (0-2147483647)";
  } else if (i + digits < text.size()) {
    *reason = "not a number";
  }
  if (!reason->empty()) *used = n == 0 ? "unlimited" : std::to_string(n);
  *static_cast<uint32_t*>(field) = LimitOf(static_cast<uint32_t>(n));
  return true;
}

template <auto Field>
constexpr SettingRow<MessageLimitSettings> LimitRow(const char* key) {
  return {{.section = "SMSGW", .key = key, .type = SettingType::Custom, .def = "", .when = TakesEffect::Restart,
           .flags = kSettingEmptyIsMissing, .parse_reporting = ParseLimit},
          SettingFieldOf<Field>()};
}

const SettingRow<MessageLimitSettings> kLimitRows[] = {
    LimitRow<&MessageLimitSettings::DefaultMsgLimitPerDay>("DefaultMsgLimitPerDay"),
    LimitRow<&MessageLimitSettings::DefaultMsgLimitPerMonth>("DefaultMsgLimitPerMonth"),
};

unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  // Counter files know one leap rule: a year divisible by 4.
  if (month == 2 && year % 4 == 0) return 29;
  return kDays[month - 1];
}

// A quota file that cannot be used: an account with a limit is refused, one
// without is let through (its count is lost).
int QuotaFileUnusable(const char* account, const char* folder_name, bool limited, char* text,
                      size_t text_size) {
  DebugLogFormat(kTag, "Quota file of account %s cannot be used; %s", account,
                 limited ? "message refused" : "message not counted");
  if (!limited) return 1;
  char reason[300];
  std::snprintf(reason, sizeof reason, "Account %s:  message quota cannot be checked now.",
                account);
  CopyBounded(text, reason, text_size);
  RaiseQuotaAlert(folder_name, reason);
  return 0;
}

// Reads the counters of an open quota file of size bytes. False when it
// cannot be read whole: such a file is never written over with zeros.
bool ReadQuotaCounters(int fd, off_t size, uint32_t counters[kDayCounterSlots]) {
  size_t expected = 0;
  if (size > 0) {
    expected = static_cast<size_t>(size) < kDayCounterFileSize ? static_cast<size_t>(size) : kDayCounterFileSize;
  }
  return ReadDayCounters(fd, counters) >= expected;
}

// ---- Quota files kept open ------------------------------------------------------
//
// Every message counts against its account's quota file, so the file stays
// open between counts. Each count still takes the file's exclusive lock and
// then checks that the path still names the open file (same device and
// inode): a file deleted or replaced on disk is opened anew, so a count
// never lands in a file nobody reads. Threads of this process share the open
// file, and a lock on it does not keep them apart, so each kept file has its
// own mutex as well.

struct HeldQuotaFile {
  std::mutex Lock;
  int Fd = -1;
  dev_t Device = 0;
  ino_t Inode = 0;
};

constexpr size_t kMostHeldQuotaFiles = 256;

std::mutex g_held_mutex;
// Never freed: a child process started by fork leaves its parent's open
// files alone (sharing their locks with the parent would let both count at
// once) and starts an empty list of its own.
std::map<std::string, std::shared_ptr<HeldQuotaFile>>* g_held = nullptr;

void ForkPrepare() { g_held_mutex.lock(); }
void ForkParent() { g_held_mutex.unlock(); }
void ForkChild() {
  g_held = nullptr;
  g_held_mutex.unlock();
}

std::shared_ptr<HeldQuotaFile> HeldFileFor(const std::string& path) {
  static const int registered = pthread_atfork(ForkPrepare, ForkParent, ForkChild);
  (void)registered;
  std::lock_guard<std::mutex> lock(g_held_mutex);
  if (!g_held) g_held = new std::map<std::string, std::shared_ptr<HeldQuotaFile>>;
  auto found = g_held->find(path);
  if (found != g_held->end()) return found->second;
  if (g_held->size() >= kMostHeldQuotaFiles) {
    // Files nobody is counting in now are closed.
    for (auto it = g_held->begin(); it != g_held->end();) {
      if (it->second.use_count() == 1) {
        if (it->second->Fd >= 0) close(it->second->Fd);
        it = g_held->erase(it);
      } else {
        ++it;
      }
    }
  }
  auto held = std::make_shared<HeldQuotaFile>();
  (*g_held)[path] = held;
  return held;
}

// The kept file of path locked for one count (the caller holds held.Lock),
// opened anew (with open_flags) when none is kept or the path now names
// another file. *size receives its length. -1 when it cannot be opened or
// locked in time.
int LockHeldFile(HeldQuotaFile& held, const char* path, int open_flags, off_t* size) {
  if (held.Fd >= 0) {
    if (!LockDescriptor(held.Fd, kQuotaFileTimeoutMs)) return -1;
    struct stat now;
    if (stat(path, &now) == 0 && now.st_dev == held.Device && now.st_ino == held.Inode) {
      *size = now.st_size;
      return held.Fd;
    }
    close(held.Fd);
    held.Fd = -1;
  }
  int fd = CreateFileWithRetry(path, open_flags, kQuotaFileTimeoutMs);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  held.Fd = fd;
  held.Device = st.st_dev;
  held.Inode = st.st_ino;
  *size = st.st_size;
  return fd;
}

// This month's total of the counters of today's year.
uint64_t MonthCount(const uint32_t counters[kDayCounterSlots], const LocalTime& today) {
  uint64_t month_count = 0;
  int first = GetDayCounterSlot(today.Year, today.Month, 1);
  int last = GetDayCounterSlot(today.Year, today.Month, DaysInMonth(today.Year, today.Month));
  for (int s = first; s <= last; ++s) month_count += counters[s];
  return month_count;
}

// The lock of one count on a kept file, given back however the count ends.
struct HeldQuotaLock {
  std::shared_ptr<HeldQuotaFile> held;
  std::unique_lock<std::mutex> guard;
  int fd = -1;
  off_t size = 0;
  HeldQuotaLock(const char* path, int open_flags) : held(HeldFileFor(path)), guard(held->Lock) {
    fd = LockHeldFile(*held, path, open_flags, &size);
  }
  ~HeldQuotaLock() {
    if (fd >= 0) UnlockDescriptor(fd);
  }
  HeldQuotaLock(const HeldQuotaLock&) = delete;
  HeldQuotaLock& operator=(const HeldQuotaLock&) = delete;
};

}  // namespace

void SetSMSMessageLimitDefaults(uint32_t per_day, uint32_t per_month) {
  g_default_per_day = LimitOf(per_day);
  g_default_per_month = LimitOf(per_month);
}

std::span<const SettingRow<MessageLimitSettings>> MessageLimitSettingRows() { return kLimitRows; }

void LoadMessageLimitSettingsFrom(const SettingsFile& smsgw, MessageLimitSettings* out, SettingReports* reports) {
  MessageLimitSettings s{};
  LoadSettingsRecord(kLimitRows, {&smsgw}, nullptr, nullptr, &s, reports);
  *out = s;
}

void LoadSMSMessageLimitDefaults() {
  MessageLimitSettings s{};
  LoadMessageLimitSettingsFrom(CurrentStoreConfig()->Smsgw, &s, nullptr);
  SetSMSMessageLimitDefaults(s.DefaultMsgLimitPerDay, s.DefaultMsgLimitPerMonth);
}

void GetSMSMessageLimits(const char* account, uint32_t* per_day, uint32_t* per_month) {
  uint32_t day = g_default_per_day;
  uint32_t month = g_default_per_month;
  if (day != kUnlimitedMessages && month != kUnlimitedMessages && account && account[0]) {
    SMSUserFileHandle users = nullptr;
    if (SMSOpenUserFile(&users, SMS_GENERIC_READ)) {
      SMSAccountRecord record;
      if (SMSFindUserRecord(users, account, &record)) {
        int32_t own_day = record.MessageLimitPerDay;
        int32_t own_month = record.MessageLimitPerMonth;
        if (own_day != 0) day = static_cast<uint32_t>(own_day);
        if (own_month != 0) month = static_cast<uint32_t>(own_month);
      }
      SMSCloseUserFile(users);
    }
  }
  if (per_day) *per_day = day;
  if (per_month) *per_month = month;
}

int GetSMSQuotaFileName(const char* account, unsigned year, char* out, size_t out_size) {
  char name[16];
  std::snprintf(name, sizeof name, "%u.QTA", year);
  return GetAccountFilePath(account, name, out, out_size);
}

int CheckSMSQuota(const char* account, char* text, size_t text_size, uint32_t count,
                  int check_only) {
  if (text && text_size > 0) text[0] = '\0';
  if (!account || account[0] == '\0' || IsLocalSystemAccount(account)) return 1;

  LocalTime today = GetLocalTimeNow();
  uint32_t per_day = kUnlimitedMessages;
  uint32_t per_month = kUnlimitedMessages;
  GetSMSMessageLimits(account, &per_day, &per_month);
  bool limited = per_day != kUnlimitedMessages || per_month != kUnlimitedMessages;

  char folder_name[sizeof(SMSAccountRecord::UserName)];
  GetAccountFolderName(account, folder_name, sizeof folder_name);
  char path[kQueueFolderSize];
  DayQuotaOutcome outcome = DayQuotaOutcome::Unusable;
  if (GetSMSQuotaFileName(account, today.Year, path, sizeof path)) {
    outcome = CheckDayQuotaFile(path, per_day, per_month, count, check_only);
  }
  if (outcome == DayQuotaOutcome::Unusable) {
    return QuotaFileUnusable(account, folder_name, limited, text, text_size);
  }
  if (outcome == DayQuotaOutcome::Allowed) return 1;
  char reason[300];
  std::snprintf(reason, sizeof reason,
                "Account %s:  message quota exceeded.  Account can send no more than %u messages per %s.",
                account, outcome == DayQuotaOutcome::OverDay ? per_day : per_month,
                outcome == DayQuotaOutcome::OverDay ? "day" : "month");
  CopyBounded(text, reason, text_size);
  RaiseQuotaAlert(folder_name, reason);
  return 0;
}

namespace {

// The count of CheckDayQuotaFile for least messages; when they fit and
// check_only is 0, up to most are booked, as many as both limits leave room
// for. *booked: how many were added to today's counter (0 when a count could
// not be written, which is logged).
DayQuotaOutcome BookDayQuota(const char* path, uint32_t per_day, uint32_t per_month, uint32_t least, uint32_t most,
                             int check_only, uint32_t* booked) {
  *booked = 0;
  if (!path || !path[0]) return DayQuotaOutcome::Unusable;
  LocalTime today = GetLocalTimeNow();
  HeldQuotaLock locked(path, O_RDWR | O_CREAT);
  const int fd = locked.fd;
  if (fd < 0) return DayQuotaOutcome::Unusable;
  uint32_t counters[kDayCounterSlots] = {};
  if (!ReadQuotaCounters(fd, locked.size, counters)) return DayQuotaOutcome::Unusable;

  const int slot = GetDayCounterSlot(today);
  const uint64_t today_count = counters[slot];
  const uint64_t month_count = MonthCount(counters, today);
  if (today_count + least > per_day) return DayQuotaOutcome::OverDay;
  if (month_count + least > per_month) return DayQuotaOutcome::OverMonth;
  if (check_only) return DayQuotaOutcome::Allowed;
  const uint64_t room = std::min<uint64_t>({most, per_day - today_count, per_month - month_count});
  const uint64_t sum = today_count + room;
  counters[slot] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
  if (!WriteDayCounters(fd, counters)) {
    DebugLogFormat(kTag, "Quota file %s cannot be written; %u messages not counted", path,
                   static_cast<unsigned>(room));
  } else {
    *booked = static_cast<uint32_t>(room);
  }
  return DayQuotaOutcome::Allowed;
}

}  // namespace

DayQuotaOutcome CheckDayQuotaFile(const char* path, uint32_t per_day, uint32_t per_month, uint32_t count,
                                  int check_only) {
  uint32_t booked = 0;
  return BookDayQuota(path, per_day, per_month, count, count, check_only, &booked);
}

uint32_t TakeSMSQuotaBlock(const char* account, uint32_t wanted) {
  if (wanted == 0 || !account || account[0] == '\0' || IsLocalSystemAccount(account)) return 0;
  uint32_t per_day = kUnlimitedMessages;
  uint32_t per_month = kUnlimitedMessages;
  GetSMSMessageLimits(account, &per_day, &per_month);
  char path[kQueueFolderSize];
  uint32_t booked = 0;
  if (GetSMSQuotaFileName(account, GetLocalTimeNow().Year, path, sizeof path)) {
    BookDayQuota(path, per_day, per_month, 1, wanted, 0, &booked);
  }
  return booked;
}

void ReturnSMSQuota(const char* account, uint32_t count) {
  if (count == 0 || !account || account[0] == '\0' || IsLocalSystemAccount(account)) return;
  LocalTime today = GetLocalTimeNow();
  char path[kQueueFolderSize];
  if (!GetSMSQuotaFileName(account, today.Year, path, sizeof path)) return;
  HeldQuotaLock locked(path, O_RDWR);
  const int fd = locked.fd;
  uint32_t counters[kDayCounterSlots] = {};
  if (fd < 0 || !ReadQuotaCounters(fd, locked.size, counters)) {
    DebugLogFormat(kTag, "Quota file %s cannot be used; %u messages not given back", path, count);
    return;
  }
  int slot = GetDayCounterSlot(today);
  counters[slot] = counters[slot] > count ? counters[slot] - count : 0;
  if (!WriteDayCounters(fd, counters)) {
    DebugLogFormat(kTag, "Quota file %s cannot be written; %u messages not given back", path, count);
  }
}
