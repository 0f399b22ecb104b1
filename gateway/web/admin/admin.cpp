// The administration dispatcher: admission, login, the index page, outside
// commands and static files.

#include "gateway/web/admin/admin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/contenttypes.h"
#include "common/debuglog.h"
#include "common/pagetemplate.h"
#include "common/scramble.h"
#include "common/text.h"
#include "common/threads.h"
#include "common/runtime.h"
#include "gateway/core/settings.h"
#include "gateway/web/admin/logfiles.h"
#include "gateway/web/admin/mmscusers.h"
#include "gateway/web/admin/smsusers.h"
#include "gateway/web/admin/statuspage.h"
#include "gateway/web/loginfailures.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "gateway/web/request.h"
#include "gateway/web/webserver.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/addresses.h"
#include "store/queuedirs.h"
#include "platform/acct/oxelacct.h"

// Answers requests under /ADMIN by passing each through a fixed chain: the client address, the
// administrator's login, then the choice of a fixed page, a configured outside command or a static
// file. ProcessAdminRequest drives this; a step that refuses has already written the reply, so the
// caller just returns. Settings are read from CurrentGatewayConfig() snapshots. Commands run as
// child processes whose output passes through a temporary file, and one that outlasts the wait is
// handed to a reaper thread. The state kept here between requests is the command limits and the
// waiter function.
AdminCommandLimits AdminCommands;

