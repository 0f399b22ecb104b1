// The EAIF route client: the PDUs it builds (read back by tshark's mmse
// dissector and by tests/peers/mms_pdu.py), its header block, the answer
// rules, and requests against tests/peers/eaif_peer.py (Python's
// http.server, plain and over TLS) on loopback.
#include "mmsc/connections/eaifroute.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "platform/tls/oxeltls.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::PeerScript;

// What tshark shows of a PDU ("field TAB text" lines); fails the test when
// it does not read the PDU cleanly.
std::string Dissect(const std::vector<uint8_t>& pdu) {
  testsupport::TempDir dir;
  std::string file = dir.File("out.mms");
  EXPECT_TRUE(testsupport::WriteFileText(file, std::string(pdu.begin(), pdu.end())));
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", file});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return r.out;
}

const char kMessage[] = R"({"headers": [
    ["X-Mms-Message-Type", "m-retrieve-conf"], ["X-Mms-Transaction-Id", "T9"], ["X-Mms-MMS-Version", "1.2"],
    ["Message-ID", "local-1"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
    ["Subject", {"charset": "utf-8", "text": "Gr\u00fc\u00dfe"}], ["X-Mms-Message-Class", "Personal"],
    ["X-Mms-Priority", "High"], ["X-Mms-Delivery-Report", "Yes"], ["X-Mms-Read-Report", "Yes"],
    ["Content-Type", {"media": "application/vnd.wap.multipart.related", "params": [["type", "application/smil"]]}]],
    "parts": [{"content_type": "text/plain", "data": "hello there"}]})";

TEST(EaifRoute, SendReqCarriesTheBatchAndTheQueuedFields) {
  std::vector<uint8_t> queued = BuildMmsPdu(kMessage);
  bool wants_report = false;
  std::vector<uint8_t> out = BuildEaifSendReq(queued.data(), queued.size(), "+441111/TYPE=PLMN",
                                              {"+443333", "a@b.example", "+444444/TYPE=PLMN"}, false,
                                              0x1A2B3C4D, &wants_report);
  EXPECT_TRUE(wants_report);
  std::string view = Dissect(out);
  EXPECT_NE(view.find("X-Mms-Message-Type: m-send-req"), std::string::npos) << view;
  EXPECT_NE(view.find("X-Mms-Transaction-ID: 1A2B3C4D"), std::string::npos) << view;
  EXPECT_NE(view.find("X-Mms-MMS-Version: 1.0"), std::string::npos) << view;
  EXPECT_NE(view.find("From: +441111/TYPE=PLMN"), std::string::npos) << view;
  EXPECT_NE(view.find("To: +443333/TYPE=PLMN"), std::string::npos) << view;
  EXPECT_NE(view.find("To: a@b.example\n"), std::string::npos) << view;
  EXPECT_NE(view.find("To: +444444/TYPE=PLMN\n"), std::string::npos) << view;
  EXPECT_EQ(view.find("+442222"), std::string::npos) << view;
  EXPECT_NE(view.find("X-Mms-Priority: High"), std::string::npos) << view;
  EXPECT_EQ(view.find("X-Mms-Read-Report"), std::string::npos) << view;
  EXPECT_NE(view.find("Part: 1, content-type: text/plain"), std::string::npos) << view;
  // The body is the queued one, octet for octet.
  std::string decoded = ReadMmsPdu(out);
  EXPECT_NE(decoded.find("hello there"), std::string::npos) << decoded;
  EXPECT_EQ(std::string(out.end() - 11, out.end()), "hello there");

  // With read receipts on the Read-Report field is copied; an empty sender
  // gives the Insert-address form; a long one the uintvar length.
  out = BuildEaifSendReq(queued.data(), queued.size(), "", {"+1"}, true, 1, nullptr);
  view = Dissect(out);
  EXPECT_NE(view.find("X-Mms-Read-Report: Yes"), std::string::npos) << view;
  EXPECT_NE(view.find("From: <insert address>"), std::string::npos) << view;
  std::string long_sender(40, '5');
  out = BuildEaifSendReq(queued.data(), queued.size(), long_sender, {"+1"}, false, 1, nullptr);
  EXPECT_NE(Dissect(out).find("From: " + long_sender), std::string::npos);

  EXPECT_EQ(EaifSubjectText(queued.data(), queued.size()), "Gr\xC3\xBC\xC3\x9F" "e");
}

