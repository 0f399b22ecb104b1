// The status pages and the log file pages of the administration site on the
// real gateway. The files of the other programs (error texts, day counters
// packed with Python's struct, queue folders, the MMSC's route folders) are
// made by Python; a Python process holding a marker's flock is a live SMPP
// session, one holding MMSC.INSTANCE and the MMSC's shared memory block is
// the MMSC. The XML document is checked with xmllint against a RELAX NG
// schema of its element order and read back with XPath; headless Chromium
// renders the HTML pages.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::RunProcess;

struct Reply {
  std::string status;
  std::string head;
  std::string body;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr char kScrambledSecret[] = "GWOUDOLUEMPU";  // "secret" with the default key

// A Python process that holds flocks (and maybe makes the MMSC's block) until
// it is ended.
class Holder {
 public:
  bool Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/status_files.py", "hold"};
    argv.insert(argv.end(), args.begin(), args.end());
    return process_.Start(argv) && process_.WaitForOutput("held");
  }
  // Ends it the hard way, as a crash would.
  void Kill() {
    process_.Signal(SIGKILL);
    process_.Wait(30000);
  }

 private:
  testsupport::BackgroundProcess process_;
};

class StatusPages : public ::testing::Test {
 protected:
  void TearDown() override {
    if (started_) hub_.Stop();
    shm_unlink(("/" + MmscShm()).c_str());
  }

  void Start(const std::string& extra_smsgw = "") {
    mkdir(hub_.data_.c_str(), 0770);
    hub_.WriteIni("AdminUser=admin\r\nAdminPassword=" + std::string(kScrambledSecret) + "\r\n" + extra_smsgw);
    ASSERT_TRUE(hub_.Start()) << hub_.process_.Output();
    started_ = true;
  }

