// The HTTP and SDK client branches of the link sender thread: settings, the
// connection test, long messages joined from their part files, one GET per
// message or CDMA WAP segment, kept-alive connections within a pass, the
// reply's outcome and the SMSC's message id.

#include "gateway/links/httplink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/settingstable.h"
#include "common/sockets.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/core/settings.h"
#include "gateway/links/httpprep.h"
#include "gateway/links/linksender.h"
#include "gateway/links/retryrules.h"
#include "gateway/links/routes.h"
#include "http/httpclient.h"
#include "http/parser.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "store/queuefile.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";
constexpr char kReloadTag[] = "CheckReloadHttpSet";
// The rejection receipt's error code of a message the SMSC did not take.
constexpr int32_t kRejectedCode = 0x45;
constexpr uint32_t kProxyAnswerSeconds = 30;
constexpr uint32_t kReplySeconds = 120;
constexpr int kMaxReplyTexts = 200;  // "ParseFailure", then 1 to 199

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }
bool EqualsNoCase(const char* a, const char* b) { return CompareTextNoCase(a, b) == 0; }

// ---- Settings ------------------------------------------------------------------------------

using Row = SettingRow<HttpLinkSettings>;
using HS = HttpLinkSettings;

// The member pointer is a template argument, so each row ties its key to one field of the record
// at compile time.
template <auto Field>
constexpr Row Text(const char* key, const char* def = "", uint32_t flags = 0) {
  return {{.key = key, .type = SettingType::Text, .def = def, .flags = flags}, SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row Flag(const char* key, const char* def = "No") {
  return {{.key = key, .type = SettingType::Flag, .def = def}, SettingFieldOf<Field>()};
}

// "SenderAddress" fills two fields: ReadAll cuts the first at its comma for use as the default
// sender, while the list stays whole for ChooseSender's test.
const Row kHttpLinkRows[] = {
    Text<&HS::UserName>("UserName"),
    Text<&HS::Password>("Password", "", kSettingSecret),
    Text<&HS::HTTPProxy>("HTTPProxy"),
    Flag<&HS::HTTPUseAuth>("HTTPUseAuth"),
    Flag<&HS::RemovePlus>("RemovePlus"),
    Flag<&HS::SendLongMessage>("SendLongMessage"),
    Text<&HS::TemplateText>("TemplateText", "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@",
                            kSettingEmptyIsMissing),
    Text<&HS::TemplateBinary>(
        "TemplateBinary",
        "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@&pid=@@pid@@&dcs=@@dcs@@",
        kSettingEmptyIsMissing),
    Text<&HS::CDMATemplateWap>("CDMATemplateWap"),
    Text<&HS::BindIP>("BindIP"),
    Text<&HS::SenderAddress>("SenderAddress"),
    Text<&HS::SenderAddressList>("SenderAddress"),
    Flag<&HS::SenderAddressOverride>("SenderAddressOverride", "Yes"),
    Flag<&HS::UseSSL>("UseSSL"),
    Text<&HS::RouteName>("RouteName"),
    // 0 (and every value below 8) stands for the default.
    {{.key = "CDMASizeLimit", .type = SettingType::Number, .def = "112", .min = 0, .max = 100000,
      .flags = kSettingZeroIsDefault},
     SettingFieldOf<&HS::CDMASizeLimit>()},
    Text<&HS::MessageIDResponsePrefix>("MessageIDResponsePrefix", "MessageID="),
    Flag<&HS::DisableDeliveryReceipt>("DisableDeliveryReceipt"),
    Flag<&HS::TrackHTTPReceipts>("TrackHTTPReceipts"),
    Flag<&HS::UseKeepAlive>("UseKeepAlive"),
    Flag<&HS::LongTextAsText>("LongTextAsText"),
    Flag<&HS::UnicodeAsText>("UnicodeAsText"),
};

// Fills the record from nothing: it is zeroed first, so no value of an earlier load survives.
// reports may be null, as CheckReloadHttpSet passes it.
void ReadAll(const char* section, HttpLinkSettings* s, SettingReports* reports) {
  std::memset(s, 0, sizeof *s);
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  LoadSettingsRecord(kHttpLinkRows, {&config->Smsgw}, section, nullptr, s, reports);
  // With "100,200" the link's own sender is "100"; SenderAddressList still holds both.
  if (char* comma = std::strchr(s->SenderAddress, ',')) *comma = '\0';
  s->CDMASizeLimit = CdmaSizeLimit(s->CDMASizeLimit);
  // Without TLS in the program the link cannot use it.
  if (!TlsEntriesReady()) s->UseSSL = 0;
}

// "ParseFailure", "ParseFailure1", ... up to the first empty one.
std::vector<std::string> ReplyTexts(const char* section, const char* key) {
  std::vector<std::string> texts;
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  // The first gap ends the list: with ParseFailure, ParseFailure1 and ParseFailure3 set, only the
  // first two are read.
  for (int i = 0; i < kMaxReplyTexts; ++i) {
    std::string name = i == 0 ? std::string(key) : key + std::to_string(i);
    std::string value = ConfigText(*config, section, name.c_str());
    if (value.empty()) break;
    if (value.size() > 499) value.resize(499);
    texts.push_back(value);
  }
  return texts;
}

// "host[:port]" split at its first colon; a host ending in "#" and digits
// (which only makes link names distinct) is cut there.
void SplitTarget(const char* text, std::string* host, uint16_t* port) {
  // "smsc1#2:8080" gives host "smsc1" and port 8080. The port is taken off first, so that the "#"
  // test sees the host alone. A missing, zero or out-of-range port comes out as 0, which
  // ProxyTarget replaces by 80.
  std::string t = text ? text : "";
  size_t colon = t.find(':');
  *host = t.substr(0, colon);
  *port = 0;
  if (colon != std::string::npos) {
    long value = std::strtol(t.c_str() + colon + 1, nullptr, 10);
    *port = value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
  }
  size_t hash = host->rfind('#');
  // Something must follow the "#" and all of it must be digits: "smsc#" and "smsc#a1" stay as they
  // are.
  if (hash != std::string::npos && hash + 1 < host->size() &&
      host->find_first_not_of("0123456789", hash + 1) == std::string::npos) {
    host->erase(hash);
  }
  while (!host->empty() && host->back() == ' ') host->pop_back();
  while (!host->empty() && host->front() == ' ') host->erase(0, 1);
}

void BindTo(int sock, const char* bind_ip) {
  // An empty or unreadable address leaves the socket unbound, and the system picks the local
  // address. The port stays 0, so it picks that in either case.
  if (!bind_ip[0]) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, bind_ip, &local.sin_addr) != 1) return;
  // Its result does not matter: the test is whether the SMSC answers.
  (void)bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local);
}

