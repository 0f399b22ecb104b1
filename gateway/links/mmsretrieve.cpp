// MMS retrieval: the queue of announced messages, the WAP push branch that
// fills it, and the retrieval thread that empties it over HTTP(S).

#include "gateway/links/mmsretrieve.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "common/threads.h"
#include "gateway/core/settings.h"
#include "gateway/encoders/mmsnotify.h"
#include "gateway/encoders/wspvalues.h"
#include "gateway/links/linksender.h"
#include "gateway/links/mmsin.h"
#include "gateway/links/mmsroute.h"
#include "http/httpclient.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/wsp/oxelwsp.h"
#include "store/alerts.h"
#include "store/binders.h"
#include "store/counters.h"
#include "store/linknames.h"
#include "store/queuedirs.h"
#include "store/storesettings.h"
#include "store/wspdialup.h"

namespace {

// Turns MMS notifications into queue files and empties that queue with one thread per folder, kept
// single by a lock file. ProcessWapPushMMS writes the entry, starts the link's thread and wakes
// the waiting ones; each pass of a thread gives the folder's files to ProcessEntry. That claims a
// file, retrieves through the link's WAP gateway or else over plain HTTP, and deletes, rewrites or
// renames the file by the flags in Attempt. A retrieved message goes through HandOn to a route or
// to storage, and only then is the MMSC sent a notify response. Reports skip the queue and go from
// the push straight to HandOn.
constexpr char kTag[] = "ThreadProcessInboundMMS";
constexpr char kInboundTag[] = "ThreadProcessInboundSMS";
constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";
constexpr size_t kMmsContentTypeLength = 31;
constexpr uint32_t kMaxPushOctets = 8192;
constexpr uint32_t kRetrieveSeconds = 120;
constexpr uint32_t kNotifyAnswerSeconds = 1800;
// The name does not match "*.Q", so the scan of a queue folder passes over it.
constexpr char kLockName[] = "MMSINQ.LCK";

// Asked between entries and inside waits; an entry already in progress is not broken off by it.
bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }
bool Debug2() { return Settings.Debug2 || Runtime.Debug2; }

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// A value for a request line or header: cut at its first CR or LF.
std::string OneLineText(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

// The MMSC URL with its scheme: "http://" when it has none.
std::string WithScheme(const std::string& url) {
  if (TextStartsWithNoCase(url.c_str(), "http://") || TextStartsWithNoCase(url.c_str(), "https://")) return url;
  return "http://" + url;
}

bool StartsNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }

bool IsMmsContentType(const char* type) {
  // Compares the first 31 characters only, without regard to case, so a type with parameters
  // behind it, such as "application/vnd.wap.mms-message; charset=utf-8", is accepted too.
  return type && strncasecmp(SkipBlanks(type), kMmsContentType, kMmsContentTypeLength) == 0;
}

// ---- Wake-up of the retrieval threads ----------------------------------------------

struct WakeState {
  std::mutex Lock;
  std::condition_variable Cv;
  // Grows by one with each wake-up, under Lock. A waiter compares it with the value it saw at its
  // start, so a spurious return of the condition variable does not count as a wake-up, and one
  // increment releases every waiting thread.
  uint64_t Generation = 0;
};
WakeState& Wake() {
  static WakeState w;
  return w;
}

// Waits up to ms for a wake-up or shutdown.
void PauseMs(uint32_t ms) {
  WakeState& w = Wake();
  std::unique_lock<std::mutex> lock(w.Lock);
  // The condition below is tested at the start, when the condition variable returns and at the
  // time limit. A stop request therefore ends a long pause early only when WakeInboundMMSThreads
  // is called as well.
  uint64_t seen = w.Generation;
  w.Cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return w.Generation != seen || Stopping(); });
}

// ---- Routes of retrieved messages and reports ---------------------------------------

// The link's route for a received MMS: MMSRouting; "localuser:<account>"
// becomes the account's address at the MMSC's domain when the account is an
// MMSC mailbox; a route without "@" must name a VASP with a protocol.
std::string ResolveRoute(const char* link, const std::string& mapped_route = "") {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  // A route found for a report wins; the link's own MMSRouting is read only when there is none.
  std::string route = mapped_route;
  if (route.empty() && link && *link) route = Cut(LinkConfigText(*config, link, "MMSRouting"), 149);
  if (route.empty()) return "";
  if (StartsNoCase(route.c_str(), "localuser:")) {
    std::string account = route.substr(10);
    SMSUserFileHandle handle = nullptr;
    if (SMSOpenUserFile(&handle, SMS_GENERIC_READ)) {
      SMSAccountRecord record{};
      if (SMSFindUserRecord(handle, account.c_str(), &record) && record.EnableSmtpLogin) {
        std::string domain = CurrentStoreConfig()->Values.MmscDomainName;
        if (domain.empty()) domain = config->Values.MmscHostName;
        if (!domain.empty()) route = account + "@" + domain;
      }
      SMSCloseUserFile(handle);
    }
    // The prefix is still there when the user file did not open, the account was not found or has
    // no EnableSmtpLogin, or no domain is set. The route then comes back empty.
    if (StartsNoCase(route.c_str(), "localuser:")) route.clear();
  }
  // The route names a folder under VASPOUT here. A missing data directory, a missing VASP.INI and
  // a blank Protocol all leave protocol empty, and each of them drops the route.
  if (!route.empty() && route.find('@') == std::string::npos) {
    char folder[OXELACCT_PATH_SIZE] = "";
    char safe[160];
    MakePathSafeName(route.c_str(), safe, sizeof safe);
    std::string protocol;
    if (GetProgramDataDirectory(folder)) {
      std::string dir = folder;
      if (!dir.empty() && dir.back() != '/') dir += '/';
      IniReadFile((dir + "VASPOUT/" + safe + "/VASP.INI").c_str()).Find("VASP", "Protocol", &protocol);
    }
    if (std::string(SkipBlanks(protocol.c_str())).empty()) route.clear();
  }
  return route;
}

