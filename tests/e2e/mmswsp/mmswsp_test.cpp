// MMS retrieval through a WAP gateway, end to end on oxelhub: Kannel's
// bearerbox and wapbox (Debian's kannel) on loopback UDP 9200 fetch the
// announced message from a Python http.server for the gateway (through the
// WAP library) and relay its notify response; the npm SMSC simulator
// delivers the WAP push over the SMPP link.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/gatewaypeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::PeerScript;
using testsupport::WaitUntil;

std::string PushHex(const std::string& location, const std::string& tid) {
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_push.py", location, tid});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string hex = r.out;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

TEST(MmsRetrievalThroughWapGateway, AMessageIsFetchedAndConfirmedThroughKannel) {
  testsupport::TempDir dir;
  testsupport::ProcessResult made =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_fixtures.py", dir.Path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  PeerScript server;
  ASSERT_TRUE(server.Start("mms_content_server.py", {"--dir", dir.Path()}));

  testsupport::KannelWapGateway kannel;
  ASSERT_TRUE(kannel.Start(server.Url("/probe"))) << kannel.Output();

  std::string good = PushHex(server.Url("/files/retrieve_conf.mms"), "TID-WSP");
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(
      &smsc, R"({"after_bind":[{"send":"deliver_sm","wait":300,"params":{"source_addr":"447700900778",)"
             R"("source_addr_ton":1,"destination_addr":"12345","esm_class":64,"data_coding":4,)"
             R"("short_message":{"hex":")" + good + R"("}}}]})"));
  const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc.Port());
  HubRun hub;
  hub.WriteIni("Modem1=" + link + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\nReceiveMMS=Yes\r\n",
               "[" + link + "]\r\nUserName=gwuser\r\nPassword=secret\r\nSenderAddress=12345\r\n"
               "ReceiveSingleConnection=Yes\r\nWAPGatewayIP=127.0.0.1\r\nMMSURL=" + server.Url("/notify") + "\r\n");
  ASSERT_TRUE(hub.Start());

  const std::string mms_in = hub.DataFile("MMS-IN");
  const std::string queue = hub.DataFile("MMSINQ/SMPP - 127.0.0.1-" + std::to_string(smsc.Port()));
  EXPECT_TRUE(WaitUntil([&] { return !ListFolder(mms_in.c_str(), "*.hdr", EntryKind::Files).empty(); }, 90000))
      << hub.process_.Output();
  EXPECT_TRUE(WaitUntil([&] { return ListFolder(queue.c_str(), "*.Q", EntryKind::Files).empty(); }, 30000));
  EXPECT_TRUE(ListFolder(queue.c_str(), "*.BAD", EntryKind::Files).empty());
  // The notify response came through the WAP gateway as a POST.
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& head : server.Requests()) {
          if (head.rfind("POST /notify ", 0) == 0) return true;
        }
        return false;
      },
      30000))
      << hub.process_.Output();
  bool via_gateway = false;
  for (const std::string& head : server.Requests()) {
    if (head.rfind("GET /files/retrieve_conf.mms", 0) == 0) via_gateway = head.find("Kannel") != std::string::npos;
  }
  EXPECT_TRUE(via_gateway);
  EXPECT_EQ(hub.Stop(), 0);
}

}  // namespace
