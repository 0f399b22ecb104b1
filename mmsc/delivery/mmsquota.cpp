/*
 * Decides whether an account may send a number of messages, and keeps the counts this rests on.
 * CheckMmsQuota passes VASP: accounts to CheckVASPInQuota and handles ordinary users itself; both
 * use ApplyQuota, which consults a quota file per year, words the refusal and raises an alert.
 * VASP accounts can also pay from a credit file, in the order check, charge, count. check_only
 * asks for a trial without counting or charging. An empty path stands for a file that cannot be
 * used.
 */
#include "mmsc/delivery/mmsquota.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/debuglog.h"
#include "common/text.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "store/alerts.h"
#include "store/credits.h"
#include "store/mmscuserdir.h"
#include "store/quota.h"

namespace {

constexpr char kTag[] = "CheckMmsQuota";
constexpr char kCreditFileName[] = "MMS.CTR";
constexpr uint32_t kCreditFileTimeoutMs = 30000;

// Accepts a name just when MakePathSafeName leaves it unchanged, so that an altered name cannot
// lead into another account's folder. The length cap keeps it inside the buffer.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  char safe[256];
  MakePathSafeName(name.c_str(), safe, sizeof safe);
  return name == safe;
}

std::string WithoutVaspPrefix(const char* name) {
  if (!name) return "";
  // 5 is the length of "VASP:". "VASP:news" and "news" both give "news", so callers may pass
  // either form.
  return IsVaspAddress(name) ? std::string(name + 5) : std::string(name);
}

// GetVASPConfigDir + folder + "/" + name + "/"; empty for a name that is no
// plain folder name.
std::string VaspFolder(const char* folder, const std::string& name) {
  if (!IsPlainName(name)) return "";
  return GetVASPConfigDir() + folder + "/" + name + "/";
}

std::string UserFolder(const std::string& user) {
  if (user.empty()) return "";
  return GetMMSCUserDirectory(GetMMSCUsersRoot(), user, true);
}

std::string SafeUserName(const std::string& user) {
  char safe[256];
  MakePathSafeName(user.c_str(), safe, sizeof safe);
  return safe;
}

// A limit of [MMSC]: the leading digits after blanks; empty or 0: none.
uint32_t DefaultLimit(const MmscConfig& config, const char* key) {
  std::string value;
  if (!config.Mmsc.ini.Find("MMSC", key, &value)) return kUnlimitedMessages;
  const char* p = SkipBlanks(value.c_str());
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Capped in the loop, so a long row of digits cannot overflow n. "250 a day" gives 250; a
    // value without leading digits gives no limit.
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  }
  return n == 0 ? kUnlimitedMessages : static_cast<uint32_t>(n);
}

void SetText(char* text, size_t text_size, const char* value) {
  if (text && text_size) CopyBounded(text, value, text_size);
}

// The refusal text of an outcome, with the limit it broke.
void QuotaText(const char* kind, const char* account, DayQuotaOutcome outcome, uint32_t per_day,
               uint32_t per_month, char* out, size_t out_size) {
  // Anything but Unusable and OverDay is worded as the monthly limit, so Allowed must not come
  // here.
  if (outcome == DayQuotaOutcome::Unusable) {
    std::snprintf(out, out_size, "%s Account %s:  message quota cannot be checked now.", kind, account);
    return;
  }
  bool day = outcome == DayQuotaOutcome::OverDay;
  std::snprintf(out, out_size,
                "%s Account %s:  message quota exceeded.  Account can generate no more than %u messages per %s.",
                kind, account, day ? per_day : per_month, day ? "day" : "month");
}

// One quota rule for both kinds of account: true when allowed. A check of a
// limited account whose file cannot be used is refused; a count that cannot
// be made is logged.
bool ApplyQuota(const char* kind, const char* account, const std::string& path, uint32_t per_day,
                uint32_t per_month, uint32_t count, bool check_only, char* text, size_t text_size,
                void (*alert)(const char*, const char*)) {
  bool limited = per_day != kUnlimitedMessages || per_month != kUnlimitedMessages;
  DayQuotaOutcome outcome = path.empty() ? DayQuotaOutcome::Unusable
                                         : CheckDayQuotaFile(path.c_str(), per_day, per_month, count, check_only);
  if (outcome == DayQuotaOutcome::Allowed) return true;
  // An unusable file refuses just one case: a limited account in a trial call. An unlimited
  // account without a path passes without a log line.
  if (outcome == DayQuotaOutcome::Unusable && (!limited || !check_only)) {
    if (!path.empty() || limited) {
      DebugLogFormat(kTag, "Quota file of %s account %s cannot be used; %u messages not counted", kind, account,
                     count);
    }
    return true;
  }
  // Has its own buffer, so the alert gets the reason even if the caller passed no text buffer or a
  // short one.
  char reason[kMmsQuotaTextSize];
  QuotaText(kind, account, outcome, per_day, per_month, reason, sizeof reason);
  SetText(text, text_size, reason);
  alert(account, reason);
  return false;
}