// The SMSC's reply as text (header block and body), read for at most
// seconds without data. A reply over kReplyBodyMax bytes of body, one that
// does not read as HTTP or one the connection's end cuts short gives false:
// an SMSC's answer is a few lines, and no peer can make the link hold more.
constexpr uint64_t kReplyBodyMax = 256 * 1024;

// Alternates between feeding received bytes to the parser and waiting for more. The socket and the
// session stay the caller's on every return, and out is written only when a final reply is
// complete.
bool ReadLinkReply(int sock, TlsSession session, uint32_t seconds, std::string* out) {
  HttpLimits limits;
  limits.MaxBodyBytes = kReplyBodyMax;
  HttpParser parser(HttpParser::kReply, limits);
  std::vector<char> buffer(16384);
  std::string pending;
  uint64_t last_data = SocketClockMs();
  for (;;) {
    // Bytes the parser did not use stay in pending, so a final reply that came in the same read as
    // an interim one is parsed before the next wait.
    while (!pending.empty()) {
      size_t used = 0;
      HttpParseState state = parser.Feed(pending.data(), pending.size(), &used);
      pending.erase(0, used);
      if (state == HttpParseState::NeedMore) break;
      if (state == HttpParseState::Failed) {
        DebugLogFormat(kTag, "Unreadable reply: %s", parser.ErrorText());
        return false;
      }
      const HttpMessage& m = parser.Message();
      // Interim answers such as 100 Continue are dropped; the parser starts afresh for the real
      // reply behind them.
      if (m.Status >= 100 && m.Status <= 199) {
        parser.Reset();
        continue;
      }
      *out = m.Head + m.Body;
      return true;
    }
    if (Stopping()) return false;
    // The time runs from the last data, not from the request: a reply that keeps trickling in may
    // take longer than seconds in all.
    uint64_t idle = SocketClockMs() - last_data;
    if (idle >= static_cast<uint64_t>(seconds) * 1000) return false;
    // The rest is rounded up to whole seconds: with a limit of 120 and 118500 ms idle, 1500 ms are
    // left and the wait is 2 seconds.
    uint32_t wait = static_cast<uint32_t>((static_cast<uint64_t>(seconds) * 1000 - idle + 999) / 1000);
    int ready = WaitSocketReadable(sock, session, wait ? wait : 1);
    if (ready < 0) return false;
    if (ready == 0) continue;
    // Readable with nothing waiting is the peer's close; TLS records that
    // carry no data (a session ticket) give 0 bytes without one.
    int waiting = TlsDataPending(session);
    // The session is asked first, because bytes TLS has already decrypted no longer show up as
    // waiting on the socket.
    if (waiting <= 0) waiting = SocketBytesWaiting(sock);
    if (waiting < 0) return false;
    if (waiting == 0) {
      // A reply without a stated length ends where the connection does, so the parser decides here
      // whether what it holds is whole. An interim answer followed by a close is no reply.
      if (parser.Finish() == HttpParseState::Complete && parser.Message().Status >= 200) {
        *out = parser.Message().Head + parser.Message().Body;
        return true;
      }
      return false;
    }
    int n = ReceiveData(sock, session, buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0) return false;
    // last_data is left alone here, so records without data cannot stretch the wait.
    if (n == 0) continue;
    last_data = SocketClockMs();
    pending.append(buffer.data(), static_cast<size_t>(n));
  }
}

// ---- The joined parts of a long message ------------------------------------------------------

struct JoinedPart {
  // The part's place in the message, from 1. Join reads the parts in this order, whatever order
  // they were claimed in.
  uint32_t number = 0;
  char name[256] = "";
  char path[kQueueFolderSize + 256] = "";
  // Held from Join until AfterResult or ReleaseParts gives it back or the file is deleted, so no
  // other holder can send the part meanwhile.
  FileClaim claim;
};

// The "Data=" and "UDH=" values of the "[SMS]" section of a part's text.
void PartValues(const std::string& text, std::string* data, std::string* udh) {
  // Both outputs keep their old content when the key is absent, so the caller passes them in
  // empty. Of repeated keys the last one counts.
  size_t pos = 0;
  bool in_section = false;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A last line without a newline moves pos to the end of the text, which ends the loop.
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!in_section) {
      if (FindNoCase(line.c_str(), "[SMS]")) in_section = true;
      continue;
    }
    // The next section's heading ends the walk, so a "Data=" further down is not taken for the
    // message's.
    if (*SkipBlanks(line.c_str()) == '[') break;
    if (TextStartsWithNoCase(line.c_str(), "Data=")) *data = line.substr(5);
    if (TextStartsWithNoCase(line.c_str(), "UDH=")) *udh = line.substr(4);
  }
}

// ---- The branch ------------------------------------------------------------------------------

class HttpBranch : public LinkBranch {
 public:
  // Fixed for the object's life. An HTTP link has one SMSC, taken from its name; an SDK link has a
  // target per recipient, looked up in Prepare.
  explicit HttpBranch(bool sdk) : sdk_(sdk) {}
  ~HttpBranch() override {
    // Two things can outlive a single call: the kept connection and the claims on joined parts.
    CloseKept(false);
    ReleaseParts();
  }

