// MM1 routes of the real mmsc through a WAP gateway: Kannel's bearerbox and
// wapbox (Debian's kannel) on loopback UDP 9200 post each m-send-req to
// tests/peers/eaif_peer.py (Python's http.server, answering scripted
// m-send-conf bytes), and Debian's tinyproxy carries an "http:" gateway
// address over TCP. Every PDU that reaches the peer is read by tshark's mmse
// dissector; the queue, the transaction log and the entry's retry record
// show each outcome.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/gatewaypeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::PeerScript;
using testsupport::WaitUntil;

constexpr int kStopLimitMs = 20000;

const char kConf[] = R"(["X-Mms-Message-Type", "m-send-conf"], ["X-Mms-Transaction-Id", "T"],
                        ["X-Mms-MMS-Version", "1.0"])";

// A queued message with one To and one Cc address.
std::string Message() {
  std::vector<uint8_t> pdu = BuildMmsPdu(R"({"headers": [["X-Mms-Message-Type", "m-send-req"],
      ["X-Mms-Transaction-Id", "T1"], ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"],
      ["To", "+442222/TYPE=PLMN"], ["Cc", "+443333/TYPE=PLMN"], ["Subject", "Tickets"],
      ["Content-Type", "text/plain"]], "body": "68656c6c6f"})");
  return std::string(pdu.begin(), pdu.end());
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// tshark's reading of a PDU, one "field TAB value" line each.
std::string Dissected(const std::string& pdu) {
  testsupport::TempDir dir;
  testsupport::WriteFileText(dir.File("p.mms"), pdu);
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mmse_dissect.py", dir.File("p.mms")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

class Mm1RouteE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    mmsc_.WriteIni("", "HostName=mmsc.test\r\n");
    mkdir(mmsc_.DataFile("VASPOUT").c_str(), 0770);
    mkdir(mmsc_.DataFile("VASPQ").c_str(), 0770);
  }
  // A route with its own peer answering the JSON list, and one queued entry
  // (id = route) for +442222 and +443333 on it.
  PeerScript* Route(const std::string& route, const std::string& answers, const std::string& gateway,
                    const std::string& server = "") {
    peers_.push_back(std::make_unique<PeerScript>());
    PeerScript* peer = peers_.back().get();
    std::string path = scratch_.File(route + ".json");
    EXPECT_TRUE(testsupport::WriteFileText(path, answers));
    EXPECT_TRUE(peer->Start("eaif_peer.py", {"--answers", path}));
    std::string folder = mmsc_.DataFile("VASPOUT/" + route);
    mkdir(folder.c_str(), 0770);
    EXPECT_TRUE(testsupport::WriteFileText(
        folder + "/VASP.INI", "[VASP]\r\nProtocol=MM1\r\nServer=" +
                                  (server.empty() ? "127.0.0.1:" + std::to_string(peer->Port()) + "/mms" : server) +
                                  "\r\nWAPGatewayIP=" + gateway + "\r\nMMSVersion=1.2\r\n"));
    EXPECT_TRUE(testsupport::WriteFileText(
        Queue(route + ".ini"), "[Routing]\r\nSenderAddress=+441111\r\nMessageID=20261217/18/" + route +
                                   "\r\n[Recipients]\r\nRecip1=+442222/TYPE=VASP:" + route +
                                   "\r\nRecip2=+443333/TYPE=VASP:" + route + "\r\n"));
    EXPECT_TRUE(testsupport::WriteFileText(Queue(route + ".mms"), Message()));
    return peer;
  }
  std::string Queue(const std::string& name) const { return mmsc_.DataFile("VASPQ/" + name); }
  std::string Routing(const std::string& route, const char* key) const {
    char out[600] = "";
    IniGetString("Routing", key, "", out, sizeof out, Queue(route + ".ini").c_str());
    return out;
  }
  std::string TransactionLog() const {
    std::string text;
    for (const std::string& name : ListFolder(mmsc_.DataFile("MMSCLOGS").c_str(), "MMSC-*.LOG", EntryKind::Files)) {
      text += mmsc_.Read("MMSCLOGS/" + name);
    }
    return text;
  }
  // The m-send-req the peer received, as tshark reads it: one To, one Cc,
  // the route's version and the queued subject.
  void ExpectSendReq(const PeerScript& peer) {
    std::vector<std::string> bodies = peer.Records("BODY");
    ASSERT_FALSE(bodies.empty());
    std::string fields = Dissected(FromHex(bodies[0]));
    EXPECT_NE(fields.find("mmse.message_type\tm-send-req"), std::string::npos) << fields;
    EXPECT_NE(fields.find("mmse.mms_version\t1.2"), std::string::npos) << fields;
    EXPECT_NE(fields.find("mmse.from\t+441111/TYPE=PLMN"), std::string::npos) << fields;
    EXPECT_NE(fields.find("mmse.to\t+442222/TYPE=PLMN"), std::string::npos) << fields;
    EXPECT_NE(fields.find("mmse.cc\t+443333/TYPE=PLMN"), std::string::npos) << fields;
    EXPECT_NE(fields.find("mmse.subject\tTickets"), std::string::npos) << fields;
    std::string head = FromHex(peer.Records("REQ")[0]);
    EXPECT_NE(head.find("application/vnd.wap.mms-message"), std::string::npos) << head;
  }

  MmscRun mmsc_;
  testsupport::TempDir scratch_;
  std::vector<std::unique_ptr<PeerScript>> peers_;
};

