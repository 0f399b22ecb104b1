// The send API on the real gateway: curl requests against oxelhub on a
// temporary data folder, checked through the queue files they leave, line by
// line; accounts, quotas, credits and message ids written with Python's
// struct and sqlite3; an accounting server in Python that denies, re-routes
// and charges.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::CrlfLines;
using testsupport::RunProcess;

struct Reply {
  std::string status;  // the status line
  std::string head;    // status line and header lines
  std::string body;
};

// One queue file: its path below the queue folder and its lines.
struct QueueFile {
  std::string path;
  std::vector<std::string> lines;
};

class SendApi : public ::testing::Test {
 protected:
  void Start(const std::string& extra_smsgw = "", const std::string& more_sections = "") {
    hub_.WriteIni(extra_smsgw, more_sections);
    ASSERT_TRUE(hub_.Start());
  }

  // Stops the gateway and waits for it (logs and counters are then flushed).
  void Stop() {
    hub_.process_.Signal(SIGTERM);
    hub_.process_.Wait(30000);
  }

  std::string Url(const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/" + query;
  }

  // curl with the given arguments and the URL.
  Reply Curl(const std::string& query, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Url(query));
    testsupport::ProcessResult r = RunProcess(argv, "", 150000);
    Reply reply;
    size_t end = r.out.find("\r\n\r\n");
    reply.head = r.out.substr(0, end);
    reply.status = reply.head.substr(0, reply.head.find("\r\n"));
    if (end != std::string::npos) reply.body = r.out.substr(end + 4);
    return reply;
  }

  // The queue files below data/Q (and its sub-folders), sorted by path.
  std::vector<QueueFile> QueueFiles(const std::string& folder = "Q") const {
    std::vector<QueueFile> files;
    Collect(hub_.DataFile(folder), "", &files);
    std::sort(files.begin(), files.end(), [](const QueueFile& a, const QueueFile& b) { return a.path < b.path; });
    return files;
  }

  static void Collect(const std::string& dir, const std::string& rel, std::vector<QueueFile>* files) {
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Folders)) {
      Collect(dir + "/" + name, rel + name + "/", files);
    }
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(dir + "/" + name, &text);
      files->push_back({rel + name, CrlfLines(text)});
    }
  }

  void Python(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/gateway_files.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = RunProcess(argv, "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  std::string AccountDb() { return hub_.DataFile("OXELACCT.DB"); }
  void AddAccount(const std::string& name, const std::string& password, std::vector<std::string> options = {}) {
    mkdir(hub_.data_.c_str(), 0770);
    std::vector<std::string> args = {"account", AccountDb(), name, password};
    args.insert(args.end(), options.begin(), options.end());
    Python(args);
  }

  HubRun hub_;
};

// The lines a page lists for the queued files.
std::vector<std::string> SubmitLines(const std::string& body) {
  std::vector<std::string> lines;
  for (const std::string& line : CrlfLines(body)) {
    if (line.rfind("MessageID=", 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// The concatenation reference of a part's header "050003rrnnii".
std::string Reference(const std::string& udh_line) { return udh_line.substr(std::string("UDH=050003").size(), 2); }

TEST_F(SendApi, TextMessageBecomesOneQueueFilePerRecipient) {
  Start();
  Reply r = Curl("?PhoneNumber=%2B447700900123,447700900124&Text=Hello%0D%0Aworld%5C&Sender=Shop&Validity=2d"
                 "&ReceiptRequested=Yes&ContinueURL=example.com/next");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_NE(r.body.find("<p>Message Submitted<p>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("href=\"http://example.com/next\""), std::string::npos) << r.body;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::string> submitted = SubmitLines(r.body);
  ASSERT_EQ(submitted.size(), 2u);
  const char* recipients[] = {"+447700900123", "447700900124"};
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(submitted[i], "MessageID=" + files[i].path + ", Recipient=" + recipients[i]);
    EXPECT_EQ(files[i].lines, (std::vector<std::string>{"[SMS]", "SubmittedBy=127.0.0.1", "Sender=Shop",
                                                        "ReceiptRequested=Yes", "Validity=2d",
                                                        "Data=Hello\\r\\nworld\\\\", "Binary=0",
                                                        std::string("PhoneNumber=") + recipients[i]}));
  }
}

TEST_F(SendApi, LongTextUnicodeAndBinaryAreSplitIntoParts) {
  Start("LongTextDCS=F1\r\n");
  // 160 septets: one file with the text.
  Curl("?PhoneNumber=111&Text=" + std::string(160, 'a'));
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].lines[3], "Binary=0");
  EXPECT_EQ(files[0].lines[2], "Data=" + std::string(160, 'a'));
  testsupport::RemoveTree(hub_.DataFile("Q"));

  // 161 septets: two segment files, 153 and 8 septets behind 050003rr0201 and
  // 050003rr0202, with the long-text DCS.
  Reply r = Curl("?PhoneNumber=222&Text=" + std::string(161, 'a'));
  files = QueueFiles();
  ASSERT_EQ(files.size(), 2u) << r.body;
  ASSERT_EQ(files[0].lines.size(), 7u);
  std::string ref = Reference(files[0].lines[3]);
  EXPECT_EQ(files[0].lines[3], "UDH=050003" + ref + "0201");
  EXPECT_EQ(files[1].lines[3], "UDH=050003" + ref + "0202");
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(files[i].path.rfind("SAR-", 0), 0u) << files[i].path;
    EXPECT_NE(files[i].path.find("222-"), std::string::npos);
    EXPECT_EQ(files[i].lines[4], "dcs=F1");
    EXPECT_EQ(files[i].lines[5], "Binary=1");
    EXPECT_EQ(files[i].lines[6], "PhoneNumber=222");
  }
  EXPECT_EQ(files[0].lines[2].size(), 5u + 268u);  // 134 octets: a fill bit and 153 septets
  EXPECT_EQ(files[1].lines[2].size(), 5u + 16u);
  testsupport::RemoveTree(hub_.DataFile("Q"));

  // 71 characters outside the GSM alphabet: 67 and 4 UCS-2 units, dcs 08.
  std::string zhe = "%D0%96";
  Curl("?PhoneNumber=333&Text=" + Repeat(zhe, 71));
  files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].lines[2], "Data=" + Repeat("0416", 67));
  EXPECT_EQ(files[1].lines[2], "Data=" + Repeat("0416", 4));
  EXPECT_EQ(files[0].lines[4], "dcs=08");
  testsupport::RemoveTree(hub_.DataFile("Q"));

  // Long binary data with a port header: the port element stays behind the
  // new concatenation element, and UDH, pid and dcs are always written.
  Curl("?PhoneNumber=444&UDH=0605040B8423F0&dcs=F5&Data=" + std::string(300, 'A'));
  files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  ref = files[0].lines[3].substr(std::string("UDH=0B0003").size(), 2);
  EXPECT_EQ(files[0].lines, (std::vector<std::string>{"[SMS]", "SubmittedBy=127.0.0.1", "Data=" + std::string(256, 'A'),
                                                      "UDH=0B0003" + ref + "020105040B8423F0", "pid=00", "dcs=F5",
                                                      "Binary=1", "PhoneNumber=444"}));
  EXPECT_EQ(files[1].lines[2], "Data=" + std::string(44, 'A'));
  testsupport::RemoveTree(hub_.DataFile("Q"));

  // Text behind a header as UCS-2, longer than the field holds: only whole
  // units are kept, four hex digits each (2047 of them).
  std::string file = hub_.dir_.File("ucs2.txt");
  ASSERT_TRUE(testsupport::WriteFileText(file, "PhoneNumber=555&UDH=0605040B8423F0&Data=" + Repeat(zhe, 2100)));
  r = Curl("", {"--data-binary", "@" + file});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  files = QueueFiles();
  ASSERT_GT(files.size(), 1u);
  size_t digits = 0;
  for (const QueueFile& f : files) {
    ASSERT_EQ(f.lines[2].rfind("Data=", 0), 0u);
    std::string data = f.lines[2].substr(5);
    EXPECT_EQ(data, Repeat("0416", data.size() / 4)) << f.path;
    EXPECT_EQ(f.lines[5], "dcs=08");
    digits += data.size();
  }
  EXPECT_EQ(digits, 4u * 2047u);
}

