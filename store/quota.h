// Message quotas of SMS accounts: how many messages an account may send per
// day and per month, counted in a yearly DayCounterFile "<year>.QTA" in the
// account's folder (store/accountdir.h). Both programs count
// into the same files: the gateway for what its send API and SMPP server
// accept, the MMSC for the SMS it queues for gateway accounts.
//
// A check and a booking each hold an exclusive lock on the quota file for
// their whole read, compare and write, so a booking never loses another
// one's count. A caller that books (check_only 0) before it queues the
// messages gets an exact limit even when requests of one account arrive at
// once; a caller that books afterwards may see two requests pass the same
// last place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/settingstable.h"

// A limit of all ones is no limit.
inline constexpr uint32_t kUnlimitedMessages = 0xFFFFFFFFu;

// The gateway-wide defaults, [SMSGW] DefaultMsgLimitPerDay and
// DefaultMsgLimitPerMonth, that each program sets once at start. 0 (and the
// all-ones value) means unlimited. Until set, both are unlimited.
void SetSMSMessageLimitDefaults(uint32_t per_day, uint32_t per_month);

// The two keys as the quota reads them: the leading digits after blanks; an
// empty value, 0 or a value that does not start with a digit means unlimited
// (kUnlimitedMessages); larger numbers than 2147483647 are held there. A
// value not taken as written ("40x", "-5", "99999999999") is reported.
struct MessageLimitSettings {
  uint32_t DefaultMsgLimitPerDay;
  uint32_t DefaultMsgLimitPerMonth;
};
std::span<const SettingRow<MessageLimitSettings>> MessageLimitSettingRows();
// The two keys from SMSGW.INI already read; bad values are added to reports
// (may be null).
void LoadMessageLimitSettingsFrom(const SettingsFile& smsgw, MessageLimitSettings* out, SettingReports* reports);
// Sets the defaults from SMSGW.INI as the store's current configuration
// read it (store/storesettings.h); no file is read.
void LoadSMSMessageLimitDefaults();

// The account's daily and monthly limits: the defaults, and only when both
// defaults are limited, the account record's own non-zero
// MessageLimitPerDay and MessageLimitPerMonth in their place.
void GetSMSMessageLimits(const char* account, uint32_t* per_day, uint32_t* per_month);

// 1 when count more messages fit today's and this month's limits of the
// account; 0 when refused, with the reason in text (text_size bytes, may be
// null):
//   "Account %s:  message quota exceeded.  Account can send no more than %u messages per day."
//   "Account %s:  message quota exceeded.  Account can send no more than %u messages per month."
// With check_only 0 an allowed count is also added to today's counter. The
// internal account localsystem (any case) and an empty account are always
// allowed. A refusal raises the account's once-a-day quota alert.
//
// A quota file that cannot be opened or locked within 30 seconds refuses an
// account that has a limit ("Account %s:  message quota cannot be checked
// now.") rather than letting its messages pass unlimited; an account without
// limits is allowed (a booking then cannot count, which is logged).
int CheckSMSQuota(const char* account, char* text, size_t text_size, uint32_t count,
                  int check_only);

// Books up to wanted messages of the account's quota at once, as many as
// today's and this month's limits leave room for, under one lock: a caller
// that stages a batch of messages books for them together and gives back
// what it did not use (ReturnSMSQuota), so a batch pays one count. Returns
// how many were booked; 0 when none fit, the file cannot be used or counted
// in, or the account is localsystem or empty: the caller then books one
// message with CheckSMSQuota, which says why and raises the alert.
uint32_t TakeSMSQuotaBlock(const char* account, uint32_t wanted);

// Gives back count messages that CheckSMSQuota booked today and that were
// not queued after all (a refusal that came later, a file that could not be
// written); today's counter never goes below 0. Nothing for localsystem or
// an empty account. A file that cannot be used keeps the count (logged).
void ReturnSMSQuota(const char* account, uint32_t count);

// ---- Any quota file ------------------------------------------------------------

// The outcome of a count against one yearly counter file.
enum class DayQuotaOutcome { Allowed, OverDay, OverMonth, Unusable };

// The rule every quota of both programs counts by, on the counter file at
// path (created with its folders when missing): under an exclusive lock
// (waiting up to 30 seconds), today's counter plus count is compared with
// per_day and this month's total plus count with per_month
// (kUnlimitedMessages: no limit); when both fit and check_only is 0, count is
// added to today's counter and the whole file written back. A file that
// cannot be opened, locked or read whole is Unusable (and never written
// over); a count that cannot be written is logged and still Allowed.
DayQuotaOutcome CheckDayQuotaFile(const char* path, uint32_t per_day, uint32_t per_month, uint32_t count,
                                  int check_only);

// The account's quota file of the year (kQueueFolderSize bytes). Returns 0
// for an empty account.
int GetSMSQuotaFileName(const char* account, unsigned year, char* out, size_t out_size);