// Local time picks the quota file, so a new year starts a new file.
unsigned ThisYear() { return GetLocalTimeNow().Year; }

}  // namespace

bool IsVaspAddress(const char* address) { return address && TextStartsWithNoCase(address, "VASP:"); }

std::string MmsUserQuotaFile(const char* user, unsigned year) {
  std::string folder = UserFolder(user ? user : "");
  if (folder.empty()) return "";
  // The return above also covers a null user, which must not reach SafeUserName. User "anna" in
  // 2024 gets "anna-2024.QTA".
  return folder + SafeUserName(user) + "-" + std::to_string(year) + ".QTA";
}

std::string VaspInQuotaFile(const char* account, unsigned year) {
  std::string folder = VaspFolder(kVaspInFolder, WithoutVaspPrefix(account));
  return folder.empty() ? "" : folder + std::to_string(year) + ".QTA";
}

std::string VaspOutQuotaFile(const char* route, unsigned year) {
  std::string folder = VaspFolder(kVaspOutFolder, WithoutVaspPrefix(route));
  return folder.empty() ? "" : folder + std::to_string(year) + ".QTA";
}

// Has no year in its name, so unlike the quota files it carries on from one year to the next.
std::string VaspCreditFile(const char* account) {
  std::string folder = VaspFolder(kVaspInFolder, WithoutVaspPrefix(account));
  return folder.empty() ? "" : folder + kCreditFileName;
}

// The user's record is looked up if both configured defaults are limits; with either one
// unlimited, the defaults stand as they are. Both output pointers may be null.
void GetMmsMessageLimits(const char* user, uint32_t* per_day, uint32_t* per_month) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  uint32_t day = DefaultLimit(*config, "DefaultMsgLimitPerDay");
  uint32_t month = DefaultLimit(*config, "DefaultMsgLimitPerMonth");
  if (day != kUnlimitedMessages && month != kUnlimitedMessages && user && user[0]) {
    MmscUserRecord record;
    if (MMSCFindUserRecord(user, &record)) {
      int32_t own_day = record.MessageLimitPerDay;
      int32_t own_month = record.MessageLimitPerMonth;
      // 0 in the record keeps the default. Other values are converted as they are, so -1 becomes
      // 4294967295.
      if (own_day != 0) day = static_cast<uint32_t>(own_day);
      if (own_month != 0) month = static_cast<uint32_t>(own_month);
    }
  }
  if (per_day) *per_day = day;
  if (per_month) *per_month = month;
}

// Starts from no limit and not from the configured defaults, so an account without a record is
// unlimited.
void GetVaspMessageLimits(const char* account, uint32_t* per_day, uint32_t* per_month) {
  uint32_t day = kUnlimitedMessages;
  uint32_t month = kUnlimitedMessages;
  VASPAccountRecord record;
  std::string name = WithoutVaspPrefix(account);
  if (!name.empty() && VASPFindUserRecord(name.c_str(), &record)) {
    int32_t own_day = record.MessageLimitPerDay;
    int32_t own_month = record.MessageLimitPerMonth;
    if (own_day != 0) day = static_cast<uint32_t>(own_day);
    if (own_month != 0) month = static_cast<uint32_t>(own_month);
  }
  if (per_day) *per_day = day;
  if (per_month) *per_month = month;
}

// text is emptied first, so an allowed call leaves no old refusal in it. An empty account, the own
// submitter and DisableMMSUserStats return before the quota file is used, so nothing is counted
// for them.
bool CheckMmsQuota(const char* account, uint32_t count, bool check_only, char* text, size_t text_size) {
  if (text && text_size) text[0] = '\0';
  if (IsVaspAddress(account)) return CheckVASPInQuota(account, count, check_only, text, text_size);
  if (!account || !account[0] || IsMmscOwnSubmitter(account)) return true;
  if (CurrentMmscConfig()->Values.DisableMMSUserStats) return true;
  uint32_t per_day = kUnlimitedMessages;
  uint32_t per_month = kUnlimitedMessages;
  GetMmsMessageLimits(account, &per_day, &per_month);
  return ApplyQuota("MMS", account, MmsUserQuotaFile(account, ThisYear()), per_day, per_month, count, check_only,
                    text, text_size, RaiseMmsQuotaAlert);
}

