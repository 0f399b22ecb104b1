// Browser, SyncML and IMPS settings documents from send request parameters.

#include "gateway/web/otasettings.h"

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "common/base64.h"
#include "common/text.h"
#include "common/xmlescape.h"
#include "gateway/encoders/omaprov.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/web/otapush.h"
#include "gateway/web/params.h"
#include "store/addresses.h"
#include "store/queuedirs.h"

namespace {

// Turns the parameters of a send request into browser, SyncML or IMPS settings documents and hands
// them to the OTA push pipeline. In each Submit function ReadValues fills an OtaSettingValues map,
// a Check function returns an error message or an empty string, an Apply function fills in
// defaults, and a Build function writes the XML through Lines. SendOTAPush then takes the document
// with a profile naming compiler, content type and ports. The builders do not validate, and they
// expect the checks and defaults to have run.
struct Parameter {
  const char* name;
  size_t width;
};

// The number is the most characters kept of a value: 99 for the URLs, 49 for the rest. A longer
// value is cut without an error, before the checks see it.
const Parameter kBrowserParameters[] = {
    {"OTA_BEARER", 49},           {"OTA_PPP_AUTHTYPE", 49},       {"OTA_PPP_AUTHNAME", 49},
    {"OTA_PPP_AUTHSECRET", 49},   {"OTA_PPP_LOGINTYPE", 49},      {"OTA_PROXY", 49},
    {"OTA_PROXY_TYPE", 49},       {"OTA_PROXY_AUTHNAME", 49},     {"OTA_PROXY_AUTHSECRET", 49},
    {"OTA_PROXY_LOGINTYPE", 49},  {"OTA_PORT", 49},               {"OTA_CSD_DIALSTRING", 49},
    {"OTA_CSD_CALLTYPE", 49},     {"OTA_CSD_CALLSPEED", 49},      {"OTA_ISP_NAME", 49},
    {"OTA_SMS_SMSC_ADDRESS", 49}, {"OTA_USSD_SERVICE_CODE", 49},  {"OTA_GPRS_ACCESSPOINTNAME", 49},
    {"OTA_URL", 99},              {"OTA_MMSURL", 99},             {"OTA_NAME", 49},
    {"OTA_BOOKMARK_NAME", 49},    {"OTA_BOOKMARK_URL", 99},       {"OTA_ID", 49},
};

// The four databases of the SyncML settings.
const char* const kDatabases[] = {"CONTACTS", "CALENDAR", "TASK", "NOTES"};
// Parallel to kDatabases: index i must mean the same database in all three tables, because the
// defaults are looked up by position.
const char* const kDatabaseNames[] = {"Contacts", "Calendar", "Task", "Notes"};
// Default content types by database position. The version default is derived from the type, so a
// change here can change the version as well.
const char* const kDatabaseTypes[] = {"text/x-vcard", "text/x-vcalendar", "text/x-vcalendar", "text/plain"};

// Lists the SyncML parameters: 4 fixed ones and 42 composed names, made of 4 databases with 7
// fields, 5 connection fields and 3 credential owners with 3 fields.
std::vector<Parameter> SyncParameters() {
  std::vector<Parameter> p = {{"OTASYNCML_TYPE", 49}, {"OTASYNCML_NAME", 49}, {"OTASYNCML_HOSTADDR", 149},
                              {"OTASYNCML_PORT", 19}};
  // Built once; the table points into it.
  static const std::vector<std::string> names = [] {
    // Parameter holds only a pointer to its name, so the composed strings must outlive the
    // returned table. The static vector provides that and must not be changed once it is built.
    std::vector<std::string> names;
    for (const char* db : kDatabases) {
      for (const char* field : {"URI", "CTTYPE", "CTVER", "NAME", "USERNAME", "PASSWORD", "AUTHSCHEME"}) {
        names.push_back(std::string("OTASYNCML_") + db + "_" + field);
      }
    }
    for (const char* field : {"CONTYPE", "REFID", "BEARER", "ADDRTYPE", "ADDR"}) {
      names.push_back(std::string("OTASYNCML_CONREF_") + field);
    }
    for (const char* who : {"SERVER", "HTTP", "OBEX"}) {
      for (const char* field : {"USERNAME", "PASSWORD", "AUTHSCHEME"}) {
        names.push_back(std::string("OTASYNCML_") + who + "_" + field);
      }
    }
    return names;
  }();
  for (const std::string& n : names) {
    // Matches the ending only, so OTASYNCML_CONTACTS_URI gets 99 characters while
    // OTASYNCML_CONTACTS_USERNAME gets 49.
    const bool uri = n.size() > 4 && n.compare(n.size() - 4, 4, "_URI") == 0;
    p.push_back({n.c_str(), uri ? size_t{99} : size_t{49}});
  }
  return p;
}

const Parameter kImpsParameters[] = {
    {"OTAIMPS_NAME", 49}, {"OTAIMPS_HOSTADDR", 149}, {"OTAIMPS_USERNAME", 49},
    {"OTAIMPS_PASSWORD", 49}, {"OTAIMPS_CONNREF", 49},
};

// Stores an entry for each parameter in the table, even when its value is empty. A setting that is
// missing from the table never reaches the map, so a new one must be added there before a check or
// builder can use it.
template <typename Range>
void ReadValues(SendContext* ctx, const Range& parameters, OtaSettingValues* values) {
  std::vector<char> value(1024);
  for (const Parameter& p : parameters) {
    GetRequestParameter(ctx->Request, p.name, value.data(), value.size());
    std::string v = value.data();
    if (v.size() > p.width) v.resize(p.width);
    (*values)[p.name] = v;
  }
}

// An absent name reads as the shared empty string, so callers need not tell absent from empty. The
// returned reference points into the map and shows later changes to that entry.
const std::string& Get(const OtaSettingValues& v, const char* name) {
  static const std::string empty;
  auto it = v.find(name);
  return it == v.end() ? empty : it->second;
}
bool Set(const OtaSettingValues& v, const char* name) { return !Get(v, name).empty(); }
// Compares the whole text without regard to case, so gprs is accepted for GPRS.
bool Is(const std::string& value, const char* word) { return CompareTextNoCase(value.c_str(), word) == 0; }
bool OneOf(const std::string& value, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (Is(value, w)) return true;
  }
  return false;
}

