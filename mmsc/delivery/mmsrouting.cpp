/*
 * Turns a recipient list into routed addresses by trying a fixed chain of sources until one yields
 * a route. RouteMMSRecipients takes each entry apart, has the number normalised and its prefix
 * converted, and passes it to MMSRoutingCallback, which checks local users and reserved names
 * first, then the routing service, a VASP account's own setting and lastly the table search of
 * CheckOutboundRouting. The order matters, because conversion prefixes and table patterns are
 * compared with the number as the earlier steps left it. Two pieces of state are shared between
 * threads, the routing table and the kept INI files, each behind its own mutex. Callers get a
 * shared pointer or a copy of these, so they work on without holding a lock.
 */
#include "mmsc/delivery/mmsrouting.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/templates.h"
#include "common/text.h"
#include "gateway/media/mmsclookups.h"
#include "http/httpclient.h"
#include "http/keepalivepool.h"
#include "mmsc/connections/mmscauth.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/core/preferredsenders.h"
#include "mmsc/delivery/mailaddress.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/names.h"

namespace {

constexpr char kTypeMarker[] = "/TYPE=";
constexpr size_t kTableValueMax = 8192;
constexpr size_t kCopyMax = 250;
constexpr size_t kRouteNameMax = 50;
constexpr size_t kRoutingUrlMax = 32768;
constexpr uint32_t kRoutingTimeoutSeconds = 20;
constexpr int64_t kProfileLookMs = 15000;
constexpr size_t kProfileFilesMax = 256;
// Upper bound for the SystemUser1, SystemUser2, ... keys; the search also ends at the first empty
// one, so a gap in the numbering hides the entries after it.
constexpr int kSystemUsersMax = 100;

// The text up to "/TYPE=" (case-sensitive).
std::string CutAtType(const char* text) {
  std::string s = text ? text : "";
  size_t at = s.find(kTypeMarker);
  if (at != std::string::npos) s.resize(at);
  return s;
}

// The offset is taken from the copy s, not from text, and before the resize, so it is valid even
// when text is null.
std::string CutAtTypeNoCase(const char* text) {
  std::string s = text ? text : "";
  const char* found = FindNoCase(s.c_str(), kTypeMarker);
  if (found) s.resize(static_cast<size_t>(found - s.c_str()));
  return s;
}

std::string Bounded(const char* text, size_t max) {
  std::string s = text ? text : "";
  if (s.size() > max) s.resize(max);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(text[i])) != CharToLower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// A name that can name one folder as it is: not empty, not "." or "..", no
// separator or control character.
bool IsPlainFolderName(const std::string& name) {
  // The 200-character limit leaves room in the 256-byte buffer, so a long name cannot pass or fail
  // through truncation. A name counts as plain when making it path-safe changes nothing, so a
  // doubtful name is refused rather than silently mapped to another folder.
  if (name.empty() || name.size() > 200) return false;
  char safe[256];
  MakePathSafeName(name.c_str(), safe, sizeof safe);
  return name == safe;
}

std::shared_ptr<const MmscConfig> Config() { return CurrentMmscConfig(); }

// A missing key and an empty value both give "", so callers can treat them alike.
std::string MmscValue(const MmscConfig& config, const char* key, size_t max) {
  std::string value;
  if (!config.Mmsc.ini.Find("MMSC", key, &value)) return "";
  if (value.size() > max) value.resize(max);
  return value;
}

// ---- The routing table -------------------------------------------------------------------

struct RoutingTable {
  std::vector<std::pair<std::string, std::string>> lines;  // route, patterns
};

// The mutex guards the other members. The snapshot is recognised by its address, and keep holds it
// alive: were it freed, a new snapshot could land at the same address and the old table would pass
// for current.
struct TableHolder {
  std::mutex mutex;
  const MmscConfig* seen = nullptr;  // the snapshot the table was taken from
  std::shared_ptr<const MmscConfig> keep;
  std::shared_ptr<const RoutingTable> table;
};

TableHolder& Holder() {
  static TableHolder h;
  return h;
}

// The table of the current snapshot: taken anew when the snapshot changed
// and its MMSC.INI was read; a missing file keeps the table as it was. The
// table handed out stays valid while the caller holds it, whatever reloads.
std::shared_ptr<const RoutingTable> CurrentTable() {
  std::shared_ptr<const MmscConfig> config = Config();
  TableHolder& h = Holder();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.table && h.seen == config.get()) return h.table;
  // Marked as seen before the missing-file test, so a snapshot without MMSC.INI is examined once
  // and later calls take the quick return above.
  h.seen = config.get();
  h.keep = config;
  if (h.table && config->Mmsc.ini.State() == IniFileState::Missing) return h.table;
  // A fresh table is built and swapped in; changing the old one in place would disturb callers
  // that are still walking its lines.
  auto table = std::make_shared<RoutingTable>();
  for (auto& [route, patterns] : config->Mmsc.ini.Section("Outbound MMS Routing")) {
    table->lines.emplace_back(route, patterns.size() > kTableValueMax ? patterns.substr(0, kTableValueMax) : patterns);
  }
  // A new snapshot often carries the same routes, so the reload is logged only when the lines
  // differ or no table existed.
  if (!h.table || h.table->lines != table->lines) {
    WriteRoutingErrorLine("Reloading Outbound MMS Routing Table\r\n");
  }
  h.table = std::move(table);
  return h.table;
}

