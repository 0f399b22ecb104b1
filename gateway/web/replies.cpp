#include "gateway/web/replies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/filelines.h"
#include "common/templates.h"
#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"

namespace {

constexpr uint32_t kTemplateLine = 2048;
// A line with an entry of the submit information put in.
constexpr size_t kSubmitInfoLine = 1024;
constexpr char kContinueTag[] = "@@ContinueURL@@";
constexpr char kSubmitInfoTag[] = "@@SubmitInfo@@";

// The text HTML-escaped, cut to what a page line holds.
std::string HtmlEscaped(const char* text) {
  char line[8192] = "@@Value@@";
  ReplaceTagHTML(line, "@@Value@@", text ? text : "", sizeof line);
  return line;
}

// Only a page address may follow the Continue link; a javascript:, data: or
// other scheme would run in the gateway's own pages. The one script the page
// offers by itself (back to the form) stays allowed.
bool IsSafeContinueURL(const char* url) {
  if (!url) return false;
  if (strcmp(url, kDefaultContinueURL) == 0) return true;
  // The scheme as a browser reads it: control characters and blanks count
  // for nothing.
  std::string scheme;
  for (const char* p = url; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20) continue;
    if (c == '/' || c == '?' || c == '#') return true;  // a relative address
    if (c == ':') {
      return CompareTextNoCase(scheme.c_str(), "http") == 0 || CompareTextNoCase(scheme.c_str(), "https") == 0;
    }
    scheme += static_cast<char>(c);
  }
  return true;  // no scheme at all: relative
}

void SendReplyPageHead(HttpResponse* reply) {
  SendLine(reply, "HTTP/1.0 200 OK");
  SendLine(reply, "Content-type: text/html");
  SendLine(reply, kNoCacheLines);
  SendLine(reply, "");
}

// Sends one template line: with the continue URL put in, once per entry of
// the submit information, or as it is.
void SendTemplateLine(HttpResponse* reply, const char* line, StringList* submit_info,
                      const char* continue_url) {
  if (FindNoCase(line, kContinueTag)) {
    char text[kTemplateLine * 4];
    CopyBounded(text, line, sizeof text);
    ReplaceTagURLEncoded(text, kContinueTag, continue_url, sizeof text);
    SendLine(reply, text);
    return;
  }
  if (FindNoCase(line, kSubmitInfoTag)) {
    uint32_t count = StringListCount(submit_info);
    for (uint32_t i = 0; i < count; ++i) {
      char text[kSubmitInfoLine];
      CopyBounded(text, line, sizeof text);
      ReplaceTagHTML(text, kSubmitInfoTag, StringListAt(submit_info, i), sizeof text);
      SendLine(reply, text);
    }
    return;
  }
  SendLine(reply, line);
}

// HTML/SUBMITOK.HTM of the program folder, opened for reading; -1 when it
// is not there. Folder and file are found without regard to case.
int OpenSubmitTemplate() {
  char program[OXELACCT_PATH_SIZE];
  if (!GetRealProgramDirectory(program)) return -1;
  char folder[256], file[256];
  if (!FindNameNoCase(program, kHtmlFolder, folder, sizeof folder)) return -1;
  std::string dir = std::string(program) + folder;
  if (!FindNameNoCase(dir.c_str(), kSubmitOkFile, file, sizeof file)) return -1;
  return open((dir + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

int SendLine(HttpResponse* reply, const char* text) {
  reply->WriteLine(text ? text : "");
  return 1;
}

int SendReplyBytes(HttpResponse* reply, const void* data, uint32_t length) {
  reply->WriteBytes(data, length);
  return 1;
}

int SendAFile(HttpResponse* reply, int fd, const char* prefix) {
  static char const kTag[] = "SendAFile";
  if (prefix) reply->WriteBytes(prefix, strlen(prefix));
  // The reply streams its own copy of the descriptor from the file's start
  // once the head is out; the caller keeps and closes its own.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0 || lseek(copy, 0, SEEK_SET) < 0) {
    unsigned e = static_cast<unsigned>(errno);
    DebugLogFormat(kTag, "Error %08X (%u) sending response", e, e);
    if (copy >= 0) close(copy);
    return 0;
  }
  reply->SetFile(copy);
  return 1;
}

void SendErrorPage(HttpResponse* reply, bool browser, const char* status, const char* title,
                   const char* heading, const char* detail) {
  SendLine(reply, browser ? "HTTP/1.0 200 OK" : (status ? status : "HTTP/1.0 400 Bad Request"));
  SendLine(reply, "Content-type: text/html");
  SendLine(reply, kNoCacheLines);
  SendLine(reply, "");
  SendLine(reply, "<HTML><HEAD><TITLE>");
  SendLine(reply, HtmlEscaped(title).c_str());
  SendLine(reply, "</TITLE></HEAD><BODY><H1>");
  SendLine(reply, HtmlEscaped(heading).c_str());
  SendLine(reply, "</H1>");
  if (detail && *detail) SendLine(reply, HtmlEscaped(detail).c_str());
  SendLine(reply, "</BODY></HTML>");
}

void SendSubmissionReplyPage(HttpResponse* reply, StringList* submit_info, const char* continue_url) {
  int fd = OpenSubmitTemplate();
  SendSubmissionReplyPageFrom(reply, fd, submit_info, continue_url);
  if (fd >= 0) close(fd);
}

void SendSubmissionReplyPageFrom(HttpResponse* reply, int template_fd, StringList* submit_info,
                                 const char* continue_url) {
  const char* url = IsSafeContinueURL(continue_url) ? continue_url : kDefaultContinueURL;
  SendReplyPageHead(reply);
  if (template_fd >= 0) {
    char line[kTemplateLine];
    while (ReadFileLine(template_fd, line, sizeof line)) SendTemplateLine(reply, line, submit_info, url);
    return;
  }
  static const char* const kBuiltIn[] = {
      "<HTML>",
      "<HEAD><TITLE>Message Submitted</TITLE></HEAD>",
      "<BODY>",
      "<p>Message Submitted<p>",
      "<a href=\"@@ContinueURL@@\">Continue</a>",
      "@@SubmitInfo@@",
      "<p>",
      "</BODY></HTML>",
  };
  for (const char* line : kBuiltIn) SendTemplateLine(reply, line, submit_info, url);
}
