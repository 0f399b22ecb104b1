// OMA client provisioning documents built from the OTAOMA_ parameters.

#include "gateway/web/omaprovparams.h"

#include <cstdio>
#include <vector>

#include "common/text.h"
#include "common/xmlescape.h"
#include "gateway/encoders/omaprov.h"
#include "gateway/web/otapush.h"
#include "gateway/web/params.h"

// Turns the OTAOMA_ parameters of a send request into provisioning XML and hands it to the OTA
// push pipeline. The values travel in one OmaProvValues array indexed by OmaProvKey, and this
// table supplies the name and width for each index, so its rows must stay in the enum's order.
// SubmitOmaProvisioning reads the push start and the values, fills the defaults, then builds and
// sends. Defaults have to come before building, because the builder takes the ids that link
// applications to the proxy or access point from them. The builder works on its own copy and
// appends to a Document from top to bottom.
const OmaProvParameter kOmaProvParameters[kOmaKeyCount] = {
    {"OTAOMA_BOOTSTRAP_NAME", 49},
    {"OTAOMA_NAPDEF_NAME", 49},
    {"OTAOMA_NAPDEF_NAPID", 49},
    {"OTAOMA_NAPDEF_BEARER", 49},
    {"OTAOMA_NAPDEF_NAP-ADDRESS", 49},
    {"OTAOMA_NAPDEF_NAP-ADDRTYPE", 49},
    {"OTAOMA_NAPDEF_CALLTYPE", 49},
    {"OTAOMA_NAPDEF_LINKSPEED", 49},
    {"OTAOMA_NAPDEF_NAPAUTHINFO_AUTHTYPE", 49},
    {"OTAOMA_NAPDEF_NAPAUTHINFO_AUTHNAME", 49},
    {"OTAOMA_NAPDEF_NAPAUTHINFO_AUTHSECRET", 49},
    {"OTAOMA_PXLOGICAL_NAME", 49},
    {"OTAOMA_PXLOGICAL_PROXY-ID", 49},
    {"OTAOMA_PXLOGICAL_STARTPAGE", 99},
    {"OTAOMA_PXLOGICAL_PXPHYSICAL_PHYSICAL-PROXY-ID", 49},
    {"OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR", 49},
    {"OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDRTYPE", 49},
    {"OTAOMA_PXLOGICAL_PXPHYSICAL_TO-NAPID", 49},
    {"OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR", 49},
    {"OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_SERVICE", 49},
    {"OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTHTYPE", 49},
    {"OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-ID", 49},
    {"OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-PW", 49},
    {"OTAOMA_MMSCURL", 99},
    {"OTAOMA_IMPS_HOSTADDR", 249},
    {"OTAOMA_IMPS_USERNAME", 49},
    {"OTAOMA_IMPS_PASSWORD", 49},
    {"OTAOMA_SYNCML_HOSTADDR", 249},
    {"OTAOMA_SYNCML_AAUTHNAME", 49},
    {"OTAOMA_SYNCML_AAUTHSECRET", 49},
    {"OTAOMA_SYNCML_CONTACTS_URI", 99},
    {"OTAOMA_SYNCML_CONTACTS_NAME", 49},
    {"OTAOMA_SYNCML_CONTACTS_AACCEPT", 99},
    {"OTAOMA_SYNCML_CALENDAR_URI", 99},
    {"OTAOMA_SYNCML_CALENDAR_NAME", 49},
    {"OTAOMA_SYNCML_CALENDAR_AACCEPT", 99},
    {"OTAOMA_SYNCML_NOTES_URI", 99},
    {"OTAOMA_SYNCML_NOTES_NAME", 49},
    {"OTAOMA_SYNCML_NOTES_AACCEPT", 99},
    {"OTAOMA_EMAIL_APPID", 19},
    {"OTAOMA_EMAIL_AAUTHNAME", 49},
    {"OTAOMA_EMAIL_AAUTHSECRET", 49},
    {"OTAOMA_EMAIL_FROM", 99},
    {"OTAOMA_EMAIL_INADDR", 99},
    {"OTAOMA_EMAIL_INADDR_PORTNBR", 19},
    {"OTAOMA_EMAIL_OUTADDR", 99},
    {"OTAOMA_EMAIL_OUTADDR_PORTNBR", 19},
    {"OTAOMA_EMAIL_SMTPAUTH", 19},
    {"OTAOMA_EMAIL_STARTTLS", 19},
    {"OTAOMA_EMAIL_DISPLAY_NAME", 99},
    {"OTAOMA_EMAIL_INADDR_ENCRYPT", 49},
    {"OTAOMA_EMAIL_OUTADDR_ENCRYPT", 49},
    {"OTAOMA_EMAIL_INADDR_AUTH", 49},
    {"OTAOMA_EMAIL_OUTADDR_AUTH", 49},
};

