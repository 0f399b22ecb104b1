// The MM4 route: the forward and report mails as Python's email package
// reads them, and the route worker delivering them to Debian's aiosmtpd
// (tests/peers/mail_peers.py) on loopback: kept connections with RSET, QUIT
// after the idle time, rejections and temporary failures. The clock is the
// fake one; only the peer runs in real time.
#include "mmsc/connections/mm4route.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/tls/oxeltls.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

// An absolute path, so that the mail peer runs under the system's Python, where Debian's aiosmtpd
// is installed, whatever python3 comes first in PATH.
constexpr char kPython[] = "/usr/bin/python3";
using Lines = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The headers argument is pasted into the middle of a JSON list, before Content-Type, so it has to
// end with a comma. The text part has lines that begin with a dot, the character SMTP treats
// specially at the start of a line.
std::vector<uint8_t> Pdu(const std::string& headers) {
  return BuildMmsPdu(R"({"headers": [["X-Mms-Message-Type", "m-retrieve-conf"], ["X-Mms-MMS-Version", "1.2"],
      ["From", "+441111/TYPE=PLMN"], )" + headers + R"(
      ["Content-Type", "application/vnd.wap.multipart.related"]],
      "parts": [{"content_type": "text/plain", "data": ".hello\r\n.world"}]})",
                     false);
}

