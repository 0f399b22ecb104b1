// The SMS account pages under /ADMIN/SMSUSERS: the account list in groups of
// 1000 (one group "All Users" below 1100 accounts), the edit form with the
// account's credits and day statistics, the delete confirmation, and the
// POST handler that acts on the button pressed. Besides the record the pages
// keep the account's [Inbound SMS Routing] entry, its folder under the users
// folder and its credit file.
#pragma once

#include <cstdint>

struct WebRequest;

// Accounts are listed in groups of this size once there are this many and
// a hundred more.
inline constexpr uint32_t kSmsAccountGroupSize = 1000;
inline constexpr uint32_t kSmsAccountGroupThreshold = 1100;

// The list from group_start, with selected (or null) selected and the error
// text (or null) shown.
void ProcessAdminRequestSmsAccounts(WebRequest* request, uint32_t group_start, const char* selected,
                                    const char* error);
// The POST of every form of these pages.
void ProcessAdminRequestPostSMSUsers(WebRequest* request);

// 1 when an account name may be stored: not empty and without "/", "\",
// ":", "..", "=", "[", "]" or control characters (a name names a folder and
// an INI key).
int IsAcceptableAccountName(const char* name);