// Collects the document line by line, each ended with CR LF as the pipeline expects.
class Lines {
 public:
  // Adds the text as it stands. A caller that puts a request value into a line itself must escape
  // it first; the methods below do so.
  void Line(const std::string& text) { text_ += text + "\r\n"; }
  // <tag>value</tag>
  void Element(const char* tag, const std::string& value) {
    Line(std::string("<") + tag + ">" + XmlEscaped(value, kXmlDropControls | kXmlDoubleDollar) + "</" + tag + ">");
  }
  // Leaves the whole element out for an empty value, where Element would write an empty one.
  void ElementIfSet(const char* tag, const std::string& value) {
    if (!value.empty()) Element(tag, value);
  }
  // Upper-case names for the browser settings document. XML names are case-sensitive, so this is
  // not interchangeable with OmaParm.
  void BrowserParm(const char* name, const std::string& value) {
    Line(std::string("<PARM NAME=\"") + name + "\" VALUE=\"" + XmlEscaped(value, kXmlDropControls | kXmlDoubleDollar) + "\"/>");
  }
  void OmaParm(const char* name, const std::string& value) {
    Line(std::string("<parm name=\"") + name + "\" value=\"" + XmlEscaped(value, kXmlDropControls | kXmlDoubleDollar) + "\"/>");
  }
  // Gives a modifiable reference so that a builder can move the finished text out; the object
  // should not be used after that.
  std::string& Text() { return text_; }

 private:
  std::string text_;
};

std::string Base64(const std::string& text) {
  // Base64 makes 4 characters of each 3 octets begun. For 10 octets this gives 4 * (3 + 2) + 1 =
  // 21 chars, where 16 and the terminating zero are needed.
  std::vector<char> out(4 * (text.size() / 3 + 2) + 1);
  Base64EncodeString(text.c_str(), out.data(), out.size());
  return out.data();
}

