/*
 * Reports the gateway's state in two forms, an HTML page filled from STATUS.HTM and an XML
 * document. The HTML path registers the queue and counter values as tags first, then renders the
 * template line by line, and reads link, MMSC and session state only when a line asks for it;
 * StatusPageState keeps those results for the request. The XML path appends its elements in a
 * fixed order. Both take their counters from kCounterRows and collect the whole reply before
 * sending it.
 */
#include "gateway/web/admin/statuspage.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/outputbuffer.h"
#include "common/pagetemplate.h"
#include "common/text.h"
#include "common/xmlescape.h"
#include "gateway/core/settings.h"
#include "gateway/web/admin/admin.h"
#include "gateway/web/admin/statusdata.h"
#include "gateway/web/replies.h"
#include "gateway/web/webserver.h"
#include "platform/modules.h"
#include "store/counters.h"

namespace {

// The pages are never taken from a cache.
constexpr char kStatusHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\n"
    "Cache-Control: max-age=0\r\nCache-Control: must-revalidate\r\n\r\n";
// The blank line at the end closes the HTTP head; BuildXMLStatusReply appends the document
// straight after it.
constexpr char kXmlStatusHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\n"
    "Cache-Control: max-age=0\r\nCache-Control: must-revalidate\r\n\r\n";
constexpr char kTemplateMissing[] = "HTTP/1.0 404 File Not Found\r\n\r\n";

// The link list of the HTML page is at most this long, before escaping.
constexpr size_t kLinkStatusMax = 1023;

// The values of these two markers contain line break tags, so EmitStatusLine puts them in raw
// instead of registering them as page tags.
constexpr char kSmscStatusMarker[] = "@@SMSCSTATUS@@";
constexpr char kMmscStatusMarker[] = "@@MMSCSTATUS@@";
// The count is an ordinary tag, added when a line first needs it. The list marker instead makes
// its whole template line repeat, once for each account.
constexpr char kClientCountMarker[] = "@@SMPPCLIENTCOUNT@@";
constexpr char kClientListMarker[] = "@@SMPPCLIENTLIST@@";

// The counters of the pages: the marker name of the HTML page, the element
// of the XML document (none: HTML only), and the statistics counters added
// up for it.
struct CounterRow {
  const char* Marker;
  const char* Element;
  // Null marks an unused place. Where two are given their sums are added, as MMSINVASP does with
  // MMSIN-VASP and MMSIN-MODEM.
  const char* Counters[2];
};
// Each marker stands for three tags in the template: SMSSENT gives @@SMSSENT1@@, @@SMSSENT7@@ and
// @@SMSSENT30@@. The order of the rows is also the order of the XML elements.
constexpr CounterRow kCounterRows[] = {
    {"SMSSUBMITTED", "SMSSubmitted", {"SMSSUBMIT", nullptr}},
    {"SMSSENT", "SMSSent", {"SMSSENT", nullptr}},
    {"SMSRECEIVED", "SMSReceived", {"SMSRECEIVED", nullptr}},
    {"SMSFAILED", "SMSFailed", {"SMSFAILED", nullptr}},
    {"SMSRETRIED", "SMSRetried", {"SMSRETRY", nullptr}},
    {"MMSINUSER", "MMSProcessedUser", {"MMSIN-USER", nullptr}},
    {"MMSINVASP", "MMSProcessedVASP", {"MMSIN-VASP", "MMSIN-MODEM"}},
    {"MMSOUTMMSC", "MMSSentMMSC", {"MMSOUT-MMSC", nullptr}},
    {"MMSOUTVASP", "MMSSentVASP", {"MMSOUT-VASP", nullptr}},
    {"MMSOUTSMTP", nullptr, {"MMSOUT-SMTP", nullptr}},
    {"MMSRETRIEVED", "MMSRetrieved", {"MMSRETRIEVED", nullptr}},
};

CounterSums ReadRow(const CounterRow& row) {
  CounterSums sums;
  for (const char* name : row.Counters) {
    if (name) sums += ReadStatsCounterSums(name);
  }
  return sums;
}

// A zero leaves its place on the HTML page blank, while the XML document writes 0.
std::string NumberOrEmpty(uint32_t n) { return n ? std::to_string(n) : std::string(); }

// Cuts text to at most max bytes without splitting a UTF-8 character.
std::string CutText(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte the cut lies inside
  // a character, so the cut moves back to where that character starts. Cutting the bytes 61 C3 A9
  // to 2 finds A9 at index 2, moves to C3 at index 1 and keeps only 61.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// "<name> : <error><br/>" CR LF for each link with an error, the names and
// texts escaped, the whole (before escaping) at most kLinkStatusMax bytes.
std::string LinkStatusMarkup(const GatewayConfig& config) {
  std::string markup;
  size_t length = 0;
  for (const std::string& link : ConfiguredLinkNames(config)) {
    std::string error = ReadSMSCLinkError(link.c_str());
    if (error.empty()) continue;
    std::string entry = link + " : " + error;
    const size_t tail = std::strlen("<br/>\r\n");
    // The first entry that does not fit ends the list, even if a later one is shorter. With length
    // 1000, an entry of 50 bytes and the 7 bytes of the tail make 1057, over 1023, so the entry is
    // cut to 1023 - 1000 - 7 = 16 bytes. From length 1016 on no room is left and nothing is added.
    if (length + entry.size() + tail > kLinkStatusMax) {
      if (length + tail < kLinkStatusMax) {
        markup += XmlEscaped(CutText(entry, kLinkStatusMax - length - tail)) + "<br/>\r\n";
      }
      break;
    }
    markup += XmlEscaped(entry) + "<br/>\r\n";
    // Counts the bytes before escaping, so the returned markup can be longer than the limit.
    length += entry.size() + tail;
  }
  // Also the answer when no links are configured.
  return markup.empty() ? "All Connections OK" : markup;
}

// The MMSC's state; empty when the MMSC core library or its status entries
// cannot be had.
std::string MmscStatusMarkup() {
  int (*installed)(void) = nullptr;
  int (*active)(void) = nullptr;
  // The loader stores the addresses of the two functions through these pointers, so neither may be
  // called unless a module comes back.
  const ModuleEntry entries[] = {{"IsMMSCServiceActive", reinterpret_cast<void**>(&active), true},
                                 {"IsMMSCServiceInstalled", reinterpret_cast<void**>(&installed), true}};
  void* module = LoadModuleByName("oxelcore", entries, 2, nullptr, 0);
  if (!module) return "";
  // Both questions are put before UnloadModule, since the function pointers must not be used after
  // it. The active state is asked only of an installed service.
  const bool is_installed = installed() != 0;
  const bool is_active = is_installed && active() != 0;
  UnloadModule(module);
  if (!is_installed) return "ERROR:  Service is NOT Installed";
  if (!is_active) return "ERROR:  Service is NOT Active";
  // The checks run from the widest problem to the narrowest and the first one found is the whole
  // answer, so a port error hides route errors and an HTTP port error hides one on the SMTP port.
  MMSCPortErrors ports = ReadMMSCPortErrors();
  if (ports.Http) return "ERROR:  HTTP Port already in use";
  if (ports.Smtp) return "ERROR:  SMTP Port already in use";
  std::string markup;
  for (const std::string& route : MMSCRouteNames()) {
    std::string error = ReadMMSCRouteError(route.c_str());
    if (!error.empty()) markup += "MMSC Route " + XmlEscaped(route + " : " + error) + "<br/>\r\n";
  }
  return markup.empty() ? "OK" : markup;
}

// What one request of the HTML page has found so far: each part is read once,
// when a line first asks for it.
class StatusPageState {
 public:
  explicit StatusPageState(std::shared_ptr<const GatewayConfig> config) : config_(std::move(config)) {}

  const std::string& LinkStatus() {
    if (!links_) links_ = LinkStatusMarkup(*config_);
    return *links_;
  }
  const std::string& MmscStatus() {
    if (!mmsc_) mmsc_ = MmscStatusMarkup();
    return *mmsc_;
  }
  // The list and the file count come from the same scan, so the two agree within a page even if
  // clients connect or leave while it is rendered.
  const std::vector<SmppClientMarker>& Sessions() {
    if (!sessions_) sessions_ = ScanSmppClientMarkers(&live_files_);
    return *sessions_;
  }
  uint32_t LiveMarkerFiles() {
    // Called for its side effect: the scan fills live_files_, which is still 0 before it.
    Sessions();
    return live_files_;
  }

 private:
  // Shared ownership keeps this configuration alive until the request is done.
  std::shared_ptr<const GatewayConfig> config_;
  // An optional without a value means not read yet. An empty string could not serve as that sign,
  // because MmscStatusMarkup returns one as a valid result.
  std::optional<std::string> links_;
  std::optional<std::string> mmsc_;
  std::optional<std::vector<SmppClientMarker>> sessions_;
  uint32_t live_files_ = 0;
};

// Outputs the line with the markers whose values are markup (the link and
// MMSC states) put in as they are; the rest of the line is filled by the
// page's markers and the extra ones.
void EmitStatusLine(PageTemplate& page, StatusPageState& state, const std::string& line,
                    std::initializer_list<PageTag> extra) {
  std::string rest = line;
  for (;;) {
    const char* smsc = FindNoCase(rest.c_str(), kSmscStatusMarker);
    const char* mmsc = FindNoCase(rest.c_str(), kMmscStatusMarker);
    // Takes whichever marker comes first in the line, so the text between markers goes out in its
    // original order; at is null when neither is left.
    const char* at = smsc && (!mmsc || smsc < mmsc) ? smsc : mmsc;
    if (!at) break;
    // The choice and the offset are stored now because at points into rest and is no longer valid
    // once rest is erased below.
    const bool is_smsc = at == smsc;
    size_t offset = static_cast<size_t>(at - rest.c_str());
    page.Emit(rest.substr(0, offset).c_str(), extra, false);
    // The inserted state does not become part of rest, so a marker spelled out in an error text is
    // not expanded by this loop.
    page.EmitRaw(is_smsc ? state.LinkStatus().c_str() : state.MmscStatus().c_str());
    rest.erase(0, offset + std::strlen(is_smsc ? kSmscStatusMarker : kMmscStatusMarker));
  }
  page.Emit(rest.c_str(), extra);
}

void AppendCounterElement(std::string* xml, const char* element, const CounterSums& sums) {
  char text[512];
  // The fixed buffer is large enough because the element names come from kCounterRows and each
  // number has at most 10 digits.
  std::snprintf(text, sizeof text,
                "<%s><MessagesToday>%u</MessagesToday>\r\n<MessagesLast7Days>%u</MessagesLast7Days>\r\n"
                "<MessagesLast30Days>%u</MessagesLast30Days></%s>\r\n",
                element, sums.Today, sums.Last7Days, sums.Last30Days, element);
  *xml += text;
}

// One link or route: its name, its state and its counts.
void AppendLinkElement(std::string* xml, const char* element, const std::string& name, const std::string& error,
                       const CounterSums& sums) {
  *xml += std::string("<") + element + ">\r\n<Name>" + XmlDocumentText(name) + "</Name>\r\n";
  // The error text alone decides the state: a link without an error file is reported as OK.
  if (!error.empty()) {
    *xml += "<Status>ERROR</Status>\r\n<StatusDetail>" + XmlDocumentText(error) + "</StatusDetail>\r\n";
  } else {
    *xml += "<Status>OK</Status>\r\n";
  }
  // Only fixed text and three numbers go through this buffer; the name and the error, whose
  // lengths vary, are appended to the string directly.
  char text[256];
  std::snprintf(text, sizeof text,
                "<MessagesToday>%u</MessagesToday>\r\n<MessagesLast7Days>%u</MessagesLast7Days>\r\n"
                "<MessagesLast30Days>%u</MessagesLast30Days>\r\n",
                sums.Today, sums.Last7Days, sums.Last30Days);
  *xml += text;
  *xml += std::string("</") + element + ">\r\n";
}

// The element name is written without escaping, so callers must pass a valid XML name.
void AppendNumberElement(std::string* xml, const char* element, uint32_t n) {
  *xml += std::string("<") + element + ">" + std::to_string(n) + "</" + element + ">\r\n";
}

}  // namespace

void ProcessAdminRequestStatus(WebRequest* request) {
  HttpResponse* reply = request->Reply;
  // Opened before anything is read, so a missing template gets its 404 without the cost of
  // collecting the counters.
  int fd = OpenAdminTemplate("STATUS.HTM");
  if (fd < 0) {
    SendReplyBytes(reply, kTemplateMissing, static_cast<uint32_t>(std::strlen(kTemplateMissing)));
    return;
  }
  StatusPageState state(CurrentGatewayConfig());
  OutputBuffer out;
  AppendOutputBuffer(&out, kStatusHead, -1);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", "/ADMIN");
  page.AddTag("@@QuitURL@@", "/ADMIN");
  const uint32_t queued = GetOutboundQueueCount();
  page.AddTag("@@SMSQCOUNT@@", queued ? std::to_string(queued) : "Empty");
  // The marker names live as long as the page (a deque never moves them).
  std::deque<std::string> names;
  for (const CounterRow& row : kCounterRows) {
    CounterSums sums = ReadRow(row);
    const std::pair<const char*, uint32_t> values[] = {
        {"1", sums.Today}, {"7", sums.Last7Days}, {"30", sums.Last30Days}};
    for (const auto& [days, value] : values) {
      names.push_back(std::string("@@") + row.Marker + days + "@@");
      page.AddTag(names.back().c_str(), NumberOrEmpty(value));
    }
  }
  bool count_added = false;
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    // The tag has to exist before the line is emitted, and one registration serves later lines
    // too.
    if (!count_added && FindNoCase(line, kClientCountMarker)) {
      // Only while the SMPP server listens; then the live sessions.
      p.AddTag(kClientCountMarker, IsSmppServerListening() ? std::to_string(state.LiveMarkerFiles()) : "");
      count_added = true;
    }
    if (FindNoCase(line, kClientListMarker)) {
      // The template line is emitted once per account with that account's text, so with no live
      // sessions it disappears from the page.
      for (const SmppAccountSessions& entry : GroupSmppSessionsByAccount(state.Sessions())) {
        std::string text = SmppAccountEntryText(entry);
        EmitStatusLine(p, state, line, {{kClientListMarker, text.c_str()}});
      }
      return true;
    }
    EmitStatusLine(p, state, line, {});
    return true;
  });
  // Render reads the template through this descriptor, so it stays open until rendering is
  // finished.
  close(fd);
  SendOutputBuffer(reply, &out);
}

