// The MMSC user pages and /PROVISION on the real gateway: curl logs in and
// posts the forms as Python's html.parser reads them from the rendered
// pages, Python's urllib calls the API; what was stored is read back with
// Python (sqlite3 and struct at the records' offsets, configparser) and on
// disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/hub_fixture.h"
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

class MmscUsers : public ::testing::Test {
 protected:
  void Start(const std::string& extra_smsgw = "", const std::string& more_sections = "") {
    mkdir(hub_.data_.c_str(), 0770);
    hub_.WriteIni("AdminUser=admin\r\nAdminPassword=" + std::string(kScrambledSecret) + "\r\n" + extra_smsgw,
                  more_sections);
    ASSERT_TRUE(hub_.Start());
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(hub_.web_port_) + path;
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

  Reply Post(const Reply& page, const std::string& button, std::vector<std::string> fields = {},
             const std::string& login = "admin:secret") {
    std::string file = hub_.dir_.File("page.htm");
    testsupport::WriteFileText(file, page.body);
    std::vector<std::string> args = {"body", file, button};
    args.insert(args.end(), fields.begin(), fields.end());
    std::string body = Python("admin_forms.py", args);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    std::string action = Python("admin_forms.py", {"fields", file});
    action = action.substr(0, action.find('\n'));
    return Curl(action, {"--data-binary", body}, login);
  }

  std::vector<std::string> Users() { return Lines(Python("mmsc_users.py", {"users", hub_.DataFile("OXELDB.DB")})); }
  std::vector<std::string> Aliases() {
    return Lines(Python("mmsc_users.py", {"aliases", hub_.DataFile("OXELDB.DB")}));
  }
  std::string Ini(const std::string& section, const std::string& key) {
    std::string v = Python("admin_forms.py", {"ini", hub_.DataFile("SMSGW.INI"), section, key});
    return v.substr(0, v.find('\n'));
  }
  void MakeMailbox(const std::string& rel) {
    ASSERT_EQ(RunProcess({"mkdir", "-p", hub_.DataFile("MMSCUSERS/" + rel)}, "", 30000).exit_code, 0);
  }
  // The folder of a mailbox, relative to the users' root.
  bool Mailbox(const std::string& rel) { return access(hub_.DataFile("MMSCUSERS/" + rel).c_str(), F_OK) == 0; }

  // /PROVISION as Python's urllib calls it: status line, then body lines.
  std::vector<std::string> Provision(const std::string& query) {
    return Lines(Python("mmsc_users.py", {"get", Url("/PROVISION?" + query)}));
  }

  HubRun hub_;
};

TEST_F(MmscUsers, CreateFindEditRenumberAndDelete) {
  Start();
  Reply list = Curl("/ADMIN/USERS");
  ASSERT_EQ(list.status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(Has(list.body, "<OPTION SELECTED VALUE=\"0\">All Users</OPTION>")) << list.body;
  Reply form = Post(list, "CreateUser");
  testsupport::WriteFileText(hub_.dir_.File("form.htm"), form.body);
  std::string fields = Python("admin_forms.py", {"fields", hub_.dir_.File("form.htm")});
  EXPECT_LT(fields.find(" Password "), fields.find(" ConfirmPassword "));

  Reply saved = Post(form, "SaveUser",
                     {"NewPhoneNumber=+15550001", "Alias=ann", "Password=Pw", "ConfirmPassword=Pw",
                      "FullName=Ann <A>"});
  EXPECT_TRUE(Has(saved.body, "<OPTION SELECTED>+15550001 - Ann &lt;A&gt;</OPTION>")) << saved.body;
  EXPECT_EQ(Users(), (std::vector<std::string>{"+15550001|ann|Pw|Ann <A>|0|0|True"}));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"ann|+15550001"}));

  // Found by its alias; saved without changes, the password stays.
  Reply found = Post(saved, "FindUser", {"FindUserText=ANN"});
  EXPECT_TRUE(Has(found.body, "NAME=\"OldPhoneNumber\" VALUE=\"+15550001\"")) << found.body;
  Reply same = Post(found, "SaveUser");
  EXPECT_TRUE(Has(same.body, "<OPTION SELECTED>+15550001")) << same.body;
  EXPECT_EQ(Users(), (std::vector<std::string>{"+15550001|ann|Pw|Ann <A>|0|0|True"}));

  // Renumbered: the mailbox with its messages moves, the alias follows.
  MakeMailbox("+15550/001/+15550001");
  ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("MMSCUSERS/+15550/001/+15550001/m1.mms"), "x"));
  Reply edit = Post(same, "EditUser", {"--select", "DefinedUsers=+15550001 - Ann <A>"});
  Reply renumbered = Post(edit, "SaveUser", {"NewPhoneNumber=1234"});
  EXPECT_TRUE(Has(renumbered.body, "<OPTION SELECTED>1234 - Ann &lt;A&gt;</OPTION>")) << renumbered.body;
  EXPECT_EQ(Users(), (std::vector<std::string>{"1234|ann|Pw|Ann <A>|0|0|True"}));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"ann|1234"}));
  EXPECT_FALSE(Mailbox("+15550/001/+15550001"));
  EXPECT_TRUE(Mailbox("1234XX/XXX/1234/m1.mms"));

  // Delete: the user, its alias and its mailbox go.
  Reply confirm = Post(renumbered, "DeleteUser", {"--select", "DefinedUsers=1234 - Ann <A>"});
  EXPECT_TRUE(Has(confirm.body, "VALUE=\"1234\"")) << confirm.body;
  for (const Reply* page : {&list, &form, &saved, &found, &edit, &renumbered, &confirm}) {
    EXPECT_FALSE(Has(page->body, "@@")) << page->body;
  }
  Post(confirm, "ConfirmDeleteUser");
  EXPECT_EQ(Users(), (std::vector<std::string>{}));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{}));
  EXPECT_FALSE(Mailbox("1234XX/XXX/1234"));
}

