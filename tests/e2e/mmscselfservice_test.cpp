// The MMSC's sign-up, password recovery and subscriber pages on the real
// mmsc: curl posts the forms as Python's html.parser reads them from the
// rendered pages (tests/peers/admin_forms.py, mmsc_admin.py); a Python
// http.server stands in for the gateway's send API and prints every request
// it gets (tests/peers/sendapi_recorder.py); the code SMS is read from the
// gateway's queue folder; the users from the store with Python. Once, the
// real oxelhub on the same data folder takes the password SMS.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::RunProcess;

// Curl splits curl's output at the first blank line: head is everything before it, status the
// head's first line, body the rest. With no blank line the body stays empty and the head holds the
// whole output, so a failed request gives an empty status and no status check can pass by
// accident.
struct Reply {
  std::string status;
  std::string head;
  std::string body;
};

constexpr char kOwn[] = "+447700900123";
constexpr char kOther[] = "+447700900124";
constexpr char kFormatError[] = "Invalid format for phone number, please use international format";

// A plain, case-sensitive search. On a page body it sees the raw HTML with its tags, while Shows
// looks at the parsed text.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Splits at line feeds and drops one carriage return before each. Empty lines in the middle are
// kept, so positions still count: "a\r\n\r\nb" gives "a", "" and "b". A final line feed adds no
// empty line, and a last line without one is still returned.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = nl + 1;
  }
  return lines;
}