// Accepts digits only, at least one of them not zero: 0080 passes, while 00, -1 and an empty text
// fail.
bool DecimalNonZero(const std::string& value) {
  if (value.empty()) return false;
  bool non_zero = false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    if (c != '0') non_zero = true;
  }
  return non_zero;
}

// Makes names such as OTASYNCML_CONTACTS_URI. The first part may also be SERVER, HTTP, OBEX or
// CONREF. The result must match a name from SyncParameters, or the value reads as empty.
std::string Field(const char* db, const char* field) { return std::string("OTASYNCML_") + db + "_" + field; }

void SendInvalid(SendContext* ctx, const std::string& message) { SendInvalidParameterPage(ctx, message.c_str()); }

}  // namespace

// ---- Browser settings -------------------------------------------------------

std::string CheckBrowserSettings(const OtaSettingValues& v) {
  // The tests run in order and the first failure gives the message, so a request with several
  // errors reports one at a time. An empty result means accepted.
  const std::string& bearer = Get(v, "OTA_BEARER");
  if (bearer.empty()) return "OTA_BEARER parameter missing";
  if (!OneOf(bearer, {"GSM/CSD", "GPRS", "GSM/SMS", "GSM/USSD", "IS-136/CSD"})) {
    return "Invalid value for OTA_BEARER:  " + bearer;
  }
  if (!Set(v, "OTA_NAME")) return "OTA_NAME parameter missing";
  // Only these two bearers require a dotted IPv4 proxy; with the others the value goes into the
  // document unchecked.
  if (OneOf(bearer, {"GSM/CSD", "GPRS"}) && Set(v, "OTA_PROXY")) {
    // The test works on a copy and the message reads the map again, so the text shown is the one
    // received whatever the test does to its buffer.
    std::string proxy = Get(v, "OTA_PROXY");
    if (!IsDottedIPv4(proxy.data())) return "OTA_PROXY (" + Get(v, "OTA_PROXY") + ") is not a valid IP address";
  }
  const struct {
    const char* name;
    std::initializer_list<const char*> allowed;
  } lists[] = {
      {"OTA_PPP_AUTHTYPE", {"PAP", "CHAP", "MS-CHAP"}},
      {"OTA_PPP_LOGINTYPE", {"AUTOMATIC", "MANUAL"}},
      {"OTA_PROXY_LOGINTYPE", {"AUTOMATIC", "MANUAL"}},
  };
  for (const auto& l : lists) {
    const std::string& value = Get(v, l.name);
    // These settings are optional, so an empty value passes and only a value outside its list is
    // refused.
    if (!value.empty() && !OneOf(value, l.allowed)) return std::string("Invalid value for ") + l.name + ":  " + value;
  }
  // A missing port is accepted here because the builder writes 9201 in its place.
  if (Set(v, "OTA_PORT") && !DecimalNonZero(Get(v, "OTA_PORT"))) {
    return "Invalid value for OTA_PORT:  " + Get(v, "OTA_PORT");
  }
  const std::string& call_type = Get(v, "OTA_CSD_CALLTYPE");
  if (!call_type.empty() && !OneOf(call_type, {"ANALOGUE", "ISDN"})) {
    return "Invalid value for OTA_CSD_CALLTYPE:  " + call_type;
  }
  const std::string& speed = Get(v, "OTA_CSD_CALLSPEED");
  // Speeds are compared as text, not as numbers, so 9600 passes and 09600 does not.
  if (!speed.empty() && !OneOf(speed, {"AUTO", "9600", "14400", "19200", "28800", "38400", "43200", "57600"})) {
    return "Invalid value for OTA_CSD_CALLSPEED:  " + speed;
  }
  return "";
}

void ApplyBrowserSettingsDefaults(OtaSettingValues* values) {
  OtaSettingValues& v = *values;
  if (v["OTA_ISP_NAME"].empty()) v["OTA_ISP_NAME"] = v["OTA_NAME"];
  // A bookmark is derived from the home page only if that page is not also the MMS address. With
  // OTA_NAME "Net", a home page and no bookmark values, the bookmark becomes "Net" pointing to the
  // home page.
  if (!v["OTA_URL"].empty() && !Is(v["OTA_URL"], v["OTA_MMSURL"].c_str())) {
    if (v["OTA_BOOKMARK_NAME"].empty()) v["OTA_BOOKMARK_NAME"] = v["OTA_NAME"];
    if (v["OTA_BOOKMARK_URL"].empty()) v["OTA_BOOKMARK_URL"] = v["OTA_URL"];
  }
}