namespace {

// Ids derived from a name are cut to the width the table gives the NAPID, PROXY-ID and
// PHYSICAL-PROXY-ID parameters, so a default is never longer than a value from the request.
constexpr size_t kIdWidth = 49;

bool Yes(const std::string& value) { return ParseYesNo(value.c_str()) != 0; }
bool Is(const std::string& value, const char* word) { return CompareTextNoCase(value.c_str(), word) == 0; }

// The number a value starts with (after blanks), as the system reads numbers
// in texts: "143" and "143x" are 143, "x" is 0.
unsigned NumberIn(const std::string& value) {
  // No sign is read, so "-5" gives 0, the same as an empty text; callers treat 0 as "not given".
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  unsigned long n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + static_cast<unsigned long>(value[i] - '0');
    // Leaves at the first value beyond 32 bits: "4294967296" gives 4294967295, and a long run of
    // digits cannot wrap round to a small number.
    if (n > 0xFFFFFFFFul) return 0xFFFFFFFFu;
  }
  return static_cast<unsigned>(n);
}

std::string Cut(std::string s, size_t width) {
  if (s.size() > width) s.resize(width);
  return s;
}

// An append-only text. It does not track open elements, so callers must pair every Open with a
// Close in nesting order. Values given to Parm are escaped; the texts given to Line, Open and
// Flag, and parameter names, are written as they are and must be literals or already well formed.
class Document {
 public:
  void Line(const char* text) { text_ += text, text_ += "\r\n"; }
  void Open(const char* type) { text_ += "<characteristic type=\"" + std::string(type) + "\">\r\n"; }
  void Close() { Line("</characteristic>"); }
  // Writes the element even when the value is empty, which the blank proxy address depends on. The
  // escaping happens here and nowhere else: a value a$b goes out as a$$b.
  void Parm(const char* name, const std::string& value) {
    text_ += "<parm name=\"" + std::string(name) + "\" value=\"" + XmlEscaped(value, kXmlDropControls | kXmlDoubleDollar) + "\"/>\r\n";
  }
  // Leaves the whole element out for an empty value, where Parm would write an empty attribute.
  void ParmIfSet(const char* name, const std::string& value) {
    if (!value.empty()) Parm(name, value);
  }
  // A parm without a value attribute, for settings whose presence is the message, such as INTERNET
  // and STARTPAGE.
  void Flag(const char* name) { text_ += "<parm name=\"" + std::string(name) + "\"/>\r\n"; }
  std::string& Text() { return text_; }

 private:
  std::string text_;
};

// The TO-PROXY or TO-NAPID line of the w2, w4, wA and w5 applications.
void LinkLine(Document* d, const OmaProvValues& v) {
  // The address decides whether there is a proxy, since the defaults give the proxy an id even
  // when none was asked for. A "(blank)" address is not empty and still links to the proxy.
  if (!v[kOmaPxAddr].empty() && !v[kOmaProxyId].empty()) {
    d->Parm("TO-PROXY", v[kOmaProxyId]);
  } else if (!v[kOmaNapid].empty()) {
    d->Parm("TO-NAPID", v[kOmaNapid]);
  }
}

void SyncResource(Document* d, const std::string& uri, const std::string& name, const std::string& accept,
                  const char* default_accept) {
  // The URI makes the resource: without one, a name or accept type from the request is dropped.
  if (uri.empty()) return;
  d->Open("RESOURCE");
  d->Parm("URI", uri);
  d->ParmIfSet("NAME", name);
  d->Parm("AACCEPT", accept.empty() ? std::string(default_accept) : accept);
  d->Close();
}

void PortNumber(Document* d, unsigned number) {
  // The fixed text takes 31 characters and an unsigned at most 10, so 64 leaves room to spare.
  char line[64];
  std::snprintf(line, sizeof line, "<parm name=\"PORTNBR\" value=\"%u\"/>", number);
  d->Line(line);
}