bool CheckVASPInQuota(const char* account, uint32_t count, bool check_only, char* text, size_t text_size) {
  if (text && text_size) text[0] = '\0';
  std::string name = WithoutVaspPrefix(account);
  uint32_t per_day = kUnlimitedMessages;
  uint32_t per_month = kUnlimitedMessages;
  GetVaspMessageLimits(name.c_str(), &per_day, &per_month);
  // Worked out once, so check and count use the same file even if the year turns between them.
  std::string path = VaspInQuotaFile(name.c_str(), ThisYear());
  // Checked first, counted after the credit was charged: a message the
  // credit does not cover is not counted, and one the quota refuses is not
  // charged.
  if (!ApplyQuota("VASP", name.c_str(), path, per_day, per_month, count, true, text, text_size,
                  RaiseVASPQuotaAlert)) {
    return false;
  }
  // A negative result means refusal, so the constants for untracked and local accounts must not be
  // negative.
  if (ChargeVASPCredit(name.c_str(), text, text_size, count, check_only) < 0) return false;
  if (!check_only) {
    // Counted without limits, because the quota was checked above and the credit is already
    // charged. A failure is logged and the message still goes.
    if (path.empty() ||
        CheckDayQuotaFile(path.c_str(), kUnlimitedMessages, kUnlimitedMessages, count, 0) != DayQuotaOutcome::Allowed) {
      DebugLogFormat(kTag, "Quota file of VASP account %s cannot be used; %u messages not counted", name.c_str(),
                     count);
    }
  }
  return true;
}

// Keeps a tally and enforces nothing: the result is true on every path, and a trial call leaves
// the file alone.
bool CountVASPOutMessage(const char* route, uint32_t count, bool check_only) {
  if (check_only) return true;
  std::string path = VaspOutQuotaFile(route, ThisYear());
  if (path.empty() ||
      CheckDayQuotaFile(path.c_str(), kUnlimitedMessages, kUnlimitedMessages, count, 0) != DayQuotaOutcome::Allowed) {
    DebugLogFormat(kTag, "Counter file of route %s cannot be used; %u messages not counted", route ? route : "",
                   count);
  }
  return true;
}

bool VASPCreditFileExists(const char* account) {
  std::string path = VaspCreditFile(account);
  if (path.empty()) return false;
  // The question has a side effect: folders for the path are requested before the file is looked
  // for.
  CreateFolders(path.c_str(), true);
  return PathIsFile(path.c_str());
}

int32_t ChargeVASPCredit(const char* account, char* text, size_t text_size, uint32_t count, bool check_only) {
  std::string name = WithoutVaspPrefix(account);
  // This account is exempt before a file is looked up. For others the presence of a credit file
  // decides whether credit is tracked.
  if (CompareTextNoCase(name.c_str(), "localsystem") == 0) return kVaspCreditLocalSystem;
  if (!VASPCreditFileExists(name.c_str())) return kVaspCreditNotTracked;
  std::string path = VaspCreditFile(name.c_str());
  int64_t after = 0;
  char reason[kMmsQuotaTextSize];
  switch (ChargeCreditFile(path.c_str(), CreditFileForm::WholeMessages, count, check_only, kCreditFileTimeoutMs,
                           &after)) {
    case CreditFileOutcome::Charged:
      return static_cast<int32_t>(after);
    case CreditFileOutcome::Short:
      // Without a text pointer the shortfall is still returned, but no alert is raised.
      if (text) {
        std::snprintf(reason, sizeof reason, "VASP Account %s:  credit limit exceeded.", name.c_str());
        SetText(text, text_size, reason);
        RaiseVASPQuotaAlert(name.c_str(), reason);
      }
      // Clamped so that a large shortfall cannot wrap to a positive number, which would read as
      // enough credit.
      return after < INT32_MIN ? INT32_MIN : static_cast<int32_t>(after);
    case CreditFileOutcome::Missing:
      return kVaspCreditNotTracked;
    case CreditFileOutcome::Unusable:
      break;
  }
  // An unusable file refuses a trial call with -1 but lets a real one through uncharged, the same
  // split that ApplyQuota makes for limited accounts.
  if (!check_only) {
    DebugLogFormat(kTag, "Credit file of VASP account %s cannot be used; %u messages not charged", name.c_str(),
                   count);
    return kVaspCreditNotTracked;
  }
  std::snprintf(reason, sizeof reason, "VASP Account %s:  credit cannot be read now.", name.c_str());
  SetText(text, text_size, reason);
  return -1;
}

// The alert goes into the user's folder, for "anna" as "anna-QUOTA.ERR"; without a folder it is
// dropped.
void RaiseMmsQuotaAlert(const char* user, const char* text) {
  std::string folder = UserFolder(user ? user : "");
  if (folder.empty()) return;
  RaiseDailyAlertAt((folder + SafeUserName(user) + "-QUOTA.ERR").c_str(), AlertWarning, text);
}

// The account's folder tells whose alert it is, so the file name is the same for all accounts.
void RaiseVASPQuotaAlert(const char* account, const char* text) {
  std::string folder = VaspFolder(kVaspInFolder, WithoutVaspPrefix(account));
  if (folder.empty()) return;
  RaiseDailyAlertAt((folder + "QUOTA.ERR").c_str(), AlertWarning, text);
}