// The header fields and body as Python's email package reads them.
std::string PythonReads(const std::string& mail) {
  // Prints one "name: value" entry per field, with the line break inside a folded value kept, so
  // tests can check the folding. A multipart body is shown just as the word "parts"; a plain one
  // is printed after "BODY: ".
  testsupport::TempDir d;
  testsupport::WriteFileText(d.File("m.eml"), mail);
  testsupport::ProcessResult r =
      testsupport::RunProcess({kPython, "-c",
                               "import email,sys\n"
                               "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
                               "[print('%s: %s'%(k,v)) for k,v in m.items()]\n"
                               "p=m.get_payload()\n"
                               "print('BODY: '+(p if isinstance(p,str) else 'parts').replace('\\r\\n','\\\\n'))\n",
                               d.File("m.eml")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// A forward of one message to one recipient, which is also the route's total. Tests change single
// fields from here. The message id has slashes in its first part, which the mails must turn into
// dots.
Mm4MailInput Input() {
  Mm4MailInput in;
  in.Originator = "system-user@mmsc.test";
  in.SenderDomain = "mmsc.test";
  in.MessageId = "20261217/12/ABCDEF01@mmsc.test";
  in.Sender = "+441111/TYPE=PLMN";
  in.Recipients = {"+442222"};
  in.RouteRecipients = 1;
  in.Subject = "Hello";
  in.Date = "Thu, 17 Dec 2026 20:00:00 +0000";
  return in;
}

TEST(Mm4Mail, ForwardHeadersByCase) {
  // adjust is a plain function pointer, so the lambdas in the table cannot capture anything and
  // work on the input they are given. An empty rcpt list leaves the envelope addresses unchecked.
  struct Case {
    const char* name;
    std::vector<uint8_t> pdu;
    void (*adjust)(Mm4MailInput*);
    Lines want;
    Lines absent;
    Lines rcpt;
  };
  std::vector<uint8_t> plain = Pdu(R"(["To", "+442222/TYPE=PLMN"], ["Subject", "Hello"],)");
  std::vector<uint8_t> listed = Pdu(R"(["To", "+442222/TYPE=PLMN"], ["To", "+443333/TYPE=PLMN"], ["Cc", "a@b.c"],
      ["X-Mms-Priority", "High"], ["X-Mms-Applic-ID", "app.one"],)");
  // In the first row the transaction id ends in -p442222: the suffix is the recipient's number
  // with its plus written as p, which keeps mails to different recipients of one message apart.
  std::vector<Case> cases = {
      {"one recipient with a plus", plain, [](Mm4MailInput*) {},
       {"X-Mms-Message-Type: MM4_forward.REQ", "X-Mms-3GPP-MMS-Version: 5.3.0",
        "X-Mms-Transaction-ID: \"20261217.12.ABCDEF01-p442222\"",
        "X-Mms-Message-ID: \"20261217.12.ABCDEF01@mmsc.test\"", "Message-ID: <20261217.12.ABCDEF01@mmsc.test>",
        "X-Mms-Ack-Request: No", "X-Mms-Originator-System: system-user@mmsc.test",
        "Sender: +441111/TYPE=PLMN@mmsc.test", "From: +441111/TYPE=PLMN", "To: +442222/TYPE=PLMN", "Subject: Hello"},
       {"Cc:"},
       {"+442222/TYPE=PLMN@mmsc.test"}},
      {"a later batch", plain,
       [](Mm4MailInput* in) {
         // The last batch of seven recipients, beginning at index 5 with two addresses. With
         // several recipients in a mail the suffix is the start index instead of a number: -5 on
         // the transaction id and .x5 on the Message-ID.
         in->MaxRecips = 2;
         in->Start = 5;
         in->Recipients = {"+446", "+447"};
         in->RouteRecipients = 7;
       },
       {"X-Mms-Transaction-ID: \"20261217.12.ABCDEF01-5\"", "Message-ID: <20261217.12.ABCDEF01@mmsc.test.x5>"},
       {},
       {"+446/TYPE=PLMN@mmsc.test", "+447/TYPE=PLMN@mmsc.test"}},
      {"the PDU's To and Cc lists, folded", listed, [](Mm4MailInput* in) { in->MaxRecips = 3; },
       {"To: +442222/TYPE=PLMN,\n +443333/TYPE=PLMN", "Cc: a@b.c", "X-Mms-Priority: High",
        "X-Mms-Applic-ID: app.one", "X-Mms-Transaction-ID: \"20261217.12.ABCDEF01\""},
       {},
       {"+442222/TYPE=PLMN@mmsc.test"}},
      {"a whole address as Domain", listed, [](Mm4MailInput* in) { in->Domain = "peer@other.example"; },
       {"To: peer@other.example"},
       {"Cc:"},
       {"peer@other.example"}},
      {"twelve recipients without Cc", listed,
       [](Mm4MailInput* in) {
         // Without Cc support and with twelve recipients on the route, To shows the sender's own
         // address and the recipients are left to the envelope, where +442222 still appears.
         in->SupportCc = false;
         in->RouteRecipients = 12;
       },
       {"To: +441111/TYPE=PLMN"},
       {"Cc:"},
       {"+442222/TYPE=PLMN@mmsc.test"}},
      {"generic form", plain,
       [](Mm4MailInput* in) {
         // The generic form is ordinary mail: the type suffix is dropped, the domain is put after
         // the number, and neither the X-Mms fields nor Sender are written.
         in->Generic = true;
         in->Domain = "other.example";
       },
       {"From: +441111@other.example", "To: +442222@other.example"},
       {"X-Mms-", "Sender:"},
       {"+442222@other.example"}},
      {"an 8-bit subject", plain, [](Mm4MailInput* in) { in->Subject = "Gr\xc3\xbc\xc3\x9f" "e"; },
       {"Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?="},
       {},
       {}},
      {"a subject and a sender that try to add lines", plain,
       [](Mm4MailInput* in) {
         // Removing the line break joins "Hi" and "Bcc:" into one subject, and the remaining 0x01
         // octet forces the encoded form, where it shows as =01. ExtraHeader is different: its
         // line break is meant to separate two fields and is kept.
         in->Subject = "Hi\r\nBcc: evil@x\x01";
         in->Sender = "+441111\r\nX-Evil: 1";
         in->ExtraHeader = "X-Extra: 1\r\nX-Other: 2";
       },
       {"Subject: =?utf-8?Q?HiBcc: evil@x=01?=", "From: +441111X-Evil: 1", "X-Extra: 1", "X-Other: 2"},
       {"\nBcc:", "\nX-Evil:"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mm4MailInput in = Input();
    // Each row starts from a new Input, so a change made by one row does not reach the next.
    c.adjust(&in);
    std::string error;
    std::string mail = BuildMm4Forward(c.pdu.data(), c.pdu.size(), in, &error);
    // An empty mail is the builder's sign of failure and error holds the reason. The assertion
    // ends the whole test, so later rows are not tried.
    ASSERT_FALSE(mail.empty()) << error;
    std::string read = PythonReads(mail);
    for (const std::string& line : c.want) EXPECT_TRUE(Has(read, line)) << line << "\n" << read;
    // Some absent entries begin with a line break, so they match a field at the start of a line
    // but not the same word inside a subject or a sender.
    for (const std::string& line : c.absent) EXPECT_FALSE(Has(read, line)) << line << "\n" << read;
    EXPECT_TRUE(Has(read, "Content-Type: ")) << read;
    // The index runs over rcpt but also reads in.Recipients, so a row may list fewer envelope
    // addresses than it has recipients, not more.
    for (size_t i = 0; i < c.rcpt.size(); ++i) EXPECT_EQ(Mm4RcptAddress(in.Recipients[i], in), c.rcpt[i]);
  }
}

TEST(Mm4Mail, ReportsAndTheirStatusWords) {
  std::vector<uint8_t> delivered = BuildMmsPdu(R"({"headers": [["X-Mms-Message-Type", "m-delivery-ind"],
      ["X-Mms-MMS-Version", "1.2"], ["Message-ID", "m1"], ["To", "+441111/TYPE=PLMN"],
      ["X-Mms-Status", "Retrieved"], ["X-Mms-Applic-ID", "app.one"]]})",
                                               false);
  // The report's addresses come from the input and not from the queued PDU: the PDU's To is
  // +441111, yet the mail goes to +442222. TransactionId becomes the Message-ID, and Sender is the
  // system user in place of the phone number.
  Mm4MailInput in = Input();
  in.TransactionId = "00000001.00000002@mmsc.example";
  std::string read = PythonReads(BuildMm4Report(delivered.data(), delivered.size(), in, false));
  for (const char* line : {"X-Mms-Message-Type: MM4_delivery_report.REQ", "X-Mms-MM-Status-Code: Retrieved",
                           "X-Mms-Status-text: Retrieved", "Message-ID: <00000001.00000002@mmsc.example>",
                           "Sender: system-user@mmsc.test", "To: +442222/TYPE=PLMN", "X-Mms-Applic-ID: app.one",
                           "BODY: MMS message delivery to +442222 was successful"}) {
    EXPECT_TRUE(Has(read, line)) << line << "\n" << read;
  }
  // The generic report drops the X-Mms fields and Sender. No Domain is set, so both addresses get
  // the sender's domain, mmsc.test.
  in.Generic = true;
  in.Subject.clear();
  read = PythonReads(BuildMm4Report(delivered.data(), delivered.size(), in, false));
  EXPECT_FALSE(Has(read, "X-Mms-")) << read;
  EXPECT_FALSE(Has(read, "Sender:")) << read;
  EXPECT_TRUE(Has(read, "From: +441111@mmsc.test")) << read;
  EXPECT_TRUE(Has(read, "To: +442222@mmsc.test")) << read;

  // A read report: its status word in place of the two status lines.
  for (const auto& [token, word] : {std::pair<const char*, const char*>{"Read", "Read"},
                                    std::pair<const char*, const char*>{"Deleted", "Deleted without being read"}}) {
    std::vector<uint8_t> report = BuildMmsPdu(std::string(R"({"headers": [["X-Mms-Message-Type", "m-read-rec-ind"],
        ["X-Mms-MMS-Version", "1.2"], ["Message-ID", "m1"], ["To", "+441111/TYPE=PLMN"],
        ["From", "+442222/TYPE=PLMN"], ["X-Mms-Read-Status", ")") + token + R"("]]})",
                                              false);
    // A new input, because the one above was switched to the generic form, which would hide the
    // fields checked here.
    Mm4MailInput r = Input();
    r.TransactionId = "00000003.00000004@mmsc.example";
    read = PythonReads(BuildMm4Report(report.data(), report.size(), r, true));
    for (const std::string& line : {std::string("X-Mms-Message-Type: MM4_read_reply_report.REQ"),
                                    "X-Mms-Read-Status: " + std::string(word),
                                    "BODY: MMS message was " + std::string(word) + " by recipient"}) {
      EXPECT_TRUE(Has(read, line)) << line << "\n" << read;
    }
    EXPECT_FALSE(Has(read, "X-Mms-MM-Status-Code")) << read;
  }
}

