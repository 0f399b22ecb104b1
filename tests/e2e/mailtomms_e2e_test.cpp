// Mail sent on as MMS by the real MMSC: Python's smtplib and email hand
// mails to the SMTP port; the router's header-file step and
// compile-and-deliver step (oxelpack) store the message for the phone
// recipient, and the stored PDU is read by tests/peers/mms_pdu.py and by
// Wireshark's mmse dissector.
#include <glob.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kWaitMs = 60000;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Glob(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t found;
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) out.push_back(found.gl_pathv[i]);
    globfree(&found);
  }
  return out;
}

// A mail written by Python's email package: a text part, and, when pdu is
// given, that file attached as application/vnd.wap.mms-message.
constexpr char kMakeMail[] =
    "import sys\n"
    "from email.mime.multipart import MIMEMultipart\n"
    "from email.mime.text import MIMEText\n"
    "from email.mime.application import MIMEApplication\n"
    "m = MIMEMultipart()\n"
    "m['From'] = 'Owner <owner@cafe.test>'\n"
    "m['Subject'] = sys.argv[2]\n"
    "m.attach(MIMEText('Caf\\u00e9 au lait', 'plain', 'iso-8859-1'))\n"
    "if len(sys.argv) > 3:\n"
    "    m.attach(MIMEApplication(open(sys.argv[3], 'rb').read(), 'vnd.wap.mms-message', Name='m.mms'))\n"
    "open(sys.argv[1], 'wb').write(m.as_bytes().replace(b'\\n', b'\\r\\n'))\n";

class MailToMmsE2E : public ::testing::Test {
 protected:
  void StartMmsc() {
    mmsc_.WriteIni("", "Debug=Yes\r\nDomainName=mmsc.test\r\nHostName=mmsc.example.test\r\n"
                       "SMTPIPAddressList=127.0.0.1\r\n");
    ASSERT_TRUE(mmsc_.Start());
    started_ = true;
  }
  // The MMSC run from a program folder of its own whose MMSCTYPE.INI lets
  // mail parts of the type through: the build's program folder linked entry
  // by entry, the program itself hard-linked (its folder is where it was
  // started from), MMSCTYPE.INI the build's with one line more.
  void StartMmscAllowing(const std::string& type_line) {
    mmsc_.WriteIni("", "Debug=Yes\r\nDomainName=mmsc.test\r\nHostName=mmsc.example.test\r\n"
                       "SMTPIPAddressList=127.0.0.1\r\n");
    std::string bin = testsupport::BinDir();
    std::string prog = dir_.File("prog");
    ASSERT_EQ(mkdir(prog.c_str(), 0770), 0);
    for (const std::string& name : ListFolder(bin.c_str(), "*", EntryKind::Any)) {
      std::string from = bin + "/" + name, to = prog + "/" + name;
      if (name == "mmsc") {
        ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << errno;
      } else if (name != "MMSCTYPE.INI") {
        ASSERT_EQ(symlink(from.c_str(), to.c_str()), 0) << errno;
      }
    }
    std::string types;
    testsupport::ReadFileText(bin + "/MMSCTYPE.INI", &types);
    ASSERT_TRUE(testsupport::WriteFileText(prog + "/MMSCTYPE.INI",
                                           types + "\r\n[MMS Content Types]\r\n" + type_line + "\r\n"));
    std::vector<std::string> argv = mmsc_.Argv();
    argv[0] = prog + "/mmsc";
    ASSERT_TRUE(mmsc_.process_.Start(argv, mmsc_.Env()));
    started_ = true;
    ASSERT_TRUE(mmsc_.process_.WaitForOutput("service started.", 60000)) << mmsc_.process_.Output();
  }
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(mmsc_.Stop(), 0) << mmsc_.process_.Output();
    }
  }
  void Send(const std::string& rcpt, const std::string& file) {
    ProcessResult r = RunProcess({kPython, testsupport::PeersDir() + "/smtp_mail_client.py", "send",
                                  std::to_string(mmsc_.smtp_port_), "owner@cafe.test", rcpt, file});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "\"data\": [250, \"Message Accepted\"]")) << r.out;
  }
  // The stored messages once one is there and MMSCIN is empty (the router
  // works in its own thread: waited for, not timed).
  std::vector<std::string> Stored() {
    std::string store = mmsc_.DataFile("MMSCDATA");
    for (int i = 0; i < kWaitMs / 100; ++i) {
      if (!Glob(store + "/*/*/*.MMS").empty() &&
          ListFolder(mmsc_.DataFile("MMSCIN").c_str(), "*.RFC", EntryKind::Files).empty())
        break;
      usleep(100000);
    }
    return Glob(store + "/*/*/*.MMS");
  }
  // The reader's JSON on one line.
  std::string Decoded(const std::string& path) {
    ProcessResult d = RunProcess({kPython, testsupport::PeersDir() + "/mms_pdu.py", "decode", path});
    EXPECT_EQ(d.exit_code, 0) << d.err;
    return RunProcess({kPython, "-c", "import json, sys\nprint(json.dumps(json.load(sys.stdin)))"}, d.out).out;
  }
  std::string Shark(const std::string& path) {
    ProcessResult c = RunProcess({kPython, testsupport::PeersDir() + "/mms_pdu.py", "check", path});
    EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
    return c.out;
  }

  MmscRun mmsc_;
  bool started_ = false;
  testsupport::TempDir dir_;
};

