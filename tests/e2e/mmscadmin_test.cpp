// The MMSC's administration site and provisioning API on the real mmsc:
// curl logs in and posts the forms as Python's html.parser reads them from
// the rendered pages (tests/peers/admin_forms.py, mmsc_admin.py); what was
// stored is read back with Python (sqlite3 and struct at the records'
// offsets) and on disk. The pages come from the MMSCADMIN folder that the
// build puts beside the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::RunProcess;

struct Reply {
  std::string status;
  std::string head;
  std::string body;
};

constexpr char kScrambledSecret[] = "GWOUDOLUEMPU";  // "secret" with the default key

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

class MmscAdmin : public ::testing::Test {
 protected:
  void Start(const std::string& more = "") {
    mmsc_.WriteIni("", "AdminUser=admin\r\nAdminPassword=" + std::string(kScrambledSecret) + "\r\n" + more);
    ASSERT_TRUE(mmsc_.Start());
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mmsc_.web_port_) + path;
  }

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
    size_t end = r.out.find("\r\n\r\n");
    reply.head = r.out.substr(0, end);
    reply.status = reply.head.substr(0, reply.head.find("\r\n"));
    if (end != std::string::npos) reply.body = r.out.substr(end + 4);
    return reply;
  }

  std::string Python(const char* script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = RunProcess(argv, "", 120000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  std::string PageFile(const Reply& page) {
    std::string file = mmsc_.dir_.File("page" + std::to_string(pages_++) + ".htm");
    testsupport::WriteFileText(file, page.body);
    return file;
  }

  // The page's form posted as a browser would, with the button pressed.
  Reply Post(const Reply& page, const std::string& button, std::vector<std::string> fields = {},
             const std::string& login = "admin:secret") {
    std::string file = PageFile(page);
    std::vector<std::string> args = {"body", file, button};
    args.insert(args.end(), fields.begin(), fields.end());
    std::string body = Python("admin_forms.py", args);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    std::string action = Python("admin_forms.py", {"fields", file});
    action = action.substr(0, action.find('\n'));
    return Curl(action, {"--data-binary", body}, login);
  }

  // The lists' options as html.parser reads them: list|value|text|SELECTED.
  std::vector<std::string> Options(const Reply& page) { return Lines(Python("mmsc_admin.py", {"options", PageFile(page)})); }
  std::vector<std::string> Texts(const Reply& page) { return Lines(Python("mmsc_admin.py", {"texts", PageFile(page)})); }

  std::vector<std::string> Users() { return Lines(Python("mmsc_users.py", {"users", mmsc_.DataFile("OXELDB.DB")})); }
  std::vector<std::string> Aliases() {
    return Lines(Python("mmsc_users.py", {"aliases", mmsc_.DataFile("OXELDB.DB")}));
  }
  void MakeMailbox(const std::string& rel) {
    ASSERT_EQ(RunProcess({"mkdir", "-p", mmsc_.DataFile("MMSCUSERS/" + rel)}, "", 30000).exit_code, 0);
  }
  bool Mailbox(const std::string& rel) { return access(mmsc_.DataFile("MMSCUSERS/" + rel).c_str(), F_OK) == 0; }

  // /PROVISION with curl: status code, then the body's lines.
  std::vector<std::string> Provision(const std::string& query, const std::string& login = "admin:secret") {
    Reply r = Curl("/PROVISION?" + query, {}, login);
    std::vector<std::string> out = {r.status.size() > 12 ? r.status.substr(9, 3) : r.status};
    for (const std::string& line : Lines(r.body)) out.push_back(line);
    return out;
  }

  MmscRun mmsc_;
  int pages_ = 0;
};

TEST_F(MmscAdmin, LoginIndexAndFiles) {
  Start("AdminPasswordModify=ModPw\r\n");
  struct Case {
    std::string login;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"", "HTTP/1.0 401 Auth Required"},
      {"admin:wrong", "HTTP/1.0 401 Auth Required"},
      {"admin:", "HTTP/1.0 401 Auth Required"},
      {"other:secret", "HTTP/1.0 401 Auth Required"},
      {"ADMIN:SECRET", "HTTP/1.0 200 OK"},
      {"admin:modpw", "HTTP/1.0 200 OK"},
  };
  for (const Case& c : cases) {
    Reply r = Curl("/ADMIN", {}, c.login);
    EXPECT_EQ(r.status, c.status) << c.login;
    if (r.status == "HTTP/1.0 401 Auth Required") {
      EXPECT_TRUE(Has(r.head, "WWW-Authenticate: Basic realm=\"MMSC Administration\"")) << r.head;
    }
  }
  Reply index = Curl("/ADMIN");
  EXPECT_TRUE(Has(index.head, "Content-Type: text/html")) << index.head;
  EXPECT_FALSE(Has(index.body, "@@"));
  // The index form's "Users" leads to the list; "ChgPass" shows the index.
  Reply users = Post(index, "AdminSelectOption");
  EXPECT_TRUE(Has(users.body, "All Users")) << users.body;
  Reply chg = Curl("/ADMIN", {"--data", "AdminSelectOption=Select&AdminOption=ChgPass"});
  EXPECT_EQ(chg.status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(Has(chg.body, "NAME=\"AdminOption\"")) << chg.body;

  // Other files of the folder with their types; nothing outside it.
  Reply image = Curl("/ADMIN/logo.gif");
  EXPECT_EQ(image.status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(Has(image.head, "Content-Type: image/gif")) << image.head;
  EXPECT_EQ(image.body.substr(0, 6), "GIF89a");
  for (const char* path : {"/ADMIN/../MMSC.INI", "/ADMIN/x/../USERS.HTM", "/ADMIN/NOFILE.GIF", "/ADMIN/..%2FMMSC.INI",
                           "/ADMIN/", "/ADMIN//etc/passwd"}) {
    Reply r = Curl(path);
    EXPECT_EQ(r.status, "HTTP/1.0 404 Not Found") << path;
    EXPECT_TRUE(Has(r.head, "Content-Length: 0")) << path;
  }
  // A form of another site riding on the saved login is refused.
  Reply cross = Curl("/ADMIN/USERS", {"--data", "CreateUser=New", "-H", "Origin: http://evil.example"});
  EXPECT_EQ(cross.status, "HTTP/1.0 403 Forbidden");
  Reply own = Curl("/ADMIN/USERS", {"--data", "CreateUser=New", "-H",
                                    "Origin: http://127.0.0.1:" + std::to_string(mmsc_.web_port_)});
  EXPECT_EQ(own.status, "HTTP/1.0 200 OK");
}

TEST_F(MmscAdmin, ClientAddressList) {
  Start("AdminIPAddressList=10.1.1.1\r\n");
  Reply r = Curl("/ADMIN");
  EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden");
  EXPECT_TRUE(Has(r.body, "ERROR:  Connection not allowed from 127.0.0.1.")) << r.body;
  EXPECT_EQ(Curl("/PROVISION?AdminAction=Add&PhoneNumber=1").status, "HTTP/1.0 403 Forbidden");
}

TEST_F(MmscAdmin, CreateFindEditRenumberAndDelete) {
  Start("DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\n");
  Reply list = Curl("/ADMIN/USERS");
  ASSERT_EQ(list.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(Options(list), (std::vector<std::string>{"UserGroup|0|All Users|SELECTED"}));
  Reply form = Post(list, "CreateUser");
  // A new user: limits shown (both defaults set), no statistics.
  EXPECT_TRUE(Has(form.body, "NAME=\"MessageLimitPerDay\" SIZE=\"10\" VALUE=\"10\"")) << form.body;
  EXPECT_FALSE(Has(form.body, "<H2>Messages</H2>"));
  std::vector<std::string> texts = Texts(form);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Messages"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "MMSC User"), 2);

  Reply saved = Post(form, "SaveUser",
                     {"NewPhoneNumber=+15550001", "Alias=ann", "Password=Pw", "ConfirmPassword=pw",
                      "FullName=Ann <A>", "MessageLimitDefault=", "MessageLimitPerDay=5", "MessageLimitPerMonth=50"});
  EXPECT_EQ(Options(saved), (std::vector<std::string>{"UserGroup|0|All Users|SELECTED",
                                                      "DefinedUsers|<none>|+15550001 - Ann <A>|SELECTED"}));
  EXPECT_EQ(Users(), (std::vector<std::string>{"+15550001|ann|Pw|Ann <A>|5|50|True"}));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"ann|+15550001"}));

  // Found by its alias and saved unchanged: the password stays, and it is
  // never put into the page.
  Reply found = Post(saved, "FindUser", {"FindUserText=ANN"});
  EXPECT_TRUE(Has(found.body, "NAME=\"OldPhoneNumber\" VALUE=\"+15550001\"")) << found.body;
  EXPECT_FALSE(Has(found.body, "VALUE=\"Pw\""));
  Reply same = Post(found, "SaveUser");
  EXPECT_TRUE(Has(same.body, "<OPTION SELECTED>+15550001")) << same.body;
  EXPECT_EQ(Users(), (std::vector<std::string>{"+15550001|ann|Pw|Ann <A>|5|50|True"}));

  // Statistics of the user's quota files.
  const int year = [] {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
  }();
  MakeMailbox("+15550/001/+15550001");
  Python("mmsc_admin.py", {"qta", mmsc_.DataFile("MMSCUSERS/+15550/001/+15550001/+15550001-" + std::to_string(year) +
                                                 ".QTA"),
                           "0=3", "31=2", "32=4"});
  Reply edit = Post(same, "EditUser", {"--select", "DefinedUsers=+15550001 - Ann <A>"});
  std::string y = std::to_string(year);
  EXPECT_TRUE(Has(edit.body, "January 1, " + y + " -- 3 messages<BR>TOTAL - January " + y + " -- 3 messages<BR>"
                             "February 1, " + y + " -- 2 messages<BR>February 2, " + y + " -- 4 messages<BR>"
                             "TOTAL - February " + y + " -- 6 messages<BR>"))
      << edit.body;
  texts = Texts(edit);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Messages"), 1);

  // Saved under a new number: the old record and its mailbox go, the IMSI
  // and the MMS version of the record start empty, the alias follows.
  Python("mmsc_admin.py", {"imsi", mmsc_.DataFile("OXELDB.DB"), "+15550001", "123456789012345"});
  EXPECT_EQ(Users(), (std::vector<std::string>{"+15550001|ann|Pw|Ann <A>|5|50|False"}));
  Reply renumbered = Post(edit, "SaveUser", {"NewPhoneNumber=1234"});
  EXPECT_TRUE(Has(renumbered.body, "<OPTION SELECTED>1234 - Ann &lt;A&gt;</OPTION>")) << renumbered.body;
  EXPECT_EQ(Users(), (std::vector<std::string>{"1234|ann|Pw|Ann <A>|5|50|True"}));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"ann|1234"}));
  EXPECT_FALSE(Mailbox("+15550/001/+15550001"));

  // Delete: the user, its alias and its mailbox go.
  MakeMailbox("1234XX/XXX/1234");
  Reply confirm = Post(renumbered, "DeleteUser", {"--select", "DefinedUsers=1234 - Ann <A>"});
  EXPECT_TRUE(Has(confirm.body, "VALUE=\"1234\">1234</LI>")) << confirm.body;
  for (const Reply* page : {&list, &form, &saved, &found, &edit, &renumbered, &confirm}) {
    EXPECT_FALSE(Has(page->body, "@@")) << page->body;
  }
  Reply after = Post(confirm, "ConfirmDeleteUser");
  EXPECT_EQ(Options(after), (std::vector<std::string>{"UserGroup|0|All Users|SELECTED"}));
  EXPECT_EQ(Users(), (std::vector<std::string>{}));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{}));
  EXPECT_FALSE(Mailbox("1234XX/XXX/1234"));
}

