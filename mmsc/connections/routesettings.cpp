// The outbound routes' settings table and their snapshots.

#include "mmsc/connections/routesettings.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "common/debuglog.h"
#include "common/text.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/names.h"

namespace {

using RS = VASPRouteSettings;
using Row = SettingRow<RS>;

constexpr char kVasp[] = "VASP";
constexpr char kMmsSms[] = "MMSSMS";
constexpr char kDefaultMm7Schema[] =
    "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";
constexpr char kDefaultSmsText[] =
    "Multimedia message from @@PhoneNumber@@.  To view, go to @@Server@@ and enter code number @@Code@@.";

// The field is a template argument, so each row is tied to its member at compile time. All rows
// made by this helper and the two below belong to [VASP]; the [MMSSMS] rows are written out in
// full.
template <auto Field>
constexpr Row Flag(const char* key, const char* def, TakesEffect when = TakesEffect::Live) {
  return {{.section = kVasp, .key = key, .type = SettingType::Flag, .def = def, .when = when}, SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row Text(const char* key, const char* def = "", TakesEffect when = TakesEffect::Live, uint32_t flags = 0) {
  return {{.section = kVasp, .key = key, .type = SettingType::Text, .def = def, .when = when, .flags = flags},
          SettingFieldOf<Field>()};
}
// A whole number where 0 stands for the default.
template <auto Field>
constexpr Row Count(const char* key, const char* def, int64_t max) {
  // The default does double duty, for a missing key and for a written 0: KeepAliveTimeout=0 runs
  // with 90.
  return {{.section = kVasp, .key = key, .type = SettingType::Number, .def = def, .min = 0, .max = max,
           .when = TakesEffect::Live, .flags = kSettingZeroIsDefault},
          SettingFieldOf<Field>()};
}

constexpr TakesEffect kNext = TakesEffect::NextConnection;

// Both the defaults and the values of the file are filled in through this table, so a new key
// needs a row here and a field in VASPRouteSettings. Fields without a row, such as ProtocolKind or
// ServerHost, are worked out in FinishRecord.
const Row kRows[] = {
    // Read together by the worker whenever the file changed.
    Count<&RS::ThreadCount>("ThreadCount", "1", 1000),
    Text<&RS::Protocol>("Protocol"),
    Flag<&RS::AnnyWay>("AnnyWay", "No"),
    Flag<&RS::LogicaCMG>("LogicaCMG", "No"),
    Flag<&RS::FirstHop>("FirstHop", "No"),
    Flag<&RS::PHPMultipartPost>("PHPMultipartPost", "No"),
    Text<&RS::Server>("Server", "", kNext),
    Text<&RS::Domain>("Domain"),
    Text<&RS::UserName>("UserName", "", kNext),
    Text<&RS::Password>("Password", "", kNext, kSettingSecret),
    Text<&RS::WAPGatewayIP>("WAPGatewayIP", "", kNext),
    Text<&RS::DialUpProfile>("DialUpProfile", "", kNext),
    Text<&RS::UseModem>("UseModem", "", kNext),
    Text<&RS::APNLogin>("APNLogin", "", kNext),
    Text<&RS::APNPass>("APNPass", "", kNext, kSettingSecret),
    Text<&RS::APN>("APN", "", kNext),
    // 0 is the protocol's default (made after the load); a negative or
    // absurd value is refused and reported, which leaves 0.
    {{.section = kVasp, .key = "MaxRecips", .type = SettingType::Number, .def = "0", .min = 0,
      .max = kVaspMaxRecipsLimit, .when = TakesEffect::Live},
     SettingFieldOf<&RS::MaxRecips>()},
    Flag<&RS::DisableDeliveryReport>("DisableDeliveryReport", "No"),
    Flag<&RS::StripWhiteSpace>("StripWhiteSpace", "No"),
    Flag<&RS::ForceSenderAddress>("ForceSenderAddress", "No"),
    Flag<&RS::EmbedSenderAddress>("EmbedSenderAddress", "No"),
    Flag<&RS::SingleLevelMultipart>("SingleLevelMultipart", "No"),
    Flag<&RS::ForceBCC>("ForceBCC", "No"),
    Flag<&RS::SupportCC>("SupportCC", "Yes"),
    Flag<&RS::UseKeepAlive>("UseKeepAlive", "Yes", kNext),
    Count<&RS::KeepAliveTimeout>("KeepAliveTimeout", "90", 86400),
    Count<&RS::HttpTimeout>("HttpTimeout", "600", 86400),
    Text<&RS::RetryStatusCodes>("RetryStatusCodes", "2001,4000,4006,4007"),
    Text<&RS::SuccessStatusCodes>("SuccessStatusCodes", "1000"),

    // Read at use.
    Text<&RS::SendLimit>("SendLimit"),
    Text<&RS::ExtraHeader>("ExtraHeader"),
    Text<&RS::SenderAddress>("SenderAddress", "", TakesEffect::Restart),
    // Its default depends on FirstHop: filled in after the load when missing.
    Text<&RS::NSSoapEnvelope>("NSSoapEnvelope"),
    Text<&RS::NSXMLSchema>("NSXMLSchema"),
    Text<&RS::NSXMLSchemaInstance>("NSXMLSchemaInstance"),
    Text<&RS::NSMM7TransactionID>("NSMM7TransactionID"),
    Text<&RS::MM7Version>("MM7Version", "5.5.0"),
    Text<&RS::MM7Schema>("MM7Schema", kDefaultMm7Schema),
    Flag<&RS::mm7DeliverReq>("mm7DeliverReq", "No"),
    Flag<&RS::mm7SubmitReq>("mm7SubmitReq", "No"),
    Text<&RS::VASPID>("VASPID"),
    Text<&RS::VASID>("VASID"),
    Text<&RS::ServiceCode>("ServiceCode"),
    Text<&RS::MessageClass>("MessageClass"),
    Text<&RS::ChargedParty>("ChargedParty"),
    Flag<&RS::ReverseCharging>("ReverseCharging", "No"),
    Text<&RS::MessageFormat>("MessageFormat"),
    Text<&RS::RequestAck>("RequestAck"),
    Text<&RS::MMSOriginatorSystem>("MMSOriginatorSystem"),
    Text<&RS::MessageIDPatch>("MessageIDPatch"),
    Text<&RS::MMSVersion>("MMSVersion"),

    // [MMSSMS]: the retrieval site of an SMS route and delivery to legacy phones.
    {{.section = kMmsSms, .key = "ServerPort", .type = SettingType::Number, .def = "0", .min = 0, .max = 65535,
      .when = TakesEffect::Restart},
     SettingFieldOf<&RS::MMSSMSServerPort>()},
    {{.section = kMmsSms, .key = "SMSText", .type = SettingType::Text, .def = kDefaultSmsText,
      .when = TakesEffect::Live},
     SettingFieldOf<&RS::SMSText>()},
    {{.section = kMmsSms, .key = "ServerURL", .type = SettingType::Text, .def = "", .when = TakesEffect::Live},
     SettingFieldOf<&RS::ServerURL>()},
    {{.section = kMmsSms, .key = "UseMMSSender", .type = SettingType::Flag, .def = "No",
      .when = TakesEffect::Live},
     SettingFieldOf<&RS::UseMMSSender>()},
};

struct ProtocolName {
  const char* name;
  VaspProtocol protocol;
};
// Names are compared whole, so "MM7" does not match "EricssonMM7" and the order of the entries
// does not matter.
constexpr ProtocolName kProtocols[] = {
    {"MM7", VaspProtocol::MM7},         {"MM4", VaspProtocol::MM4},
    {"MM1", VaspProtocol::MM1},         {"EAIF", VaspProtocol::EAIF},
    {"EricssonMM7", VaspProtocol::EricssonMM7}, {"SMS", VaspProtocol::SMS},
    {"Direct", VaspProtocol::Direct},   {"WAPPush", VaspProtocol::WAPPush},
    {"SMSPush", VaspProtocol::SMSPush}, {"BlockMessage", VaspProtocol::BlockMessage},
};

// Equal lengths are checked first, which keeps the index inside both views.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) != CharToLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The result points into the caller's text, which must outlive it.
std::string_view TrimBlanks(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

// The section as a block of "name=value" entries, each ended by a NUL, and
// one more NUL; at most max bytes of entries (0: no limit), cut at a whole one.
std::string SectionBlock(const IniFile& ini, const char* section, size_t max) {
  std::string block;
  for (const auto& [name, value] : ini.Section(section)) {
    std::string entry = name + "=" + value;
    // The 1 is the entry's own NUL; the block's closing NUL is not counted against max. The loop
    // stops at the first entry that does not fit, so a shorter one after it is left out too.
    if (max && block.size() + entry.size() + 1 > max) break;
    block += entry;
    block += '\0';
  }
  // Entries a=1 and b=2 give "a=1", NUL, "b=2", NUL, NUL. An empty section stays an empty string,
  // without a lone NUL.
  if (!block.empty()) block += '\0';
  return block;
}

// Works out the fields that depend on several keys, so it must run after the table is loaded. The
// order inside matters as well: the dialect needs ProtocolKind, and the recipient limit needs
// both.
void FinishRecord(const SettingsFile& file, RS* s, SettingReports* reports) {
  std::string value;
  // Asks the file and not the field, because the table's default is an empty text and would not
  // show whether the key was written.
  if (!file.ini.Find(kVasp, "NSSoapEnvelope", &value)) {
    CopyBounded(s->NSSoapEnvelope, s->FirstHop ? "soap-env" : "env", sizeof s->NSSoapEnvelope);
  }
  UnescapeCRLF(s->ExtraHeader);
  s->ProtocolKind = ParseVaspProtocol(s->Protocol);
  // MM4 mail states the release of its header set, not an MM7 schema's.
  if (s->ProtocolKind == VaspProtocol::MM4 && !file.ini.Find(kVasp, "MM7Version", &value)) {
    CopyBounded(s->MM7Version, "5.3.0", sizeof s->MM7Version);
  }
  // Stays Plain for every protocol but MM7, even when the file says AnnyWay=Yes. In the chain
  // below the first flag that is set wins.
  s->Mm7Dialect = VaspMm7Dialect::Plain;
  if (s->ProtocolKind == VaspProtocol::MM7) {
    if (s->AnnyWay) s->Mm7Dialect = VaspMm7Dialect::AnnyWay;
    else if (s->LogicaCMG) s->Mm7Dialect = VaspMm7Dialect::LogicaCMG;
    else if (s->PHPMultipartPost) s->Mm7Dialect = VaspMm7Dialect::PHPMultipartPost;
    else if (s->FirstHop) s->Mm7Dialect = VaspMm7Dialect::FirstHop;
  }
  // MaxRecips=20 gives 20; 0 gives 100 on a plain MM7 route and 1 with LogicaCMG.
  s->EffectiveMaxRecips = s->MaxRecips > 0 ? s->MaxRecips : DefaultMaxRecips(s->ProtocolKind, s->Mm7Dialect);
  // A bad port does not stop the load: the route keeps its host and the default port of its
  // scheme, and the report states the port used. Port 70000 on a TLS server is reported with 443.
  if (!SplitVaspServer(s->Server, &s->UseTLS, s->ServerHost, sizeof s->ServerHost, &s->ServerPort,
                       s->ServerPath, sizeof s->ServerPath)) {
    SettingReport r;
    r.file = file.name;
    r.section = kVasp;
    r.key = "Server";
    r.value = s->Server;
    r.reason = "the port is not a number from 1 to 65535";
    r.used = std::to_string(s->ServerPort);
    reports->push_back(std::move(r));
  }
  s->DomainMapping = SectionBlock(file.ini, "DomainMapping", 0);
  s->AdditionalSettings = SectionBlock(file.ini, "AdditionalSettings", kVaspAdditionalSettingsMax);
}

// A plain folder name: not empty, not "." or "..", no separator and no
// control character.
bool IsPlainFolderName(const char* name) {
  // The name becomes one step of a path in VaspRouteFolder, so a separator or ".." would lead to a
  // different folder. The null test must stand before the strcmp calls.
  if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == 127 || c == '/' || c == '\\') return false;
  }
  return true;
}

// One route's snapshot and the version of VASP.INI it was made from.
struct RouteHolder {
  // Held while the file is looked at, read and published, so that one thread at a time loads a
  // route. The stamp is touched only under it.
  std::mutex reload_mutex;
  // Null until the first load, which is how HolderFor knows that it has to load.
  Snapshot<RS> snapshot{nullptr};
  IniFileStamp stamp;
};

// The mutex guards the map alone. Holders are shared, so a thread still using one keeps it alive
// when the map is cleared. The key is the full path of the VASP.INI, so a moved configuration
// folder leads to new holders.
struct Routes {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<RouteHolder>> by_path;
};

Routes& AllRoutes() {
  // Never deleted, so threads still running at program exit do not meet a destroyed map.
  static auto* routes = new Routes;
  return *routes;
}

void LogReports(const RS& s) {
  for (const SettingReport& r : s.Reports) {
    DebugLogFormat("VASP", "route %s: %s", s.RouteName.c_str(), r.Text().c_str());
  }
}

// Builds a fresh record for each load instead of changing the published one, which readers may
// still hold. make_shared starts the plain fields at zero, and problems found while reading the
// file come first in Reports.
std::shared_ptr<RS> LoadFrom(const SettingsFile& file, const std::string& route, const std::string& path,
                             SettingReports file_reports = {}) {
  auto s = std::make_shared<RS>();
  s->Reports = std::move(file_reports);
  s->RouteName = route;
  s->IniPath = path;
  LoadVaspRouteSettings(file, s.get(), &s->Reports);
  return s;
}

// The holder of the route, made and first loaded when missing.
std::shared_ptr<RouteHolder> HolderFor(const char* route, std::string* path) {
  std::string folder = VaspRouteFolder(route);
  if (folder.empty()) return nullptr;
  *path = folder + kVaspIniFile;
  Routes& routes = AllRoutes();
  std::shared_ptr<RouteHolder> holder;
  {
    // The map is locked only for the lookup and released before the holder's lock is taken, so a
    // slow file read for one route does not hold up the others.
    std::lock_guard<std::mutex> lock(routes.mutex);
    std::shared_ptr<RouteHolder>& slot = routes.by_path[*path];
    if (!slot) slot = std::make_shared<RouteHolder>();
    // The slot is a reference into the map, so the pointer is copied while the lock is still held.
    holder = slot;
  }
  // Threads that arrive during the first load wait here, then find the snapshot set and skip the
  // load.
  std::lock_guard<std::mutex> lock(holder->reload_mutex);
  if (!holder->snapshot.Get()) {
    SettingReports reports;
    // The stamp is taken before the file is read. A change in between leaves an older stamp
    // behind, so the next poll sees a difference and loads again; taken afterwards, it would hide
    // that change.
    holder->stamp = IniStampOf(path->c_str());
    SettingsFile file = ReadSettingsFile(path->c_str(), &reports, true);
    std::shared_ptr<RS> s = LoadFrom(file, route, *path, std::move(reports));
    LogReports(*s);
    // The first load publishes whatever it got. With no file to read, the route has the defaults
    // and an empty Protocol, which gives VaspProtocol::None.
    holder->snapshot.Publish(std::move(s));
  }
  return holder;
}

}  // namespace

std::span<const SettingRow<VASPRouteSettings>> VaspRouteSettingRows() { return kRows; }

VaspProtocol ParseVaspProtocol(const char* text) {
  // A null text is read as an empty one and gives None.
  std::string_view t = TrimBlanks(text ? text : "");
  for (const ProtocolName& p : kProtocols) {
    if (EqualNoCase(t, p.name)) return p.protocol;
  }
  return VaspProtocol::None;
}

// The dialect counts only for MM7; EricssonMM7 takes the default branch like the remaining
// protocols.
int32_t DefaultMaxRecips(VaspProtocol protocol, VaspMm7Dialect dialect) {
  switch (protocol) {
    case VaspProtocol::MM1: return 5;
    case VaspProtocol::EAIF: return 10;
    case VaspProtocol::MM4: return 1;
    case VaspProtocol::MM7: return dialect == VaspMm7Dialect::LogicaCMG ? 1 : 100;
    default: return 100;
  }
}

// "peer:8443/a/b" gives no TLS, host "peer", port 8443 and path "a/b". All outputs are filled in
// even when the result is false.
bool SplitVaspServer(const char* server, bool* tls, char* host, size_t host_size, uint16_t* port, char* path,
                     size_t path_size) {
  std::string_view s = TrimBlanks(server ? server : "");
  *tls = false;
  if (StartsNoCase(s, "https://")) {
    *tls = true;
    s.remove_prefix(8);
  } else if (StartsNoCase(s, "http://")) {
    s.remove_prefix(7);
  }
  *port = *tls ? 443 : 80;
  std::string_view rest;
  // The path is cut off before the colon is looked for, so the colon in "peer/a:b" is not taken
  // for a port.
  size_t slash = s.find('/');
  if (slash != std::string_view::npos) {
    rest = s.substr(slash + 1);
    s = s.substr(0, slash);
  }
  // A view has no terminating NUL of its own, so the text is copied into a string before its c_str
  // goes to CopyBounded.
  std::string path_text(rest);
  CopyBounded(path, path_text.c_str(), path_size);
  bool ok = true;
  size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = s.substr(colon + 1);
    s = s.substr(0, colon);
    uint32_t value = 0;
    // Five digits reach 99999 at most, which fits the 32-bit value. Longer text may wrap it, but
    // ok is already false then. A colon with nothing after it is refused too.
    ok = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      else value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // Nothing is written for a refused port, so the 80 or 443 set above remains.
    if (ok && value >= 1 && value <= 65535) *port = static_cast<uint16_t>(value);
    else ok = false;
  }
  std::string host_text(s);
  CopyBounded(host, host_text.c_str(), host_size);
  return ok;
}

