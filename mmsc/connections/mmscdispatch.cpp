/*
 * Turns one web request into a call of one page handler or into an error reply.
 * ThreadProcessConnection checks the client, fills an MmscPageRequest and picks the PDU, POST or
 * GET dispatch by method and content type. The prefix tables are tried in order, and a GET that
 * fits none of them is resolved to a file of the store. The same MmscPageRequest travels down the
 * whole path, and handlers see what the dispatchers put in it. Handlers and the reply writer are
 * process-wide, guarded by one mutex, and have to be set before their requests come in, else the
 * client gets a 501.
 */
#include "mmsc/connections/mmscdispatch.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/dates.h"
#include "common/debuglog.h"
#include "common/xmlescape.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/connections/clientlists.h"
#include "mmsc/connections/mmsccredentials.h"
#include "mmsc/connections/storetarget.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/clock.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "store/binders.h"
#include "store/queuedirs.h"
#include "store/queuescan.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";
constexpr uint8_t kMessageTypeField = 0x8C;
constexpr uint8_t kVersionField = 0x8D;
constexpr uint8_t kSendReq = 0x80;
constexpr uint8_t kDeliveryInd = 0x86;
constexpr uint8_t kForwardReq = 0x89;
constexpr uint8_t kReadRecInd = 0x87;
// A refused reply text waits like a refused retrieval, so that guessing
// recipient ids is slow.
constexpr uint64_t kRefusalDelayMs = 5000;
constexpr size_t kLoggedRequestBytes = 2048;
// Holds as long as MmsSmsSite is the last enumerator: a page added after it would index past the
// end of g_pages.
constexpr int kPageCount = static_cast<int>(MmscPage::MmsSmsSite) + 1;

// Guards g_pages and g_reply_writer. Readers copy the function under the lock and call it after
// release, so a slow page holds up no other request and a handler may itself set handlers.
std::mutex g_mutex;
MmscPageHandler g_pages[kPageCount];
MmscReplyTextWriter g_reply_writer;

// Folds only A to Z, whatever the locale, which suits protocol words and paths.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An empty prefix matches any text.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsNoCase(a, b); }

const char* VersionText(bool http11) { return http11 ? "HTTP/1.1" : "HTTP/1.0"; }

const char* ConnectionLine(bool keep_alive) { return keep_alive ? "Connection: Keep-Alive" : "Connection: close"; }

std::string HttpDateNow() {
  char date[64];
  FormatHttpDateFromLocal(GetLocalTimeNow(), date, sizeof date);
  return date;
}

// Runs the page's handler on this thread, or writes a 501 page when none is set. The request's
// KeepAlive must be final before the call, since the 501 reply states it.
void CallPage(MmscPage page, MmscPageRequest& request, HttpResponse& reply) {
  MmscPageHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    handler = g_pages[static_cast<int>(page)];
  }
  DebugLogFormat(kTag, "Request for %s", MmscPageName(page));
  if (handler) {
    handler(request, reply);
    return;
  }
  reply.WriteLine(std::string(VersionText(request.Http11)) + " 501 Not Implemented");
  reply.WriteLine("Content-Type: text/html");
  reply.WriteLine(ConnectionLine(request.KeepAlive));
  reply.WriteLine("");
  reply.WriteLine("<HTML><HEAD><TITLE>Not Implemented</TITLE></HEAD><BODY>");
  reply.WriteLine(std::string("ERROR:  ") + MmscPageName(page) + " is not available.");
  reply.WriteLine("</BODY></HTML>");
}

// Runs before an MmscPageRequest exists, so the version and the closing of the connection are
// fixed here instead of taken from the request.
void RefuseClient(const HttpRequest& request, HttpResponse& reply) {
  DebugLogFormat(kTag, "Connection not allowed from %s...\n", request.ClientAddress);
  reply.WriteLine("HTTP/1.0 403 Forbidden");
  reply.WriteLine("Content-Type: text/html");
  reply.WriteLine("Connection: close");
  reply.WriteLine("");
  reply.WriteLine("<HTML><HEAD><TITLE>");
  reply.WriteLine("Connection not allowed");
  reply.WriteLine("</TITLE></HEAD><BODY>");
  reply.WriteLine(std::string("ERROR:  Connection not allowed from ") + request.ClientAddress + ".");
  reply.WriteLine("</BODY></HTML>");
}