TEST_F(MmscUsers, FormErrors) {
  Start();
  Reply form = Post(Curl("/ADMIN/USERS"), "CreateUser");
  Post(form, "SaveUser", {"NewPhoneNumber=111", "Alias=bob"});
  ASSERT_EQ(Users().size(), 1u);
  MakeMailbox("keep");
  struct Case {
    std::vector<std::string> fields;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"NewPhoneNumber=222"}, "Phone number and alias names are required"},
      {{"Alias=carl"}, "Phone number and alias names are required"},
      {{"NewPhoneNumber=222", "Alias=carl", "Password=x", "ConfirmPassword=y"}, "Password fields do not match"},
      {{"NewPhoneNumber=111", "Alias=carl"}, "Phone number already defined"},
      {{"NewPhoneNumber=222", "Alias=BOB"}, "Alias BOB already in use by 111"},
      {{"NewPhoneNumber=../keep", "Alias=carl"}, "Phone number or alias name is not valid"},
      {{"NewPhoneNumber=222", "Alias=a\\b"}, "Phone number or alias name is not valid"},
  };
  for (const Case& c : cases) {
    Reply r = Post(form, "SaveUser", c.fields);
    EXPECT_TRUE(Has(r.body, c.error)) << c.error << "\n" << r.body;
  }
  // Renumbering onto a mailbox that is there already is refused; nothing
  // changes.
  MakeMailbox("111XXX/XXX/111");
  MakeMailbox("333XXX/XXX/333");
  Reply edit = Post(Curl("/ADMIN/USERS"), "EditUser", {"--select", "DefinedUsers=111"});
  Reply refused = Post(edit, "SaveUser", {"NewPhoneNumber=333"});
  EXPECT_TRUE(Has(refused.body, "Mailbox folder of 333 already exists")) << refused.body;
  EXPECT_EQ(Users(), (std::vector<std::string>{"111|bob|||0|0|True"}));
  EXPECT_TRUE(Mailbox("111XXX/XXX/111"));

  Reply missing = Post(Curl("/ADMIN/USERS"), "FindUser", {"FindUserText=nobody"});
  EXPECT_TRUE(Has(missing.body, "User nobody not found")) << missing.body;
  // A delete of an unknown user touches no folder.
  Curl("/ADMIN/USERS", {"--data", "UsersToDelete=..%2Fkeep&ConfirmDeleteUser=Delete"});
  Curl("/ADMIN/USERS", {"--data", "UsersToDelete=keep&ConfirmDeleteUser=Delete"});
  EXPECT_EQ(access(hub_.DataFile("MMSCUSERS/keep").c_str(), F_OK), 0);
  EXPECT_EQ(Users().size(), 1u);
}

