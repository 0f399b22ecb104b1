/*
 * Announces an MMS message at a URL to the recipients by a push. The request's parameters are
 * read, the message is fetched unless the client declined that, and a notification PDU is built
 * from both. When the client supplied header lines, oxelpack compiles them together with the
 * builder's lines and its PDU replaces the built one. The result is turned into hex and handed to
 * DeliverPush. Every refusal on the way sends a 400 page, marks the request answered and ends the
 * work before anything is delivered.
 */
#include "gateway/web/mmsurlnotify.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/encoders/mmsnotifybuild.h"
#include "gateway/web/params.h"
#include "gateway/web/pushdelivery.h"
#include "gateway/web/replies.h"
#include "gateway/web/wappushapi.h"
#include "http/httpclient.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kValueSize = 1024;
constexpr size_t kHeaderParameterSize = 4096;
// The header text with the lines the gateway adds to it.
constexpr size_t kHeaderTextSize = 8192;
constexpr uint32_t kFetchSeconds = 120;
// Five minutes, in milliseconds as RunProcess is given it; the log line divides by 1000.
constexpr uint32_t kCompilerMs = 300000;
// The push text's limit in hex digits.
constexpr size_t kPushTextDigits = 4095;
constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";
constexpr char kProtectedContentType[] = "application/vnd.sem.mms.protected";
constexpr char kMmsApplicationId[] = "x-wap-application:mms.ua";
constexpr char kBadRequest[] = "HTTP/1.0 400 Bad Request";

// Only sends the page and marks the request answered; the caller must return right after it, or
// the work would go on.
void Refuse(SendContext* ctx, const char* title, const char* heading, const char* detail) {
  SendErrorPage(ctx->Reply, ctx->Browser, kBadRequest, title, heading, detail);
  ctx->Answered = true;
}

void RefuseUrl(SendContext* ctx, const std::string& url) {
  Refuse(ctx, "Invalid URL", "Error: Unable to fetch URL:", url.c_str());
}

// Blanks and bytes from 0x80 pass; CR, LF, tab and DEL do not.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The client's header lines, without the lines that only the gateway may
// write (part locations would name files of the gateway's own).
std::string ClientHeaderText(const char* text) {
  // Lines are split at any run of CR and LF, so empty lines vanish, and are joined by CR LF with
  // none after the last. "A: 1\n\nX-QorMMS-F: p\nB: 2" gives "A: 1\r\nB: 2".
  std::string out;
  const char* p = text;
  while (*p) {
    const char* end = p;
    while (*end && *end != '\r' && *end != '\n') ++end;
    std::string line(p, end);
    // Leading white space is skipped for the test only, so an indented reserved name is caught
    // too, while a line that is kept stays as the client wrote it.
    if (!TextStartsWithNoCase(SkipWhiteSpace(line.c_str()), "X-QorMMS-") &&
        SkipWhiteSpace(line.c_str())[0] != '\0') {
      if (!out.empty()) out += "\r\n";
      out += line;
    }
    p = end;
    while (*p == '\r' || *p == '\n') ++p;
  }
  return out;
}