// Each test gets its own mmsc and recorder, but nothing runs until the test starts it, because the
// tests need different gateways: recorded, unreachable or real.
class SelfService : public ::testing::Test {
 protected:
  // Starts the send API stand-in (gateway true) or leaves the gateway's port
  // closed, then the mmsc.
  void Start(bool gateway = true, const std::string& more = "") {
    // With gateway false nothing is started on this port, so the mmsc's connections to it fail.
    // With gateway true the recorder's own port replaces it below.
    int port = testsupport::FreeLoopbackPort();
    if (gateway) {
      ASSERT_TRUE(recorder_.Start({"python3", testsupport::PeersDir() + "/sendapi_recorder.py", "serve"}));
      // Waits for the line feed, not just for some output, so the port number is complete when it
      // is parsed. From "READY 8123\n" substr(6) leaves "8123\n", and stoi stops at the line feed.
      ASSERT_TRUE(recorder_.WaitForOutput("\n", 60000)) << recorder_.Output();
      std::string out = recorder_.Output();
      ASSERT_EQ(out.substr(0, 6), "READY ") << out;
      port = std::stoi(out.substr(6));
    }
    // The ini is written before the mmsc starts because the gateway's port is known only now. The
    // extra settings go at the end of the second block, so each one needs its own line ending.
    mmsc_.WriteIni("WebPort=" + std::to_string(port) + "\r\nIPAddress=127.0.0.1\r\nLocalSystemPassword=lsPw\r\n",
                   "SystemTitle=Demo MMS\r\nHostName=mmsc.example\r\nDomainName=mms.example\r\n"
                   "TestMMSURL=http://mms.example/test.mms\r\nCancelRedirectURL=http://portal.example/\r\n" +
                       more);
    ASSERT_TRUE(mmsc_.Start());
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mmsc_.web_port_) + path;
  }

  // The login is "name:password" and goes out as Basic authentication; an empty one sends no such
  // header. Redirects are not followed, so a 302 and its Location reach the test. --path-as-is
  // stops curl from resolving "/../" itself, which the test of paths outside the folder depends
  // on.
  Reply Curl(const std::string& path, std::vector<std::string> args = {}, const std::string& login = "") {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "120", "--path-as-is"};
    if (!login.empty()) {
      argv.push_back("-u");
      argv.push_back(login);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Url(path));
    // The process limit of 150 seconds is longer than curl's own 120, so curl gives up first.
    testsupport::ProcessResult r = RunProcess(argv, "", 150000);
    Reply reply;
    size_t end = r.out.find("\r\n\r\n");
    // When end is npos, substr takes the whole output, so only the body needs a check.
    reply.head = r.out.substr(0, end);
    reply.status = reply.head.substr(0, reply.head.find("\r\n"));
    if (end != std::string::npos) reply.body = r.out.substr(end + 4);
    return reply;
  }

  // A script that fails marks the test as failed, but its output is still returned and the test
  // goes on.
  std::string Python(const char* script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = RunProcess(argv, "", 120000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // The counter gives every saved page its own name, page0.htm, page1.htm and so on. A Reply keeps
  // its body, so a test can post the same page many times, even after the server's state has moved
  // on.
  std::string PageFile(const Reply& page) {
    std::string file = mmsc_.dir_.File("page" + std::to_string(pages_++) + ".htm");
    testsupport::WriteFileText(file, page.body);
    return file;
  }

  // The page's first form posted as a browser would, with the button pressed.
  Reply Post(const Reply& page, const std::string& button, std::vector<std::string> fields = {},
             const std::string& login = "") {
    std::string file = PageFile(page);
    std::vector<std::string> args = {"body", file, button};
    args.insert(args.end(), fields.begin(), fields.end());
    // The script's closing line feeds have to go: --data-binary sends the bytes unchanged, and
    // they would become part of the last field's value.
    std::string body = Python("admin_forms.py", args);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    // The first line that "fields" prints is the form's action. Curl puts the host and port in
    // front of it, so it must be a path such as /SIGNUP.
    std::string action = Python("admin_forms.py", {"fields", file});
    action = action.substr(0, action.find('\n'));
    return Curl(action, {"--data-binary", body}, login);
  }

  // The page's visible text as html.parser reads it.
  std::vector<std::string> Texts(const Reply& page) { return Lines(Python("mmsc_admin.py", {"texts", PageFile(page)})); }
  // The text must lie within one line of the parsed output. A sentence broken up by tags, such as
  // one with a link in it, is checked with Has on the body instead.
  bool Shows(const Reply& page, const std::string& text) {
    std::vector<std::string> texts = Texts(page);
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return Has(t, text); });
  }

  // Each row starts with number, alias, password and full name, separated by bars. The tests
  // compare the whole list, so an unexpected extra user fails them too.
  std::vector<std::string> Users() { return Lines(Python("mmsc_users.py", {"users", mmsc_.DataFile("OXELDB.DB")})); }
  std::vector<std::string> Aliases() {
    return Lines(Python("mmsc_users.py", {"aliases", mmsc_.DataFile("OXELDB.DB")}));
  }

  // The code SMS files in the gateway's queue folder, their lines.
  std::vector<std::vector<std::string>> CodeFiles() {
    std::vector<std::vector<std::string>> files;
    std::string q = mmsc_.DataFile("Q");
    // ListFolder's names lack the folder, which is added again for reading. Sorting makes the
    // result independent of the order in which the folder lists them.
    std::vector<std::string> names = ListFolder(q.c_str(), "*.req", EntryKind::Files);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string text;
      testsupport::ReadFileText(q + "/" + name, &text);
      // Other messages in the queue are skipped, so the count is that of sign-up codes alone.
      if (Has(text, "SignUpAuth")) files.push_back(Lines(text));
    }
    return files;
  }

  // The requests the send API stand-in got.
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    for (const std::string& line : Lines(recorder_.Output())) {
      // Keeps only request lines, without their "REQ " mark, in the order they were printed. The
      // READY line drops out here.
      if (line.rfind("REQ ", 0) == 0) sent.push_back(line.substr(4));
    }
    return sent;
  }
  // n is the total since the recorder started, not the number of new requests. The wait is needed
  // because a page can be answered before the recorder's line has been read. A timeout shows up in
  // the comparison of Sent() that follows.
  void WaitSent(size_t n) { recorder_.WaitForCount("REQ ", n, 60000); }

  // Signs a number up through the pages with the code from its SMS.
  Reply SignUp(const std::string& number, const std::string& alias, const std::string& password) {
    // Returns the reply to the last step, whether the account was created or refused, and leaves
    // it to the caller to check which.
    Reply index = Curl("/SIGNUP");
    Reply code_page = Post(index, "SignUpNext", {"PhoneNumber=" + number});
    std::string code;
    for (const auto& file : CodeFiles()) {
      // The queue can hold codes for other numbers, so the third line must match this one. The
      // code is the last four characters of the fourth line: "... sign-up is QWER" gives QWER. If
      // several files match, the last by name wins.
      if (file.size() >= 4 && file[2] == "PhoneNumber=" + number) code = file[3].substr(file[3].size() - 4);
    }
    // An empty code means that no SMS was queued for this number.
    EXPECT_EQ(code.size(), 4u);
    Reply account = Post(code_page, "SignUpNext", {"AuthCode=" + code});
    return Post(account, "SignUpCreate",
                {"EMailAlias=" + alias, "FullName=Full " + alias, "Password1=" + password, "Password2=" + password});
  }

  testsupport::BackgroundProcess recorder_;
  MmscRun mmsc_;
  // Number of pages saved so far, used by PageFile for names.
  int pages_ = 0;
};