std::string BuildBrowserSettingsDocument(const OtaSettingValues& v) {
  Lines d;
  d.Line("<CHARACTERISTIC-LIST>");
  d.Line("<CHARACTERISTIC TYPE=\"ADDRESS\">");
  d.BrowserParm("BEARER", Get(v, "OTA_BEARER"));
  if (Set(v, "OTA_PROXY")) d.BrowserParm("PROXY", Get(v, "OTA_PROXY"));
  d.BrowserParm("PORT", Set(v, "OTA_PORT") ? Get(v, "OTA_PORT") : std::string("9201"));
  // AUTOMATIC is left out of the document; only another login type, such as MANUAL, is written.
  if (Set(v, "OTA_PPP_LOGINTYPE") && !Is(Get(v, "OTA_PPP_LOGINTYPE"), "AUTOMATIC")) {
    d.BrowserParm("PPP_LOGINTYPE", Get(v, "OTA_PPP_LOGINTYPE"));
  }
  // Each word is both the PARM name and, after OTA_, the request parameter: PROXY_TYPE takes its
  // value from OTA_PROXY_TYPE.
  for (const char* name : {"PROXY_TYPE", "PROXY_AUTHNAME", "PROXY_AUTHSECRET"}) {
    const std::string key = std::string("OTA_") + name;
    if (Set(v, key.c_str())) d.BrowserParm(name, Get(v, key.c_str()));
  }
  // AUTOMATIC alone is left out, as for PPP, but it is written when a proxy name or secret is
  // given. MANUAL is written in either case.
  if (Set(v, "OTA_PROXY_LOGINTYPE") && (!Is(Get(v, "OTA_PROXY_LOGINTYPE"), "AUTOMATIC") ||
                                        Set(v, "OTA_PROXY_AUTHNAME") || Set(v, "OTA_PROXY_AUTHSECRET"))) {
    d.BrowserParm("PROXY_LOGINTYPE", Get(v, "OTA_PROXY_LOGINTYPE"));
  }
  for (const char* name : {"CSD_DIALSTRING", "CSD_CALLTYPE", "CSD_CALLSPEED", "SMS_SMSC_ADDRESS", "USSD_SERVICE_CODE",
                           "GPRS_ACCESSPOINTNAME", "PPP_AUTHTYPE", "PPP_AUTHNAME", "PPP_AUTHSECRET", "ISP_NAME"}) {
    const std::string key = std::string("OTA_") + name;
    if (Set(v, key.c_str())) d.BrowserParm(name, Get(v, key.c_str()));
  }
  d.Line("</CHARACTERISTIC>");
  // The value is an attribute of the CHARACTERISTIC itself, not of a PARM, so it has to be escaped
  // here.
  if (Set(v, "OTA_URL")) d.Line("<CHARACTERISTIC TYPE=\"URL\" VALUE=\"" + XmlEscaped(Get(v, "OTA_URL"), kXmlDropControls | kXmlDoubleDollar) + "\"/>");
  if (Set(v, "OTA_MMSURL")) d.Line("<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"" + XmlEscaped(Get(v, "OTA_MMSURL"), kXmlDropControls | kXmlDoubleDollar) + "\"/>");
  if (Set(v, "OTA_NAME")) {
    d.Line("<CHARACTERISTIC TYPE=\"NAME\">");
    d.BrowserParm("NAME", Get(v, "OTA_NAME"));
    d.Line("</CHARACTERISTIC>");
  }
  // Needs both name and address. The comparison with the MMS address is repeated because the
  // request may give OTA_BOOKMARK_URL itself, which the defaults leave as it is.
  if (Set(v, "OTA_BOOKMARK_NAME") && Set(v, "OTA_BOOKMARK_URL") &&
      !Is(Get(v, "OTA_BOOKMARK_URL"), Get(v, "OTA_MMSURL").c_str())) {
    d.Line("<CHARACTERISTIC TYPE=\"BOOKMARK\">");
    d.BrowserParm("NAME", Get(v, "OTA_BOOKMARK_NAME"));
    d.BrowserParm("URL", Get(v, "OTA_BOOKMARK_URL"));
    d.Line("</CHARACTERISTIC>");
  }
  if (Set(v, "OTA_ID")) {
    d.Line("<CHARACTERISTIC TYPE=\"ID\">");
    d.BrowserParm("NAME", Get(v, "OTA_ID"));
    d.Line("</CHARACTERISTIC>");
  }
  d.Line("</CHARACTERISTIC-LIST>");
  // Text() returns a reference, so without the move the whole document would be copied.
  return std::move(d.Text());
}