  void LoadSettings(LinkSenderState& state) override {
    SettingReports reports;
    // Kept because Charset and the ParseFailure and ParseSuccess texts are read from this section
    // while messages are sent, not with the record.
    section_ = state.LinkSection;
    ReadAll(state.LinkSection, &settings_, &reports);
    for (const SettingReport& r : reports) DebugLog(kTag, r.Text().c_str());
    // The link's name carries the target: "HTTP - smsc1:8080" gives "smsc1" and 8080. The name has
    // to begin with that prefix, as its length is skipped unchecked.
    if (!sdk_) SplitTarget(state.LinkName + std::strlen("HTTP - "), &host_, &port_);
  }
  int CheckReload(LinkSenderState& state) override { return CheckReloadHttpSet(state.LinkSection, &settings_); }
  const char* RouteName() const override { return settings_.RouteName; }
  void ApplyLinkDefaults(SMSMessageRecord& m) override {
    if (settings_.DisableDeliveryReceipt) m.Flags &= ~(SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested);
  }

  // The connection test: a socket, and a connection to the proxy or (on an
  // HTTP link) to the SMSC, closed again at once.
  int Connect(LinkSenderState&, char* error, size_t error_size) override {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
      CopyBounded(error, "HTTP Failure -- General Socket Error", error_size);
      return 1;
    }
    BindTo(sock, settings_.BindIP);
    int result = 0;
    // With a proxy only the proxy is tested, not the SMSC behind it. An SDK link without a proxy
    // connects to nothing, since its target is known only with a message; being able to open a
    // socket is enough.
    if (settings_.HTTPProxy[0]) {
      std::string proxy_host;
      uint16_t proxy_port = 0;
      ProxyTarget(&proxy_host, &proxy_port);
      if (ConnectToHost(sock, proxy_host.c_str(), proxy_port) != 0) {
        std::snprintf(error, error_size, "HTTP Failure -- Unable to connect to HTTP proxy server at %s:%u",
                      proxy_host.c_str(), proxy_port);
        result = 1;
      }
    } else if (!sdk_ && ConnectToHost(sock, host_.c_str(), port_) != 0) {
      std::snprintf(error, error_size, "HTTP Failure -- Unable to connect to HTTP server at %s:%u", host_.c_str(),
                    port_);
      result = 1;
    }
    CloseSocketGracefully(sock);
    return result;
  }
  void EndSession(LinkSenderState&) override { CloseKept(false); }

  void ChooseSender(const SMSMessageRecord& m, char* out, size_t out_size) override {
    // The message's own sender is used when overriding is allowed or the link's list contains it;
    // otherwise, and for an empty sender, the link's address is used.
    if (m.Sender[0] && (settings_.SenderAddressOverride || IsInCommaList(m.Sender, settings_.SenderAddressList))) {
      CopyBounded(out, m.Sender, out_size);
    } else {
      CopyBounded(out, settings_.SenderAddress, out_size);
    }
  }

  // An SDK link sends only to registered numbers, even when the routing
  // rule that keeps other links from them is off: a message for anyone
  // else is left to the links that can send it.
  bool TakesRecipient(const SMSMessageRecord& m) const override {
    return !sdk_ || !ConfigText(*CurrentGatewayConfig(), "SDKLink", m.PhoneNumber).empty();
  }

  int Prepare(LinkSenderState& state, LinkMessage& msg) override;
  int32_t Submit(LinkSenderState& state, LinkMessage& msg) override;
  bool IsPermanentFailure(LinkSenderState& state, LinkMessage& msg) override;
  void AfterResult(LinkSenderState& state, LinkMessage& msg, bool finished, bool success) override;

  // A failed message leaves the link up unless its connection could not be
  // opened: then the pass ends and the link waits for its reconnection. An
  // SDK client that cannot be reached costs only its own messages.
  void AfterFile(LinkSenderState& state) override {
    // connection_failed_in_pass_ is set in SendOne and lasts until EndOfPass, so a later message
    // that succeeds in the same pass does not bring LinkDown back to 0.
    state.LinkDown = !sdk_ && connection_failed_in_pass_ ? 1 : 0;
  }
  void EndOfPass(LinkSenderState& state, int wait_seconds) override {
    // A connection is reused within a pass only; it is not held open through the wait below.
    if (settings_.UseKeepAlive && kept_sock_ >= 0) CloseKept(true);
    // LinkDown has to be worked out before the flag is cleared for the next pass.
    state.LinkDown = !sdk_ && connection_failed_in_pass_ ? 1 : 0;
    connection_failed_in_pass_ = false;
    // Clients that did not answer get another try in the next pass.
    unreachable_.clear();
    if (state.LinkDown || Stopping()) return;
    // An idle SDK link looks at the queue again after 30 seconds, a busy
    // one after a second; a new queue file or a stop request ends the wait.
    int wait_ms = sdk_ ? (wait_seconds > 0 ? 30000 : 1000) : wait_seconds * 1000;
    if (wait_ms > 0) WakeOf(state).Wait(-1, wait_ms);
  }
  void Pace(LinkSenderState& state, uint32_t wait_ms) override { WakeOf(state).Wait(-1, static_cast<int>(wait_ms)); }

 private:
  void ProxyTarget(std::string* host, uint16_t* port) const {
    SplitTarget(settings_.HTTPProxy, host, port);
    // A proxy given as "proxy1" is reached on port 80.
    if (*port == 0) *port = 80;
  }
  void CloseKept(bool log) {
    // The fields are reset afterwards, so a second call finds nothing left to close. Without a
    // kept connection, or with a plain one, the session is 0.
    FreeTlsSession(kept_session_);
    kept_session_ = 0;
    if (kept_sock_ >= 0) {
      if (log) DebugLog(kTag, "Closing HTTP SMSC Keep-Alive socket");
      CloseSocketGracefully(kept_sock_);
    }
    kept_sock_ = -1;
  }
  void ReleaseParts() {
    // Gives the parts back with their files in place, so they can be claimed again later.
    for (JoinedPart& p : parts_) ReleaseClaim(&p.claim);
    parts_.clear();
  }
  // One request: the connection (kept or new), the proxy tunnel and TLS,
  // the send and the reply. 0 when accepted.
  int32_t SendOne(LinkSenderState& state, LinkMessage& msg, const std::string& path_query, bool message_id_sent);
  int Join(LinkMessage& msg, uint32_t count, uint32_t number, const std::string& prefix, uint32_t reference);
  std::vector<TagValue> Tags(LinkMessage& msg, const std::string& tmpl, const UdhFacts& udh, const char* teleservice);

  const bool sdk_;
  HttpLinkSettings settings_{};
  // Changes with every message on an SDK link, so Prepare has to run before Submit.
  std::string host_;  // the SMSC (HTTP links) or this message's SDK client
  uint16_t port_ = 0;
  // -1 when no connection is kept. While SendOne works on the connection, its locals hold it and
  // this stays -1.
  int kept_sock_ = -1;
  // 0 for a plain connection.
  TlsSession kept_session_ = 0;
  std::vector<JoinedPart> parts_;
  // Keys are "host:port", so two numbers registered for the same client share one entry.
  std::set<std::string> unreachable_;  // SDK clients that did not answer in this pass
  bool connection_failed_in_pass_ = false;
  // The outcome of the last submit.
  bool connection_failure_ = false;
  // Set for a result that another attempt cannot change; IsPermanentFailure looks at it first.
  bool permanent_ = false;
  std::string section_;          // the link's section
  std::string segment_;          // the CDMA WAP segment being sent
  // Set together with segment_ before Tags turns both into template values.
  bool more_segments_ = false;
  std::string submit_password_;  // masked in the log
};