TEST_F(SelfService, SignUpWithCodeBySms) {
  Start();
  Reply index = Curl("/SIGNUP");
  ASSERT_EQ(index.status, "HTTP/1.0 200 OK");
  // Template fields are written as @@Name@@, so any "@@" left in the page is a field that was not
  // filled in.
  EXPECT_FALSE(Has(index.body, "@@"));
  // In turn: no plus sign, a zero right after the plus, and a space inside the number.
  for (const char* bad : {"447700900123", "+0447700900123", "+44 7700900123"}) {
    Reply r = Post(index, "SignUpNext", {std::string("PhoneNumber=") + bad});
    EXPECT_TRUE(Shows(r, kFormatError)) << bad << r.body;
  }
  EXPECT_TRUE(Shows(Post(index, "SignUpNext", {"PhoneNumber="}), "Please enter your phone number"));
  // None of the refused numbers may have caused an SMS.
  EXPECT_TRUE(CodeFiles().empty());

  // Two requests for one number send one code.
  Reply code_page = Post(index, "SignUpNext", {std::string("PhoneNumber=") + kOwn});
  Reply again = Post(index, "SignUpNext", {std::string("PhoneNumber=") + kOwn});
  // The repeated request gets the same answer as the first, although the check below finds only
  // one file.
  EXPECT_TRUE(Shows(again, "An authorisation code was sent to +447700900123"));
  std::vector<std::vector<std::string>> files = CodeFiles();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0].size(), 4u);
  EXPECT_EQ(files[0][0], "[SMS]");
  EXPECT_EQ(files[0][1], "SubmittedBy=SYSTEM - MMS SignUpAuth");
  EXPECT_EQ(files[0][2], std::string("PhoneNumber=") + kOwn);
  // "Demo MMS" is the SystemTitle that Start writes to the ini.
  const std::string prefix = "Data=Your authorization code for Demo MMS sign-up is ";
  ASSERT_EQ(files[0][3].substr(0, prefix.size()), prefix);
  std::string code = files[0][3].substr(prefix.size());
  ASSERT_EQ(code.size(), 4u);
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << code;

  // A wrong code, then the right one in lower case.
  std::string wrong = code == "AAAA" ? "BBBB" : "AAAA";
  // The wrong code is chosen to differ from the real one even if that happens to be AAAA. The
  // failed try must not use up the code, as the next post with the right one has to succeed.
  EXPECT_TRUE(Has(Post(code_page, "SignUpNext", {"AuthCode=" + wrong}).body,
                  "Invalid authorisation code.  Please re-enter"));
  std::string lower = code;
  // Plain arithmetic is enough because the code was just checked to be A to Z: 'C' - 'A' + 'a' is
  // 'c'.
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  Reply account = Post(code_page, "SignUpNext", {"AuthCode=" + lower});
  ASSERT_TRUE(Has(account.body, "NAME=\"EMailAlias\"")) << account.body;
  // Three refusals from the same account page: passwords that differ, an empty password, an empty
  // alias. The page must still work afterwards for the real creation.
  EXPECT_TRUE(Shows(Post(account, "SignUpCreate", {"EMailAlias=ann", "Password1=a", "Password2=b"}),
                    "Password fields do not match."));
  EXPECT_TRUE(Shows(Post(account, "SignUpCreate", {"EMailAlias=ann", "Password1=", "Password2="}),
                    "Password is required"));
  EXPECT_TRUE(Shows(Post(account, "SignUpCreate", {"EMailAlias=", "Password1=p", "Password2=p"}),
                    "MMS E-Mail Account name is required"));
  Reply success =
      Post(account, "SignUpCreate", {"EMailAlias=ann", "FullName=Ann <A>", "Password1=Pw1", "Password2=Pw1"});
  EXPECT_TRUE(Shows(success, "Your MMS account ann@mms.example for +447700900123 was created.")) << success.body;
  EXPECT_FALSE(Has(success.body, "Pw1"));
  // The full name is stored as typed, angle brackets included.
  EXPECT_EQ(Users(), (std::vector<std::string>{"+447700900123|ann|Pw1|Ann <A>|0|0|True"}));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"ann|+447700900123"}));

  // The last page leads to /USER on the host the visitor used, never to one
  // a header names that is no plain host.
  Reply go = Post(success, "SignUpDone");
  EXPECT_EQ(go.status, "HTTP/1.0 302 Redirect");
  EXPECT_TRUE(Has(go.head, "Location: " + Url("/USER"))) << go.head;
  // The slash makes this Host value more than a plain host name, so the redirect falls back to
  // HostName from the ini, without a port.
  Reply forged = Curl("/SIGNUP/SUCCESS", {"--data", "SignUpDone=1", "-H", "Host: evil.example/x"});
  EXPECT_TRUE(Has(forged.head, "Location: http://mmsc.example/USER")) << forged.head;

  // A registered number is refused at every step, and the account stays.
  EXPECT_TRUE(Shows(Post(index, "SignUpNext", {std::string("PhoneNumber=") + kOwn}),
                    "Phone number is already registered to this system"));
  // This page was obtained before the account existed and its code was accepted then. Posting it
  // again must not replace alias ann or the password, which the unchanged user row confirms.
  Reply replay = Post(account, "SignUpCreate", {"EMailAlias=eve", "Password1=x", "Password2=x"});
  EXPECT_TRUE(Shows(replay, "Phone number is already registered to this system"));
  EXPECT_EQ(Users(), (std::vector<std::string>{"+447700900123|ann|Pw1|Ann <A>|0|0|True"}));

  // An alias held by another number.
  Reply taken = SignUp(kOther, "ANN", "x");
  // ANN collides with the stored ann, so aliases are compared without regard to case.
  EXPECT_TRUE(Shows(taken, "E-Mail Account ANN is already in use")) << taken.body;
  // One code for each of the two numbers; the refused attempts in between added none.
  EXPECT_EQ(CodeFiles().size(), 2u);

  // GET of a form's path: the empty index page.
  Reply get = Curl("/SIGNUP/ACCOUNT");
  EXPECT_TRUE(Has(get.body, "NAME=\"PhoneNumber\" SIZE=\"30\" MAXLENGTH=\"50\" VALUE=\"\"")) << get.body;
  // Cancel: only the configured page or one of this site.
  Reply cancel = Curl("/SIGNUP", {"--data", "SignUpCancel=1&CancelRedirect=http%3A%2F%2Fportal.example%2F"});
  EXPECT_TRUE(Has(cancel.head, "Location: http://portal.example/")) << cancel.head;
  Reply open = Curl("/SIGNUP", {"--data", "SignUpCancel=1&CancelRedirect=http%3A%2F%2Fevil.example%2F"});
  // An address that is not the configured one gives a normal page instead of a redirect.
  EXPECT_EQ(open.status, "HTTP/1.0 200 OK");
  // A form of another site, files of the folder, nothing outside it.
  Reply cross = Curl("/SIGNUP", {"--data", "PhoneNumber=%2B447700900125", "-H", "Origin: http://evil.example"});
  EXPECT_EQ(cross.status, "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(Curl("/SIGNUP/PASSWORD.HTM").status, "HTTP/1.0 200 OK");
  EXPECT_EQ(Curl("/SIGNUP/../MMSC.INI").status, "HTTP/1.0 404 Not Found");
  // Still two, so the forbidden post for +447700900125 sent no code.
  EXPECT_EQ(CodeFiles().size(), 2u);

  mmsc_.Stop();
  std::vector<std::string> logs = ListFolder(mmsc_.DataFile("MMSCLOGS").c_str(), "MMSC-*.LOG", EntryKind::Files);
  ASSERT_EQ(logs.size(), 1u);
  std::string log = mmsc_.Read("MMSCLOGS/" + logs[0]);
  // The commas on both sides pin the whole field, so a longer event name or number would not
  // match.
  EXPECT_TRUE(Has(log, ",MMSSignUpAuth,127.0.0.1,,+447700900123,,")) << log;
  EXPECT_TRUE(Has(log, ",MMSCreatedUserAccount,127.0.0.1,,+447700900123,,")) << log;
}