void SubmitBrowserSettings(SendContext* ctx) {
  OtaPushStart start;
  // Only the transaction id is taken. The fixed header below has no place for a PIN, initiator URI
  // or push flag, so those fields stay empty.
  start.TransactionId = NextPushTransactionId();
  OtaSettingValues values;
  ReadValues(ctx, kBrowserParameters, &values);
  const std::string message = CheckBrowserSettings(values);
  // Fills only the ISP and bookmark values, none of which the check reads, so running it before
  // the message is tested does not affect the verdict.
  ApplyBrowserSettingsDefaults(&values);
  if (!message.empty()) {
    SendInvalid(ctx, message);
    return;
  }
  OtaPushProfile profile;
  profile.Compiler = &OTACompile;
  profile.InputUtf8 = false;
  profile.RefusalTitle = "Invalid Format for OTA File";
  profile.ViewMode = true;
  // The first octet, 2C or 44, counts the 44 octets after it, and 2A, or 42, counts those of the
  // content type. A change to the content type must adjust both.
  profile.FixedHeaderHex =
      "2C1F2A6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D73657474696E67730081EA";
  profile.Secured = false;
  profile.Ports = PushPorts{49999, 49154};
  profile.LogKind = "WAPOTA";
  profile.PduLimit = 4096;
  SendOTAPush(ctx, profile, start, BuildBrowserSettingsDocument(values));
}

// ---- SyncML settings --------------------------------------------------------

std::string CheckSyncSettings(const OtaSettingValues& v) {
  if (!Set(v, "OTASYNCML_HOSTADDR")) return "OTASYNCML_HOSTADDR parameter required";
  // Contacts or calendar is required; a request with only a task or notes address is refused.
  if (!Set(v, "OTASYNCML_CONTACTS_URI") && !Set(v, "OTASYNCML_CALENDAR_URI")) {
    return "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required";
  }
  return "";
}

void ApplySyncSettingsDefaults(OtaSettingValues* values) {
  OtaSettingValues& v = *values;
  if (v["OTASYNCML_NAME"].empty()) v["OTASYNCML_NAME"] = "SyncML Settings";
  for (size_t i = 0; i < 4; ++i) {
    std::string& name = v[Field(kDatabases[i], "NAME")];
    if (name.empty()) name = kDatabaseNames[i];
  }
  // Turns the scheme words into the numbers written to the document: BASIC gives 1 and DIGEST
  // gives 2 in any case. Other values, among them a number already given or an empty text, stay as
  // they are.
  for (const char* who : {"CONTACTS", "CALENDAR", "TASK", "NOTES", "SERVER", "HTTP", "OBEX"}) {
    std::string& scheme = v[Field(who, "AUTHSCHEME")];
    if (Is(scheme, "BASIC")) scheme = "1";
    else if (Is(scheme, "DIGEST")) scheme = "2";
  }
  // Must run before the versions are chosen, since those depend on the type filled in here.
  for (size_t i = 0; i < 4; ++i) {
    std::string& type = v[Field(kDatabases[i], "CTTYPE")];
    if (type.empty()) type = kDatabaseTypes[i];
  }
  for (size_t i = 0; i < 4; ++i) {
    std::string& version = v[Field(kDatabases[i], "CTVER")];
    // A version given in the request is kept, even if it does not match the type.
    if (!version.empty()) continue;
    const std::string& type = v[Field(kDatabases[i], "CTTYPE")];
    if (i == 0) {
      // Contacts: text/x-vcard gives 2.1, text/vcard gives 3.0 and any other type 1.0.
      version = Is(type, "text/x-vcard") ? "2.1" : Is(type, "text/vcard") ? "3.0" : "1.0";
    } else if (i == 3) {
      version = "1.0";
    } else {
      // Calendar and task: text/calendar gives 2.0, any other type 1.0, which includes the default
      // text/x-vcalendar.
      version = Is(type, "text/calendar") ? "2.0" : "1.0";
    }
  }
  std::string& host = v["OTASYNCML_HOSTADDR"];
  // Adds the http scheme to a host that names neither http nor https. The prefix is 7 characters,
  // so a host of 149 would grow to 156 and is cut back to 149. An empty host stays empty.
  if (!host.empty() && !TextStartsWithNoCase(host.c_str(), "http://") &&
      !TextStartsWithNoCase(host.c_str(), "https://")) {
    host = "http://" + host;
    if (host.size() > 149) host.resize(149);
  }
}