// Wraps the getters that fill a path buffer. The result ends in a slash, so names can be appended
// directly, or is empty when the getter left nothing.
std::string Folder(int (*get)(char*)) {
  char dir[OXELACCT_PATH_SIZE] = "";
  get(dir);
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Compiles the header text with oxelpack. Returns true with the PDU when the
// compiler left one; a compiler that fails, runs past its time or leaves
// nothing leaves the built PDU in use. *too_large: the compiled PDU passes
// the notification's limit.
bool CompileHeaderText(const std::string& text, std::vector<uint8_t>* pdu, bool* too_large) {
  *too_large = false;
  std::string temp = Folder(GetPrivateDataDirectory) + "TEMP";
  // A folder left from an earlier request is the normal case, so EEXIST is no failure.
  if (mkdir(temp.c_str(), 0770) != 0 && errno != EEXIST) {
    DebugLogFormat(kTag, "Cannot create %s", temp.c_str());
    return false;
  }
  char header[kQueueFolderSize] = "";
  // Ends the last header line, as the joined client lines come without a final line end.
  const std::string content = text + "\r\n";
  if (!CreateUniqueFileNoPrefix(header, temp.c_str(), "hdr", content.data(), content.size())) {
    DebugLogFormat(kTag, "Cannot create a header file in %s", temp.c_str());
    return false;
  }
  std::string header_path = header;
  // The compiled PDU is expected beside the header file under the same base name: "hdr1.x" leads
  // to "hdr1.MMS", and the compiler's messages go to "hdr1.err".
  std::string base = header_path.substr(0, header_path.rfind('.'));
  std::string compiled = base + ".MMS";
  std::string errors = base + ".err";
  std::string program = Folder(GetRealProgramDirectory) + "oxelpack";
  const char* argv[] = {program.c_str(), header_path.c_str(), nullptr};
  ProcessSpec child;
  child.argv = argv;
  child.stdin_null = true;
  // Both output streams share one file, which is read back below to put the compiler's words in
  // the log.
  child.stdout_path = errors.c_str();
  child.stderr_path = errors.c_str();
  int status = -1;
  ProcessWaitResult result = RunProcess(child, kCompilerMs, &status);
  bool used = false;
  if (result == ProcessWaitFailed) {
    DebugLogFormat(kTag, "Cannot start %s: %s", program.c_str(), std::strerror(errno));
  } else if (result == ProcessTimedOut) {
    DebugLogFormat(kTag, "%s still ran after %u seconds: stopped, its output dropped", program.c_str(),
                   kCompilerMs / 1000);
  } else {
    std::string said;
    if (ReadWholeFile(errors.c_str(), &said) && !said.empty()) {
      if (said.size() > 1024) said.resize(1024);
      DebugLogFormat(kTag, "MMS compiler: %s", said.c_str());
    }
    std::string octets;
    // The output counts only with exit status 0 and at least one octet. An oversized PDU is
    // reported apart from other failures, because the caller refuses the request for it instead of
    // using the built PDU.
    if (status == 0 && ReadWholeFile(compiled.c_str(), &octets) && !octets.empty()) {
      if (octets.size() > kMMSNotificationMaxOctets) {
        *too_large = true;
      } else {
        pdu->assign(octets.begin(), octets.end());
        used = true;
      }
    }
  }
  // All three files go whatever the outcome; unlink on one that was never written just fails, and
  // the result is ignored.
  unlink(compiled.c_str());
  unlink(errors.c_str());
  unlink(header_path.c_str());
  return used;
}

// Loopback and unspecified addresses are decided from their bits. Others are compared as text with
// the list from OwnAddresses, which works because both sides are written by inet_ntop.
bool IsLocalAddress(const sockaddr* address, const std::vector<std::string>& own) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    uint32_t host = ntohl(in->sin_addr.s_addr);
    if ((host >> 24) == 127 || host == 0) return true;
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      const uint8_t* b = in6->sin6_addr.s6_addr + 12;
      if (b[0] == 127 || (b[0] | b[1] | b[2] | b[3]) == 0) return true;
    }
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  } else {
    return false;
  }
  for (const std::string& mine : own)
    if (mine == text) return true;
  return false;
}