TEST_F(MmscAdmin, FormErrors) {
  Start();
  Reply form = Post(Curl("/ADMIN/USERS"), "CreateUser");
  // Without both defaults the limit fields are left out.
  EXPECT_FALSE(Has(form.body, "MessageLimitPerDay"));
  Post(form, "SaveUser", {"NewPhoneNumber=111", "Alias=bob", "Password=x", "ConfirmPassword=x"});
  ASSERT_EQ(Users().size(), 1u);
  MakeMailbox("keep");
  struct Case {
    std::vector<std::string> fields;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"NewPhoneNumber=222"}, "Phone number and alias names are required"},
      {{"Alias=carl"}, "Phone number and alias names are required"},
      // "ConfirmPassword" is a field of its own, never read as "Password".
      {{"NewPhoneNumber=222", "Alias=carl", "Password=x", "ConfirmPassword=y"}, "Password fields do not match"},
      {{"NewPhoneNumber=222", "Alias=carl", "Password=", "ConfirmPassword=y"}, "Password fields do not match"},
      {{"NewPhoneNumber=111", "Alias=carl"}, "Phone number already defined"},
      {{"NewPhoneNumber=222", "Alias=BOB"}, "Alias BOB already in use by 111"},
      {{"NewPhoneNumber=../keep", "Alias=carl"}, "Phone number or alias name is not valid"},
      {{"NewPhoneNumber=222", "Alias=a\\b"}, "Phone number or alias name is not valid"},
      {{"NewPhoneNumber=222", "Alias=a:b"}, "Phone number or alias name is not valid"},
  };
  for (const Case& c : cases) {
    Reply r = Post(form, "SaveUser", c.fields);
    EXPECT_TRUE(Has(r.body, c.error)) << c.error << "\n" << r.body;
  }
  Reply tagged = Post(form, "SaveUser", {"NewPhoneNumber=<b>", "Alias="});
  EXPECT_TRUE(Has(tagged.body, "VALUE=\"&lt;b&gt;\"")) << tagged.body;
  EXPECT_FALSE(Has(tagged.body, "<b>"));
  Reply missing = Post(Curl("/ADMIN/USERS"), "FindUser", {"FindUserText=<nobody>"});
  EXPECT_TRUE(Has(missing.body, "User &lt;nobody&gt; not found")) << missing.body;
  // A delete of an unknown user touches no folder.
  Curl("/ADMIN/USERS", {"--data", "UsersToDelete=..%2Fkeep&ConfirmDeleteUser=Delete"});
  Curl("/ADMIN/USERS", {"--data", "UsersToDelete=keep&ConfirmDeleteUser=Delete"});
  EXPECT_EQ(access(mmsc_.DataFile("MMSCUSERS/keep").c_str(), F_OK), 0);
  EXPECT_EQ(Users(), (std::vector<std::string>{"111|bob|x||0|0|True"}));
}