// Hands a message on: its route, else storage for an application.
// Returns 1 when handed on.
int HandOn(const char* link, const char* recipient, const uint8_t* notification, uint32_t notification_length,
           const uint8_t* message, uint32_t offset, uint32_t length, const std::string& mapped_route = "") {
  AddStatsCounter(MMSIN_MODEM, 1);
  std::string resolved = ResolveRoute(link, mapped_route);
  char route[kEmbeddedAddressMax + 1];
  CopyBounded(route, resolved.c_str(), sizeof route);
  InboundMMSRouteSettings settings = CurrentInboundMMSRouteSettings();
  // This gets the route buffer itself with its size, so the choice between routing and storing is
  // made on route[0] afterwards and not on resolved.
  CheckEmbedSenderAddress(settings, message, offset, length, route, sizeof route);
  if (route[0]) {
    return RouteInboundMMSToVASP(settings, route, recipient, notification, notification_length, message, offset,
                                 length);
  }
  return ParseInboundMMS(recipient, notification, notification_length, message, offset, length);
}

// ---- The notify response --------------------------------------------------------

// Posts the m-notifyresp-ind to the MMSC URL (scheme and port kept: https
// goes over TLS). The answer does not matter.
void PostNotifyResponse(const std::string& mms_url, const std::vector<uint8_t>& pdu) {
  bool tls = StartsNoCase(mms_url.c_str(), "https://");
  std::string rest = mms_url;
  if (tls) rest = rest.substr(8);
  else if (StartsNoCase(rest.c_str(), "http://")) rest = rest.substr(7);
  size_t cut = rest.find('/');
  if (cut == std::string::npos) cut = rest.find('\\');
  std::string host_part = cut == std::string::npos ? rest : rest.substr(0, cut);
  std::string path = cut == std::string::npos ? "" : rest.substr(cut + 1);
  char host[256];
  int port = 0;
  SplitHostPort(host_part.c_str(), host, sizeof host, &port);
  // No port in the URL, or one outside 1 to 65535, means the default port of the scheme.
  if (port <= 0 || port > 65535) port = tls ? 443 : 80;
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return;
  if (ConnectToHost(sock, host, static_cast<uint16_t>(port)) != 0) {
    DebugLogFormat(kTag, "Unable to connect to %s for the notify response", host_part.c_str());
    close(sock);
    return;
  }
  // Stays 0 for plain HTTP; the same send and wait calls below serve both cases.
  TlsSession session = 0;
  if (tls) {
    char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
    session = StartTlsClientSession(sock, host, message);
    if (!session) {
      DebugLogFormat(kTag, "TLS with %s failed: %s", host_part.c_str(), message);
      close(sock);
      return;
    }
  }
  // Large enough because ProcessEntry cuts MMSURL to 249 characters, and path and host together
  // are no longer than the URL.
  char head[1024];
  std::snprintf(head, sizeof head,
                "POST /%s HTTP/1.0\r\nHost: %s\r\nContent-length: %u\r\n"
                "Content-type: application/vnd.wap.mms-message\r\nAccept: application/vnd.wap.mms-message\r\n\r\n",
                path.c_str(), host_part.c_str(), static_cast<unsigned>(pdu.size()));
  DebugLog(kTag, head);
  // The head is sent by its text length but the PDU by its size, since it is binary and may hold
  // null octets.
  if (SendData(sock, session, head, static_cast<uint32_t>(std::strlen(head))) &&
      SendData(sock, session, pdu.data(), static_cast<uint32_t>(pdu.size()))) {
    DumpPacket(kTag, pdu.data(), static_cast<uint32_t>(pdu.size()));
    char* answer = nullptr;
    uint32_t n = HttpResponseWait(sock, session, &answer, 0, kNotifyAnswerSeconds);
    if (answer) {
      DumpPacket(kTag, answer, n);
      GWfree(answer);
    }
  }
  if (session) FreeTlsSession(session);
  close(sock);
}

// ---- Retrieval ----------------------------------------------------------------

// What an attempt came to.
struct Attempt {
  // ProcessEntry reads the flags together. With neither Failed nor GiveUp the entry is deleted,
  // with Failed alone it is kept for a retry, and with GiveUp, whether Failed is set or not, it
  // becomes a .BAD file.
  bool Failed = false;   // may be retried
  bool GiveUp = false;   // will not be retried
  bool Handled = false;  // a message handed on or refused for its content
};

