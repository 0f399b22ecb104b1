// The MMSC user pages under /ADMIN/USERS: the user list in groups of 10000
// (one group "All Users" below 11000 users), the edit form with the user's
// day statistics, the delete confirmation, and the POST handler that acts on
// the button pressed. The users are the MMSC's own (the user store of
// oxelcore); their mailboxes are folders under the MMSC users' root.
#pragma once

#include <cstdint>
#include <string>

struct WebRequest;

inline constexpr uint32_t kMmscUserGroupSize = 10000;
inline constexpr uint32_t kMmscUserGroupThreshold = 11000;

// The list from group_start, with selected (or null) selected and the error
// text (or null) shown.
void ProcessAdminRequestUsers(WebRequest* request, uint32_t group_start, const char* selected, const char* error);
// The POST of every form of these pages.
void ProcessAdminRequestPostUsers(WebRequest* request);

// The MMSC users' root: [MMSC] MMSCUsersDir of MMSC.INI, else MMSCUSERS in
// the program data folder; ends with "/". Empty when it cannot be made.
std::string GatewayMMSCUsersRoot();
// Deletes a user's mailbox folder with its contents (a number that could
// name another folder is never looked at).
void DeleteMMSCUserFolder(const char* number);
