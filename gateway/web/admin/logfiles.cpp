#include "gateway/web/admin/logfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/outputbuffer.h"
#include "common/pagetemplate.h"
#include "common/text.h"
#include "gateway/web/admin/admin.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "gateway/web/webserver.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"

namespace {

constexpr char kTemplateMissing[] = "HTTP/1.0 404 File Not Found\r\n\r\n";
constexpr char kListMarker[] = "@@LogFileList@@";
// The LogFile parameter holds at most this many characters.
constexpr size_t kLogFileParameterMax = 1023;

using FolderGetter = int (*)(char*);

std::string Folder(FolderGetter get) {
  char folder[OXELACCT_PATH_SIZE] = "";
  if (!get(folder)) return "";
  return folder;
}

// A regular file, not a link to one (a link could lead out of the folder).
bool IsPlainFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The plain files of folder matching pattern, but the names in except.
void AddLogFiles(const std::string& folder, const char* pattern, std::initializer_list<const char*> except,
                 std::vector<std::string>* names) {
  if (folder.empty()) return;
  for (const std::string& name : ListFolder(folder.c_str(), pattern, EntryKind::Files)) {
    bool left_out = false;
    for (const char* e : except) left_out = left_out || CompareTextNoCase(name.c_str(), e) == 0;
    if (left_out || !IsPlainFile(folder + name)) continue;
    names->push_back(name);
  }
}

void SendListPage(HttpResponse* reply) {
  int fd = OpenAdminTemplate("LOGFILES.HTM");
  if (fd < 0) {
    SendReplyBytes(reply, kTemplateMissing, static_cast<uint32_t>(std::strlen(kTemplateMissing)));
    return;
  }
  std::vector<std::string> names = ListLogFileNames();
  OutputBuffer out;
  AppendOutputBuffer(&out, kAdminPageHead, -1);
  PageTemplate page(&out);
  page.AddTag("@@PostURL@@", "/ADMIN/LOGFILES");
  page.AddTag("@@QuitURL@@", "/ADMIN");
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    if (!FindNoCase(line, kListMarker)) return false;
    for (const std::string& name : names) p.Emit(line, {{kListMarker, name.c_str()}});
    return true;
  });
  close(fd);
  SendOutputBuffer(reply, &out);
}

// Sends the file; false when it cannot be opened as a plain file.
bool SendLogFile(HttpResponse* reply, const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  char head[160];
  std::snprintf(head, sizeof head, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %" PRIu64 "\r\n\r\n",
                static_cast<uint64_t>(st.st_size));
  // A log that grows while it is sent is sent at the length announced.
  if (SendAFile(reply, fd, head)) reply->LimitFile(static_cast<uint64_t>(st.st_size));
  close(fd);
  return true;
}

}  // namespace

std::vector<std::string> ListLogFileNames() {
  std::vector<std::string> names;
  const std::string debug_folder = Folder(GetDebugLogDirectory);
  AddLogFiles(debug_folder, "*DEBUG.LOG", {}, &names);
  // The MMSC keeps its debug logs (its own and its WAP library's) in a
  // folder of its own; they are debug logs too.
  const std::string mmsc_debug_folder = Folder(GetMMSCDebugLogDirectory);
  if (mmsc_debug_folder != debug_folder) AddLogFiles(mmsc_debug_folder, "*DEBUG.LOG", {}, &names);
  // The gateway's debug log lies among its traffic logs; it is listed once,
  // under the debug logs.
  AddLogFiles(Folder(GetLogDirectory), "SMS*.LOG", {kGatewayDebugLogFile}, &names);
  AddLogFiles(Folder(GetMMSCLogDirectory), "MMS*.LOG", {kMmscDebugLogFile, kWspDebugLogFile}, &names);
  return names;
}

std::string LogFileRequestName(const char* value) {
  std::string name = value ? value : "";
  size_t cut = name.find_first_of("/\\");
  if (cut != std::string::npos) name.resize(cut);
  if (!FindNoCase(name.c_str(), ".LOG")) return "";
  return name;
}

std::string FindLogFile(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return "";
  const FolderGetter folders[] = {GetPrivateDataDirectory, GetLogDirectory, GetDebugLogDirectory,
                                  GetMMSCLogDirectory, GetMMSCDebugLogDirectory};
  for (FolderGetter get : folders) {
    std::string folder = Folder(get);
    if (folder.empty()) continue;
    char real[256];
    if (!FindNameNoCase(folder.c_str(), name.c_str(), real, sizeof real)) continue;
    std::string path = folder + real;
    if (IsPlainFile(path)) return path;
  }
  return "";
}

void ProcessAdminRequestLogFiles(WebRequest* request) {
  char value[kLogFileParameterMax + 1] = "";
  GetRequestParameter(request->Request, "LogFile", value, sizeof value);
  if (value[0]) {
    std::string path = FindLogFile(LogFileRequestName(value));
    if (!path.empty() && SendLogFile(request->Reply, path)) return;
  }
  SendListPage(request->Reply);
}