// Clears KeepAlive to agree with the "Connection: close" it writes. Date and Expires carry the
// same time, so the error page is stale at once and is not cached.
void UnknownRequest(MmscPageRequest& page, HttpResponse& reply) {
  page.KeepAlive = false;
  std::string date = HttpDateNow();
  reply.WriteLine("HTTP/1.0 500 Internal Error");
  reply.WriteLine("Content-Type: text/html");
  reply.WriteLine("Connection: close");
  reply.WriteLine("Date: " + date);
  reply.WriteLine("Expires: " + date);
  reply.WriteLine("");
  reply.WriteLine("<HTML><HEAD><TITLE>");
  reply.WriteLine("Unknown Request");
  reply.WriteLine("</TITLE></HEAD><BODY><H1>");
  reply.WriteLine("Unknown request:  content type is unknown");
  reply.WriteLine("</H1></BODY></HTML>");
}

// The pages that end the connection, and the one that keeps the rule.
struct PagePrefix {
  // Compared without regard to case and only as a prefix, so "/USER" also takes "/users/list". The
  // first matching entry wins, which matters when one prefix begins another.
  const char* Prefix;
  MmscPage Page;
  bool Closes;
};
// "/PROVISION?" includes the question mark, so a GET of plain "/provision" matches nothing here
// and goes on to the store lookup.
constexpr PagePrefix kGetPages[] = {
    {"/ADMIN", MmscPage::Admin, true},       {"/PASSWORD", MmscPage::Password, true},
    {"/SIGNUP", MmscPage::Signup, true},     {"/USER", MmscPage::User, true},
    {"/PROVISION?", MmscPage::Provision, true}, {"/mm7", MmscPage::Mm7, false},
};
constexpr PagePrefix kPostPages[] = {
    {"/ADMIN", MmscPage::Admin, true},   {"/PASSWORD", MmscPage::Password, true},
    {"/SIGNUP", MmscPage::Signup, true}, {"/USER", MmscPage::User, true},
    // A provisioning form posted reaches the API like its query form.
    {"/PROVISION", MmscPage::Provision, true}, {"/mm7", MmscPage::Mm7, false},
};

// Returns false with nothing written, which leaves the caller free to try another route or write
// its own error. A closing page has KeepAlive cleared before its handler runs, so the handler can
// state it in its headers.
template <size_t N>
bool DispatchByPrefix(const PagePrefix (&table)[N], MmscPageRequest& page, HttpResponse& reply) {
  for (const PagePrefix& p : table) {
    if (!StartsNoCase(page.Target, p.Prefix)) continue;
    if (p.Closes) page.KeepAlive = false;
    CallPage(p.Page, page, reply);
    return true;
  }
  return false;
}

void PostDispatch(MmscPageRequest& page, HttpResponse& reply) {
  // The target as sent, right after the method.
  page.Target = page.Request->Target;
  if (!DispatchByPrefix(kPostPages, page, reply)) UnknownRequest(page, reply);
}

}  // namespace

// The result ends in "/" unless the settings give no folder, so a relative path can be appended
// directly. An empty result stays empty rather than becoming "/", which would make the root
// directory the store.
std::string MmscStoreFolder() {
  char folder[kQueueFolderSize] = "";
  GetMMSCDataDir(folder);
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when the store path names a regular file that is inside the store
// folder once links are followed.
bool IsFileInStore(const std::string& store, const std::string& relative) {
  char real_store[PATH_MAX];
  char real_file[PATH_MAX];
  // realpath fails for a path that does not exist, so a missing folder or file ends here with
  // false.
  if (!realpath(store.c_str(), real_store)) return false;
  if (!realpath((store + relative).c_str(), real_file)) return false;
  // The closing slash keeps a sibling folder out: with root "/data/mms/", the file "/data/mms2/a"
  // does not match, while "/data/mms" without the slash would let it through.
  std::string root = real_store;
  if (root.empty() || root.back() != '/') root += '/';
  return std::strncmp(real_file, root.c_str(), root.size()) == 0 && IsRegularFile(real_file);
}

// The folder of the program's own shipped store files.
std::string ProgramStoreFolder() { return std::string(ProgramDirectory()) + "MMSCDATA/"; }

// The name as found in folder: as written, else its last segment without
// regard to case. Empty when neither is a file inside the folder.
std::string FindInFolder(const std::string& folder, const std::string& relative) {
  if (IsFileInStore(folder, relative)) return relative;
  size_t slash = relative.rfind('/');
  // Only the last segment is matched without case; the folders before it must be spelled as on
  // disk. For "in/Pic.JPG" dir is the folder plus "in/" and name is "Pic.JPG"; if the disk has
  // "pic.jpg", the result is "in/pic.jpg".
  std::string dir = folder + (slash == std::string::npos ? "" : relative.substr(0, slash + 1));
  std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  char found[256];
  // The name is empty when the path ends in "/", and a folder is never a result.
  if (name.empty() || !FindNameNoCase(dir.c_str(), name.c_str(), found, sizeof found)) return "";
  std::string real = relative.substr(0, slash == std::string::npos ? 0 : slash + 1) + found;
  // The name found is tested again, because it may be a directory or a link that leads out of the
  // folder.
  return IsFileInStore(folder, real) ? real : "";
}

}  // namespace