namespace {

constexpr char kTag[] = "ProcessAdminRequest";
constexpr char kWebAdminFolder[] = "WEBADMIN";
constexpr size_t kCommandNameMax = 1023;
constexpr size_t kCommandLineMax = 2047;

int DefaultWaiter(void* child) {
  return WaitProcessOrLeave(static_cast<ChildProcess*>(child), AdminCommands.WaitMs, nullptr) == ProcessExited;
}
// Never null, as SetAdminCommandWaiter puts DefaultWaiter in place of a null argument, so
// RunAdminCommand calls it without a test.
std::atomic<AdminCommandWaiter> g_waiter{DefaultWaiter};


bool StartsWithNoCase(const char* text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (!text[i] || CharToUpper(static_cast<unsigned char>(text[i])) != CharToUpper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The request target: after the method word and its blanks.
const char* PathOf(const char* request) {
  // The result points into the request and is not cut at the end of the target: "GET /ADMIN
  // HTTP/1.0" gives "/ADMIN HTTP/1.0", so callers must stop at a blank themselves.
  const char* p = request;
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
  return p;
}

// "/ADMIN/SMSUSERS" followed by a blank or "?".
bool PathIs(const char* path, const char* prefix) {
  if (!StartsWithNoCase(path, prefix)) return false;
  // The prefix has matched, so this index is at most the terminator. Requiring a blank or "?" here
  // keeps "/ADMIN" from also taking "/ADMIN/USERS", where the next character is "/".
  char next = path[std::strlen(prefix)];
  return next == ' ' || next == '?';
}

// The host[:port] of an Origin or Referer value: after "://" up to "/".
std::string HostOfUrl(const char* url) {
  const char* p = std::strstr(url, "://");
  if (!p) return "";
  p += 3;
  const char* end = p;
  while (*end && *end != '/' && *end != '?' && *end != '#' && static_cast<unsigned char>(*end) > ' ') ++end;
  return std::string(p, end);
}

std::string HeaderValue(const char* request, const char* name) {
  const char* v = FindRequestHeader(request, name);
  if (!v) return "";
  while (*v == ' ' || *v == '\t') ++v;
  const char* end = v;
  while (static_cast<unsigned char>(*end) >= ' ') ++end;
  return std::string(v, static_cast<size_t>(std::min<ptrdiff_t>(end - v, 1000)));
}

// A change request from a page of another site (a form or link planted
// there, riding on the browser's saved login) names that site in Origin or
// Referer; requests from this site and from clients that send neither pass.
bool CrossSiteRequest(const char* request) {
  std::string source = HeaderValue(request, "Origin:");
  if (source.empty()) source = HeaderValue(request, "Referer:");
  if (source.empty()) return false;
  char host[kHeaderValueSize];
  GetHostHeader(request, host);
  // Name and port must both agree, without regard to case: a page on port 8080 counts as another
  // site for a Host with port 8081. An Origin of "null" has no "://" and becomes an empty name,
  // which differs from any Host that was sent.
  return CompareTextNoCase(HostOfUrl(source.c_str()).c_str(), host) != 0;
}

// why is a printf format that must hold exactly one %s, which receives the address, so it has to
// be a fixed text and never come from a request.
void SendForbidden(HttpResponse* reply, const char* address, const char* why) {
  const char* lines[] = {"HTTP/1.0 403 Forbidden", "Content-Type: text/html", "", "<HTML><HEAD><TITLE>",
                         "Connection not allowed", "</TITLE></HEAD><BODY>"};
  for (const char* line : lines) SendLine(reply, line);
  char text[128];
  std::snprintf(text, sizeof text, why, address);
  SendLine(reply, text);
  SendLine(reply, "</BODY></HTML>");
}

// An empty expected password never matches; without that test, a password that is not set would
// admit a login that leaves the field blank.
bool PasswordMatches(const char* given, const char* expected) {
  return expected[0] && CompareTextNoCase(given, expected) == 0;
}

bool CheckAdminLogin(const GatewaySettings& s, const char* user, const char* password) {
  if (!s.AdminUser[0] || CompareTextNoCase(s.AdminUser, user) != 0) return false;
  char plain[kScrambleMaxBytes + 1];
  UnscramblePassword(s.PasswordScrambleKey, s.AdminPassword, plain, sizeof plain);
  // The deleting and changing passwords also count as a login because a Basic header carries a
  // single password. After the prompt of AdminPasswordCheck the browser sends that one instead,
  // and ProcessAdminRequest checks the login first, so the request would otherwise be refused
  // before AdminPasswordCheck saw it.
  return PasswordMatches(password, plain) || PasswordMatches(password, s.AdminPasswordDelete) ||
         PasswordMatches(password, s.AdminPasswordModify);
}

std::string WebAdminFolder() {
  char real[256];
  if (!FindNameNoCase(ProgramDirectory(), kWebAdminFolder, real, sizeof real)) return "";
  return std::string(ProgramDirectory()) + real + "/";
}

int OpenRegularFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // The check uses the open descriptor, not the path, so the file tested is the file that is read
  // even if the name is replaced in between. It is needed because a read-only open also succeeds
  // on a directory.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendNotFound(HttpResponse* reply, const std::string& what) {
  DebugLogFormat(kTag, "Not found:  %s", what.c_str());
  SendLine(reply, "HTTP/1.0 404 Not Found");
}

// A static file of WEBADMIN: the name ends at a blank or "?"; a name that
// could leave the folder ("..", "/", "\") is not found.
void SendStaticFile(HttpResponse* reply, const std::string& name) {
  std::string folder = WebAdminFolder();
  if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || folder.empty() || name.size() > 255) {
    SendNotFound(reply, folder + name);
    return;
  }
  char real[256];
  int fd = FindNameNoCase(folder.c_str(), name.c_str(), real, sizeof real) ? OpenRegularFile(folder + real) : -1;
  if (fd < 0) {
    SendNotFound(reply, folder + name);
    return;
  }
  char type[160] = "application/octet-stream";
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) GetContentTypeForExtension(name.c_str() + dot, type, sizeof type);
  char head[256];
  std::snprintf(head, sizeof head, "HTTP/1.0 200 OK\r\nContent-Type: %s\r\n\r\n", type);
  DebugLogFormat(kTag, "%s", head);
  SendAFile(reply, fd, head);
  close(fd);
}

void ReapLater(ChildProcess child) {
  // The lambda holds its own copy of the child, because the caller's variable is gone once
  // RunAdminCommand returns. Any result other than a timeout ends the thread, and with it the
  // watch over the command.
  StartThread("AdminCommandReaper", [child]() mutable {
    // Wakes when the command ends (its pidfd), or looks at the stop flag
    // once a second; a command still running at shutdown is left to run.
    while (!Runtime.ShutdownRequested) {
      if (WaitProcessOrLeave(&child, 1000, nullptr) != ProcessTimedOut) return;
    }
  });
}

