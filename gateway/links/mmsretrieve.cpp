// MMS retrieval: the queue of announced messages, the WAP push branch that
// fills it, and the retrieval thread that empties it over HTTP(S).

#include "gateway/links/mmsretrieve.h"

#include <fcntl.h>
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
#include "gateway/encoders/wspvalues.h"
#include "gateway/links/linksender.h"
#include "gateway/links/mmsin.h"
#include "gateway/links/mmsroute.h"
#include "http/httpclient.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/alerts.h"
#include "store/counters.h"
#include "store/linknames.h"
#include "store/queuedirs.h"
#include "store/storesettings.h"

namespace {

constexpr char kTag[] = "ThreadProcessInboundMMS";
constexpr char kInboundTag[] = "ThreadProcessInboundSMS";
constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";
constexpr size_t kMmsContentTypeLength = 31;
constexpr uint32_t kMaxPushOctets = 8192;
constexpr uint32_t kFieldCapacity = 2048;
constexpr uint32_t kRetrieveSeconds = 120;
constexpr uint32_t kNotifyAnswerSeconds = 1800;
constexpr char kLockName[] = "MMSINQ.LCK";

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }
bool Debug2() { return Settings.Debug2 || Runtime.Debug2; }

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// A value written on one line of an entry: CR and LF would start a line of
// their own.
std::string OneLine(const char* s) {
  std::string out;
  for (; s && *s; ++s) {
    if (*s != '\r' && *s != '\n') out += *s;
  }
  return out;
}

bool StartsNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }

LocalTime Year2000() {
  LocalTime t{};
  t.Year = 2000;
  t.Month = 1;
  t.Day = 1;
  return t;
}

// 14 digits YYYYMMDDhhmmss; anything else reads as 2000-01-01 00:00:00.
LocalTime ParseStamp(const std::string& v) {
  if (v.size() < 14) return Year2000();
  for (size_t i = 0; i < 14; ++i) {
    if (v[i] < '0' || v[i] > '9') return Year2000();
  }
  auto num = [&](size_t at, size_t n) {
    unsigned x = 0;
    for (size_t i = 0; i < n; ++i) x = x * 10 + static_cast<unsigned>(v[at + i] - '0');
    return static_cast<uint16_t>(x);
  };
  LocalTime t{};
  t.Year = num(0, 4);
  t.Month = num(4, 2);
  t.Day = num(6, 2);
  t.Hour = num(8, 2);
  t.Minute = num(10, 2);
  t.Second = num(12, 2);
  return t;
}

std::string FormatStamp(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", t.Year % 10000u, t.Month % 100u, t.Day % 100u,
                t.Hour % 100u, t.Minute % 100u, t.Second % 100u);
  return buf;
}

// The lines of text (CR LF or LF ended) with their start offsets.
struct Line {
  size_t Start;
  size_t End;      // past the line's text, before CR LF
  size_t Next;     // start of the next line
};
std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t next = nl == std::string::npos ? text.size() : nl + 1;
    size_t end = nl == std::string::npos ? text.size() : nl;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

size_t SkipBlanksAt(const std::string& text, size_t pos, size_t end) {
  while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

bool KeyAt(const std::string& text, size_t pos, size_t end, const char* key, size_t* value_start) {
  size_t n = std::strlen(key);
  if (end - pos < n) return false;
  if (strncasecmp(text.c_str() + pos, key, n) != 0) return false;
  *value_start = pos + n;
  return true;
}

// The index of the line holding "[MMSINQ]", or lines.size().
size_t SectionLine(const std::string& text, const std::vector<Line>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string l = text.substr(lines[i].Start, lines[i].End - lines[i].Start);
    if (FindNoCase(l.c_str(), "[MMSINQ]")) return i;
  }
  return lines.size();
}

bool IsMmsContentType(const char* type) {
  return type && strncasecmp(SkipBlanks(type), kMmsContentType, kMmsContentTypeLength) == 0;
}

// ---- Wake-up of the retrieval threads ----------------------------------------------