// The store folder comes first, so a file there hides a shipped one of the same name. On success
// the relative path is rewritten to the spelling on disk and the full path is returned; on failure
// it is left as it was.
std::string FindMmscStoreFile(std::string* relative) {
  for (const std::string& folder : {MmscStoreFolder(), ProgramStoreFolder()}) {
    std::string found = FindInFolder(folder, *relative);
    if (found.empty()) continue;
    *relative = found;
    return folder + found;
  }
  return "";
}

// Looks the id up in the status file that lies beside the message under the same name, such as
// "in/0001.INI" for "in/0001.mms". An empty id, a missing status file or an empty status value all
// give false.
bool IsRecipientOfMessage(const std::string& store, const std::string& relative, const std::string& id) {
  if (id.empty()) return false;
  // A dot counts as the start of an extension only after the last slash: in "a.b/msg" the dot is
  // at 1 and the slash at 3, so the stem is the whole path.
  size_t slash = relative.rfind('/');
  size_t dot = relative.rfind('.');
  std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                         ? relative.substr(0, dot)
                         : relative;
  for (const char* extension : {".INI", ".ini"}) {
    std::string status = store + stem + extension;
    if (!IsFileInStore(store, stem + extension)) continue;
    IniFile ini = IniReadFile(status.c_str());
    std::string value;
    // The first status file that exists decides; ".ini" is not read when ".INI" is there but lacks
    // the id.
    return ini.Find("Recipient Status", id.c_str(), &value) && !value.empty();
  }
  return false;
}

// Always true while the setting is off. Otherwise the header must be configured, the sender must
// be an allowed gateway and a number must be found, and each failure counts as no match.
bool NumberHeaderNamesRecipient(const HttpRequest& request, const MmscSettingsRecord& settings,
                                const std::string& id) {
  if (!settings.MSISDNHeaderRequiredForReceive) return true;
  DebugLog(kTag, "MSISDNHeaderRequiredForReceive=Yes");
  char number[kMmscMsisdnSize];
  // The order matters: number is uninitialized until ParseMsisdnHeader has succeeded, and the
  // header is not parsed for an address that is no allowed gateway.
  if (settings.MSISDNHeader[0] == '\0' || !IsMSISDNGatewayAllowed(request.ClientAddress) ||
      !ParseMsisdnHeader(request, number, sizeof number)) {
    return false;
  }
  MakeInternationalNumber(number, sizeof number);
  std::string_view a(number);
  std::string_view b(id);
  // Only the last six characters are compared, so national and international forms agree:
  // "+15551234567" and "5551234567" both give "234567". A shorter text is compared whole, so
  // "4567" does not match "234567".
  if (a.size() > 6) a = a.substr(a.size() - 6);
  if (b.size() > 6) b = b.substr(b.size() - 6);
  return EqualsNoCase(a, b);
}