// Returns 1 when the message can go on, also when it has been marked as failed for good, and 0
// when it is to wait, untouched, for a later pass.
int HttpBranch::Prepare(LinkSenderState&, LinkMessage& msg) {
  // Lets go of claims an earlier message may have left, before parts_ is filled again.
  ReleaseParts();
  connection_failure_ = permanent_ = false;
  SMSMessageRecord& m = msg.Message;
  if (sdk_) {
    std::string entry = ConfigText(*CurrentGatewayConfig(), "SDKLink", m.PhoneNumber);
    if (entry.size() > 8191) entry.resize(8191);
    SplitTarget(entry.c_str(), &host_, &port_);
    // A client that did not answer in this pass is not asked again before
    // the next; its messages wait untouched.
    if (unreachable_.count(host_ + ":" + std::to_string(port_))) return 0;
  }
  UdhFacts udh = InspectUdh(m.UDH);
  // A message addressed to a port and without a service type counts as WAP; the value reaches the
  // template through the ServiceType tag.
  if (udh.PortAddressed && !m.ServiceType[0]) CopyBounded(m.ServiceType, "WAP", sizeof m.ServiceType);
  // The CDMA WAP template needs the whole data, since Submit cuts it into segments of its own;
  // port-addressed messages are therefore joined even with SendLongMessage off.
  bool join = settings_.SendLongMessage || (udh.PortAddressed && settings_.CDMATemplateWap[0]);
  std::string prefix;
  uint32_t reference = 0, count = 0, number = 0;
  // A file whose name is not that of a part is a message of its own and goes out as it is.
  if (!join || !ParseSarPartName(msg.FileName, &prefix, &reference, &count, &number)) return 1;
  // The counts come from the file's name, so a later attempt would find the same ones; the message
  // fails for good at once.
  if (count > kHttpLinkMaxParts || number > count) {
    std::snprintf(msg.ErrorText, sizeof msg.ErrorText,
                  "HTTPSMSC:  Long message part %u of %u cannot be joined (at most %u parts)", number, count,
                  kHttpLinkMaxParts);
    msg.ForcePermanent = true;
    msg.FailureCode = kRejectedCode;
    return 1;
  }
  return Join(msg, count, number, prefix, reference);
}

// Works in two rounds: first every other part is found and claimed, then all are read in order and
// put together in the message record. If a part is missing, held elsewhere or unreadable, the
// claims are released and 0 makes the message wait. The record is changed only at the end, so a
// join that gives up leaves it as it was.
int HttpBranch::Join(LinkMessage& msg, uint32_t count, uint32_t number, const std::string& prefix,
                     uint32_t reference) {
  SMSMessageRecord& m = msg.Message;
  std::fprintf(stderr, "Debug:  segCount=%u, segNum=%u\r\n", count, number);
  for (uint32_t i = 1; i <= count; ++i) {
    // This part is claimed already, through msg.Claim.
    if (i == number) continue;
    JoinedPart part;
    part.number = i;
    char wanted[256];
    // Prefix "A", reference 31, 3 parts and i = 2 give "A-1F-3-2.req": the reference is
    // hexadecimal, the counts are decimal.
    std::snprintf(wanted, sizeof wanted, "%s-%X-%u-%u.req", prefix.c_str(), reference, count, i);
    std::fprintf(stderr, "tempFilename=%s%s\r\n", msg.FolderPath, wanted);
    // Part names are matched without regard to case (the writer may spell
    // the reference and extension either way).
    if (!FindNameNoCase(msg.FolderPath, wanted, part.name, sizeof part.name)) {
      ReleaseParts();
      return 0;
    }
    std::snprintf(part.path, sizeof part.path, "%s%s", msg.FolderPath, part.name);
    if (ClaimFile(part.path, O_RDWR, &part.claim) != ClaimOk) {
      ReleaseParts();
      return 0;
    }
    parts_.push_back(part);
  }
  std::string header = UdhWithoutConcatenation(m.UDH);
  // Decoding to text is possible only when nothing but the concatenation element was in the
  // header; a header that remains has to travel with binary data.
  bool as_text = IsGSM7BitDCS(m.DCS) && header.empty();
  std::string joined;
  for (uint32_t i = 1; i <= count; ++i) {
    // The message's own file, unless one of the claimed parts has this number.
    int fd = msg.Claim.fd;
    for (JoinedPart& p : parts_) {
      if (p.number == i) fd = p.claim.fd;
    }
    std::string text, data, udh;
    if (!ReadQueueFileText(fd, &text)) {
      ReleaseParts();
      return 0;
    }
    PartValues(text, &data, &udh);
    if (as_text) {
      std::vector<char> out(kSmsDataSize * 2 + 16, '\0');
      // Each part is unpacked by itself, because each starts its own run of packed septets. Its
      // header length matters for the fill bits before the text: a header of 6 octets takes 48
      // bits, so one fill bit brings the text to bit 49, the next multiple of 7.
      UnpackGsm7HexToUTF8(data.c_str(), out.data(), out.size(), UdhOctets(udh.c_str()));
      joined += out.data();
    } else {
      std::vector<char> value(data.begin(), data.end());
      value.push_back('\0');
      // The escapes are resolved in place, in a copy with a NUL added.
      UnescapeQueueData(value.data());
      joined += value.data();
    }
  }
  // Equality is already too long, as the NUL needs the last place.
  if (joined.size() >= sizeof m.Data) {
    // Sent cut it would be a different message.
    std::snprintf(msg.ErrorText, sizeof msg.ErrorText,
                  "HTTPSMSC:  Joined long message of %u parts is longer than %u characters", count,
                  static_cast<unsigned>(sizeof m.Data - 1));
    msg.ForcePermanent = true;
    msg.FailureCode = kRejectedCode;
    return 1;
  }
  CopyBounded(m.Data, joined.c_str(), sizeof m.Data);
  // Submit inspects the header again, so from here on the message counts as a single one.
  CopyBounded(m.UDH, header.c_str(), sizeof m.UDH);
  // The data is plain text now; Binary at 0 makes Submit choose the text template.
  if (as_text) m.Binary = 0;
  return 1;
}