TEST_F(MmscAdmin, DeleteAndModifyPasswords) {
  Start("AdminPasswordDelete=DelPw\r\n");
  Reply form = Post(Curl("/ADMIN/USERS"), "CreateUser");
  Post(form, "SaveUser", {"NewPhoneNumber=555", "Alias=dora"});
  // Logged in with AdminPassword: lists and edits, but may not delete.
  Reply list = Curl("/ADMIN/USERS");
  Reply edit = Post(list, "EditUser", {"--select", "DefinedUsers=555"});
  Reply saved = Post(edit, "SaveUser", {"FullName=Dora"});
  EXPECT_EQ(Users(), (std::vector<std::string>{"555|dora||Dora|0|0|True"}));
  Reply del = Post(saved, "DeleteUser", {"--select", "DefinedUsers=555 - Dora"});
  EXPECT_EQ(del.status, "HTTP/1.0 401 Auth Required");
  EXPECT_TRUE(Has(del.head, "realm=\"MMSC Administration Delete User\"")) << del.head;
  Reply confirm = Post(saved, "DeleteUser", {"--select", "DefinedUsers=555 - Dora"}, "admin:delpw");
  EXPECT_EQ(Curl("/ADMIN/USERS", {"--data", "UsersToDelete=555&ConfirmDeleteUser=Delete"}).status,
            "HTTP/1.0 401 Auth Required");
  EXPECT_EQ(Users().size(), 1u);
  Post(confirm, "ConfirmDeleteUser", {}, "admin:DelPw");
  EXPECT_EQ(Users(), (std::vector<std::string>{}));
}