TEST(Mm4Mail, DomainForHostAndServer) {
  // Entries are closed by a zero octet and the list by an empty entry. The zeros are added as
  // characters because a string made from a plain literal would stop at the first one.
  std::string mapping = std::string("*.a=d1") + '\0' + "*=d2" + '\0' + '\0';
  // "*" would match this host as well, so d1 shows that the earlier entry wins. It also shows that
  // the path is cut off before matching, since the name would otherwise not end in ".a".
  EXPECT_EQ(GetDomainForHost("x.a/path", mapping, "dflt"), "d1");
  EXPECT_EQ(GetDomainForHost("y.b", mapping, "dflt"), "d2");
  EXPECT_EQ(GetDomainForHost("y.b", "", "dflt"), "dflt");
  std::string host;
  uint16_t port = 0;
  SplitMm4Server("mx.example:2525/ignored", &host, &port);
  EXPECT_EQ(host, "mx.example");
  EXPECT_EQ(port, 2525);
  // A backslash ends the host just as a slash does. The variables still hold 2525 from the call
  // before, so 25 proves that the default port is written when none is given.
  SplitMm4Server("mx.example\\x", &host, &port);
  EXPECT_EQ(host, "mx.example");
  EXPECT_EQ(port, 25);
}

class Mm4RouteTest : public ::testing::Test {
 protected:
  // The INI file has to exist before the settings are reloaded from it, and the cached route
  // settings are dropped so that a route m4 from an earlier test is not reused. MMSCIN is not
  // created here, although tests look for reports in it.
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    testsupport::WriteFileText(dir_.File("MMSC.INI"),
                               "[MMSC]\r\nHostName=mmsc.example\r\nDomainName=mmsc.test\r\n");
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ReloadMmscSettings();
    ResetVaspRouteSettings();
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    mkdir(dir_.File("VASPOUT").c_str(), 0770);
    mkdir(dir_.File("VASPQ").c_str(), 0770);
    // The fake clock starts at the current time, read before it becomes the clock source itself.
    // From then on time moves when a test advances it.
    clock_ = std::make_unique<FakeClock>(ClockNowMs());
    SetClockSource(clock_.get());
  }
  // These settings are global and would carry over into the next test. The clock source is reset
  // here because the fixture's members, the fake clock among them, are destroyed after TearDown.
  void TearDown() override {
    SetTlsEntries(nullptr);
    SetClockSource(nullptr);
    ResetVaspRouteSettings();
    Runtime.Debug = false;
    CloseDebugLog();
  }
  // Port 0 lets the system choose a free port, which the peer prints after "READY ". The result is
  // 0 if that line does not come, so callers check for a port above zero before using it.
  int StartPeer(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {kPython, testsupport::PeersDir() + "/mail_peers.py", "--lifetime", "200",
                                     "--log", dir_.File("peer.log"), "--smtp", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(peer_.Start(argv));
    EXPECT_TRUE(peer_.WaitForOutput("READY ", 30000)) << peer_.Output();
    size_t at = peer_.Output().find("READY ");
    return at == std::string::npos ? 0 : std::stoi(peer_.Output().substr(at + 6));
  }
  // Writes the whole VASP.INI anew, so a second call replaces the earlier keys. The tests then
  // call PollVaspRouteSettings to have the change read. Each line in more has to end with its own
  // line break, because the text is appended as it is.
  void Route(const std::string& more) {
    mkdir(dir_.File("VASPOUT/m4").c_str(), 0770);
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPOUT/m4/VASP.INI"),
                                           "[VASP]\r\nProtocol=MM4\r\n" + more));
  }
  // A queue entry is two files with the same id: the .ini with sender and recipients, and the .mms
  // with the PDU. The recipients become Recip1, Recip2 and so on, each marked with the route name
  // m4.
  void Entry(const std::string& id, const std::vector<std::string>& recipients, const std::vector<uint8_t>& pdu) {
    std::string ini = "[Routing]\r\nSenderAddress=+441111\r\nMessageID=m-" + id + "@mmsc.test\r\n[Recipients]\r\n";
    for (size_t i = 0; i < recipients.size(); ++i) {
      ini += "Recip" + std::to_string(i + 1) + "=" + recipients[i] + "/TYPE=VASP:m4\r\n";
    }
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPQ/" + id + ".ini"), ini));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPQ/" + id + ".mms"), std::string(pdu.begin(), pdu.end())));
  }
  // Lists the recipient keys left in the entry. A temporary failure leaves a recipient's key in
  // place, so the list shows who is still to be tried.
  Lines Keys(const std::string& id) const {
    Lines keys;
    for (const auto& kv : IniReadSection("Recipients", dir_.File("VASPQ/" + id + ".ini").c_str())) {
      keys.push_back(kv.first);
    }
    return keys;
  }
  // The .ini stands for the whole entry: once it is gone, no recipient is left to deliver.
  bool Queued(const std::string& id) const { return testsupport::FileExists(dir_.File("VASPQ/" + id + ".ini").c_str()); }
  std::string Routing(const std::string& id, const char* key) const {
    char out[600] = "";
    IniGetString("Routing", key, "", out, sizeof out, dir_.File("VASPQ/" + id + ".ini").c_str());
    return out;
  }
  // Reads the peer's own log, so counts and contents are what arrived over the connection and not
  // what the worker believes it sent.
  Lines Records(const std::string& kind) const { return testsupport::JsonRecordsOfKind(dir_.File("peer.log"), kind); }
  std::string DebugText() const {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &text);
    return text;
  }
  // Waits for the old process to end before starting the next. Both write to the same log, so
  // record counts after a restart still include those of the first peer.
  void RestartPeer(const std::vector<std::string>& args, int* port) {
    peer_.Signal(SIGTERM);
    peer_.Wait();
    *port = StartPeer(args);
  }
  // The client port identifies the connection: two records with the same port came over the same
  // one. The 15 skipped characters are the quoted key, the colon and the space. The value runs to
  // the next closing brace, so this field has to be the last in its object.
  static std::string Port(const std::string& record) {
    size_t at = record.find("\"client_port\": ");
    return at == std::string::npos ? std::string() : record.substr(at + 15, record.find('}', at) - at - 15);
  }

  // Members are destroyed in reverse order, so the peer goes before the folder that holds its log.
  testsupport::TempDir dir_;
  std::unique_ptr<FakeClock> clock_;
  testsupport::BackgroundProcess peer_;
};

