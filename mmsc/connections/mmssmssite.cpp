/*
 * Takes each request through a fixed series of gates: a bare name in the target goes out as a
 * static file, otherwise number and code are collected, checked for form, charged one try and
 * looked up in the store, and then a part or the page is sent. The counts of tries and the
 * retrieval marker are shared between requests under one mutex. The try must be taken before the
 * lookup and given back after a page was found. Marking and logging wait for the reply's sent
 * callback, because only then is it known whether the file went out whole.
 */
#include "mmsc/connections/mmssmssite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/contenttypes.h"
#include "common/debuglog.h"
#include "mmsc/connections/clientlists.h"
#include "mmsc/connections/mmscauth.h"
#include "mmsc/connections/mmsretrieval.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/adaptation.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnectionMMSSMS";
constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr char kInvalidCode[] = "Invalid Code";
constexpr char kWmlType[] = "text/vnd.wap.wml";
constexpr size_t kNumberMax = 100;
constexpr size_t kCodeMax = 100;
constexpr size_t kRefMax = 250;
constexpr size_t kDrmLineMax = 2048;
constexpr size_t kContentTypeMax = 250;
constexpr size_t kNumberSize = 501;
// Counts kept at most; past windows go first when the table is full.
constexpr size_t kGuardEntriesMax = 100000;

std::mutex g_mutex;
MmsSmsRetrievalMarker g_marker;

// SinceMs is the time of the first try and is not moved by later ones. Count also holds tries
// whose lookup is still running.
struct WrongCodes {
  int64_t SinceMs = 0;
  uint32_t Count = 0;
};
std::map<std::string, WrongCodes> g_wrong_codes;

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Cuts the value at max bytes. A missing and an empty parameter both give an empty string, so a
// caller that must tell them apart asks request.Param itself.
std::string Param(const HttpRequest& request, const char* name, size_t max) {
  const HttpParam* p = request.Param(name);
  if (!p) return "";
  return p->Value.substr(0, std::min(p->Value.size(), max));
}