// Writes a mail account as two applications, outgoing first. The values are taken by copy because
// the outgoing defaults are filled in here and must not reach the builder's set.
void EmailApplications(Document* d, OmaProvValues v) {
  const unsigned app_id = NumberIn(v[kOmaEmailAppId]);
  // All four are needed for an account; if one is missing, or the id does not start with a
  // non-zero number, neither application is written.
  if (app_id == 0 || v[kOmaEmailAuthName].empty() || v[kOmaEmailFrom].empty() || v[kOmaEmailInAddr].empty()) return;
  // One server name is enough: the outgoing address falls back to the incoming one.
  if (v[kOmaEmailOutAddr].empty()) v[kOmaEmailOutAddr] = v[kOmaEmailInAddr];
  if (NumberIn(v[kOmaEmailOutPort]) == 0) v[kOmaEmailOutPort] = "25";
  // Both applications carry the same provider id, the bootstrap name or else the sender address.
  // The reference points into the local copy, where neither value changes afterwards.
  const std::string& provider = v[kOmaBootstrapName].empty() ? v[kOmaEmailFrom] : v[kOmaBootstrapName];

  // Outgoing.
  d->Open("APPLICATION");
  d->Line("<parm name=\"APPID\" value=\"25\"/>");
  d->Parm("PROVIDER-ID", provider);
  d->Parm("NAME", v[kOmaEmailFrom]);
  d->Parm("TO-NAPID", v[kOmaNapid]);
  d->ParmIfSet("DISPLAY-NAME", v[kOmaEmailDisplayName]);
  d->Parm("FROM", v[kOmaEmailFrom]);
  d->Open("APPADDR");
  d->Parm("ADDR", v[kOmaEmailOutAddr]);
  d->Open("PORT");
  const unsigned out_port = NumberIn(v[kOmaEmailOutPort]);
  PortNumber(d, out_port ? out_port : 25);
  // The word STARTTLS is tested first; another yes-value gives service 465. PORTNBR above is not
  // changed by either choice.
  if (Is(v[kOmaEmailOutEncrypt], "STARTTLS")) {
    d->Line("<parm name=\"SERVICE\" value=\"STARTTLS\"/>");
  } else if (Yes(v[kOmaEmailOutEncrypt])) {
    d->Line("<parm name=\"SERVICE\" value=\"465\"/>");
  }
  d->Close();
  d->Close();
  // Outgoing login is optional: it depends on an authentication type, given directly or set to
  // LOGIN by the defaults. The incoming side writes its APPAUTH without such a test.
  if (!v[kOmaEmailOutAuth].empty()) {
    d->Open("APPAUTH");
    d->Parm("AAUTHTYPE", v[kOmaEmailOutAuth]);
    d->Parm("AAUTHNAME", v[kOmaEmailAuthName]);
    d->ParmIfSet("AAUTHSECRET", v[kOmaEmailAuthSecret]);
    d->Close();
  }
  d->Close();

  // Incoming.
  d->Open("APPLICATION");
  char line[64];
  std::snprintf(line, sizeof line, "<parm name=\"APPID\" value=\"%u\"/>", app_id);
  d->Line(line);
  d->Parm("PROVIDER-ID", provider);
  d->Parm("NAME", v[kOmaEmailFrom]);
  d->Parm("TO-NAPID", v[kOmaNapid]);
  d->Open("APPADDR");
  d->Parm("ADDR", v[kOmaEmailInAddr]);
  d->Open("PORT");
  const unsigned in_port = NumberIn(v[kOmaEmailInPort]);
  // The application id doubles as the default port: id 143 without a port gives PORTNBR 143.
  PortNumber(d, in_port ? in_port : app_id);
  if (Is(v[kOmaEmailInEncrypt], "STARTTLS")) {
    d->Line("<parm name=\"SERVICE\" value=\"STARTTLS\"/>");
  } else if (Yes(v[kOmaEmailInEncrypt])) {
    // 995 and 993 are the TLS ports of POP3 and IMAP; another id text gets no SERVICE line.
    if (v[kOmaEmailAppId] == "110") d->Line("<parm name=\"SERVICE\" value=\"995\"/>");
    if (v[kOmaEmailAppId] == "143") d->Line("<parm name=\"SERVICE\" value=\"993\"/>");
  }
  d->Close();
  d->Close();
  d->Open("APPAUTH");
  d->ParmIfSet("AAUTHTYPE", v[kOmaEmailInAuth]);
  d->Parm("AAUTHNAME", v[kOmaEmailAuthName]);
  d->ParmIfSet("AAUTHSECRET", v[kOmaEmailAuthSecret]);
  d->Close();
  d->Close();
}

}  // namespace