void LoadVaspRouteSettings(const SettingsFile& file, VASPRouteSettings* settings, SettingReports* reports) {
  // Setting the defaults first clears what an earlier load left in the table's fields when a
  // record is used again.
  SetSettingDefaults(kRows, settings);
  LoadSettingsRecord(kRows, {&file}, nullptr, nullptr, settings, reports);
  FinishRecord(file, settings, reports);
}

std::string VaspRouteFolder(const char* route) {
  if (!IsPlainFolderName(route)) return std::string();
  // The path ends in "/", which lets HolderFor append the file name directly.
  return GetVASPConfigDir() + kVaspOutFolder + "/" + route + "/";
}

// Does not look for changes in the file; that is left to PollVaspRouteSettings. A caller that
// keeps the returned pointer goes on seeing the same record after a newer one is published, so
// values read from it belong together.
std::shared_ptr<const VASPRouteSettings> CurrentVaspRouteSettings(const char* route) {
  std::string path;
  std::shared_ptr<RouteHolder> holder = HolderFor(route, &path);
  if (!holder) return nullptr;
  return holder->snapshot.Get();
}

// The first call for a route loads it inside HolderFor, which does not count as a new record: the
// result is 0 unless the file changes again before the stamp is compared.
int PollVaspRouteSettings(const char* route) {
  std::string path;
  std::shared_ptr<RouteHolder> holder = HolderFor(route, &path);
  if (!holder) return 0;
  std::lock_guard<std::mutex> lock(holder->reload_mutex);
  IniFileStamp stamp = IniStampOf(path.c_str());
  if (stamp == holder->stamp) return 0;
  // Stored before the read succeeds, so an unreadable file is tried and logged once for each
  // change of its stamp and not at every poll.
  holder->stamp = stamp;
  SettingReports reports;
  SettingsFile file = ReadSettingsFile(path.c_str(), &reports, true);
  // Unlike the first load, which falls back on the defaults, a failed reload publishes nothing.
  if (file.ini.State() != IniFileState::Read) {
    // A file being replaced by hand, or taken away: the route keeps running
    // on what it had.
    for (const SettingReport& r : reports) {
      DebugLogFormat("VASP", "route %s: %s %s; the settings in force are kept", route, r.file.c_str(),
                     r.reason.c_str());
    }
    return 0;
  }
  std::shared_ptr<RS> s = LoadFrom(file, route, path);
  // Logged before publishing, because the move leaves s empty.
  LogReports(*s);
  holder->snapshot.Publish(std::move(s));
  return 1;
}

void ResetVaspRouteSettings() {
  Routes& routes = AllRoutes();
  std::lock_guard<std::mutex> lock(routes.mutex);
  // Records and holders that other threads hold stay valid. The next call for a route makes a new
  // holder and reads its file again.
  routes.by_path.clear();
}