void RunConfiguredCommand(WebRequest* request, const std::string& value) {
  HttpResponse* reply = request->Reply;
  // A value without "/" names a program beside the gateway's own, so "report" becomes the program
  // directory plus "report"; one with "/" is used as it stands.
  std::string program = value.find('/') != std::string::npos ? value : std::string(ProgramDirectory()) + value;
  if (!PathIsFile(program.c_str())) {
    SendNotFound(reply, program);
    return;
  }
  std::vector<char> cmdline(kCommandLineMax + 1);
  GetRequestParameter(request->Request, "CmdLine", cmdline.data(), cmdline.size());
  std::string stdin_text(static_cast<size_t>(request->RequestLength) * 2 + 1, '\0');
  GetRequestParameter(request->Request, "StdIn", stdin_text.data(), stdin_text.size());
  stdin_text.resize(std::strlen(stdin_text.c_str()));
  RunAdminCommand(reply, program.c_str(), cmdline.data(), stdin_text);
}

// The index page, or the page an option of its form selects.
void SendIndexPage(HttpResponse* reply) {
  int fd = OpenAdminTemplate("INDEX.HTM");
  if (fd < 0) {
    SendReplyBytes(reply, "HTTP/1.0 404 File Not Found\r\n\r\n", 31);
    return;
  }
  OutputBuffer page;
  AppendOutputBuffer(&page, kAdminPageHead, -1);
  PageTemplate t(&page);
  t.AddTag("@@PostURL@@", "/ADMIN");
  t.AddTag("@@QuitURL@@", "/");
  t.Render(fd);
  close(fd);
  SendOutputBuffer(reply, &page);
}

void PostIndex(WebRequest* request) {
  DebugLog("ProcessAdminRequestPostIndex", "Debug");
  char select[1024];
  // A browser sends the click position of an image button as name.x and name.y, so the second
  // lookup accepts a graphical button. When neither field is found, the index is shown again.
  if (!GetBodyParameter(request->Request, "AdminSelectOption", select, sizeof select - 1) &&
      !GetBodyParameter(request->Request, "AdminSelectOption.x", select, sizeof select - 1)) {
    SendIndexPage(request->Reply);
    return;
  }
  DebugLogFormat("ProcessAdminRequestPostIndex", "AdminSelectOption=%s", select);
  char option[1024];
  GetBodyParameter(request->Request, "AdminOption", option, sizeof option - 1);
  DebugLogFormat("ProcessAdminRequestPostIndex", "AdminOption=%s", option);
  if (CompareTextNoCase(option, "SMSUsers") == 0) {
    ProcessAdminRequestSmsAccounts(request, 0, nullptr, nullptr);
  } else if (CompareTextNoCase(option, "Users") == 0) {
    ProcessAdminRequestUsers(request, 0, nullptr, nullptr);
  } else if (CompareTextNoCase(option, "Status") == 0) {
    ProcessAdminRequestStatus(request);
  } else if (CompareTextNoCase(option, "XMLStatus") == 0) {
    ProcessAdminRequestXMLStatus(request);
  } else if (CompareTextNoCase(option, "LogFiles") == 0) {
    ProcessAdminRequestLogFiles(request);
  } else {
    // "ChgPass" included: this gateway has no page for it.
    SendIndexPage(request->Reply);
  }
}

}  // namespace

void SetAdminCommandWaiter(AdminCommandWaiter waiter) { g_waiter.store(waiter ? waiter : DefaultWaiter); }

int IsAdminClientAllowedBy(const char* mask_list, const char* address) {
  std::string list = mask_list ? mask_list : "";
  std::string mask;
  bool any = false;
  auto try_mask = [&]() {
    // Empty pieces are skipped without setting any, so a list such as " , ;" holds no mask and
    // admits every address, while one real mask is enough to shut out those that do not match.
    if (mask.empty()) return false;
    any = true;
    bool match = AddressMatchesMask(mask.c_str(), address) != 0;
    mask.clear();
    return match;
  };
  for (char c : list) {
    if (c == ',' || c == ';') {
      if (try_mask()) return 1;
    } else if (c != ' ' && c != '\t') {
      mask.push_back(c);
    }
  }
  if (try_mask()) return 1;
  return any ? 0 : 1;
}

