// The administration site on the real gateway: curl logs in and posts the
// forms exactly as Python's html.parser reads them from the rendered pages;
// what the pages stored is read back with Python (sqlite3 and struct at the
// record's offsets, configparser) and on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::RunProcess;

// One HTTP response as curl -i prints it. The head runs up to the first blank line and includes
// the status line; the status is that line alone, without its line end.
struct Reply {
  std::string status;
  std::string head;
  std::string body;
};

constexpr char kScrambledSecret[] = "GWOUDOLUEMPU";  // "secret" with the default key

// Each test gets a fresh fixture and so its own gateway run in hub_. Pages are fetched with Curl
// and their forms sent back with Post, while Accounts, Routing and UserFile look at the stored
// data directly, so a page that merely claims success does not pass.
class AdminSite : public ::testing::Test {
 protected:
  // Lines in extra_smsgw follow the administrator's login directly, so each must bring its own
  // line end. more_sections holds whole sections with their headers. The ASSERT here leaves only
  // this helper; the calling test would still run on.
  void Start(const std::string& extra_smsgw = "", const std::string& more_sections = "") {
    // The result is ignored because a test may already have made the folder to put files in it
    // before the start.
    mkdir(hub_.data_.c_str(), 0770);
    hub_.WriteIni("AdminUser=admin\r\nAdminPassword=" + std::string(kScrambledSecret) + "\r\n" + extra_smsgw,
                  more_sections);
    ASSERT_TRUE(hub_.Start());
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(hub_.web_port_) + path;
  }