TEST_F(SendApi, CharacterSetsOfTheText) {
  Start();
  // "caf\xE9" in Windows-1252 is queued as UTF-8; an unknown character set
  // leaves the text as it came, taken as UTF-8.
  Curl("?PhoneNumber=111&Text=caf%E9&charset=windows-1252");
  Curl("?PhoneNumber=222&Text=caf%C3%A9&charset=x-no-such-charset");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const QueueFile& f : files) EXPECT_EQ(f.lines[2], "Data=caf\xC3\xA9") << f.path;
}

TEST_F(SendApi, ValuesNeverAddKeysToTheQueueFile) {
  Start("", "");
  // Percent-encoded line breaks in every value bound for the file.
  Curl("?PhoneNumber=111&Text=hi&Sender=Shop%0D%0ASubmitUser=evil&ServiceType=a%0ASMSCRoute=x"
       "&BillingInfo=b%0D%0APhoneNumber=999&SMPPOption_tag=v%0D%0A%5BErrorDetail%5D");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].lines, (std::vector<std::string>{"[SMS]", "SubmittedBy=127.0.0.1", "Sender=ShopSubmitUser=evil",
                                                      "ServiceType=aSMSCRoute=x", "BillingInfo=bPhoneNumber=999",
                                                      "SMPPOptions=SMPPOption_tag=v[ErrorDetail]", "Data=hi",
                                                      "Binary=0", "PhoneNumber=111"}));
}

