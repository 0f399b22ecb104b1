// Distribution lists and the address book on the real gateway: curl and
// Python's urllib drive /DLists and /AddrBook of oxelhub on a temporary data
// folder; the list files are read back byte by byte, the plain-text answers
// line by line, the pages through Python's html.parser; then a send to a list
// leaves one queue file per member.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::CrlfLines;
using testsupport::RunProcess;
using V = std::vector<std::string>;

struct Reply {
  std::string status;
  std::string body;
};

class DLists : public ::testing::Test {
 protected:
  void Start(const std::string& extra_smsgw = "") {
    hub_.WriteIni(extra_smsgw);
    ASSERT_TRUE(hub_.Start());
  }

  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(hub_.web_port_) + target;
  }

  // curl of the target, with more arguments before the URL.
  Reply Curl(const std::string& target, V args = {}) {
    V argv = {"curl", "-s", "-i", "--max-time", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Url(target));
    testsupport::ProcessResult r = RunProcess(argv, "", 150000);
    Reply reply;
    size_t end = r.out.find("\r\n\r\n");
    reply.status = r.out.substr(0, r.out.find("\r\n"));
    if (end != std::string::npos) reply.body = r.out.substr(end + 4);
    return reply;
  }

  // A form posted with curl (each pair URL-encoded by curl).
  Reply Post(const std::string& path, const V& pairs, V auth = {}) {
    V args = auth;
    for (const std::string& p : pairs) {
      args.push_back("--data-urlencode");
      args.push_back(p);
    }
    return Curl(path, args);
  }

  // The OPTION texts of a page, read by Python's html.parser.
  V Options(const std::string& target) {
    testsupport::ProcessResult r =
        RunProcess({"python3", testsupport::PeersDir() + "/dlists_client.py", "options", Url(target)}, "", 150000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    V lines;
    size_t pos = 0;
    while (pos < r.out.size()) {
      size_t end = r.out.find('\n', pos);
      lines.push_back(r.out.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

  // The bytes of a file of the data folder; "-" when there is none.
  std::string File(const std::string& name) {
    std::string path = hub_.DataFile(name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "-";
    return hub_.Read(name);
  }

  void AddAccount(const std::string& name, const std::string& password) {
    mkdir(hub_.data_.c_str(), 0770);
    testsupport::ProcessResult r = RunProcess(
        {"python3", testsupport::PeersDir() + "/gateway_files.py", "account", hub_.DataFile("OXELACCT.DB"), name,
         password},
        "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // The PhoneNumber lines of the queue files below Q, sorted.
  V QueuedRecipients() {
    V found;
    Collect(hub_.DataFile("Q"), &found);
    std::sort(found.begin(), found.end());
    return found;
  }
  static void Collect(const std::string& dir, V* found) {
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Folders)) Collect(dir + "/" + name, found);
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(dir + "/" + name, &text);
      for (const std::string& line : CrlfLines(text)) {
        if (line.rfind("PhoneNumber=", 0) == 0) found->push_back(line);
      }
    }
  }

  HubRun hub_;
};

TEST_F(DLists, EditsLeaveTheseFilesByteByByte) {
  Start();
  // Each case works on its own list, in the common folder (no WebAuth): the
  // forms it posts in order, then the list file's bytes ("-": no file).
  struct Case {
    const char* what;
    std::string list;
    std::vector<V> forms;
    std::string expected;
  };
  const Case cases[] = {
      {"a number, a comma and a name", "l1", {{"DListAction=Import", "DListImportData=123,Jane"}}, "123 - Jane\r\n"},
      {"the member ends at its first blank, the rest of the line is the name",
       "l2",
       {{"DListAction=Import", "DListImportData=+44 123,Jane"}},
       "+44 - 123,Jane\r\n"},
      {"records of every shape, one line each",
       "l3",
       {{"DListAction=Import", "DListImportData=  111 - Ann\r\n222;Bob\n\n333:9200 , Cy\r(44) 55-5\t x"}},
       "111 - Ann\r\n222 - Bob\r\n333 - Cy\r\n44 - 55-5\r\n"},
      {"an import adds no member the list holds",
       "l4",
       {{"DListAction=Import", "DListImportData=123\n456,Old"}, {"DListAction=Import", "DListImportData=456,New\n789"}},
       "123\r\n456 - Old\r\n789\r\n"},
      {"a replacing import empties the list first",
       "l5",
       {{"DListAction=Import", "DListImportData=1\n2\n3"},
        {"DListAction=Import", "DListImportReplace=Yes", "DListImportData=4"}},
       "4\r\n"},
      // The list is opened (made when missing) before the records are read.
      {"an import without members adds nothing", "l6", {{"DListAction=Import", "DListImportData=- , ;"}}, ""},
      {"Add makes an empty list", "l7", {{"DListAction=Add"}}, ""},
      {"a member with a leading blank is no member",
       "l8",
       {{"DListAction=Add"}, {"DListMemberAction=Add", "DListMember= 123"}},
       ""},
      {"a member is added once, any case",
       "l9",
       {{"DListMemberAction=Add", "DListMember=abc", "DListMemberName=One"},
        {"DListMemberAction=add", "DListMember=ABC", "DListMemberName=Two"},
        {"DListMemberAction=ADD", "DListMember=55 extra words"}},
       "abc - One\r\n55\r\n"},
      {"deleting the last member deletes the list",
       "l10",
       {{"DListMemberAction=Add", "DListMember=5"}, {"DListMemberAction=Delete", "DListMember=5"}},
       "-"},
      {"a shorter rewrite leaves no old bytes",
       "l11",
       {{"DListAction=Import", "DListImportData=1111111111 - a long name indeed\n2"},
        {"DListMemberAction=Delete", "DListMember=1111111111"}},
       "2\r\n"},
      {"a name never brings a line of its own",
       "l12",
       {{"DListMemberAction=Add", "DListMember=7", "DListMemberName=Eve\r\n666"}},
       "7 - Eve\r\n"},
      {"Delete removes the list", "l13", {{"DListAction=Add"}, {"DListAction=Delete"}}, "-"},
  };
  for (const Case& c : cases) {
    for (V form : c.forms) {
      form.push_back("DListName=" + c.list);
      Reply r = Post("/DLists", form);
      EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << c.what;
    }
    EXPECT_EQ(File("DLists/" + c.list + ".TXT"), c.expected) << c.what;
  }
  // A byte order mark is skipped when the file is read and never kept.
  ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("DLists/bom.TXT"), "\xEF\xBB\xBF" "111\r\n"));
  Post("/DLists", {"DListName=bom", "DListMemberAction=Add", "DListMember=111"});
  EXPECT_EQ(File("DLists/bom.TXT"), "\xEF\xBB\xBF" "111\r\n");
  Post("/DLists", {"DListName=bom", "DListMemberAction=Add", "DListMember=222"});
  EXPECT_EQ(File("DLists/bom.TXT"), "111\r\n222\r\n");
  // A name with a folder part is reduced to its base name; a name a send
  // could not expand makes no list.
  Post("/DLists", {"DListName=../../outside", "DListAction=Add"});
  EXPECT_EQ(File("DLists/outside.TXT"), "");
  EXPECT_EQ(File("outside.TXT"), "-");
  for (const char* bad : {"two words", "a,b", "x:y", ".hidden", "a..b"}) {
    Post("/DLists", {std::string("DListName=") + bad, "DListAction=Add"});
    Post("/DLists", {std::string("DListName=") + bad, "DListMemberAction=Add", "DListMember=1"});
    Reply r = Post("/DLists", {std::string("DListName=") + bad, "DListAction=List"});
    EXPECT_EQ(CrlfLines(r.body), V{std::string("ERROR : ") + bad + " not found"}) << bad;
  }
  // Member names went into the address book unless it held the member.
  EXPECT_EQ(File("DLists/ADDRESS.LST"), "abc - One\r\n7 - Eve\r\n");
}

TEST_F(DLists, PlainTextAnswersAndSortedPages) {
  Start();
  Reply r = Curl("/AddrBook?AddrBookMemberAction=List");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(CrlfLines(r.body), V{"ERROR : ADDRESS.LST not found"});
  r = Curl("/DLists?DListName=nosuch&DListAction=list");
  EXPECT_EQ(CrlfLines(r.body), V{"ERROR : nosuch not found"});

  for (const char* name : {"beta", "Alpha", "gamma"}) Post("/DLists", {std::string("DListName=") + name, "DListAction=Add"});
  Post("/DLists", {"DListName=beta", "DListAction=Import", "DListImportData=300 - <z&>\n100,b"});
  Post("/AddrBook", {"AddrBookAction=Import", "AddrBookImportData=300,z\n100 - b\n200,a"});
  // A folder named like a list is no list.
  ASSERT_EQ(mkdir(hub_.DataFile("DLists/folder.TXT").c_str(), 0770), 0);
  r = Curl("/DLists?DListAction=List");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(CrlfLines(r.body), (V{"Alpha", "beta", "gamma"}));
  r = Curl("/DLists?DListName=beta&DListAction=List");
  EXPECT_EQ(CrlfLines(r.body), (V{"OK : beta", "300 - <z&>", "100 - b"}));
  r = Curl("/DLists?DListName=folder&DListAction=List");
  EXPECT_EQ(CrlfLines(r.body), V{"ERROR : folder not found"});
  r = Curl("/AddrBook?AddrBookMemberAction=LIST");
  EXPECT_EQ(CrlfLines(r.body), (V{"OK : ADDRESS.LST", "300 - z", "100 - b", "200 - a"}));

  // The pages, as a browser's parser reads them.
  EXPECT_EQ(Options("/DLists"), (V{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(Options("/AddrBook"),
            (V{"#Alpha [DList]", "#beta [DList]", "#gamma [DList]", "100 - b", "200 - a", "300 - z"}));
  // The members page: the list's lines as they stand, then the address book
  // sorted; values are escaped in the page's text.
  EXPECT_EQ(Options("/DLists?DListName=beta"), (V{"300 - <z&>", "100 - b", "100 - b", "200 - a", "300 - z"}));
  r = Curl("/DLists?DListName=beta");
  EXPECT_NE(r.body.find("<OPTION>300 - &lt;z&amp;&gt;</OPTION>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("VALUE=\"beta\""), std::string::npos);
  // The import pages, and a list that is not there shows the index.
  r = Curl("/DLists?DListName=beta&DListAction=Import");
  EXPECT_NE(r.body.find("DListImportData"), std::string::npos);
  EXPECT_NE(r.body.find("<H1>Import into beta</H1>"), std::string::npos);
  r = Curl("/AddrBook?AddrBookAction=import");
  EXPECT_NE(r.body.find("AddrBookImportData"), std::string::npos);
  EXPECT_EQ(Options("/DLists?DListName=nosuch"), (V{"Alpha", "beta", "gamma"}));
}

TEST_F(DLists, AddressBookEditsAndImports) {
  Start();
  struct Step {
    V form;
    std::string expected;  // ADDRESS.LST afterwards
  };
  const Step steps[] = {
      {{"AddrBookAction=Import", "AddrBookImportData=111,A\n222,B\n333"}, "111 - A\r\n222 - B\r\n333\r\n"},
      // An entry imported again moves to the end with its new name.
      {{"AddrBookAction=Import", "AddrBookImportData=111,C"}, "222 - B\r\n333\r\n111 - C\r\n"},
      {{"AddrBookMemberAction=Add", "AddrBookMember=444 and more", "AddrBookMemberName=D"},
       "222 - B\r\n333\r\n111 - C\r\n444 - D\r\n"},
      {{"AddrBookMemberAction=Add", "AddrBookMember=222", "AddrBookMemberName=E"},
       "333\r\n111 - C\r\n444 - D\r\n222 - E\r\n"},
      // A list member's name does not change an entry the book holds.
      {{"DLISTS", "DListName=club", "DListMemberAction=Add", "DListMember=333", "DListMemberName=F"},
       "333\r\n111 - C\r\n444 - D\r\n222 - E\r\n"},
      {{"AddrBookMemberAction=Delete", "AddrBookMember=111 - C,#club [DList], 444 - D"}, "333\r\n222 - E\r\n"},
      {{"AddrBookMemberAction=Delete", "AddrBookMember=nobody"}, "333\r\n222 - E\r\n"},
      {{"AddrBookAction=Import", "AddrBookImportReplace=Yes", "AddrBookImportData=9"}, "9\r\n"},
      // The last entry deleted deletes the file; the page makes it again,
      // empty.
      {{"AddrBookMemberAction=Delete", "AddrBookMember=9"}, ""},
  };
  for (const Step& s : steps) {
    V form = s.form;
    std::string path = "/AddrBook";
    if (form[0] == "DLISTS") {
      path = "/DLists";
      form.erase(form.begin());
    }
    Reply r = Post(path, form);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << form[0];
    EXPECT_EQ(File("DLists/ADDRESS.LST"), s.expected) << form[0] << " " << form.back();
  }
  EXPECT_EQ(File("DLists/club.TXT"), "-");
}

// The pages as a browser builds them: headless Chromium's DOM of the
// address book page holds the entries in their order, a value with markup
// as text.
TEST_F(DLists, PagesAsABrowserShowsThem) {
  if (RunProcess({"sh", "-c", "command -v chromium"}, "", 30000).exit_code != 0) {
    GTEST_SKIP() << "chromium is not installed (tests/peers/apt-packages.txt)";
  }
  Start();
  Post("/DLists", {"DListName=zeta", "DListAction=Add"});
  Post("/DLists", {"DListName=Eta", "DListAction=Add"});
  Post("/AddrBook", {"AddrBookAction=Import", "AddrBookImportData=  30 - <b>bold</b>\n20,Ann & Co"});
  std::string profile = hub_.dir_.Path() + "/chromium";
  testsupport::ProcessResult r =
      RunProcess({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--user-data-dir=" + profile, "--dump-dom", Url("/AddrBook")},
                 "", 150000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const char* in_order[] = {"<option>#Eta [DList]</option>", "<option>#zeta [DList]</option>",
                            "<option>20 - Ann &amp; Co</option>", "<option>30 - &lt;b&gt;bold&lt;/b&gt;</option>"};
  size_t at = 0;
  for (const char* option : in_order) {
    size_t found = r.out.find(option, at);
    ASSERT_NE(found, std::string::npos) << option << "\n" << r.out;
    at = found;
  }
  EXPECT_EQ(r.out.find("<b>bold"), std::string::npos);
}

TEST_F(DLists, ASendToAListReachesEveryMember) {
  Start();
  Reply r = Post("/DLists", {"DListName=friends", "DListAction=Import",
                             "DListImportData=+447700900123,Ann\n447700900124 - Bob\n447700900125"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  Post("/DLists", {"DListName=friends", "DListMemberAction=Add", "DListMember=447700900126"});
  r = Curl("/?PhoneNumber=friends&Text=Hello");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(QueuedRecipients(), (V{"PhoneNumber=+447700900123", "PhoneNumber=447700900124",
                                   "PhoneNumber=447700900125", "PhoneNumber=447700900126"}));
}

TEST_F(DLists, TwentyClientsAddingAtOnceAllKeepTheirMember) {
  Start();
  testsupport::ProcessResult r = RunProcess(
      {"python3", testsupport::PeersDir() + "/dlists_client.py", "concurrent", Url("/DLists"), "20",
       "DListName=crowd", "DListMemberAction=Add", "DListMemberName=Same"},
      "", 150000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  V lines = CrlfLines(File("DLists/crowd.TXT"));
  std::sort(lines.begin(), lines.end());
  V expected;
  for (int i = 0; i < 20; i++) expected.push_back(std::to_string(9000000 + i) + " - Same");
  EXPECT_EQ(lines, expected);
  lines = CrlfLines(File("DLists/ADDRESS.LST"));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(DLists, AnImportOfSeveralMegabytes) {
  Start();
  std::string data;
  const int count = 200000;
  for (int i = 0; i < count; i++) data += std::to_string(447000000000LL + i) + ",Name " + std::to_string(i) + "\r\n";
  ASSERT_GT(data.size(), 4u * 1024 * 1024);
  std::string file = hub_.dir_.Path() + "/import.txt";
  ASSERT_TRUE(testsupport::WriteFileText(file, data));
  Reply r = Curl("/DLists", {"-d", "DListName=big", "-d", "DListAction=Import", "--data-urlencode",
                             "DListImportData@" + file, "-o", "/dev/null"});
  r = Curl("/AddrBook", {"-d", "AddrBookAction=Import", "--data-urlencode", "AddrBookImportData@" + file, "-o",
                         "/dev/null"});
  V lines = CrlfLines(File("DLists/big.TXT"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(count));
  EXPECT_EQ(lines[0], "447000000000 - Name 0");
  EXPECT_EQ(lines[count - 1], "447000199999 - Name 199999");
  EXPECT_EQ(CrlfLines(File("DLists/ADDRESS.LST")).size(), static_cast<size_t>(count));
}

TEST_F(DLists, AccountsKeepTheirListsApart) {
  AddAccount("alice", "pa");
  AddAccount("bob", "pb");
  Start("WebAuth=Yes\r\n");
  Post("/DLists", {"DListName=team", "DListAction=Import", "DListImportData=111\n112"}, {"-u", "alice:pa"});
  Post("/DLists", {"DListName=team", "DListAction=Import", "DListImportData=221"}, {"-u", "bob:pb"});
  Post("/DLists", {"DListName=solo", "DListAction=Add"}, {"-u", "bob:pb"});
  EXPECT_EQ(File("DLists/alice/team.TXT"), "111\r\n112\r\n");
  EXPECT_EQ(File("DLists/bob/team.TXT"), "221\r\n");
  Reply r = Curl("/DLists?DListAction=List", {"-u", "alice:pa"});
  EXPECT_EQ(CrlfLines(r.body), V{"team"});
  r = Curl("/DLists?DListAction=List", {"-u", "bob:pb"});
  EXPECT_EQ(CrlfLines(r.body), (V{"solo", "team"}));
  r = Curl("/DLists?DListAction=List");
  EXPECT_EQ(r.status, "HTTP/1.0 401 Authorization Required");
  r = Curl("/?PhoneNumber=team&Text=Hi", {"-u", "bob:pb"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(QueuedRecipients(), V{"PhoneNumber=221"});
}

// The gateway run from a program folder of its own, so that its templates
// can be missing or odd.
class DListsTemplates : public DLists {
 protected:
  void SetUp() override {
    program_ = hub_.dir_.Path() + "/bin";
    ASSERT_EQ(mkdir(program_.c_str(), 0770), 0);
    std::string bin = testsupport::BinDir();
    for (const std::string& name : ListFolder(bin.c_str(), "lib*.so", EntryKind::Files)) {
      ASSERT_EQ(symlink((bin + "/" + name).c_str(), (program_ + "/" + name).c_str()), 0);
    }
    std::string program;
    ASSERT_TRUE(testsupport::ReadFileText(bin + "/oxelhub", &program));
    ASSERT_TRUE(testsupport::WriteFileText(program_ + "/oxelhub", program));
    ASSERT_EQ(chmod((program_ + "/oxelhub").c_str(), 0750), 0);
  }

  ::testing::AssertionResult StartHere() {
    hub_.WriteIni();
    if (!hub_.process_.Start({program_ + "/oxelhub", "--data", hub_.data_}, hub_.Env())) {
      return ::testing::AssertionFailure() << "cannot start";
    }
    if (!hub_.process_.WaitForOutput("service started.", 60000)) {
      return ::testing::AssertionFailure() << hub_.process_.Output();
    }
    return ::testing::AssertionSuccess();
  }

  std::string program_;
};

TEST_F(DListsTemplates, WithoutTemplatesTheAnswerIsNotFound) {
  ASSERT_TRUE(StartHere());
  for (const char* target : {"/DLists", "/DLists?DListName=x&DListAction=Add", "/AddrBook"}) {
    Reply r = Curl(target);
    EXPECT_EQ(r.status, "HTTP/1.0 404 Not Found") << target;
  }
  // The plain-text answers need no template.
  Reply r = Curl("/DLists?DListAction=List");
  EXPECT_EQ(CrlfLines(r.body), V{"x"});
}

TEST_F(DListsTemplates, TemplatesFoundWithoutRegardToCaseAndLongLines) {
  ASSERT_EQ(mkdir((program_ + "/html").c_str(), 0770), 0);
  std::string filler(1100, 'x');
  ASSERT_TRUE(testsupport::WriteFileText(program_ + "/html/dlist index.HTM",
                                         "<P>" + filler + " [@@DListIndex@@]</P>\r\nend\r\n"));
  ASSERT_TRUE(StartHere());
  Post("/DLists", {"DListName=one", "DListAction=Add"});
  Post("/DLists", {"DListName=two", "DListAction=Add"});
  Reply r = Curl("/DLists");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  // The long line comes in two pieces; the piece with the marker is sent
  // once per list.
  V lines = CrlfLines(r.body);
  ASSERT_EQ(lines.size(), 4u) << r.body;
  EXPECT_EQ(lines[0].rfind("<P>xxx", 0), 0u);
  EXPECT_EQ(lines[0].find('['), std::string::npos);
  auto ends_with = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(ends_with(lines[1], "x [one]</P>")) << lines[1];
  EXPECT_TRUE(ends_with(lines[2], "x [two]</P>")) << lines[2];
  EXPECT_EQ(lines[0].size() + lines[1].size(), filler.size() + 3 + std::string(" [one]</P>").size());
  EXPECT_EQ(lines[3], "end");
}

}  // namespace
