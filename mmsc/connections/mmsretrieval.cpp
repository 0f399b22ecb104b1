/*
 * Answers requests for stored messages and pages: RetrieveMessageFile checks access, opens the
 * file, adapts it to the handset and writes a 304, 416, 206 or 200 reply. For most bodies the open
 * file is handed to the reply, and FinishRetrieval runs once sending has ended. Only then is the
 * recipient marked as having retrieved the message, so a broken transfer leaves no mark. The name
 * relative to the store serves the status file and the log, the full path serves opening.
 */
#include "mmsc/connections/mmsretrieval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <vector>

#include "common/contenttypes.h"
#include "common/dates.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "common/xmlescape.h"
#include "gateway/encoders/wspheaders.h"
#include "mmsc/connections/clientlists.h"
#include "mmsc/connections/mmscauth.h"
#include "mmsc/connections/sendversioned.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/adaptation.h"
#include "mmsc/delivery/documenttext.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/statusfiles.h"
#include "mmsc/delivery/uaprof.h"
#include "platform/clock.h"
#include "store/mmsfilenames.h"

namespace {

constexpr char kTag[] = "RetrieveMessageFile";
constexpr char kMmsType[] = "application/vnd.wap.mms-message";
constexpr char kWmlType[] = "text/vnd.wap.wml";
constexpr char kDrmType[] = "application/vnd.oma.drm.message";
constexpr char kMsisdnTag[] = "@@msisdn@@";
// A refused retrieval waits, so that guessing recipient ids is slow.
constexpr uint64_t kRefusalDelayMs = 5000;
constexpr size_t kProfileMax = 250;
constexpr size_t kDrmLineMax = 1024;
constexpr size_t kNumberSize = 251;

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool EndsNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* VersionText(bool http11) { return http11 ? "HTTP/1.1" : "HTTP/1.0"; }

// The extension of the last segment, with its dot; empty without one.
std::string ExtensionOf(const std::string& relative) {
  // A dot in a folder name does not count: a.b/msg has no extension, a.b/msg.mms has .mms.
  size_t slash = relative.rfind('/');
  size_t dot = relative.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return relative.substr(dot);
}

std::string StatusFileOf(const std::string& store, const std::string& relative) {
  // For a/msg.mms this looks for a/msg.INI, then a/msg.ini, as file names are case-sensitive here.
  // The store folder and the name are joined without a separator, so one of them must bring it.
  // The result is empty when neither is a regular file.
  std::string stem = relative.substr(0, relative.size() - ExtensionOf(relative).size());
  for (const char* extension : {".INI", ".ini"}) {
    struct stat st;
    std::string path = store + stem + extension;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return "";
}

// A local client passes without an id only when no proxy stands between it
// and the phone: a proxy on this machine would otherwise open every message.
bool IsLocalClientWithoutProxy(const HttpRequest& request, const MmscSettingsRecord& s) {
  const char* local = s.IPAddress[0] ? s.IPAddress : "127.0.0.1";
  if (std::strcmp(request.ClientAddress, local) != 0) return false;
  if (request.Header("Via") || request.Header("X-Forwarded-For")) return false;
  char number[kNumberSize];
  return !(s.MSISDNHeader[0] && ParseMsisdnHeader(request, number, sizeof number));
}

// The access check of a message that has a status file.
bool MayRetrieve(const MmscPageRequest& page, const MmscSettingsRecord& s, const std::string& store,
                 const std::string& relative, const std::string& id) {
  // Two cases pass without any match: matching is switched off, or there is no status file to
  // match against.
  if (!s.MSISDNMatchRequiredForReceive) return true;
  std::string status = StatusFileOf(store, relative);
  if (status.empty()) return true;
  DebugLogFormat(kTag, "Status file %s", status.c_str());
  const HttpRequest& request = *page.Request;
  // The exception for local clients needs a request without a recipient id; an id that is given,
  // even an empty one, has to match.
  if (!page.HasRecipientId && IsLocalClientWithoutProxy(request, s)) return true;
  bool allowed = false;
  // The id must first be a recipient of this message and then pass the number header test. An
  // empty id reaches neither and is refused.
  if (!id.empty() && IsRecipientOfMessage(store, relative, id)) {
    DebugLog(kTag, "got recipient match");
    allowed = NumberHeaderNamesRecipient(request, s, id);
    if (!allowed) DebugLog(kTag, "MSISDN Header required for authentication to allow message delivery");
  }
  if (!allowed) DebugLog(kTag, "MSISDN does not match message recipient");
  return allowed;
}

void LogRetrieval(const std::string& client, const std::string& sender, const std::string& id,
                  const std::string& target, const char* result, uint64_t size) {
  char number[kNumberSize] = "";
  std::snprintf(number, sizeof number, "%s", id.c_str());
  if (number[0]) NormalizePhoneNumber(sender.c_str(), number, sizeof number);
  // The log takes a 32-bit size, so a larger file is logged as UINT32_MAX instead of wrapping
  // round.
  WriteMMSCLog("MMSRETRIEVE", client.c_str(), sender.c_str(), number, target.c_str(), result,
               static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size));
}

// What is left to do once a reply went out.
struct Retrieval {
  // Copies, not references: the record is used after RetrieveMessageFile has returned.
  std::string Client;
  std::string Target;
  std::string Id;
  std::string Request;
  uint64_t Size = 0;
  bool Mark = false;  // the reply holds the message to its end
};

void FinishRetrieval(const Retrieval& r, bool whole) {
  // A transfer cut short returns before the marking, and is logged without a sender.
  if (!whole) {
    DebugLogFormat(kTag, "Sending %s ended early", r.Target.c_str());
    LogRetrieval(r.Client, "", r.Id, r.Target, "FAILED", r.Size);
    return;
  }
  char sender[kStatusTextSize] = "";
  // MarkRecipientRetrieved is given sender to fill. It stays empty for a range that did not reach
  // the end, and the log line then names no sender.
  if (r.Mark) MarkRecipientRetrieved(r.Target.c_str(), r.Id.c_str(), sender, r.Request.c_str());
  LogRetrieval(r.Client, sender, r.Id, r.Target, "OK", r.Size);
}

void AddHeader(std::string* head, const char* name, const std::string& value) {
  *head += name;
  *head += ": ";
  *head += value;
  *head += "\r\n";
}

// Can change content_type and fd in place, so the caller takes the size and builds its headers
// afterwards. WML, WMLScript and HTML pages are left as they are. An MMS is converted only with a
// profile at hand; other content goes to its converter even without one, with -1 as the profile
// descriptor. The content descriptor stays the caller's to close.
void Adapt(const HttpRequest& request, const std::string& path, std::string* content_type, int* fd) {
  const bool mms = EqualsNoCase(*content_type, kMmsType);
  if (!mms && (EqualsNoCase(*content_type, kWmlType) || EqualsNoCase(*content_type, "text/vnd.wap.wmlscript") ||
               EqualsNoCase(*content_type, "text/html"))) {
    return;
  }
  std::string profile = FindHandsetProfile(request, true);
  int profile_fd = -1;
  if (!profile.empty()) {
    profile_fd = open(profile.c_str(), O_RDONLY | O_CLOEXEC);
    if (profile_fd >= 0) DebugLogFormat(kTag, "Profile %s", profile.c_str());
  }
  if (mms) {
    if (profile_fd >= 0) ConvertMMSFileForUAProf(fd, profile_fd);
  } else {
    ConvertWAPContentFileForUAProf(request.Head.data(), request.Head.size(), content_type, path, fd, profile_fd);
  }
  if (profile_fd >= 0) close(profile_fd);
}

}  // namespace