TEST_F(Mm4RouteTest, ForwardsOverOneKeptConnectionAndQuitsWhenIdle) {
  int port = StartPeer();
  ASSERT_GT(port, 0);
  // The "/x" after the port has to be ignored, as in SplitMm4Server.
  Route("Server=127.0.0.1:" + std::to_string(port) + "/x\r\nKeepAliveTimeout=30\r\n");
  std::vector<uint8_t> pdu = Pdu(R"(["To", "+442222/TYPE=PLMN"], ["Subject", "Hello"],)");
  Entry("00000001", {"+442222"}, pdu);
  Entry("00000002", {"+443333", "+444444"}, pdu);
  VaspRouteWorker worker("m4", 0);
  // The tests take the route's lock before the first worker's pass.
  ASSERT_TRUE(worker.TakeLock());
  ASSERT_TRUE(worker.RunPass());
  EXPECT_FALSE(Queued("00000001"));
  EXPECT_FALSE(Queued("00000002"));
  Lines messages = Records("MSG");
  // Two entries give three mails: without a batch size on the route, the second entry's two
  // recipients get one mail each.
  ASSERT_EQ(messages.size(), 3u);
  for (const std::string& m : messages) {
    // The same client port for the three mails shows that the connection was kept between
    // recipients and between entries.
    EXPECT_EQ(Port(m), Port(messages[0])) << m;
    // No user name is set for the route, so the plain HELO greeting is used and no login follows.
    EXPECT_TRUE(Has(m, "\"greeting\": \"HELO\"")) << m;
    EXPECT_TRUE(Has(m, "\"auth\": null")) << m;
    EXPECT_TRUE(Has(m, "\"helo\": \"mmsc.example\"")) << m;
    EXPECT_TRUE(Has(m, "\"mail_from\": \"+441111/TYPE=PLMN@mmsc.test\"")) << m;
    // The record is JSON text, so the line break in the mail shows up as the characters \r\n; the
    // doubled backslashes match those and not a real break.
    EXPECT_TRUE(Has(m, "X-Mms-3GPP-MMS-Version: 5.3.0\\r\\n")) << m;
  }
  std::string all;
  for (const std::string& m : messages) all += m;
  EXPECT_TRUE(Has(all, "\"rcpt\": [\"+442222/TYPE=PLMN@mmsc.test\"]")) << all;
  EXPECT_TRUE(Has(all, "-p444444")) << all;
  // One RSET for each mail clears the envelope before the next one, and without a QUIT the socket
  // stays open after the pass.
  EXPECT_EQ(Records("RSET").size(), 3u);
  EXPECT_TRUE(Records("QUIT").empty());
  ASSERT_GE(worker.Connection().Socket, 0);

  // Idle past KeepAliveTimeout: QUIT and closed.
  ASSERT_TRUE(worker.RunPass());
  // 31 seconds, just past the 30 set in KeepAliveTimeout. The pass before it runs with an empty
  // queue and no time gone by, and the closing is expected from the pass after it.
  clock_->Advance(31000);
  ASSERT_TRUE(worker.RunPass());
  EXPECT_LT(worker.Connection().Socket, 0);
  // The fake clock does not move the peer, whose log may lag behind the closed socket. This polls
  // in real time, up to 100 waits of 100 milliseconds, and stops once the record is there.
  for (int i = 0; i < 100 && Records("QUIT").empty(); ++i) peer_.WaitForOutput("QUIT", 100);
  Lines quits = Records("QUIT");
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(Port(quits[0]), Port(messages[0]));
}