TEST_F(MmscAdmin, ModifyPassword) {
  Start("AdminPasswordModify=ModPw\r\n");
  Reply form = Post(Curl("/ADMIN/USERS"), "CreateUser");
  Post(form, "SaveUser", {"NewPhoneNumber=555", "Alias=dora"});
  Reply list = Curl("/ADMIN/USERS");
  Reply edit = Post(list, "EditUser", {"--select", "DefinedUsers=555"});
  EXPECT_EQ(edit.status, "HTTP/1.0 401 Auth Required");
  EXPECT_TRUE(Has(edit.head, "realm=\"MMSC Administration Modify User\"")) << edit.head;
  edit = Post(list, "EditUser", {"--select", "DefinedUsers=555"}, "admin:ModPw");
  EXPECT_EQ(Post(edit, "SaveUser", {"FullName=X"}).status, "HTTP/1.0 401 Auth Required");
  Post(edit, "SaveUser", {"FullName=X"}, "admin:ModPw");
  EXPECT_EQ(Users(), (std::vector<std::string>{"555|dora||X|0|0|True"}));
}

TEST_F(MmscAdmin, GroupsOfAThousand) {
  Start();
  Python("mmsc_users.py", {"many", mmsc_.DataFile("OXELDB.DB"), "1099"});
  Reply r = Curl("/ADMIN/USERS");
  std::vector<std::string> options = Options(r);
  ASSERT_EQ(options.size(), 1u + 1000u);
  EXPECT_EQ(options[0], "UserGroup|0|All Users|SELECTED");
  EXPECT_EQ(options[1000], "DefinedUsers|<none>|+1555000999|-");

  Python("mmsc_users.py", {"many", mmsc_.DataFile("OXELDB.DB"), "1100"});
  r = Curl("/ADMIN/USERS");
  options = Options(r);
  ASSERT_GE(options.size(), 2u);
  EXPECT_EQ(options[0], "UserGroup|0|User +1555000000 - +1555000999|SELECTED");
  EXPECT_EQ(options[1], "UserGroup|1000|User +1555001000 - +1555001099|-");
  EXPECT_EQ(options.size(), 2u + 1000u);
  // The second group, chosen or found by a selected user.
  r = Curl("/ADMIN/USERS", {"--data", "UserGroup=1000&ShowUserGroup=Show"});
  options = Options(r);
  ASSERT_EQ(options.size(), 2u + 100u);
  EXPECT_EQ(options[1], "UserGroup|1000|User +1555001000 - +1555001099|SELECTED");
  EXPECT_EQ(options.back(), "DefinedUsers|<none>|+1555001099|-");
  r = Curl("/ADMIN/USERS", {"--data", "OldPhoneNumber=%2B1555001050&EditUserCancel=Cancel"});
  options = Options(r);
  ASSERT_EQ(options.size(), 2u + 100u);
  EXPECT_EQ(options[52], "DefinedUsers|<none>|+1555001050|SELECTED");
}