TEST_F(SelfService, PasswordAndSubscriberPages) {
  Start();
  ASSERT_TRUE(Shows(SignUp(kOwn, "ann", "Pw1"), "was created"));
  // The password SMS through the send API as the internal account.
  Reply page = Curl("/PASSWORD");
  ASSERT_EQ(page.status, "HTTP/1.0 200 OK");
  // A number without an account is refused; the single request expected below shows that nothing
  // was sent for it.
  EXPECT_TRUE(Shows(Post(page, "RecoverPassword", {"PhoneNumber=+447700900999"}), "Phone number not defined to system"));
  Reply sent = Post(page, "RecoverPassword", {std::string("PhoneNumber=") + kOwn});
  EXPECT_TRUE(Shows(sent, "Your login was sent to +447700900123 by SMS.")) << sent.body;
  WaitSent(1);
  // The login is the internal account with LocalSystemPassword from the ini. Start sets no
  // SMSPasswordTemplate, so this is the built-in text.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "localsystem:lsPw PhoneNumber=+447700900123|Text=Demo MMS Login -- Username: ann  Password: Pw1"}));
  // Not again right away.
  Reply twice = Post(page, "RecoverPassword", {std::string("PhoneNumber=") + kOwn});
  // That the repeat did not reach the gateway is proved further down, where the second recorded
  // request is already the test SMS.
  EXPECT_FALSE(Shows(twice, "Your login was sent"));

  // The login: by number or alias, any case of the password; a user the
  // number header created has no password to log in with.
  Reply none = Curl("/USER");
  EXPECT_EQ(none.status, "HTTP/1.0 401 Auth Required");
  EXPECT_TRUE(Has(none.head, "WWW-Authenticate: Basic realm=\"MMSC User Settings\"")) << none.head;
  EXPECT_TRUE(Has(none.body, "Forgot your password?  Click <a href=\"/password\">here</a>.")) << none.body;
  // Writes the user straight into the store while the mmsc is running. The login that follows
  // gives the stored marker exactly, and must still be refused.
  Python("sendapi_recorder.py", {"adduser", mmsc_.DataFile("OXELDB.DB"), "+447700900555", "**NoLoginMarker**"});
  EXPECT_EQ(Curl("/USER", {}, "+447700900555:**NoLoginMarker**").status, "HTTP/1.0 401 Auth Required");
  EXPECT_EQ(Curl("/USER", {}, "ann:wrong").status, "HTTP/1.0 401 Auth Required");
  // Both parts differ in case from what was signed up, ann and Pw1.
  const std::string login = "ANN:pw1";
  Reply main = Curl("/USER", {}, login);
  ASSERT_EQ(main.status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(Shows(main, "Welcome, Full ann (ann, +447700900123)")) << main.body;
  EXPECT_EQ(Curl("/USER", {}, std::string(kOwn) + ":Pw1").status, "HTTP/1.0 200 OK");

  // Test SMS and MMS, once each in a row.
  Reply sms = Post(main, "UserSelect", {"TestSMS=", "--select", "UserOption=UserTestSMS"}, login);
  // The empty TestSMS field makes the mmsc use its own text, the "Hello ann" message checked
  // below.
  EXPECT_TRUE(Shows(sms, "SMS Message Submitted")) << sms.body;
  // Refused although the text differs, so the repeat is judged by the kind of request and not by
  // its content. The MMS right after it is a different kind and goes through.
  EXPECT_TRUE(Shows(Post(main, "UserSelect", {"TestSMS=again", "--select", "UserOption=UserTestSMS"}, login), "Duplicate request ignored"));
  Reply mms = Post(main, "UserSelect", {"--select", "UserOption=UserTestMMS"}, login);
  EXPECT_TRUE(Shows(mms, "MMS Message Submitted")) << mms.body;
  // The password SMS, the test SMS and the test MMS. The exact count afterwards shows that the
  // ignored duplicate was not sent.
  WaitSent(3);
  std::vector<std::string> requests = Sent();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], "localsystem:lsPw PhoneNumber=+447700900123|Text=Hello ann, this is a test message.");
  EXPECT_EQ(requests[2], "localsystem:lsPw PhoneNumber=+447700900123|MMSURL=http://mms.example/test.mms");

  // The phone settings: both demo operators over the air, only the GPRS one
  // by hand.
  Reply phone = Post(main, "UserSelect", {"--select", "UserOption=UserPhone"}, login);
  EXPECT_TRUE(Shows(phone, "Demo Mobile")) << phone.body;
  EXPECT_TRUE(Shows(phone, "Demo Dial-up"));
  EXPECT_TRUE(Shows(phone, "Name of the bookmark"));
  Reply manual = Curl("/USER/PHONE/MANUAL", {}, login);
  EXPECT_TRUE(Shows(manual, "Demo Mobile")) << manual.body;
  EXPECT_FALSE(Shows(manual, "Demo Dial-up"));
  EXPECT_TRUE(Shows(manual, "mms.demo.example"));

  // Over the air: the own number only, rebuilt; Phone and Sender dropped.
  struct Case {
    std::string query;
    bool forwarded;
  };
  // The first names another number. The second puts the own number first and another after it, so
  // checking only the first value would let it through. The third is allowed but carries extra
  // fields. %2B stands for the plus, since a bare plus decodes to a space, as in "My+mail".
  const std::vector<Case> cases = {
      {"?PhoneNumber=%2B447700900124&OTA_BEARER=GPRS", false},
      {"?PhoneNumber=%2B447700900123&PhoneNumber=%2B447700900124", false},
      {"?Phone=%2B15550001&PhoneNumber=%2B447700900123&Sender=Bank&OTA_BEARER=GPRS&OTA_BOOKMARK_NAME=My+mail", true},
  };
  for (const Case& c : cases) {
    Reply r = Curl("/USER/PHONE/OTA" + c.query, {}, login);
    EXPECT_EQ(Shows(r, "The settings were sent to your phone."), c.forwarded) << c.query << r.body;
  }
  // Three requests came before; of the cases above only the last adds one.
  WaitSent(4);
  requests = Sent();
  ASSERT_EQ(requests.size(), 4u);
  // Country, operator, access point and proxy were not in the query, so the mmsc fills them in
  // itself. Of the query only the number, bearer and bookmark name remain.
  EXPECT_EQ(requests[3],
            "localsystem:lsPw PhoneNumber=+447700900123|Country=United Kingdom|Operator=Demo Mobile|OTA_BEARER=GPRS|"
            "OTA_GPRS_ACCESSPOINTNAME=mms.demo.example|OTA_PPP_AUTHNAME=demo|OTA_PPP_AUTHSECRET=demo|"
            "OTA_PROXY=192.0.2.10|OTA_BOOKMARK_NAME=My mail");
  // The login and number are right here; the foreign Referer alone causes the refusal.
  EXPECT_EQ(Curl("/USER/PHONE/OTA?PhoneNumber=%2B447700900123", {"-H", "Referer: http://evil.example/"}, login).status,
            "HTTP/1.0 403 Forbidden");

  // The account: the number stays; alias, name and password change.
  Reply edit = Post(main, "UserSelect", {"--select", "UserOption=UserEdit"}, login);
  ASSERT_TRUE(Has(edit.body, "NAME=\"Alias\"")) << edit.body;
  EXPECT_TRUE(Shows(edit, "Phone number changes are made by the administrator"));
  EXPECT_TRUE(Shows(Post(edit, "SaveUser", {"NewPhoneNumber=+447700900777"}, login),
                    "Phone number changes are made by the administrator"));
  // Empty password fields mean no change: the row below still has Pw1, with the new alias and
  // name.
  Reply saved = Post(edit, "SaveUser", {"Alias=annie", "FullName=Ann E", "Password=", "ConfirmPassword="}, login);
  EXPECT_EQ(saved.status, "HTTP/1.0 302 Redirect");
  EXPECT_TRUE(Has(saved.head, "Location: " + Url("/USER"))) << saved.head;
  // The second row is the user added directly to the store above; saving must leave it alone.
  EXPECT_EQ(Users(), (std::vector<std::string>{"+447700900123|annie|Pw1|Ann E|0|0|True",
                                               "+447700900555||**NoLoginMarker**||0|0|True"}));
  // The old alias ann must be gone, not kept beside the new one.
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"annie|+447700900123"}));
  EXPECT_EQ(Curl("/USER", {}, "annie:Pw1").status, "HTTP/1.0 200 OK");

  mmsc_.Stop();
  std::vector<std::string> logs = ListFolder(mmsc_.DataFile("MMSCLOGS").c_str(), "MMSC-*.LOG", EntryKind::Files);
  ASSERT_EQ(logs.size(), 1u);
  std::string log = mmsc_.Read("MMSCLOGS/" + logs[0]);
  EXPECT_TRUE(Has(log, ",MMSTestSMS,127.0.0.1,,+447700900123,,")) << log;
  EXPECT_TRUE(Has(log, ",MMSTestMMS,127.0.0.1,,+447700900123,,")) << log;
}