// Read anew at each call, so address changes on a running machine are seen. If the interfaces
// cannot be listed the result is empty, and only the loopback and unspecified tests remain.
std::vector<std::string> OwnAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs also lists interfaces that have no address.
    if (!a->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = "";
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

// Cuts scheme, host and port out of the URL, compares the port with the two given ones, then
// resolves the host and looks for an address of this machine. A URL that cannot be split or a host
// that does not resolve gives false, and the caller goes on to the fetch.
bool UrlNamesLocalPort(const char* url, uint16_t port_a, uint16_t port_b) {
  std::string text = url ? url : "";
  size_t scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return false;
  // The length test makes the scheme exactly "https", not merely something that starts with it; it
  // decides the default port below.
  bool tls = scheme_end == 5 && TextStartsWithNoCase(text.c_str(), "https");
  std::string authority = text.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // Cut at the last "@", since user data may hold one itself: "u:p@h:80" leaves "h:80".
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  std::string port_text;
  // An IPv6 literal holds colons of its own, so its port is looked for only after the bracket:
  // "[::1]:8080" gives host "::1" and port "8080".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port_text = authority.substr(close + 2);
  } else if (size_t colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  unsigned long port = tls ? 443 : 80;
  if (!port_text.empty()) {
    char* end = nullptr;
    port = std::strtoul(port_text.c_str(), &end, 10);
    // Trailing characters, as in "80x", make the port invalid. An empty port, as in "host:", never
    // gets here and keeps the scheme's default.
    if (*end || port > 65535) return false;
  }
  // The port is tested first because it spares most URLs the name lookup. Ruling out 0 also keeps
  // a port setting of 0 from matching.
  if (port == 0 || (port != port_a && port != port_b)) return false;
  if (host.empty()) return true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  std::vector<std::string> own = OwnAddresses();
  bool local = false;
  // One local address among those found is enough, as the connection might go to any of them.
  for (addrinfo* a = found; a && !local; a = a->ai_next) local = IsLocalAddress(a->ai_addr, own);
  freeaddrinfo(found);
  return local;
}

void SendMMSNotification(SendContext* ctx) {
  char url_value[kValueSize] = "";
  char validate[kValueSize] = "";
  char from[kValueSize] = "";
  char subject[kValueSize] = "";
  std::vector<char> headers(kHeaderParameterSize);
  GetRequestParameter(ctx->Request, "MMSURL", url_value, sizeof url_value);
  GetRequestParameter(ctx->Request, "MMSNotificationHeaders", headers.data(), headers.size());
  GetRequestParameter(ctx->Request, "MMSURLValidate", validate, sizeof validate);
  GetRequestParameter(ctx->Request, "MMSFROM", from, sizeof from);
  GetRequestParameter(ctx->Request, "MMSSUBJECT", subject, sizeof subject);
  std::string header_text = ClientHeaderText(headers.data());
  const uint8_t transaction_id = NextPushTransactionId();
  // The shared pointer keeps this configuration alive to the end of the function, so the reference
  // to its values stays valid even if a new one is put in place meanwhile.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  const GatewaySettings& values = config->Values;

  const std::string url = url_value[0] ? WapUrlWithScheme(url_value) : std::string();
  // Tested before the URL is fetched or put into a notification, and also when the client turned
  // the fetch off.
  if (HasControlCharacter(url)) {
    RefuseUrl(ctx, url);
    return;
  }
  // Fetching is the default: only an MMSURLValidate that is given and reads as no turns it off, or
  // a request without a URL.
  const bool fetch = !url.empty() && !(validate[0] && !ParseYesNo(validate));

  MMSNotificationRequest request;
  char* response = nullptr;
  if (fetch) {
    // The gateway's own pages would see the fetch come from a local
    // address, which the internal login trusts.
    if (UrlNamesLocalPort(url.c_str(), Settings.WebPort, Settings.WebPortSSL)) {
      DebugLogFormat(kTag, "Refused to fetch the gateway's own web port: %s", url.c_str());
      RefuseUrl(ctx, url);
      return;
    }
    char content_type[kHttpContentTypeSize] = "";
    uint32_t header_length = 0;
    uint32_t body_length = 0;
    int fetched = RetrieveURL(url.c_str(), nullptr, &response, content_type, &header_length, &body_length, 0, 0,
                              nullptr, nullptr, kFetchSeconds);
    // An empty body is refused like a failed fetch, and a buffer may exist even then, so it is
    // freed first.
    if (!fetched || !response || body_length == 0) {
      if (response) GWfree(response);
      RefuseUrl(ctx, url);
      return;
    }
    // Compared as prefixes, so a content type followed by parameters, such as "; charset=utf-8",
    // still passes.
    if (!TextStartsWithNoCase(content_type, kMmsContentType) &&
        !TextStartsWithNoCase(content_type, kProtectedContentType)) {
      GWfree(response);
      DebugLogFormat(kTag, "Invalid content type for MMS message:  %s", content_type);
      Refuse(ctx, "Invalid Content Type", "Error: Invalid Content Type for URL:", content_type);
      return;
    }
    request.fetched = true;
    // Points into the response buffer without copying, so the response must not be freed until
    // BuildMMSNotification has returned.
    request.message = reinterpret_cast<const uint8_t*>(response + header_length);
    request.message_length = body_length;
  }

  // A second id, handed to the builder; transaction_id above is a single octet and belongs to the
  // push around the notification.
  request.new_transaction_id = NextUniqueId();
  request.url = url;
  request.from = from;
  request.subject = subject;
  // ShortMMSNotification drops sender and subject together; the two other settings drop one each.
  request.with_sender = !values.ShortMMSNotification && !values.MmsNotificationNoSender;
  request.with_subject = !values.ShortMMSNotification && !values.MmsNotificationNoSubject;
  request.header_text_is_notification = FindNoCase(header_text.c_str(), "m-notification-ind") != nullptr;
  // These fields are asked for when the client gave no header lines, or when its lines themselves
  // describe a notification.
  request.with_class_size_expiry = header_text.empty() || request.header_text_is_notification;
  // A negative setting becomes 0 here; cast directly it would turn into a huge unsigned limit.
  request.max_size = values.MMSNotificationHeaderMaxSize > 0 ? static_cast<uint32_t>(values.MMSNotificationHeaderMaxSize) : 0;
  request.convert_images = values.ConvertImages;

  std::vector<uint8_t> pdu;
  std::vector<std::string> lines;
  // Runs even when client header lines are to be compiled: it checks the fetched message, supplies
  // the gateway's own lines, and its PDU is the fallback if the compiler fails.
  MMSNotificationFault fault = BuildMMSNotification(request, &pdu, &lines);
  if (response) GWfree(response);
  switch (fault) {
    case MMSNotificationFault::None:
      break;
    case MMSNotificationFault::NotRetrieveConf:
      Refuse(ctx, "Invalid MMS Content", "Error: Invalid MMS Content",
             "MMS Message Type missing or invalid (should be m-retrieve-conf)");
      return;
    case MMSNotificationFault::NoVersion:
      Refuse(ctx, "Invalid MMS Content", "Invalid MMS Content", "Error: MMS Version header missing or invalid");
      return;
    case MMSNotificationFault::TooLarge:
      Refuse(ctx, "Invalid MMS Content", "Error: MMS Notification Too Large",
             "The notification would be longer than 2048 octets.");
      return;
  }

  if (!header_text.empty()) {
    std::vector<char> text(kHeaderTextSize);
    // The client's lines go in first and the builder's are added after them. The parameter buffer
    // holds 4096 bytes and this one 8192, which leaves room for the additions.
    CopyBounded(text.data(), header_text.c_str(), text.size());
    for (const std::string& line : lines) AddHeaderLineOnce(text.data(), line.c_str(), text.size());
    std::vector<uint8_t> compiled;
    bool too_large = false;
    // Three outcomes: a compiled PDU replaces the built one, an oversized one refuses the request,
    // and any other failure keeps the built PDU.
    if (CompileHeaderText(text.data(), &compiled, &too_large)) {
      pdu = std::move(compiled);
    } else if (too_large) {
      Refuse(ctx, "Invalid MMS Content", "Error: MMS Notification Too Large",
             "The compiled notification is longer than 2048 octets.");
      return;
    }
  }

  PushDelivery push;
  push.PduHex = MMSNotificationPushHex(transaction_id, values.Nokia3510Compatible, pdu);
  // A second limit, on the finished push. At two digits an octet, 4095 digits hold 2047 whole
  // octets, so a PDU of exactly 2048 octets, which passes the earlier limit, is refused here with
  // its 4096 digits.
  if (push.PduHex.size() > kPushTextDigits) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "The push message of %zu hex digits is longer than the %zu allowed.",
                  push.PduHex.size(), kPushTextDigits);
    Refuse(ctx, "Invalid MMS Content", "Error: MMS Notification Too Large", detail);
    return;
  }
  // The same id that was written into the push, so that the delivery can be matched to it.
  push.Reference = transaction_id;
  push.LogKind = "SendMMS";
  push.RefusalTitle = "Invalid MMS Content";
  push.JobContentType = kMmsContentType;
  push.JobApplicationId = kMmsApplicationId;
  DeliverPush(ctx, push);
}