std::string BuildXMLStatusReply() {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  std::string xml = kXmlStatusHead;
  xml += "<QorSMSStatus>\r\n";
  for (const std::string& link : ConfiguredLinkNames(*config)) {
    AppendLinkElement(&xml, "SMSCStatus", link, ReadSMSCLinkError(link.c_str()), ReadLinkCounterSums(link.c_str()));
  }
  for (const std::string& route : MMSCRouteNames()) {
    AppendLinkElement(&xml, "MMSCRouteStatus", route, ReadMMSCRouteError(route.c_str()),
                      ReadMMSCRouteCounterSums(route.c_str()));
  }
  AppendNumberElement(&xml, "SMSOUTQ", GetOutboundQueueCount());
  AppendNumberElement(&xml, "SMSINQ", ReadCurrentValueCounter(GetStatsCounterName(SMSINQSIZE)));
  AppendNumberElement(&xml, "SMSRCPTQ", ReadCurrentValueCounter(GetStatsCounterName(SMSRCPTQSIZE)));
  AppendNumberElement(&xml, "MMSOUTQ", CountVASPQueueFiles());
  for (const CounterRow& row : kCounterRows) {
    // A row without an element, here MMSOUT-SMTP, is skipped before its counter file is read.
    if (row.Element) AppendCounterElement(&xml, row.Element, ReadRow(row));
  }
  // Without a listening server the whole SMPPClientList element is absent, which a reader of the
  // document can tell from a list whose count is 0.
  if (IsSmppServerListening()) {
    uint32_t live_files = 0;
    std::vector<SmppClientMarker> sessions = ScanSmppClientMarkers(&live_files);
    xml += "<SMPPClientList>";
    // Counts every held marker, including those whose names do not parse, so it can exceed the
    // number of ActiveConnection elements that follow.
    AppendNumberElement(&xml, "ActiveConnectionCount", live_files);
    for (const SmppClientMarker& s : sessions) {
      xml += "<ActiveConnection><Name>" + XmlDocumentText(s.Account) + "</Name><ConnectionType>" +
             std::string(1, s.Type) + "</ConnectionType><IPAddress>" + XmlDocumentText(s.Address) +
             "</IPAddress></ActiveConnection>\r\n";
    }
    xml += "</SMPPClientList>\r\n";
  }
  xml += "</QorSMSStatus>\r\n";
  return xml;
}

void ProcessAdminRequestXMLStatus(WebRequest* request) {
  // The string already holds the HTTP head and the document, so a single send with its exact size
  // is the complete reply.
  std::string reply = BuildXMLStatusReply();
  SendReplyBytes(request->Reply, reply.data(), static_cast<uint32_t>(reply.size()));
}