// A long subject is cut at 149 octets, never inside a character: 148 "a"
// and a two-octet "\u00fc" keep the "a" alone.
TEST(EaifRoute, ALongSubjectIsCutOnACharacter) {
  const std::string json = R"({"headers": [["X-Mms-Message-Type", "m-send-req"], ["X-Mms-MMS-Version", "1.0"],
      ["Subject", {"charset": "utf-8", "text": ")" + std::string(148, 'a') + R"(\u00fc\u00fc"}],
      ["Content-Type", "text/plain"]], "parts": []})";
  std::vector<uint8_t> queued = BuildMmsPdu(json);
  EXPECT_EQ(EaifSubjectText(queued.data(), queued.size()), std::string(148, 'a'));
  std::vector<uint8_t> plain = BuildMmsPdu(R"({"headers": [["X-Mms-Message-Type", "m-send-req"],
      ["X-Mms-MMS-Version", "1.0"], ["Subject", ")" + std::string(200, 'b') + R"("],
      ["Content-Type", "text/plain"]], "parts": []})");
  EXPECT_EQ(EaifSubjectText(plain.data(), plain.size()), std::string(149, 'b'));
}

TEST(EaifRoute, DeliveryIndFromAQueuedReport) {
  std::vector<uint8_t> with_status = BuildMmsPdu(R"({"headers": [
      ["X-Mms-Message-Type", "m-delivery-ind"], ["X-Mms-MMS-Version", "1.0"], ["Message-ID", "abc"],
      ["To", "+1/TYPE=PLMN"], ["Date", 1767225600], ["X-Mms-Status", "Rejected"]]})");
  std::string view = Dissect(BuildEaifDeliveryInd(with_status.data(), with_status.size(), "remote-7",
                                                  "+447700900123/TYPE=PLMN", 0xABCDEF01));
  EXPECT_NE(view.find("X-Mms-Message-Type: m-delivery-ind"), std::string::npos) << view;
  EXPECT_NE(view.find("X-Mms-Transaction-ID: ABCDEF01"), std::string::npos) << view;
  EXPECT_NE(view.find("Message-Id: remote-7"), std::string::npos) << view;
  EXPECT_NE(view.find("To: +447700900123/TYPE=PLMN"), std::string::npos) << view;
  EXPECT_NE(view.find("Status: Rejected"), std::string::npos) << view;
  EXPECT_NE(view.find("Date:"), std::string::npos) << view;
  std::vector<uint8_t> bare = BuildMmsPdu(R"({"headers": [
      ["X-Mms-Message-Type", "m-delivery-ind"], ["X-Mms-MMS-Version", "1.0"], ["Message-ID", "abc"]]})");
  view = Dissect(BuildEaifDeliveryInd(bare.data(), bare.size(), "m", "+1", 1));
  EXPECT_NE(view.find("Status: Retrieved"), std::string::npos) << view;
}

TEST(EaifRoute, HeaderBlock) {
  EaifHeaderInput in;
  in.Path = "eaif";
  in.HostPort = "peer.example:8080";
  in.ContentLength = 123;
  std::string block = BuildEaifHeaderBlock(in);
  EXPECT_EQ(block,
            "POST /eaif HTTP/1.1\r\nHost: peer.example:8080\r\nContent-Length: 123\r\n"
            "Content-Type: application/vnd.wap.mms-message\r\nConnection: close\r\n\r\n");
  in.ReverseCharging = true;
  in.KeepAlive = true;
  in.UserName = "user";
  in.Password = "pa\r\nX-Evil: 1";
  in.From = "+1/TYPE=PLMN";
  in.MessageId = "id\r\nx-nokia-mmsc-to: +9";
  in.To = {"+2/TYPE=PLMN"};
  block = BuildEaifHeaderBlock(in);
  // A bare submission carries only the charging line of the vendor's lines.
  EXPECT_NE(block.find("x-nokia-mmsc-charged-party: Recipient\r\n"), std::string::npos);
  EXPECT_EQ(block.find("x-nokia-mmsc-version"), std::string::npos);
  EXPECT_EQ(block.find("Connection:"), std::string::npos);
  EXPECT_NE(block.find("Authorization: Basic dXNlcjpwYVgtRXZpbDogMQ==\r\n"), std::string::npos) << block;
  in.DeliverForm = true;
  block = BuildEaifHeaderBlock(in);
  EXPECT_NE(block.find("x-nokia-mmsc-version: 2.0\r\nx-nokia-mmsc-message-type: MultiMediaMessage\r\n"
                       "x-nokia-mmsc-from: +1/TYPE=PLMN\r\nx-nokia-mmsc-message-id: idx-nokia-mmsc-to: +9\r\n"
                       "x-nokia-mmsc-to: +2/TYPE=PLMN\r\n\r\n"),
            std::string::npos)
      << block;
  in.DeliveryReport = true;
  block = BuildEaifHeaderBlock(in);
  EXPECT_NE(block.find("x-nokia-mmsc-message-type: DeliveryReport\r\n"), std::string::npos);
  EXPECT_EQ(block.find("charged-party"), std::string::npos);
  // Many long recipients: the lines that would pass 8,190 bytes are left out.
  in.To.assign(200, std::string(60, '9') + "/TYPE=PLMN");
  in.ExtraHeader = "X-One: 1\r\n\r\nX-Two: 2";
  block = BuildEaifHeaderBlock(in);
  EXPECT_LE(block.size(), kEaifHeaderRecipientLimit + 100);
  EXPECT_NE(block.find("X-One: 1\r\nX-Two: 2\r\n\r\n"), std::string::npos);
  EXPECT_EQ(block.find("\r\n\r\n"), block.size() - 4);
}