TEST_F(Mm4RouteTest, RejectionWritesRejectedReportsAndTemporaryFailureKeepsTheKeys) {
  // The generic format drops the type suffix, so the scripted addresses are given without it. 550
  // is a permanent refusal and 451 a temporary one.
  int port = StartPeer({"--rcpt-reply", "+445555@mmsc.test=550 No such user", "--rcpt-reply",
                        "+446666@mmsc.test=451 Later"});
  ASSERT_GT(port, 0);
  Route("Server=127.0.0.1:" + std::to_string(port) + "\r\nUseKeepAlive=No\r\nMessageFormat=Generic\r\n");
  std::vector<uint8_t> pdu = Pdu(R"(["To", "+445555/TYPE=PLMN"], ["Subject", "Hello"],)");
  Entry("00000001", {"+445555"}, pdu);
  // The PDU still names +445555 in its To list. The envelope uses the recipient from the queue
  // entry, which is why this one meets the 451 reply.
  Entry("00000002", {"+446666"}, pdu);
  VaspRouteWorker worker("m4", 0);
  ASSERT_TRUE(worker.TakeLock());
  ASSERT_TRUE(worker.RunPass());
  EXPECT_FALSE(Queued("00000001"));
  Lines reports = ListFolder(dir_.File("MMSCIN").c_str(), "*", EntryKind::Files);
  // One report, for the refused recipient: the temporary failure must not tell the sender anything
  // yet. The report carries the server's own reply text.
  ASSERT_EQ(reports.size(), 1u);
  std::string text;
  testsupport::ReadFileText(dir_.File("MMSCIN/" + reports[0]), &text);
  EXPECT_TRUE(Has(text, "X-Mms-Status: Rejected")) << text;
  EXPECT_TRUE(Has(text, "550 No such user")) << text;
  EXPECT_EQ(Keys("00000002"), Lines{"Recip1"});
  // A 451 reply is recorded under this same wording, so the text does not mean that time really
  // ran out.
  EXPECT_EQ(Routing("00000002", "LastErrorInfo"), "MM4 - timeout during message transmission");
  EXPECT_TRUE(Records("MSG").empty());
  // With UseKeepAlive=No the connection is closed by the end of the pass, unlike the kept one in
  // the test above.
  EXPECT_EQ(worker.Connection().Socket, -1);
}