// Hands a retrieved message on; nothing stored is a failed attempt.
// Returns true when handed on.
bool HandOnRetrieved(const InboundMMSQueueEntry& e, const uint8_t* buffer, uint32_t offset, uint32_t length,
                     Attempt* a) {
  if (HandOn(e.ModemName.c_str(), e.To.c_str(), e.Notification.data(), static_cast<uint32_t>(e.Notification.size()),
             buffer, offset, length)) {
    a->Handled = true;
    // Handed on in the last attempt of its day: retrieved after all.
    a->GiveUp = false;
    return true;
  }
  DebugLog(kTag, "The retrieved message could not be handed on");
  // The next attempt fetches the message again. When the entry's time had already run out, GiveUp
  // is still set from before and wins over the retry.
  a->Failed = true;
  return false;
}

void RetrieveOverHttp(const InboundMMSQueueEntry& e, const std::string& mms_url, Attempt* a) {
  char* answer = nullptr;
  char content_type[kHttpContentTypeSize] = "";
  uint32_t header_length = 0, body_length = 0;
  int ok = RetrieveURL(e.ContentLocation.c_str(), nullptr, &answer, content_type, &header_length, &body_length, 0, 0,
                       nullptr, nullptr, kRetrieveSeconds);
  bool handed_on = false;
  if (ok && IsMmsContentType(content_type)) {
    // Head and body lie in one buffer, so the length of the head is the offset at which the MMS
    // starts.
    handed_on = HandOnRetrieved(e, reinterpret_cast<const uint8_t*>(answer), header_length, body_length, a);
  } else if (ok) {
    DebugLogFormat(kTag, "MMS Content Server returned invalid content type %s", content_type);
    // Content of another type is final. GiveUp sets the entry aside, and Handled makes the thread
    // scan again after the short pause, as after a delivered message.
    a->GiveUp = true;
    a->Handled = true;
  } else {
    a->Failed = true;
    if (answer && StartsNoCase(answer, "HTTP/1")) {
      DebugLog(kTag, answer);
      int status = GetHttpStatusCode(answer, nullptr);
      // A 404 or a 503 ends the entry, while a failure with a 302, or with no HTTP answer at all,
      // leaves only Failed and is tried again. Over WSP only a status starting with 4 is final.
      if (status >= 400 && status <= 599) a->GiveUp = true;
    }
  }
  if (answer) GWfree(answer);
  // The response tells the MMSC that the notification has been dealt with, so it must wait until
  // the message is routed or stored. After a failed hand-on nothing is sent, and the message can
  // be fetched again.
  if (handed_on && !mms_url.empty() && IsRetrievableContentLocation(WithScheme(mms_url).c_str())) {
    PostNotifyResponse(mms_url, BuildMMSNotifyResponse(e.Notification.data(),
                                                       static_cast<uint32_t>(e.Notification.size()), false));
  }
}

// The entries of oxelwsp this thread calls.
struct WspEntries {
  decltype(&::ModemReset) Reset = nullptr;  // optional
  decltype(&::WSPConnect) Connect = nullptr;
  decltype(&::WSPRequest) Request = nullptr;
  decltype(&::WSPDisconnect) Disconnect = nullptr;
};

// The pointer's type comes from the declaration in the header, and the cast hides a mix-up from
// the compiler: each entry constant must be paired with the pointer of the same function.
template <typename T>
void Entry(T* out, OxelwspEntry entry) {
  *out = reinterpret_cast<T>(OxelwspEntryAddress(entry));
}

bool BindWsp(WspEntries* w) {
  // When this fails, ProcessEntry does not read the WAP settings, the gateway stays empty and the
  // entry goes over HTTP.
  if (!LoadWSPLibrary()) return false;
  Entry(&w->Reset, kModemReset);
  Entry(&w->Connect, kWSPConnect);
  Entry(&w->Request, kWSPRequest);
  Entry(&w->Disconnect, kWSPDisconnect);
  return w->Connect && w->Request && w->Disconnect;
}

struct WspSettings {
  // Two of these steer the path: a non-empty Gateway selects WSP, and a non-empty DialUpProfile
  // makes RetrieveOverWsp dial first.
  std::string Gateway, Apn, ApnLogin, ApnPass, DialUpProfile, UseModem, UserAgent, Profile;
};

void ReadWspSettings(const char* link, WspSettings* s) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  s->Gateway = Cut(LinkConfigText(*config, link, "WAPGatewayIP"), 99);
  s->Apn = Cut(LinkConfigText(*config, link, "APN"), 149);
  s->ApnLogin = Cut(LinkConfigText(*config, link, "APNLogin"), 99);
  s->ApnPass = Cut(LinkConfigText(*config, link, "APNPass"), 99);
  // Without UseDial both values stay empty, even when the link has them configured, and no
  // dialling takes place.
  if (ParseYesNo(LinkConfigText(*config, link, "UseDial").c_str())) {
    s->DialUpProfile = Cut(LinkConfigText(*config, link, "DialUpProfile"), 99);
    s->UseModem = Cut(LinkConfigText(*config, link, "UseModem"), 99);
  }
  config->Mmsc.ini.Find("MMSC", "HeaderUserAgent", &s->UserAgent);
  config->Mmsc.ini.Find("MMSC", "HeaderProfile", &s->Profile);
  // Both values go into request headers as they are; a line break inside one would end its header
  // early and begin another.
  s->UserAgent = OneLineText(Cut(s->UserAgent, 1023));
  s->Profile = OneLineText(Cut(s->Profile, 1023));
}