  // An empty login sends no Authorization header at all, which differs from a login with an empty
  // user name such as ":secret". --path-as-is stops curl from resolving "/../" itself, so such
  // paths reach the gateway as written.
  Reply Curl(const std::string& path, std::vector<std::string> args = {}, const std::string& login = "admin:secret") {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "120", "--path-as-is"};
    if (!login.empty()) {
      argv.push_back("-u");
      argv.push_back(login);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Url(path));
    testsupport::ProcessResult r = RunProcess(argv, "", 150000);
    Reply reply;
    // Without a blank line, end is npos: the head then takes the whole output and the body stays
    // empty. If curl got no answer, the status is empty too and fails the comparison in the test.
    size_t end = r.out.find("\r\n\r\n");
    reply.head = r.out.substr(0, end);
    reply.status = reply.head.substr(0, reply.head.find("\r\n"));
    if (end != std::string::npos) reply.body = r.out.substr(end + 4);
    return reply;
  }

  // The first argument picks the script's command: "body" and "fields" read a saved page,
  // "accounts" and "ini" read the gateway's files, "many" fills the account table. A failing
  // script marks the test as failed, but its output is still returned.
  std::string Python(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/admin_forms.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = RunProcess(argv, "", 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // Posts the first form of page as a browser would with the button pressed.
  Reply Post(const Reply& page, const std::string& button, std::vector<std::string> fields = {},
             const std::string& login = "admin:secret") {
    // The script takes the page as a file. Every call overwrites the same one, so it holds only
    // the page posted last.
    std::string file = hub_.dir_.File("page.htm");
    testsupport::WriteFileText(file, page.body);
    // The fields are handed to the script unchanged. "Name=value" replaces what the form holds,
    // and options such as --select or --image pass through the same list.
    std::vector<std::string> args = {"body", file, button};
    args.insert(args.end(), fields.begin(), fields.end());
    std::string body = Python(args);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    // The first line printed by "fields" is the form's action. It is used as a path on the
    // gateway, so a wrong post address in the rendered page makes the following checks fail.
    std::string action = Python({"fields", file});
    action = action.substr(0, action.find('\n'));
    return Curl(action, {"--data-binary", body}, login);
  }

  // Returns one string per stored record with its fields joined by "|", read from the database
  // file and not through the gateway.
  std::vector<std::string> Accounts() {
    std::vector<std::string> lines;
    std::string out = Python({"accounts", hub_.DataFile("OXELACCT.DB")});
    size_t at = 0;
    while (at < out.size()) {
      size_t nl = out.find('\n', at);
      lines.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

  // Reads the account's entry in the routing section of SMSGW.INI. An absent entry comes back as
  // the text "<missing>", which keeps it apart from an empty value.
  std::string Routing(const std::string& name) {
    std::string v = Python({"ini", hub_.DataFile("SMSGW.INI"), "Inbound SMS Routing", name});
    return v.substr(0, v.find('\n'));
  }

  // Tests for a file or a folder below USERS; an empty name tests the USERS folder itself.
  bool UserFile(const std::string& rel) { return access(hub_.DataFile("USERS/" + rel).c_str(), F_OK) == 0; }

  HubRun hub_;
};

// An empty part is found in any text, so a table row with an empty marker checks the status alone.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(AdminSite, AdmissionAndLogins) {
  Start("AdminPasswordDelete=DelPw\r\n");
  struct Case {
    const char* login;
    const char* status;
  };
  // User name and password match in any letter case, and the delete password also opens the index.
  // A right password without a user name is refused.
  const Case cases[] = {
      {"admin:secret", "HTTP/1.0 200 OK"},
      {"ADMIN:SECRET", "HTTP/1.0 200 OK"},
      {"admin:DelPw", "HTTP/1.0 200 OK"},
      {"", "HTTP/1.0 401 Auth Required"},
      {":secret", "HTTP/1.0 401 Auth Required"},
      // A scrambled text is not the password.
      {":GWOUDOLUEMPU", "HTTP/1.0 401 Auth Required"},
  };
  for (const Case& c : cases) {
    Reply r = Curl("/ADMIN", {}, c.login);
    EXPECT_EQ(r.status, c.status) << c.login;
    // Browsers ask for a login only when a 401 carries this challenge, so each refusal must name
    // the realm.
    if (r.status != "HTTP/1.0 200 OK") {
      EXPECT_TRUE(Has(r.head, "WWW-Authenticate: Basic realm=\"QorSMS Administration\"")) << r.head;
    }
  }
  // User and Password as parameters serve clients without Basic logins.
  EXPECT_EQ(Curl("/ADMIN?User=admin&Password=secret", {}, "").status, "HTTP/1.0 200 OK");
  // A failed login that names a user is answered after its pause.
  EXPECT_EQ(Curl("/ADMIN", {}, "admin:wrong").status, "HTTP/1.0 401 Auth Required");
}

TEST_F(AdminSite, AddressesOutsideTheListAreRefused) {
  Start("AdminIPAddressList=10.0.0.1, 10.0.0.2\r\n");
  Reply r = Curl("/ADMIN");
  EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden");
  EXPECT_TRUE(Has(r.body, "ERROR:  Connection not allowed from 127.0.0.1.")) << r.body;
}

TEST_F(AdminSite, NobodyWithoutAnAdministrator) {
  // Start() cannot be used here because it writes AdminUser. With a password set but no user name,
  // a request without a login must still be refused.
  mkdir(hub_.data_.c_str(), 0770);
  hub_.WriteIni("AdminPassword=" + std::string(kScrambledSecret) + "\r\n");
  ASSERT_TRUE(hub_.Start());
  EXPECT_EQ(Curl("/ADMIN", {}, "").status, "HTTP/1.0 401 Auth Required");
}

TEST_F(AdminSite, DispatchIndexAndStaticFiles) {
  Start();
  struct Case {
    const char* path;
    const char* status;
    const char* marker;
  };
  // Page names match in any letter case and with a query behind them, but not as a mere prefix:
  // STATUSX is not STATUS. Files asked for by name come as raw templates with their @@ marks. The
  // rows with ".." try to reach SMSGW.INI one level up with a plain slash, an encoded slash, a
  // deeper path and a backslash.
  const Case cases[] = {
      {"/ADMIN", "HTTP/1.0 200 OK", "NAME=\"AdminOption\""},
      {"/admin?x=1", "HTTP/1.0 200 OK", "NAME=\"AdminOption\""},
      {"/ADMIN/SMSUSERS", "HTTP/1.0 200 OK", "All Users"},
      {"/admin/smsusers?x=1", "HTTP/1.0 200 OK", "All Users"},
      {"/ADMIN/STATUS", "HTTP/1.0 200 OK", "Gateway Status"},
      {"/admin/status?x=1", "HTTP/1.0 200 OK", "Gateway Status"},
      {"/ADMIN/USERS", "HTTP/1.0 200 OK", "All Users"},
      {"/ADMIN/STATUSX", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/index.htm", "HTTP/1.0 200 OK", "@@PostURL@@"},
      {"/ADMIN/SmsUsers.Htm?v=2", "HTTP/1.0 200 OK", "@@DefinedSMSUsers@@"},
      {"/ADMIN/../SMSGW.INI", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/..%2FSMSGW.INI", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/x/../../SMSGW.INI", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/..\\SMSGW.INI", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/NOSUCHFILE", "HTTP/1.0 404 Not Found", ""},
  };
  for (const Case& c : cases) {
    Reply r = Curl(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_TRUE(Has(r.body, c.marker)) << c.path << "\n" << r.body;
  }
  EXPECT_TRUE(Has(Curl("/ADMIN/index.htm").head, "Content-Type: text/html"));

  // The index form: its select button, also as an image button's ".x".
  Reply index = Curl("/ADMIN");
  // Unlike the raw index.htm in the table, the rendered index has every placeholder filled in.
  EXPECT_FALSE(Has(index.body, "@@"));
  EXPECT_TRUE(Has(Post(index, "AdminSelectOption").body, "All Users"));
  EXPECT_TRUE(Has(Post(index, "AdminSelectOption", {"--image"}).body, "All Users"));
  EXPECT_TRUE(Has(Post(index, "AdminSelectOption", {"--select", "AdminOption=XMLStatus"}).body, "<QorSMSStatus>"));
  // An option that leads to no page shows the index form again. So does the next request, which
  // names a valid option but lacks the select button.
  Reply chgpass = Curl("/ADMIN", {"--data", "AdminOption=ChgPass&AdminSelectOption=Go"});
  EXPECT_TRUE(Has(chgpass.body, "NAME=\"AdminOption\"")) << chgpass.body;
  Reply none = Curl("/ADMIN", {"--data", "AdminOption=SMSUsers"});
  EXPECT_TRUE(Has(none.body, "NAME=\"AdminOption\"")) << none.body;
}

TEST_F(AdminSite, CommandsGetPlainArgumentsAndAreGuardedAgainstOtherSites) {
  std::string script = hub_.dir_.File("args.sh");
  // The script prints each argument in brackets, so the places where the command line was split
  // are visible, then copies its standard input unless that is a terminal.
  ASSERT_TRUE(testsupport::WriteFileText(
      script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\nif [ ! -t 0 ]; then cat; fi\n"));
  // The gateway runs the script as a program, which needs the execute permission.
  chmod(script.c_str(), 0755);
  Start("", "[AdminCommands]\r\nARGS=" + script + "\r\nMISSING=/nonexistent/program\r\n");
  // The command line decodes to a;b $(id) "c d" 'e'. It is split at blanks, double quotes join
  // words and disappear, and single quotes stay as characters. No shell sees it: ";" does not end
  // a command and $(id) is not run.
  Reply r = Curl("/ADMIN/ARGS?CmdLine=" "a%3Bb+%24%28id%29+%22c+d%22+%27e%27");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(Has(r.head, "Content-Type: text/plain"));
  EXPECT_EQ(r.body, "[a;b]\n[$(id)]\n[c d]\n['e']\n");

  // The command name is accepted in lower case too. StdIn decodes to <html>hello and reaches the
  // script's standard input; the reply is then typed as HTML, where the plain one above was text.
  Reply with_input = Curl("/ADMIN/args", {"--data", "CmdLine=x&StdIn=%3Chtml%3Ehello"});
  EXPECT_TRUE(Has(with_input.head, "Content-Type: text/html")) << with_input.head;
  EXPECT_EQ(with_input.body, "[x]\n<html>hello");

  // A command that is configured but whose program does not exist answers like an unknown page.
  EXPECT_EQ(Curl("/ADMIN/MISSING").status, "HTTP/1.0 404 Not Found");
  // Curl sends the right login with these requests, as a browser would with a remembered one. The
  // foreign Origin or Referer alone must lead to the refusal.
  EXPECT_EQ(Curl("/ADMIN/ARGS", {"-H", "Origin: http://evil.example"}).status, "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(Curl("/ADMIN/ARGS", {"-H", "Referer: http://evil.example/page"}).status, "HTTP/1.0 403 Forbidden");
  // The gateway's own origin, port included, is let through, so its own forms keep working.
  std::string self = "Origin: http://127.0.0.1:" + std::to_string(hub_.web_port_);
  EXPECT_EQ(Curl("/ADMIN/ARGS", {"-H", self}).status, "HTTP/1.0 200 OK");
  EXPECT_EQ(Curl("/ADMIN/SMSUSERS", {"-H", "Origin: http://evil.example", "--data", "CreateSMSUser=New"}).status,
            "HTTP/1.0 403 Forbidden");
  // No temporary file stays behind.
  EXPECT_TRUE(ListFolder(hub_.data_.c_str(), "*.tmp").empty());
}

TEST_F(AdminSite, CreateEditRenameCreditAndDeleteAnAccount) {
  Start("DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=1000\r\n");
  Reply list = Curl("/ADMIN/SMSUSERS");
  Reply form = Post(list, "CreateSMSUser");
  ASSERT_EQ(form.status, "HTTP/1.0 200 OK");
  EXPECT_FALSE(Has(form.body, "@@")) << form.body;
  // Every field the handler reads is in the form, Password before ConfirmPassword.
  testsupport::WriteFileText(hub_.dir_.File("form.htm"), form.body);
  std::string fields = Python({"fields", hub_.dir_.File("form.htm")});
  for (const char* name : {"SMSUserGroup", "OldUserName", "NewUserName", "Password", "ConfirmPassword", "FullName",
                           "ForcedSenderAddress", "RestrictIPAddress", "RecipientAddresses", "ThrottleSpeed",
                           "EnableWebLogin", "EnableSmppLogin", "EnableSmtpLogin", "EnableCreditBalance",
                           "WebOptions", "MessageLimitDefault", "MessageLimitPerDay", "MessageLimitPerMonth",
                           "CreditsToAdd", "SaveSMSUser", "EditSMSUserCancel"}) {
    // The blanks around the name make it match whole: " Password " is not found inside
    // ConfirmPassword.
    EXPECT_TRUE(Has(fields, std::string(" ") + name + " ")) << name;
  }
  EXPECT_LT(fields.find(" Password "), fields.find(" ConfirmPassword "));

  // The empty MessageLimitDefault switches the default limits off, so the account's own 7 per day
  // and 70 per month are stored and not the configured 100 and 1000.
  Reply saved = Post(form, "SaveSMSUser",
                     {"NewUserName=alice", "Password=Pw1", "ConfirmPassword=Pw1", "FullName=Alice <A>",
                      "ForcedSenderAddress=Shop", "RestrictIPAddress=127.0.0.*", "RecipientAddresses=+4411,+4412",
                      "ThrottleSpeed=5/2/3", "EnableSmppLogin=Yes", "MessageLimitDefault=", "MessageLimitPerDay=7",
                      "MessageLimitPerMonth=70", "CreditsToAdd=2.5", "--select", "WebOptions=178"});
  EXPECT_TRUE(Has(saved.body, "Credits Updated")) << saved.body;
  EXPECT_TRUE(Has(saved.body, "balance 2.5;")) << saved.body;
  EXPECT_TRUE(Has(saved.body, "Alice &lt;A&gt;"));
  std::vector<std::string> accounts = Accounts();
  ASSERT_EQ(accounts.size(), 1u);
  // The 1 between two zeros comes from EnableSmppLogin. The name is stored with its plain "<A>";
  // only the page shows it escaped.
  EXPECT_EQ(accounts[0], "alice|Pw1|Alice <A>|0|1|0|7|70|127.0.0.*|Shop|5/2/3|178|True");
  EXPECT_EQ(Routing("alice"), "+4411,+4412");
  EXPECT_TRUE(UserFile("alice/SMS.CTR"));

  // Saved again from the notice page with both passwords empty: the password
  // stays, and an empty amount of credits adds nothing.
  Reply again = Post(saved, "SaveSMSUser");
  EXPECT_TRUE(Has(again.body, "<OPTION SELECTED>alice - Alice &lt;A&gt;</OPTION>")) << again.body;
  // The post sent back what the notice page had rendered, so an unchanged record shows that each
  // stored field survives the trip through the form.
  EXPECT_EQ(Accounts()[0], "alice|Pw1|Alice <A>|0|1|0|7|70|127.0.0.*|Shop|5/2/3|178|True");

  // Edit from the list, then rename: the folder with its credit file and
  // the routing entry move, the record keeps its fields.
  Reply edit = Post(again, "EditSMSUser", {"--select", "DefinedSMSUsers=alice - Alice <A>"});
  EXPECT_TRUE(Has(edit.body, "VALUE=\"alice\"")) << edit.body;
  EXPECT_TRUE(Has(edit.body, "VALUE=\"+4411,+4412\""));
  EXPECT_TRUE(Has(edit.body, "balance 2.5;"));
  // Only the new name is replaced. The form still carries the old one in OldUserName, which lets
  // the handler tell a rename from a new account.
  Reply renamed = Post(edit, "SaveSMSUser", {"NewUserName=alicia"});
  EXPECT_TRUE(Has(renamed.body, "<OPTION SELECTED>alicia - Alice &lt;A&gt;</OPTION>")) << renamed.body;
  accounts = Accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0], "alicia|Pw1|Alice <A>|0|1|0|7|70|127.0.0.*|Shop|5/2/3|178|True");
  EXPECT_EQ(Routing("alice"), "<missing>");
  EXPECT_EQ(Routing("alicia"), "+4411,+4412");
  EXPECT_FALSE(UserFile("alice"));
  EXPECT_TRUE(UserFile("alicia/SMS.CTR"));

  // Delete: confirmation, then the record and the folder go.
  Reply confirm = Post(renamed, "DeleteSMSUser", {"--select", "DefinedSMSUsers=alicia - Alice <A>"});
  EXPECT_TRUE(Has(confirm.body, "VALUE=\"alicia\"")) << confirm.body;
  // No page of the whole sequence may show an unfilled placeholder. The pages were kept until here
  // so that one loop can check them.
  for (const Reply* page : {&list, &saved, &again, &edit, &renamed, &confirm}) {
    EXPECT_FALSE(Has(page->body, "@@")) << page->body;
  }
  Reply deleted = Post(confirm, "ConfirmDeleteSMSUser");
  EXPECT_TRUE(Has(deleted.body, "All Users")) << deleted.body;
  EXPECT_EQ(Accounts().size(), 0u);
  EXPECT_FALSE(UserFile("alicia"));
}

TEST_F(AdminSite, FormErrorsKeepWhatWasTypedAndTouchNothing) {
  Start();
  Reply form = Post(Curl("/ADMIN/SMSUSERS"), "CreateSMSUser");
  Post(form, "SaveSMSUser", {"NewUserName=bob", "Password=a", "ConfirmPassword=a"});
  ASSERT_EQ(Accounts().size(), 1u);
  // A folder that belongs to no account, used below as the target of a bad name and of a bad
  // delete. mkdir makes only the last level, so USERS must exist by now.
  ASSERT_TRUE(mkdir(hub_.DataFile("USERS/keep").c_str(), 0770) == 0);
  struct Case {
    std::vector<std::string> fields;
    const char* error;
  };
  // BOB clashes with bob because names are compared without regard to case. A user name also
  // becomes a folder name and a key in SMSGW.INI, so path separators, brackets and "=" are
  // refused.
  const std::vector<Case> cases = {
      {{"NewUserName="}, "User name is required"},
      {{"NewUserName=carol", "Password=x", "ConfirmPassword=y"}, "Password fields do not match"},
      {{"NewUserName=BOB"}, "User Name already defined"},
      {{"NewUserName=../keep"}, "User name is not valid"},
      {{"NewUserName=a\\b"}, "User name is not valid"},
      {{"NewUserName=[SMSGW]"}, "User name is not valid"},
      {{"NewUserName=x=y"}, "User name is not valid"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> fields = c.fields;
    // FullName is valid in every case, so finding it in the error page shows that the typed values
    // are put back into the form.
    fields.push_back("FullName=Typed");
    Reply r = Post(form, "SaveSMSUser", fields);
    EXPECT_TRUE(Has(r.body, c.error)) << c.error << "\n" << r.body;
    EXPECT_TRUE(Has(r.body, "VALUE=\"Typed\"")) << c.error;
  }
  EXPECT_EQ(Accounts().size(), 1u);
  // Deleting names that are not accounts touches no folder.
  Curl("/ADMIN/SMSUSERS", {"--data", "SMSUsersToDelete=keep&SMSUsersToDelete=%20-%20x&SMSUsersToDelete=..&"
                                     "ConfirmDeleteSMSUser=Delete"});
  // The names sent decode to "keep", " - x" and "..". The second has nothing before the separator
  // between name and full name, and the third would point above USERS.
  EXPECT_TRUE(UserFile("keep"));
  EXPECT_TRUE(UserFile(""));
  EXPECT_EQ(Accounts().size(), 1u);
}

TEST_F(AdminSite, DeletingAndChangingNeedTheirOwnPasswords) {
  Start("AdminPasswordDelete=DelPw\r\nAdminPasswordModify=ModPw\r\n");
  Reply form = Post(Curl("/ADMIN/SMSUSERS"), "CreateSMSUser");
  // The ordinary login is enough to create an account; only editing and deleting ask for the other
  // passwords.
  Post(form, "SaveSMSUser", {"NewUserName=dave"});
  ASSERT_EQ(Accounts().size(), 1u);
  Reply list = Curl("/ADMIN/SMSUSERS");
  // The ordinary password opened the list but does not delete. The realm differs from the site's,
  // so a browser asks again and does not repeat the login it remembers.
  Reply refused = Post(list, "DeleteSMSUser", {"--select", "DefinedSMSUsers=dave"});
  EXPECT_EQ(refused.status, "HTTP/1.0 401 Auth Required");
  EXPECT_TRUE(Has(refused.head, "realm=\"QorSMS Administration Delete User\""));
  Reply edit = Post(list, "EditSMSUser", {"--select", "DefinedSMSUsers=dave"});
  EXPECT_TRUE(Has(edit.head, "realm=\"QorSMS Administration Modify User\"")) << edit.head;
  Reply confirm = Post(list, "DeleteSMSUser", {"--select", "DefinedSMSUsers=dave"}, "admin:DelPw");
  EXPECT_TRUE(Has(confirm.body, "VALUE=\"dave\"")) << confirm.body;
  Post(confirm, "ConfirmDeleteSMSUser", {}, "admin:DelPw");
  EXPECT_EQ(Accounts().size(), 0u);
}

TEST_F(AdminSite, ALongRoutingListSurvivesAnEdit) {
  Start();
  std::string numbers;
  // 150 numbers of 12 digits and 149 commas make 1949 characters, far more than a usual entry. A
  // buffer too short on the way into the form or back would cut the list.
  for (int i = 0; i < 150; ++i) numbers += (i ? "," : "") + std::to_string(447700900000LL + i);
  Reply form = Post(Curl("/ADMIN/SMSUSERS"), "CreateSMSUser");
  Post(form, "SaveSMSUser", {"NewUserName=frank", "RecipientAddresses=" + numbers});
  ASSERT_EQ(Routing("frank"), numbers);
  Reply edit = Post(Curl("/ADMIN/SMSUSERS"), "EditSMSUser", {"--select", "DefinedSMSUsers=frank"});
  // Only the full name is typed; the routing list sent back is the one the edit page rendered.
  Post(edit, "SaveSMSUser", {"FullName=Frank"});
  EXPECT_EQ(Routing("frank"), numbers);
  // The 12 characters cover name, password and full name. The empty middle field shows that no
  // password was stored.
  EXPECT_EQ(Accounts()[0].substr(0, 12), "frank||Frank");
}

TEST_F(AdminSite, GroupsOfAThousand) {
  mkdir(hub_.data_.c_str(), 0770);
  // The table is filled before the gateway starts. 1099 accounts still appear as a single list.
  Python({"many", hub_.DataFile("OXELACCT.DB"), "1099"});
  Start();
  Reply small = Curl("/ADMIN/SMSUSERS");
  EXPECT_TRUE(Has(small.body, "<OPTION SELECTED VALUE=\"0\">All Users</OPTION>")) << small.body.substr(0, 600);
  // One more account splits the list at multiples of 1000: positions 0 to 999 and 1000 to 1099.
  // The VALUE of a group is the position of its first account. The table changes while the gateway
  // runs, and the next page must show it.
  Python({"many", hub_.DataFile("OXELACCT.DB"), "1100"});
  Reply big = Curl("/ADMIN/SMSUSERS");
  EXPECT_TRUE(Has(big.body, "<OPTION SELECTED VALUE=\"0\">User user0000 - user0999</OPTION>"));
  EXPECT_TRUE(Has(big.body, "<OPTION VALUE=\"1000\">User user1000 - user1099</OPTION>"));
  EXPECT_TRUE(Has(big.body, "<OPTION>user0999</OPTION>"));
  EXPECT_FALSE(Has(big.body, "<OPTION>user1000</OPTION>"));
  // The second group, chosen in the list's form.
  Reply second = Post(big, "ShowSMSUserGroup", {"--select", "SMSUserGroup=1000"});
  EXPECT_TRUE(Has(second.body, "<OPTION SELECTED VALUE=\"1000\">")) << second.body.substr(0, 800);
  EXPECT_TRUE(Has(second.body, "<OPTION>user1099</OPTION>"));
  EXPECT_FALSE(Has(second.body, "<OPTION>user0999</OPTION>"));
  // Cancelling an edit lists the group that encloses the account.
  Reply cancel = Curl("/ADMIN/SMSUSERS", {"--data", "OldUserName=USER1042&EditSMSUserCancel=Cancel"});
  // USER1042 is found despite its capitals. It stands at position 1042, so the group starting at
  // 1000 is listed with the account selected.
  EXPECT_TRUE(Has(cancel.body, "<OPTION SELECTED VALUE=\"1000\">")) << cancel.body.substr(0, 800);
  EXPECT_TRUE(Has(cancel.body, "<OPTION SELECTED>user1042</OPTION>"));
}

TEST_F(AdminSite, DayStatisticsFromTheQuotaFiles) {
  mkdir(hub_.data_.c_str(), 0770);
  Start();
  Reply form = Post(Curl("/ADMIN/SMSUSERS"), "CreateSMSUser");
  EXPECT_FALSE(Has(form.body, "<H2>Messages</H2>"));
  // Without a credit balance no credit file is made, and the edit page later shows the balance as
  // unlimited.
  Post(form, "SaveSMSUser", {"NewUserName=erin", "EnableCreditBalance="});
  // 2004: 7 messages on slot 59 (29 February), 3 on slot 0; a short file
  // for 2005. The folder is the account's (no credit file made it).
  mkdir(hub_.DataFile("USERS").c_str(), 0770);
  mkdir(hub_.DataFile("USERS/erin").c_str(), 0770);
  // 366 days of four bytes each make 1464 bytes, one counter per day of a leap year.
  std::string counters(1464, '\0');
  // The lowest byte of a counter comes first, so setting byte 236 gives slot 59 the value 7. Slots
  // 0 to 30 are January and slot 31 is 1 February, which makes slot 59 the 29th.
  counters[59 * 4] = 7;
  counters[0] = 3;
  ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("USERS/erin/2004.QTA"), counters));
  // Eight zero bytes fill slots 0 and 1, and the single byte after them is the start of slot 2, 3
  // January. The cut counter must still read as 2, and the extension is found in lower case as
  // well.
  ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("USERS/erin/2005.qta"), std::string(8, '\0') + "\x02"));
  Reply edit = Post(Curl("/ADMIN/SMSUSERS"), "EditSMSUser", {"--select", "DefinedSMSUsers=erin"});
  EXPECT_TRUE(Has(edit.body, "balance unlimited;")) << edit.body;
  // Years and days come in ascending order. Days without messages are left out, and a month's
  // total follows its last listed day.
  EXPECT_TRUE(Has(edit.body,
                  "January 1, 2004 -- 3 messages<BR>TOTAL - January 2004 -- 3 messages<BR>"
                  "February 29, 2004 -- 7 messages<BR>TOTAL - February 2004 -- 7 messages<BR>"
                  "January 3, 2005 -- 2 messages<BR>TOTAL - January 2005 -- 2 messages<BR></PRE>"))
      << edit.body;
}

}  // namespace