// Over UDP through Kannel, one route per outcome: accepted with the peer's
// Message-ID, rejected by its Response-Status (finished as FAILED), a peer
// that closes without answering, which the gateway turns into its 502, and
// a gateway address where nobody listens (no answer at all); the last two
// are retried with their recipients kept.
TEST_F(Mm1RouteE2e, ThroughKannelsWapbox) {
  PeerScript content;
  ASSERT_TRUE(content.Start("eaif_peer.py"));
  testsupport::KannelWapGateway kannel;
  ASSERT_TRUE(kannel.Start(content.Url("/probe"))) << kannel.Output();

  PeerScript* accepted =
      Route("accepted", std::string(R"([{"status": 200, "mms": {"headers": [)") + kConf + R"(, ["Message-ID", "R-1"]]}}])",
            "127.0.0.1");
  PeerScript* rejected = Route(
      "rejected", std::string(R"([{"status": 200, "mms": {"headers": [)") + kConf + R"(, ["X-Mms-Response-Status", 132]]}}])",
      "127.0.0.1");
  PeerScript* closing = Route("closing", R"([{"raw": ""}])", "127.0.0.1");
  Route("silent", "[]", "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()));

  ASSERT_TRUE(mmsc_.Start());
  EXPECT_TRUE(WaitUntil(
      [&] {
        return !testsupport::FileExists(Queue("accepted.mms")) && !testsupport::FileExists(Queue("rejected.mms")) &&
               !Routing("closing", "LastErrorInfo").empty() && !Routing("silent", "LastErrorInfo").empty();
      },
      90000))
      << mmsc_.process_.Output() << kannel.Output();
  EXPECT_EQ(mmsc_.Stop(kStopLimitMs), 0) << mmsc_.process_.Output();

  ExpectSendReq(*accepted);
  ExpectSendReq(*rejected);
  ExpectSendReq(*closing);
  std::string log = TransactionLog();
  EXPECT_NE(log.find(",MMSOUT,VASP:accepted,+441111/TYPE=PLMN,+442222,OK,accepted.mms,"), std::string::npos) << log;
  EXPECT_NE(log.find(",MMSOUT,VASP:accepted,+441111/TYPE=PLMN,+443333,OK,accepted.mms,"), std::string::npos) << log;
  EXPECT_NE(log.find(",MMSOUT,VASP:rejected,+441111/TYPE=PLMN,+442222,FAILED,rejected.mms,"), std::string::npos)
      << log;
  EXPECT_EQ(log.find(",MMSOUT,VASP:rejected,+441111/TYPE=PLMN,+442222,OK,"), std::string::npos) << log;
  // The peer's id is kept with the local one, for its delivery reports.
  testsupport::ProcessResult ids = testsupport::RunProcess(
      {"python3", "-c",
       "import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("
       "'SELECT local_id FROM mms_remote_ids WHERE remote_id = ?', ('R-1',)).fetchone()[0])",
       mmsc_.DataFile("OXELDB.DB")});
  EXPECT_EQ(ids.out, "20261217/18/accepted\n") << ids.err;

  EXPECT_EQ(Routing("closing", "LastErrorInfo"), "MM1 - got unknown response - HTTP Status: 502");
  EXPECT_NE(Routing("closing", "RetryCount"), "");
  EXPECT_TRUE(testsupport::FileExists(Queue("closing.mms")));
  EXPECT_EQ(Routing("silent", "LastErrorInfo"), "MM1 - timeout waiting for response");
  EXPECT_TRUE(testsupport::FileExists(Queue("silent.mms")));
}

// An "http:" gateway address is an HTTP proxy (Debian's tinyproxy on a
// free port): it forwards the request to the server's URL and relays the
// m-send-conf.
TEST_F(Mm1RouteE2e, ThroughTinyproxyForAnHttpGatewayAddress) {
  testsupport::Tinyproxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Output();

  std::string gateway = "http://127.0.0.1:" + std::to_string(proxy.Port());
  PeerScript* accepted = Route(
      "accepted", std::string(R"([{"status": 200, "mms": {"headers": [)") + kConf + R"(, ["Message-ID", "R-2"]]}}])",
      gateway);
  PeerScript* rejected = Route(
      "rejected", std::string(R"([{"status": 200, "mms": {"headers": [)") + kConf + R"(, ["X-Mms-Response-Status", 130]]}}])",
      gateway);
  ASSERT_TRUE(mmsc_.Start());
  EXPECT_TRUE(WaitUntil(
      [&] { return !testsupport::FileExists(Queue("accepted.mms")) && !testsupport::FileExists(Queue("rejected.mms")); },
      60000))
      << mmsc_.process_.Output();
  EXPECT_EQ(mmsc_.Stop(kStopLimitMs), 0) << mmsc_.process_.Output();

  ExpectSendReq(*accepted);
  ExpectSendReq(*rejected);
  std::string head = FromHex(accepted->Records("REQ")[0]);
  EXPECT_EQ(head.rfind("POST /mms HTTP/1.", 0), 0u) << head;
  EXPECT_NE(proxy.Log().find("POST http://127.0.0.1:" + std::to_string(accepted->Port()) + "/mms"),
            std::string::npos)
      << proxy.Log();
  std::string log = TransactionLog();
  EXPECT_NE(log.find(",MMSOUT,VASP:accepted,+441111/TYPE=PLMN,+442222,OK,accepted.mms,"), std::string::npos) << log;
  EXPECT_NE(log.find(",MMSOUT,VASP:rejected,+441111/TYPE=PLMN,+443333,FAILED,rejected.mms,"), std::string::npos)
      << log;
}

}  // namespace