TEST_F(Mm4RouteTest, ReportsGoAsReportMailsOrAreDroppedWhenDisabled) {
  int port = StartPeer();
  ASSERT_GT(port, 0);
  Route("Server=127.0.0.1:" + std::to_string(port) + "\r\n");
  std::vector<uint8_t> report = BuildMmsPdu(R"({"headers": [["X-Mms-Message-Type", "m-delivery-ind"],
      ["X-Mms-MMS-Version", "1.2"], ["Message-ID", "m1"], ["To", "+441111/TYPE=PLMN"],
      ["X-Mms-Status", "Expired"]]})",
                                            false);
  // The queued PDU's type decides the kind of mail: an m-delivery-ind goes out as a delivery
  // report. Expired gives the FAILED wording, where Retrieved gives "was successful".
  Entry("00000001", {"+442222"}, report);
  VaspRouteWorker worker("m4", 0);
  ASSERT_TRUE(worker.TakeLock());
  ASSERT_TRUE(worker.RunPass());
  EXPECT_FALSE(Queued("00000001"));
  Lines messages = Records("MSG");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(Has(messages[0], "MM4_delivery_report.REQ")) << messages[0];
  EXPECT_TRUE(Has(messages[0], "MMS message delivery to +442222 FAILED")) << messages[0];
  // The envelope sender of a report is the system user and not the phone number that a forward
  // uses.
  EXPECT_TRUE(Has(messages[0], "\"mail_from\": \"system-user@mmsc.test\"")) << messages[0];

  // The entry is removed although nothing is sent, so a disabled report does not stay in the
  // queue. The message count of one is still the mail from the first part.
  Route("Server=127.0.0.1:" + std::to_string(port) + "\r\nDisableDeliveryReport=Yes\r\n");
  PollVaspRouteSettings("m4");
  VaspRouteWorker second("m4", 0);
  Entry("00000002", {"+443333"}, report);
  ASSERT_TRUE(second.RunPass());
  EXPECT_FALSE(Queued("00000002"));
  EXPECT_EQ(Records("MSG").size(), 1u);
}