std::vector<TagValue> HttpBranch::Tags(LinkMessage& msg, const std::string& tmpl, const UdhFacts& udh,
                                       const char* teleservice) {
  SMSMessageRecord& m = msg.Message;
  std::vector<TagValue> tags;
  // Values are URL-encoded here, on their way into the list, so callers pass them raw.
  auto add = [&](const char* name, const std::string& value) { tags.push_back({name, UrlEncodeValue(value)}); };
  auto plusless = [&](const char* text) {
    // Only one leading "+" is dropped: "+4512" becomes "4512".
    return std::string(settings_.RemovePlus && text[0] == '+' ? text + 1 : text);
  };
  add("UserName", settings_.UserName);
  add("Password", settings_.Password);
  add("PhoneNumber", plusless(m.PhoneNumber));
  add("Sender", plusless(msg.SenderUsed));
  if (Settings.ExtraHttpArgList[0]) {
    std::string text;
    ReadQueueFileText(msg.Claim.fd, &text);
    // The list is a run of NUL-terminated names closed by an empty one. The queue file is read
    // once for all of them, and names the template does not use are skipped.
    for (const char* name = Settings.ExtraHttpArgList; *name; name += std::strlen(name) + 1) {
      if (!TemplateHasTag(tmpl, name)) continue;
      // The key of the file's [SMS] section.
      std::string value;
      bool in_sms = false;
      size_t pos = 0;
      while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end == std::string::npos ? text.size() : end + 1;
        if (*SkipBlanks(line.c_str()) == '[') {
          // Each heading switches the section on or off, so a key of the same name in another
          // section is not taken.
          in_sms = EqualsNoCase(SkipBlanks(line.c_str()), "[SMS]");
          continue;
        }
        std::string key = std::string(name) + "=";
        if (in_sms && TextStartsWithNoCase(line.c_str(), key.c_str())) {
          // The first match wins and at most 4095 characters of it are used. A key that is not
          // found still adds its tag, with an empty value.
          value = line.substr(key.size(), 4095);
          break;
        }
      }
      add(name, value);
    }
  }
  // A text message's text in the link's code page when Charset names one
  // other than UTF-8; a binary message's data as its hex text.
  std::string data = m.Data;
  if (!m.Binary) {
    std::string charset = ConfigText(*CurrentGatewayConfig(), section_.c_str(), "Charset");
    // 0 means the text stays UTF-8: no Charset, "utf-8" itself, or a name for which no code page
    // came back.
    unsigned code_page = charset.empty() || EqualsNoCase(charset.c_str(), "utf-8") ? 0 : CharsetToCodePage(charset.c_str());
    if (code_page) {
      std::vector<char> converted(data.size() * 2 + 16, '\0');
      CopyBounded(converted.data(), data.c_str(), converted.size());
      // Converted in place in the buffer. If the conversion fails, data keeps the UTF-8 text.
      if (UTF8ToLocalString(converted.data(), converted.size(), code_page)) data = converted.data();
    }
  }
  // Outside CDMA WAP these two are empty and "0".
  add("CDMAWAPPDU", segment_);
  add("CDMAWAPMMTS", more_segments_ ? "1" : "0");
  add("Text", data);
  add("Data", data);
  add("UDH", m.UDH);
  char number[32];
  // Two hex digits make an octet: a UDH of "0605040B8423F0" has 14 characters and so 7 octets,
  // giving "7" for UDHLendecimal and "07" for UDHLen.
  size_t udh_octets = std::strlen(m.UDH) / 2;
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(udh_octets));
  add("UDHLendecimal", number);
  std::snprintf(number, sizeof number, "%02X", static_cast<unsigned>(udh_octets));
  add("UDHLen", number);
  std::snprintf(number, sizeof number, "%X", m.PID);
  add("PID", number);
  // The plain names carry hexadecimal, those with "decimal" the same number in base 10: a DCS of
  // 245 is "F5" here and "245" below.
  std::snprintf(number, sizeof number, "%X", m.DCS);
  add("DCS", number);
  std::snprintf(number, sizeof number, "%u", m.PID);
  add("PIDdecimal", number);
  std::snprintf(number, sizeof number, "%u", m.DCS);
  add("DCSdecimal", number);
  if (udh.PortAddressed) {
    std::snprintf(number, sizeof number, "%04X", udh.DestinationPort);
    add("UDHDestPort", number);
    std::snprintf(number, sizeof number, "%u", udh.DestinationPort);
    add("UDHDestPortDecimal", number);
  } else {
    // Without ports the tags are still supplied, as empty values.
    add("UDHDestPort", "");
    add("UDHDestPortDecimal", "");
  }
  // These two bypass add because their values are percent pairs already; encoding them again would
  // turn "%05" into "%2505".
  tags.push_back({"UDHBin", HexAsPercentPairs(m.UDH)});
  tags.push_back({"DataBin", HexAsPercentPairs(m.Data)});
  add("ServiceType", m.ServiceType);
  add("Teleservice", teleservice);
  add("ReceiptRequested", (m.Flags & (SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested)) ? "Yes" : "No");
  // The account file is opened only for a template that names one of the two tags.
  if (TemplateHasTag(tmpl, "SubmitUser") || TemplateHasTag(tmpl, "SubmitPassword")) {
    SMSAccountRecord account{};
    SMSUserFileHandle handle = nullptr;
    if (m.SubmitUser[0] && SMSOpenUserFile(&handle, SMS_GENERIC_READ)) {
      // The record is blanked after a failed search, so an unknown user gives two empty values.
      if (!SMSFindUserRecord(handle, m.SubmitUser, &account)) account = SMSAccountRecord{};
      SMSCloseUserFile(handle);
    }
    add("SubmitUser", account.UserName);
    add("SubmitPassword", account.Password);
    // Remembered for SendOne, which masks it when the request is logged.
    submit_password_ = account.Password;
  }
  add("MessageID", msg.GatewayMessageId);
  return tags;
}