// ---- Files kept for GetCachedProfileString ------------------------------------------------------

struct KeptFile {
  IniFile ini;
  int64_t looked_ms = 0;
};

struct ProfileFiles {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<KeptFile>> files;
};

ProfileFiles& Profiles() {
  static ProfileFiles p;
  return p;
}

// Returns a copy of the parsed file, so the caller can search it after the lock is released. The
// lock is held during a read, which keeps two threads from loading the same file at once but also
// makes lookups of other files wait.
IniFile KeptIni(const std::string& path) {
  ProfileFiles& p = Profiles();
  std::lock_guard<std::mutex> lock(p.mutex);
  int64_t now = ClockNowMs();
  auto it = p.files.find(path);
  // The second time test covers a clock set back: looked_ms would then lie in the future and the
  // file would go unchecked until the clock caught up.
  if (it != p.files.end() && now - it->second->looked_ms < kProfileLookMs && now >= it->second->looked_ms) {
    return it->second->ini;
  }
  if (it == p.files.end()) {
    // At 256 files the whole map is dropped instead of choosing one to evict; the files still in
    // use are read again at their next lookup.
    if (p.files.size() >= kProfileFilesMax) p.files.clear();
    it = p.files.emplace(path, std::make_shared<KeptFile>()).first;
    it->second->ini = IniReadFile(path.c_str());
  } else if (!(IniStampOf(path.c_str()) == it->second->ini.Stamp())) {
    it->second->ini = IniReadFile(path.c_str());
  }
  it->second->looked_ms = now;
  return it->second->ini;
}

std::string FileNameOf(const char* path) {
  std::string p = path ? path : "";
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// ---- The routing service ------------------------------------------------------------------

KeepAlivePool& RoutingPool() {
  static KeepAlivePool pool("MMSRoutingCallback");
  return pool;
}

// The value replaces the tag inside literal. The buffer allows three characters for each byte of
// the value, the length of a %XX escape, plus the literal and 16 spare: "&To=@@Replace@@" (15)
// with a 12-character number gives 15 + 36 + 16 = 67 bytes.
void AppendEncoded(std::string* url, const char* literal, const std::string& value) {
  std::string buffer(std::strlen(literal) + value.size() * 3 + 16, '\0');
  CopyBounded(buffer.data(), literal, buffer.size());
  ReplaceTagURLEncoded(buffer.data(), "@@Replace@@", value.c_str(), buffer.size());
  *url += buffer.c_str();
}

// False means that the service gave no usable route, whether it was not asked, did not answer or
// named an unusable one. MMSRoutingCallback then goes on with its local sources, so an outage
// costs up to the timeout per address but does not stop routing.
bool AskRoutingService(const MmscConfig& config, const char* account, const char* address, const char* vasp_sender,
                       uint32_t message_size, char* route, size_t route_size) {
  char url[kRoutingUrlMax + 1];
  BuildRoutingRequestURL(config.Values.MMSRoutingURL, account, address, vasp_sender, message_size, url, sizeof url);
  if (!url[0]) return false;
  char* response = nullptr;
  uint32_t header_length = 0;
  uint32_t body_length = 0;
  int ok = RetrieveURLPooled(config.Values.RoutingKeepAlive ? &RoutingPool() : nullptr, url, &response,
                             &header_length, &body_length, kRoutingTimeoutSeconds);
  bool found = false;
  if (ok && response) {
    // The response block holds headers and body together; the body begins header_length bytes in.
    found = ParseRoutingReply(response + header_length, body_length, route, route_size);
  }
  GWfree(response);
  // The route must be cleared as well as refused, because the caller looks at the route text and
  // not at the return value.
  if (found && (std::strchr(route, '/') || std::strchr(route, '\\'))) {
    // A route names a folder: one that is no plain name is no route.
    DebugLogFormat("MMSRoutingCallback", "Routing service route %s ignored", route);
    route[0] = '\0';
    found = false;
  }
  return found;
}

void LogAddress(const char* address) { DebugLog("MMSRoutingCallback", address); }

void SetAddress(char* address, size_t size, const std::string& value) { CopyBounded(address, value.c_str(), size); }

}  // namespace

