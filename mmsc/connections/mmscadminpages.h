// The pages of the MMSC administration site built from their templates:
// each takes an open template (or -1 when it is missing) and what the page
// shows, and returns the whole reply text, header included. No store, file
// name or setting is read here.
//
// Every value goes into the page HTML-escaped (common/pagetemplate.h); a
// stored password never goes into a page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The page headers and the two replies of a missing template.
inline constexpr char kMmscAdminPageHead[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
inline constexpr char kMmscAdminNoTemplate[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
inline constexpr char kMmscAdminNoIndex[] = "HTTP/1.0 404 File Not Found\r\n\r\n";

// Where the pages post and where their exit links lead.
inline constexpr char kMmscAdminURL[] = "/ADMIN";
inline constexpr char kMmscAdminUsersURL[] = "/ADMIN/USERS";

// INDEX.HTM.
std::string BuildMmscIndexPage(int fd);

// USERS.HTM: the group list (label and first record of each group; "All
// Users" at 0 when there is one group), the users of the shown group and
// the selected phone number.
struct MmscUserGroup {
  uint32_t Top = 0;
  std::string Label;
};
struct MmscUserEntry {
  std::string PhoneNumber;
  std::string FullName;
};
struct MmscUsersPage {
  std::vector<MmscUserGroup> Groups;
  uint32_t Shown = 0;
  std::vector<MmscUserEntry> Users;
  std::string Selected;
  std::string Error;
};
std::string BuildMmscUsersPage(int fd, const MmscUsersPage& page);

// NEWUSER.HTM: the form's values, the default limits (the limit fields show
// only when both are set), the statistics lines (their block shows only for
// an existing user with a quota file) and the error text.
struct MmscUserFormPage {
  uint32_t Group = 0;
  std::string OldPhoneNumber, NewPhoneNumber, Alias, FullName;
  uint32_t DayLimit = 0, MonthLimit = 0;
  uint32_t DefaultDay = 0, DefaultMonth = 0;
  bool ShowStats = false;
  std::vector<std::string> Stats;
  std::string Error;
};
std::string BuildMmscUserFormPage(int fd, const MmscUserFormPage& page);

// DELUSER.HTM: the phone numbers to delete and the shown group.
std::string BuildMmscDeleteUsersPage(int fd, const std::vector<std::string>& numbers, uint32_t group);
