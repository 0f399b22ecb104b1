// The self-service sites' shared pieces.

#include "mmsc/connections/mmscselfservice.h"

#include <cstring>
#include <mutex>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "http/httpclient.h"
#include "http/request.h"
#include "http/response.h"
#include "mmsc/connections/mmscadmin.h"
#include "mmsc/connections/mmscadminlogin.h"
#include "mmsc/connections/mmscforms.h"
#include "mmsc/core/mmscsettings.h"

namespace {

// Gives the self-service handlers their common helpers: cached settings, form fields, page tags,
// redirect checks and SMS text. The settings are cached in two globals under one mutex and rebuilt
// when CurrentMmscConfig returns a different snapshot. To send a message, a handler builds an
// encoded query and passes it to SendThroughGateway, which takes the settings, lets GatewaySendUrl
// form the address and reports whether the call succeeded. The redirect checks return a verdict or
// a location, and the handler then writes the reply.
constexpr char kTag[] = "ProcessSignupRequest";
constexpr uint32_t kGatewayWaitSeconds = 120;
constexpr int32_t kDefaultGatewayPort = 8800;

using Row = SettingRow<MmscSelfServiceSettings>;
using SS = MmscSelfServiceSettings;

// The file number is an index into the list that LoadMmscSelfServiceSettings passes, {mmsc,
// smsgw}. Rows without one read MMSC.INI, so the order of that list and these rows must change
// together.
const Row kRows[] = {
    {{.section = "MMSC", .key = "SMSAuthCodeTemplate", .type = SettingType::Text},
     SettingFieldOf<&SS::SMSAuthCodeTemplate>()},
    {{.section = "MMSC", .key = "SMSPasswordTemplate", .type = SettingType::Text},
     SettingFieldOf<&SS::SMSPasswordTemplate>()},
    {{.section = "SMSGW", .key = "WebPort", .type = SettingType::Number, .def = "8800", .min = 0, .max = 65535,
      .flags = kSettingEmptyIsMissing | kSettingZeroIsDefault, .file = 1},
     SettingFieldOf<&SS::GatewayWebPort>()},
    {{.section = "SMSGW", .key = "IPAddress", .type = SettingType::Text, .file = 1},
     SettingFieldOf<&SS::GatewayAddress>()},
};

// Guards g_config and g_settings, which are replaced together so that the settings match the
// snapshot they were read from.
std::mutex g_mutex;
std::shared_ptr<const MmscConfig> g_config;
std::shared_ptr<const MmscSelfServiceSettings> g_settings;

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

void LoadMmscSelfServiceSettings(const SettingsFile& mmsc, const SettingsFile& smsgw, MmscSelfServiceSettings* s,
                                 SettingReports* reports) {
  *s = MmscSelfServiceSettings{};
  LoadSettingsRecord(kRows, {&mmsc, &smsgw}, nullptr, nullptr, s, reports);
  if (s->GatewayWebPort <= 0) s->GatewayWebPort = kDefaultGatewayPort;
}

std::shared_ptr<const MmscSelfServiceSettings> CurrentMmscSelfServiceSettings() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_settings && g_config == config) return g_settings;
  auto settings = std::make_shared<MmscSelfServiceSettings>();
  SettingReports reports;
  LoadMmscSelfServiceSettings(config->Mmsc, config->Smsgw, settings.get(), &reports);
  for (const SettingReport& r : reports) DebugLogFormat(kTag, "%s", r.Text().c_str());
  // Holding the snapshot here keeps it alive, so a later one cannot reuse its address and pass the
  // pointer comparison above as unchanged.
  g_config = config;
  g_settings = settings;
  return g_settings;
}

std::string GatewaySendUrl(const MmscSelfServiceSettings& s, const std::string& local_password,
                           const std::string& query) {
  std::string address = s.GatewayAddress[0] ? s.GatewayAddress : "127.0.0.1";
  int32_t port = s.GatewayWebPort > 0 ? s.GatewayWebPort : kDefaultGatewayPort;
  return "http://localsystem:" + local_password + "@" + address + ":" + std::to_string(port) + "/?" + query;
}

bool SendThroughGateway(const std::string& query) {
  std::shared_ptr<const MmscSelfServiceSettings> s = CurrentMmscSelfServiceSettings();
  std::string url = GatewaySendUrl(*s, CurrentMmscConfig()->Values.LocalSystemPassword, query);
  char* response = nullptr;
  int ok = RetrieveURL(url.c_str(), nullptr, &response, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr,
                       kGatewayWaitSeconds);
  // The answer's text is not looked at, but its buffer belongs to this function and is given back
  // on failure too.
  if (response) GWfree(response);
  return ok != 0;
}