TEST(EaifRoute, ServerForms) {
  struct Case {
    const char* server;
    bool tls;
    const char* host_port;
    const char* host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"peer.example/eaif", false, "peer.example", "peer.example", 80, "eaif"},
      {"https://peer.example", true, "peer.example", "peer.example", 443, ""},
      {"http://10.0.0.1:8080/a/b", false, "10.0.0.1:8080", "10.0.0.1", 8080, "a/b"},
      {"peer:81\\x", false, "peer:81", "peer", 81, "x"},
  };
  for (const Case& c : cases) {
    EaifTarget t = ParseEaifServer(c.server);
    EXPECT_EQ(t.Tls, c.tls) << c.server;
    EXPECT_EQ(t.HostPort, c.host_port) << c.server;
    EXPECT_EQ(t.Host, c.host) << c.server;
    EXPECT_EQ(t.Port, c.port) << c.server;
    EXPECT_EQ(t.Path, c.path) << c.server;
  }
}

TEST(EaifRoute, AnswerRules) {
  std::vector<uint8_t> conf = BuildMmsPdu(R"({"headers": [
      ["X-Mms-Message-Type", "m-send-conf"], ["X-Mms-Transaction-Id", "T1"], ["X-Mms-MMS-Version", "1.0"],
      ["X-Mms-Response-Status", 128], ["Message-ID", "remote-42"]]})");
  std::string mms_answer = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
                           std::to_string(conf.size()) + "\r\n\r\n" + std::string(conf.begin(), conf.end());
  std::string cut_conf = mms_answer.substr(0, mms_answer.size() - 11);
  struct Case {
    std::string response;
    bool message;
    EaifOutcome outcome;
    const char* text;
    const char* remote;
    bool closes;
    const char* note;
  } cases[] = {
      {mms_answer, true, EaifOutcome::Accepted, "", "remote-42", false, "EAIF - got http ok response"},
      {cut_conf, true, EaifOutcome::Accepted, "", "", false, "EAIF - no message id in response"},
      {"HTTP/1.1 204 No Content\r\n\r\n", true, EaifOutcome::Accepted, "", "", false,
       "EAIF - no message id in response (warning)"},
      {"HTTP/1.1 204 No Content\r\nX-Nokia-MMSC-Version: 2.0\r\n\r\n", true, EaifOutcome::Accepted, "", "", false,
       "EAIF - no message id in response (warning only)"},
      {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Nokia-MMSC-Message-Id: r-9\r\n\r\nok", true,
       EaifOutcome::Accepted, "", "r-9", true, ""},
      {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/plain\r\n\r\nok", false,
       EaifOutcome::Accepted, "", "", false, ""},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nok", true, EaifOutcome::Rejected,
       "FAILED -- EAIF - invalid content type in response or no message-id", "", true, ""},
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true, EaifOutcome::Rejected,
       "FAILED -- EAIF - Message rejected by MMSC, Error=400 Bad Request", "", false, ""},
      {"HTTP/1.1 500 Internal Error\r\n\r\n", true, EaifOutcome::Temporary,
       "EAIF - got unknown response 500 Internal Error", "", false, ""},
      {"garbage\r\n\r\n", true, EaifOutcome::Temporary, "EAIF - got unknown response ", "", false, ""},
      {"HTTP/1.1 2", true, EaifOutcome::Accepted, "", "", false, ""},
      {"", true, EaifOutcome::Temporary, "EAIF - got unknown response ", "", false, ""},
  };
  for (const Case& c : cases) {
    EaifAnswer a = ReadEaifAnswer(c.response.data(), c.response.size(), c.message);
    SCOPED_TRACE(c.response.substr(0, 60));
    EXPECT_EQ(a.Outcome, c.outcome);
    EXPECT_EQ(a.FailureText, c.text);
    EXPECT_EQ(a.RemoteId, c.remote);
    EXPECT_EQ(a.PeerCloses, c.closes);
    if (*c.note) {
      bool found = false;
      for (const std::string& n : a.Notes) found = found || n == c.note;
      EXPECT_TRUE(found) << c.note;
    }
  }
  std::string long_status = "HTTP/1.1 404 " + std::string(900, 'x') + "\r\n\r\n";
  EXPECT_EQ(ReadEaifAnswer(long_status.data(), long_status.size(), true).FailureText.size(), kEaifFailureTextMax);
}

