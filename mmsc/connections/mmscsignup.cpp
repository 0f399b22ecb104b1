// Sign-up and password recovery.

#include "mmsc/connections/mmscsignup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "mmsc/connections/mmscadmin.h"
#include "mmsc/connections/mmscauth.h"
#include "mmsc/connections/mmscoperators.h"
#include "mmsc/connections/mmscselfpages.h"
#include "mmsc/connections/mmscselfservice.h"
#include "mmsc/connections/selfservicelimits.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/core/oxelcore.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/userkeys.h"

namespace {

// Runs sign-up as a chain of form posts and answers password recovery. ProcessSignupRequest picks
// a handler by path: PostIndex asks SignupCodeTable for a code and queues its SMS, PostAuthCode
// checks the code, and PostAccount checks it again and creates the user. Between posts the server
// keeps the pending code, while the number and code travel in the form fields, so the handlers
// repeat the checks on them. ProcessPasswordRequest finds the user and sends the login through the
// gateway, with PasswordSmsLimit taken first and released if sending fails.
constexpr char kTag[] = "ProcessSignupRequest";
constexpr char kPasswordTag[] = "ProcessPasswordRequest";
constexpr char kNoTemplate[] = "HTTP/1.0 404 File Not Found\r\n\r\n";
constexpr char kRegistered[] = "Phone number is already registered to this system";
constexpr char kBadCode[] = "Invalid authorisation code.  Please re-enter";
constexpr char kBadFormat[] =
    "Invalid format for phone number, please use international format (+CountryCodePhoneNumber).  Examples:  USA - "
    "+12125551210,  UK - +447778001210";
constexpr size_t kLongField = 1000;

// Lives for one request and refers to objects owned by the caller. Field reads the body afresh on
// each call.
struct Context {
  MmscPageRequest& page;
  HttpResponse& reply;
  const HttpRequest& request() const { return *page.Request; }
  std::string Field(const char* name, size_t max = 250) const { return FormValue(request(), name, max); }
};

struct Account {
  std::string Number, Code, Alias, Password, FullName;
};

void Send(HttpResponse& reply, const std::string& text) { reply.WriteBytes(text.data(), text.size()); }

// The tags come by value, so the caller's own stay first and the form address and site tags are
// added to this copy. A failed open still goes to BuildSelfServicePage, along with kNoTemplate;
// only a valid descriptor is closed here.
void SendPage(Context& c, const char* name, const char* url, SelfServiceTags tags, const std::string& error) {
  tags.emplace_back("@@PostURL@@", url);
  tags.emplace_back("@@QuitURL@@", url);
  for (auto& t : SiteTags()) tags.push_back(std::move(t));
  int fd = OpenMmscSiteFile(kMmscSignupFolder, name);
  Send(c.reply, BuildSelfServicePage(fd, tags, error, kNoTemplate));
  if (fd >= 0) close(fd);
}

void SendIndex(Context& c, const std::string& number, const std::string& error) {
  SendPage(c, "INDEX.HTM", "/SIGNUP", {{"@@PhoneNumber@@", number}}, error);
}

void SendAuthCode(Context& c, const std::string& number, const std::string& error) {
  SendPage(c, "AUTHCODE.HTM", "/SIGNUP/AUTHCODE", {{"@@PhoneNumber@@", number}}, error);
}

// The account and success pages; the password goes back only into the
// account form the visitor is filling in.
void SendAccount(Context& c, const Account& a, const std::string& error, bool success) {
  SelfServiceTags tags = {{"@@PhoneNumber@@", a.Number},
                          {"@@AuthCode@@", success ? "" : a.Code},
                          {"@@Password@@", success ? "" : a.Password},
                          {"@@EMailAlias@@", a.Alias},
                          {"@@FullName@@", a.FullName}};
  if (success) SendPage(c, "SUCCESS.HTM", "/SIGNUP/SUCCESS", tags, error);
  else SendPage(c, "ACCOUNT.HTM", "/SIGNUP/ACCOUNT", tags, error);
}

// A number that is not an acceptable key counts as not registered, without a store lookup. Callers
// therefore run UsableNumber first.
bool Registered(const std::string& number) {
  MmscUserRecord record{};
  return IsAcceptableUserKey(number.c_str()) && MMSCFindUserRecord(number.c_str(), &record) != 0;
}

// A number the store and the folders can take.
bool UsableNumber(const std::string& number) {
  // Strictly less than the field's size leaves a byte for the ending NUL, so PostAccount copies
  // the number into the record uncut.
  return IsInternationalNumber(number) && number.size() < sizeof MmscUserRecord::PhoneNumber;
}

// Writes the code SMS as a queue file of the gateway.
void SendSignupAuthCode(Context& c, const std::string& number, const std::string& text, const std::string& code) {
  // PostIndex has already filled in the system title, so the code is the one tag left to replace.
  // A text without it would reach the visitor with no code to type.
  if (!FindNoCase(text.c_str(), "@@AUTHCODE@@")) {
    DebugLog(kTag, "The code SMS text has no @@AUTHCODE@@; no code sent");
    return;
  }
  std::string data = FillSmsText(text, {{"@@AUTHCODE@@", code}});
  std::string file = "[SMS]\r\n";
  AppendQueueFileLine(&file, "SubmittedBy", "SYSTEM - MMS SignUpAuth");
  AppendQueueFileLine(&file, "PhoneNumber", number.c_str());
  AppendQueueFileData(&file, data.c_str());
  char folder[kQueueFolderSize] = "";
  char path[kQueueFolderSize] = "";
  // The folder must be known before the file can be created in it; the short circuit keeps the
  // second call from running with an empty folder.
  if (!GetQueueDir(folder, nullptr, 0, nullptr) ||
      !CreateUniqueFileNoPrefix(path, folder, "req", file.data(), file.size())) {
    DebugLogFormat(kTag, "Cannot write the code SMS for %s", number.c_str());
    return;
  }
  WriteMMSCLog("MMSSignUpAuth", c.request().ClientAddress, "", number.c_str(), "", path, 0);
}

void PostIndex(Context& c) {
  if (FormButton(c.request(), "SignUpCancel")) {
    std::string target = c.Field("CancelRedirect", kLongField);
    if (IsAllowedRedirect(target, GetCancelRedirectURL())) return WriteSelfServiceRedirect(c.reply, target);
    return SendIndex(c, "", "");
  }
  std::string number = c.Field("PhoneNumber", kLongField);
  if (number.empty()) return SendIndex(c, "", "Please enter your phone number");
  if (!UsableNumber(number)) return SendIndex(c, number, kBadFormat);
  if (Registered(number)) return SendIndex(c, number, kRegistered);
  // Format and registration are checked before this, so a number that cannot sign up gets no code.
  // When Ask says not to send, no SMS goes out and the address limit is not charged, but the
  // visitor still gets the code page.
  SignupCodes::Request ask = SignupCodeTable().Ask(number);
  if (ask.Send) {
    if (!SignupAddressLimit().Take(c.request().ClientAddress)) {
      // No SMS went out for this code. Dropping it keeps a later request from finding a pending
      // code that the visitor was not sent.
      SignupCodeTable().Drop(number);
      DebugLogFormat(kTag, "Too many code requests from %s", c.request().ClientAddress);
      return SendIndex(c, number, "Too many sign-up requests, please try again later");
    }
    std::string text = CurrentMmscSelfServiceSettings()->SMSAuthCodeTemplate;
    if (text.empty()) text = kDefaultAuthCodeTemplate;
    SendSignupAuthCode(c, number, FillSmsText(text, {{"@@SystemTitle@@", GetSystemTitle()}}), ask.Code);
  }
  SendAuthCode(c, number, "");
}

void PostAuthCode(Context& c) {
  std::string number = c.Field("PhoneNumber");
  if (FormButton(c.request(), "SignUpCancel")) return SendIndex(c, number, "");
  if (!UsableNumber(number)) return SendIndex(c, number, kBadFormat);
  if (Registered(number)) return SendIndex(c, number, kRegistered);
  std::string code = c.Field("AuthCode", kLongField);
  if (code.empty()) return SendAuthCode(c, number, "Please enter your authorisation code");
  // A correct code is not dropped here, because it goes into the account form and PostAccount
  // checks it once more.
  if (!SignupCodeTable().Check(number, code)) return SendAuthCode(c, number, kBadCode);
  Account a;
  a.Number = number;
  a.Code = code;
  SendAccount(c, a, "", false);
}

void PostAccount(Context& c) {
  Account a;
  a.Number = c.Field("PhoneNumber");
  if (FormButton(c.request(), "SignUpCancel")) return SendAuthCode(c, a.Number, "");
  if (!UsableNumber(a.Number)) return SendIndex(c, a.Number, kBadFormat);
  if (Registered(a.Number)) return SendIndex(c, a.Number, kRegistered);
  a.Code = c.Field("AuthCode");
  // The account form can be posted without passing the code page, so this check is what ties the
  // new account to the code sent by SMS.
  if (!SignupCodeTable().Check(a.Number, a.Code)) return SendAuthCode(c, a.Number, kBadCode);
  a.Alias = c.Field("EMailAlias");
  a.FullName = c.Field("FullName");
  a.Password = c.Field("Password1");
  std::string confirm = c.Field("Password2", kLongField);
  // Letter case is ignored, as in the login of the subscriber pages: "Secret" and "SECRET" match,
  // and the spelling of the first field is stored.
  if (CompareTextNoCase(a.Password.c_str(), confirm.c_str()) != 0) {
    a.Password.clear();
    return SendAccount(c, a, "Password fields do not match.", false);
  }
  if (a.Password.empty()) return SendAccount(c, a, "Password is required", false);
  if (a.Alias.empty()) return SendAccount(c, a, "MMS E-Mail Account name is required", false);
  // Cut to the stored length before the checks, so the name that is checked is the name that is
  // saved. If the field held 64 bytes, an alias of 70 characters would become 63 here.
  const std::string alias = a.Alias.substr(0, sizeof MmscUserRecord::Alias - 1);
  if (!IsAcceptableUserKey(alias.c_str())) return SendAccount(c, a, "MMS E-Mail Account name is not valid", false);
  char owner[64] = "";
  // An alias that already leads to this same number is not a conflict.
  if (MMSCFindAlias(alias.c_str(), owner) && CompareTextNoCase(owner, a.Number.c_str()) != 0) {
    // The alias field was read with a limit of 250 and the fixed text is 33 characters, so the
    // message needs at most 283 and fits.
    char text[400];
    std::snprintf(text, sizeof text, "E-Mail Account %s is already in use", a.Alias.c_str());
    return SendAccount(c, a, text, false);
  }
  // Starts zeroed, so the fields that sign-up does not ask for are zero in the new user.
  MmscUserRecord record{};
  CopyBounded(record.PhoneNumber, a.Number.c_str(), sizeof record.PhoneNumber);
  CopyBounded(record.Alias, alias.c_str(), sizeof record.Alias);
  CopyBounded(record.FullName, a.FullName.c_str(), sizeof record.FullName);
  CopyBounded(record.Password, a.Password.c_str(), sizeof record.Password);
  // Checked again right before the add: a user created meanwhile stays.
  if (Registered(a.Number)) return SendIndex(c, a.Number, kRegistered);
  if (!MMSCAddUser(&record)) return SendAccount(c, a, "Error adding user", false);
  // Added after the user, so a failed add does not leave an alias that leads to a missing user.
  // The code is dropped last: until the account exists, the visitor can correct the form and post
  // it again with the same code.
  MMSCAddAlias(record.Alias, record.PhoneNumber);
  SignupCodeTable().Drop(a.Number);
  WriteMMSCLog("MMSCreatedUserAccount", c.request().ClientAddress, "", a.Number.c_str(), "", "", 0);
  SendAccount(c, a, "", true);
}

// The path is page's when followed by its end or "?".
bool PathIs(const std::string& target, const char* page) {
  size_t n = std::strlen(page);
  if (target.size() < n || CompareTextNoCase(target.substr(0, n).c_str(), page) != 0) return false;
  // "/SIGNUP" has 7 characters, so "/SIGNUP?a" matches by the "?" at index 7 and "/SIGNUPS" does
  // not.
  return target.size() == n || target[n] == '?';
}

bool IsPost(const HttpRequest& request) { return CompareTextNoCase(request.Method.c_str(), "POST") == 0; }

}  // namespace