namespace {

// Writes one set of credentials. level is null for a database, whose block has no AuthLevel. The
// user name is written even if empty, so callers test it first; an empty password leaves out Cred,
// and any other goes in as Base64.
void AuthBlock(Lines* d, const char* level, const std::string& scheme, const std::string& user,
               const std::string& password) {
  d->Line("<Auth>");
  if (level) d->Element("AuthLevel", level);
  d->ElementIfSet("AuthScheme", scheme);
  d->Element("Username", user);
  if (!password.empty()) d->Element("Cred", Base64(password));
  d->Line("</Auth>");
}

}  // namespace

// Writes a RemoteDB block for each database with an address, then the credentials of the
// connection levels and the connection reference.
std::string BuildSyncSettingsDocument(const OtaSettingValues& v) {
  Lines d;
  d.Line("<SyncSettings>");
  d.Line("<Version>1.0</Version>");
  d.Element("HostAddr", Get(v, "OTASYNCML_HOSTADDR"));
  d.ElementIfSet("Port", Get(v, "OTASYNCML_PORT"));
  for (const char* db : kDatabases) {
    // A copy, because the task address may be extended below while the map is constant.
    std::string uri = Get(v, Field(db, "URI").c_str());
    if (uri.empty()) continue;
    if (std::string(db) == "TASK" && !FindNoCaseInBuffer(uri.data(), "?TODO", uri.size())) {
      uri += "?TODO";
      if (uri.size() > 99) uri.resize(99);
    }
    d.Line("<RemoteDB>");
    d.ElementIfSet("CTType", Get(v, Field(db, "CTTYPE").c_str()));
    d.ElementIfSet("CTVer", Get(v, Field(db, "CTVER").c_str()));
    d.Element("URI", uri);
    d.ElementIfSet("Name", Get(v, Field(db, "NAME").c_str()));
    // The user name decides whether there is a block at all; a password or scheme without it is
    // dropped.
    if (Set(v, Field(db, "USERNAME").c_str())) {
      AuthBlock(&d, nullptr, Get(v, Field(db, "AUTHSCHEME").c_str()), Get(v, Field(db, "USERNAME").c_str()),
                Get(v, Field(db, "PASSWORD").c_str()));
    }
    d.Line("</RemoteDB>");
  }
  d.Element("Name", Get(v, "OTASYNCML_NAME"));
  // Ties each credential owner to its AuthLevel number; the blocks come out in this order.
  const struct {
    const char* who;
    const char* level;
  } auths[] = {{"SERVER", "1"}, {"HTTP", "2"}, {"OBEX", "3"}};
  for (const auto& a : auths) {
    if (!Set(v, Field(a.who, "USERNAME").c_str())) continue;
    AuthBlock(&d, a.level, Get(v, Field(a.who, "AUTHSCHEME").c_str()), Get(v, Field(a.who, "USERNAME").c_str()),
              Get(v, Field(a.who, "PASSWORD").c_str()));
  }
  const struct {
    const char* field;
    const char* tag;
  } conref[] = {{"CONTYPE", "ConType"}, {"REFID", "RefID"}, {"BEARER", "Bearer"}, {"ADDRTYPE", "AddrType"},
                {"ADDR", "Addr"}};
  // ConRef is written only if at least one of its five fields has a value, so an empty element
  // never appears.
  bool any = false;
  for (const auto& c : conref) any = any || Set(v, Field("CONREF", c.field).c_str());
  if (any) {
    d.Line("<ConRef>");
    for (const auto& c : conref) d.ElementIfSet(c.tag, Get(v, Field("CONREF", c.field).c_str()));
    d.Line("</ConRef>");
  }
  d.Line("</SyncSettings>");
  return std::move(d.Text());
}