// ---- Against the Python peer --------------------------------------------------

struct Certificates {
  testsupport::TestCertificates made;
  bool ok = false;
  Certificates() {
    ok = made.Error().empty() && made.Make("local", "localhost", "DNS:localhost,IP:127.0.0.1") &&
         made.Make("other", "other.example", "DNS:other.example");
    made.TrustOnlyAuthority();
    setenv("OXEL_DATA", made.File("data").c_str(), 1);
  }
};

Certificates& Certs() {
  static Certificates certs;
  return certs;
}

class EaifPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime.Debug = true;
    SetDebugLogFile(log_dir_.Path().c_str(), "MMSCDEBUG.LOG");
    SetTlsEntries(nullptr);
  }
  void TearDown() override {
    CloseEaifConnection(&connection_);
    SetTlsEntries(nullptr);
  }
  void UseTls() {
    ASSERT_TRUE(Certs().ok) << Certs().made.Error();
    ASSERT_NE(sslInitLib(), 0);
    TlsEntries entries{sslInitSession, sslInitSessionHost, sslFreeSession, sslSend, sslRecv, sslDataPending};
    SetTlsEntries(&entries);
  }
  bool StartPeer(const std::string& answers, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = extra;
    if (!answers.empty()) {
      testsupport::WriteFileText(answers_.File("answers.json"), answers);
      args.push_back("--answers");
      args.push_back(answers_.File("answers.json"));
    }
    return peer_.Start("eaif_peer.py", args);
  }
  // One request of the queued message to the peer; the answer read.
  EaifSendResult Post(const std::string& server, bool keep_alive, EaifAnswer* answer, std::string* failure) {
    EaifTarget target = ParseEaifServer(server.c_str());
    std::vector<uint8_t> queued = BuildMmsPdu(kMessage, false);
    std::vector<uint8_t> pdu = BuildEaifSendReq(queued.data(), queued.size(), "+1", {"+2"}, false, 7, nullptr);
    EaifHeaderInput in;
    in.Path = target.Path;
    in.HostPort = target.HostPort;
    in.ContentLength = pdu.size();
    in.KeepAlive = keep_alive;
    char* response = nullptr;
    uint32_t length = 0;
    EaifSendResult r = SendEaifRequest(&connection_, target, keep_alive, BuildEaifHeaderBlock(in), pdu, 30,
                                       &response, &length, failure);
    if (r == EaifSendResult::Answered) {
      *answer = ReadEaifAnswer(response, length, true);
      FinishEaifRequest(&connection_, keep_alive, answer->PeerCloses);
    }
    GWfree(response);
    return r;
  }

  testsupport::TempDir log_dir_;
  testsupport::TempDir answers_;
  PeerScript peer_;
  EaifConnection connection_;
};

