// The administration site under /ADMIN on both web ports: client addresses of
// AdminIPAddressList only, the administrator's credentials, then the fixed
// pages (the index page, the SMS account pages; pages not built yet say so),
// the outside commands of [AdminCommands] and the static files of the
// WEBADMIN folder beside the program.
//
// Every page is built from a template of WEBADMIN with the rules of
// common/pagetemplate.h and sent whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/outputbuffer.h"
#include "http/response.h"

struct WebRequest;

// Answers one request whose path begins with /ADMIN.
void ProcessAdminRequest(WebRequest* request);

// 1 when the dotted address is admitted by the mask list (masks separated by
// "," or ";", blanks ignored; a list without a mask admits every address).
int IsAdminClientAllowedBy(const char* mask_list, const char* address);
// The same with AdminIPAddressList of the current configuration.
int IsAdminClientAllowed(const char* address);

// Step one of every administration request: a client outside the list gets
// "HTTP/1.0 403 Forbidden" (returns 1, answered), else 0.
int RefuseAdminClient(WebRequest* request);
// The administrator's login: 1 when admitted; else the 401 reply with the
// site's realm (held back after failed logins) has been written.
int AdmitAdminRequest(WebRequest* request);
// 1 when the request carries the administrator's login; nothing is sent.
int HasAdminLogin(WebRequest* request);
// The passwords that deleting (AdminPasswordDelete) and changing
// (AdminPasswordModify) need when they are set: 1 when given or not set,
// else 0 with the 401 reply of the realm for deleting or changing written.
int AdminPasswordCheck(WebRequest* request, int deleting);

// Room for a name or password of GetRequestCredentials (99 characters).
inline constexpr size_t kAdminCredentialSize = 100;
// The Basic authorisation header's user and password when it gives either;
// else the parameter User (or, when empty, UserName) and Password.
void GetRequestCredentials(char* request, char* user, char* password);

// The realms of the login prompts.
inline constexpr char kAdminRealm[] = "QorSMS Administration";
inline constexpr char kAdminDeleteRealm[] = "QorSMS Administration Delete User";
inline constexpr char kAdminModifyRealm[] = "QorSMS Administration Modify User";
// Writes "HTTP/1.0 401 Auth Required" with the realm's prompt.
void SendAdminAuthRequired(HttpResponse* reply, const char* realm);

// Opens a template of WEBADMIN (folder and file found without regard to
// case) for reading; -1 when missing.
int OpenAdminTemplate(const char* name);
// The page's header line for a found template.
inline constexpr char kAdminPageHead[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
// Sends the collected page and frees the buffer (nothing when it has no
// block).
void SendOutputBuffer(HttpResponse* reply, OutputBuffer* page);

// The page that says a part of the site is not part of this gateway yet.
void SendAdminNotSupported(HttpResponse* reply, const char* what);

// ---- Outside commands --------------------------------------------------------

// How long a command runs before it is answered with what it has written so
// far; it is then left running and reaped when it ends.
struct AdminCommandLimits {
  uint32_t WaitMs = 60000;
};
extern AdminCommandLimits AdminCommands;

// What RunAdminCommand did with the program.
struct AdminCommandRun {
  int Started = 0;
  int StillRunning = 0;  // left running after the wait
  int Pid = -1;
};

// Runs program (a path) with the arguments of cmdline (common/cmdline.h,
// never a shell), its standard input the stdin text when not empty (else
// /dev/null), standard output and error into one temporary file of the
// private data folder, and answers with the output and a type sniffed from
// its first 1024 bytes; "HTTP/1.0 500 Internal Command Error 1/2/3" on the
// failures.
AdminCommandRun RunAdminCommand(HttpResponse* reply, const char* program, const char* cmdline,
                                const std::string& stdin_text);
// The content type of a command's output from its first bytes.
const char* SniffCommandOutputType(const char* bytes, size_t length);

// Waits for the started command (ChildProcess of platform/process.h) up to
// AdminCommands.WaitMs; tests replace it. Returns 1 when it ended.
using AdminCommandWaiter = int (*)(void* child);
void SetAdminCommandWaiter(AdminCommandWaiter waiter);