std::string GetUAProfHeader(const HttpRequest& request) {
  const std::string* value = request.Header("Profile");
  if (!value) value = request.Header("x-wap-profile");
  if (!value) return "";
  std::string out;
  size_t at = 0;
  while (at < value->size() && IsBlank((*value)[at])) ++at;
  // Reading stops at the first blank or control byte or after 250 characters, and then one
  // surrounding pair of quotes is taken off: "abc" def gives abc.
  for (; at < value->size() && out.size() < kProfileMax; ++at) {
    unsigned char c = static_cast<unsigned char>((*value)[at]);
    if (c <= 32) break;
    out += static_cast<char>(c);
  }
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
  return out;
}

std::string FindHandsetProfile(const HttpRequest& request, bool by_user_agent) {
  char address[kProfileMax + 1];
  std::snprintf(address, sizeof address, "%s", GetUAProfHeader(request).c_str());
  StripQuotes(address);
  // An http address in the header settles the choice: whatever GetLocalUaProfFile returns is the
  // answer, with no fallback to the User-Agent. by_user_agent counts only when no such address was
  // sent.
  if (strncasecmp(address, "http://", 7) == 0) return GetLocalUaProfFile(address);
  if (!by_user_agent) return "";
  const std::string* agent = request.Header("User-Agent");
  return agent ? FindUaMapProfile(agent->c_str()) : "";
}