TEST_F(MmscUsers, GroupsOfTenThousand) {
  Start();
  Python("mmsc_users.py", {"many", hub_.DataFile("OXELDB.DB"), "10999"});
  Reply r = Curl("/ADMIN/USERS");
  EXPECT_TRUE(Has(r.body, "<OPTION SELECTED VALUE=\"0\">All Users</OPTION>"));
  // A page shows one group's worth.
  EXPECT_TRUE(Has(r.body, "<OPTION>+1555009999</OPTION>"));
  Python("mmsc_users.py", {"many", hub_.DataFile("OXELDB.DB"), "11000"});
  r = Curl("/ADMIN/USERS");
  EXPECT_TRUE(Has(r.body, "<OPTION SELECTED VALUE=\"0\">User +1555000000 - +1555009999</OPTION>")) << r.body.substr(0, 800);
  EXPECT_TRUE(Has(r.body, "<OPTION VALUE=\"10000\">User +1555010000 - +1555010999</OPTION>"));
  EXPECT_FALSE(Has(r.body, "<OPTION>+1555010000</OPTION>"));
  r = Curl("/ADMIN/USERS", {"--data", "UserGroup=10000&ShowUserGroup=Show"});
  EXPECT_TRUE(Has(r.body, "<OPTION>+1555010999</OPTION>"));
  EXPECT_FALSE(Has(r.body, "<OPTION>+1555009999</OPTION>"));
}

