// The subscriber settings pages.

#include "mmsc/connections/mmscuserpages.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/loginfailures.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "mmsc/connections/mmscadmin.h"
#include "mmsc/connections/mmscadminpages.h"
#include "mmsc/connections/mmscauth.h"
#include "mmsc/connections/mmsccredentials.h"
#include "mmsc/connections/mmscoperators.h"
#include "mmsc/connections/mmscselfpages.h"
#include "mmsc/connections/mmscselfservice.h"
#include "mmsc/connections/mmscsignup.h"
#include "mmsc/connections/selfservicelimits.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "store/userkeys.h"

namespace {

// Serves the subscriber's own pages. ProcessUserRequest has Login identify the user from the Basic
// credentials and fill the Context, refuses posts and over-the-air requests coming from another
// site, then picks a handler by path. The handlers take the user's identity from that Context and
// not from form fields, so a subscriber acts on the record that was logged in. PostEdit changes
// the stored user and alias; the test messages and PhoneOta go out through the gateway.
// InstallMmscSelfServicePages connects these pages and the sign-up and password sites to the
// dispatcher.
constexpr char kTag[] = "ProcessSignupRequest";
constexpr char kNoTemplate[] = "HTTP/1.0 404 File Not Found\r\n\r\n";
constexpr char kNoAccountTemplate[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr char kNoGatewaySms[] = "Internal Error - Unable to connect to SMS Gateway to send message";

// Login must succeed before the handlers use user and password. The password is kept as the
// visitor typed it, for the tags of the phone pages.
struct Context {
  MmscPageRequest& page;
  HttpResponse& reply;
  MmscUserRecord user{};
  std::string password;  // the login's
  const HttpRequest& request() const { return *page.Request; }
  std::string Field(const char* name, size_t max = 250) const { return FormValue(request(), name, max); }
  std::string Alias() const { return user.Alias; }
};

void Send(HttpResponse& reply, const std::string& text) { reply.WriteBytes(text.data(), text.size()); }

// Adds the form address and the site tags after the page's own. Posting and quitting use the same
// address; the handler there tells them apart by the button pressed.
SelfServiceTags PageTags(const char* url, SelfServiceTags tags) {
  tags.emplace_back("@@PostURL@@", url);
  tags.emplace_back("@@QuitURL@@", url);
  for (auto& t : SiteTags()) tags.push_back(std::move(t));
  return tags;
}

void SendMain(Context& c, const std::string& message) {
  const std::string alias = c.Alias();
  SelfServiceTags tags = PageTags("/USER", {{"@@UserName@@", alias},
                                            {"@@FullName@@", c.user.FullName[0] ? c.user.FullName : alias},
                                            {"@@PhoneNumber@@", c.user.PhoneNumber},
                                            {"@@TestMMSURL@@", GetTestMMSURL()}});
  int fd = OpenMmscSiteFile(kMmscUserFolder, "INDEX.HTM");
  Send(c.reply, BuildSelfServicePage(fd, tags, message, kNoTemplate));
  if (fd >= 0) close(fd);
}

// Carries the typed values, so a refused form comes back as the subscriber left it. Its members
// are strings and are filled by position: number, alias, full name.
struct AccountForm {
  std::string NewPhoneNumber, Alias, FullName;
};

// The stored password never goes into the page: an empty password field
// keeps it.
void SendEdit(Context& c, const AccountForm& f, const std::string& error) {
  SelfServiceTags tags = PageTags("/USER/EDIT", {{"@@OldPhoneNumber@@", c.user.PhoneNumber},
                                                 {"@@NewPhoneNumber@@", f.NewPhoneNumber},
                                                 {"@@Alias@@", f.Alias},
                                                 {"@@Password@@", ""},
                                                 {"@@FullName@@", f.FullName}});
  int fd = OpenMmscSiteFile(kMmscUserFolder, "EDITACCOUNT.HTM");
  Send(c.reply, BuildSelfServicePage(fd, tags, error, kNoAccountTemplate));
  if (fd >= 0) close(fd);
}

// The sections of MMSCUSER/Operators.ini (none when it is missing).
std::vector<OperatorSection> ReadOperators() {
  // The file is read again on each call, so an edited Operators.ini takes effect with the next
  // request.
  std::vector<OperatorSection> sections;
  char folder[256], file[256];
  if (!FindNameNoCase(ProgramDirectory(), kMmscUserFolder, folder, sizeof folder)) return sections;
  // Joined without a slash, so ProgramDirectory() has to end in one. FindNameNoCase supplies the
  // folder name as it is on disk, which matters where file names are case-sensitive.
  std::string dir = std::string(ProgramDirectory()) + folder;
  if (!FindNameNoCase(dir.c_str(), "Operators.ini", file, sizeof file)) return sections;
  IniFile ini = IniReadFile((dir + "/" + file).c_str());
  for (const std::string& name : ini.SectionNames()) sections.push_back({name, ini.Section(name.c_str())});
  return sections;
}

void SendPhone(Context& c, const char* name, bool manual, const std::string& error) {
  const std::string alias = c.Alias();
  // The tags with URL in their name hold percent-encoded values for use inside a link; the others
  // hold the same values as they are. The operator list is narrowed to the sections that apply to
  // the user's number.
  SelfServiceTags tags = PageTags("/USER/PHONE", {{"@@UserNameURL@@", PercentEncode(alias)},
                                                  {"@@PhoneNumberURL@@", PercentEncode(c.user.PhoneNumber)},
                                                  {"@@PasswordURL@@", PercentEncode(c.password)},
                                                  {"@@UserName@@", alias},
                                                  {"@@PhoneNumber@@", c.user.PhoneNumber},
                                                  {"@@Password@@", c.password}});
  int fd = OpenMmscSiteFile(kMmscUserFolder, name);
  Send(c.reply, BuildOperatorPage(fd, tags, error, OperatorSectionsFor(ReadOperators(), c.user.PhoneNumber), manual));
  if (fd >= 0) close(fd);
}

void SendPhoneSettings(Context& c, const std::string& error) { SendPhone(c, "PHONESETTINGS.HTM", false, error); }

void SendTestSms(Context& c) {
  // Taken before sending, so a repeated post is ignored while the first is still under way. A send
  // that fails releases it for another try; one that succeeds keeps it.
  if (!TestSmsLimit().Take(c.user.PhoneNumber)) return SendMain(c, "Duplicate request ignored");
  std::string text = c.Field("TestSMS");
  if (text.empty()) {
    char hello[200];
    std::snprintf(hello, sizeof hello, "Hello %s, this is a test message.", c.user.Alias);
    text = hello;
  }
  // True means that the gateway answered, whatever it said, so the log entry and the message below
  // record a submission and not a delivery.
  if (!SendThroughGateway("PhoneNumber=" + PercentEncode(c.user.PhoneNumber) + "&Text=" + PercentEncode(text))) {
    TestSmsLimit().Release(c.user.PhoneNumber);
    return SendMain(c, kNoGatewaySms);
  }
  WriteMMSCLog("MMSTestSMS", c.request().ClientAddress, "", c.user.PhoneNumber, "", "", 0);
  SendMain(c, "SMS Message Submitted");
}

void SendTestMms(Context& c) {
  if (!TestMmsLimit().Take(c.user.PhoneNumber)) return SendMain(c, "Duplicate request ignored");
  std::string url = GetTestMMSURL();
  if (url.empty()) {
    // The limit was taken before the address was looked up, so this way out has to release it as
    // well as the failed send below.
    TestMmsLimit().Release(c.user.PhoneNumber);
    return SendMain(c, "Internal Error - MMSURL not configured");
  }
  if (!SendThroughGateway("PhoneNumber=" + PercentEncode(c.user.PhoneNumber) + "&MMSURL=" + PercentEncode(url))) {
    TestMmsLimit().Release(c.user.PhoneNumber);
    return SendMain(c, "Internal Error - Unable to connect to SMS Gateway to send MMS message");
  }
  WriteMMSCLog("MMSTestMMS", c.request().ClientAddress, "", c.user.PhoneNumber, "", "", 0);
  SendMain(c, "MMS Message Submitted");
}

void PostIndex(Context& c) {
  if (FormButton(c.request(), "UserExit")) {
    std::string target = c.Field("CancelRedirect", 1000);
    if (IsAllowedRedirect(target, GetCancelRedirectURL())) return WriteSelfServiceRedirect(c.reply, target);
    // A target that is not allowed leaves the subscriber on the main page.
    return SendMain(c, "");
  }
  std::string option = c.Field("UserOption");
  if (CompareTextNoCase(option.c_str(), "UserEdit") == 0) {
    // The form starts from the stored record; later refusals in PostEdit show the typed values
    // instead.
    return SendEdit(c, {c.user.PhoneNumber, c.user.Alias, c.user.FullName}, "");
  }
  if (CompareTextNoCase(option.c_str(), "UserPhone") == 0) return SendPhoneSettings(c, "");
  if (CompareTextNoCase(option.c_str(), "UserTestSMS") == 0) return SendTestSms(c);
  if (CompareTextNoCase(option.c_str(), "UserTestMMS") == 0) return SendTestMms(c);
  SendMain(c, "");
}

void PostEdit(Context& c) {
  if (FormButton(c.request(), "EditUserCancel")) return SendMain(c, "");
  if (!FormButton(c.request(), "SaveUser")) return SendMain(c, "");
  AccountForm f{c.Field("NewPhoneNumber"), c.Field("Alias"), c.Field("FullName")};
  std::string password = c.Field("Password");
  std::string confirm = c.Field("ConfirmPassword");
  if (f.NewPhoneNumber.empty() || f.Alias.empty()) return SendEdit(c, f, "Phone number and alias names are required");
  // Compared with the number of the login. The form goes back with the stored number in place, so
  // the subscriber's next post passes this test.
  if (f.NewPhoneNumber != c.user.PhoneNumber) {
    f.NewPhoneNumber = c.user.PhoneNumber;
    return SendEdit(c, f, "Phone number changes are made by the administrator");
  }
  // Two empty fields match too, which means that the password stays as it is.
  if (CompareTextNoCase(password.c_str(), confirm.c_str()) != 0) return SendEdit(c, f, "Password fields do not match");
  // The checks below use the alias as it will be stored, while the messages and the returned form
  // show it as typed.
  const std::string alias = f.Alias.substr(0, sizeof c.user.Alias - 1);
  if (!IsAcceptableUserKey(alias.c_str())) return SendEdit(c, f, "Alias name is not valid");
  // A change of letter case alone, such as "Bob" to "bob", is not a new alias: the search for
  // another owner and the deletion of the old alias are skipped, but the record takes the new
  // spelling.
  const bool new_alias = CompareTextNoCase(alias.c_str(), c.user.Alias) != 0;
  char owner[64] = "";
  if (new_alias && MMSCFindAlias(alias.c_str(), owner) && CompareTextNoCase(owner, c.user.PhoneNumber) != 0) {
    // The holder's number is not shown: it is another subscriber's.
    char text[400];
    std::snprintf(text, sizeof text, "Alias %s already in use", f.Alias.c_str());
    return SendEdit(c, f, text);
  }
  // The stored record keeps what the subscriber does not set here (its
  // limits, IMSI and MMS version).
  MmscUserRecord record = c.user;
  CopyBounded(record.Alias, alias.c_str(), sizeof record.Alias);
  CopyBounded(record.FullName, f.FullName.c_str(), sizeof record.FullName);
  if (!password.empty()) CopyBounded(record.Password, password.c_str(), sizeof record.Password);
  if (!MMSCAddUser(&record)) return SendEdit(c, f, "Error modifying user");
  // Done after the user is stored, so a failed save leaves the old alias working. The old name can
  // also be the one Login filled in for a record that had none.
  if (new_alias && c.user.Alias[0]) MMSCDeleteAlias(c.user.Alias);
  MMSCAddAlias(record.Alias, record.PhoneNumber);
  // c.user still holds the old values, so a page built here would show them. The redirect makes
  // the browser ask again, which reads the stored record, and a reload does not post the form
  // twice.
  WriteSelfServiceRedirect(c.reply, UserPagesLocation(c.request().Header("Host"), GetMMSCHostName()));
}

void PhoneOta(Context& c) {
  const std::string& target = c.page.Target;
  size_t q = target.find('?');
  if (q == std::string::npos) return SendPhoneSettings(c, "");
  std::string query, why;
  std::vector<OperatorSection> applying = OperatorSectionsFor(ReadOperators(), c.user.PhoneNumber);
  // The visitor's query is not forwarded as it came. RebuildOtaQuery makes the one that is sent,
  // from the user's own number and the operator sections that apply to it, or gives the reason for
  // refusing.
  if (!RebuildOtaQuery(std::string_view(target).substr(q + 1), c.user.PhoneNumber, applying, &query, &why)) {
    DebugLogFormat(kTag, "Over-the-air request of %s not forwarded: %s", c.user.PhoneNumber, why.c_str());
    return SendPhoneSettings(c, why);
  }
  if (!SendThroughGateway(query)) {
    return SendPhoneSettings(c, "Internal Error - Unable to connect to SMS Gateway to send settings");
  }
  int fd = OpenMmscSiteFile(kMmscUserFolder, "PHONESETTINGSOTA.HTM");
  Send(c.reply, BuildSelfServicePage(fd, PageTags("/USER/PHONE", {}), "", kNoTemplate));
  if (fd >= 0) close(fd);
}

// The user of the login: a phone number, else an alias; the password must
// be the user's (an auto-provisioned user has none).
bool Login(Context& c) {
  char name[kMmscAuthUserSize] = "";
  char given[kMmscAuthPasswordSize] = "";
  ParseBasicAuth(c.request().Head, name, sizeof name, given, sizeof given);
  bool found = false;
  if (name[0] && IsAcceptableUserKey(name)) {
    found = MMSCFindUserRecord(name, &c.user) != 0;
    char owner[64] = "";
    // The name is tried as a phone number first, so one that is both a number and another user's
    // alias means the number. An alias gives the owner's number, and the record is then read by
    // that.
    if (!found && MMSCFindAlias(name, owner)) found = MMSCFindUserRecord(owner, &c.user) != 0;
  }
  // An empty stored password has to be ruled out before the comparison, or empty credentials would
  // match it. The marker must not work as a password either.
  if (found && c.user.Password[0] && std::strcmp(c.user.Password, kMmscNoLoginMarker) != 0 &&
      SecretEqualsNoCase(c.user.Password, given)) {
    RecordGoodWebLogin(name);
    c.password = given;
    // A user found by alias is shown with it even when the record has none.
    if (!c.user.Alias[0] && CompareTextNoCase(name, c.user.PhoneNumber) != 0) {
      CopyBounded(c.user.Alias, name, sizeof c.user.Alias);
    }
    return true;
  }
  // A browser's first request usually has no credentials, so an empty name is not counted as a
  // failed login and gets no delay.
  if (name[0]) {
    uint32_t seconds = RecordFailedWebLogin(name, c.request().ClientAddress);
    // Seconds become milliseconds in 64 bits; in 32 bits the product would wrap above 4,294,967
    // seconds.
    c.reply.SetDelay(static_cast<uint64_t>(seconds) * 1000);
  }
  // An unknown name, a wrong password and a user without a login get this same page. The
  // WWW-Authenticate header makes the browser ask for the credentials.
  c.reply.WriteLine("HTTP/1.0 401 Auth Required");
  c.reply.WriteLine(std::string("WWW-Authenticate: Basic realm=\"") + kMmscUserRealm + "\"");
  c.reply.WriteLine("Content-Type: text/html");
  c.reply.WriteLine("");
  c.reply.WriteLine("<HTML><BODY>");
  c.reply.WriteLine("Forgot your password?  Click <a href=\"/password\">here</a>.");
  c.reply.WriteLine("</BODY></HTML>");
  return false;
}

bool PathIs(const std::string& target, const char* page) {
  size_t n = std::strlen(page);
  if (target.size() < n || CompareTextNoCase(target.substr(0, n).c_str(), page) != 0) return false;
  return target.size() == n || target[n] == '?';
}

// Accepts whatever follows the prefix, so "/USER/PHONE/OTA/x" counts as an over-the-air request
// too and does not get past the check for other sites.
bool StartsWith(const std::string& target, const char* prefix) {
  size_t n = std::strlen(prefix);
  return target.size() >= n && CompareTextNoCase(target.substr(0, n).c_str(), prefix) == 0;
}

}  // namespace

void ProcessUserRequest(MmscPageRequest& page, HttpResponse& reply) {
  page.KeepAlive = false;
  Context c{page, reply, {}, {}};
  // Login has already written the 401 page when it fails. Being first, it also stands before the
  // plain files served at the end.
  if (!Login(c)) return;
  const HttpRequest& request = *page.Request;
  const bool post = CompareTextNoCase(request.Method.c_str(), "POST") == 0;
  const std::string& target = page.Target;
  // The over-the-air request is a GET that sends: it is refused from another
  // site's page like a POST.
  const bool ota = StartsWith(target, "/USER/PHONE/OTA");
  if ((post || ota) && RefuseCrossSitePost(request, reply, kTag)) return;
  if (ota) return PhoneOta(c);
  // The edit form is opened by a post from the main page, so a GET of this address shows the main
  // page instead.
  if (PathIs(target, "/USER/EDIT")) return post ? PostEdit(c) : SendMain(c, "");
  if (PathIs(target, "/USER/PHONE/MANUAL")) return SendPhone(c, "PHONESETTINGSMANUAL.HTM", true, "");
  if (PathIs(target, "/USER/PHONE")) {
    // Only a post with the exit button leads back to the main page; a GET or another post shows
    // the phone settings.
    if (post && !FormButton(request, "UserPhoneExit")) return SendPhoneSettings(c, "");
    return post ? SendMain(c, "") : SendPhoneSettings(c, "");
  }
  if (PathIs(target, "/USER")) return post ? PostIndex(c) : SendMain(c, "");
  SendMmscSiteFile(reply, kMmscUserFolder, target, kTag);
}

// Registers the sign-up and password handlers of mmscsignup.cpp as well, so one call sets up the
// three sites.
void InstallMmscSelfServicePages() {
  SetMmscPageHandler(MmscPage::Signup, ProcessSignupRequest);
  SetMmscPageHandler(MmscPage::Password, ProcessPasswordRequest);
  SetMmscPageHandler(MmscPage::User, ProcessUserRequest);
}