TEST_F(SendApi, InvalidParametersGetTheirPage) {
  Start("Modem1=LinkA\r\n");
  const struct {
    std::string query;
    std::string message;
  } cases[] = {
      {"?Phone=&Text=hi", "Invalid format for telephone number."},
      {"?PhoneNumber=%2B%2B&Text=hi", "Invalid format for telephone number."},
      // A control character in a number, which would reach logs and files.
      {"?PhoneNumber=11%011&Text=hi", "Invalid format for telephone number."},
      {"?PhoneNumber=222,3%1B33&Text=hi", "Invalid format for telephone number."},
      {"?PhoneNumber=44%7F4&Text=hi", "Invalid format for telephone number."},
      // Viewing only may lack recipients; a text to send may not.
      {"?PhoneNumber=&Text=hi&OTA_SUBMIT_VIEWXML=1", "Invalid format for telephone number."},
      {"?PhoneNumber=111&Text=hi&SMSCRoute=Nowhere", "Unknown smscRoute=Nowhere"},
      {"?PhoneNumber=111&Text=hi&SMSCRoute=%3Cb%3E", "Unknown smscRoute=&lt;b&gt;"},
      {"?PhoneNumber=111&Text=hi&UDH=05XX", "Invalid format for UDH (hexadecimal digit characters only)."},
      {"?PhoneNumber=111&Data=hello",
       "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters only)."},
      {"?PhoneNumber=111&ReceiptMessageId=nosuchid", "ReceiptMessageId not found in our local database"},
      {"?PhoneNumber=111&UDH=86708400" + std::string(262, '0') + "&Data=" + std::string(200, '1'),
       "Invalid format for UDH (no room left for message data)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 80));
    Reply r = Curl(c.query);
    EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(CrlfLines(r.body), (std::vector<std::string>{"<HTML><HEAD><TITLE>", "Invalid Parameter",
                                                            "</TITLE></HEAD><BODY><H1>", "Error:  Invalid Parameter",
                                                            "</H1>", c.message, "</BODY></HTML>"}));
  }
  // A browser sees the same page with "200 OK"; a known route passes.
  Reply r = Curl("?Phone=&Text=hi", {"-A", "Mozilla/5.0"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(QueueFiles().empty());
  r = Curl("?PhoneNumber=111&Text=hi&SMSCRoute=linka");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  ASSERT_EQ(QueueFiles().size(), 1u);
  EXPECT_EQ(QueueFiles()[0].lines.back(), "SMSCRoute=linka");
}

TEST_F(SendApi, HandlersOfLaterKindsAreNotTakenForText) {
  Start();
  // The MMS composition takes MMSText, and first asks for the MMSC.
  for (const std::string name : {"MMSText"}) {
    Reply r = Curl("?PhoneNumber=111&Text=hi&" + name + "=x");
    EXPECT_EQ(r.status, "HTTP/1.0 500 Internal Error") << name;
    EXPECT_NE(r.body.find("Error: MMSC Service Not Active"), std::string::npos) << r.body;
  }
  // The ring-tone branch takes its tone and hands it to the composition.
  Reply tone = Curl("?PhoneNumber=111&Text=hi&RingToneDataText=x");
  EXPECT_EQ(tone.status, "HTTP/1.0 500 Internal Error");
  EXPECT_NE(tone.body.find("Error: MMSC Service Not Active"), std::string::npos) << tone.body;
  // The picture branch takes its image, whose format it cannot tell.
  Reply picture = Curl("?PhoneNumber=111&Text=hi&PictureMessageDataText=x");
  EXPECT_EQ(picture.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(picture.body.find("Unable to determine format of image data"), std::string::npos) << picture.body;
  // The MMS notification branch takes MMSURL and fetches it first.
  Reply mms = Curl("?PhoneNumber=111&Text=hi&MMSURL=127.0.0.1%3A1%2Fm.mms");
  EXPECT_EQ(mms.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(mms.body.find("Unable to fetch URL:"), std::string::npos) << mms.body;
  // The browser settings branch takes OTA_URL and checks its own values.
  Reply r = Curl("?PhoneNumber=111&Text=hi&OTA_URL=x");
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(r.body.find("OTA_BEARER parameter missing"), std::string::npos) << r.body;
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(SendApi, FileThatCannotBeCreatedIsAnErrorNotASubmission) {
  Start();
  // The queue folder's place is taken by a file: no queue file can be made.
  testsupport::RemoveTree(hub_.DataFile("Q"));
  ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("Q"), "not a folder"));
  Reply r = Curl("?PhoneNumber=111,222&Text=hi");
  EXPECT_EQ(r.status, "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(r.body.find("Message Submitted"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("2 of 2 messages could not be queued."), std::string::npos) << r.body;
  EXPECT_TRUE(hub_.process_.WaitForOutput("creating a queue file", 10000));
}

TEST_F(SendApi, DelayedMessagesWaitUnderDelayQ) {
  Start();
  std::time_t later = std::time(nullptr) + 2 * 24 * 3600;
  std::tm t;
  localtime_r(&later, &t);
  char when[64], day[16];
  std::strftime(when, sizeof when, "%Y-%m-%d%%2014:30", &t);
  std::strftime(day, sizeof day, "%Y%m%d", &t);
  Curl(std::string("?PhoneNumber=111&Text=later&DelayUntil=") + when);
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path.rfind(std::string("DELAYQ/") + day + "/1430/", 0), 0u) << files[0].path;
}

TEST_F(SendApi, RecipientListsAboveMaxQDirEntriesBecomeABulkJob) {
  Start("MaxQDirEntries=9999\r\n");
  std::string body = "Text=bulk&PhoneNumber=";
  for (int i = 0; i < 10000; i++) body += (i ? "," : "") + std::to_string(447700000000LL + i);
  std::string file = hub_.dir_.File("body.txt");
  ASSERT_TRUE(testsupport::WriteFileText(file, body));
  Reply r = Curl("", {"--data-binary", "@" + file});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(SubmitLines(r.body).size(), 10000u);
  // No queue file was written one by one: the job in BULKQ holds them (or
  // the bulk threads have begun to expand it into "####" sub-folders).
  std::vector<QueueFile> direct;
  for (const QueueFile& f : QueueFiles()) {
    if (f.path.find('/') == std::string::npos) direct.push_back(f);
  }
  EXPECT_TRUE(direct.empty());
  std::vector<std::string> jobs = ListFolder(hub_.DataFile("BULKQ").c_str(), nullptr, EntryKind::Folders);
  std::vector<std::string> expanded = ListFolder(hub_.DataFile("Q").c_str(), "####*", EntryKind::Folders);
  ASSERT_TRUE(!jobs.empty() || !expanded.empty());
  if (!jobs.empty()) {
    std::string job = hub_.DataFile("BULKQ/" + jobs[0]);
    std::string m1;
    ASSERT_TRUE(testsupport::ReadFileText(job + "/M1.REQ", &m1));
    EXPECT_EQ(CrlfLines(m1), (std::vector<std::string>{"[SMS]", "SubmittedBy=127.0.0.1", "Data=bulk", "Binary=0"}));
  }
}

class SendApiAccounts : public SendApi {
 protected:
  std::string UserFile(const std::string& name) { return hub_.DataFile("USERS/alice/" + name); }
};

TEST_F(SendApiAccounts, CredentialsAgainstTheAccountDatabase) {
  AddAccount("alice", "Secret7", {"--forced", "A1,B2"});
  AddAccount("bob", "pw", {"--web-disabled"});
  AddAccount("carol", "pw", {"--restrict", "10.0.0.*"});
  Start("WebAuth=Yes\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string query;
    std::string status;
  };
  const Case cases[] = {
      {{"-u", "alice:Secret7"}, "?PhoneNumber=1&Text=a&Sender=B2", "HTTP/1.0 200 OK"},
      // Passwords, like names, are compared without regard to case.
      {{"-u", "ALICE:sECRET7"}, "?PhoneNumber=2&Text=b&Sender=C3", "HTTP/1.0 200 OK"},
      {{}, "?User=alice&Password=Secret7&PhoneNumber=3&Text=c", "HTTP/1.0 200 OK"},
      {{"-u", "localsystem:KVRB"}, "?PhoneNumber=4&Text=d", "HTTP/1.0 200 OK"},
      {{}, "?PhoneNumber=5&Text=e", "HTTP/1.0 401 Authorization Required"},
      {{"-u", "alice:wrong"}, "?PhoneNumber=6&Text=f", "HTTP/1.0 401 Authorization Required"},
      {{"-u", "bob:pw"}, "?PhoneNumber=7&Text=g", "HTTP/1.0 401 Authorization Required"},
      {{"-u", "carol:pw"}, "?PhoneNumber=8&Text=h", "HTTP/1.0 401 Authorization Required"},
      {{"-u", "nobody:pw"}, "?PhoneNumber=9&Text=i", "HTTP/1.0 401 Authorization Required"},
      // The credentials as fields of a multipart form; a "%" in a field
      // stays a "%".
      {{"-F", "User=alice", "-F", "Password=Secret7", "-F", "PhoneNumber=10", "-F", "Text=50%41"}, "",
       "HTTP/1.0 200 OK"},
      // A refused form's file is not kept.
      {{"-F", "User=alice", "-F", "Password=wrong", "-F", "PhoneNumber=11", "-F",
        "RingToneDataFile=@" + hub_.DataFile("SMSGW.INI") + ";filename=tone.mid"},
       "", "HTTP/1.0 401 Authorization Required"},
  };
  for (const Case& c : cases) {
    Reply r = Curl(c.query, c.args);
    EXPECT_EQ(r.status, c.status) << c.query;
    if (c.status[9] == '4') {
      EXPECT_NE(r.head.find("WWW-Authenticate: Basic realm=\"Qor SMS/MMS Gateway\""), std::string::npos);
      EXPECT_NE(r.body.find("Invalid username and password"), std::string::npos);
    }
  }
  EXPECT_FALSE(testsupport::FileExists(hub_.DataFile("TEMP")));
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 5u);
  // Separate user queues: each account's files in its own sub-folder; the
  // forced senders replace a sender that is not one of them.
  std::vector<std::string> found;
  for (const QueueFile& f : files) found.push_back(f.path.substr(0, f.path.find('/')) + " " + f.lines[1] + " " +
                                                  (f.lines[3].rfind("Sender=", 0) == 0 ? f.lines[3] : "-") + " " +
                                                  f.lines.back());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"alice SubmitUser=alice Sender=A1 PhoneNumber=10",
                                             "alice SubmitUser=alice Sender=A1 PhoneNumber=2",
                                             "alice SubmitUser=alice Sender=A1 PhoneNumber=3",
                                             "alice SubmitUser=alice Sender=B2 PhoneNumber=1",
                                             "localsystem SubmitUser=localsystem - PhoneNumber=4"}));
  bool percent_kept = false;
  for (const QueueFile& f : files) {
    if (f.lines.back() == "PhoneNumber=10") {
      percent_kept = std::find(f.lines.begin(), f.lines.end(), "Data=50%41") != f.lines.end();
    }
  }
  EXPECT_TRUE(percent_kept);
  // The logs: the web log names account and recipient, the account log the
  // submission; no password is ever written.
  Stop();
  std::vector<std::string> web = ListFolder(hub_.DataFile("LOGS").c_str(), "SMSWEB-*.LOG", EntryKind::Files);
  ASSERT_EQ(web.size(), 1u);
  std::string weblog = hub_.Read("LOGS/" + web[0]);
  EXPECT_NE(weblog.find(",127.0.0.1,alice,1,Text"), std::string::npos) << weblog;
  std::vector<std::string> user = ListFolder(hub_.DataFile("USERS/alice").c_str(), "SMS-*.LOG", EntryKind::Files);
  ASSERT_EQ(user.size(), 1u);
  std::string userlog = hub_.Read("USERS/alice/" + user[0]);
  EXPECT_NE(userlog.find("SMSSubmit"), std::string::npos) << userlog;
  for (const char* secret : {"Secret7", "sECRET7"}) {
    EXPECT_EQ(hub_.process_.Output().find(secret), std::string::npos);
    EXPECT_EQ(weblog.find(secret), std::string::npos);
    EXPECT_EQ(userlog.find(secret), std::string::npos);
  }
}