TEST_F(Mm4RouteTest, RouteUserLogsInWithEhloAndAWrongPasswordKeepsTheKeys) {
  // The scripted address holds "=" itself.
  int port = StartPeer({"--auth", "mm4user:s3cret-mm4", "--rcpt-reply", "+445555/TYPE=PLMN@mmsc.test=550 No such user"});
  ASSERT_GT(port, 0);
  // Everything but the password, so the two halves of the test differ in that alone. MM7Version
  // sets the 3GPP version written in the mail, 6.1.0 here in place of the 5.3.0 seen without it.
  std::string server = "Server=127.0.0.1:" + std::to_string(port) + "\r\nUserName=mm4user\r\nMM7Version=6.1.0\r\n";
  Route(server + "Password=s3cret-mm4\r\n");
  std::vector<uint8_t> pdu = Pdu(R"(["To", "+442222/TYPE=PLMN"], ["Subject", "Hello"],)");
  // One recipient is accepted and one refused for good. Both are then finished, so the entry goes,
  // with one mail delivered and one report written.
  Entry("00000001", {"+442222", "+445555"}, pdu);
  VaspRouteWorker worker("m4", 0);
  ASSERT_TRUE(worker.TakeLock());
  ASSERT_TRUE(worker.RunPass());
  EXPECT_FALSE(Queued("00000001"));
  Lines reports = ListFolder(dir_.File("MMSCIN").c_str(), "*", EntryKind::Files);
  ASSERT_EQ(reports.size(), 1u);
  std::string text;
  testsupport::ReadFileText(dir_.File("MMSCIN/" + reports[0]), &text);
  EXPECT_TRUE(Has(text, "550 No such user")) << text;
  Lines messages = Records("MSG");
  ASSERT_EQ(messages.size(), 1u) << peer_.Output();
  // A user name on the route changes the greeting to EHLO, which SMTP needs before a login.
  EXPECT_TRUE(Has(messages[0], "\"greeting\": \"EHLO\"")) << messages[0];
  EXPECT_TRUE(Has(messages[0], "\"auth\": \"mm4user\"")) << messages[0];
  EXPECT_TRUE(Has(messages[0], "\"tls\": false")) << messages[0];
  EXPECT_TRUE(Has(messages[0], "X-Mms-3GPP-MMS-Version: 6.1.0\\r\\n")) << messages[0];
  std::string log = DebugText();
  EXPECT_TRUE(Has(log, "AUTH LOGIN"));
  EXPECT_FALSE(Has(log, "s3cret-mm4"));
  // AUTH LOGIN sends both values in base64, so the log must not hold them in that form either. The
  // padding is left off the searched text, so a match does not depend on it.
  EXPECT_FALSE(Has(log, "czNjcmV0LW1tNA"));  // the password in base64
  EXPECT_FALSE(Has(log, "bW00dXNlcg"));      // the user in base64
  EXPECT_TRUE(Has(log, "offers no STARTTLS; the login goes in clear"));

  // 535 to the password: a temporary failure, the recipient stays queued.
  Route(server + "Password=Wr0ngPa55\r\n");
  PollVaspRouteSettings("m4");
  // The first worker is still in scope with the lock, so the second runs its pass without taking
  // it. It also starts without a connection, which makes it log in anew.
  VaspRouteWorker second("m4", 0);
  Entry("00000002", {"+443333"}, pdu);
  ASSERT_TRUE(second.RunPass());
  EXPECT_EQ(Keys("00000002"), Lines{"Recip1"});
  EXPECT_EQ(Routing("00000002", "LastErrorInfo"), "MM4 - timeout during message transmission");
  Lines logins = Records("AUTH");
  ASSERT_EQ(logins.size(), 2u);  // the rejection closed the first connection
  EXPECT_TRUE(Has(logins[1], "\"ok\": false")) << logins[1];
  // The count has not moved since the first half, so no mail went out after the failed login.
  EXPECT_EQ(Records("MSG").size(), 1u);
  EXPECT_LT(second.Connection().Socket, 0);
  EXPECT_FALSE(Has(DebugText(), "Wr0ngPa55"));
}