// The name as it is in folder, without regard to case; empty when absent.
std::string FoundName(const std::string& folder, const std::string& name) {
  // The exact spelling is tried first, so the folder is searched only when the case differs. The
  // folder must end in "/" because the names are simply joined.
  struct stat st;
  if (stat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return name;
  char found[256];
  if (!FindNameNoCase(folder.c_str(), name.c_str(), found, sizeof found)) return "";
  if (stat((folder + found).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return found;
}

// The type and size come from the open descriptor, so they belong to the very file that is sent
// even if the path is replaced meanwhile. On failure -1 is returned and size stays untouched.
int OpenFile(const std::string& path, uint64_t* size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return -1;
  }
  if (fd >= 0) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

std::string ContentTypeOf(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "application/unknown";
  char type[256];
  GetContentTypeForExtension(name.c_str() + dot, type, sizeof type);
  return type;
}

void WriteNotFound(HttpResponse& reply) {
  DebugLog(kTag, "HTTP/1.0 404 Not Found");
  reply.WriteBytes(kNotFound, sizeof kNotFound - 1);
}

void WriteFileReply(HttpResponse& reply, const std::string& content_type, int fd, uint64_t size) {
  // The fixed text and a 20-digit length need fewer than 80 bytes, so a type of kContentTypeMax
  // characters still leaves the closing blank line intact.
  char head[kContentTypeMax + 128];
  std::snprintf(head, sizeof head, "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %llu\r\n\r\n",
                content_type.c_str(), static_cast<unsigned long long>(size));
  DebugLog(kTag, head);
  reply.WriteBytes(head, std::strlen(head));
  reply.SetFile(fd);
  // The limit equals the announced Content-Length, so a file that grows after it was measured does
  // not add bytes to the body.
  reply.LimitFile(size);
}

void ServeStatic(const std::string& store, const std::string& name, HttpResponse& reply) {
  // The name is checked before the folder is touched; a refused name ends in the same 404 as a
  // missing file.
  std::string found = IsMmsSmsStaticName(name) ? FoundName(store, name) : "";
  uint64_t size = 0;
  int fd = found.empty() ? -1 : OpenFile(store + found, &size);
  if (fd < 0) {
    WriteNotFound(reply);
    return;
  }
  WriteFileReply(reply, ContentTypeOf(found), fd, size);
}

void ServeLogin(const std::string& store, bool wml, const std::string& error, const std::string& number,
                const std::string& code, HttpResponse& reply) {
  std::string found = FoundName(store, wml ? "LOGIN.WML" : "LOGIN.HTM");
  std::string text;
  if (found.empty() || !ReadWholeFile((store + found).c_str(), &text)) {
    WriteNotFound(reply);
    return;
  }
  // Filling in the error, number and code changes the length, so Content-Length is taken from the
  // filled page and not from the template.
  std::string page = FillMmsSmsLoginPage(text, error, number, code);
  char head[160];
  std::snprintf(head, sizeof head, "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\n\r\n",
                wml ? kWmlType : "text/html", page.size());
  DebugLog(kTag, head);
  reply.WriteBytes(head, std::strlen(head));
  reply.WriteBytes(page.data(), page.size());
}

// The file of a page or a part, adapted to the handset where it is media.
void ServeMessageFile(const HttpRequest& request, bool wml, const std::string& path, int fd, uint64_t size,
                      HttpResponse& reply) {
  // Only the last path component is passed, so a dot in a folder name is not taken for the start
  // of an extension.
  std::string content_type = ContentTypeOf(path.substr(path.rfind('/') + 1));
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  if (config->Values.ConvertImages && !EqualsNoCase(content_type, kWmlType) &&
      !EqualsNoCase(content_type, "text/vnd.wap.wmlscript") && !EqualsNoCase(content_type, "text/html")) {
    // The User-Agent is consulted only for clients that get WML; others need a profile address in
    // their headers.
    std::string profile = FindHandsetProfile(request, wml);
    int profile_fd = profile.empty() ? -1 : open(profile.c_str(), O_RDONLY | O_CLOEXEC);
    if (!profile.empty()) DebugLogFormat(kTag, "Profile %s", profile.c_str());
    ConvertWAPContentFileForUAProf(request.Head.data(), request.Head.size(), &content_type, path, &fd, profile_fd);
    if (profile_fd >= 0) close(profile_fd);
    // The conversion can replace both the descriptor and the type, so the size is measured again;
    // the old one could contradict the body.
    struct stat st;
    if (fstat(fd, &st) == 0) size = static_cast<uint64_t>(st.st_size);
  }
  // Tested after the conversion because that may have changed the type.
  if (EqualsNoCase(content_type, "application/vnd.oma.drm.message")) {
    content_type += DrmBoundaryParameter(fd, kDrmLineMax);
    if (content_type.size() > kContentTypeMax) content_type.resize(kContentTypeMax);
  }
  WriteFileReply(reply, content_type, fd, size);
}

}  // namespace

void SetMmsSmsRetrievalMarker(MmsSmsRetrievalMarker marker) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_marker = std::move(marker);
}

// With the limit of 10, tries 1 to 10 pass and the eleventh is refused without raising the count.
// The window is not extended by refusals: 3,600,000 ms after the first try the name starts afresh.
bool TakeMmsSmsCodeTry(const std::string& page_name, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_wrong_codes.find(page_name);
  if (it != g_wrong_codes.end() && now_ms - it->second.SinceMs >= kMmsSmsWrongCodeWindowMs) {
    g_wrong_codes.erase(it);
    it = g_wrong_codes.end();
  }
  if (it != g_wrong_codes.end()) {
    if (it->second.Count >= kMmsSmsWrongCodesMax) return false;
    ++it->second.Count;
    return true;
  }
  if (g_wrong_codes.size() >= kGuardEntriesMax) {
    for (auto old = g_wrong_codes.begin(); old != g_wrong_codes.end();) {
      old = now_ms - old->second.SinceMs >= kMmsSmsWrongCodeWindowMs ? g_wrong_codes.erase(old) : std::next(old);
    }
    // Still full: another name's count starts over rather than the map
    // growing without end.
    if (g_wrong_codes.size() >= kGuardEntriesMax) g_wrong_codes.erase(g_wrong_codes.begin());
  }
  // The count starts at 1 because the current try is already charged.
  g_wrong_codes[page_name] = WrongCodes{now_ms, 1};
  return true;
}

void ReturnMmsSmsCodeTry(const std::string& page_name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_wrong_codes.find(page_name);
  // The entry stays even at zero, so its window keeps running. Nine wrong codes and a right one go
  // to 10 and back to 9. The test against zero keeps the unsigned count from wrapping if it was
  // restarted in between.
  if (it != g_wrong_codes.end() && it->second.Count > 0) --it->second.Count;
}

void ClearMmsSmsWrongCodes() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_wrong_codes.clear();
}