namespace {

// Checks the sender, passes the text to the writer and answers with a WML page. The writer is not
// called until both checks have passed.
void ReplyText(MmscPageRequest& page, const MmscStoreTarget& target, const std::string& store, HttpResponse& reply) {
  DebugLogFormat(kTag, "Reply text for %s", target.Path.c_str());
  // The temporary configuration pointer lives until the whole condition is evaluated, so the
  // reference to its Values stays valid during the call.
  if (!IsRecipientOfMessage(store, target.Path, target.RecipientId) ||
      !NumberHeaderNamesRecipient(*page.Request, CurrentMmscConfig()->Values, target.RecipientId)) {
    DebugLog(kTag, "Reply text refused: the id is no recipient of the message");
    // The same 404 as for a missing file, so the reply does not tell whether the message exists;
    // only the delay is added.
    WriteMmscNotFound(page.Http11, page.KeepAlive, &reply);
    reply.SetDelay(kRefusalDelayMs);
    return;
  }
  MmscReplyTextWriter writer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    writer = g_reply_writer;
  }
  if (!writer) {
    reply.WriteLine(std::string(VersionText(page.Http11)) + " 501 Not Implemented");
    reply.WriteLine("Content-Type: text/html");
    reply.WriteLine(ConnectionLine(page.KeepAlive));
    reply.WriteLine("");
    reply.WriteLine("<HTML><HEAD><TITLE>Not Implemented</TITLE></HEAD><BODY>");
    reply.WriteLine("ERROR:  WriteReplyTextMessage is not available.");
    reply.WriteLine("</BODY></HTML>");
    return;
  }
  // A refusal by the writer is still a 200: the outcome stands in the page, where a WAP browser
  // can show it.
  bool accepted = writer(target.Path.c_str(), target.RecipientId.c_str(), target.ReplyText.c_str()) != 0;
  std::string body = ReplyTextPage(accepted, target.Path, target.RecipientId);
  reply.WriteLine(std::string(VersionText(page.Http11)) + " 200 OK");
  reply.WriteLine(ConnectionLine(page.KeepAlive));
  reply.WriteLine("Content-Type: text/vnd.wap.wml");
  // Counts the bytes of the finished body, which WriteBytes then sends unchanged; a WriteLine here
  // could make the length wrong.
  reply.WriteLine("Content-Length: " + std::to_string(body.size()));
  reply.WriteLine("");
  reply.WriteBytes(body.data(), body.size());
}

// Expands a short link, resolves the target to a store path and ends in a reply text, a 404 or the
// Retrieve page.
void StoreDispatch(MmscPageRequest& page, HttpResponse& reply) {
  std::string target = page.Target;
  std::string id;
  if (ShortLinkId(target, &id)) {
    // The database library is loaded at the first short link. The pointer may still be null
    // afterwards, and the link is then treated as an ordinary path.
    if (!Oxeldb.sqlShortURLGet) LoadSQLLibrary();
    auto get = Oxeldb.sqlShortURLGet;
    // One buffer serves as input and output: it holds the id going in and the stored target coming
    // back. An overlong id is cut to fit.
    char buffer[OXELDB_TARGET_SIZE];
    std::snprintf(buffer, sizeof buffer, "%s", id.c_str());
    if (get && get(buffer, buffer)) {
      buffer[sizeof buffer - 1] = '\0';
      // A stored target passes the same rules as one sent.
      target = std::string(DropAbsoluteUrl(buffer));
      // A stored target may be a bare path such as "in/a.mms"; the slash gives it the form of a
      // request target.
      if (target.empty() || target.front() != '/') target.insert(0, "/");
      DebugLogFormat(kTag, "Short link %s is %s", id.c_str(), target.c_str());
    }
  }
  const std::string store = MmscStoreFolder();
  MmscStoreTarget resolved;
  bool ok = ResolveStoreTarget(
      target,
      [](const std::string& relative) {
        // Works on a copy because FindMmscStoreFile rewrites its argument, and the probe should
        // only answer whether the file exists.
        std::string name = relative;
        return !FindMmscStoreFile(&name).empty();
      },
      &resolved);
  if (resolved.Converted) {
    DebugLogFormat(kTag, "Converted request %s to %s?%s", resolved.ConvertedFrom.c_str(), resolved.Path.c_str(),
                   resolved.Query.c_str());
  }
  // A HEAD request must not send a message, so it goes on to the file lookup even when it carries
  // a reply text.
  if (ok && resolved.HasReplyText && !page.Head) {
    ReplyText(page, resolved, store, reply);
    return;
  }
  // The lookup also corrects the case in resolved.Path, so StorePath below is the name on disk.
  std::string file = ok ? FindMmscStoreFile(&resolved.Path) : "";
  if (file.empty()) {
    // A path refused is named as it was sent, escapes and all.
    std::string named = resolved.Path;
    if (named.empty()) {
      // Drops one leading slash and stops at the first blank or control character, so "/x/../y" is
      // logged as "x/../y".
      size_t from = target.empty() || target.front() != '/' ? 0 : 1;
      size_t end = from;
      while (end < target.size() && static_cast<unsigned char>(target[end]) > 32) ++end;
      named = target.substr(from, end - from);
    }
    DebugLogFormat(kTag, "File not found: %s", named.c_str());
    WriteMmscNotFound(page.Http11, page.KeepAlive, &reply);
    WriteMMSCLog("MMSRETRIEVE", page.Request->ClientAddress, "", resolved.RecipientId.c_str(), named.c_str(),
                 "FAILED", 0);
    return;
  }
  page.StorePath = resolved.Path;
  page.StoreFile = file;
  page.HasRecipientId = resolved.HasRecipientId;
  page.RecipientId = resolved.RecipientId;
  CallPage(MmscPage::Retrieve, page, reply);
}

