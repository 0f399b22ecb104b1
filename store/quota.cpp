#include "store/quota.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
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

// Reads the counters of an open quota file. False when it cannot be read
// whole: such a file is never written over with zeros.
bool ReadQuotaCounters(int fd, uint32_t counters[kDayCounterSlots]) {
  struct stat st;
  size_t expected = 0;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    expected = static_cast<size_t>(st.st_size) < kDayCounterFileSize
                   ? static_cast<size_t>(st.st_size)
                   : kDayCounterFileSize;
  }
  return ReadDayCounters(fd, counters) >= expected;
}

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

DayQuotaOutcome CheckDayQuotaFile(const char* path, uint32_t per_day, uint32_t per_month, uint32_t count,
                                  int check_only) {
  if (!path || !path[0]) return DayQuotaOutcome::Unusable;
  LocalTime today = GetLocalTimeNow();
  int fd = CreateFileWithRetry(path, O_RDWR | O_CREAT, kQuotaFileTimeoutMs);
  if (fd < 0) return DayQuotaOutcome::Unusable;
  uint32_t counters[kDayCounterSlots] = {};
  if (!ReadQuotaCounters(fd, counters)) {
    close(fd);
    return DayQuotaOutcome::Unusable;
  }

  int slot = GetDayCounterSlot(today);
  uint64_t today_count = counters[slot];
  uint64_t month_count = 0;
  int first = GetDayCounterSlot(today.Year, today.Month, 1);
  int last = GetDayCounterSlot(today.Year, today.Month, DaysInMonth(today.Year, today.Month));
  for (int s = first; s <= last; ++s) month_count += counters[s];

  DayQuotaOutcome outcome = DayQuotaOutcome::Allowed;
  if (today_count + count > per_day) {
    outcome = DayQuotaOutcome::OverDay;
  } else if (month_count + count > per_month) {
    outcome = DayQuotaOutcome::OverMonth;
  }
  if (outcome == DayQuotaOutcome::Allowed && !check_only) {
    uint64_t sum = today_count + count;
    counters[slot] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
    if (!WriteDayCounters(fd, counters)) {
      DebugLogFormat(kTag, "Quota file %s cannot be written; %u messages not counted", path, count);
    }
  }
  close(fd);
  return outcome;
}

void ReturnSMSQuota(const char* account, uint32_t count) {
  if (count == 0 || !account || account[0] == '\0' || IsLocalSystemAccount(account)) return;
  LocalTime today = GetLocalTimeNow();
  char path[kQueueFolderSize];
  if (!GetSMSQuotaFileName(account, today.Year, path, sizeof path)) return;
  int fd = CreateFileWithRetry(path, O_RDWR, kQuotaFileTimeoutMs);
  uint32_t counters[kDayCounterSlots] = {};
  if (fd < 0 || !ReadQuotaCounters(fd, counters)) {
    if (fd >= 0) close(fd);
    DebugLogFormat(kTag, "Quota file %s cannot be used; %u messages not given back", path, count);
    return;
  }
  int slot = GetDayCounterSlot(today);
  counters[slot] = counters[slot] > count ? counters[slot] - count : 0;
  if (!WriteDayCounters(fd, counters)) {
    DebugLogFormat(kTag, "Quota file %s cannot be written; %u messages not given back", path, count);
  }
  close(fd);
}