void ThreadProcessConnectionMMSSMS(MmscPageRequest& page, HttpResponse& reply) {
  const HttpRequest& request = *page.Request;
  DebugLogFormat(kTag, "Processing connection from %s...", request.ClientAddress);
  const std::string store = GetMmsSmsDataDir();
  const std::string target = MmsSmsSiteTarget(request.Target);
  DebugLog(kTag, target.c_str());
  if (!target.empty() && target.find_first_of("/\\?") == std::string::npos) {
    ServeStatic(store, target, reply);
    return;
  }
  const std::string* accept = request.Header("Accept");
  const bool wml = accept && ChooseMmsSmsWml(*accept);
  std::string number = Param(request, "PhoneNumber", kNumberMax);
  const std::string code = Param(request, "Code", kCodeMax);
  const std::string ref = Param(request, "Ref", kRefMax);
  const MmscSettingsRecord& s = CurrentMmscConfig()->Values;
  // A number in the form wins over the header, which is read only when the client's address is an
  // allowed gateway.
  if (number.empty() && s.MSISDNHeader[0] && IsMSISDNGatewayAllowed(request.ClientAddress)) {
    char header_number[kNumberSize];
    if (ParseMsisdnHeader(request, header_number, sizeof header_number)) {
      MakeInternationalNumber(header_number, sizeof header_number);
      number = std::string(header_number).substr(0, kNumberMax);
    }
  }
  // A first visit (no form sent) gets the login page without an error.
  if (!request.Param("PhoneNumber") && !request.Param("Code")) {
    ServeLogin(store, wml, "", number, code, reply);
    return;
  }
  // Malformed input is turned away before a path is built from it, and costs no try.
  if (!IsMmsSmsPhoneNumber(number) || !IsMmsSmsCode(code)) {
    ServeLogin(store, wml, kInvalidCode, number, code, reply);
    return;
  }
  const std::string page_path = MmsSmsPagePath(number, code);
  // Code 1234 and a number ending in 900123 give "12/34/900123": the first six characters are the
  // folder, the rest the page name. The name lacks the code, so all codes tried for one number
  // share a count.
  const std::string page_name = page_path.substr(6);
  const int64_t now = ClockNowMs();
  if (!TakeMmsSmsCodeTry(page_name, now)) {
    DebugLogFormat(kTag, "Too many wrong codes for %s", page_name.c_str());
    ServeLogin(store, wml, kInvalidCode, number, code, reply);
    return;
  }
  const std::string folder = store + page_path.substr(0, 6);
  // Both forms are looked up because either one proves the code right, whichever the client
  // prefers.
  const std::string wml_page = FoundName(folder, page_name + ".WML");
  const std::string html_page = FoundName(folder, page_name + ".HTM");
  if (wml_page.empty() && html_page.empty()) {
    ServeLogin(store, wml, kInvalidCode, number, code, reply);
    return;
  }
  // A right code costs no try.
  ReturnMmsSmsCodeTry(page_name);
  if (!ref.empty()) {
    // A part of a page that exists; nothing is marked.
    std::string part_folder = folder + page_name + "/";
    std::string found = IsMmsSmsPartName(ref) ? FoundName(part_folder, ref) : "";
    uint64_t size = 0;
    int fd = found.empty() ? -1 : OpenFile(part_folder + found, &size);
    if (fd < 0) {
      WriteNotFound(reply);
      return;
    }
    ServeMessageFile(request, wml, part_folder + found, fd, size, reply);
    return;
  }
  // There is no fallback to the other form: a WML client whose page exists only as HTM gets the
  // login page, though its try was given back.
  const std::string& chosen = wml ? wml_page : html_page;
  uint64_t size = 0;
  int fd = chosen.empty() ? -1 : OpenFile(folder + chosen, &size);
  if (fd < 0) {
    ServeLogin(store, wml, kInvalidCode, number, code, reply);
    return;
  }
  ServeMessageFile(request, wml, folder + chosen, fd, size, reply);
  // A HEAD request sets no callback, so it neither marks the page nor writes a log line.
  if (page.Head) return;
  const std::string client = request.ClientAddress;
  const std::string logged = page_path.substr(0, 6) + chosen;
  // Everything is captured by value because the callback may run after this function's locals are
  // gone. The size is that of the stored file, not of a converted one.
  reply.OnSent([client, page_path, logged, size](bool whole) {
    char recipient[kMmsSmsTextSize] = "";
    char sender[kMmsSmsTextSize] = "";
    if (whole) {
      MmsSmsRetrievalMarker marker;
      {
        // The marker is copied under the lock and called outside it, so slow store work does not
        // hold up the counting of tries.
        std::lock_guard<std::mutex> lock(g_mutex);
        marker = g_marker;
      }
      if (marker) marker(page_path.c_str(), recipient, sender);
      recipient[sizeof recipient - 1] = sender[sizeof sender - 1] = '\0';
    } else {
      DebugLogFormat(kTag, "Sending %s ended early", logged.c_str());
    }
    WriteMMSCLog("MMSRETRIEVE", client.c_str(), sender, recipient, logged.c_str(), whole ? "OK" : "FAILED",
                 static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size));
  });
}

void InstallMmsSmsSite() { SetMmscPageHandler(MmscPage::MmsSmsSite, ThreadProcessConnectionMMSSMS); }