TEST_F(EaifPeerTest, KeepAliveAndEachAnswerKind) {
  ASSERT_TRUE(StartPeer(R"([
      {"status": 200, "mms": {"headers": [["X-Mms-Message-Type", "m-send-conf"],
          ["X-Mms-Transaction-Id", "T1"], ["X-Mms-MMS-Version", "1.0"], ["X-Mms-Response-Status", 128],
          ["Message-ID", "remote-1"]]}},
      {"status": 200, "headers": [["X-Nokia-MMSC-Message-Id", "remote-2"], ["Content-Type", "text/plain"]],
       "body": "fine"},
      {"status": 400, "reason": "Bad Request", "body": "no"},
      {"status": 503, "reason": "Busy", "headers": [["Connection", "close"]]},
      {"version": "HTTP/1.0", "status": 204},
      {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort"}
  ])"));
  std::string server = "127.0.0.1:" + std::to_string(peer_.Port()) + "/eaif";
  EaifAnswer a;
  std::string failure;
  ASSERT_EQ(Post(server, true, &a, &failure), EaifSendResult::Answered);
  EXPECT_EQ(a.Outcome, EaifOutcome::Accepted);
  EXPECT_EQ(a.RemoteId, "remote-1");
  ASSERT_EQ(Post(server, true, &a, &failure), EaifSendResult::Answered);
  EXPECT_TRUE(connection_.Reused);
  EXPECT_EQ(a.RemoteId, "remote-2");
  ASSERT_EQ(Post(server, true, &a, &failure), EaifSendResult::Answered);
  EXPECT_EQ(a.Outcome, EaifOutcome::Rejected);
  EXPECT_EQ(a.FailureText, "FAILED -- EAIF - Message rejected by MMSC, Error=400 Bad Request");
  ASSERT_EQ(Post(server, true, &a, &failure), EaifSendResult::Answered);
  EXPECT_EQ(a.Outcome, EaifOutcome::Temporary);
  EXPECT_TRUE(a.PeerCloses);
  EXPECT_EQ(connection_.Socket, -1);
  ASSERT_EQ(Post(server, true, &a, &failure), EaifSendResult::Answered);
  EXPECT_FALSE(connection_.Reused);
  EXPECT_TRUE(a.PeerCloses);  // HTTP/1.0 without Keep-Alive
  // A lying Content-Length: the answer stops at the peer's close, short.
  EXPECT_EQ(Post(server, true, &a, &failure), EaifSendResult::NoAnswer);
  EXPECT_EQ(failure, "EAIF - timeout waiting for response from server");
  EXPECT_EQ(connection_.Socket, -1);
  EXPECT_EQ(peer_.Records("CONN").size(), 3u);

  // Every body the peer got is an m-send-req tshark reads cleanly.
  std::vector<std::string> bodies = peer_.Records("BODY");
  ASSERT_EQ(bodies.size(), 6u);
  std::vector<uint8_t> first;
  for (size_t i = 0; i + 1 < bodies[0].size(); i += 2) {
    first.push_back(static_cast<uint8_t>(std::stoi(bodies[0].substr(i, 2), nullptr, 16)));
  }
  EXPECT_NE(Dissect(first).find("X-Mms-Message-Type: m-send-req"), std::string::npos);
  std::vector<std::string> heads = peer_.Requests();
  ASSERT_FALSE(heads.empty());
  EXPECT_EQ(heads[0].substr(0, 21), "POST /eaif HTTP/1.1\r\n");
  EXPECT_NE(heads[0].find("Content-Type: application/vnd.wap.mms-message"), std::string::npos);
}

TEST_F(EaifPeerTest, NothingListeningIsAConnectionFailure) {
  int port = testsupport::FreeLoopbackPort();
  EaifAnswer a;
  std::string failure;
  std::string host_port = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(Post(host_port + "/x", false, &a, &failure), EaifSendResult::ConnectFailed);
  EXPECT_EQ(failure, "EAIF - unable to connect to server " + host_port);
}

TEST_F(EaifPeerTest, HttpsChecksTheServerName) {
  UseTls();
  ASSERT_TRUE(StartPeer("", {"--tls", Certs().made.Cert("local"), Certs().made.Key("local")}));
  EaifAnswer a;
  std::string failure;
  std::string server = "https://localhost:" + std::to_string(peer_.Port()) + "/eaif";
  ASSERT_EQ(Post(server, false, &a, &failure), EaifSendResult::Answered) << failure;
  EXPECT_EQ(a.Outcome, EaifOutcome::Accepted);
  EXPECT_EQ(peer_.Records("BODY").size(), 1u);
}

TEST_F(EaifPeerTest, HttpsToACertificateForAnotherNameSendsNothing) {
  UseTls();
  ASSERT_TRUE(StartPeer("", {"--tls", Certs().made.Cert("other"), Certs().made.Key("other")}));
  EaifAnswer a;
  std::string failure;
  std::string host_port = "localhost:" + std::to_string(peer_.Port());
  EXPECT_EQ(Post("https://" + host_port + "/eaif", false, &a, &failure), EaifSendResult::TlsFailed);
  EXPECT_EQ(failure, "EAIF - unable to negotiate SSL/TLS connection with server " + host_port);
  EXPECT_TRUE(peer_.Records("BODY").empty());
  // Without TLS ready an https route sends nothing in clear either.
  SetTlsEntries(nullptr);
  EXPECT_EQ(Post("https://" + host_port + "/eaif", false, &a, &failure), EaifSendResult::TlsFailed);
  EXPECT_TRUE(peer_.Records("BODY").empty());
}

}  // namespace