// Takes the boundary from the file's own first line, as the Content-Type header must name the one
// the body uses. A first line of --abc gives ; boundary="abc" to append to the type. The result is
// empty when nothing can be read or the line does not begin with two dashes.
std::string DrmBoundaryParameter(int fd, size_t line_max) {
  std::string line(line_max, '\0');
  if (lseek(fd, 0, SEEK_SET) < 0) return "";
  ssize_t got = read(fd, line.data(), line.size());
  // Back to the start, because the reply sends the file from the descriptor's position.
  lseek(fd, 0, SEEK_SET);
  if (got <= 0) return "";
  line.resize(static_cast<size_t>(got));
  size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  if (line.size() < 2 || line[0] != '-' || line[1] != '-') return "";
  // The boundary goes into a quoted header value: no quote or control byte.
  std::string boundary;
  for (size_t i = 2; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 32 && c != '"' && c != 127) boundary += static_cast<char>(c);
  }
  return "; boundary=\"" + boundary + "\"";
}

// The tag is the local write time to the second, so it changes once the file is rewritten in a
// later second. The quotes are part of the value.
std::string RetrievalETag(int64_t unix_ms) {
  LocalTime t = ToLocalTime(unix_ms);
  char text[48];
  std::snprintf(text, sizeof text, "\"%04u%02u%02u%02u%02u%02u:0\"", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  return text;
}

void RetrieveMessageFile(MmscPageRequest& page, HttpResponse& reply) {
  const HttpRequest& request = *page.Request;
  // The shared pointer keeps this configuration alive while s refers into it, even if another
  // becomes current meanwhile.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  const std::string store = MmscStoreFolder();
  std::string relative = page.StorePath;
  const std::string id = page.HasRecipientId ? page.RecipientId : "";
  const char* version = VersionText(page.Http11);
  const std::string client = request.ClientAddress;

  // Access is decided before the file is opened. A refusal goes out as a 404 and is logged as
  // FAILED.
  if (!MayRetrieve(page, s, store, relative, id)) {
    WriteMmscNotFound(page.Http11, page.KeepAlive, &reply);
    reply.SetDelay(kRefusalDelayMs);
    LogRetrieval(client, "", id, relative, "FAILED", 0);
    return;
  }
  // A browser that cannot show WML gets the HTML page of the same name.
  std::string path = page.StoreFile;
  if (EndsNoCase(relative, ".WML")) {
    const std::string* accept = request.Header("Accept");
    // page.wml becomes page.HTM, and the swap is made only when that file exists.
    // FindMmscStoreFile may change the name it is given, so a copy is searched and relative stays
    // as it was on a miss. A request without an Accept header counts as one that cannot show WML.
    std::string html = relative.substr(0, relative.size() - 4) + ".HTM";
    std::string html_path;
    if ((!accept || !AcceptNamesWml(*accept)) && !(html_path = FindMmscStoreFile(&html)).empty()) {
      relative = html;
      path = html_path;
    }
  }
  if (path.empty()) path = FindMmscStoreFile(&relative);
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    DebugLogFormat(kTag, "File not found: %s", relative.c_str());
    WriteMmscNotFound(page.Http11, page.KeepAlive, &reply);
    LogRetrieval(client, "", id, relative, "FAILED", 0);
    return;
  }
  // Taken before Adapt, so Last-Modified and the ETag come from the stored file, whatever
  // adaptation puts behind fd.
  const int64_t modified_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;

  // A name without an extension is sent as an MMS message.
  std::string content_type = kMmsType;
  std::string extension = ExtensionOf(relative);
  if (!extension.empty()) {
    char type[256];
    GetContentTypeForExtension(extension.c_str(), type, sizeof type);
    content_type = type;
  }
  if (s.ConvertImages) Adapt(request, path, &content_type, &fd);
  // This follows Adapt, which may have changed the type. The added parameter does not disturb the
  // later tests, which look only for WML and MMS.
  if (EqualsNoCase(content_type, kDrmType)) content_type += DrmBoundaryParameter(fd, kDrmLineMax);
  if (!page.Head) DebugLogFormat(kTag, "Sending %s", path.c_str());
  // Measured again, as adaptation may have left another file in fd. Ranges and Content-Length work
  // on this size.
  const uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

  char date[64];
  FormatHttpDate(ToUtcTime(modified_ms), date, sizeof date);
  const std::string last_modified = date;
  FormatHttpDateFromLocal(GetLocalTimeNow(), date, sizeof date);
  const std::string now = date;
  const std::string etag = RetrievalETag(modified_ms);
  const std::string connection_close = page.KeepAlive ? "" : "Connection: close\r\n";
  Retrieval after{client, relative, id, request.Head, size, false};

  // Not modified: the date asked for is the file's last write, to the second.
  if (const std::string* since = request.Header("If-Modified-Since")) {
    SystemTime asked{};
    ParseHttpDate(since->c_str(), &asked);
    if (SystemTimeToEpochSeconds(asked) == static_cast<int64_t>(st.st_mtim.tv_sec)) {
      std::string head = std::string(version) + " 304 Not Modified\r\n" +
                         (page.KeepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n") + "\r\n";
      DebugLog(kTag, head.c_str());
      reply.WriteBytes(head.data(), head.size());
      close(fd);
      // Logged at once and not marked, as no message bytes go out. The 416 reply and HEAD requests
      // are treated the same way.
      LogRetrieval(client, "", id, relative, "OK", size);
      return;
    }
  }

  ByteRange range;
  if (const std::string* asked = request.Header("Range")) range = ReadByteRange(*asked, size);
  if (range.Kind == ByteRangeKind::Unsatisfiable) {
    std::string head = std::string(version) + " 416 Requested Range Exceeds File Size\r\n" + connection_close;
    AddHeader(&head, "Content-Range", "bytes */" + std::to_string(size));
    AddHeader(&head, "Accept-Ranges", "bytes");
    AddHeader(&head, "ETag", etag);
    head += "\r\n";
    DebugLog(kTag, head.c_str());
    reply.WriteBytes(head.data(), head.size());
    close(fd);
    LogRetrieval(client, "", id, relative, "OK", size);
    return;
  }
  if (range.Kind == ByteRangeKind::Partial) {
    // Both ends are inclusive: bytes 500 to 999 of a 1000-byte file make a length of 500 and a
    // Content-Range of bytes 500-999/1000.
    const uint64_t length = range.Last - range.First + 1;
    std::string head = std::string(version) + " 206 Partial Content\r\n";
    AddHeader(&head, "Content-Type", content_type);
    AddHeader(&head, "Last-Modified", last_modified);
    head += connection_close;
    AddHeader(&head, "Date", now);
    AddHeader(&head, "Accept-Ranges", "bytes");
    AddHeader(&head, "ETag", etag);
    AddHeader(&head, "Content-Range", "bytes " + std::to_string(range.First) + "-" + std::to_string(range.Last) +
                                          "/" + std::to_string(size));
    AddHeader(&head, "Content-Length", std::to_string(length));
    head += "\r\n";
    DebugLog(kTag, head.c_str());
    reply.WriteBytes(head.data(), head.size());
    if (page.Head || lseek(fd, static_cast<off_t>(range.First), SEEK_SET) < 0) {
      close(fd);
      LogRetrieval(client, "", id, relative, "OK", size);
      return;
    }
    // From here the descriptor is left to the reply, while the returns above close it themselves.
    reply.SetFile(fd);
    reply.LimitFile(length);
    // A phone that fetches in pieces is marked on the piece holding the last byte: of 1000 bytes,
    // 500-999 marks and 0-499 does not.
    after.Mark = range.Last + 1 == size;
    reply.OnSent([after](bool whole) { FinishRetrieval(after, whole); });
    return;
  }

  // The whole file.
  auto whole_head = [&](uint64_t length) {
    // The length is a parameter because filling in the recipient's id changes the size of a WML
    // page.
    std::string head = std::string(version) + " 200 OK\r\n";
    AddHeader(&head, "Content-Type", content_type);
    AddHeader(&head, "Last-Modified", last_modified);
    head += connection_close;
    AddHeader(&head, "Accept-Ranges", "bytes");
    AddHeader(&head, "ETag", etag);
    AddHeader(&head, "Date", now);
    AddHeader(&head, "Content-Length", std::to_string(length));
    head += "\r\n";
    return head;
  };
  if (page.Head) {
    std::string head = whole_head(size);
    DebugLog(kTag, head.c_str());
    reply.WriteBytes(head.data(), head.size());
    close(fd);
    LogRetrieval(client, "", id, relative, "OK", size);
    return;
  }
  after.Mark = true;
  if (EqualsNoCase(content_type, kWmlType) && !id.empty()) {
    // The page names its reader: the id goes in as XML text.
    const std::string value = XmlEscaped(id, kXmlDropControls);
    std::string text;
    text.resize(size);
    ssize_t got = pread(fd, text.data(), text.size(), 0);
    close(fd);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // Counting first gives the buffer its size. A 100-byte page with two 10-byte tags and a
    // 12-character value gets 100 + 24 + 1 = 125 bytes, and the filled text is 104 long.
    size_t tags = 0;
    for (const char* at = text.data(); (at = FindNoCaseInBuffer(at, kMsisdnTag, text.data() + text.size() - at));
         at += sizeof kMsisdnTag - 1) {
      ++tags;
    }
    std::vector<char> buffer(text.size() + tags * value.size() + 1, '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    ReplaceTag(buffer.data(), kMsisdnTag, value.c_str(), buffer.size());
    const size_t length = std::strlen(buffer.data());
    std::string head = whole_head(length);
    DebugLog(kTag, head.c_str());
    reply.WriteBytes(head.data(), head.size());
    reply.WriteBytes(buffer.data(), length);
  } else if (EqualsNoCase(content_type, kMmsType) && !id.empty()) {
    // The PDU as the recipient's phone version knows it: the first block is
    // rewritten (and the length with it), the rest of the file follows.
    const uint8_t phone_version = GetRecipientMMSVersion(relative.c_str(), id.c_str());
    std::string head = whole_head(size);
    // The callback takes two pieces at most and then returns false to stop the sender. The first
    // is logged, as the head is in the other branches.
    int pieces = 0;
    SendMMSFileSetVersionTo(fd, head.c_str(), phone_version, [&](const char* data, size_t length) {
      if (pieces == 0) DebugLog(kTag, std::string(data, length).c_str());
      reply.WriteBytes(data, length);
      return ++pieces < 2;
    });
    if (pieces == 0) {
      // Nothing could be read: the file goes as it is.
      lseek(fd, 0, SEEK_SET);
      reply.WriteBytes(head.data(), head.size());
    }
    // The sender has moved the descriptor past what it read, so only the rest follows: with 4096
    // of 10000 bytes consumed, 5904 are left. A failed seek or a position at the end leaves 0.
    off_t at = lseek(fd, 0, SEEK_CUR);
    reply.SetFile(fd);
    reply.LimitFile(at >= 0 && static_cast<uint64_t>(at) < size ? size - static_cast<uint64_t>(at) : 0);
  } else {
    std::string head = whole_head(size);
    DebugLog(kTag, head.c_str());
    reply.WriteBytes(head.data(), head.size());
    reply.SetFile(fd);
    // Holds the body to the announced Content-Length even if the file grows meanwhile.
    reply.LimitFile(size);
  }
  // Reached by all three forms of the whole-file reply. The record is copied into the callback, so
  // marking and logging wait for the outcome of the transfer.
  reply.OnSent([after](bool whole) { FinishRetrieval(after, whole); });
}

void InstallMessageRetrieval() { SetMmscPageHandler(MmscPage::Retrieve, RetrieveMessageFile); }