void ReadOmaProvValues(SendContext* ctx, OmaProvValues* values) {
  std::vector<char> buffer;
  for (int k = 0; k < kOmaKeyCount; ++k) {
    // One character more than the width holds the closing NUL. Zeroing the buffer for each key
    // keeps the previous parameter's value from showing up under an absent one.
    buffer.assign(kOmaProvParameters[k].Width + 1, '\0');
    GetRequestParameter(ctx->Request, kOmaProvParameters[k].Name, buffer.data(), buffer.size());
    values->v[k] = buffer.data();
  }
}

// Values from the request win; a default mostly fills an empty field. With just the bootstrap name
// "My Net", both names become "My Net", the NAPID "My_Net_NAPID", and the proxy ids "My Net_Proxy"
// and "My Net_PhProxy". The steps build on each other, so moving one can change later results.
void ApplyOmaProvDefaults(OmaProvValues* values) {
  OmaProvValues& v = *values;
  // One yes switches both directions to STARTTLS, but an ENCRYPT value that was given, even a
  // "no", is kept.
  if (Yes(v[kOmaEmailStartTls])) {
    if (v[kOmaEmailInEncrypt].empty()) v[kOmaEmailInEncrypt] = "STARTTLS";
    if (v[kOmaEmailOutEncrypt].empty()) v[kOmaEmailOutEncrypt] = "STARTTLS";
  }
  if (Yes(v[kOmaEmailSmtpAuth]) && v[kOmaEmailOutAuth].empty()) v[kOmaEmailOutAuth] = "LOGIN";
  if (v[kOmaNapdefName].empty()) {
    v[kOmaNapdefName] = !v[kOmaBootstrapName].empty() ? v[kOmaBootstrapName] : v[kOmaPxlogicalName];
  }
  // Runs after the NAPDEF name has been settled, so that either name can fill the other.
  if (v[kOmaPxlogicalName].empty()) v[kOmaPxlogicalName] = v[kOmaNapdefName];
  if (v[kOmaNapid].empty()) {
    std::string id = v[kOmaNapdefName];
    for (char& c : id) {
      if (c == ' ') c = '_';
    }
    // The cut may take part of the suffix: a name of 45 characters makes 51, and the id ends in
    // "_NAP".
    v[kOmaNapid] = Cut(id + "_NAPID", kIdWidth);
  }
  if (v[kOmaPxAddrType].empty()) {
    bool alpha = false;
    for (char c : v[kOmaPxAddr]) alpha = alpha || !((c >= '0' && c <= '9') || c == '.');
    v[kOmaPxAddrType] = alpha ? "ALPHA" : "IPV4";
  }
  if (v[kOmaNapAddrType].empty()) {
    // Another bearer leaves the type empty, and the builder then omits NAP-ADDRTYPE.
    if (Is(v[kOmaBearer], "GSM-GPRS")) v[kOmaNapAddrType] = "APN";
    if (Is(v[kOmaBearer], "GSM-CSD")) v[kOmaNapAddrType] = "E164";
  }
  static const char* const kWspPorts[][2] = {
      {"9200", "CL-WSP"}, {"9201", "CO-WSP"}, {"9202", "CL-SEC-WSP"}, {"9203", "CO-SEC-WSP"}};
  // "(blank)" asks for a proxy entry with an empty address. Its type is forced to ALPHA, replacing
  // even a given one, and a WSP port goes together with its service. This must come before the
  // service is derived from the port, or 9201 would bring CO-WSP back.
  if (Is(v[kOmaPxAddr], "(blank)")) {
    v[kOmaPxAddrType] = "ALPHA";
    for (const auto& port : kWspPorts) {
      if (v[kOmaPortNbr] == port[0]) {
        v[kOmaPortNbr].clear();
        v[kOmaService].clear();
        break;
      }
    }
  }
  if (v[kOmaService].empty() && !v[kOmaPortNbr].empty()) {
    for (const auto& port : kWspPorts) {
      // Port 9201 gives CO-WSP; a port outside the table, such as 8080, leaves the service empty.
      if (v[kOmaPortNbr] == port[0]) v[kOmaService] = port[1];
    }
  }
  v[kOmaPxToNapid] = v[kOmaNapid];
  if (v[kOmaProxyId].empty()) v[kOmaProxyId] = Cut(v[kOmaNapdefName] + "_Proxy", kIdWidth);
  if (v[kOmaPhysicalProxyId].empty()) v[kOmaPhysicalProxyId] = Cut(v[kOmaNapdefName] + "_PhProxy", kIdWidth);
}