TEST_F(SelfService, GatewayDown) {
  Start(false, "SMSPasswordTemplate=Login @@UserName@@ @@Password@@\r\n");
  // Sign-up works without a gateway because the code SMS is a file in the queue folder and does
  // not use the send API.
  ASSERT_TRUE(Shows(SignUp(kOwn, "ann", "Pw1"), "was created"));
  Reply page = Curl("/PASSWORD");
  EXPECT_TRUE(Shows(Post(page, "RecoverPassword", {std::string("PhoneNumber=") + kOwn}),
                    "Internal Error - Unable to connect to SMS Gateway to send message"));
  Reply main = Curl("/USER", {}, "ann:Pw1");
  EXPECT_TRUE(Shows(Post(main, "UserSelect", {"--select", "UserOption=UserTestSMS"}, "ann:Pw1"),
                    "Internal Error - Unable to connect to SMS Gateway to send message"));
  // Sending settings has its own wording, "to send settings", where the two checks above end in
  // "to send message".
  EXPECT_TRUE(Shows(Curl("/USER/PHONE/OTA?PhoneNumber=%2B447700900123", {}, "ann:Pw1"),
                    "Internal Error - Unable to connect to SMS Gateway to send settings"));
}

// The real gateway on the same data folder takes the password SMS on its
// send API and queues it beside the code SMS.
TEST_F(SelfService, RealGatewayQueuesBothMessages) {
  HubRun hub;
  // Both programs must share one data folder, so that the code written by the mmsc and the message
  // queued by the hub end up in the same Q. It is set before either of them starts.
  hub.data_ = mmsc_.data_;
  // The template is present but empty, and the text checked at the end shows that the built-in one
  // is then used.
  mmsc_.WriteIni("WebPort=" + std::to_string(hub.web_port_) + "\r\nIPAddress=127.0.0.1\r\nLocalSystemPassword=lsPw\r\n",
                 "SystemTitle=Demo MMS\r\nSMSPasswordTemplate=\r\n");
  ASSERT_TRUE(hub.Start());
  ASSERT_TRUE(mmsc_.Start());
  ASSERT_TRUE(Shows(SignUp(kOwn, "ann", "Pw1"), "was created"));
  Reply page = Curl("/PASSWORD");
  Reply sent = Post(page, "RecoverPassword", {std::string("PhoneNumber=") + kOwn});
  EXPECT_TRUE(Shows(sent, "Your login was sent")) << sent.body;
  // Both programs are stopped before the queue is read, so neither can change the files during the
  // check.
  mmsc_.Stop();
  hub.Stop();
  std::vector<std::string> texts;
  std::string q = mmsc_.DataFile("Q");
  // No pattern is given, unlike the *.req in CodeFiles, so the count of two covers files of any
  // name.
  for (const std::string& name : ListFolder(q.c_str(), nullptr, EntryKind::Files)) {
    std::string text;
    testsupport::ReadFileText(q + "/" + name, &text);
    texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), 2u) << hub.process_.Output();
  // The names are not sorted and the two files come from different programs, so each message is
  // recognised by its content and not by its position.
  const bool code_first = Has(texts[0], "SignUpAuth");
  const std::string& code = texts[code_first ? 0 : 1];
  const std::string& password = texts[code_first ? 1 : 0];
  // The line ending is part of the match, so a longer number that starts with these digits would
  // fail.
  EXPECT_TRUE(Has(code, "PhoneNumber=+447700900123\r\n")) << code;
  EXPECT_TRUE(Has(password, "PhoneNumber=+447700900123\r\n")) << password;
  EXPECT_TRUE(Has(password, "Data=Demo MMS Login -- Username: ann  Password: Pw1\r\n")) << password;
}

}  // namespace