// ---- Patterns ---------------------------------------------------------------------------------------

bool FindPreferredSenderRoute(const char* sender, const char* route, char* route_out, size_t route_size) {
  if (route_out && route_size) route_out[0] = '\0';
  if (!sender || !sender[0]) return false;
  for (const std::string& entry : PreferredSenders()) {
    size_t comma = entry.find(',');
    // Entries have the form "address,route". Nothing is trimmed, so a blank beside the comma
    // becomes part of the name and prevents a match.
    if (comma == std::string::npos) continue;
    std::string_view address(entry.data(), comma);
    std::string_view name(entry.data() + comma + 1, entry.size() - comma - 1);
    if (!EqualNoCase(address, sender)) continue;
    // With a route given, the search goes on past the sender's other entries, so this answers
    // whether the sender may use that route.
    if (route && route[0] && !EqualNoCase(name, route)) continue;
    if (route_out && route_size) CopyBounded(route_out, std::string(name).c_str(), route_size);
    return true;
  }
  return false;
}

// Walks every pattern of every table line and keeps the longest match, so the order of lines
// matters only between patterns of equal length. On false, route_out is left empty.
bool CheckOutboundRouting(const char* sender, const char* recipient, const char* preferred_route, bool list_mode,
                          bool use_defaults, char* route_out, size_t route_size) {
  if (!route_out || route_size == 0) return false;
  route_out[0] = '\0';
  std::shared_ptr<const RoutingTable> table = CurrentTable();

  std::string to = CutAtType(Bounded(recipient, kCopyMax).c_str());
  std::string from = CutAtType(Bounded(sender, kCopyMax).c_str());
  bool email = to.find('@') != std::string::npos;
  if (email) {
    char bare[kCopyMax + 1];
    ExtractEmailAddress(to.c_str(), bare, sizeof bare);
    to = bare;
  }

  std::string result;
  size_t longest = 0;
  bool sender_bound = false;
  if (!email) {
    char first[kMmsRouteListSize];
    // The sender's first preferred route is the starting result while longest stays 0. It
    // therefore stands when none of the sender's routes has a matching pattern, and gives way to
    // the first match otherwise.
    if (FindPreferredSenderRoute(from.c_str(), nullptr, first, sizeof first)) {
      sender_bound = true;
      result = first;
    }
  }
  std::string preferred = preferred_route ? preferred_route : "";

  for (const auto& [route, patterns] : table->lines) {
    if (sender_bound && !FindPreferredSenderRoute(from.c_str(), route.c_str(), nullptr, 0)) continue;
    size_t start = 0;
    for (;;) {
      size_t comma = patterns.find(',', start);
      std::string pattern = patterns.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // For an e-mail recipient, patterns without "@" are skipped; a broad number pattern such as
      // "*" would otherwise catch mail addresses too.
      if (!email || pattern.find('@') != std::string::npos) {
        DebugLogFormat("CheckOutboundRouting", "Comparing %s with pattern %s", to.c_str(), pattern.c_str());
        if (CheckPatternMatch(pattern.c_str(), to.c_str())) {
          // Length counts the pattern's characters, wildcards included. For +49171234567, "+49*"
          // (4) of route A is taken first and then displaced by "+4917*" (6) of route B; a later
          // "+49*" changes nothing.
          if (pattern.size() > longest) {
            longest = pattern.size();
            result = route;
          } else if (pattern.size() == longest && !preferred.empty() && EqualNoCase(route, preferred)) {
            result = route;
          } else if (list_mode && pattern.size() == longest) {
            if (!result.empty()) result += ":";
            result += route;
          }
        }
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  if (result.empty() && !email && use_defaults) {
    std::shared_ptr<const MmscConfig> config = Config();
    result = MmscValue(*config, "DefaultOutboundRoute", kRouteNameMax);
    if (result.empty()) {
      if (config->Values.SMSPushToExternalUsers) {
        result = "SMSPush";
      } else if (config->Values.WAPPushToExternalUsers) {
        result = "WAPPush";
      }
    }
  }
  // The test also covers a route taken from the defaults: a caller that insists on one route gets
  // no other.
  if (!preferred.empty() && !EqualNoCase(result, preferred)) return false;
  if (result.empty()) return false;
  CopyBounded(route_out, result.c_str(), route_size);
  return true;
}

// ---- Numbers ----------------------------------------------------------------------------------------

void NormalizePhoneNumber(const char* reference, char* number, size_t size) {
  if (!number || size == 0) return;
  // Only a phone number is made international: an e-mail address or a name
  // would otherwise get a country code in front.
  if (!IsDigit(number[0]) || std::strchr(number, '@')) return;
  std::shared_ptr<const MmscConfig> config = Config();
  const MmscSettingsRecord& s = config->Values;
  int leading = LeadingNumberLength(number);
  // Must come before any prefixing. With ShortCodeMaxLength 5, "12345" stays as it is and "123456"
  // goes on; 0 turns the test off.
  if (s.ShortCodeMaxLength != 0 && leading <= s.ShortCodeMaxLength) return;

  std::string n = number;
  char code[8] = "";
  GetCountryCode(reference, code, sizeof code);
  if (s.LocalNumberMaxLength > 0) {
    // A configured local prefix takes precedence over borrowing the area code from the reference.
    if (s.LocalNumberPrefix[0] && leading <= s.LocalNumberMaxLength) {
      n = std::string(s.LocalNumberPrefix) + n;
    } else if (s.CityCodeLength > 0 && leading == s.LocalNumberMaxLength && code[0]) {
      int after = LeadingNumberLength(reference) - static_cast<int>(std::strlen(code));
      // The area code is borrowed only when the reference has exactly area code plus local number
      // after its country code. With lengths 3 and 7, reference +12125551234 and code +1 leave 10
      // = 3 + 7, so "5559876" becomes "2125559876".
      if (after == s.LocalNumberMaxLength + s.CityCodeLength) {
        n = std::string(reference + std::strlen(code), static_cast<size_t>(s.CityCodeLength)) + n;
      }
    }
  }

  // The country step needs a reference in "+" form and a known code. Without them only the local
  // prefix or area code added above is kept.
  if (reference && reference[0] == '+' && code[0]) {
    std::string digits = code + 1;
    char national[kMmscShortTextSize] = "";
    // The cases run from most to least complete. For code +49, "49171..." only gains a "+", and
    // "0049171..." has its "00" replaced by "+"; both end as "+49171...".
    if (n.compare(0, digits.size(), digits) == 0) {
      n = "+" + n;
    } else if (n.compare(0, 2, "00") == 0) {
      n = "+" + n.substr(2);
    } else if (digits[0] == '1' && n.compare(0, 3, "011") == 0) {
      n = "+" + n.substr(3);
    } else if (GetMSISDNLocalPrefix(code, national, sizeof national) && n.compare(0, std::strlen(national), national) == 0) {
      if (s.MSISDNHeaderDNCode[0]) {
        // Only the first occurrence of the DN code is considered, and it is removed only when its
        // offset lies within the configured bounds, both included.
        size_t at = n.find(s.MSISDNHeaderDNCode);
        if (at != std::string::npos && static_cast<int64_t>(at) >= s.MSISDNHeaderDNOffsetMin &&
            static_cast<int64_t>(at) <= s.MSISDNHeaderDNOffsetMax) {
          n.erase(at, std::strlen(s.MSISDNHeaderDNCode));
        }
      }
      // Tested again because the removal may have taken away or shifted the national prefix;
      // cutting its length blindly would then drop digits of the number itself.
      if (n.compare(0, std::strlen(national), national) == 0) {
        n = std::string(code) + n.substr(std::strlen(national));
      } else {
        n = std::string(code) + n;
      }
    } else {
      n = std::string(code) + n;
    }
    DebugLogFormat("NormalizePhoneNumber", "Normalized %s to %s", number, n.c_str());
  }
  CopyBounded(number, n.c_str(), size);
}

// Entries are tried in list order and the first match ends the search, so a longer prefix must
// stand before a shorter one that it begins with. With "+490:+49", "+490171" becomes "+49171". An
// entry without a colon is skipped; one with nothing before the colon matches every number.
void ConvertRecipientPrefix(char* number, size_t size) {
  if (!number || !number[0] || size == 0) return;
  std::shared_ptr<const MmscConfig> config = Config();
  std::string list = config->Values.MSISDNRecipientPrefixConvert;
  if (list.empty()) return;
  size_t start = 0;
  for (;;) {
    while (start < list.size() && (list[start] == ' ' || list[start] == '\t')) ++start;
    size_t comma = list.find(',', start);
    std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t colon = entry.find(':');
    if (colon != std::string::npos) {
      std::string prefix = entry.substr(0, colon);
      if (StartsWithNoCase(number, prefix)) {
        // Built as a separate string because number is both the source of the tail and the
        // destination of the copy.
        std::string converted = entry.substr(colon + 1) + std::string(number + prefix.size());
        CopyBounded(number, converted.c_str(), size);
        return;
      }
    }
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

// ---- Users and settings ------------------------------------------------------------------------------------

bool IsLocalMMSCUser(const char* address) {
  std::shared_ptr<const MmscConfig> config = Config();
  // With either setting on, no address counts as local, so recipients with an account here also go
  // through the routing sources.
  if (config->Values.ForceRoutingCallback || config->Values.DisableMMSDirectDelivery) return false;
  std::string user = CutAtType(address);
  if (user.empty()) return false;
  MmscUserRecord record;
  return MMSCFindUserRecord(user.c_str(), &record) != 0;
}

size_t GetCachedProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                              const char* file) {
  if (!out || size == 0) return 0;
  std::string value;
  bool found = false;
  std::string name = FileNameOf(file);
  // Only the file name is compared, so any path ending in MMSC.INI or SMSGW.INI reads the settings
  // snapshot, whatever its folder.
  if (EqualNoCase(name, "MMSC.INI") || EqualNoCase(name, "SMSGW.INI")) {
    std::shared_ptr<const MmscConfig> config = Config();
    const IniFile& ini = EqualNoCase(name, "MMSC.INI") ? config->Mmsc.ini : config->Smsgw.ini;
    found = ini.Find(section, key, &value);
  } else if (file && file[0]) {
    found = KeptIni(file).Find(section, key, &value);
  }
  if (!found) value = def ? def : "";
  // Applies to the default as well as to a value found; the copy below may shorten it further to
  // fit out.
  if (value.size() > kCopyMax) value.resize(kCopyMax);
  return CopyBounded(out, value.c_str(), size);
}

// The two locks are taken one after the other and never together, so no lock order arises. The
// next lookup reads its file anew and the next CurrentTable call rebuilds the table.
void ResetMmsRoutingCaches() {
  {
    ProfileFiles& p = Profiles();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.files.clear();
  }
  TableHolder& h = Holder();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.table.reset();
  h.keep.reset();
  h.seen = nullptr;
}

void BuildRoutingRequestURL(const char* base_url, const char* account, const char* address,
                            const char* vasp_sender, uint32_t message_size, char* url, size_t url_size) {
  if (!url || url_size == 0) return;
  url[0] = '\0';
  if (!base_url || !base_url[0]) return;
  std::string u = Bounded(base_url, kRoutingUrlMax);
  u += std::strchr(base_url, '?') ? "&" : "?";
  u += "Type=MMSRouteCheck";
  std::string to = CutAtType(address);
  std::string vasp = CutAtType(vasp_sender);
  std::string from = CutAtType(account);
  // For a VASP account, From carries the sender address it gave and VASPIN the account name after
  // the five characters of "VASP:". For other submitters the account itself is From and the sender
  // address goes into VaspSender.
  if (account && TextStartsWithNoCase(account, "VASP:")) {
    if (!vasp.empty()) AppendEncoded(&u, "&From=@@Replace@@", vasp);
    AppendEncoded(&u, "&VASPIN=@@Replace@@", CutAtType(account + 5));
    AppendEncoded(&u, "&To=@@Replace@@", to);
  } else {
    if (!from.empty()) AppendEncoded(&u, "&From=@@Replace@@", from);
    if (!to.empty()) AppendEncoded(&u, "&To=@@Replace@@", to);
    if (!vasp.empty()) AppendEncoded(&u, "&VaspSender=@@Replace@@", vasp);
  }
  if (message_size != 0) u += "&Size=" + std::to_string(message_size);
  // Equality is refused too, since the terminating zero needs a byte. The url was emptied at the
  // start, and AskRoutingService takes an empty one as no request.
  if (u.size() >= url_size || u.size() > kRoutingUrlMax) {
    // A request cut short would ask about another address: none is made.
    DebugLog("MMSRoutingCallback", "Routing service URL too long; not asked");
    return;
  }
  CopyBounded(url, u.c_str(), url_size);
}

// ---- Routing ------------------------------------------------------------------------------------------------

bool IsMmscOwnSubmitter(const char* account) {
  if (!account) return false;
  return CompareTextNoCase(account, "localsystem") == 0 || TextStartsWithNoCase(account, "localsystem-");
}

void MMSRoutingCallback(const char* account, char* address, size_t size, const char* vasp_sender,
                        const char* routing_sender, uint32_t message_size) {
  if (!address || size == 0) return;
  account = account ? account : "";
  LogAddress(address);
  if (std::strchr(address, '@')) {
    DebugLog("MMSRoutingCallback", "E-mail address");
    LogAddress(address);
    return;
  }
  // "/TYPE=PLMN" is not treated as an explicit choice: such an address is routed again and its
  // suffix may be replaced.
  if (FindNoCase(address, kTypeMarker) && !FindNoCase(address, "/TYPE=PLMN")) {
    DebugLog("MMSRoutingCallback", "recipient includes explicit routing");
    LogAddress(address);
    return;
  }
  std::string bare = CutAtTypeNoCase(address);
  // Comes before all route sources, so a local user is delivered here even when a table pattern
  // matches the number.
  if (IsLocalMMSCUser(address) || LookupIPNotify(address, nullptr, 0)) {
    SetAddress(address, size, bare + "/TYPE=PLMN");
    LogAddress(address);
    return;
  }

  std::shared_ptr<const MmscConfig> config = Config();
  // Reserved names return without a suffix; RouteMMSRecipients then adds "/TYPE=PLMN".
  if (CompareTextNoCase(address, "system-user") == 0) return;
  for (int i = 1; i <= kSystemUsersMax; ++i) {
    std::string key = "SystemUser" + std::to_string(i);
    std::string value = MmscValue(*config, key.c_str(), 100);
    if (value.empty()) break;
    if (CompareTextNoCase(address, value.c_str()) == 0) return;
  }

  char route[kMmsRouteListSize] = "";
  bool vasp_account = TextStartsWithNoCase(account, "VASP:");
  // The result is read from route, not from the return value. A route set here skips both the
  // account's own setting and the table, but still passes through the protocol lookup below.
  if (config->Values.MMSRoutingURL[0]) {
    AskRoutingService(*config, account, address, vasp_sender, message_size, route, sizeof route);
  }
  if (!route[0] && vasp_account) {
    std::string name = account + 5;
    if (IsPlainFolderName(name)) {
      std::string ini = GetVASPConfigDir() + kVaspInFolder + "/" + name + "/VASP.INI";
      char own[101];
      // Any non-empty MMSRouting value of the account keeps the message on this MMSC; the value
      // itself is not used.
      if (GetCachedProfileString("VASP", "MMSRouting", "", own, sizeof own, ini.c_str()) > 0) {
        SetAddress(address, size, bare + "/TYPE=PLMN");
        LogAddress(address);
        return;
      }
    }
  }
  if (!route[0]) {
    // The sender decides which preferred routes apply, so the most specific one known is used:
    // routing_sender, then vasp_sender, then the submitting account.
    const char* sender = routing_sender && routing_sender[0] ? routing_sender
                         : vasp_sender && vasp_sender[0]  ? vasp_sender
                                                          : account;
    std::string recipient = Bounded(bare.c_str(), 500);
    CheckOutboundRouting(sender, recipient.c_str(), "", true, true, route, sizeof route);
  }
  // A route's VASP.INI can turn its name into a built-in kind of delivery. For a list such as
  // "A:B" the file of A alone is read, and a matching protocol replaces the whole list; a legacy
  // protocol gives "SMS::A". Other protocols leave the route or list as it is.
  if (route[0] && CompareTextNoCase(route, "Direct") != 0 && CompareTextNoCase(route, "WAPPush") != 0) {
    std::string folder = route;
    size_t colon = folder.find(':');
    if (colon != std::string::npos) folder.resize(colon);
    if (IsPlainFolderName(folder)) {
      std::string ini = GetVASPConfigDir() + kVaspOutFolder + "/" + folder + "/VASP.INI";
      char protocol[251];
      GetCachedProfileString("VASP", "Protocol", "", protocol, sizeof protocol, ini.c_str());
      for (const char* word : {"Direct", "WAPPush", "BlockMessage", "SMSPush"}) {
        if (CompareTextNoCase(protocol, word) == 0) CopyBounded(route, word, sizeof route);
      }
      if (CompareTextNoCase(protocol, "SMS") == 0) {
        std::string sms = "SMS::" + folder;
        CopyBounded(route, sms.c_str(), sizeof route);
      }
    }
  }
  // No source had an answer: the address goes back unchanged, and adding a suffix is left to the
  // caller.
  if (!route[0]) {
    LogAddress(address);
    return;
  }
  std::string suffix;
  if (CompareTextNoCase(route, "BlockMessage") == 0) {
    suffix = "/TYPE=DENY";
  } else if (CompareTextNoCase(route, "Direct") == 0) {
    suffix = "/TYPE=PLMN";
  } else if (CompareTextNoCase(route, "WAPPush") == 0) {
    suffix = "/TYPE=WAPP";
  } else if (CompareTextNoCase(route, "SMSPush") == 0) {
    suffix = "/TYPE=SMSP";
  } else if (TextStartsWithNoCase(route, "SMS::")) {
    suffix = std::string("/TYPE=") + route;
  } else {
    // A list is kept whole, so "A:B" gives "/TYPE=VASP:A:B".
    suffix = std::string("/TYPE=VASP:") + route;
  }
  SetAddress(address, size, bare + suffix);
  LogAddress(address);
}

void RouteMMSRecipients(const char* account, char** recipients, uint32_t count, const char* vasp_sender,
                        const char* routing_sender, uint32_t message_size) {
  if (!recipients) return;
  bool own = IsMmscOwnSubmitter(account);
  for (uint32_t i = 0; i < count && recipients[i]; ++i) {
    char* entry = recipients[i];
    const char* p = SkipBlanks(entry);
    if (TextStartsWithNoCase(p, "D-TO:") || TextStartsWithNoCase(p, "D-CC:")) continue;
    if (TextStartsWithNoCase(p, "TO:") || TextStartsWithNoCase(p, "CC:")) {
      p += 3;
    } else if (TextStartsWithNoCase(p, "BCC:")) {
      p += 4;
    }
    p = SkipBlanks(p);
    // The prefix keeps the header word and the blanks around it as they were written, so "TO:
    // 0171..." is put together again with "TO: " in front.
    std::string prefix(entry, static_cast<size_t>(p - entry));
    char address[kMmsRoutingAddressSize];
    CopyBounded(address, p, sizeof address);
    if (!own) {
      // A submitter from outside cannot choose its route, skip a block or
      // name a folder: its suffix is dropped before routing.
      std::string bare = CutAtTypeNoCase(address);
      CopyBounded(address, bare.c_str(), sizeof address);
    }
    // Normalising comes first so that the conversion prefixes can be written for international
    // numbers. It runs for e-mail addresses too, but leaves them unchanged.
    NormalizePhoneNumber(account, address, sizeof address);
    if (!std::strchr(address, '@')) {
      ConvertRecipientPrefix(address, sizeof address);
      MMSRoutingCallback(account, address, sizeof address, vasp_sender, routing_sender, message_size);
      if (!FindNoCase(address, kTypeMarker)) AppendBounded(address, "/TYPE=PLMN", sizeof address);
    }
    // An address that came out the same keeps its block. The comparison is with the text after the
    // header word and ignores case.
    if (CompareTextNoCase(address, p) == 0) continue;
    std::string replaced = prefix + address;
    char* block = static_cast<char*>(GWmalloc(replaced.size() + 1));
    if (!block) continue;
    // The new block is filled before the old one is freed and the slot changed, so the list does
    // not point to a freed text.
    std::memcpy(block, replaced.c_str(), replaced.size() + 1);
    GWfree(entry);
    recipients[i] = block;
  }
}