// The dial-up connection (and modem) an entry needs. Returns false when the
// attempt failed.
bool Dial(const WspEntries& w, InboundMMSThreadState* st, const WspSettings& s, uint32_t retry_count) {
  WspDialSettings d;
  d.DialUpProfile = s.DialUpProfile;
  d.UseModem = s.UseModem;
  d.Apn = s.Apn;
  d.ApnLogin = s.ApnLogin;
  d.ApnPass = s.ApnPass;
  d.Gateway = s.Gateway;
  d.ModemWaitSeconds = 30;
  int code = 0;
  WspDialResult result = WspDialUp(kTag, st, d, &code);
  if (result == WspDialResult::Up) return true;
  // A modem in use by somebody else must not be reset, so this case returns before the reset
  // below.
  if (result == WspDialResult::ModemBusy) {
    DebugLogFormat(kTag, "Modem Busy - %s", s.UseModem.c_str());
    return false;
  }
  // Resets at retry counts 0, 5, 10 and so on: after the first failed dial and then at every fifth
  // count. The Reset entry may be null in the library, and without UseModem there is no modem to
  // name.
  if (retry_count % 5 == 0 && w.Reset && !s.UseModem.empty()) {
    // The modem settles before it is reset; a stop ends the wait.
    PauseMs(5000);
    if (Stopping()) return false;
    w.Reset(s.UseModem.c_str());
  }
  return false;
}

// Sends one request over the session; *answer is the answer (GWmalloc, or
// null).
void WspSend(const WspEntries& w, int sock, const WspSettings& s, void* session, const std::string& request,
             char** answer, uint32_t* length) {
  *answer = nullptr;
  *length = 0;
  // The return value is not looked at. Both outputs were cleared above, so a request that brings
  // nothing back leaves a null answer, which is what the callers test.
  w.Request(sock, s.Gateway.c_str(), session, request.data(), static_cast<uint32_t>(request.size()), answer, length,
            s.DialUpProfile.c_str());
}

// Each header ends with its own line break and an empty setting adds nothing, so the result can be
// put directly before the blank line that closes a request head.
std::string ExtraHeaders(const WspSettings& s) {
  std::string h;
  if (!s.UserAgent.empty()) h += "User-Agent: " + s.UserAgent + "\r\n";
  if (!s.Profile.empty()) h += "x-wap-profile: " + s.Profile + "\r\n";
  return h;
}

std::string HostOf(const std::string& url) {
  char host[256];
  HostFromURL(url.c_str(), host, sizeof host);
  return host;
}