int IsAdminClientAllowed(const char* address) {
  return IsAdminClientAllowedBy(CurrentGatewayConfig()->Values.AdminIPAddressList, address);
}

void GetRequestCredentials(char* request, char* user, char* password) {
  char basic_user[kCredentialSize];
  char basic_password[kCredentialSize];
  GetBasicCredentials(request, basic_user, basic_password);
  // One non-empty part makes the header win for both, so a name from the header is never paired
  // with a password from the parameters.
  if (basic_user[0] || basic_password[0]) {
    CopyBounded(user, basic_user, kAdminCredentialSize);
    CopyBounded(password, basic_password, kAdminCredentialSize);
    return;
  }
  GetRequestParameter(request, "User", user, kAdminCredentialSize);
  if (!user[0]) GetRequestParameter(request, "UserName", user, kAdminCredentialSize);
  GetRequestParameter(request, "Password", password, kAdminCredentialSize);
}

void SendAdminAuthRequired(HttpResponse* reply, const char* realm) {
  SendLine(reply, "HTTP/1.0 401 Auth Required");
  std::string line = std::string("WWW-Authenticate: Basic realm=\"") + realm + "\"";
  SendLine(reply, line.c_str());
  SendLine(reply, "");
}

int OpenAdminTemplate(const char* name) {
  std::string folder = WebAdminFolder();
  if (folder.empty()) return -1;
  char real[256];
  if (!FindNameNoCase(folder.c_str(), name, real, sizeof real)) return -1;
  return OpenRegularFile(folder + real);
}

void SendOutputBuffer(HttpResponse* reply, OutputBuffer* page) {
  if (page->Data) SendReplyBytes(reply, page->Data, page->Used);
  FreeOutputBuffer(page);
}

void SendAdminNotSupported(HttpResponse* reply, const char* what) {
  std::string detail = std::string(what) + " is not supported yet.";
  DebugLogFormat(kTag, "Not supported yet: %s", what);
  SendErrorPage(reply, false, "HTTP/1.0 501 Not Implemented", "Not Supported", "Error:  Not Supported",
                detail.c_str());
}

const char* SniffCommandOutputType(const char* bytes, size_t length) {
  size_t n = length < 1024 ? length : 1024;
  // The order matters: "<html" also matches an XHTML root element, so the longer text is tried
  // first. A document that opens with "<?xml" but has an html element within the first 1024 bytes
  // is typed by that element.
  if (FindNoCaseInBuffer(bytes, "<html xmlns=", n)) return "application/xhtml+xml";
  if (FindNoCaseInBuffer(bytes, "<html", n)) return "text/html";
  if (FindNoCaseInBuffer(bytes, "<?xml", n)) return "text/xml";
  return "text/plain";
}