// The same settings as a provisioning document. Only contacts and calendar become resources, and
// only the SERVER credentials are written.
std::string BuildSyncSettingsOmaDocument(const OtaSettingValues& v) {
  Lines d;
  d.Line("<wap-provisioningdoc>");
  d.Line("<characteristic type=\"APPLICATION\">");
  d.Line("<parm name=\"APPID\" value=\"w5\"/>");
  // The connection reference id serves as the link to a network access point here, where the
  // SyncML form puts it into ConRef.
  if (Set(v, "OTASYNCML_CONREF_REFID")) d.OmaParm("TO-NAPID", Get(v, "OTASYNCML_CONREF_REFID"));
  if (Set(v, "OTASYNCML_NAME")) d.OmaParm("NAME", Get(v, "OTASYNCML_NAME"));
  if (Set(v, "OTASYNCML_HOSTADDR")) d.OmaParm("ADDR", Get(v, "OTASYNCML_HOSTADDR"));
  for (const char* db : {"CONTACTS", "CALENDAR"}) {
    if (!Set(v, Field(db, "URI").c_str())) continue;
    d.Line("<characteristic type=\"RESOURCE\">");
    d.OmaParm("URI", Get(v, Field(db, "URI").c_str()));
    if (Set(v, Field(db, "NAME").c_str())) d.OmaParm("NAME", Get(v, Field(db, "NAME").c_str()));
    if (Set(v, Field(db, "CTTYPE").c_str())) d.OmaParm("AACCEPT", Get(v, Field(db, "CTTYPE").c_str()));
    d.Line("</characteristic>");
  }
  if (Set(v, "OTASYNCML_SERVER_USERNAME")) {
    d.Line("<characteristic type=\"APPAUTH\">");
    d.OmaParm("AAUTHNAME", Get(v, "OTASYNCML_SERVER_USERNAME"));
    // The password goes in as text, not as Base64 as in AuthBlock.
    if (Set(v, "OTASYNCML_SERVER_PASSWORD")) d.OmaParm("AAUTHSECRET", Get(v, "OTASYNCML_SERVER_PASSWORD"));
    d.Line("</characteristic>");
  }
  d.Line("</characteristic>");
  d.Line("</wap-provisioningdoc>");
  return std::move(d.Text());
}

void SubmitSyncSettings(SendContext* ctx) {
  OtaPushStart start;
  ReadOtaPushStart(ctx, &start);
  OtaSettingValues values;
  ReadValues(ctx, SyncParameters(), &values);
  if (values["OTASYNCML_NAME"].empty()) values["OTASYNCML_NAME"] = "SyncML Settings";
  // Checked before the defaults, so the verdict rests on the received values; the defaults leave
  // an empty host empty and never fill a URI.
  const std::string message = CheckSyncSettings(values);
  ApplySyncSettingsDefaults(&values);
  if (!message.empty()) {
    SendInvalid(ctx, message);
    return;
  }
  // Only OMA, in any case, selects the provisioning form. An empty or unknown type falls to the
  // SyncML form.
  const bool oma = Is(values["OTASYNCML_TYPE"], "OMA");
  OtaPushProfile profile;
  profile.RefusalTitle = "Invalid Format for OTA SyncML File";
  profile.ViewMode = true;
  profile.Secured = true;
  profile.LogKind = "WAPOTASyncML";
  profile.PduLimit = 4096;
  if (oma) {
    profile.Compiler = &OTAOMACompile;
    // Without a SecuredBaseHex the pipeline uses this same value as the base when a PIN is given.
    profile.ContentTypeHex = "B6";  // application/vnd.wap.connectivity-wbxml
    profile.Ports = PushPorts{kWapPushPort, kWapPushOriginPort};
  } else {
    profile.Compiler = &OTASyncMLCompile;
    profile.ContentTypeHex = "0502020B81EA";  // content type 0x020B, charset utf-8
    // ContentTypeHex without its leading 05, which counts these five octets. The secured form
    // writes its own length: 5 + 3 + 40 + 1 = 49, or 31 in hex.
    profile.SecuredBaseHex = "02020B81EA";
    profile.Ports = PushPorts{49996, 49154};
  }
  SendOTAPush(ctx, profile, start, oma ? BuildSyncSettingsOmaDocument(values) : BuildSyncSettingsDocument(values));
}

