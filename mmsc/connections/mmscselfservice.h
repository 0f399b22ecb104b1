// What the MMSC's self-service sites (/SIGNUP, /PASSWORD, /USER) share:
// their settings, the messages they have the gateway send, the form fields,
// the page-wide tags and the redirects they may answer with.
//
// Settings: SMSAuthCodeTemplate and SMSPasswordTemplate of [MMSC] in
// MMSC.INI; WebPort (0 or missing: 8800) and IPAddress (empty: 127.0.0.1)
// of [SMSGW] in SMSGW.INI, where the gateway's send API listens; the
// internal account's LocalSystemPassword. All from the current
// configuration snapshot (read again for each new snapshot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/settingstable.h"
#include "mmsc/connections/mmscselfpages.h"

class HttpResponse;
struct HttpRequest;

inline constexpr size_t kSelfServiceTextSize = 1025;

struct MmscSelfServiceSettings {
  char SMSAuthCodeTemplate[kSelfServiceTextSize];
  char SMSPasswordTemplate[kSelfServiceTextSize];
  int32_t GatewayWebPort;                        // [SMSGW] WebPort; 0 means 8800
  char GatewayAddress[kSelfServiceTextSize];     // [SMSGW] IPAddress; empty means 127.0.0.1
};

std::shared_ptr<const MmscSelfServiceSettings> CurrentMmscSelfServiceSettings();
void LoadMmscSelfServiceSettings(const SettingsFile& mmsc, const SettingsFile& smsgw, MmscSelfServiceSettings* s,
                                 SettingReports* reports);

// The texts the templates give when not set.
inline constexpr char kDefaultAuthCodeTemplate[] = "Your authorization code for @@SystemTitle@@ sign-up is @@AUTHCODE@@";
inline constexpr char kDefaultPasswordTemplate[] =
    "@@SystemTitle@@ Login -- Username: @@UserName@@  Password: @@Password@@";

// The gateway's send API URL for query (without "?"), with the internal
// account localsystem and its password as the login.
std::string GatewaySendUrl(const MmscSelfServiceSettings& s, const std::string& local_password,
                           const std::string& query);
// Sends query to the gateway's send API (120 s at most without an
// answer). True when an answer came, whatever it said.
bool SendThroughGateway(const std::string& query);

// The value of a form field of the request's body (at most max characters),
// or empty.
std::string FormValue(const HttpRequest& request, const char* name, size_t max = 250);
// The button name or its image form name.x was pressed.
bool FormButton(const HttpRequest& request, const char* name);

// The tags of every self-service page: "@@SystemTitle@@",
// "@@CancelRedirectURL@@", "@@MMSDomain@@", "@@MMSHostName@@",
// "@@MMSWAPGatewayIP@@".
SelfServiceTags SiteTags();

// A cancel redirect target is followed only when it is the configured
// CancelRedirectURL or a path of this site ("/" and no "//", "\" or
// control character).
bool IsAllowedRedirect(std::string_view target, std::string_view configured);
// "http://" + host + "/USER": host is the request's Host header when that is
// a plain host name or address with an optional port, else host_name.
std::string UserPagesLocation(const std::string* host_header, const std::string& host_name);
// "HTTP/1.0 302 Redirect" to location.
void WriteSelfServiceRedirect(HttpResponse& reply, const std::string& location);

// A POST from another site's page (Origin or Referer naming another host
// than Host) gets the 403 page; true when refused.
bool RefuseCrossSitePost(const HttpRequest& request, HttpResponse& reply, const char* tag);

// text with every tag replaced by its value as it is, in one pass (a value
// is never searched for tags; tags found without regard to case), at most
// max characters.
std::string FillSmsText(std::string_view text, const SelfServiceTags& tags, size_t max = 1023);

// The phone number's form: "+", a first digit other than "0", digits only.
bool IsInternationalNumber(std::string_view number);