AdminCommandRun RunAdminCommand(HttpResponse* reply, const char* program, const char* cmdline,
                                const std::string& stdin_text) {
  AdminCommandRun run;
  char folder[OXELACCT_PATH_SIZE];
  GetPrivateDataDirectory(folder);
  char input_path[kQueueFolderSize] = "";
  if (!stdin_text.empty() &&
      !CreateUniqueFileNoPrefix(input_path, folder, "tmp", stdin_text.data(), stdin_text.size())) {
    // The empty path is the mark for "no input file" that the launch and each clean-up below rely
    // on, so it is restored after a failed creation.
    input_path[0] = '\0';
  }
  char output_path[kQueueFolderSize] = "";
  // The number in the error reply tells the stage: 3 for no output file, 2 for a program that did
  // not start, 1 for output that could not be opened again.
  if (!CreateUniqueFileNoPrefix(output_path, folder, "tmp", "", 0)) {
    if (input_path[0]) unlink(input_path);
    SendReplyBytes(reply, "HTTP/1.0 500 Internal Command Error 3\r\n", 39);
    return run;
  }
  std::vector<std::string> args = SplitCommandLine(cmdline);
  // argv borrows the text of program and args, so args must stay unchanged until StartProcess has
  // returned. The program comes first as argv[0] and a null pointer closes the array, as exec
  // requires.
  std::vector<const char*> argv = {program};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  ProcessSpec launch;
  launch.argv = argv.data();
  if (input_path[0]) launch.stdin_path = input_path;
  else launch.stdin_null = true;
  launch.stdout_path = output_path;
  launch.stderr_path = output_path;
  ChildProcess child;
  if (!StartProcess(launch, &child)) {
    DebugLogFormat(kTag, "Cannot start %s: %s", program, std::strerror(errno));
    unlink(output_path);
    if (input_path[0]) unlink(input_path);
    SendReplyBytes(reply, "HTTP/1.0 500 Internal Command Error 2\r\n", 39);
    return run;
  }
  run.Started = 1;
  run.Pid = child.pid;
  // With the default waiter this holds the request for up to AdminCommands.WaitMs, 60 seconds
  // unless changed. The wait comes before the output is read, so a command that ends in time is
  // answered with all it wrote.
  if (!g_waiter.load()(&child)) {
    run.StillRunning = 1;
    ReapLater(child);
  }
  int fd = OpenRegularFile(output_path);
  // The name can go as soon as the descriptor is open: on POSIX the data lives until the last
  // descriptor closes, so a command still running can keep writing to a file that no longer shows
  // in the folder.
  unlink(output_path);
  if (input_path[0]) unlink(input_path);
  if (fd < 0) {
    SendReplyBytes(reply, "HTTP/1.0 500 Internal Command Error 1\r\n", 39);
    return run;
  }
  // What the command has written by now; one still running may write on,
  // but the answer is the length it had.
  std::string output;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  char head[128];
  std::snprintf(head, sizeof head, "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\n\r\n",
                SniffCommandOutputType(output.data(), output.size()), output.size());
  DebugLogFormat(kTag, "%s", head);
  SendReplyBytes(reply, head, static_cast<uint32_t>(std::strlen(head)));
  if (!output.empty()) SendReplyBytes(reply, output.data(), static_cast<uint32_t>(output.size()));
  return run;
}

int RefuseAdminClient(WebRequest* request) {
  if (IsAdminClientAllowed(request->ClientAddress)) return 0;
  DebugLogFormat(kTag, "Connection not allowed from %s...\n", request->ClientAddress);
  SendForbidden(request->Reply, request->ClientAddress, "ERROR:  Connection not allowed from %s.");
  return 1;
}

int HasAdminLogin(WebRequest* request) {
  char user[kAdminCredentialSize] = "";
  char password[kAdminCredentialSize] = "";
  GetRequestCredentials(request->Request, user, password);
  return CheckAdminLogin(CurrentGatewayConfig()->Values, user, password) ? 1 : 0;
}

int AdmitAdminRequest(WebRequest* request) {
  HttpResponse* reply = request->Reply;
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  char user[kAdminCredentialSize] = "";
  char password[kAdminCredentialSize] = "";
  GetRequestCredentials(request->Request, user, password);
  if (!CheckAdminLogin(config->Values, user, password)) {
    // A browser sends no name before it has prompted, so such a request gets the 401 at once and
    // is not counted as a failed login. A wrong login is held back: 3 seconds become a delay of
    // 3000 milliseconds.
    if (user[0]) {
      // Counted with the front end's failed logins, per name and per client
      // address, so passwords cannot be tried at speed from one address or
      // on one name; the server holds the reply without a worker.
      uint32_t seconds = RecordFailedWebLogin(user, request->ClientAddress);
      reply->SetDelay(static_cast<uint64_t>(seconds) * 1000);
    }
    SendAdminAuthRequired(reply, kAdminRealm);
    return 0;
  }
  RecordGoodWebLogin(user);
  return 1;
}