// Brings the data into the form the link wants, picks the template and sends one request per
// segment. The conversions change msg.Message and come first, because both the choice of template
// and the CDMA test look at Binary afterwards.
int32_t HttpBranch::Submit(LinkSenderState& state, LinkMessage& msg) {
  SMSMessageRecord& m = msg.Message;
  connection_failure_ = permanent_ = false;
  // Cleared for each message, as Tags sets it only for templates with the account's tags.
  submit_password_.clear();
  // The header as it stands after any join: its ports go into the port
  // tags and the CDMA segments.
  UdhFacts udh = InspectUdh(m.UDH);
  if (settings_.LongTextAsText && m.Binary && IsGSM7BitDCS(m.DCS)) {
    std::vector<char> out(kSmsDataSize * 2 + 16, '\0');
    UnpackGsm7HexToUTF8(m.Data, out.data(), out.size(), UdhOctets(m.UDH));
    CopyBounded(m.Data, out.data(), sizeof m.Data);
    m.Binary = 0;
  }
  if (!sdk_ && settings_.UnicodeAsText && m.Binary && IsUCS2DCS(m.DCS) && (!m.UDH[0] || settings_.LongTextAsText)) {
    // Source and target are the same buffer. That fits because the text never outgrows its hex: a
    // UTF-16 unit takes four digits and at most three bytes of UTF-8, a surrogate pair eight
    // digits and four bytes.
    UCS2HexToUTF8(m.Data, m.Data, sizeof m.Data);
    m.Binary = 0;
  }
  // The Teleservice value is "WMT" unless an HTTP link's message has no ports and its header holds
  // another element, or holds concatenation while the binary template passes the tag on.
  const char* teleservice = "WMT";
  if (!sdk_ && !udh.PortAddressed &&
      (udh.OtherElement || (udh.Concatenated && TemplateHasTag(settings_.TemplateBinary, "Teleservice")))) {
    teleservice = "WEMT";
  }
  bool cdma = udh.PortAddressed && m.Binary && settings_.CDMATemplateWap[0];
  // The CDMA template comes before the binary one, and the binary one before the text one.
  std::string tmpl = cdma ? settings_.CDMATemplateWap : m.Binary ? settings_.TemplateBinary : settings_.TemplateText;
  // The data is hex here, hence the halving to octets. Every other kind of message is one request.
  uint32_t count = cdma ? CdmaSegmentCount(std::strlen(m.Data) / 2, settings_.CDMASizeLimit) : 1;
  if (count > kHttpLinkMaxParts) {
    std::snprintf(msg.ErrorText, sizeof msg.ErrorText, "HTTPSMSC:  Message needs %u CDMA segments (at most %u)",
                  count, kHttpLinkMaxParts);
    // The size of the message will not change, so a retry could not help.
    permanent_ = true;
    return kRejectedCode;
  }
  bool message_id_sent = TemplateHasTag(tmpl, "MessageID");
  for (uint32_t i = 0; i < count; ++i) {
    segment_ = cdma ? CdmaWapSegment(m.Data, i, count, udh.SourcePort, udh.DestinationPort, settings_.CDMASizeLimit)
                    : std::string();
    more_segments_ = i + 1 < count;
    // The template is filled anew for each segment, since segment_ and more_segments_ differ each
    // time.
    std::string path_query = FillTemplate(tmpl, Tags(msg, tmpl, udh, teleservice));
    int32_t r = SendOne(state, msg, path_query, message_id_sent);
    // The first failed segment ends the loop, and its code becomes the result of the whole
    // message.
    if (r != 0) return r;
  }
  return 0;
}

