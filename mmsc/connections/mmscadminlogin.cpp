// The administration site's admission, login and settings.

#include "mmsc/connections/mmscadminlogin.h"

#include <mutex>

#include "common/debuglog.h"
#include "common/loginfailures.h"
#include "common/scramble.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "mmsc/connections/clientlists.h"
#include "mmsc/connections/mmscforms.h"
#include "mmsc/connections/mmsccredentials.h"
#include "mmsc/core/mmscsettings.h"

namespace {

// Decides who may use the administration site and which steps they may take. AdmitMmscAdminRequest
// tests the client address, then the origin if asked to, then the login, and stops at the first
// refusal with the reply already written. It hands back the password given, which
// MmscAdminPasswordCheck later holds against the separate delete and modify passwords. Both read
// the settings from one shared copy, which is rebuilt under a lock when the MMSC's configuration
// object has been replaced.
constexpr char kTag[] = "ProcessAdminRequest";

using Row = SettingRow<MmscAdminSettings>;
using AS = MmscAdminSettings;

// Each row ties a section and key to a field of MmscAdminSettings. The file number is an index
// into the list of files given to LoadSettingsRecord; rows without one read the first.
const Row kRows[] = {
    {{.section = "MMSC", .key = "AdminUser", .type = SettingType::Text}, SettingFieldOf<&AS::AdminUser>()},
    {{.section = "MMSC", .key = "AdminPassword", .type = SettingType::Text, .flags = kSettingSecret},
     SettingFieldOf<&AS::AdminPassword>()},
    {{.section = "MMSC", .key = "AdminPasswordDelete", .type = SettingType::Text, .flags = kSettingSecret},
     SettingFieldOf<&AS::AdminPasswordDelete>()},
    {{.section = "MMSC", .key = "AdminPasswordModify", .type = SettingType::Text, .flags = kSettingSecret},
     SettingFieldOf<&AS::AdminPasswordModify>()},
    {{.section = "MMSC", .key = "DefaultMsgLimitPerDay", .type = SettingType::Number, .def = "0", .min = 0,
      .max = 0x7FFFFFFF, .flags = kSettingEmptyIsMissing},
     SettingFieldOf<&AS::DefaultMsgLimitPerDay>()},
    {{.section = "MMSC", .key = "DefaultMsgLimitPerMonth", .type = SettingType::Number, .def = "0", .min = 0,
      .max = 0x7FFFFFFF, .flags = kSettingEmptyIsMissing},
     SettingFieldOf<&AS::DefaultMsgLimitPerMonth>()},
    // The installation's one scrambler key, kept with the gateway's settings.
    {{.section = "SMSGW", .key = "PasswordScrambleKey", .type = SettingType::Text, .def = kDefaultPasswordScrambleKey,
      .flags = kSettingSecret | kSettingEmptyIsMissing, .file = 1},
     SettingFieldOf<&AS::PasswordScrambleKey>()},
};

// Guards the two pointers below, which are replaced together.
std::mutex g_mutex;
// The configuration g_settings was read from. Holding it keeps its address from being reused, so
// an equal pointer really means the same configuration.
std::shared_ptr<const MmscConfig> g_config;
// Replaced as a whole and not altered once published, so a request can go on reading the copy it
// was given.
std::shared_ptr<const MmscAdminSettings> g_settings;

}  // namespace

void LoadMmscAdminSettings(const SettingsFile& mmsc, const SettingsFile& smsgw, MmscAdminSettings* settings,
                           SettingReports* reports) {
  *settings = MmscAdminSettings{};
  // The order of the files matters: the scrambler key's row asks for index 1, the gateway's file.
  LoadSettingsRecord(kRows, {&mmsc, &smsgw}, nullptr, nullptr, settings, reports);
}

std::shared_ptr<const MmscAdminSettings> CurrentMmscAdminSettings() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Compares the pointers, not the contents: a new configuration object causes a fresh load even
  // if its values are the same. The load below runs under the lock, so requests arriving together
  // do it once, and its reports are logged once.
  if (g_settings && g_config == config) return g_settings;
  auto settings = std::make_shared<MmscAdminSettings>();
  SettingReports reports;
  LoadMmscAdminSettings(config->Mmsc, config->Smsgw, settings.get(), &reports);
  for (const SettingReport& r : reports) DebugLogFormat(kTag, "%s", r.Text().c_str());
  g_config = config;
  g_settings = settings;
  return g_settings;
}