TEST_F(SendApiAccounts, QuotaAndCreditsRefuseBeforeAnythingIsQueued) {
  AddAccount("alice", "pw");
  Start("WebAuth=Yes\r\nDefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=1000\r\n");
  char year[8];
  std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  // Nine messages today: two recipients would pass the limit of ten.
  Python({"quota", UserFile(std::string(year) + ".QTA"), "9"});
  Reply r = Curl("?PhoneNumber=1,2&Text=a", {"-u", "alice:pw"});
  EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(r.body.find("Error:  Message Quota Exceeded"), std::string::npos);
  EXPECT_NE(r.body.find("Account alice:  message quota exceeded.  Account can send no more than 10 messages per day."),
            std::string::npos)
      << r.body;
  r = Curl("?PhoneNumber=1,2&Text=a", {"-u", "alice:pw", "-A", "Mozilla/5.0"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(QueueFiles().empty());

  // 2.5 credits: two messages pass and cost 2, the next two are refused.
  Python({"quota", UserFile(std::string(year) + ".QTA"), "0"});
  Python({"credits", UserFile("SMS.CTR"), "2500"});
  r = Curl("?PhoneNumber=1,2&Text=a", {"-u", "alice:pw"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  r = Curl("?PhoneNumber=3,4&Text=b", {"-u", "alice:pw"});
  EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(r.body.find("Account alice:  credit limit exceeded."), std::string::npos) << r.body;
  EXPECT_EQ(QueueFiles().size(), 2u);
  testsupport::ProcessResult balance =
      RunProcess({"python3", testsupport::PeersDir() + "/gateway_files.py", "read-credits", UserFile("SMS.CTR")});
  EXPECT_EQ(balance.out, "500\n");
}

TEST_F(SendApiAccounts, AccountingServerDeniesReroutesAndCharges) {
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("accounting_peer.py"));
  AddAccount("alice", "pw");
  mkdir(hub_.DataFile("USERS").c_str(), 0770);
  Python({"credits", UserFile("SMS.CTR"), "10000"});
  // One pre-authorisation per recipient; the server refuses 222.
  Start("WebAuth=Yes\r\nSMSAccountingPreAuthPerRecip=Yes\r\nModem1=LinkB\r\nSMSAccountingURL=" +
        peer.Url("/deny/222") + "\r\n");
  Reply r = Curl("?PhoneNumber=111,222&Text=a", {"-u", "alice:pw"});
  EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden");
  EXPECT_TRUE(QueueFiles().empty());
  // 111 alone passes at 0.5 credits.
  r = Curl("?PhoneNumber=111&Text=a", {"-u", "alice:pw"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  ASSERT_EQ(QueueFiles().size(), 1u);
  testsupport::ProcessResult balance =
      RunProcess({"python3", testsupport::PeersDir() + "/gateway_files.py", "read-credits", UserFile("SMS.CTR")});
  EXPECT_EQ(balance.out, "9500\n");
  Stop();

  // A server that names the link and charges 2 a message.
  testsupport::RemoveTree(hub_.DataFile("Q"));
  hub_.WriteIni("WebAuth=Yes\r\nSMSAccountingPreAuthPerRecip=Yes\r\nModem1=LinkB\r\nSMSAccountingURL=" +
                peer.Url("/reply/SMSCRoute%3DLinkB%0D%0ARouteCharge%3D2"));
  ASSERT_TRUE(hub_.Start());
  r = Curl("?PhoneNumber=333&Text=" + std::string(200, 'x'), {"-u", "alice:pw"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const QueueFile& f : files) EXPECT_EQ(f.lines.back(), "SMSCRoute=LinkB") << f.path;
  balance = RunProcess({"python3", testsupport::PeersDir() + "/gateway_files.py", "read-credits", UserFile("SMS.CTR")});
  EXPECT_EQ(balance.out, "5500\n");  // two parts at 2 credits
  // The server saw the pre-authorisation and one SMSSend event per file.
  int events = 0;
  for (const std::string& req : peer.Requests()) {
    events += req.find("Type=SMSSend") != std::string::npos && req.find("PreAuth=Yes") == std::string::npos;
  }
  EXPECT_EQ(events, 3);
}

TEST_F(SendApiAccounts, QuotaAndCreditsOfMessagesNotQueuedAreGivenBack) {
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("accounting_peer.py"));
  AddAccount("alice", "pw");
  mkdir(hub_.DataFile("USERS").c_str(), 0770);
  char year[8];
  std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  auto balance = [this] {
    return RunProcess({"python3", testsupport::PeersDir() + "/gateway_files.py", "read-credits", UserFile("SMS.CTR")})
        .out;
  };
  // At one credit a message, and at half a credit from an accounting server:
  // two messages that cannot be queued leave quota and credits as they were,
  // so the same two pass once the queue folder is back.
  const struct {
    std::string accounting;
    std::string after;
  } cases[] = {
      {"", "3000\n"},
      {"SMSAccountingPreAuthPerRecip=Yes\r\nSMSAccountingURL=" + peer.Url("/reply/RouteCharge%3D0.5") + "\r\n",
       "4000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accounting);
    Python({"quota", UserFile(std::string(year) + ".QTA"), "0"});
    Python({"credits", UserFile("SMS.CTR"), "5000"});
    hub_.WriteIni("WebAuth=Yes\r\nDefaultMsgLimitPerDay=2\r\nDefaultMsgLimitPerMonth=1000\r\n" + c.accounting);
    ASSERT_TRUE(hub_.Start());
    testsupport::RemoveTree(hub_.DataFile("Q"));
    ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("Q"), "not a folder"));
    Reply r = Curl("?PhoneNumber=111,222&Text=a", {"-u", "alice:pw"});
    EXPECT_EQ(r.status, "HTTP/1.0 500 Internal Server Error");
    EXPECT_EQ(balance(), "5000\n");
    testsupport::RemoveTree(hub_.DataFile("Q"));
    r = Curl("?PhoneNumber=111,222&Text=a", {"-u", "alice:pw"});
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
    EXPECT_EQ(QueueFiles().size(), 2u);
    EXPECT_EQ(balance(), c.after);
    Stop();
  }
}

TEST_F(SendApiAccounts, ReceiptForAnEarlierMessage) {
  mkdir(hub_.data_.c_str(), 0770);
  Python({"msgid", AccountDb(), "HTTP", "smsc-77", "GW0001.req", "alice", "Shop", "+4477"});
  Start();
  Reply r = Curl("?ReceiptMessageId=smsc-77&ReceiptFailed=Yes");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string>& l = files[0].lines;
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[2], "Sender=Shop");
  EXPECT_EQ(l[3], "ReceiptFailed=Yes");
  EXPECT_EQ(l[4], "ReceiptMessageID=GW0001.req");
  EXPECT_EQ(l[5], "RouteToLocalUser=alice");
  EXPECT_EQ(l[6].rfind("Data=id:GW0001.req sub:001 dlvrd:000 submit date:", 0), 0u) << l[6];
  EXPECT_NE(l[6].find(" stat:REJECTD err:3E7"), std::string::npos);
  EXPECT_EQ(l[8], "PhoneNumber=+4477");
}

TEST_F(SendApiAccounts, WebMenuPagesAndClientLists) {
  AddAccount("alice", "pw", {"--web-options", "177"});  // 0xB1: text only
  ASSERT_EQ(mkdir(hub_.DataFile("USERS").c_str(), 0770), 0);
  mkdir(hub_.DataFile("USERS/alice").c_str(), 0770);
  mkdir(hub_.DataFile("USERS/alice/html").c_str(), 0770);
  ASSERT_TRUE(testsupport::WriteFileText(
      UserFile("html/default.htm"),
      "top<!@@StartBlockTextSMS@@>text<!@@EndBlockTextSMS@@><!@@startblockmms@@>mms<!@@EndBlockMMS@@>"
      "<!@@StartBlockAdvanced@@>adv"));
  Start("WebAuth=Yes\r\n", "[IPRestrictions]\r\nBlocked1=127.0.0.2\r\n");
  // A folder, a missing page and a climb out all end at default.htm.
  for (const std::string path : {"", "nothing.htm", "..%2F..%2FSMSGW.INI", "../../SMSGW.INI"}) {
    Reply r = Curl(path, {"-u", "alice:pw", "--path-as-is"});
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << path;
    EXPECT_EQ(r.body, "toptextadv") << path;
  }
  // Without an account there is no page of its own and none in the program
  // folder.
  Stop();
  hub_.WriteIni("", "[IPRestrictions]\r\nBlocked1=127.0.0.1\r\n");
  ASSERT_TRUE(hub_.Start());
  Reply r = Curl("");
  EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(r.body.find("ERROR:  Connection not allowed from 127.0.0.1."), std::string::npos);
  Stop();
  hub_.WriteIni("WebMenu=No\r\n");
  ASSERT_TRUE(hub_.Start());
  r = Curl("");
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(r.body.find("Error: No valid parameters specified, menu not enabled"), std::string::npos);
}

}  // namespace