void GetDispatch(MmscPageRequest& page, HttpResponse& reply) {
  page.Head = EqualsNoCase(page.Request->Method, "HEAD");
  page.Target = std::string(DropAbsoluteUrl(page.Request->Target));
  if (DispatchByPrefix(kGetPages, page, reply)) return;
  StoreDispatch(page, reply);
}

// The value byte of a PDU header field, or 0 when it is not there.
uint8_t PduFieldByte(const std::string& body, uint8_t code) {
  // The value is the second byte of the copied field, so a length below 2 means there is none. A
  // value of 0 cannot be told from a missing field.
  uint8_t field[8];
  uint32_t length = 0;
  if (!FindMMSHeader(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()), code, field,
                     &length, sizeof field) ||
      length < 2) {
    return 0;
  }
  return field[1];
}

// An MMS PDU: false when it has no message type (then the POST dispatch
// takes it).
bool MmsPduDispatch(MmscPageRequest& page, HttpResponse& reply, const MmscSettingsRecord& settings) {
  DebugLog(kTag, "Got application/vnd.wap.mms-message");
  const std::string& body = page.Request->Body;
  page.MessageType = PduFieldByte(body, kMessageTypeField);
  // Returns before the target or the credentials are set and before anything is written, so the
  // POST dispatch starts with a clean reply.
  if (page.MessageType == 0) return false;
  uint8_t version = PduFieldByte(body, kVersionField);
  // A missing version takes the configured default, and the result is then held to 0x90 through
  // 0x93. A default of 0 thus ends as 0x90, and a client's 0x95 as 0x93.
  if (version == 0) version = settings.DefaultMMSVersion;
  if (version < 0x90) version = 0x90;
  if (version > 0x93) version = 0x93;
  page.PduVersion = version;
  page.Target = std::string(DropAbsoluteUrl(page.Request->Target));
  // The message type chooses the authentication steps. Other types reach the handler with
  // page.Auth as it was initialized, so the handler must not take it as the result of a check.
  switch (page.MessageType) {
    case kSendReq:
    case kForwardReq:
    case kReadRecInd:
      AuthenticateMmscClient(*page.Request, version, MmscAuthSteps::Submission, &page.Auth);
      break;
    case kDeliveryInd:
      AuthenticateMmscClient(*page.Request, version, MmscAuthSteps::DeliveryReport, &page.Auth);
      break;
    default:
      break;
  }
  // Called whatever the authentication gave; accepting or refusing the client is left to the
  // handler, which reads page.Auth.
  CallPage(MmscPage::MmsPdu, page, reply);
  return true;
}

}  // namespace

// These names appear in the debug log and in the text of the 501 page.
const char* MmscPageName(MmscPage page) {
  switch (page) {
    case MmscPage::MmsPdu: return "ProcessMMSRequest";
    case MmscPage::Retrieve: return "RetrieveMessageFile";
    case MmscPage::Admin: return "ProcessAdminRequest";
    case MmscPage::Password: return "ProcessPasswordRequest";
    case MmscPage::Signup: return "ProcessSignupRequest";
    case MmscPage::User: return "ProcessUserRequest";
    case MmscPage::Provision: return "ProcessProvisionRequest";
    case MmscPage::Mm7: return "ProcessMM7Request";
    case MmscPage::MmsSmsSite: return "ThreadProcessConnectionMMSSMS";
  }
  return "?";
}

// Replaces the handler for later requests; one already running keeps its own copy. An empty
// handler brings back the 501 reply. The page indexes the table unchecked, so it must be a real
// enumerator.
void SetMmscPageHandler(MmscPage page, MmscPageHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pages[static_cast<int>(page)] = std::move(handler);
}

void SetReplyTextWriter(MmscReplyTextWriter writer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_reply_writer = std::move(writer);
}