// sock and session are held in locals from step 1 on. Each way out either closes them or, after an
// accepted message, hands them to kept_sock_ and kept_session_. Failures give kRejectedCode; which
// kind it was is told by connection_failure_, permanent_ and msg.KeepUntouched.
int32_t HttpBranch::SendOne(LinkSenderState& state, LinkMessage& msg, const std::string& path_query,
                            bool message_id_sent) {
  SMSMessageRecord& m = msg.Message;
  HttpLinkTarget target;
  target.Host = host_;
  target.Port = port_;
  target.UseTls = settings_.UseSSL != 0;
  target.ThroughProxy = settings_.HTTPProxy[0] != 0;
  target.Banner = Settings.ProductTitle;
  target.BasicAuth = settings_.HTTPUseAuth != 0;
  target.UserName = settings_.UserName;
  target.Password = settings_.Password;
  target.KeepAlive = settings_.UseKeepAlive != 0;
  std::string request = BuildHttpLinkRequest(target, path_query);
  // The same message would build the same request again, so its length is a final failure.
  if (request.size() > kHttpLinkRequestMax) {
    std::snprintf(msg.ErrorText, sizeof msg.ErrorText, "HTTPSMSC:  Request of %u bytes is longer than %u bytes",
                  static_cast<unsigned>(request.size()), static_cast<unsigned>(kHttpLinkRequestMax));
    permanent_ = true;
    return kRejectedCode;
  }

  // Used only until TLS is up, so there is a socket to close at most and no session to free. An
  // SDK client is noted as unreachable and the link stays up; an HTTP link counts the failure and
  // goes down after the file.
  auto connection_failed = [&](int sock, const char* text) {
    CopyBounded(msg.ErrorText, text, sizeof msg.ErrorText);
    if (sock >= 0) CloseSocketGracefully(sock);
    connection_failure_ = true;
    if (sdk_) {
      unreachable_.insert(host_ + ":" + std::to_string(port_));
    } else {
      connection_failed_in_pass_ = true;
      ++state.FailureCount;
    }
    return kRejectedCode;
  };

  // 1: the connection, a kept one when it is still open.
  int sock = -1;
  TlsSession session = 0;
  bool reused = false;
  // The connection moves from the members to the locals and the members are reset. Whatever
  // happens next, it then has one owner and is not closed twice.
  if (settings_.UseKeepAlive && kept_sock_ >= 0) {
    if (IsSocketConnected(kept_sock_)) {
      sock = kept_sock_;
      session = kept_session_;
      reused = true;
    } else {
      CloseKept(false);
    }
    kept_sock_ = -1;
    kept_session_ = 0;
  }
  char text[800];
  // A reused connection skips all of this: its tunnel and its TLS session are already in place.
  if (sock < 0) {
    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return connection_failed(-1, "HTTPSMSC:  General Socket Error");
    // ConnectToHost goes to the proxy here; host_ and port_ still name the SMSC and are used for
    // the tunnel and in the request.
    if (target.ThroughProxy) {
      std::string proxy_host;
      uint16_t proxy_port = 0;
      ProxyTarget(&proxy_host, &proxy_port);
      if (ConnectToHost(sock, proxy_host.c_str(), proxy_port) != 0) {
        std::snprintf(text, sizeof text, "HTTPSMSC:  Unable to connect to proxy server %s:%u", proxy_host.c_str(),
                      proxy_port);
        return connection_failed(sock, text);
      }
    } else if (host_.empty() || ConnectToHost(sock, host_.c_str(), port_) != 0) {
      std::snprintf(text, sizeof text, "HTTPSMSC:  Unable to connect to server %s:%u", host_.c_str(), port_);
      return connection_failed(sock, text);
    }
    // 2: TLS, through the proxy's tunnel when there is a proxy.
    if (target.UseTls) {
      // Only TLS needs the tunnel. A plain request is sent to the proxy itself.
      if (target.ThroughProxy) {
        std::snprintf(text, sizeof text, "CONNECT %s:%u HTTP/1.1\r\n\r\n", host_.c_str(), port_);
        DebugLog(kTag, text);
        char* answer = nullptr;
        // Stays 0 when sending fails or no answer comes in time, and so falls under the refusal
        // below.
        int status = 0;
        // Session 0: the tunnel is requested in plain text, before TLS starts inside it.
        if (SendData(sock, 0, text, static_cast<uint32_t>(std::strlen(text))) &&
            HttpResponseWait(sock, 0, &answer, 1, kProxyAnswerSeconds) && answer) {
          status = GetHttpStatusCode(answer, nullptr);
          DebugLog(kTag, answer);
        }
        // Freed before the status is judged, so both ways out are covered.
        if (answer) GWfree(answer);
        if (status < 200 || status >= 300) {
          std::snprintf(text, sizeof text, "HTTPSMSC:  Proxy server rejected request to connect to %s:%u",
                        host_.c_str(), port_);
          return connection_failed(sock, text);
        }
      }
      char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
      // Takes the SMSC's host even behind a proxy, as the SMSC is the other end of the TLS
      // session.
      session = StartTlsClientSession(sock, host_.c_str(), message);
      if (!session) {
        std::snprintf(text, sizeof text, "HTTPSMSC:  Unable to negotiate SSL/TLS connection to %s:%u -- %s",
                      host_.c_str(), port_, message);
        return connection_failed(sock, text);
      }
      if (message[0]) DebugLog(kTag, message);
    }
  }

  // 3: the request, logged without its secrets.
  std::vector<std::string> secrets = {settings_.Password, submit_password_};
  DebugLog(kTag, MaskHttpLinkRequest(request, secrets).c_str());
  // An id left by an earlier attempt or segment must not pass for the answer to this request.
  m.ReceiptMessageId[0] = '\0';
  std::string reply;
  bool replied = SendData(sock, session, request.data(), static_cast<uint32_t>(request.size())) &&
                 ReadLinkReply(sock, session, kReplySeconds, &reply);
  // 4: no reply.
  if (!replied) {
    std::snprintf(msg.ErrorText, sizeof msg.ErrorText, "HTTPSMSC:  Invalid response from server %s:%u",
                  host_.c_str(), port_);
    // A kept connection the SMSC let go: the message may never have reached
    // it, so it goes again untouched.
    msg.KeepUntouched = reused;
    FreeTlsSession(session);
    CloseSocketGracefully(sock);
    return kRejectedCode;
  }
  DebugLog(kTag, reply.c_str());
  HttpReplyRules rules;
  // The configured texts apply to an SMSC only; an SDK client's reply is judged without them.
  rules.CheckTexts = !sdk_;
  if (!sdk_) {
    // Read for each reply, so changed texts take effect without reloading the link.
    rules.FailureTexts = ReplyTexts(section_.c_str(), "ParseFailure");
    rules.SuccessTexts = ReplyTexts(section_.c_str(), "ParseSuccess");
  }
  rules.IdPrefix = settings_.MessageIDResponsePrefix;
  rules.KeepAliveAsked = settings_.UseKeepAlive != 0;
  HttpReplyResult result = EvaluateHttpLinkReply(reply.data(), reply.size(), rules);
  if (settings_.UseKeepAlive && !result.KeepConnection) DebugLog(kTag, "Keep-Alive socket not supported by HTTP SMSC");

  int32_t code = 0;
  if (result.Outcome == HttpReplyOutcome::Accepted) {
    // When the template carried the gateway's own id, that id is recorded for the message;
    // otherwise the one found in the reply is. With neither, ReceiptMessageId stays empty and
    // nothing is tracked.
    const char* id = message_id_sent ? msg.GatewayMessageId : result.SmscId.c_str();
    if (message_id_sent || !result.SmscId.empty()) {
      CopyBounded(m.ReceiptMessageId, id, sizeof m.ReceiptMessageId);
      if (settings_.TrackHTTPReceipts) {
        SMSCMessageIdAdd("HTTP", id, msg.GatewayMessageId, m.SubmitUser, msg.SenderUsed, m.PhoneNumber);
        if (!message_id_sent && !sdk_) {
          DebugLogFormat(kTag, "Receipt message id %s accepted for %s", id, msg.GatewayMessageId);
        }
      }
    }
  } else {
    CopyBounded(msg.ErrorText, result.Error.c_str(), sizeof msg.ErrorText);
    permanent_ = result.Outcome == HttpReplyOutcome::Permanent;
    code = kRejectedCode;
  }
  // A connection is kept only after an accepted message, when the reply allows it and the socket
  // is still open. After a refused message the next one starts on a new connection.
  if (code == 0 && settings_.UseKeepAlive && result.KeepConnection && IsSocketConnected(sock)) {
    kept_sock_ = sock;
    kept_session_ = session;
  } else {
    FreeTlsSession(session);
    if (settings_.UseKeepAlive) DebugLog(kTag, "Closing HTTP SMSC keep-alive socket");
    CloseSocketGracefully(sock);
  }
  return code;
}