// The users list as a browser builds and draws it.
TEST_F(MmscAdmin, UsersListInABrowser) {
  if (RunProcess({"sh", "-c", "command -v chromium"}, "", 30000).exit_code != 0) {
    GTEST_SKIP() << "chromium is not installed (tests/peers/apt-packages.txt)";
  }
  Start();
  Reply form = Post(Curl("/ADMIN/USERS"), "CreateUser");
  Post(form, "SaveUser", {"NewPhoneNumber=555", "Alias=dora", "FullName=Dora & <Co>"});
  std::string profile = mmsc_.dir_.Path() + "/chromium";
  std::string url = "http://admin:secret@127.0.0.1:" + std::to_string(mmsc_.web_port_) + "/ADMIN/USERS";
  std::vector<std::string> base = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                   "--user-data-dir=" + profile};
  std::vector<std::string> dom_argv = base;
  dom_argv.push_back("--dump-dom");
  dom_argv.push_back(url);
  testsupport::ProcessResult dom = RunProcess(dom_argv, "", 150000);
  EXPECT_EQ(dom.exit_code, 0) << dom.err;
  EXPECT_TRUE(Has(dom.out, "<option>555 - Dora &amp; &lt;Co&gt;</option>")) << dom.out;
  EXPECT_TRUE(Has(dom.out, "<option selected=\"\" value=\"0\">All Users</option>")) << dom.out;
  std::string shot = mmsc_.dir_.File("users.png");
  std::vector<std::string> shot_argv = base;
  shot_argv.push_back("--screenshot=" + shot);
  shot_argv.push_back("--window-size=800,600");
  shot_argv.push_back(url);
  testsupport::ProcessResult r = RunProcess(shot_argv, "", 150000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string png;
  ASSERT_TRUE(testsupport::ReadFileText(shot, &png));
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_GT(png.size(), 1000u);
}

// ---- /PROVISION ---------------------------------------------------------------

