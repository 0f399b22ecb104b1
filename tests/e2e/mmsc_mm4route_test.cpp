// The MMSC's MM4 route in the real program: queued messages go as
// MM4_forward.REQ mails to Debian's aiosmtpd (tests/peers/mail_peers.py) on
// loopback, the route's login inside STARTTLS under a certificate of a test
// authority, all over one kept connection; the peer stops the program once
// it received them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Records(const std::string& path, const std::string& kind) {
  return testsupport::JsonRecordsOfKind(path, kind);
}

std::string ClientPort(const std::string& record) {
  size_t at = record.find("\"client_port\": ");
  return at == std::string::npos ? std::string() : record.substr(at + 15, record.find('}', at) - at - 15);
}

// An m-send-req whose subject tries to add a header line.
std::string Message() {
  std::vector<uint8_t> pdu = BuildMmsPdu(
      R"({"headers": [["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"],
          ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
          ["Subject", "Hi\r\nBcc: evil@example.test"],
          ["Content-Type", "application/vnd.wap.multipart.related"]],
          "parts": [{"content_type": "text/plain", "data": "hello"}]})",
      false);
  return std::string(pdu.begin(), pdu.end());
}

TEST(MmscMm4Route, ForwardsLogInInsideStartTlsOverOneKeptConnection) {
  testsupport::TestCertificates certs;
  ASSERT_TRUE(certs.Error().empty() && certs.Make("peer", "localhost", "DNS:localhost,IP:127.0.0.1"))
      << certs.Error();
  // The program inherits this process's environment (whose own
  // SSL_CERT_FILE an added entry would not override): it trusts only the
  // test authority.
  certs.TrustOnlyAuthority();

  MmscRun mmsc;
  mmsc.WriteIni("", "HostName=mmsc.example.test\r\nDomainName=mmsc.test\r\n");
  int port = testsupport::FreeLoopbackPort();
  std::string route = mmsc.data_ + "/VASPOUT/m4";
  mkdir((mmsc.data_ + "/VASPOUT").c_str(), 0770);
  mkdir(route.c_str(), 0770);
  ASSERT_TRUE(testsupport::WriteFileText(route + "/VASP.INI", "[VASP]\r\nProtocol=MM4\r\nServer=localhost:" +
                                                                  std::to_string(port) +
                                                                  "\r\nUserName=mm4user\r\nPassword=s3cret-mm4\r\n"));
  std::string queue = mmsc.data_ + "/VASPQ";
  mkdir(queue.c_str(), 0770);
  const std::string pdu = Message();
  for (const char* id : {"00000001", "00000002"}) {
    ASSERT_TRUE(testsupport::WriteFileText(queue + "/" + id + ".ini",
                                           std::string("[Routing]\r\nSenderAddress=+441111\r\nMessageID=m-") + id +
                                               "@mmsc.test\r\n[Recipients]\r\nRecip1=+44" + id + "/TYPE=VASP:m4\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(queue + "/" + id + ".mms", pdu));
  }

  testsupport::TempDir scratch;
  const std::string log = scratch.File("peer.log");
  std::vector<std::string> argv = {"/usr/bin/python3", testsupport::PeersDir() + "/mail_peers.py", "--log", log,
                                   "--lifetime", "150", "--smtp", "127.0.0.1:" + std::to_string(port),
                                   "--auth", "mm4user:s3cret-mm4",
                                   "--starttls", certs.Cert("peer") + ":" + certs.Key("peer"),
                                   "--stop-after", "2", "--"};
  for (const std::string& a : mmsc.Argv()) argv.push_back(a);
  testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 180000, mmsc.Env());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Records(log, "TIMEOUT").empty());

  std::vector<std::string> messages = Records(log, "MSG");
  ASSERT_EQ(messages.size(), 2u) << r.out;
  for (const std::string& m : messages) {
    EXPECT_TRUE(Has(m, "\"greeting\": \"EHLO\"")) << m;
    EXPECT_TRUE(Has(m, "\"tls\": true")) << m;
    EXPECT_TRUE(Has(m, "\"auth\": \"mm4user\"")) << m;
    EXPECT_TRUE(Has(m, "X-Mms-Message-Type: MM4_forward.REQ\\r\\n")) << m;
    EXPECT_TRUE(Has(m, "\\r\\nSubject: HiBcc: evil@example.test\\r\\n")) << m;
    EXPECT_FALSE(Has(m, "\\r\\nBcc:")) << m;
    EXPECT_EQ(ClientPort(m), ClientPort(messages[0])) << m;
  }
  EXPECT_TRUE(Has(messages[0] + messages[1], "\"rcpt\": [\"+4400000001/TYPE=PLMN@mmsc.test\"]"));
  EXPECT_EQ(Records(log, "AUTH").size(), 1u);
  // The entry of the first mail went once the peer accepted it, before the
  // second was sent (the entries go in no set order; the peer stops the
  // program as the second arrives, so that one may still be there).
  const std::string first = Has(messages[0], "+4400000001/") ? "00000001" : "00000002";
  EXPECT_FALSE(testsupport::FileExists(queue + "/" + first + ".mms"));
  EXPECT_FALSE(testsupport::FileExists(queue + "/" + first + ".ini"));
  std::string debug = mmsc.Read("MMSCLOGS/MMSCDEBUG.LOG");
  EXPECT_FALSE(Has(r.out + r.err + debug, "s3cret-mm4"));
  EXPECT_FALSE(Has(r.out + r.err + debug, "czNjcmV0LW1tNA"));  // the password in base64
}

}  // namespace