// A peer that offers STARTTLS gets the login only inside TLS, and only when
// its certificate names the host of the route's Server.
TEST_F(Mm4RouteTest, LoginGoesInsideStartTlsOnlyUnderTheServersName) {
  // Both certificates come from the same test authority, the one that is trusted here. The second
  // can therefore fail because of its name and not because of its issuer.
  testsupport::TestCertificates certs;
  ASSERT_TRUE(certs.Error().empty() && certs.Make("peer", "localhost", "DNS:localhost,IP:127.0.0.1") &&
              certs.Make("other", "other.example.test", "DNS:other.example.test"))
      << certs.Error();
  certs.TrustOnlyAuthority();
  ASSERT_NE(sslInitLib(), 0);
  // Filled by position, so the functions have to stand in the order of the struct's members.
  TlsEntries entries{sslInitSession, sslInitSessionHost, sslFreeSession, sslSend, sslRecv, sslDataPending};
  SetTlsEntries(&entries);
  int port = StartPeer({"--auth", "mm4user:s3cret-mm4", "--starttls", certs.Cert("peer") + ":" + certs.Key("peer")});
  ASSERT_GT(port, 0);
  // The route gives the name localhost instead of the address, since this is what the certificate
  // is compared with. The first certificate lists it, the second does not.
  Route("Server=localhost:" + std::to_string(port) + "\r\nUserName=mm4user\r\nPassword=s3cret-mm4\r\n");
  std::vector<uint8_t> pdu = Pdu(R"(["To", "+442222/TYPE=PLMN"], ["Subject", "Hello"],)");
  Entry("00000001", {"+442222"}, pdu);
  VaspRouteWorker worker("m4", 0);
  ASSERT_TRUE(worker.TakeLock());
  ASSERT_TRUE(worker.RunPass());
  EXPECT_FALSE(Queued("00000001"));
  Lines messages = Records("MSG");
  ASSERT_EQ(messages.size(), 1u) << peer_.Output();
  EXPECT_TRUE(Has(messages[0], "\"tls\": true")) << messages[0];
  EXPECT_TRUE(Has(messages[0], "\"auth\": \"mm4user\"")) << messages[0];
  Lines logins = Records("AUTH");
  ASSERT_EQ(logins.size(), 1u);
  // The peer's view of the login: TLS was already on when the user name and password arrived. The
  // log, checked next, must also lack the note about a login in clear.
  EXPECT_TRUE(Has(logins[0], "\"tls\": true")) << logins[0];
  EXPECT_FALSE(Has(DebugText(), "offers no STARTTLS"));

  // The same peer under a certificate for another name: nothing is said in
  // clear after the failed handshake, and the recipient stays queued.
  RestartPeer({"--auth", "mm4user:s3cret-mm4", "--starttls", certs.Cert("other") + ":" + certs.Key("other")}, &port);
  ASSERT_GT(port, 0);
  Route("Server=localhost:" + std::to_string(port) + "\r\nUserName=mm4user\r\nPassword=s3cret-mm4\r\n");
  PollVaspRouteSettings("m4");
  VaspRouteWorker second("m4", 0);
  Entry("00000002", {"+443333"}, pdu);
  ASSERT_TRUE(second.RunPass());
  EXPECT_EQ(Keys("00000002"), Lines{"Recip1"});
  EXPECT_EQ(Routing("00000002", "LastErrorInfo"), "MM4 - timeout during message transmission");
  // The one AUTH and the one MSG record are from the first peer, in the shared log. The second
  // peer got neither a login nor a mail.
  EXPECT_EQ(Records("AUTH").size(), 1u);
  EXPECT_EQ(Records("MSG").size(), 1u);
  EXPECT_TRUE(Has(DebugText(), "TLS with localhost failed"));
}

TEST_F(Mm4RouteTest, ServerDownIsAConnectionFailure) {
  // A port with no listener, so the connection itself is refused before any SMTP is spoken.
  int free_port = testsupport::FreeLoopbackPort();
  Route("Server=127.0.0.1:" + std::to_string(free_port) + "\r\n");
  Entry("00000001", {"+442222"}, Pdu(R"(["To", "+442222/TYPE=PLMN"],)"));
  VaspRouteWorker worker("m4", 0);
  ASSERT_TRUE(worker.TakeLock());
  ASSERT_TRUE(worker.RunPass());
  // Counted as a failure to connect and not as a refusal of the recipient, whose key stays for a
  // later pass.
  EXPECT_EQ(worker.ConnectFailures(), 1u);
  EXPECT_EQ(Keys("00000001"), Lines{"Recip1"});
}

}  // namespace