TEST_F(MmscAdmin, ProvisionEveryReply) {
  Start();
  struct Case {
    std::string query;
    std::vector<std::string> reply;  // status code and body lines
  };
  const std::vector<Case> cases = {
      {"AdminAction=Add", {"200", "ERROR", "No PhoneNumber specified"}},
      {"AdminAction=Add&PhoneNumber=777&Name=eve&FullName=Eve&Password=pw", {"200", "OK"}},
      {"AdminAction=Add&PhoneNumber=777", {"200", "ERROR", "PhoneNumber 777 already defined"}},
      {"AdminAction=add&PhoneNumber=778&Name=EVE", {"200", "ERROR", "Name EVE already defined"}},
      {"AdminAction=add&PhoneNumber=778&MaxMsgsPerDay=3&MaxMsgsPerMonth=30", {"200", "OK"}},
      {"AdminAction=Modify&PhoneNumber=778&Name=eve", {"200", "ERROR", "Name eve already defined"}},
      {"AdminAction=Modify", {"200", "ERROR", "No PhoneNumber specified"}},
      // Modify of an unknown number creates it.
      {"AdminAction=MODIFY&PhoneNumber=779&Name=ivy&Password=p9", {"200", "OK"}},
      // Without Name the alias goes; without Password the stored one stays.
      {"AdminAction=Modify&PhoneNumber=779&FullName=Ivy", {"200", "OK"}},
      {"AdminAction=Delete&PhoneNumber=999", {"200", "ERROR", "User 999 not found"}},
      {"AdminAction=Delete", {"200", "ERROR", "No PhoneNumber specified"}},
      {"AdminAction=Other&PhoneNumber=1", {"200", "ERROR", "Unsupported request"}},
      {"PhoneNumber=1", {"200", "ERROR", "Unsupported request"}},
      {"AdminAction=Add&PhoneNumber=..%2F..%2Fx", {"200", "ERROR", "Invalid PhoneNumber ../../x"}},
      {"AdminAction=Add&PhoneNumber=5%0D%0Ax", {"200", "ERROR", "Invalid PhoneNumber 5??x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Provision(c.query), c.reply) << c.query;
  EXPECT_EQ(Users(), (std::vector<std::string>{"777|eve|pw|Eve|0|0|True", "778||||3|30|True",
                                               "779||p9|Ivy|0|0|True"}));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"eve|777"}));

  Reply head = Curl("/PROVISION?AdminAction=Modify&PhoneNumber=777&Name=eve&Password=pw");
  EXPECT_EQ(head.status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(Has(head.head, "Content-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
                             "Cache-Control: no-cache")) << head.head;
  EXPECT_EQ(head.body, "OK\r\n");

  // A form posted to /PROVISION; Delete then Add: the mailbox is gone.
  MakeMailbox("777XXX/XXX/777");
  EXPECT_EQ(Curl("/PROVISION", {"--data", "AdminAction=Delete&PhoneNumber=777"}).body, "OK\r\n");
  EXPECT_FALSE(Mailbox("777XXX/XXX/777"));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{}));
  EXPECT_EQ(Provision("AdminAction=Add&PhoneNumber=777"), (std::vector<std::string>{"200", "OK"}));
  EXPECT_EQ(Provision("AdminAction=Add&PhoneNumber=1", "admin:bad")[0], "401");
  // Called from another site's page: refused.
  EXPECT_EQ(Curl("/PROVISION?AdminAction=Delete&PhoneNumber=777", {"-H", "Referer: http://evil.example/x"}).status,
            "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(Users().size(), 3u);
}

TEST_F(MmscAdmin, ProvisionRealms) {
  Start("AdminPasswordDelete=DelPw\r\nAdminPasswordModify=ModPw\r\n");
  EXPECT_EQ(Provision("AdminAction=Add&PhoneNumber=1"), (std::vector<std::string>{"200", "OK"}));
  Reply r = Curl("/PROVISION?AdminAction=Modify&PhoneNumber=1&FullName=A");
  EXPECT_EQ(r.status, "HTTP/1.0 401 Auth Required");
  EXPECT_TRUE(Has(r.head, "realm=\"MMSC Administration Modify User\"")) << r.head;
  EXPECT_EQ(Provision("AdminAction=Modify&PhoneNumber=1&FullName=A", "admin:ModPw"),
            (std::vector<std::string>{"200", "OK"}));
  r = Curl("/PROVISION?AdminAction=Delete&PhoneNumber=1", {}, "admin:ModPw");
  EXPECT_EQ(r.status, "HTTP/1.0 401 Auth Required");
  EXPECT_TRUE(Has(r.head, "realm=\"MMSC Administration Delete User\"")) << r.head;
  EXPECT_EQ(Provision("AdminAction=Delete&PhoneNumber=1", "admin:delpw"), (std::vector<std::string>{"200", "OK"}));
  EXPECT_EQ(Users(), (std::vector<std::string>{}));
}

}  // namespace