void RetrieveOverWsp(const WspEntries& w, InboundMMSThreadState* st, const WspSettings& s,
                     const InboundMMSQueueEntry& e, const std::string& mms_url, Attempt* a) {
  // Dialling comes before the socket is made. The data connection is not closed at the end of this
  // function; ReleaseInboundMMSThreadState does that, so later entries of the thread can find it
  // up.
  if (!s.DialUpProfile.empty() && !Dial(w, st, s, e.RetryCount)) {
    a->Failed = true;
    return;
  }
  // A gateway setting that starts with "http:" gets a TCP socket, any other a UDP one. The library
  // calls receive the setting whole, prefix included.
  bool tcp = StartsNoCase(s.Gateway.c_str(), "http:");
  int sock = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // The zeroed address and port bind the socket to all local interfaces and to a port the system
  // picks.
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    DebugLog(kTag, "mm1 - general socket error");
    if (sock >= 0) close(sock);
    a->Failed = true;
    return;
  }
  const std::string extra = ExtraHeaders(s);
  // The library's session data lives in this buffer, so it has to stay in place until Disconnect
  // has been called with it.
  alignas(8) uint8_t session[OXELWSP_SESSION_SIZE] = {};
  if (!w.Connect(sock, s.Gateway.c_str(), extra.c_str(), session, s.DialUpProfile.c_str())) {
    DebugLogFormat(kTag, "mm1 - unable to connect to WAP Gateway %s", s.Gateway.c_str());
    a->Failed = true;
    close(sock);
    return;
  }
  // The request line carries the whole URL, as for a proxy, because the gateway and not the
  // content server receives it. From here on there is no early return: each outcome is noted in
  // the flags, so that Disconnect and close at the end are reached.
  std::string request = "GET " + e.ContentLocation + " HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\nHost: " +
                        HostOf(e.ContentLocation) + "\r\n" + extra + "\r\n";
  DebugLog(kTag, request.c_str());
  uint32_t length = 0;
  char* answer = nullptr;
  WspSend(w, sock, s, session, request, &answer, &length);
  bool handed_on = false;
  if (!answer) {
    DebugLog(kTag, "mm1 - timeout waiting for response");
    a->Failed = true;
  } else {
    DumpPacket(kTag, answer, length);
    // The status is the first character after the first blank (and any
    // further blanks) of the answer.
    const char* blank = std::strchr(answer, ' ');
    // For "HTTP/1.1 200 OK" this is '2'. An answer without a blank gives the null character and
    // ends in the branch for unknown answers.
    const char status = blank ? *SkipBlanks(blank) : '\0';
    if (status == '2') {
      DebugLog(kTag, "mm1 - got http ok response");
      uint32_t header_length = HttpHeaderLength(answer);
      // The lengths are unsigned: without this limit, length - header_length could wrap round to a
      // huge body length.
      if (header_length > length) header_length = length;
      // The search runs on a copy of the head alone, so the same words among the body's octets are
      // not taken for the header. The 13 used below is the length of "Content-type:".
      std::string head(answer, header_length);
      const char* type = FindNoCase(head.c_str(), "Content-type:");
      if (!type) {
        DebugLog(kTag, "mm1 - missing content type in response");
        // A missing type is retried, unlike a wrong one, which is final.
        a->Failed = true;
      } else if (IsMmsContentType(type + 13)) {
        handed_on = HandOnRetrieved(e, reinterpret_cast<const uint8_t*>(answer), header_length,
                                    length - header_length, a);
      } else {
        // Content that is no MMS: given up as over HTTP.
        DebugLogFormat(kTag, "MMS Content Server returned invalid content type %s",
                       OneLineText(SkipBlanks(type + 13)).c_str());
        a->GiveUp = true;
        a->Handled = true;
      }
    } else if (status == '4') {
      DebugLog(kTag, "mm1 - got error response");
      DebugLog(kTag, answer);
      a->Failed = true;
      a->GiveUp = true;
    } else {
      DebugLog(kTag, "mm1 - got unknown response");
      DebugLog(kTag, answer);
      // Whatever is neither 2xx nor 4xx, a 500 or a 302 for instance, is kept for a retry.
      a->Failed = true;
    }
    GWfree(answer);
  }
  if (handed_on && !mms_url.empty() && IsRetrievableContentLocation(WithScheme(mms_url).c_str())) {
    std::vector<uint8_t> pdu =
        BuildMMSNotifyResponse(e.Notification.data(), static_cast<uint32_t>(e.Notification.size()), false);
    std::string url = WithScheme(mms_url);
    std::string post = "POST " + url + " HTTP/1.1\r\nContent-length: " + std::to_string(pdu.size()) +
                       "\r\nContent-type: application/vnd.wap.mms-message\r\n"
                       "Accept: application/vnd.wap.mms-message\r\n"
                       "Host: " + HostOf(url) + "\r\n" + extra + "\r\n";
    DebugLog(kTag, post.c_str());
    // The PDU is added only after the head has been logged as text, and by its length, so that
    // null octets in it are kept.
    post.append(reinterpret_cast<const char*>(pdu.data()), pdu.size());
    char* reply = nullptr;
    WspSend(w, sock, s, session, post, &reply, &length);
    if (reply) {
      DumpPacket(kTag, reply, length);
      GWfree(reply);
    }
  }
  w.Disconnect(sock, s.Gateway.c_str(), session, s.DialUpProfile.c_str());
  close(sock);
}

// ---- One entry ------------------------------------------------------------------

std::string BadPath(const std::string& path) {
  // Swaps the extension: "/q/A1.Q" becomes "/q/A1.BAD". A dot that belongs to a folder does not
  // count, so "/q.d/A1" becomes "/q.d/A1.BAD". The new name no longer matches "*.Q", and later
  // passes leave the file alone.
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".BAD";
  return path.substr(0, dot) + ".BAD";
}