struct WakeState {
  std::mutex Lock;
  std::condition_variable Cv;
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
  uint64_t seen = w.Generation;
  w.Cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return w.Generation != seen || Stopping(); });
}

// ---- Routes of retrieved messages and reports ---------------------------------------

// The link's route for a received MMS: MMSRouting; "localuser:<account>"
// becomes the account's address at the MMSC's domain when the account is an
// MMSC mailbox; a route without "@" must name a VASP with a protocol.
std::string ResolveRoute(const char* link) {
  if (!link || !*link) return "";
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  std::string route = Cut(LinkConfigText(*config, link, "MMSRouting"), 149);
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
    if (StartsNoCase(route.c_str(), "localuser:")) route.clear();
  }
  if (!route.empty() && route.find('@') == std::string::npos) {
    char folder[OXELACCT_PATH_SIZE] = "";
    char safe[160];
    MakePathSafeName(route.c_str(), safe, sizeof safe);
    std::string protocol;
    if (GetProgramDataDirectory(folder)) {
      std::string dir = folder;
      if (!dir.empty() && dir.back() != '/') dir += '/';
      std::string ini;
      if (ReadWholeFile((dir + "VASPOUT/" + safe + "/VASP.INI").c_str(), &ini)) {
        bool in_section = false;
        for (const Line& l : SplitLines(ini)) {
          size_t p = SkipBlanksAt(ini, l.Start, l.End), v;
          if (p < l.End && ini[p] == '[') {
            in_section = strncasecmp(ini.c_str() + p, "[VASP]", 6) == 0;
          } else if (in_section && KeyAt(ini, p, l.End, "Protocol", &v)) {
            v = SkipBlanksAt(ini, v, l.End);
            if (v < l.End && ini[v] == '=') protocol = ini.substr(v + 1, l.End - v - 1);
          }
        }
      }
    }
    if (std::string(SkipBlanks(protocol.c_str())).empty()) route.clear();
  }
  return route;
}