std::string FormValue(const HttpRequest& request, const char* name, size_t max) {
  // One byte more than max leaves room for the ending NUL. The resize below cuts the string at
  // that NUL; without it the length would stay max + 1 and empty() would not show a missing field.
  std::string value(max + 1, '\0');
  ParsePostValue(request, name, value.data(), value.size());
  value.resize(std::strlen(value.c_str()));
  return value;
}

bool FormButton(const HttpRequest& request, const char* name) {
  // A browser sends an image button as click coordinates, name.x and name.y, instead of name. A
  // button sent with an empty value counts as not pressed.
  return !FormValue(request, name, kPostValueMax).empty() ||
         !FormValue(request, (std::string(name) + ".x").c_str(), kPostValueMax).empty();
}

SelfServiceTags SiteTags() {
  return {{"@@SystemTitle@@", GetSystemTitle()},
          {"@@CancelRedirectURL@@", GetCancelRedirectURL()},
          {"@@MMSDomain@@", GetMMSCDomainName()},
          {"@@MMSHostName@@", GetMMSCHostName()},
          {"@@MMSWAPGatewayIP@@", GetMMSWAPGatewayIP()}};
}

bool IsAllowedRedirect(std::string_view target, std::string_view configured) {
  if (target.empty()) return false;
  if (!configured.empty() && target == configured) return true;
  // Browsers read "//host" as another site, so "/a" passes and "//a" does not. The loop below also
  // refuses "\", which browsers may treat as "/", and CR or LF, which would end the Location
  // header early.
  if (target.front() != '/' || target.substr(0, 2) == "//") return false;
  for (char c : target) {
    if (c == '\\' || static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  return true;
}

std::string UserPagesLocation(const std::string* host_header, const std::string& host_name) {
  std::string host = host_header ? *host_header : "";
  while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.pop_back();
  while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.erase(0, 1);
  bool plain = !host.empty() && host.size() <= 255;
  // Without a colon this is npos, so the loop tests the whole text as a host name. For "host:8080"
  // the colon is at 4 and the size is 9; 9 - 4 = 5 is within 6, which allows five port digits. A
  // second colon is not a digit and makes the header unusable, as do the brackets of an IPv6
  // address.
  size_t colon = host.find(':');
  for (size_t i = 0; plain && i < host.size(); ++i) {
    char c = host[i];
    if (i < colon) plain = IsHostChar(c);
    else if (i > colon) plain = c >= '0' && c <= '9' && host.size() - colon <= 6;
  }
  if (plain && (colon == 0 || colon + 1 == host.size())) plain = false;
  return "http://" + (plain ? host : host_name) + "/USER";
}

// The location goes into the header unescaped, so callers pass one that IsAllowedRedirect accepted
// or UserPagesLocation built.
void WriteSelfServiceRedirect(HttpResponse& reply, const std::string& location) {
  std::string text = "HTTP/1.0 302 Redirect\r\nLocation: " + location + "\r\n\r\n";
  reply.WriteBytes(text.data(), text.size());
}

bool RefuseCrossSitePost(const HttpRequest& request, HttpResponse& reply, const char* tag) {
  const std::string* origin = request.Header("Origin");
  const std::string* referer = request.Header("Referer");
  const std::string* host = request.Header("Host");
  // Missing headers are passed as empty strings. After a true result the 403 page is already
  // written and the caller must return.
  if (!IsCrossSitePost(origin ? *origin : "", referer ? *referer : "", host ? *host : "")) return false;
  DebugLogFormat(tag, "Request from another site refused (%s)", request.ClientAddress);
  WriteMmscAdminForbidden(reply, std::string("Request from another site refused (") + request.ClientAddress + ").");
  return true;
}

bool IsInternationalNumber(std::string_view number) {
  if (number.size() < 2 || number.front() != '+' || number[1] == '0') return false;
  for (size_t i = 1; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return false;
  }
  return true;
}

std::string FillSmsText(std::string_view text, const SelfServiceTags& tags, size_t max) {
  std::string out;
  size_t i = 0;
  while (i < text.size() && out.size() < max) {
    bool replaced = false;
    for (const auto& [tag, value] : tags) {
      // An empty tag would match without moving i forward, and with an empty value the outer loop
      // would not end.
      if (tag.empty() || text.size() - i < tag.size()) continue;
      bool same = true;
      for (size_t k = 0; same && k < tag.size(); ++k) {
        same = CharToUpper(static_cast<unsigned char>(text[i + k])) == CharToUpper(static_cast<unsigned char>(tag[k]));
      }
      if (!same) continue;
      // The value goes straight to out and i moves past the tag, so the value is not scanned
      // again. It may take out beyond max, which the resize at the end corrects.
      out += value;
      i += tag.size();
      replaced = true;
      break;
    }
    if (!replaced) out += text[i++];
  }
  if (out.size() > max) out.resize(max);
  return out;
}
