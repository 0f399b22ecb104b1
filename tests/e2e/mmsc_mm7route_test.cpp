// An MM7 route of the real mmsc to tests/peers/mm7_vasp_peer.py on loopback:
// a queued message goes out as a SubmitReq the provider reads (email splits
// the body, xml.etree the SOAP part, xmllint judges it), the entry is gone
// and the transaction log has its MMSOUT line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

// Runs one MM7 delivery from end to end: the test writes an outbound route and a queued entry to
// disk, starts the mmsc, and judges the result by what the provider recorded and what is left on
// disk. The peer has to start first because its port goes into the route's VASP.INI. The mmsc is
// stopped before the records and the log are read, so it can no longer add to either.
constexpr int kStopLimitMs = 20000;

// Builds the PDU through the Python script, which takes the JSON on its standard input and writes
// to a file in a temporary folder. The body is given in hex: 68656c6c6f is "hello". The subject
// holds < and > so that the test also covers XML escaping.
std::string Message() {
  testsupport::TempDir dir;
  std::string file = dir.File("m.mms");
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", file},
      R"({"headers": [["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"],
          ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
          ["Subject", "Tickets <2>"], ["Content-Type", "text/plain"]], "body": "68656c6c6f"})");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string bytes;
  testsupport::ReadFileText(file, &bytes);
  return bytes;
}

TEST(MmscMm7Route, AQueuedMessageGoesOutAsSubmitReq) {
  testsupport::PeerScript peer;
  testsupport::TempDir scratch;
  testsupport::WriteFileText(scratch.File("answers.json"),
                             R"([{"status": 200, "mm7": {"kind": "SubmitRsp", "code": 1000, "id": "p-77"}}])");
  ASSERT_TRUE(peer.Start("mm7_vasp_peer.py", {"--answers", scratch.File("answers.json")}));

  MmscRun mmsc;
  mmsc.WriteIni();
  std::string route = mmsc.data_ + "/VASPOUT/provider";
  mkdir((mmsc.data_ + "/VASPOUT").c_str(), 0770);
  mkdir(route.c_str(), 0770);
  // The folder name "provider" is the key of the route: Recip1 below names it as
  // TYPE=VASP:provider.
  ASSERT_TRUE(testsupport::WriteFileText(route + "/VASP.INI", "[VASP]\r\nProtocol=MM7\r\nServer=127.0.0.1:" +
                                                                  std::to_string(peer.Port()) +
                                                                  "/mm7\r\nVASPID=acme\r\n"));
  std::string queue = mmsc.data_ + "/VASPQ";
  mkdir(queue.c_str(), 0770);
  // An entry is a pair of files with the same stem, 00000001.ini for the routing and 00000001.mms
  // for the PDU.
  ASSERT_TRUE(testsupport::WriteFileText(queue + "/00000001.ini",
                                         "[Routing]\r\nSenderAddress=+441111\r\nMessageID=20261217/18/0000ABCD\r\n"
                                         "[Recipients]\r\nRecip1=+442222/TYPE=VASP:provider\r\n"));
  ASSERT_TRUE(testsupport::WriteFileText(queue + "/00000001.mms", Message()));

  ASSERT_TRUE(mmsc.Start());
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !testsupport::FileExists(queue + "/00000001.mms"); }, 60000))
      << mmsc.process_.Output();
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();

  std::vector<std::string> seen = peer.Records("SOAP");
  // ASSERT, because seen[0] is read next; a count of two would mean the message was submitted
  // twice.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("\"xmllint\": \"ok\""), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("\"kind\": \"SubmitReq\""), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("[\"Subject\", \"Tickets <2>\", {}]"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("[\"SenderIdentification/VASPID\", \"acme\", {}]"), std::string::npos) << seen[0];
  // The 5 agrees with the five bytes of "hello".
  EXPECT_NE(seen[0].find("[\"text/plain\", \"<mms_cid>\", 5]"), std::string::npos) << seen[0];
  EXPECT_FALSE(testsupport::FileExists(queue + "/00000001.ini"));

  std::vector<std::string> logs = ListFolder(mmsc.DataFile("MMSCLOGS").c_str(), "MMSC-*.LOG", EntryKind::Files);
  ASSERT_EQ(logs.size(), 1u);
  std::string log = mmsc.Read("MMSCLOGS/" + logs[0]);
  // The recipient is logged bare, as +442222, while the sender keeps its /TYPE=PLMN.
  EXPECT_NE(log.find(",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+442222,OK,00000001.mms,"), std::string::npos) << log;
}

}  // namespace
