// Message quotas of MMS users and service-provider (VASP) accounts, the
// message counts of outbound routes, and the prepaid message credits of
// VASP accounts.
//
// Counts live in yearly day-counter files ("<user>-<year>.QTA" in the
// user's mailbox folder; "<year>.QTA" in VASPIN/<account> or
// VASPOUT/<route> under the VASP configuration folder), credits in an
// account's MMS.CTR (one signed 32-bit count of messages; no file: not
// tracked). Every count and debit holds an exclusive lock on its file, so
// two processes counting one account lose no count. A refusal raises a
// warning alert at most once a day per account (marker "<user>-QUOTA.ERR"
// or QUOTA.ERR beside the counters).
//
// Account, user and route names name folders only when they are plain
// names; any other name has no files (no limits of its own, no credit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Room for a refusal text.
inline constexpr size_t kMmsQuotaTextSize = 300;
// ChargeVASPCredit for the MMSC's own account, and for an account whose
// credit is not tracked (no MMS.CTR).
inline constexpr int32_t kVaspCreditLocalSystem = 1000;
inline constexpr int32_t kVaspCreditNotTracked = 1001;

// True when the address starts with "VASP:" (any case).
bool IsVaspAddress(const char* address);

// The daily and monthly limits (0xFFFFFFFF: none). MMS users: [MMSC]
// DefaultMsgLimitPerDay and DefaultMsgLimitPerMonth (empty or 0: none) and,
// only when both are set, the user record's own non-zero limits instead.
// VASP accounts: the account record's limits (0 or no record: none).
void GetMmsMessageLimits(const char* user, uint32_t* per_day, uint32_t* per_month);
void GetVaspMessageLimits(const char* account, uint32_t* per_day, uint32_t* per_month);

// True when count more messages fit the account's day and month limits;
// unless check_only they are counted. "VASP:<account>" goes to
// CheckVASPInQuota. With DisableMMSUserStats on, or for the MMSC's own
// submitter, every user is allowed and nothing is counted. The refusal goes
// to text (text_size bytes; may be null). A quota file that cannot be used
// refuses a check of a limited account ("... message quota cannot be checked
// now."); a count that cannot be made is logged and lets the message pass.
bool CheckMmsQuota(const char* account, uint32_t count, bool check_only, char* text, size_t text_size);

// The same for an inbound VASP account (with or without "VASP:"), then its
// prepaid credit: true only when the quota allows and the credit covers
// count. The credit is charged only when the quota allowed.
bool CheckVASPInQuota(const char* account, uint32_t count, bool check_only, char* text, size_t text_size);

// Adds count to today's counter of an outbound route (with or without
// "VASP:"); nothing when check_only. Always true.
bool CountVASPOutMessage(const char* route, uint32_t count, bool check_only);

// The credit left after count messages: negative when it does not cover
// them (nothing is then taken; with text the refusal "VASP Account %s:
// credit limit exceeded." and the daily alert); unless check_only the
// credit is reduced. kVaspCreditLocalSystem for "localsystem",
// kVaspCreditNotTracked without a credit file. A credit file that cannot be
// used refuses a check (-1, "VASP Account %s:  credit cannot be read now.");
// a charge after acceptance that cannot be made is logged and gives
// kVaspCreditNotTracked.
int32_t ChargeVASPCredit(const char* account, char* text, size_t text_size, uint32_t count, bool check_only);

// True when the account has an MMS.CTR (its folder is created on the way).
bool VASPCreditFileExists(const char* account);

// The once-a-day alerts (warning mail and event-log entry) with the text.
void RaiseMmsQuotaAlert(const char* user, const char* text);
void RaiseVASPQuotaAlert(const char* account, const char* text);

// The files, for tests and tools: empty when the name is not plain.
// The user's counter file of year, the account's or route's counter file of
// year, and the account's credit file.
std::string MmsUserQuotaFile(const char* user, unsigned year);
std::string VaspInQuotaFile(const char* account, unsigned year);
std::string VaspOutQuotaFile(const char* route, unsigned year);
std::string VaspCreditFile(const char* account);