int AdminPasswordCheck(WebRequest* request, int deleting) {
  // expected points into this snapshot, so config has to stay in scope until the comparison is
  // done, even if the configuration is replaced meanwhile.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  const char* expected = deleting ? config->Values.AdminPasswordDelete : config->Values.AdminPasswordModify;
  if (!expected[0]) return 1;
  char user[kAdminCredentialSize];
  char password[kAdminCredentialSize];
  GetRequestCredentials(request->Request, user, password);
  if (CompareTextNoCase(password, expected) == 0) return 1;
  // The separate realm makes the browser ask again instead of repeating the login it keeps for the
  // main realm.
  SendAdminAuthRequired(request->Reply, deleting ? kAdminDeleteRealm : kAdminModifyRealm);
  return 0;
}

void ProcessAdminRequest(WebRequest* request) {
  HttpResponse* reply = request->Reply;
  // The address is checked before the credentials, so a client outside the list gets no prompt and
  // adds no failed login.
  if (RefuseAdminClient(request)) return;
  if (!AdmitAdminRequest(request)) return;
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();

  const bool post = StartsWithNoCase(request->Request, "POST ");
  const char* path = PathOf(request->Request);
  // PathIs wants the whole path, so the order of these entries does not decide a match. A path
  // with another further segment, such as "/ADMIN/logo.gif", falls through to the commands and
  // files below.
  const char* const pages[] = {"/ADMIN/USERS", "/ADMIN/SMSUSERS", "/ADMIN/LOGFILES", "/ADMIN/STATUS",
                               "/ADMIN/XMLSTATUS", "/ADMIN"};
  for (const char* page : pages) {
    if (!PathIs(path, page)) continue;
    if (post && CrossSiteRequest(request->Request)) {
      SendForbidden(reply, request->ClientAddress, "ERROR:  Request from another site refused (%s).");
      return;
    }
    if (std::strcmp(page, "/ADMIN") == 0) {
      if (post) PostIndex(request);
      else SendIndexPage(reply);
    } else if (std::strcmp(page, "/ADMIN/USERS") == 0) {
      if (post) ProcessAdminRequestPostUsers(request);
      else ProcessAdminRequestUsers(request, 0, nullptr, nullptr);
    } else if (std::strcmp(page, "/ADMIN/SMSUSERS") == 0) {
      if (post) ProcessAdminRequestPostSMSUsers(request);
      else ProcessAdminRequestSmsAccounts(request, 0, nullptr, nullptr);
    } else if (std::strcmp(page, "/ADMIN/LOGFILES") == 0) {
      // A GET and a POST are answered alike.
      ProcessAdminRequestLogFiles(request);
    } else if (std::strcmp(page, "/ADMIN/STATUS") == 0) {
      ProcessAdminRequestStatus(request);
    } else {
      ProcessAdminRequestXMLStatus(request);
    }
    return;
  }

  // Anything else: the first segment and its "/" are skipped; the rest up to
  // "?" or a blank names a command or a static file.
  const char* p = path;
  // Traced for "/ADMIN/logo.gif?x=1 HTTP/1.0": the first "/" is passed, then "ADMIN", then the
  // second "/", leaving p at "logo.gif"; end stops at "?", and name becomes "logo.gif".
  if (*p == '/') ++p;
  while (*p && *p != '/' && *p != '?' && *p != ' ') ++p;
  if (*p == '/') ++p;
  const char* end = p;
  while (*end && *end != '?' && static_cast<unsigned char>(*end) > ' ') ++end;
  std::string name(p, std::min<size_t>(static_cast<size_t>(end - p), kCommandNameMax));
  std::string command = name.empty() ? "" : ConfigText(*config, "AdminCommands", name.c_str());
  if (!command.empty()) {
    // Checked for a GET as well, unlike the fixed pages, because here any method starts a program.
    if (CrossSiteRequest(request->Request)) {
      SendForbidden(reply, request->ClientAddress, "ERROR:  Request from another site refused (%s).");
      return;
    }
    RunConfiguredCommand(request, command.substr(0, 499));
    return;
  }
  // A name without a configured command is taken as a file, so a command hides a static file of
  // the same name.
  SendStaticFile(reply, name);
}
