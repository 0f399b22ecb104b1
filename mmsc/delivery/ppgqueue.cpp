/*
 * Works off the folder of push proxy jobs by posting each due one to the configured gateway over
 * HTTP or TLS. A worker thread runs ProcessPPGQueue, which reads a job, checks its back-off and
 * calls DeliverWAPPushViaPAP; that splits the URL, builds the request, sends it and reduces the
 * answer to 1 or 0. The job file holds the state between passes: it is deleted on success or when
 * given up, and otherwise rewritten with a higher try count. Jobs go one after another, so a slow
 * gateway holds up those behind it.
 */
#include "mmsc/delivery/ppgqueue.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "common/threads.h"
#include "gateway/media/mmsclookups.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/ipnotifyqueue.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/alerts.h"
#include "store/pushjobs.h"

namespace {

constexpr char kTag[] = "DeliverWAPPushViaPAP";
constexpr char kWorkerTag[] = "ThreadProcessPPGQ";
constexpr char kBanner[] = "Qor SMS/MMS Gateway v2010.01.06";
// Bounds for reading an answer: collecting stops once this many bytes are held, and the 60 seconds
// apply to each wait, not to the whole answer.
constexpr size_t kReplyMax = 65536;
constexpr unsigned kReplySeconds = 60;
constexpr uint32_t kPassMs = 5000;
constexpr int64_t kGiveUpMinutes = 1440;

// Control characters below 0x20 are dropped rather than escaped. The cast to unsigned matters:
// where char is signed, UTF-8 bytes would compare as negative and be dropped as well.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
  return out;
}

// A value fit for one header line.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  return out;
}

std::string IniValue(const char* key, size_t room) {
  std::string value;
  CurrentMmscConfig()->Mmsc.ini.Find("WAPPPG", key, &value);
  // Longer values are cut without notice; a missing key is treated like an empty one.
  if (value.size() > room) value.resize(room);
  return value;
}

// Looks up IPv4 addresses and tries the first one only. The result is -1 on any failure, otherwise
// a connected socket the caller has to close.
int Connect(const PapTarget& t) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  DebugLogFormat(kTag, "Looking up %s", t.Host.c_str());
  if (getaddrinfo(t.Host.c_str(), nullptr, &hints, &list) != 0 || !list) return -1;
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock >= 0) {
    BindLocalAddress(sock, 0);
    sockaddr_in to = *reinterpret_cast<sockaddr_in*>(list->ai_addr);
    to.sin_port = htons(t.Port);
    if (connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(sock);
      sock = -1;
    }
  }
  freeaddrinfo(list);
  return sock;
}

// Reads the local time as if it were UTC, so a single value means little; ProcessPPGQueue uses the
// difference of two.
int64_t Seconds(const LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  return static_cast<int64_t>(timegm(&tm));
}

PassWorker g_worker;

}  // namespace

bool ParsePapURL(const std::string& url_in, PapTarget* t) {
  std::string url = url_in;
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.pop_back();
  if (url.find("://") == std::string::npos) url = "http://" + url;
  size_t rest;
  if (TextStartsWithNoCase(url.c_str(), "http://")) {
    t->Tls = false;
    rest = 7;
  } else if (TextStartsWithNoCase(url.c_str(), "https://")) {
    t->Tls = true;
    rest = 8;
  } else {
    return false;
  }
  std::string hostport = url.substr(rest);
  size_t slash = hostport.find('/');
  t->Path = slash == std::string::npos ? "" : hostport.substr(slash + 1);
  // Without a slash the length is npos, which keeps the whole text as host and port.
  hostport = hostport.substr(0, slash);
  size_t colon = hostport.find(':');
  unsigned port = 0;
  if (colon != std::string::npos) {
    for (size_t i = colon + 1; i < hostport.size() && isdigit(static_cast<unsigned char>(hostport[i])); ++i)
      port = port * 10 + static_cast<unsigned>(hostport[i] - '0');
    hostport.resize(colon);
  }
  if (port == 0 || port > 65535) port = t->Tls ? 443 : 80;
  t->Port = static_cast<uint16_t>(port);
  t->Host = hostport;
  for (char c : t->Path) {
    // A blank or control character in the path would break up the request line, so such a URL is
    // refused.
    if (static_cast<unsigned char>(c) <= 0x20) return false;
  }
  return !t->Host.empty();
}