// The zero length tells a client on a kept connection that the reply is complete, so it does not
// wait for a body.
void WriteMmscNotFound(bool http11, bool keep_alive, HttpResponse* reply) {
  reply->WriteLine(std::string(VersionText(http11)) + " 404 Not Found");
  reply->WriteLine("Content-Length: 0");
  reply->WriteLine(ConnectionLine(keep_alive));
  reply->WriteLine("");
}

// The Back link requests the message again with the same id. The target must come without a
// leading slash, since one is put in front of it.
std::string ReplyTextPage(bool accepted, const std::string& target, const std::string& id) {
  std::string page;
  auto line = [&page](const std::string& text) { page += text + "\r\n"; };
  line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  line("<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">");
  line("<wml>");
  if (accepted) {
    line("<card title=\"Reply Sent\">");
    line("<p>");
    line("Reply Sent<br/><br/>");
  } else {
    line("<card title=\"Reply Not Sent\">");
    line("<p>");
    line("Error sending reply.  Recipient may have exceeded message quota.<br/><br/>");
  }
  line("<anchor>Back");
  // Target and id come from the request, so both are escaped before they go inside quoted
  // attributes.
  line("<go href=\"/" + XmlEscaped(target, kXmlDropControls) + "\" method=\"get\" accept-charset=\"utf-8\">");
  line("<postfield name=\"id\" value=\"" + XmlEscaped(id, kXmlDropControls) + "\"/>");
  line("</go>");
  line("</anchor><br/>");
  line("</p>");
  line("</card>");
  line("</wml>");
  return page;
}

// Entry point for each request. Which dispatch runs depends on the method and on whether a
// Content-Type is present; a POST without one is handled like a GET.
void ThreadProcessConnection(HttpRequest& request, HttpResponse& reply, MmscWebPort port) {
  // This branch returns before the settings are read, so KeepAlive and Http11 keep their initial
  // values and the target is passed on as sent.
  if (port == MmscWebPort::MmsSms) {
    // The MMS-as-SMS site of an SMS route is a site of its own.
    MmscPageRequest page;
    page.Request = &request;
    page.Port = port;
    page.Head = EqualsNoCase(request.Method, "HEAD");
    page.Target = request.Target;
    CallPage(MmscPage::MmsSmsSite, page, reply);
    return;
  }
  DebugLogFormat(kTag, "Processing connection from %s...", request.ClientAddress);
  if (!IsMMSCClientAllowed(request.ClientAddress)) {
    RefuseClient(request, reply);
    return;
  }
  {
    // Head and body are joined and masked before the dump, so that passwords stay out of the log.
    std::string text = MaskedRequestText(request.Head + request.Body, kLoggedRequestBytes);
    DumpPacket(kTag, text.data(), static_cast<uint32_t>(text.size()));
  }
  // Holding the shared pointer keeps this configuration alive for the whole request, even if new
  // settings are loaded meanwhile.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  MmscPageRequest page;
  page.Request = &request;
  page.Port = port;
  // The setting only permits keep-alive: an HTTP version other than 1.1 or a Connection header
  // starting with "close" turns it off, and nothing later in this function turns it on.
  page.KeepAlive = config->Values.EnableKeepAlive;
  page.Http11 = EqualsNoCase(request.Version, "HTTP/1.1");
  if (!page.Http11) page.KeepAlive = false;
  if (const std::string* connection = request.Header("Connection")) {
    if (StartsNoCase(*connection, "Close")) page.KeepAlive = false;
  }
  const bool post = EqualsNoCase(request.Method, "POST");
  const std::string* content_type = request.Header("Content-Type");
  // Compared as a prefix so that parameters after the type, such as "; charset=utf-8", do not
  // matter.
  if (post && content_type && StartsNoCase(*content_type, kMmsContentType)) {
    if (!MmsPduDispatch(page, reply, config->Values)) PostDispatch(page, reply);
  } else if (post && content_type) {
    PostDispatch(page, reply);
  } else {
    GetDispatch(page, reply);
  }
  // The reply tells the server whether the connection ends.
  if (!page.KeepAlive && !reply.Empty() && !reply.HasHeader("Connection")) reply.AddHeaderLine("Connection: close");
  DebugLog(kTag, "Processing Complete");
}

// Until this runs, the web port's requests do not reach this dispatcher.
void InstallMmscDispatch() { SetMmscRequestHandler(ThreadProcessConnection); }