bool ReadFd(int fd, std::string* text) {
  text->clear();
  // Reads through the claimed descriptor from its start and not by path, so the text is that of
  // the very file the claim was taken on.
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

bool Later(const LocalTime& a, const LocalTime& b) { return FromLocalTime(a) > FromLocalTime(b); }

LocalTime PlusMinutes(const LocalTime& t, uint32_t minutes) {
  // Adding on the millisecond count lets hours and days carry over: 23:59 plus 2 minutes is 00:01
  // of the next day. The cast makes the product 64 bits wide.
  return ToLocalTime(FromLocalTime(t) + static_cast<int64_t>(minutes) * 60000);
}

// Attempts one entry; returns true when a message was handed on or refused.
bool ProcessEntry(const std::string& path, const char* file_name, InboundMMSThreadState* state,
                  InboundMMSPassResult* result) {
  FileClaim claim;
  // An entry that cannot be claimed is skipped without being counted and stays for a later pass.
  if (ClaimFile(path.c_str(), O_RDWR, &claim) != ClaimOk) return false;
  std::string text;
  if (!ReadFd(claim.fd, &text)) {
    ReleaseClaim(&claim);
    return false;
  }
  InboundMMSQueueEntry e;
  ParseInboundMMSQueueEntry(text, &e);
  LocalTime now = GetLocalTimeNow();
  bool give_up = false;
  // A new entry has the count 0 and is tried at once; age and spacing matter only from the first
  // retry on.
  if (e.RetryCount != 0) {
    // An entry without a usable first attempt time is not given up for its age.
    if (e.FirstAttemptTime.Year > 2000 &&
        Later(now, PlusMinutes(e.FirstAttemptTime, kInboundMMSGiveUpMinutes))) {
      // Being over age does not end the entry yet. It gets one last attempt without regard to the
      // spacing, and HandOnRetrieved clears the flag when that succeeds.
      give_up = true;
    } else {
      // The wait in minutes equals the retry count up to the maximum. With a count of 3, below
      // that maximum, and a last try at 12:00, the entry is left alone until 12:03.
      uint32_t spacing = e.RetryCount < kInboundMMSMaxRetrySpacingMinutes ? e.RetryCount
                                                                          : kInboundMMSMaxRetrySpacingMinutes;
      if (Later(PlusMinutes(e.LastRetryTime, spacing), now)) {
        ReleaseClaim(&claim);
        return false;
      }
    }
  }
  result->Attempted++;
  DebugLogFormat(kTag, "Processing %s...", file_name);
  char section[256] = "";
  std::string mms_url;
  if (!e.ModemName.empty()) {
    LinkNameToSection(e.ModemName.c_str(), section, sizeof section);
    mms_url = Cut(LinkConfigText(*CurrentGatewayConfig(), e.ModemName.c_str(), "MMSURL"), 249);
  }
  Attempt a;
  a.GiveUp = give_up;
  // Without a location there is nothing to fetch and no flag changes: the entry is deleted below,
  // unless its time had run out.
  if (!e.ContentLocation.empty()) {
    if (!IsRetrievableContentLocation(e.ContentLocation.c_str())) {
      DebugLogFormat(kTag, "Content location is not an http(s) URL: %s", e.ContentLocation.c_str());
      // Final at once, since a retry would meet the same URL.
      a.GiveUp = true;
    } else {
      WspSettings wsp;
      WspEntries entries;
      // The settings stay empty when the entry names no link or the library cannot be used. As
      // with a link that has no gateway set, the entry then goes over HTTP.
      if (!e.ModemName.empty() && BindWsp(&entries)) ReadWspSettings(e.ModemName.c_str(), &wsp);
      if (!wsp.Gateway.empty()) {
        RetrieveOverWsp(entries, state, wsp, e, mms_url, &a);
      } else {
        RetrieveOverHttp(e, mms_url, &a);
      }
    }
  }
  give_up = a.GiveUp;
  bool failed = a.Failed;
  bool handled = a.Handled;
  if (handled) result->Handled++;

  if (!failed && !give_up) {
    // Emptied before it is deleted: should the deletion fail, the file left behind holds no
    // location that could be fetched a second time.
    if (ftruncate(claim.fd, 0) != 0) DebugLogFormat(kTag, "Unable to empty %s", file_name);
    DeleteClaimedFile(path.c_str(), &claim);
  } else if (!give_up) {
    // The time written is the one read before the attempt, so the spacing counts from the
    // attempt's start and a long transfer uses up part of it.
    std::string next = RewriteInboundMMSRetryKeys(text, e.RetryCount + 1, now);
    // The new text is written over the old and the file cut to the new length afterwards, so it is
    // not empty in between. The claim is held until this is done.
    if (lseek(claim.fd, 0, SEEK_SET) != 0 || !WriteAll(claim.fd, next.data(), next.size()) ||
        ftruncate(claim.fd, static_cast<off_t>(next.size())) != 0) {
      DebugLogFormat(kTag, "Unable to write the retry count of %s", file_name);
    }
    ReleaseClaim(&claim);
  } else {
    ReleaseClaim(&claim);
    char alert[700];
    std::snprintf(alert, sizeof alert, "MMS Message could not be retrieved.  URL = %s; Modem = %s",
                  e.ContentLocation.c_str(), section);
    RaiseAlert(2, alert);
    std::string bad = BadPath(path);
    if (std::rename(path.c_str(), bad.c_str()) != 0) DebugLogFormat(kTag, "Unable to rename %s", file_name);
  }
  return handled;
}

// A report of a message the MMSC sent on: its remote Message-ID becomes the
// local one the MMSC knows it by, and the route the original came in on
// (when that route still has its folder) takes the report back.
std::string MapReportToLocalMessage(std::vector<uint8_t>* body) {
  std::string id = MMSReportMessageId(body->data(), body->size());
  // An empty result means that no route is known, and HandOn then falls back on the link's
  // MMSRouting.
  if (id.empty() || !LoadSQLLibrary() || !Oxeldb.sqlMMSRemoteIDGet || !Oxeldb.sqlMMSLocalIDGet) return "";
  char local[OXELDB_TEXT_SIZE] = "";
  // The id changes only when the body could be rewritten to match. When no remote id is found, the
  // lookup below tries the report's own id as a local one.
  if (Oxeldb.sqlMMSRemoteIDGet(id.c_str(), local) && local[0] && CompareTextNoCase(local, id.c_str()) != 0 &&
      ReplaceMMSMessageId(body, local)) {
    id = local;
  }
  char address[OXELDB_TEXT_SIZE] = "";
  char route[OXELDB_TEXT_SIZE] = "";
  if (!Oxeldb.sqlMMSLocalIDGet(id.c_str(), address, route) || !route[0]) return "";
  char folder[OXELACCT_PATH_SIZE] = "";
  char safe[160];
  MakePathSafeName(route, safe, sizeof safe);
  if (!GetProgramDataDirectory(folder)) return "";
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // Even when the route is dropped here, the body keeps the Message-ID it was given above.
  return PathIsFile((dir + "VASPOUT/" + safe + "/VASP.INI").c_str()) ? std::string(route) : std::string();
}

void HandleReport(const char* recipient, const char* link, std::vector<uint8_t> body) {
  const std::string mapped = MapReportToLocalMessage(&body);
  // Taken after the mapping, because the new Message-ID may change the length. The body is this
  // function's own copy, so the caller's push is left as it was.
  const uint32_t n = static_cast<uint32_t>(body.size());
  // A report has no separate notification, so the same octets serve as both sources of the header
  // fields.
  if (!HandOn(link, recipient, body.data(), n, body.data(), 0, n, mapped)) {
    DebugLog(kTag, "ParseInboundMMS failed");
  }
}

}  // namespace

