// Who may use the MMSC's administration site and provisioning API: the
// client address (AdminIPAddressList), the administrator's Basic login
// (AdminUser with the unscrambled AdminPassword, or AdminPasswordDelete or
// AdminPasswordModify) and the passwords that deleting and changing users
// need when they are set. Also the site's own settings.
//
// Settings: AdminUser, AdminPassword (scrambled, common/scramble.h, with
// [SMSGW] PasswordScrambleKey of SMSGW.INI), AdminPasswordDelete,
// AdminPasswordModify, DefaultMsgLimitPerDay and DefaultMsgLimitPerMonth of
// [MMSC] in MMSC.INI, taken from the current configuration snapshot (read
// again for each new snapshot, never from the file on a request's path).
//
// Passwords compare without regard to case and in a time that does not
// depend on where they differ; an empty password never logs in. A failed
// login's answer waits as the gateway's front end's does
// (common/loginfailures.h), without holding a thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/settingstable.h"

class HttpResponse;
struct HttpRequest;

inline constexpr size_t kMmscAdminTextSize = 1024;

struct MmscAdminSettings {
  char AdminUser[kMmscAdminTextSize];
  char AdminPassword[kMmscAdminTextSize];
  char AdminPasswordDelete[kMmscAdminTextSize];
  char AdminPasswordModify[kMmscAdminTextSize];
  uint32_t DefaultMsgLimitPerDay;    // 0: not set
  uint32_t DefaultMsgLimitPerMonth;  // 0: not set
  char PasswordScrambleKey[kMmscAdminTextSize];
};

// The settings read from the files of the current MMSC configuration.
std::shared_ptr<const MmscAdminSettings> CurrentMmscAdminSettings();
// The same rows over given files (MMSC.INI, SMSGW.INI); reports collect
// the values refused.
void LoadMmscAdminSettings(const SettingsFile& mmsc, const SettingsFile& smsgw, MmscAdminSettings* settings,
                           SettingReports* reports);

// The realms of the login prompts.
inline constexpr char kMmscAdminRealm[] = "MMSC Administration";
inline constexpr char kMmscAdminDeleteRealm[] = "MMSC Administration Delete User";
inline constexpr char kMmscAdminModifyRealm[] = "MMSC Administration Modify User";

// 1 when user and password log in as the administrator under settings.
bool IsMmscAdminLogin(const MmscAdminSettings& settings, const char* user, const char* password);

// The checks every request of the site and the API passes first: the
// client address (else the 403 page), a POST or an API call from another
// site's page (else the 403 page naming the refusal), the Basic login
// (else "401 Auth Required" with the site's realm, held back after
// failures). Returns true when admitted, with the login's password.
bool AdmitMmscAdminRequest(const HttpRequest& request, HttpResponse& reply, bool check_origin,
                           std::string* password);

// The password that deleting (AdminPasswordDelete) or changing
// (AdminPasswordModify) users needs when it is set: true when given or not
// set; else false with the 401 reply of that realm written.
bool MmscAdminPasswordCheck(const std::string& given, bool deleting, HttpResponse& reply);

// "HTTP/1.0 401 Auth Required" with the realm's prompt.
void WriteMmscAuthRequired(HttpResponse& reply, const char* realm);
// The 403 page with the line "ERROR:  " + why.
void WriteMmscAdminForbidden(HttpResponse& reply, const std::string& why);