// Asked after a failed submit; it relies on the flags Submit left and may change the message's
// RetryCount.
bool HttpBranch::IsPermanentFailure(LinkSenderState& state, LinkMessage& msg) {
  SMSMessageRecord& m = msg.Message;
  // Comes first, so a final refusal is not put off by retries that are left.
  if (permanent_) return true;
  // An SMSC that stays unreachable must not keep a message for ever.
  if (IsRetryMaxAgeExceeded(msg.Claim.fd, state.LinkName)) return true;
  // With a limit of 3 and a RetryCount of 3, the count is set back to 2; the test below is then 3
  // > 3, and the message stays. With a limit of 0 the count becomes 0 and 1 > 0 makes the failure
  // final.
  if (connection_failure_ && m.RetryCount + 1 > state.RetryLimit) {
    // A connection failure does not use up the retries (with a limit of 0
    // it is still final).
    m.RetryCount = state.RetryLimit > 0 ? state.RetryLimit - 1 : 0;
  }
  return m.RetryCount + 1 > state.RetryLimit;
}

// The joined parts share the fate of the message they were sent with: recorded and deleted when it
// is finished, given back when it is to be tried again. The message's own file is not touched
// here.
void HttpBranch::AfterResult(LinkSenderState& state, LinkMessage& msg, bool finished, bool success) {
  for (JoinedPart& p : parts_) {
    if (finished) {
      if (success) {
        RecordPartSent(state, msg.SubFolder, p.name, msg.Message, msg.SenderUsed);
      } else {
        RecordPartFailed(state, p.claim.fd, p.path, msg.SubFolder, p.name, msg.Message, msg.SenderUsed,
                         msg.ErrorText);
      }
      // Comes after the recording, which for a failed part still needs the open file.
      DeleteQueueFile(p.path, &p.claim);
    } else {
      ReleaseClaim(&p.claim);
    }
  }
  // Every claim has been used up in the loop; an entry left here would be released a second time
  // by ReleaseParts.
  parts_.clear();
}

}  // namespace

// ---- Public routines -------------------------------------------------------------------------

std::unique_ptr<LinkBranch> MakeHttpBranch() { return std::make_unique<HttpBranch>(false); }
// The same class serves both kinds of link; the flag alone makes the difference.
std::unique_ptr<LinkBranch> MakeSdkLinkBranch() { return std::make_unique<HttpBranch>(true); }

void LoadHttpSet(const char* section, HttpLinkSettings* settings) {
  SettingReports reports;
  // Unlike the reload check, a load writes the reports on the settings to the log.
  ReadAll(section, settings, &reports);
  for (const SettingReport& r : reports) DebugLog(kTag, r.Text().c_str());
}

// Takes over new values at once, except the six that belong to the connection. Returns 1 when one
// of those differs, which asks the caller for a reconnection.
int CheckReloadHttpSet(const char* section, HttpLinkSettings* settings) {
  auto fresh = std::make_unique<HttpLinkSettings>();
  ReadAll(section, fresh.get(), nullptr);
  const HttpLinkSettings& f = *fresh;
  HttpLinkSettings& s = *settings;
  // The password is compared exactly: a change of its case is a new one.
  bool changed = !EqualsNoCase(f.UserName, s.UserName) || std::strcmp(f.Password, s.Password) != 0 ||
                 !EqualsNoCase(f.HTTPProxy, s.HTTPProxy) || !EqualsNoCase(f.BindIP, s.BindIP) ||
                 f.HTTPUseAuth != s.HTTPUseAuth || f.UseKeepAlive != s.UseKeepAlive;
  // The record is replaced whole and the old connection values are then put back, so a setting
  // added later is taken over unless it is also restored here. As the old values stay, each
  // further call returns 1 again until the settings are loaded anew.
  HttpLinkSettings kept = s;
  s = f;
  CopyBounded(s.UserName, kept.UserName, sizeof s.UserName);
  CopyBounded(s.Password, kept.Password, sizeof s.Password);
  CopyBounded(s.HTTPProxy, kept.HTTPProxy, sizeof s.HTTPProxy);
  CopyBounded(s.BindIP, kept.BindIP, sizeof s.BindIP);
  s.HTTPUseAuth = kept.HTTPUseAuth;
  s.UseKeepAlive = kept.UseKeepAlive;
  if (changed) {
    DebugLog(kReloadTag, "Connection settings have changed, requiring a reconnection");
    return 1;
  }
  return 0;
}