  // The MMSC's block under the gateway's suffix.
  std::string MmscShm() const { return "QOR_MMSC_ShMem" + hub_.suffix_; }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(hub_.web_port_) + path;
  }

  Reply Curl(const std::string& path, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "120", "--path-as-is", "-u", "admin:secret"};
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

  void Files(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/status_files.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = RunProcess(argv, "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  void Write(const std::string& name, const std::string& text) {
    std::string path = hub_.DataFile(name);
    CreateFolders(path.c_str(), true);
    ASSERT_TRUE(testsupport::WriteFileText(path, text)) << path;
  }

  // The XML status saved to a file, checked well-formed and against the
  // schema of its element order.
  std::string SaveXml(const Reply& reply) {
    std::string file = hub_.dir_.File("status.xml");
    testsupport::WriteFileText(file, reply.body);
    testsupport::ProcessResult wf = RunProcess({"xmllint", "--noout", file}, "", 60000);
    EXPECT_EQ(wf.exit_code, 0) << wf.err << reply.body;
    testsupport::ProcessResult valid =
        RunProcess({"xmllint", "--noout", "--relaxng", testsupport::PeersDir() + "/xml_status.rng", file}, "", 60000);
    EXPECT_EQ(valid.exit_code, 0) << valid.err << reply.body;
    return file;
  }
  static std::string XPath(const std::string& file, const std::string& expression) {
    testsupport::ProcessResult r = RunProcess({"xmllint", "--xpath", expression, file}, "", 60000);
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  bool HasChromium() { return RunProcess({"sh", "-c", "command -v chromium"}, "", 30000).exit_code == 0; }
  std::string Dom(const std::string& path) {
    testsupport::ProcessResult r =
        RunProcess({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--user-data-dir=" + hub_.dir_.Path() + "/chromium", "--dump-dom",
                    "http://admin:secret@127.0.0.1:" + std::to_string(hub_.web_port_) + path},
                   "", 150000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  HubRun hub_;
  bool started_ = false;
};

TEST_F(StatusPages, ShowLinksRoutesQueuesCountersAndBoundClients) {
  mkdir(hub_.data_.c_str(), 0770);
  // alice binds for real through the gateway's SMPP server.
  {
    testsupport::ProcessResult r =
        RunProcess({"python3", testsupport::PeersDir() + "/gateway_files.py", "account", hub_.DataFile("OXELACCT.DB"),
                    "alice", "pw7"},
                   "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Links 1, 5 and 6 (2 to 4 empty), none of them started (no section).
  const int smpp_port = testsupport::FreeLoopbackPort();
  Start("SMPPPort=" + std::to_string(smpp_port) +
        "\r\nModem1=SMPP - 127.0.0.1:1\r\nModem2=\r\nModem5=UCP - 127.0.0.1:2\r\nModem6=CIMD - 127.0.0.1:3\r\n");
  ASSERT_EQ(hub_.ShmByte(3), 1);  // the SMPP server listens

  Write("SMPP - 127.0.0.1-1.ERR", "Bind refused <code 13> & retry");
  Files({"days", hub_.DataFile("SMPP - 127.0.0.1-1"), "0=1", "3=10", "10=100", "40=1000"});
  Files({"days", hub_.DataFile("STATS/SMSSENT"), "0=2", "6=20", "7=7000", "29=200", "30=2000"});
  Files({"days", hub_.DataFile("STATS/MMSIN-VASP"), "0=1"});
  Files({"days", hub_.DataFile("STATS/MMSIN-MODEM"), "0=2", "8=5"});
  Files({"counter", hub_.DataFile("STATS/SMSQSIZE.CTR"), "0=5"});
  Files({"counter", hub_.DataFile("STATS/SMSINQSIZE.CTR"), "0=4"});
  // The MMSC's notifications wait in MMSQ__ folders of the outbound queue.
  Write("Q/MMSQ__A/GW00000001.REQ", "[SMS]\r\n");
  Write("Q/mmsq__b/GW00000002.req", "[SMS]\r\n");
  Write("Q/MMSQ__B/GW00000003.REQ", "[SMS]\r\n");
  Write("Q/MMSQ__B/notes.TXT", "");
  Write("VASPQ/00000001.MMS", "x");
  Write("VASPQ/00000002.mms", "x");
  Write("VASPQ/00000001.ini", "");
  // Routes: folders of VASPOUT, hidden ones left out.
  mkdir(hub_.DataFile("VASPOUT").c_str(), 0770);
  for (const char* route : {"routeB", "routeA", ".hidden"}) {
    mkdir(hub_.DataFile(std::string("VASPOUT/") + route).c_str(), 0770);
  }
  Write("MMSCROUTE--routeB.ERR", "down & <out>");
  Files({"days", hub_.DataFile("MMSCROUTE--routeA"), "0=7", "20=1"});
  // Live sessions: bob twice, carol once; dave's marker was left by a
  // session that has gone.
  const std::string markers = hub_.DataFile("SMPPData/ActiveUsers/");
  ASSERT_TRUE(CreateFolders((markers + "x").c_str(), true));
  Holder sessions;
  ASSERT_TRUE(sessions.Start({markers + "127.0.0.1-40001-T-bob.FLG", markers + "127.0.0.1-40002-R-bob.FLG",
                              markers + "10.0.0.9-40003-S-carol&co.FLG"}));
  Write("SMPPData/ActiveUsers/127.0.0.1-40004-T-dave.FLG", "");
  smpptest::Peer esme;
  ASSERT_TRUE(esme.StartClient({"node", testsupport::PeersDir() + "/esme.js", "--port", std::to_string(smpp_port),
                                "--time-limit", "120", "--script",
                                R"({"bind":{"command":"bind_transceiver","system_id":"alice","password":"pw7"},)"
                                R"("after_bind":[{"send":"unbind","wait":100000}]})"}));
  ASSERT_TRUE(esme.WaitFor("RECV bind_transceiver_resp")) << esme.Output();
  // The MMSC runs, its ports open.
  Holder mmsc;
  ASSERT_TRUE(mmsc.Start({"--shm", MmscShm(), hub_.DataFile("MMSC.INSTANCE")}));

  Reply html = Curl("/ADMIN/STATUS");
  EXPECT_EQ(html.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(html.head,
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\n"
            "Cache-Control: max-age=0\r\nCache-Control: must-revalidate\r\nContent-Length: " +
                std::to_string(html.body.size()));
  const std::string& page = html.body;
  EXPECT_FALSE(Has(page, "@@")) << page;
  EXPECT_TRUE(Has(page, "<P>SMPP - 127.0.0.1:1 : Bind refused &lt;code 13&gt; &amp; retry<br/>\r\n</P>")) << page;
  EXPECT_TRUE(Has(page, "<P>MMSC Route routeB : down &amp; &lt;out&gt;<br/>\r\n</P>")) << page;
  EXPECT_TRUE(Has(page, "Outbound SMS queue: 8</P>")) << page;
  EXPECT_TRUE(Has(page, "<TD>SMS sent</TD><TD>2</TD><TD>22</TD><TD>7222</TD>")) << page;
  EXPECT_TRUE(Has(page, "<TD>MMS from service providers and modems</TD><TD>3</TD><TD>3</TD><TD>8</TD>")) << page;
  EXPECT_TRUE(Has(page, "<TD>SMS failed</TD><TD></TD><TD></TD><TD></TD>")) << page;
  EXPECT_TRUE(Has(page, "Connections: 4</P>")) << page;
  EXPECT_TRUE(Has(page, "<LI>bob - 2 connections</LI>")) << page;
  EXPECT_TRUE(Has(page, "<LI>carol&amp;co - 1 connection</LI>")) << page;
  EXPECT_TRUE(Has(page, "<LI>alice - 1 connection</LI>")) << page;
  EXPECT_FALSE(Has(page, "dave")) << page;
  EXPECT_FALSE(testsupport::FileExists(markers + "127.0.0.1-40004-T-dave.FLG"));
  EXPECT_EQ(ListFolder(markers.c_str(), "*.FLG", EntryKind::Files).size(), 4u);

  Reply xml = Curl("/admin/xmlstatus?x=1");
  EXPECT_EQ(xml.head,
            "HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\n"
            "Cache-Control: max-age=0\r\nCache-Control: must-revalidate\r\nContent-Length: " +
                std::to_string(xml.body.size()));
  std::string file = SaveXml(xml);
  struct Value {
    const char* xpath;
    const char* expected;
  };
  const Value values[] = {
      {"count(/QorSMSStatus/SMSCStatus)", "3"},
      {"string(/QorSMSStatus/SMSCStatus[1]/Name)", "SMPP - 127.0.0.1:1"},
      {"string(/QorSMSStatus/SMSCStatus[1]/Status)", "ERROR"},
      {"string(/QorSMSStatus/SMSCStatus[1]/StatusDetail)", "Bind refused <code 13> & retry"},
      {"string(/QorSMSStatus/SMSCStatus[1]/MessagesToday)", "1"},
      {"string(/QorSMSStatus/SMSCStatus[1]/MessagesLast7Days)", "11"},
      {"string(/QorSMSStatus/SMSCStatus[1]/MessagesLast30Days)", "111"},
      {"string(/QorSMSStatus/SMSCStatus[2]/Name)", "UCP - 127.0.0.1:2"},
      {"string(/QorSMSStatus/SMSCStatus[2]/Status)", "OK"},
      {"string(/QorSMSStatus/SMSCStatus[3]/MessagesLast30Days)", "0"},
      {"count(/QorSMSStatus/MMSCRouteStatus)", "2"},
      {"string(/QorSMSStatus/MMSCRouteStatus[1]/Name)", "routeA"},
      {"string(/QorSMSStatus/MMSCRouteStatus[1]/MessagesLast30Days)", "8"},
      {"string(/QorSMSStatus/MMSCRouteStatus[2]/StatusDetail)", "down & <out>"},
      {"string(/QorSMSStatus/SMSOUTQ)", "8"},
      {"string(/QorSMSStatus/SMSINQ)", "4"},
      {"string(/QorSMSStatus/SMSRCPTQ)", "0"},
      {"string(/QorSMSStatus/MMSOUTQ)", "2"},
      {"string(/QorSMSStatus/SMSSent/MessagesLast7Days)", "22"},
      {"string(/QorSMSStatus/SMSSent/MessagesLast30Days)", "7222"},
      {"string(/QorSMSStatus/MMSProcessedVASP/MessagesLast30Days)", "8"},
      {"string(/QorSMSStatus/SMSFailed/MessagesToday)", "0"},
      {"string(/QorSMSStatus/SMPPClientList/ActiveConnectionCount)", "4"},
      {"count(/QorSMSStatus/SMPPClientList/ActiveConnection)", "4"},
      {"string(//ActiveConnection[Name='carol&co']/IPAddress)", "10.0.0.9"},
      {"string(//ActiveConnection[Name='carol&co']/ConnectionType)", "S"},
      {"string(//ActiveConnection[Name='alice']/ConnectionType)", "T"},
      {"string(//ActiveConnection[Name='alice']/IPAddress)", "127.0.0.1"},
  };
  for (const Value& v : values) EXPECT_EQ(XPath(file, v.xpath), v.expected) << v.xpath << "\n" << xml.body;

  // The MMSC's ports, as its block reports them; an MMSC that crashed left
  // its block but holds no lock.
  mmsc.Kill();
  Holder http_in_use;
  ASSERT_TRUE(http_in_use.Start({"--shm", MmscShm(), "--byte", "2=1", hub_.DataFile("MMSC.INSTANCE")}));
  EXPECT_TRUE(Has(Curl("/ADMIN/STATUS").body, "<P>ERROR:  HTTP Port already in use</P>"));
  http_in_use.Kill();
  Holder smtp_in_use;
  ASSERT_TRUE(
      smtp_in_use.Start({"--shm", MmscShm(), "--byte", "2=0", "--byte", "4=1", hub_.DataFile("MMSC.INSTANCE")}));
  EXPECT_TRUE(Has(Curl("/ADMIN/STATUS").body, "<P>ERROR:  SMTP Port already in use</P>"));
  smtp_in_use.Kill();
  EXPECT_TRUE(Has(Curl("/ADMIN/STATUS").body, "<P>ERROR:  Service is NOT Active</P>"));

  // The index page's form leads to both pages.
  EXPECT_TRUE(Has(Curl("/ADMIN", {"--data", "AdminOption=XMLSTATUS&AdminSelectOption=Select"}).body,
                  "<QorSMSStatus>"));
  EXPECT_TRUE(Has(Curl("/ADMIN", {"--data", "AdminOption=Status&AdminSelectOption=Select"}).body,
                  "Gateway Status"));

  if (!HasChromium()) GTEST_SKIP() << "chromium is not installed (tests/peers/apt-packages.txt)";
  std::string dom = Dom("/ADMIN/STATUS");
  EXPECT_FALSE(Has(dom, "@@")) << dom;
  EXPECT_TRUE(Has(dom, "<li>carol&amp;co - 1 connection</li>")) << dom;
  EXPECT_TRUE(Has(dom, "<p>SMPP - 127.0.0.1:1 : Bind refused &lt;code 13&gt; &amp; retry<br>")) << dom;
}

TEST_F(StatusPages, AllZerosNoErrorsNoSmppServer) {
  Start("Modem1=SMPP - 127.0.0.1:1\r\nModem3=SMPP - 127.0.0.1:3\r\n");
  ASSERT_EQ(hub_.ShmByte(3), 0);
  Reply html = Curl("/ADMIN/STATUS");
  const std::string& page = html.body;
  EXPECT_TRUE(Has(page, "<P>All Connections OK</P>")) << page;
  EXPECT_TRUE(Has(page, "Outbound SMS queue: Empty</P>")) << page;
  EXPECT_TRUE(Has(page, "<TD>SMS sent</TD><TD></TD><TD></TD><TD></TD>")) << page;
  EXPECT_TRUE(Has(page, "Connections: </P>")) << page;
  // No MMSC has run on this data folder.
  EXPECT_TRUE(Has(page, "<P>ERROR:  Service is NOT Active</P>")) << page;
  Reply xml = Curl("/ADMIN/XMLSTATUS");
  std::string file = SaveXml(xml);
  EXPECT_FALSE(Has(xml.body, "SMPPClientList")) << xml.body;
  EXPECT_FALSE(Has(xml.body, "MMSCRouteStatus")) << xml.body;
  EXPECT_EQ(XPath(file, "count(/QorSMSStatus/SMSCStatus)"), "2");
  EXPECT_EQ(XPath(file, "string(/QorSMSStatus/SMSCStatus[2]/Name)"), "SMPP - 127.0.0.1:3");
  EXPECT_EQ(XPath(file, "string(/QorSMSStatus/MMSRetrieved/MessagesLast30Days)"), "0");
  EXPECT_EQ(XPath(file, "string(/QorSMSStatus/SMSOUTQ)"), "0");
}

TEST_F(StatusPages, ErrorTextsOfAnySizeAndBytesKeepTheDocumentWellFormed) {
  Start("Modem1=SMPP - 127.0.0.1:1\r\nModem2=SMPP - 127.0.0.1:2\r\n");
  // Ten megabytes of error text: 250 bytes are shown.
  Write("SMPP - 127.0.0.1-1.ERR", std::string(10 * 1024 * 1024, 'e'));
  // Control characters, bad UTF-8 and markup.
  Write("SMPP - 127.0.0.1-2.ERR", std::string("a\x01\x1b<b>\tc\r\nd\xff\xc3(\xe2\x82\xac&") + "\xed\xa0\x80z");
  Reply xml = Curl("/ADMIN/XMLSTATUS");
  std::string file = SaveXml(xml);
  EXPECT_EQ(XPath(file, "string-length(/QorSMSStatus/SMSCStatus[1]/StatusDetail)"), "250");
  EXPECT_EQ(XPath(file, "string(/QorSMSStatus/SMSCStatus[2]/StatusDetail)"),
            "a<b>\tc\nd\xEF\xBF\xBD\xEF\xBF\xBD(\xE2\x82\xAC&\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
  Reply html = Curl("/ADMIN/STATUS");
  EXPECT_TRUE(Has(html.body, "SMPP - 127.0.0.1:1 : " + std::string(250, 'e') + "<br/>\r\n")) << html.body.size();
}

TEST_F(StatusPages, TwentyThousandMarkersListTenThousandAccounts) {
  Start();
  const std::string markers = hub_.DataFile("SMPPData/ActiveUsers/");
  ASSERT_TRUE(CreateFolders((markers + "x").c_str(), true));
  // Two processes hold 10000 each (a process may hold fewer than 20000
  // descriptors here); 20000 accounts, one session each.
  std::string script =
      "import fcntl, os, signal, sys\n"
      "os.makedirs(sys.argv[1], exist_ok=True)\n"
      "held = []\n"
      "first = int(sys.argv[2])\n"
      "for i in range(first, first + 10000):\n"
      "    f = open(sys.argv[1] + '127.0.0.1-%d-T-acct%05d.FLG' % (1000 + i, i), 'a+')\n"
      "    fcntl.flock(f, fcntl.LOCK_EX)\n"
      "    held.append(f)\n"
      "signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))\n"
      "signal.alarm(300)\n"
      "print('held', flush=True)\n"
      "while True:\n"
      "    signal.pause()\n";
  testsupport::BackgroundProcess holders[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(holders[i].Start({"python3", "-c", script, markers, std::to_string(i * 10000)}));
    ASSERT_TRUE(holders[i].WaitForOutput("held", 120000)) << holders[i].Output();
  }
  Reply html = Curl("/ADMIN/STATUS");
  EXPECT_EQ(html.status, "HTTP/1.0 200 OK");
  // The first 10000 accounts the folder gives, one session each.
  size_t entries = 0;
  for (size_t at = html.body.find("<LI>acct"); at != std::string::npos; at = html.body.find("<LI>acct", at + 1)) {
    EXPECT_EQ(html.body.compare(at + 13, 22, " - 1 connection</LI>\r\n"), 0) << html.body.substr(at, 40);
    ++entries;
  }
  EXPECT_EQ(entries, 10000u);
  EXPECT_EQ(ListFolder(markers.c_str(), "*.FLG", EntryKind::Files).size(), 20000u);
}

// The gateway alone in a folder of its own, without the MMSC program beside
// it.
TEST_F(StatusPages, WithoutTheMmscProgramTheServiceIsNotInstalled) {
  std::string bin = hub_.dir_.Path() + "/bin";
  mkdir(bin.c_str(), 0770);
  const std::string from = testsupport::BinDir();
  // The program is linked (same file system) or copied; what it loads is
  // reached through links.
  if (link((from + "/oxelhub").c_str(), (bin + "/oxelhub").c_str()) != 0) {
    ASSERT_EQ(RunProcess({"cp", from + "/oxelhub", bin + "/oxelhub"}, "", 120000).exit_code, 0);
  }
  for (const std::string& name : ListFolder(from.c_str(), "lib*.so", EntryKind::Files)) {
    ASSERT_EQ(symlink((from + "/" + name).c_str(), (bin + "/" + name).c_str()), 0);
  }
  ASSERT_EQ(symlink((from + "/WEBADMIN").c_str(), (bin + "/WEBADMIN").c_str()), 0);
  mkdir(hub_.data_.c_str(), 0770);
  hub_.WriteIni("AdminUser=admin\r\nAdminPassword=" + std::string(kScrambledSecret) + "\r\n");
  std::vector<std::string> argv = {bin + "/oxelhub", "--data", hub_.data_};
  ASSERT_TRUE(hub_.process_.Start(argv, hub_.Env()));
  ASSERT_TRUE(hub_.process_.WaitForOutput("service started.", 60000)) << hub_.process_.Output();
  started_ = true;
  EXPECT_TRUE(Has(Curl("/ADMIN/STATUS").body, "<P>ERROR:  Service is NOT Installed</P>"));
  // The XML document has no element for the MMSC's state.
  EXPECT_FALSE(Has(Curl("/ADMIN/XMLSTATUS").body, "Service"));
}

TEST_F(StatusPages, LogFilesAreListedInTheirOrderAndSentWhole) {
  Start();
  Write("LOGS/SMSDEBUG.LOG", "gateway debug\r\n");
  Write("LOGS/SMPPDEBUG.LOG", "smpp debug\r\n");
  Write("LOGS/SMSOUT-20261201.LOG", "out <line> & more\r\n");
  Write("LOGS/SMSIN-20261201.LOG", "in\r\n");
  Write("LOGS/OTHER.LOG", "not listed\r\n");
  Write("MMSCLOGS/MMSCDEBUG.LOG", "mmsc debug\r\n");
  Write("MMSCLOGS/OXELWSPDEBUG.LOG", "wsp debug\r\n");
  Write("MMSCLOGS/MMSIN-20261201.LOG", "mms in\r\n");
  mkdir(hub_.DataFile("LOGS/SMSFOLDER.LOG").c_str(), 0770);
  Write("EXCEPT.LOG", "crash report\r\n");
  Write("outside/SECRET.LOG", "outside\r\n");
  ASSERT_EQ(symlink(hub_.DataFile("outside/SECRET.LOG").c_str(), hub_.DataFile("LOGS/SMSLINK.LOG").c_str()), 0);

  Reply list = Curl("/ADMIN/LOGFILES");
  EXPECT_EQ(list.status, "HTTP/1.0 200 OK");
  EXPECT_FALSE(Has(list.body, "@@")) << list.body;
  std::vector<std::string> options;
  for (size_t at = list.body.find("<OPTION>"); at != std::string::npos; at = list.body.find("<OPTION>", at + 1)) {
    options.push_back(list.body.substr(at + 8, list.body.find("</OPTION>", at) - at - 8));
  }
  // Debug logs first (the gateway's, the SMPP library's, then the MMSC's and
  // its WAP library's), then traffic logs; within a folder in its order.
  auto index = [&](const std::string& name) {
    for (size_t i = 0; i < options.size(); ++i) {
      if (options[i] == name) return static_cast<int>(i);
    }
    return -1;
  };
  const std::string all = list.body;
  for (const char* name : {"OTHER.LOG", "SMSFOLDER.LOG", "SMSLINK.LOG", "EXCEPT.LOG", "EVENT.LOG"}) {
    EXPECT_EQ(index(name), -1) << name << "\n" << all;
  }
  EXPECT_EQ(std::count(options.begin(), options.end(), "SMSDEBUG.LOG"), 1) << all;
  for (const char* name : {"SMSDEBUG.LOG", "SMPPDEBUG.LOG", "MMSCDEBUG.LOG", "OXELWSPDEBUG.LOG",
                           "SMSOUT-20261201.LOG", "SMSIN-20261201.LOG", "MMSIN-20261201.LOG"}) {
    EXPECT_GE(index(name), 0) << name << "\n" << all;
  }
  EXPECT_LT(std::max(index("SMSDEBUG.LOG"), index("SMPPDEBUG.LOG")), index("MMSCDEBUG.LOG"));
  EXPECT_LT(std::max(index("MMSCDEBUG.LOG"), index("OXELWSPDEBUG.LOG")),
            std::min(index("SMSOUT-20261201.LOG"), index("SMSIN-20261201.LOG")));
  EXPECT_LT(std::max(index("SMSOUT-20261201.LOG"), index("SMSIN-20261201.LOG")), index("MMSIN-20261201.LOG"));

  struct Case {
    const char* value;  // the LogFile parameter, as sent
    const char* body;   // the file's text, or null for the list page
  };
  const Case cases[] = {
      {"SMSOUT-20261201.LOG", "out <line> & more\r\n"},
      {"smsout-20261201.log", "out <line> & more\r\n"},
      {"MMSCDEBUG.LOG", "mmsc debug\r\n"},
      {"MMSIN-20261201.LOG", "mms in\r\n"},
      {"EXCEPT.LOG", "crash report\r\n"},
      {"..%5CSMSDEBUG.LOG", nullptr},  // cut to ".."
      {"LOGS%2FSMSDEBUG.LOG", nullptr},
      {"SMSGW.INI", nullptr},
      {"SMSLINK.LOG", nullptr},   // a link out of the folder
      {"SMSFOLDER.LOG", nullptr},
      {"NOSUCH.LOG", nullptr},
  };
  for (const Case& c : cases) {
    Reply get = Curl(std::string("/ADMIN/LOGFILES?LogFile=") + c.value);
    if (c.body) {
      EXPECT_EQ(get.head, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(std::strlen(c.body)))
          << c.value;
      EXPECT_EQ(get.body, c.body) << c.value;
    } else {
      EXPECT_TRUE(Has(get.body, "<H1>Log Files</H1>")) << c.value << "\n" << get.body;
    }
  }
  // The list page's form posts the name.
  Reply posted = Curl("/ADMIN/LOGFILES", {"--data", "LogFile=SMSIN-20261201.LOG&ShowLogFile=Show"});
  EXPECT_EQ(posted.body, "in\r\n");

  if (!HasChromium()) GTEST_SKIP() << "chromium is not installed (tests/peers/apt-packages.txt)";
  std::string dom = Dom("/ADMIN/LOGFILES");
  EXPECT_FALSE(Has(dom, "@@")) << dom;
  EXPECT_TRUE(Has(dom, "<option>SMSOUT-20261201.LOG</option>")) << dom;
}

TEST_F(StatusPages, MissingTemplatesAnswerFileNotFound) {
  // A program folder whose WEBADMIN lacks the two templates.
  std::string bin = hub_.dir_.Path() + "/bin";
  std::string admin = bin + "/WEBADMIN";
  ASSERT_TRUE(CreateFolders((admin + "/x").c_str(), true));
  const std::string from = testsupport::BinDir();
  if (link((from + "/oxelhub").c_str(), (bin + "/oxelhub").c_str()) != 0) {
    ASSERT_EQ(RunProcess({"cp", from + "/oxelhub", bin + "/oxelhub"}, "", 120000).exit_code, 0);
  }
  for (const std::string& name : ListFolder(from.c_str(), "lib*.so", EntryKind::Files)) {
    ASSERT_EQ(symlink((from + "/" + name).c_str(), (bin + "/" + name).c_str()), 0);
  }
  ASSERT_EQ(symlink((from + "/mmsc").c_str(), (bin + "/mmsc").c_str()), 0);
  mkdir(hub_.data_.c_str(), 0770);
  hub_.WriteIni("AdminUser=admin\r\nAdminPassword=" + std::string(kScrambledSecret) + "\r\n");
  ASSERT_TRUE(hub_.process_.Start({bin + "/oxelhub", "--data", hub_.data_}, hub_.Env()));
  ASSERT_TRUE(hub_.process_.WaitForOutput("service started.", 60000)) << hub_.process_.Output();
  started_ = true;
  for (const char* path : {"/ADMIN/STATUS", "/ADMIN/LOGFILES"}) {
    Reply r = Curl(path);
    EXPECT_EQ(r.status, "HTTP/1.0 404 File Not Found") << path;
  }
  // The XML document needs no template.
  EXPECT_EQ(Curl("/ADMIN/XMLSTATUS").status, "HTTP/1.0 200 OK");
}

}  // namespace