std::string BuildOmaProvDocument(const OmaProvValues& values) {
  // A copy, because the case without an access point overwrites three of the values below.
  OmaProvValues v = values;
  Document d;
  d.Line("<wap-provisioningdoc>");
  if (!v[kOmaBootstrapName].empty()) {
    d.Open("BOOTSTRAP");
    d.Parm("NAME", v[kOmaBootstrapName]);
    // Tests the access point address itself, as the override further down has not run yet; without
    // that address no PXLOGICAL is written and the id would refer to nothing.
    if (!v[kOmaNapAddress].empty() && !v[kOmaPxAddr].empty() && !v[kOmaProxyId].empty()) {
      d.Parm("PROXY-ID", v[kOmaProxyId]);
    }
    d.Close();
  }
  // Without an access point address the phone's own Internet access point
  // carries everything: no NAPDEF, no proxy.
  if (v[kOmaNapAddress].empty()) {
    // With both proxy values cleared, LinkLine takes its second branch and the applications get
    // TO-NAPID INTERNET.
    v[kOmaNapid] = "INTERNET";
    v[kOmaProxyId].clear();
    v[kOmaPxAddr].clear();
  }
  const bool blank_proxy = Is(v[kOmaPxAddr], "(blank)");
  if (!v[kOmaNapAddress].empty()) {
    d.Open("NAPDEF");
    d.ParmIfSet("NAME", v[kOmaNapdefName]);
    d.ParmIfSet("NAPID", v[kOmaNapid]);
    d.ParmIfSet("BEARER", v[kOmaBearer]);
    d.Parm("NAP-ADDRESS", v[kOmaNapAddress]);
    d.ParmIfSet("NAP-ADDRTYPE", v[kOmaNapAddrType]);
    d.ParmIfSet("CALLTYPE", v[kOmaCallType]);
    d.ParmIfSet("LINKSPEED", v[kOmaLinkSpeed]);
    // A blank proxy counts as no proxy for this flag, although its PXLOGICAL is still written
    // below.
    if (v[kOmaPxAddr].empty() || blank_proxy) d.Flag("INTERNET");
    // A name or a secret alone is enough to open the block, and PAP is assumed when no type is
    // given.
    if (!v[kOmaAuthName].empty() || !v[kOmaAuthSecret].empty()) {
      d.Open("NAPAUTHINFO");
      d.Parm("AUTHTYPE", v[kOmaAuthType].empty() ? std::string("PAP") : v[kOmaAuthType]);
      d.ParmIfSet("AUTHNAME", v[kOmaAuthName]);
      d.ParmIfSet("AUTHSECRET", v[kOmaAuthSecret]);
      d.Close();
    }
    d.Close();
  }
  if (!v[kOmaNapAddress].empty() && !v[kOmaPxAddr].empty()) {
    d.Open("PXLOGICAL");
    d.ParmIfSet("NAME", v[kOmaPxlogicalName]);
    d.ParmIfSet("PROXY-ID", v[kOmaProxyId]);
    d.ParmIfSet("STARTPAGE", v[kOmaStartPage]);
    if (!v[kOmaPxAuthId].empty() || !v[kOmaPxAuthPw].empty()) {
      d.Open("PXAUTHINFO");
      d.Parm("PXAUTH-TYPE", v[kOmaPxAuthType].empty() ? std::string("HTTP-BASIC") : v[kOmaPxAuthType]);
      d.ParmIfSet("PXAUTH-ID", v[kOmaPxAuthId]);
      d.ParmIfSet("PXAUTH-PW", v[kOmaPxAuthPw]);
      d.Close();
    }
    d.Open("PXPHYSICAL");
    d.ParmIfSet("PHYSICAL-PROXY-ID", v[kOmaPhysicalProxyId]);
    // The marker text "(blank)" must not reach the phone, so PXADDR is written with an empty value
    // in its place.
    d.Parm("PXADDR", blank_proxy ? std::string() : v[kOmaPxAddr]);
    d.ParmIfSet("PXADDRTYPE", v[kOmaPxAddrType]);
    d.ParmIfSet("TO-NAPID", v[kOmaNapid]);
    if (!v[kOmaPortNbr].empty() || !v[kOmaService].empty()) {
      d.Open("PORT");
      d.ParmIfSet("PORTNBR", v[kOmaPortNbr]);
      d.ParmIfSet("SERVICE", v[kOmaService]);
      d.Close();
    }
    d.Close();
    d.Close();
  }
  // The applications do not depend on the access point: a start page alone still gives a browser
  // entry, linked to INTERNET.
  if (!v[kOmaStartPage].empty()) {
    d.Open("APPLICATION");
    d.Line("<parm name=\"APPID\" value=\"w2\"/>");
    d.ParmIfSet("NAME", v[kOmaBootstrapName]);
    LinkLine(&d, v);
    d.Open("RESOURCE");
    d.ParmIfSet("NAME", v[kOmaBootstrapName]);
    d.Parm("URI", v[kOmaStartPage]);
    d.Flag("STARTPAGE");
    d.Close();
    d.Close();
  }
  if (!v[kOmaMmscUrl].empty()) {
    d.Open("APPLICATION");
    d.Line("<parm name=\"APPID\" value=\"w4\"/>");
    d.ParmIfSet("NAME", v[kOmaBootstrapName]);
    LinkLine(&d, v);
    d.Parm("ADDR", v[kOmaMmscUrl]);
    d.Close();
  }
  if (!v[kOmaImpsHostAddr].empty()) {
    d.Open("APPLICATION");
    d.Line("<parm name=\"APPID\" value=\"wA\"/>");
    LinkLine(&d, v);
    d.ParmIfSet("NAME", v[kOmaBootstrapName]);
    d.Parm("ADDR", v[kOmaImpsHostAddr]);
    if (!v[kOmaImpsUserName].empty()) {
      d.Open("APPAUTH");
      d.Line("<parm name=\"AAUTHLEVEL\" value=\"APPSRV\"/>");
      d.Parm("AAUTHNAME", v[kOmaImpsUserName]);
      d.ParmIfSet("AAUTHSECRET", v[kOmaImpsPassword]);
      d.Close();
    }
    d.Close();
  }
  // The host address opens the synchronisation entry; contacts, calendar and notes each join it
  // when they have a URI of their own.
  if (!v[kOmaSyncHostAddr].empty()) {
    d.Open("APPLICATION");
    d.Line("<parm name=\"APPID\" value=\"w5\"/>");
    LinkLine(&d, v);
    d.ParmIfSet("NAME", v[kOmaBootstrapName]);
    d.Parm("ADDR", v[kOmaSyncHostAddr]);
    SyncResource(&d, v[kOmaContactsUri], v[kOmaContactsName], v[kOmaContactsAccept], "text/x-vcard");
    SyncResource(&d, v[kOmaCalendarUri], v[kOmaCalendarName], v[kOmaCalendarAccept], "text/x-vcalendar");
    SyncResource(&d, v[kOmaNotesUri], v[kOmaNotesName], v[kOmaNotesAccept], "text/plain");
    if (!v[kOmaSyncAuthName].empty()) {
      d.Open("APPAUTH");
      d.Parm("AAUTHNAME", v[kOmaSyncAuthName]);
      d.ParmIfSet("AAUTHSECRET", v[kOmaSyncAuthSecret]);
      d.Close();
    }
    d.Close();
  }
  // Receives the values after the override, so the mail applications also point at INTERNET when
  // there is no access point.
  EmailApplications(&d, v);
  d.Line("</wap-provisioningdoc>");
  // Text returns a reference, which would be copied without the move; the Document ends here
  // anyway.
  return std::move(d.Text());
}

void SubmitOmaProvisioning(SendContext* ctx) {
  OtaPushStart start;
  ReadOtaPushStart(ctx, &start);
  OmaProvValues values;
  ReadOmaProvValues(ctx, &values);
  ApplyOmaProvDefaults(&values);
  // The profile is fixed for this branch. It differs from the one for stored provisioning
  // documents in allowing view mode, in its log kind (OTAOMA, not OMAOTA) and in a PduLimit of
  // 4096 where those have 65536.
  OtaPushProfile profile;
  profile.Compiler = &OTAOMACompile;
  profile.InputUtf8 = false;
  profile.RefusalTitle = "Invalid Format for OTA OMA File";
  profile.ViewMode = true;
  profile.ContentTypeHex = "B6";  // application/vnd.wap.connectivity-wbxml
  profile.Secured = true;
  profile.Ports = PushPorts{kWapPushPort, kWapPushOriginPort};
  profile.LogKind = "OTAOMA";
  profile.PduLimit = 4096;
  SendOTAPush(ctx, profile, start, BuildOmaProvDocument(values));
}