// The three pages as a browser builds them.
TEST_F(MmscUsers, PagesAsABrowserShowsThem) {
  if (RunProcess({"sh", "-c", "command -v chromium"}, "", 30000).exit_code != 0) {
    GTEST_SKIP() << "chromium is not installed (tests/peers/apt-packages.txt)";
  }
  Start();
  Reply form = Post(Curl("/ADMIN/USERS"), "CreateUser");
  Post(form, "SaveUser", {"NewPhoneNumber=555", "Alias=dora", "FullName=Dora & Co"});
  std::string profile = hub_.dir_.Path() + "/chromium";
  auto dom = [&](const std::string& path) {
    testsupport::ProcessResult r =
        RunProcess({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--user-data-dir=" + profile, "--dump-dom", "http://admin:secret@127.0.0.1:" +
                    std::to_string(hub_.web_port_) + path},
                   "", 150000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  EXPECT_TRUE(Has(dom("/ADMIN/USERS"), "<option>555 - Dora &amp; Co</option>"));
  // The edit form and the delete confirmation come from posts: rendered
  // from the pages as they arrived.
  Reply list = Curl("/ADMIN/USERS");
  Reply edit = Post(list, "EditUser", {"--select", "DefinedUsers=555 - Dora & Co"});
  Reply confirm = Post(list, "DeleteUser", {"--select", "DefinedUsers=555 - Dora & Co"});
  testsupport::WriteFileText(hub_.dir_.File("edit.htm"), edit.body);
  testsupport::WriteFileText(hub_.dir_.File("confirm.htm"), confirm.body);
  auto file_dom = [&](const std::string& name) {
    testsupport::ProcessResult r =
        RunProcess({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--user-data-dir=" + profile, "--dump-dom", "file://" + hub_.dir_.File(name)},
                   "", 150000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  std::string edit_dom = file_dom("edit.htm");
  EXPECT_TRUE(Has(edit_dom, "name=\"Alias\" size=\"40\" maxlength=\"50\" value=\"dora\"")) << edit_dom;
  EXPECT_TRUE(Has(edit_dom, "value=\"Dora &amp; Co\"")) << edit_dom;
  std::string confirm_dom = file_dom("confirm.htm");
  EXPECT_TRUE(Has(confirm_dom, "<li><input type=\"HIDDEN\" name=\"UsersToDelete\" value=\"555\">555</li>"))
      << confirm_dom;
}

// ---- /PROVISION ---------------------------------------------------------------

TEST_F(MmscUsers, ProvisionEveryReply) {
  Start("SDKLinkEnabled=Yes\r\n");
  const std::string a = "User=admin&Password=secret&";
  struct Case {
    std::string query;
    std::vector<std::string> reply;  // status and body lines
  };
  const std::vector<Case> cases = {
      {"Type=", {"401"}},
      {a + "Type=", {"200", "ERROR", "Unsupported request (no Type parameter)"}},
      {a + "Type=Fax", {"200", "ERROR", "Unsupported request (no Type parameter)"}},
      {a + "Type=MMS&AdminAction=Add", {"200", "ERROR", "No PhoneNumber specified"}},
      {a + "Type=MMS&AdminAction=Add&PhoneNumber=777&Name=eve&FullName=Eve", {"200", "OK"}},
      {a + "Type=MMS&AdminAction=Add&PhoneNumber=777", {"200", "ERROR", "PhoneNumber 777 already defined"}},
      {a + "Type=MMS&AdminAction=Add&PhoneNumber=778&Name=EVE", {"200", "ERROR", "Name EVE already defined"}},
      {a + "Type=MMS&AdminAction=Modify&PhoneNumber=778&Name=eve", {"200", "ERROR", "Name eve already defined"}},
      {a + "Type=MMS&AdminAction=Modify&PhoneNumber=777&Name=eve&MessageLimitPerDay=5&MessageLimitPerMonth=50",
       {"200", "OK"}},
      {a + "Type=MMS&AdminAction=Modify", {"200", "ERROR", "No PhoneNumber specified"}},
      {a + "Type=MMS&AdminAction=Add&PhoneNumber=779&MessageLimitPerDay=x&MessageLimitPerMonth=1",
       {"200", "ERROR", "Error adding user"}},
      {a + "Type=MMS&AdminAction=Modify&PhoneNumber=777&MessageLimitPerDay=1&MessageLimitPerMonth=-1",
       {"200", "ERROR", "Error modifying user"}},
      // Modify creates; a later Delete removes it again.
      {a + "Type=MMS&AdminAction=Modify&PhoneNumber=780", {"200", "OK"}},
      {a + "Type=MMS&AdminAction=Delete&PhoneNumber=780", {"200", "OK"}},
      {a + "Type=MMS&AdminAction=Delete&PhoneNumber=999", {"200", "ERROR", "User 999 not found"}},
      {a + "Type=MMS&AdminAction=Delete", {"200", "ERROR", "No PhoneNumber specified"}},
      {a + "Type=MMS&AdminAction=Nothing", {"200", "ERROR", "Unsupported request (invalid or missing AdminAction)"}},
      {a + "Type=MMS&AdminAction=Add&PhoneNumber=..%2F..%2Fx", {"200", "ERROR", "Invalid PhoneNumber ../../x"}},
      {a + "Type=SMS&AdminAction=Add", {"200", "ERROR", "No UserName specified"}},
      {a + "Type=smsc&AdminAction=Add&Name=fred&EnableCreditBalance=No&CreditsToAdd=3", {"200", "OK"}},
      {a + "Type=SMS&AdminAction=Add&Name=FRED", {"200", "ERROR", "UserName FRED already defined"}},
      {a + "Type=SMS&AdminAction=CreditCheck&Name=fred", {"200", "OK", "Credits=3"}},
      {a + "Type=SMS&AdminAction=Add&Name=gina&CreditsToAdd=", {"200", "OK"}},
      {a + "Type=SMS&AdminAction=CreditCheck&Name=gina", {"200", "OK", "Credit Balance not Enabled"}},
      {a + "Type=SMS&AdminAction=Modify&Name=fred&CreditsToAdd=1.5", {"200", "OK", "Credits=4.5"}},
      {a + "Type=SMS&AdminAction=Delete&Name=nobody", {"200", "OK"}},
      {a + "Type=SMS&AdminAction=Other&Name=fred",
       {"200", "ERROR", "Unsupported request (invalid or missing AdminAction)"}},
      {a + "Type=SMS&AdminAction=Add&Name=a%0D%0A%5BSMSGW%5D", {"200", "ERROR", "Invalid UserName a??[SMSGW]"}},
      {"Type=SDKLink&Action=Add", {"200", "ERROR", "Missing PhoneNumber in request"}},
      {"Type=SDKLink&Action=Add&PhoneNumber=%2B4470&IPAddress=127.0.0.1",
       {"200", "ERROR", "Missing IP Port number (IPPort) in request"}},
      {"Type=SDKLink&Action=Delete", {"200", "ERROR", "Missing PhoneNumber in request"}},
      {"Type=SDKLink&Action=Nothing", {"200", "ERROR", "Unsupported request (invalid or missing Action)"}},
      {"Type=SDKLink&Action=Add&PhoneNumber=%2B4470%0D%0A%5BSMSGW%5D", {"200", "ERROR"}},
      {"Type=SDKLink&Action=Add&PhoneNumber=%2B4470&IPAddress=127.0.0.1&IPPort=99999", {"200", "ERROR"}},
      {"Type=SDKLink&Action=Add&PhoneNumber=%2B4470&IPAddress=127.0.0.1:9000", {"200", "OK"}},
      // Another address needs the administrator.
      {"Type=SDKLink&Action=Add&PhoneNumber=%2B4471&IPAddress=10.0.0.9&IPPort=9000", {"401"}},
      {a + "Type=SDKLink&Action=Add&PhoneNumber=%2B4471&IPAddress=10.0.0.9&IPPort=9000", {"200", "OK"}},
      {"Type=SDKLink&Action=Delete&PhoneNumber=%2B4471", {"401"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = Provision(c.query);
    if (c.reply[0] == "401") {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got[0], "401") << c.query;
      continue;
    }
    if (c.reply.size() == 2 && c.reply[1] == "ERROR") got.resize(std::min<size_t>(got.size(), 2));
    EXPECT_EQ(got, c.reply) << c.query;
  }
  // Without a Basic header the login's Password is also the new user's.
  EXPECT_EQ(Users(), (std::vector<std::string>{"777|eve|secret|Eve|5|50|True"}));
  EXPECT_EQ(Ini("SDKLink", "+4470"), "127.0.0.1:9000");
  EXPECT_EQ(Ini("SDKLink", "+4471"), "10.0.0.9:9000");
  EXPECT_EQ(Ini("SMSGW", "AdminUser"), "admin");

  Reply head = Curl("/PROVISION?Type=SMS&AdminAction=CreditCheck&Name=fred");
  EXPECT_EQ(head.status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(Has(head.head, "Content-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
                             "Cache-Control: no-cache")) << head.head;
  EXPECT_EQ(head.body, "OK\r\nCredits=4.5\r\n");

  // MMS delete with Basic login: the alias and the mailbox go.
  MakeMailbox("777XXX/XXX/777");
  EXPECT_EQ(Curl("/PROVISION", {"--data", "Type=MMS&AdminAction=Delete&PhoneNumber=777"}).body, "OK\r\n");
  EXPECT_EQ(Users(), (std::vector<std::string>{}));
  EXPECT_EQ(Aliases(), (std::vector<std::string>{}));
  EXPECT_FALSE(Mailbox("777XXX/XXX/777"));
}

TEST_F(MmscUsers, ProvisionSdkLinkSelfRegistrationAndSwitch) {
  Start();
  EXPECT_EQ(Provision("Type=SDKLink&Action=Add&PhoneNumber=%2B1"),
            (std::vector<std::string>{
                "200", "ERROR", "SDKLink not enabled.  Add SDKLinkEnabled=Yes under [SMSGW] header of SMSGW.INI"}));
}

TEST_F(MmscUsers, ProvisionSdkLinkOwnAddressAndPort) {
  Start("SDKLinkEnabled=Yes\r\n");
  Reply r = Curl("/PROVISION?Type=SDKLink&Action=Add&PhoneNumber=%2B15", {"--local-port", "40000-40100"}, "");
  EXPECT_EQ(r.body, "OK\r\n");
  std::string target = Ini("SDKLink", "+15");
  ASSERT_EQ(target.rfind("127.0.0.1:", 0), 0u) << target;
  int port = std::stoi(target.substr(10));
  EXPECT_GE(port, 40000);
  EXPECT_LE(port, 40100);
  EXPECT_EQ(Curl("/PROVISION?Type=SDKLink&Action=Delete&PhoneNumber=%2B15", {}, "").body, "OK\r\n");
  EXPECT_EQ(Ini("SDKLink", "+15"), "<missing>");
}

TEST_F(MmscUsers, ProvisionSmsFieldsAndRealms) {
  Start("AdminPasswordDelete=DelPw\r\nAdminPasswordModify=ModPw\r\n");
  const std::string name100(100, 'n');
  EXPECT_EQ(Curl("/PROVISION", {"--data", "Type=SMS&AdminAction=Modify&Name=hal&ForcedSenderAddress=Shop"}, "admin:ModPw")
                .body,
            "OK\r\n");
  EXPECT_EQ(Curl("/PROVISION", {"--data", "Type=SMS&AdminAction=Modify&Name=hal&FullName=Hal"}, "admin:ModPw").body,
            "OK\r\n");
  std::string accounts = Python("admin_forms.py", {"accounts", hub_.DataFile("OXELACCT.DB")});
  // Modify creates with web login allowed; an absent forced sender stays.
  EXPECT_EQ(accounts, "hal||Hal|0|0|0|0|0||Shop||0|True\n");
  EXPECT_EQ(Curl("/PROVISION", {"--data", "Type=SMS&AdminAction=Modify&Name=hal&ForcedSenderAddress="}, "admin:ModPw")
                .body,
            "OK\r\n");
  EXPECT_EQ(Curl("/PROVISION", {"--data", "Type=SMS&AdminAction=Add&Name=ivy&WebOptions=smsmms&RecipientAddresses=%2B44"},
                 "admin:ModPw")
                .body,
            "OK\r\n");
  accounts = Python("admin_forms.py", {"accounts", hub_.DataFile("OXELACCT.DB")});
  EXPECT_EQ(accounts, "hal||Hal|0|0|0|0|0||||0|True\nivy|||1|0|0|0|0||||178|True\n");
  EXPECT_EQ(Ini("Inbound SMS Routing", "ivy"), "+44");
  // A long name is cut to its field.
  EXPECT_EQ(Curl("/PROVISION", {"--data", "Type=SMS&AdminAction=Add&Name=" + name100}, "admin:secret").body, "OK\r\n");
  EXPECT_TRUE(Has(Python("admin_forms.py", {"accounts", hub_.DataFile("OXELACCT.DB")}), std::string(50, 'n') + "|"));
  EXPECT_EQ(Curl("/PROVISION", {"--data", "Type=MMS&AdminAction=Add&PhoneNumber=1&Name=" + name100}, "admin:secret").body,
            "OK\r\n");
  EXPECT_EQ(Aliases(), (std::vector<std::string>{std::string(50, 'n') + "|1"}));

  // Deleting and changing need their own passwords.
  Reply r = Curl("/PROVISION?Type=SMS&AdminAction=Delete&Name=ivy", {}, "admin:secret");
  EXPECT_EQ(r.status, "HTTP/1.0 401 Auth Required");
  EXPECT_TRUE(Has(r.head, "realm=\"QorSMS Administration Delete User\"")) << r.head;
  r = Curl("/PROVISION?Type=MMS&AdminAction=Modify&PhoneNumber=1", {}, "admin:secret");
  EXPECT_TRUE(Has(r.head, "realm=\"QorSMS Administration Modify User\"")) << r.head;
  EXPECT_EQ(Curl("/PROVISION?Type=SMS&AdminAction=Delete&Name=ivy", {}, "admin:DelPw").body, "OK\r\n");
  EXPECT_EQ(Ini("Inbound SMS Routing", "ivy"), "<missing>");
}

TEST_F(MmscUsers, ProvisionWithoutAnAccountStore) {
  // A folder where the account database should be: it cannot be opened.
  ASSERT_EQ(RunProcess({"mkdir", "-p", hub_.DataFile("OXELACCT.DB")}, "", 30000).exit_code, 0);
  Start();
  EXPECT_EQ(Provision("User=admin&Password=secret&Type=SMS&AdminAction=Add&Name=x"),
            (std::vector<std::string>{"200", "ERROR", "Unable to access user database"}));
}

}  // namespace