TEST_F(MailToMmsE2E, SmtplibMailIsCompiledAndStoredForThePhone) {
  StartMmsc();
  ASSERT_EQ(RunProcess({kPython, "-c", kMakeMail, dir_.File("m.eml"), "Menu"}).exit_code, 0);
  Send("1555000002@mmsc.test", dir_.File("m.eml"));
  std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u) << mmsc_.process_.Output();
  std::string pdu = Decoded(stored[0]);
  EXPECT_TRUE(Has(pdu, "m-retrieve-conf")) << pdu;
  EXPECT_TRUE(Has(pdu, "\"Menu\"")) << pdu;
  EXPECT_TRUE(Has(pdu, "text/plain")) << pdu;
  EXPECT_TRUE(Has(pdu, "application/smil")) << pdu;
  std::string shark = Shark(stored[0]);
  EXPECT_TRUE(Has(shark, "m-retrieve-conf")) << shark;
  // The scratch files are gone.
  EXPECT_TRUE(ListFolder(mmsc_.DataFile("MMSCIN/DECODE").c_str(), "*", EntryKind::Any).empty());
}

TEST_F(MailToMmsE2E, AnAttachedSendRequestIsStoredAsARetrieveConf) {
  std::string req = dir_.File("req.mms");
  ProcessResult b = RunProcess(
      {kPython, testsupport::PeersDir() + "/mms_pdu.py", "build", req},
      R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","t1"],)"
      R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+1555000009/TYPE=PLMN"],["Subject","phone made"],)"
      R"(["Content-Type","text/plain"]],"body":"6869"})");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  // The operator lets the type through.
  StartMmscAllowing("application/vnd.wap.mms-message=.mms");
  ASSERT_EQ(RunProcess({kPython, "-c", kMakeMail, dir_.File("m.eml"), "carrier", req}).exit_code, 0);
  Send("1555000003@mmsc.test", dir_.File("m.eml"));
  std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u) << mmsc_.process_.Output();
  std::string pdu = Decoded(stored[0]);
  EXPECT_TRUE(Has(pdu, "[\"X-Mms-Message-Type\", \"m-retrieve-conf\"]")) << pdu;
  EXPECT_TRUE(Has(pdu, "\"phone made\"")) << pdu;
  EXPECT_TRUE(Has(pdu, "[\"Date\", ")) << pdu;
  EXPECT_LT(pdu.find("[\"Date\", "), pdu.find("[\"Content-Type\", ")) << pdu;
  std::string shark = Shark(stored[0]);
  EXPECT_TRUE(Has(shark, "m-retrieve-conf")) << shark;
}

// An MM4 delivery report from another MMSC becomes an m-delivery-ind for
// the phone: the header file holds only report fields, oxelpack compiles
// it, and the delivery engine's report phase takes it for the phone.
TEST_F(MailToMmsE2E, AnMm4DeliveryReportReachesThePhoneAsADeliveryInd) {
  StartMmsc();
  ASSERT_TRUE(testsupport::WriteFileText(
      dir_.File("r.eml"),
      "From: system-user@peer.test\r\nTo: +1555000002/TYPE=PLMN@mmsc.test\r\n"
      "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
      "X-Mms-Transaction-ID: \"r1\"\r\nX-Mms-Message-ID: 20261217.18.0000ABCD@mmsc.example.test.x1\r\n"
      "X-Mms-Originator-System: system-user@peer.test\r\nX-Mms-MM-Status-Code: Retrieved\r\n"
      "Subject: report\r\n\r\n"));
  Send("1555000002@mmsc.test", dir_.File("r.eml"));
  ASSERT_TRUE(mmsc_.process_.WaitForOutput("MMSIN-DeliveryReport", kWaitMs)) << mmsc_.process_.Output();
  // The report line names the reporting system, the phone and the reported
  // message.
  std::string out = mmsc_.process_.Output();
  EXPECT_TRUE(Has(out, "MMSIN-DeliveryReport,127.0.0.1,system-user@peer.test,1555000002,"
                       "20261217.18.0000ABCD@mmsc.example.test.x1,")) << out;
  EXPECT_TRUE(Has(out, "DeliverMMSMessage: Found Phone Recip")) << out;
}

}  // namespace
