// The MMSC's outbound route workers in the real program: an EAIF route to
// tests/peers/eaif_peer.py on loopback; the program killed with SIGKILL while
// a batch waits for its answer loses nothing and sends the entry again after
// its restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

// Checks that a queued message survives a crash of the mmsc in the middle of sending. The peer
// leaves the first request unanswered, the test kills the program at that point, looks at the
// queue files, and starts it again on the same data folder. The entry must then go out a second
// time and disappear from the queue. The queue on disk is all that links the two runs, so the
// order of receiving, killing, checking and restarting matters.
constexpr int kStopLimitMs = 20000;

// An m-send-req from tests/peers/mms_pdu.py.
std::string Message() {
  testsupport::TempDir dir;
  std::string file = dir.File("m.mms");
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", file},
      R"({"headers": [["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"],
          ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
          ["Content-Type", "text/plain"]], "body": "68656c6c6f"})");
  // ASSERT macros return no value and so cannot be used in a function that returns a string; a
  // failed build is reported here and the test goes on.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string bytes;
  testsupport::ReadFileText(file, &bytes);
  return bytes;
}

TEST(MmscRoutes, KilledDuringABatchSendsTheEntryAgainAfterRestart) {
  testsupport::TempDir scratch;
  // The first request hangs so that the kill finds it unanswered; the 204 is for the one sent
  // after the restart.
  testsupport::WriteFileText(scratch.File("answers.json"), R"([{"hang": 60}, {"status": 204}])");
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("eaif_peer.py", {"--answers", scratch.File("answers.json")}));

  MmscRun mmsc;
  mmsc.WriteIni();
  std::string route = mmsc.data_ + "/VASPOUT/eaif";
  mkdir((mmsc.data_ + "/VASPOUT").c_str(), 0770);
  mkdir(route.c_str(), 0770);
  ASSERT_TRUE(testsupport::WriteFileText(route + "/VASP.INI", "[VASP]\r\nProtocol=EAIF\r\nServer=127.0.0.1:" +
                                                                  std::to_string(peer.Port()) +
                                                                  "/eaif\r\nHttpTimeout=120\r\n"));
  std::string queue = mmsc.data_ + "/VASPQ";
  mkdir(queue.c_str(), 0770);
  ASSERT_TRUE(testsupport::WriteFileText(queue + "/00000001.ini",
                                         "[Routing]\r\nSenderAddress=+441111\r\nMessageID=m1\r\n"
                                         "[Recipients]\r\nRecip1=+442222/TYPE=VASP:eaif\r\n"));
  ASSERT_TRUE(testsupport::WriteFileText(queue + "/00000001.mms", Message()));

  ASSERT_TRUE(mmsc.Start());
  // Waits until the peer has the request body. A kill before that would not hit a batch that is
  // under way.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return peer.Records("BODY").size() == 1; }, 60000))
      << mmsc.process_.Output();
  // SIGKILL cannot be caught, so the program gets no chance to tidy up or save anything.
  mmsc.process_.Signal(SIGKILL);
  // The process has to be gone before its files are checked and a second one is started on the
  // same folder.
  mmsc.process_.Wait(kStopLimitMs);
  std::string ini;
  ASSERT_TRUE(testsupport::ReadFileText(queue + "/00000001.ini", &ini));
  // The recipient line must still be there, since it routes the entry to eaif after the restart.
  EXPECT_NE(ini.find("Recip1=+442222/TYPE=VASP:eaif"), std::string::npos) << ini;
  EXPECT_TRUE(testsupport::FileExists(queue + "/00000001.mms"));

  ASSERT_TRUE(mmsc.Start()) << mmsc.process_.Output();
  // Sent again, answered, and the finished entry removed at its next opening.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !testsupport::FileExists(queue + "/00000001.mms"); }, 60000))
      << mmsc.process_.Output();
  // One request from each run: a count of 1 would mean no second sending, 3 a needless repeat.
  EXPECT_EQ(peer.Records("BODY").size(), 2u);
  EXPECT_FALSE(testsupport::FileExists(queue + "/00000001.ini"));
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();
  // After an orderly stop no lock file may remain in the route folder, even though the first run
  // was killed.
  EXPECT_FALSE(testsupport::FileExists(route + "/VASPQ.LCK"));
}

}  // namespace