void ProcessSignupRequest(MmscPageRequest& page, HttpResponse& reply) {
  // The redirect reply has no Content-Length, so closing the connection is what tells the client
  // where it ends.
  page.KeepAlive = false;
  Context c{page, reply};
  const bool post = IsPost(*page.Request);
  const std::string& target = page.Target;
  // Stays null for the success page, whose post has no form to handle and leads to the redirect at
  // the end. Since PathIs wants the whole path, the order of the tests does not matter. Other
  // targets are served as files of the folder.
  void (*handler)(Context&) = nullptr;
  if (PathIs(target, "/SIGNUP/AUTHCODE")) handler = PostAuthCode;
  else if (PathIs(target, "/SIGNUP/ACCOUNT")) handler = PostAccount;
  else if (PathIs(target, "/SIGNUP/SUCCESS")) handler = nullptr;
  else if (PathIs(target, "/SIGNUP")) handler = PostIndex;
  else return SendMmscSiteFile(reply, kMmscSignupFolder, target, kTag);
  if (!post) return SendIndex(c, "", "");
  if (RefuseCrossSitePost(*page.Request, reply, kTag)) return;
  if (handler) return handler(c);
  WriteSelfServiceRedirect(reply, UserPagesLocation(page.Request->Header("Host"), GetMMSCHostName()));
}

