// A message posted to the real mmsc program for a recipient of an outbound
// route: delivery queues it as an entry, the route's worker sends it to
// tests/peers/eaif_peer.py on loopback, and the finished entry is removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

namespace {

constexpr int kStopLimitMs = 20000;

TEST(MmscVaspEntries, APostedMessageReachesTheRoutesPeerThroughTheQueue) {
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("eaif_peer.py"));
  MmscRun mmsc;
  mmsc.WriteIni("LocalSystemPassword=Gw-Secret\r\n", "HostName=mmsc.example.com\r\n");
  std::string route = mmsc.data_ + "/VASPOUT/eaif";
  mkdir((mmsc.data_ + "/VASPOUT").c_str(), 0770);
  mkdir(route.c_str(), 0770);
  ASSERT_TRUE(testsupport::WriteFileText(route + "/VASP.INI", "[VASP]\r\nProtocol=EAIF\r\nServer=127.0.0.1:" +
                                                                  std::to_string(peer.Port()) + "/eaif\r\n"));
  ASSERT_TRUE(mmsc.Start()) << mmsc.process_.Output();

  testsupport::TempDir dir;
  std::string pdu = dir.File("send.mms");
  testsupport::ProcessResult b = testsupport::RunProcess(
      {"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", pdu},
      R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
      R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+442222/TYPE=VASP:eaif"],)"
      R"(["Subject","Queued"],["Content-Type","text/plain"]],"body":"68656c6c6f"})");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"curl", "-s", "-o", dir.File("conf.mms"), "-w", "%{http_code}", "-H",
       "Content-Type: application/vnd.wap.mms-message", "--data-binary", "@" + pdu,
       "http://127.0.0.1:" + std::to_string(mmsc.web_port_) + "/localsystem=Gw-Secret"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "200");

  ASSERT_TRUE(testsupport::WaitUntil([&] { return peer.Records("BODY").size() == 1; }, 60000))
      << mmsc.process_.Output();
  // The peer got the queued m-send-req with its subject and body.
  std::string body = FromHexText(peer.Records("BODY")[0]);
  EXPECT_NE(body.find("Queued"), std::string::npos);
  EXPECT_NE(body.find("hello"), std::string::npos);
  EXPECT_NE(body.find("+442222/TYPE=PLMN"), std::string::npos);
  // Once sent, the entry's files go.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        testsupport::ProcessResult f = testsupport::RunProcess({"find", mmsc.data_ + "/VASPQ", "-type", "f"});
        return f.out.empty();
      },
      60000))
      << mmsc.process_.Output();
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();
}

}  // namespace