PapRequest BuildPapRequest(const PapTarget& target, const PapSettings& s, uint32_t push_id,
                           const char* phone_number, const char* content_type, const char* application_id,
                           const std::string& data_hex) {
  char id[16];
  snprintf(id, sizeof id, "%08X", push_id);
  // The boundary itself begins with two dashes, so a delimiter in the body, which adds two more,
  // shows four. The header must name it with its own two only.
  std::string boundary = std::string("--mime-boundary-wap-push-") + id;
  snprintf(id, sizeof id, "%08x", push_id);
  std::string address = "WAPPUSH=" + XmlEscape(phone_number) + "/TYPE=PLMN";
  if (!s.PushAddressDomain.empty()) address += "@" + XmlEscape(s.PushAddressDomain);
  // The control document ends in CRLF, and the next delimiter relies on that to start on a new
  // line.
  std::string control =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\"\r\n"
      "          \"http://www.wapforum.org/DTD/pap_2.0.dtd\"\r\n"
      "          [<?wap-pap-ver supported-versions=\"2.0,1.*\"?>]>\r\n"
      "<pap>\r\n"
      "   <push-message push-id=\"" + std::string(id) + "@" + XmlEscape(s.HostName) + "\">\r\n"
      "      <address address-value=\"" + address + "\"></address>\r\n"
      "   </push-message>\r\n"
      "</pap>\r\n";
  std::string content;
  // Two digits make one byte, so "8C82" gives 0x8C and 0x82; an odd digit at the end is ignored.
  for (size_t i = 0; i + 1 < data_hex.size(); i += 2)
    content += static_cast<char>(HexDigitValue(data_hex[i]) << 4 | HexDigitValue(data_hex[i + 1]));
  PapRequest r;
  std::string& b = r.Body;
  b = "--" + boundary + "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(control.size()) +
      "\r\n\r\n" + control;
  b += "--" + boundary + "\r\nContent-Type: " + OneLine(content_type ? content_type : "") + "\r\n";
  if (application_id && application_id[0]) {
    // The MMS user agent is named by its number 4 instead of its text; any other id goes out as
    // given.
    if (strcasecmp(application_id, "x-wap-application:mms.ua") == 0) {
      b += "X-Wap-Application-id: 4\r\n";
    } else {
      b += "X-Wap-Application-id: " + OneLine(application_id) + "\r\n";
    }
  }
  b += "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
  std::string& h = r.Header;
  // The body is built before the header because the header's Content-Length needs its final size.
  h = "POST /" + target.Path + " HTTP/1.0\r\nUser-Agent: " + kBanner + "\r\nAccept: */*\r\nConnection: Close\r\n";
  if (!s.User.empty()) {
    std::string credentials = OneLine(s.User) + ":" + OneLine(s.Password);
    // Base64 makes four characters of three, so double the size plus 8 leaves room for padding and
    // the closing zero. User and password of 99 characters each give 199 with the colon: 268
    // characters encoded, in a buffer of 406.
    std::vector<char> encoded(credentials.size() * 2 + 8);
    Base64EncodeString(credentials.c_str(), encoded.data(), encoded.size());
    h += std::string("Authorization: Basic ") + encoded.data() + "\r\n";
  }
  h += "Host: " + target.Host;
  if (target.Port != (target.Tls ? 443 : 80)) h += ":" + std::to_string(target.Port);
  h += "\r\nContent-Type: multipart/related; boundary=\"" + boundary + "\"; type=\"application/xml\"\r\n";
  h += "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n";
  return r;
}

std::string LoggablePapHeader(const std::string& header) {
  size_t at = header.find("Authorization: ");
  if (at == std::string::npos) return header;
  // Relies on the Authorization line ending in CRLF, as BuildPapRequest writes it; substr would
  // throw if no line end were found.
  size_t end = header.find("\r\n", at);
  return header.substr(0, at) + "Authorization: (not shown)" + header.substr(end);
}