void ProcessPasswordRequest(MmscPageRequest& page, HttpResponse& reply) {
  page.KeepAlive = false;
  Context c{page, reply};
  const HttpRequest& request = *page.Request;
  if (IsPost(request) && RefuseCrossSitePost(request, reply, kPasswordTag)) return;
  auto show = [&](const char* name, const std::string& number, const std::string& error) {
    SendPage(c, name, "/PASSWORD", {{"@@PhoneNumber@@", number}}, error);
  };
  std::string number = c.Field("PhoneNumber");
  if (IsPost(request) && FormButton(request, "RecoverPassword") && !number.empty()) {
    MmscUserRecord user{};
    if (!IsAcceptableUserKey(number.c_str()) || !MMSCFindUserRecord(number.c_str(), &user)) {
      return show("PASSWORD.HTM", number, "Phone number not defined to system");
    }
    // Without this test the SMS would carry an empty password or the no-login marker.
    if (!user.Password[0] || std::strcmp(user.Password, kMmscNoLoginMarker) == 0) {
      return show("PASSWORD.HTM", number, "No password is set for this phone number");
    }
    // Counted under the stored number rather than the typed text; the release after a failed send
    // must use the same key.
    if (!PasswordSmsLimit().Take(user.PhoneNumber)) {
      return show("PASSWORD.HTM", number, "The password was sent a short while ago, please try again later");
    }
    std::string text = CurrentMmscSelfServiceSettings()->SMSPasswordTemplate;
    if (text.empty()) text = kDefaultPasswordTemplate;
    // The tags are filled in one call. With a call for each, a password that contains
    // "@@UserName@@" would be changed by a later one.
    text = FillSmsText(text, {{"@@SystemTitle@@", GetSystemTitle()},
                              {"@@UserName@@", user.Alias[0] ? user.Alias : user.PhoneNumber},
                              {"@@Password@@", user.Password}});
    // Both values are encoded, since an "&" in the text would otherwise start a new parameter.
    std::string query = "PhoneNumber=" + PercentEncode(user.PhoneNumber) + "&Text=" + PercentEncode(text);
    if (!SendThroughGateway(query)) {
      PasswordSmsLimit().Release(user.PhoneNumber);
      return show("PASSWORD.HTM", number, "Internal Error - Unable to connect to SMS Gateway to send message");
    }
    return show("PASSWORDSENT.HTM", number, "");
  }
  if (IsPost(request) && FormButton(request, "RecoverPasswordCancel")) {
    std::string target = c.Field("CancelRedirect", kLongField);
    // A target that is not allowed falls through to the form below, as does a recovery request
    // with an empty number.
    if (IsAllowedRedirect(target, GetCancelRedirectURL())) return WriteSelfServiceRedirect(reply, target);
  }
  show("PASSWORD.HTM", number, "");
}