// ---- IMPS settings ----------------------------------------------------------

std::string CheckImpsSettings(const OtaSettingValues& v) {
  return Set(v, "OTAIMPS_HOSTADDR") ? "" : "OTAIMPS_HOSTADDR parameter required";
}

void ApplyImpsSettingsDefaults(OtaSettingValues* values) {
  // The name is optional in the request; with the default, WVSettingsName is still written.
  if ((*values)["OTAIMPS_NAME"].empty()) (*values)["OTAIMPS_NAME"] = "IM Settings";
}

std::string BuildImpsSettingsDocument(const OtaSettingValues& v) {
  Lines d;
  d.Line("<WVSettings>");
  d.Line("<WVOTAVersion>1.0</WVOTAVersion>");
  d.Line("<WVCommon>");
  d.ElementIfSet("WVSettingsName", Get(v, "OTAIMPS_NAME"));
  d.ElementIfSet("WVRefName", Get(v, "OTAIMPS_CONNREF"));
  d.Line("<WVSupportedVersion>1.0</WVSupportedVersion>");
  d.Line("<WVSupportedVersion>1.1</WVSupportedVersion>");
  // A password is written only together with a user name; without one both are left out.
  if (Set(v, "OTAIMPS_USERNAME")) {
    d.Element("WVUserID", Get(v, "OTAIMPS_USERNAME"));
    d.ElementIfSet("WVPassword", Get(v, "OTAIMPS_PASSWORD"));
  }
  d.Line("<WVPreferredProtocol/>");
  d.Line("</WVCommon>");
  d.Line("<WVHTTP>");
  // The address goes in as received; no scheme is added here, unlike the SyncML host.
  d.Element("WVSAPURI", Get(v, "OTAIMPS_HOSTADDR"));
  d.Line("<WVSAPFourWaySupported>T</WVSAPFourWaySupported>");
  d.Line("</WVHTTP>");
  d.Line("</WVSettings>");
  return std::move(d.Text());
}

void SubmitImpsSettings(SendContext* ctx) {
  OtaPushStart start;
  ReadOtaPushStart(ctx, &start);
  OtaSettingValues values;
  ReadValues(ctx, kImpsParameters, &values);
  // Runs before the check here, which makes no difference: it fills only the name and the check
  // reads only the host.
  ApplyImpsSettingsDefaults(&values);
  const std::string message = CheckImpsSettings(values);
  if (!message.empty()) {
    SendInvalid(ctx, message);
    return;
  }
  OtaPushProfile profile;
  profile.Compiler = &OTAWVCompile;
  profile.RefusalTitle = "Invalid Format for OTA IMPS File";
  profile.ViewMode = true;
  profile.ContentTypeHex =
      "1F2A6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA";
  // ContentTypeHex without its first two octets, 1F and the length 2A. SecuredContentTypeHex puts
  // a new 1F and length in front: 42 + 3 + 40 + 1 = 86, or 56 in hex. The two strings must be
  // changed together.
  profile.SecuredBaseHex = "6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA";
  profile.Secured = true;
  profile.Ports = PushPorts{49997, 9200};
  profile.LogKind = "WAPOTAIMPS";
  profile.PduLimit = 4096;
  SendOTAPush(ctx, profile, start, BuildImpsSettingsDocument(values));
}