// Hands a message on: its route, else storage for an application.
// Returns 1 when handed on.
int HandOn(const char* link, const char* recipient, const uint8_t* notification, uint32_t notification_length,
           const uint8_t* message, uint32_t offset, uint32_t length) {
  AddStatsCounter(MMSIN_MODEM, 1);
  std::string resolved = ResolveRoute(link);
  char route[kEmbeddedAddressMax + 1];
  CopyBounded(route, resolved.c_str(), sizeof route);
  InboundMMSRouteSettings settings = CurrentInboundMMSRouteSettings();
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
  if (port <= 0 || port > 65535) port = tls ? 443 : 80;
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return;
  if (ConnectToHost(sock, host, static_cast<uint16_t>(port)) != 0) {
    DebugLogFormat(kTag, "Unable to connect to %s for the notify response", host_part.c_str());
    close(sock);
    return;
  }
  TlsSession session = 0;
  if (tls) {
    char message[256] = "";
    session = StartTlsClientSession(sock, host, message);
    if (!session) {
      DebugLogFormat(kTag, "TLS with %s failed: %s", host_part.c_str(), message);
      close(sock);
      return;
    }
  }
  char head[1024];
  std::snprintf(head, sizeof head,
                "POST /%s HTTP/1.0\r\nHost: %s\r\nContent-length: %u\r\n"
                "Content-type: application/vnd.wap.mms-message\r\nAccept: application/vnd.wap.mms-message\r\n\r\n",
                path.c_str(), host_part.c_str(), static_cast<unsigned>(pdu.size()));
  DebugLog(kTag, head);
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

// ---- One entry ------------------------------------------------------------------

std::string BadPath(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".BAD";
  return path.substr(0, dot) + ".BAD";
}

bool ReadFd(int fd, std::string* text) {
  text->clear();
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
  return ToLocalTime(FromLocalTime(t) + static_cast<int64_t>(minutes) * 60000);
}

// Attempts one entry; returns true when a message was handed on or refused.
bool ProcessEntry(const std::string& path, const char* file_name, InboundMMSPassResult* result) {
  FileClaim claim;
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
  bool failed = false;
  bool handled = false;
  if (e.RetryCount != 0) {
    if (e.FirstAttemptTime.Year > 2000 &&
        Later(now, PlusMinutes(e.FirstAttemptTime, kInboundMMSGiveUpMinutes))) {
      give_up = true;
    } else {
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
  if (!e.ContentLocation.empty()) {
    if (!IsRetrievableContentLocation(e.ContentLocation.c_str())) {
      DebugLogFormat(kTag, "Content location is not an http(s) URL: %s", e.ContentLocation.c_str());
      give_up = true;
    } else {
      char* answer = nullptr;
      char content_type[kHttpContentTypeSize] = "";
      uint32_t header_length = 0, body_length = 0;
      int ok = RetrieveURL(e.ContentLocation.c_str(), nullptr, &answer, content_type, &header_length, &body_length,
                           0, 0, nullptr, nullptr, kRetrieveSeconds);
      bool handed_on = false;
      if (ok && IsMmsContentType(content_type)) {
        const uint8_t* message = reinterpret_cast<const uint8_t*>(answer);
        if (HandOn(e.ModemName.c_str(), e.To.c_str(), e.Notification.data(),
                   static_cast<uint32_t>(e.Notification.size()), message, header_length, body_length)) {
          handled = true;
          handed_on = true;
          // Handed on in the last attempt of its day: retrieved after all.
          give_up = false;
        } else {
          DebugLogFormat(kTag, "The retrieved message could not be handed on");
          failed = true;
        }
      } else if (ok) {
        DebugLogFormat(kTag, "MMS Content Server returned invalid content type %s", content_type);
        give_up = true;
        handled = true;
      } else {
        failed = true;
        if (answer && StartsNoCase(answer, "HTTP/1")) {
          DebugLog(kTag, answer);
          int status = GetHttpStatusCode(answer, nullptr);
          if (status >= 400 && status <= 599) give_up = true;
        }
      }
      if (answer) GWfree(answer);
      if (handed_on && !mms_url.empty()) {
        PostNotifyResponse(mms_url, BuildMMSNotifyResponse(e.Notification.data(),
                                                           static_cast<uint32_t>(e.Notification.size()), false));
      }
    }
  }
  if (handled) result->Handled++;

  if (!failed && !give_up) {
    if (ftruncate(claim.fd, 0) != 0) DebugLogFormat(kTag, "Unable to empty %s", file_name);
    DeleteClaimedFile(path.c_str(), &claim);
  } else if (!give_up) {
    std::string next = RewriteInboundMMSRetryKeys(text, e.RetryCount + 1, now);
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

// Decodes push hex into octets (at most kMaxPushOctets); a lone last digit
// gives its high half.
std::vector<uint8_t> DecodeHex(const char* hex, size_t max) {
  std::vector<uint8_t> out;
  for (const char* p = hex; p && *p && out.size() < max; p += 2) {
    int hi = HexDigitValue(static_cast<unsigned char>(p[0]));
    if (hi < 0) break;
    int lo = p[1] ? HexDigitValue(static_cast<unsigned char>(p[1])) : 0;
    if (lo < 0) lo = 0;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    if (!p[1]) break;
  }
  return out;
}

// The push's content type (at byte 3) as text; false when it runs past end.
bool PushContentType(const uint8_t* p, const uint8_t* end, char* out, size_t out_size) {
  out[0] = 0;
  if (p >= end) return false;
  if (*p >= 0x80) {
    DecodeWellKnownContentType(*p, out, out_size);
    return true;
  }
  if (*p <= 0x1F) {
    uint32_t length = *p++;
    if (length == 0x1F && !DecodeUintvar(&p, end, &length)) return false;
    if (p >= end) return false;
    if (*p >= 0x80) {
      DecodeWellKnownContentType(*p, out, out_size);
      return true;
    }
  }
  size_t n = 0;
  while (p < end && *p && n + 1 < out_size) out[n++] = static_cast<char>(*p++);
  out[n] = 0;
  return true;
}

void HandleReport(const char* recipient, const char* link, const std::vector<uint8_t>& body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  if (!HandOn(link, recipient, body.data(), n, body.data(), 0, n)) {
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
    sub += (c == ':' || c == '/' || c == '\\' || c == '*' || c == '?') ? '-' : c;
  }
  if (sub == "." || sub == "..") return main;
  std::string dir = main + sub + "/";
  if (!PathIsFolder(dir.c_str())) CreateFolders(dir.c_str(), false);
  return PathIsFolder(dir.c_str()) ? dir : main;
}

std::string FormatInboundMMSQueueEntry(const char* recipient, const char* link, const uint8_t* notification,
                                       uint32_t notification_length, const char* content_location) {
  std::string text = "[MMSINQ]\r\n";
  std::string to = OneLine(recipient);
  if (!to.empty()) text += "To=" + to + "/TYPE=PLMN\r\n";
  std::string modem = OneLine(link);
  if (!modem.empty()) text += "ModemName=" + modem + "\r\n";
  text += "Notification=";
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < notification_length; ++i) {
    text += kDigits[notification[i] >> 4];
    text += kDigits[notification[i] & 15];
  }
  text += "\r\nContentLocation=" + OneLine(content_location) + "\r\n";
  return text;
}

void ParseInboundMMSQueueEntry(const std::string& text, InboundMMSQueueEntry* out) {
  *out = InboundMMSQueueEntry{};
  out->LastRetryTime = Year2000();
  out->FirstAttemptTime = Year2000();
  std::vector<Line> lines = SplitLines(text);
  size_t i = SectionLine(text, lines);
  if (i == lines.size()) return;
  for (++i; i < lines.size(); ++i) {
    const Line& l = lines[i];
    size_t p = SkipBlanksAt(text, l.Start, l.End);
    if (p < l.End && text[p] == '[') break;
    // A line is read into a 1024-character buffer.
    size_t end = l.End - l.Start > 1023 ? l.Start + 1023 : l.End;
    if (p > end) p = end;
    size_t v;
    auto value = [&](size_t max) { return Cut(text.substr(v, end - v), max); };
    if (KeyAt(text, p, end, "To=", &v)) {
      out->To = value(149);
    } else if (KeyAt(text, p, end, "ModemName=", &v)) {
      out->ModemName = value(249);
    } else if (KeyAt(text, p, end, "ContentLocation=", &v)) {
      out->ContentLocation = value(249);
    } else if (KeyAt(text, p, l.End, "Notification=", &v)) {
      // The PDU line may be longer than other keys: up to 2048 octets.
      std::string hex = text.substr(v, l.End - v);
      out->Notification = DecodeHex(hex.c_str(), kFieldCapacity);
    } else if (KeyAt(text, p, end, "RetryCount=", &v)) {
      out->RetryCount = static_cast<uint32_t>(std::strtoul(value(20).c_str(), nullptr, 10));
    } else if (KeyAt(text, p, end, "LastRetryTime=", &v)) {
      out->LastRetryTime = ParseStamp(value(14));
    } else if (KeyAt(text, p, end, "FirstAttemptTime=", &v)) {
      out->FirstAttemptTime = ParseStamp(value(14));
    }
  }
}

std::string RewriteInboundMMSRetryKeys(const std::string& text, uint32_t retry_count, const LocalTime& now) {
  // Every line of the section except the retry keys is kept, in its order;
  // the keys follow the section's other lines; lines of a later section
  // stay after them.
  std::vector<Line> lines = SplitLines(text);
  size_t section = SectionLine(text, lines);
  std::string head, tail, first_attempt;
  size_t i = 0;
  for (; i < lines.size() && i <= section; ++i) head += text.substr(lines[i].Start, lines[i].End - lines[i].Start) + "\r\n";
  if (section == lines.size()) head += "";  // no section: keys at the end
  for (; i < lines.size(); ++i) {
    const Line& l = lines[i];
    size_t p = SkipBlanksAt(text, l.Start, l.End), v;
    if (p < l.End && text[p] == '[') break;
    std::string line = text.substr(l.Start, l.End - l.Start);
    if (KeyAt(text, p, l.End, "RetryCount=", &v) || KeyAt(text, p, l.End, "LastRetryTime=", &v)) continue;
    if (KeyAt(text, p, l.End, "FirstAttemptTime=", &v)) {
      first_attempt = line;
      continue;
    }
    head += line + "\r\n";
  }
  for (; i < lines.size(); ++i) tail += text.substr(lines[i].Start, lines[i].End - lines[i].Start) + "\r\n";
  if (!first_attempt.empty()) {
    head += first_attempt + "\r\n";
  } else if (retry_count <= 1 || first_attempt.empty()) {
    head += "FirstAttemptTime=" + FormatStamp(now) + "\r\n";
  }
  head += "RetryCount=" + std::to_string(retry_count) + "\r\nLastRetryTime=" + FormatStamp(now) + "\r\n";
  return head + tail;
}

bool IsRetrievableContentLocation(const char* location) {
  if (!location) return false;
  const char* host;
  if (StartsNoCase(location, "http://")) host = location + 7;
  else if (StartsNoCase(location, "https://")) host = location + 8;
  else return false;
  if (!*host || *host == '/') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(location); *p; ++p) {
    if (*p <= 0x20 || *p == 0x7F) return false;
  }
  return true;
}

std::vector<uint8_t> BuildMMSNotifyResponse(const uint8_t* notification, uint32_t notification_length,
                                            bool rejected) {
  std::vector<uint8_t> pdu = {0x8C, 0x83};
  uint8_t field[kFieldCapacity];
  uint32_t n = 0;
  if (notification && FindMMSHeader(notification, notification_length, 0x98, field, &n, 1024)) {
    pdu.insert(pdu.end(), field, field + n);
  } else {
    static const char kUnknown[] = "unknown";
    pdu.push_back(0x98);
    pdu.insert(pdu.end(), kUnknown, kUnknown + sizeof kUnknown);  // with its NUL
  }
  if (notification && FindMMSHeader(notification, notification_length, 0x8D, field, &n, 512)) {
    pdu.insert(pdu.end(), field, field + n);
  } else {
    pdu.push_back(0x8D);
    pdu.push_back(0x90);
  }
  pdu.push_back(0x95);
  pdu.push_back(rejected ? 0x82 : 0x81);
  pdu.push_back(0x91);
  pdu.push_back(0x80);
  return pdu;
}

WapPushMMSOutcome ProcessWapPushMMS(const char* push_hex, const char* recipient, const char* link) {
  std::vector<uint8_t> push = DecodeHex(push_hex, kMaxPushOctets);
  if (push.size() < 2 || push[1] != 6) {
    DebugLog(kInboundTag, "WAP Push header is missing");
    return WapPushMMSOutcome::NotHandled;
  }
  if (push.size() < 3 || static_cast<size_t>(push[2]) + 3 >= push.size()) {
    DebugLog(kInboundTag, "WAP Push data missing");
    return WapPushMMSOutcome::NotHandled;
  }
  const uint8_t* end = push.data() + push.size();
  char content_type[256];
  PushContentType(push.data() + 3, end, content_type, sizeof content_type);
  if (CompareTextNoCase(content_type, kMmsContentType) != 0) {
    DebugLogFormat(kInboundTag, "Content type not processed:  %s", content_type);
    return WapPushMMSOutcome::NotHandled;
  }
  DebugLog(kInboundTag, "Processing MMS message");
  std::vector<uint8_t> body(push.begin() + push[2] + 3, push.end());
  const uint32_t body_length = static_cast<uint32_t>(body.size());
  std::string to = recipient && *recipient ? std::string(recipient) + "/TYPE=PLMN" : "";
  uint8_t field[kFieldCapacity];
  uint32_t n = 0;
  if (!FindMMSHeader(body.data(), body_length, 0x8C, field, &n, sizeof field) || n < 2) {
    DebugLog(kInboundTag, "MMS Message-type header missing");
    return WapPushMMSOutcome::NotHandled;
  }
  if (field[1] == 0x86 || field[1] == 0x88) {
    HandleReport(to.c_str(), link, body);
    return WapPushMMSOutcome::Processed;
  }
  if (field[1] != 0x82) {
    DebugLogFormat(kInboundTag, "MMS Message-type %u invalid, should be m-notification-ind", field[1]);
    return WapPushMMSOutcome::NotHandled;
  }
  if (!FindMMSHeader(body.data(), body_length, 0x83, field, &n, sizeof field) || n < 2) {
    DebugLog(kInboundTag, "MMS Content-location header missing");
    return WapPushMMSOutcome::NotHandled;
  }
  if (field[1] < 0x1F || field[1] >= 0x80) {
    DebugLog(kInboundTag, "MMS Content-location is invalid");
    return WapPushMMSOutcome::NotHandled;
  }
  std::string location;
  for (uint32_t i = 1; i < n && field[i] && location.size() < 1023; ++i) location += static_cast<char>(field[i]);
  DebugLogFormat(kInboundTag, "MMS Content-location: %s", location.c_str());
  if (location.empty()) return WapPushMMSOutcome::NotHandled;
  const char* name = link ? link : "";
  if (MMSNotificationExist(name, location.c_str())) {
    DebugLog(kInboundTag, "MMS Notification is a duplicate, discarding...");
    DebugLog(kInboundTag, location.c_str());
    return WapPushMMSOutcome::Processed;
  }
  std::string dir = GetInboundMMSQueueDir(name);
  std::string entry = FormatInboundMMSQueueEntry(recipient, name, body.data(), body_length, location.c_str());
  char path[kQueueFolderSize] = "";
  if (!CreateUniqueFileNoPrefix(path, dir.c_str(), "Q", entry.data(), entry.size())) {
    DebugLogFormat(kInboundTag, "Unable to create a retrieval entry in %s", dir.c_str());
    return WapPushMMSOutcome::Keep;
  }
  MMSNotificationAdd(name, location.c_str());
  if (*name) StartInboundMMSThread(name);
  WakeInboundMMSThreads();
  return WapPushMMSOutcome::Processed;
}

// ---- The retrieval thread ----------------------------------------------------------

InboundMMSPassResult ProcessInboundMMSQueuePass(const char* link) {
  InboundMMSPassResult result;
  std::string dir = GetInboundMMSQueueDir(link);
  for (const std::string& name : ListFolder(dir.c_str(), "*.Q", EntryKind::Files)) {
    if (Stopping()) break;
    ProcessEntry(dir + name, name.c_str(), &result);
  }
  return result;
}

void ThreadProcessInboundMMS(std::string link) {
  std::string lock_path = GetInboundMMSQueueDir(link.c_str()) + kLockName;
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (lock >= 0) close(lock);
    return;
  }
  while (!Stopping()) {
    if (Debug2()) DebugLog(kTag, "Begin scan loop");
    InboundMMSPassResult pass = ProcessInboundMMSQueuePass(link.c_str());
    if (Debug2()) DebugLog(kTag, "End scan loop");
    PauseMs(pass.Handled > 0 ? 1000 : 10000);
  }
  // The lock file stays: deleting it while another thread may be opening it
  // would let two threads hold two different files of one name.
  close(lock);
}

namespace {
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
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  if (held) return;
  // The thread owns its copy of the name.
  StartThread(kTag, [name] { ThreadProcessInboundMMS(name); });
}

void WakeInboundMMSThreads() {
  WakeState& w = Wake();
  {
    std::lock_guard<std::mutex> guard(w.Lock);
    ++w.Generation;
  }
  w.Cv.notify_all();
}
