// The client session and the reader over a TLS session of the TLS library:
// against the npm SMPP server speaking TLS, and a raw TLS peer whose every
// write is a record of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "smpp/oxellink.h"
#include "smpp/tlslib.h"
#include "tests/smpp/smpppeers.h"
#include "tests/smpp/smpptest.h"

namespace {

using smpptest::ClientSocket;
using smpptest::Peer;

constexpr char kLink[] = "SMPP - Tls";

// A self-signed certificate for 127.0.0.1, the only one the TLS library
// trusts in this test program. Made before any test, so the library reads
// the trust settings at its first use.
struct TestCertificate {
  testsupport::TempDir dir;
  std::string cert = dir.File("smsc.pem");
  std::string key = dir.File("smsc.key");
  std::string error;

  TestCertificate() {
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1"},
        "", 60000);
    if (r.exit_code != 0) error = "openssl: " + r.err;
    const std::string empty = dir.File("no-certs");
    mkdir(empty.c_str(), 0700);
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    setenv("SSL_CERT_DIR", empty.c_str(), 1);
  }
};

TestCertificate* g_certificate = nullptr;

class CertificateEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_certificate = new TestCertificate; }
  void TearDown() override {
    delete g_certificate;
    g_certificate = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CertificateEnvironment);

class SmppTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_certificate && g_certificate->error.empty()) << g_certificate->error;
    DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
    ASSERT_TRUE(SmppTlsUsable());
  }
  void TearDown() override {
    if (session_) SmppTls().sslFreeSession(session_);
    SMPPSetDebugMode(0);
  }

  // Connects to the peer and makes the TLS session, as the gateway does.
  void Secure(const Peer& peer) {
    ASSERT_EQ(SMPPConnect(client_.Fd(), kLink, "127.0.0.1", peer.Port()), 0);
    char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
    session_ = SmppTls().sslInitSession(client_.Fd(), message);
    ASSERT_NE(session_, 0u) << message;
  }
  std::vector<std::string> TlsArguments() const {
    return {"--tls-cert", g_certificate->cert, "--tls-key", g_certificate->key};
  }

  smpptest::DataFolder data_;
  ClientSocket client_;
  SmppTlsSession session_ = 0;
};

TEST_F(SmppTlsTest, SessionWithTheSmsc) {
  Peer smsc;
  std::vector<std::string> argv = {"node", testsupport::PeersDir() + "/smsc.js", "--time-limit", "60",
                                   "--script",
                                   R"({"after_bind":[{"send":"deliver_sm","count":5,
                                      "params":{"source_addr":"4477001","short_message":"hi"}}]})"};
  for (const std::string& a : TlsArguments()) argv.push_back(a);
  ASSERT_TRUE(smsc.Start(argv)) << smsc.Output();
  Secure(smsc);
  EXPECT_EQ(SMPPBind(client_.Fd(), session_, kLink, 0x34, SMPP_BIND_TRANSCEIVER, "user", "secret", ""), 0);
  ASSERT_TRUE(smsc.WaitForCount("SENT deliver_sm", 5)) << smsc.Output();
  // Decrypted octets waiting in the session count as readable: four
  // messages now, the fifth at the next call.
  usleep(200000);
  SMPPYield(client_.Fd(), session_, kLink, 0x34, 0, nullptr);
  ASSERT_TRUE(smsc.WaitForCount("RECV generic_nack", 4)) << smsc.Output();
  EXPECT_FALSE(smsc.WaitForCount("RECV generic_nack", 5, 300));
  SMPPYield(client_.Fd(), session_, kLink, 0x34, 0, nullptr);
  EXPECT_TRUE(smsc.WaitForCount("RECV generic_nack", 5)) << smsc.Output();
  EXPECT_EQ(SMPPEnquireLink(client_.Fd(), session_, kLink, 0x34), 0);
  EXPECT_EQ(SMPPUnbind(client_.Fd(), session_, kLink, 0x34), 0);
  EXPECT_TRUE(smsc.WaitFor("RECV unbind ")) << smsc.Output();
}

TEST_F(SmppTlsTest, AnswerInSeveralRecordsIsReadWhole) {
  // The bind's answer in three records: two octets of the length, the rest
  // of the header, the body.
  Peer peer;
  std::vector<std::string> argv = {
      access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3",
      testsupport::PeersDir() + "/smpp_raw_peer.py", "--time-limit", "60", "--steps",
      R"([{"read":1},{"split":["0000","00158000000200000000{seq}","736D736300"],"pause_ms":300},
          {"read":1},{"reply":{}},{"pause":500}])"};
  for (const std::string& a : TlsArguments()) argv.push_back(a);
  ASSERT_TRUE(peer.Start(argv)) << peer.Output();
  Secure(peer);
  EXPECT_EQ(SMPPBind(client_.Fd(), session_, kLink, 0x34, SMPP_BIND_TRANSMITTER, "u", "p", ""), 0);
  EXPECT_EQ(SMPPEnquireLink(client_.Fd(), session_, kLink, 0x34), 0);
}

TEST_F(SmppTlsTest, LengthOutOfRangeDropsTheLink) {
  Peer peer;
  std::vector<std::string> argv = {
      access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3",
      testsupport::PeersDir() + "/smpp_raw_peer.py", "--time-limit", "60", "--steps",
      R"([{"pause":300},{"send_hex":"0000200000000015000000000000000100000010000000150000000000000002"},
          {"expect_eof":10000}])"};
  for (const std::string& a : TlsArguments()) argv.push_back(a);
  ASSERT_TRUE(peer.Start(argv)) << peer.Output();
  Secure(peer);
  usleep(600000);
  SMPPSetDebugMode(1);
  int link_error = 0;
  testing::internal::CaptureStderr();
  SMPPYield(client_.Fd(), session_, kLink, 0x34, 2, &link_error);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(link_error, 1);
  EXPECT_NE(err.find("SMPP packet size exceeds max length"), std::string::npos) << err;
  EXPECT_EQ(err.find("received enquire_link"), std::string::npos) << err;
  EXPECT_EQ(SMPPCheckLinkStatus(client_.Fd(), session_, kLink), 0);
  ASSERT_TRUE(peer.WaitFor("DONE")) << peer.Output();
  EXPECT_EQ(peer.Output().find("DATA"), std::string::npos) << peer.Output();
}

}  // namespace