int DeliverWAPPushViaPAP(const char* phone_number, const char* content_type, const char* application_id,
                         const char* data_hex) {
  // Drawn anew on each call, so a repeated try of the same job carries another push-id and
  // boundary.
  uint32_t push_id = NextRandom();
  std::string url = GetWAPPPGURL();
  if (url.empty()) return 0;
  DebugLog(kTag, url.c_str());
  PapTarget target;
  if (!ParsePapURL(url, &target)) {
    DebugLogFormat(kTag, "The push proxy gateway's URL %s cannot be used", url.c_str());
    return 0;
  }
  PapSettings s;
  s.HostName = GetMMSCHostName();
  s.PushAddressDomain = IniValue("PushAddressDomain", 249);
  s.User = IniValue("User", 99);
  s.Password = IniValue("Password", 99);
  PapRequest request = BuildPapRequest(target, s, push_id, phone_number, content_type, application_id,
                                       data_hex ? data_hex : "");
  int sock = Connect(target);
  if (sock < 0) {
    DebugLogFormat(kTag, "Cannot connect to %s:%u", target.Host.c_str(), target.Port);
    return 0;
  }
  TlsSession session = 0;
  if (target.Tls) {
    char message[512] = "";
    session = StartTlsClientSession(sock, target.Host.c_str(), message);
    if (!session) {
      DebugLogFormat(kTag, "TLS with %s failed: %s", target.Host.c_str(), message);
      close(sock);
      return 0;
    }
  }
  DebugLog(kTag, LoggablePapHeader(request.Header).c_str());
  std::string all = request.Header + request.Body;
  int result = 0;
  if (SendData(sock, session, all.data(), static_cast<uint32_t>(all.size()))) {
    // The answer is read only as far as its status line needs, bounded.
    std::string reply;
    char buf[4096];
    while (reply.size() < kReplyMax && reply.find('\n') == std::string::npos) {
      if (WaitSocketReadable(sock, session, kReplySeconds) <= 0) break;
      int n = ReceiveData(sock, session, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
    // The loop may have ended by timeout or a closed connection, so the reply can be partial or
    // empty here. Only a status from 200 to 299 counts as delivered.
    unsigned status = PapReplyStatus(reply.data(), reply.size());
    if (status >= 200 && status < 300) {
      result = 1;
    } else {
      DebugLog(kTag, "got unknown response");
      std::string shown = reply.substr(0, 200);
      DebugLog(kTag, shown.c_str());
    }
  }
  // The TLS session is released while its socket is still open. Over plain HTTP the session is 0
  // and passes through the same call.
  FreeTlsSession(session);
  CloseSocketGracefully(sock);
  return result;
}

int ProcessPPGQueue() {
  char data[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(data);
  std::string folder = std::string(data) + kPushProxyQueueFolder + "/";
  int pushed = 0;
  for (const std::string& name : ListFolder(folder.c_str(), "*.req", EntryKind::Files)) {
    // Checked between jobs, so a stop waits for the push in progress and leaves the rest for the
    // next start.
    if (Runtime.ShutdownRequested.load() != 0) break;
    std::string path = folder + name;
    std::string text;
    if (!ReadWholeFile(path.c_str(), &text)) continue;
    WapPushJob job = ReadWapPushJob(text);
    if (job.PhoneNumber.empty()) {
      // A job without a phone number could never be delivered, so it is deleted without a try or
      // an alert.
      unlink(path.c_str());
      continue;
    }
    // The tries are counted in the job as the IP push jobs count theirs.
    IPNotifyJob tries = ReadIPNotifyJob(text);
    tries.MessageID = "x";
    LocalTime now = GetLocalTimeNow();
    if (!IPNotifyJobDue(tries, now)) continue;
    if (DeliverWAPPushViaPAP(job.PhoneNumber.c_str(), job.ContentType.c_str(), job.ApplicationId.c_str(),
                             job.Data.c_str())) {
      // Deleted only after the gateway's answer: a stop between the two leaves the job in place,
      // and it is pushed again.
      unlink(path.c_str());
      ++pushed;
      continue;
    }
    // Year 0 marks a job never tried before; its period then begins with this try.
    LocalTime first = tries.FirstAttemptTime.Year ? tries.FirstAttemptTime : now;
    // Tested after a failed try, so a job past the limit still gets that last attempt. It is given
    // up above 86400 seconds; at exactly 86400 it stays.
    if (Seconds(now) - Seconds(first) > kGiveUpMinutes * 60) {
      std::string alert = "The push proxy gateway did not take the push for " + job.PhoneNumber +
                          " within 1440 minutes; it is given up.";
      RaiseAlert(AlertWarning, alert.c_str());
      unlink(path.c_str());
      continue;
    }
    // Stores the raised count with the times of this and the first try; the next pass reads them
    // back to decide whether the job is due.
    std::string counted = CountIPNotifyJob(text, tries.RetryCount + 1, now, first);
    if (!WriteFileAtomic(path.c_str(), counted.data(), counted.size()))
      DebugLogFormat(kWorkerTag, "Cannot update %s (error %d)", path.c_str(), errno);
  }
  return pushed;
}

void StartPPGWorker() { g_worker.Start(kWorkerTag, kPassMs, [] { ProcessPPGQueue(); }); }

void StopPPGWorker() { g_worker.Stop(); }
