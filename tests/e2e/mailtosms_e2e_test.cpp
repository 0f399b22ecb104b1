// Mail sent on as SMS by the real MMSC: Python's smtplib hands a mail to
// the SMTP port, the router's SMS step writes the gateway's queue files,
// and Python reads them back (septets unpacked, UCS-2 through UTF-16).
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

class MailToSmsE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(mmsc_.Stop(), 0) << mmsc_.process_.Output();
    }
  }
  ProcessResult Python(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), testsupport::PeersDir() + "/" + script);
    args.insert(args.begin(), kPython);
    return RunProcess(args);
  }
  // The queue files once count of them are there (the router works in
  // its own thread: waited for, not timed).
  std::string QueueFiles(size_t count) {
    std::string folder = mmsc_.DataFile("Q/MMSQ__");
    for (int i = 0; i < kWaitMs / 100; ++i) {
      if (ListFolder(folder.c_str(), "*.req", EntryKind::Files).size() >= count &&
          ListFolder(mmsc_.DataFile("MMSCIN").c_str(), "*.RFC", EntryKind::Files).empty())
        break;
      usleep(100000);
    }
    return Python("sms_queue_files.py", {folder}).out;
  }

  MmscRun mmsc_;
  bool started_ = false;
};

TEST_F(MailToSmsE2E, SmtplibMailBecomesGatewayQueueFiles) {
  mmsc_.WriteIni("", "Debug=Yes\r\nDomainName=mmsc.test\r\nHostName=mmsc.example.test\r\n"
                     "SMTPIPAddressList=127.0.0.1\r\nSMSPerEMail=2\r\n");
  ASSERT_TRUE(mmsc_.Start());
  started_ = true;
  testsupport::TempDir dir;
  // Quoted-printable ISO-8859-1 text and an encoded subject.
  ASSERT_TRUE(testsupport::WriteFileText(
      dir.File("m.txt"),
      "From: \"Caf\xE9 Owner\" <owner@cafe.test>\r\nSubject: =?iso-8859-1?q?Men=FC?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Caf=E9 au lait\r\n"));
  ProcessResult r = Python("smtp_mail_client.py", {"send", std::to_string(mmsc_.smtp_port_), "owner@cafe.test",
                                                   "sms.1555000001@mmsc.test", dir.File("m.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "\"data\": [250, \"Message Accepted\"]")) << r.out;
  std::string q = QueueFiles(1);
  EXPECT_TRUE(Has(q, "\"PhoneNumber\": \"1555000001\"")) << q << mmsc_.process_.Output();
  EXPECT_TRUE(Has(q, "\"text\": \"owner@cafe.test /Men\xC3\xBC /Caf\xC3\xA9 au lait")) << q;
  EXPECT_TRUE(Has(q, "\"SubmittedBy\": \"SMTP sender")) << q;
  EXPECT_TRUE(Has(q, "to 1555000001\"")) << q;
  EXPECT_TRUE(ListFolder(mmsc_.DataFile("MMSCIN").c_str(), "*.RFC", EntryKind::Files).empty());
}

}  // namespace