bool IsMmscAdminLogin(const MmscAdminSettings& s, const char* user, const char* password) {
  // With no AdminUser set nobody can log in, whatever the passwords are.
  if (!s.AdminUser[0] || CompareTextNoCase(s.AdminUser, user) != 0) return false;
  char plain[kScrambleMaxBytes + 1];
  // Only AdminPassword is unscrambled; the delete and modify passwords are compared as they stand
  // in the settings.
  UnscramblePassword(s.PasswordScrambleKey, s.AdminPassword, plain, sizeof plain);
  // Every stored password is compared, so the time says nothing of which
  // one matched.
  bool a = SecretEqualsNoCase(plain, password);
  bool d = SecretEqualsNoCase(s.AdminPasswordDelete, password);
  bool m = SecretEqualsNoCase(s.AdminPasswordModify, password);
  // Any of the three opens the site. The delete and modify passwords have to be accepted here,
  // because a browser that is asked for one sends it in place of the first login, and that request
  // passes this test again.
  return a || d || m;
}

void WriteMmscAuthRequired(HttpResponse& reply, const char* realm) {
  reply.WriteLine("HTTP/1.0 401 Auth Required");
  reply.WriteLine(std::string("WWW-Authenticate: Basic realm=\"") + realm + "\"");
  reply.WriteLine("");
}

void WriteMmscAdminForbidden(HttpResponse& reply, const std::string& why) {
  reply.WriteLine("HTTP/1.0 403 Forbidden");
  reply.WriteLine("Content-Type: text/html");
  reply.WriteLine("");
  reply.WriteLine("<HTML><HEAD><TITLE>");
  reply.WriteLine("Connection not allowed");
  reply.WriteLine("</TITLE></HEAD><BODY>");
  reply.WriteLine("ERROR:  " + why);
  reply.WriteLine("</BODY></HTML>");
}

// False means that a refusal has been written and the caller must add nothing. The password is set
// only on success.
bool AdmitMmscAdminRequest(const HttpRequest& request, HttpResponse& reply, bool check_origin,
                           std::string* password) {
  if (!IsAdminClientAllowed(request.ClientAddress)) {
    DebugLogFormat(kTag, "Connection not allowed from %s...\n", request.ClientAddress);
    WriteMmscAdminForbidden(reply, std::string("Connection not allowed from ") + request.ClientAddress + ".");
    return false;
  }
  if (check_origin) {
    const std::string* origin = request.Header("Origin");
    const std::string* referer = request.Header("Referer");
    const std::string* host = request.Header("Host");
    // A missing header is passed as an empty text, leaving the decision to IsCrossSitePost.
    if (IsCrossSitePost(origin ? *origin : "", referer ? *referer : "", host ? *host : "")) {
      DebugLogFormat(kTag, "Request from another site refused (%s)", request.ClientAddress);
      WriteMmscAdminForbidden(reply, std::string("Request from another site refused (") + request.ClientAddress +
                                         ").");
      return false;
    }
  }
  // Both start empty. Browsers usually send their first request without a login, and the empty
  // name then leads to a plain 401 that is not counted as a failed attempt.
  char user[kMmscAuthUserSize] = "";
  char given[kMmscAuthPasswordSize] = "";
  ParseBasicAuth(request.Head, user, sizeof user, given, sizeof given);
  std::shared_ptr<const MmscAdminSettings> settings = CurrentMmscAdminSettings();
  if (!IsMmscAdminLogin(*settings, user, given)) {
    if (user[0]) {
      // Counted with the gateway front end's failed logins: per name and
      // per client address, so passwords cannot be tried at speed.
      uint32_t seconds = RecordFailedWebLogin(user, request.ClientAddress);
      // The delay is given in thousandths, so 5 seconds become 5000; widening first keeps a large
      // value from overflowing 32 bits.
      reply.SetDelay(static_cast<uint64_t>(seconds) * 1000);
    }
    WriteMmscAuthRequired(reply, kMmscAdminRealm);
    return false;
  }
  RecordGoodWebLogin(user);
  *password = given;
  return true;
}

// Checks the login's password again for one kind of step. On false the 401 is already written.
bool MmscAdminPasswordCheck(const std::string& given, bool deleting, HttpResponse& reply) {
  std::shared_ptr<const MmscAdminSettings> settings = CurrentMmscAdminSettings();
  const char* expected = deleting ? settings->AdminPasswordDelete : settings->AdminPasswordModify;
  // With no separate password set, whoever has logged in may take the step.
  if (!expected[0]) return true;
  if (SecretEqualsNoCase(expected, given)) return true;
  // The realm differs from that of the login, which makes the browser ask again. Someone logged in
  // with AdminPassword can then enter the delete password and have the same request repeated with
  // it.
  WriteMmscAuthRequired(reply, deleting ? kMmscAdminDeleteRealm : kMmscAdminModifyRealm);
  return false;
}