// ---- Queue folders and entries ------------------------------------------------------

std::string GetInboundMMSQueueDir(const char* link) {
  char folder[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(folder);
  std::string main = folder;
  if (!main.empty() && main.back() != '/') main += '/';
  main += "MMSINQ/";
  if (!PathIsFolder(main.c_str())) CreateFolders(main.c_str(), false);
  if (!link || !*link) return main;
  std::string sub;
  for (const char* p = link; *p; ++p) {
    char c = *p;
    // Characters with a meaning in paths or patterns become "-": "A:B" and "A/B" both give "A-B".
    // Links whose names differ only in these characters share one folder, and with it one thread.
    sub += (c == ':' || c == '/' || c == '\\' || c == '*' || c == '?') ? '-' : c;
  }
  // These names would lead to the main folder or above it instead of to a folder of the link's
  // own.
  if (sub == "." || sub == "..") return main;
  std::string dir = main + sub + "/";
  if (!PathIsFolder(dir.c_str())) CreateFolders(dir.c_str(), false);
  // When the link's folder cannot be made, entries go to the main one. Its thread still serves
  // them under the link's settings, since each entry carries the link name.
  return PathIsFolder(dir.c_str()) ? dir : main;
}

WapPushMMSOutcome ProcessWapPushMMS(const char* push_hex, const char* recipient, const char* link) {
  std::vector<uint8_t> octets = DecodeHexOctets(push_hex, kMaxPushOctets);
  PushMMS push;
  ParseWapPushMMS(octets.data(), octets.size(), &push);
  switch (push.Kind) {
    case PushMMSKind::NoPush:
      DebugLog(kInboundTag, "WAP Push header is missing");
      return WapPushMMSOutcome::NotHandled;
    case PushMMSKind::NoData:
      DebugLog(kInboundTag, "WAP Push data missing");
      return WapPushMMSOutcome::NotHandled;
    case PushMMSKind::NotMMS:
      DebugLogFormat(kInboundTag, "Content type not processed:  %s", push.ContentType.c_str());
      return WapPushMMSOutcome::NotHandled;
    default:
      break;
  }
  DebugLog(kInboundTag, "Processing MMS message");
  // Gives "12345/TYPE=PLMN" for the recipient "12345". Only reports use this form; the queue entry
  // below is made from the plain recipient.
  std::string to = recipient && *recipient ? std::string(recipient) + "/TYPE=PLMN" : "";
  switch (push.Kind) {
    case PushMMSKind::NoMessageType:
      DebugLog(kInboundTag, "MMS Message-type header missing");
      return WapPushMMSOutcome::NotHandled;
    case PushMMSKind::OtherType:
      DebugLogFormat(kInboundTag, "MMS Message-type %u invalid, should be m-notification-ind", push.MessageType);
      return WapPushMMSOutcome::NotHandled;
    case PushMMSKind::Report:
      // A report brings its whole content in the push, so it is handed on here without a queue
      // entry.
      HandleReport(to.c_str(), link, push.Body);
      return WapPushMMSOutcome::Processed;
    case PushMMSKind::NoLocation:
      DebugLog(kInboundTag, "MMS Content-location header missing");
      return WapPushMMSOutcome::NotHandled;
    case PushMMSKind::BadLocation:
      DebugLog(kInboundTag, "MMS Content-location is invalid");
      return WapPushMMSOutcome::NotHandled;
    default:
      break;
  }
  const std::string& location = push.Location;
  const uint32_t body_length = static_cast<uint32_t>(push.Body.size());
  DebugLogFormat(kInboundTag, "MMS Content-location: %s", location.c_str());
  if (location.empty()) return WapPushMMSOutcome::NotHandled;
  const char* name = link ? link : "";
  if (MMSNotificationExist(name, location.c_str())) {
    DebugLog(kInboundTag, "MMS Notification is a duplicate, discarding...");
    DebugLog(kInboundTag, location.c_str());
    // Counts as processed, because the first copy of the notification already has its entry.
    return WapPushMMSOutcome::Processed;
  }
  std::string dir = GetInboundMMSQueueDir(name);
  std::string entry = FormatInboundMMSQueueEntry(recipient, name, push.Body.data(), body_length, location.c_str());
  char path[kQueueFolderSize] = "";
  if (!CreateUniqueFileNoPrefix(path, dir.c_str(), "Q", entry.data(), entry.size())) {
    DebugLogFormat(kInboundTag, "Unable to create a retrieval entry in %s", dir.c_str());
    // The location has not been recorded yet, so the same notification is not taken for a
    // duplicate when it comes again.
    return WapPushMMSOutcome::Keep;
  }
  // Recorded only once the entry exists. In the opposite order, a failed write would make a
  // repeated notification look like a duplicate and lose the message.
  MMSNotificationAdd(name, location.c_str());
  // Does nothing when the link's thread is already running; the wake-up below makes that one look
  // at its folder. Without a link name the entry lies in the main folder, whose thread
  // StartInboundMMSThreads starts.
  if (*name) StartInboundMMSThread(name);
  WakeInboundMMSThreads();
  return WapPushMMSOutcome::Processed;
}

// ---- The retrieval thread ----------------------------------------------------------

InboundMMSPassResult ProcessInboundMMSQueuePass(const char* link, InboundMMSThreadState* state) {
  InboundMMSThreadState own;
  if (!state) state = &own;
  InboundMMSPassResult result;
  std::string dir = GetInboundMMSQueueDir(link);
  for (const std::string& name : ListFolder(dir.c_str(), "*.Q", EntryKind::Files)) {
    if (Stopping()) break;
    ProcessEntry(dir + name, name.c_str(), state, &result);
  }
  // Only a state made here is released. A caller's own state goes on to its next pass, with the
  // connection it may hold.
  if (state == &own) ReleaseInboundMMSThreadState(&own);
  return result;
}

void EndInboundMMSIdlePass(InboundMMSThreadState* state) {
  if (WspModemWanted(*state)) WspReleaseModem(kTag, state, " (#3)", true);
}

void ReleaseInboundMMSThreadState(InboundMMSThreadState* state) { WspCloseDataConnection(kTag, state); }

void ThreadProcessInboundMMS(std::string link) {
  std::string lock_path = GetInboundMMSQueueDir(link.c_str()) + kLockName;
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  // flock locks belong to the open file, so two threads of one process that each open the file
  // exclude one another too. The one that comes second returns at once and leaves the folder to
  // the first.
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (lock >= 0) close(lock);
    return;
  }
  // Lives across the passes, so a dial-up connection can outlast the entry that needed it.
  InboundMMSThreadState state;
  while (!Stopping()) {
    if (Debug2()) DebugLog(kTag, "Begin scan loop");
    InboundMMSPassResult pass = ProcessInboundMMSQueuePass(link.c_str(), &state);
    if (Debug2()) DebugLog(kTag, "End scan loop");
    // The pause follows from the pass: 1 second after handled messages, 2 seconds when the WSP
    // library is not available and 10 seconds otherwise. A wake-up cuts each of them short.
    if (pass.Handled > 0) {
      PauseMs(1000);
    } else if (!LoadWSPLibrary()) {
      PauseMs(2000);
    } else {
      PauseMs(10000);
      // Runs after the wait, and only when the pass handled nothing, so a thread busy with
      // messages does not give its modem up between passes.
      EndInboundMMSIdlePass(&state);
    }
  }
  ReleaseInboundMMSThreadState(&state);
  // The lock file stays: deleting it while another thread may be opening it
  // would let two threads hold two different files of one name.
  close(lock);
}

namespace {
// Null means that real threads are started.
std::atomic<void (*)(const char*)> g_thread_starter{nullptr};
}  // namespace

void SetInboundMMSThreadStarterForTest(void (*starter)(const char* link)) { g_thread_starter.store(starter); }

void StartInboundMMSThread(const char* link) {
  if (auto starter = g_thread_starter.load()) {
    starter(link);
    return;
  }
  std::string name = link ? link : "";
  std::string lock_path = GetInboundMMSQueueDir(name.c_str()) + kLockName;
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return;
  // Only a probe: closing the descriptor drops the lock again, and the thread takes it for itself.
  // When two callers both find it free, two threads start and the one that finds the lock taken
  // returns.
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  if (held) return;
  // The thread owns its copy of the name.
  StartThread(kTag, [name] { ThreadProcessInboundMMS(name); });
}

void StartInboundMMSThreads() {
  StartInboundMMSThread(nullptr);
  // Entries left by an earlier run for a link would otherwise wait for the
  // link's next notification: its thread starts now, under the link name
  // that its entries carry.
  const std::string main = GetInboundMMSQueueDir(nullptr);
  for (const std::string& folder : ListFolder(main.c_str(), "*", EntryKind::Folders)) {
    const std::string dir = main + folder + "/";
    for (const std::string& name : ListFolder(dir.c_str(), "*.Q", EntryKind::Files)) {
      std::string text;
      InboundMMSQueueEntry e;
      if (!ReadWholeFile((dir + name).c_str(), &text)) continue;
      ParseInboundMMSQueueEntry(text, &e);
      // The folder's name cannot be turned back into the link's, since "A-B" may stand for "A:B"
      // or "A/B". The name comes from an entry and counts only when it leads to this same folder;
      // otherwise the thread would serve another one.
      if (!e.ModemName.empty() && GetInboundMMSQueueDir(e.ModemName.c_str()) == dir) {
        StartInboundMMSThread(e.ModemName.c_str());
        // One matching entry is enough, because the thread works through the whole folder.
        break;
      }
    }
  }
}

void WakeInboundMMSThreads() {
  WakeState& w = Wake();
  {
    std::lock_guard<std::mutex> guard(w.Lock);
    // Changed under the lock, so a thread that has just tested its condition and is about to sleep
    // cannot miss it.
    ++w.Generation;
  }
  // All threads are woken, since the signal does not say whose folder has the new entry.
  w.Cv.notify_all();
}
