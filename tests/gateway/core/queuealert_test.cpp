// The queue-size alert on a temporary data folder with the clock replaced,
// and the queue threads started as main starts them.

#include "gateway/core/queuealert.h"

#include <chrono>
#include <thread>

#include "common/threads.h"
#include "gateway/core/bulkqueue.h"
#include "gateway/core/delayqueue.h"
#include "gateway/core/settings.h"
#include "gateway/core/store/queuedirs.h"
#include "tests/gateway/core/queue_fixture.h"

namespace {

class QueueAlertTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    ResetQueueSizeAlertForTest();
    SetIni("SMSGW", "AlertEMailRecip", "ops@example.com");
  }

  // The texts of the alert mails written so far, oldest first by name.
  std::vector<std::string> Mails() {
    std::vector<std::string> texts;
    for (const std::string& name : Names(Data("MMSCOUT"), EntryKind::Files, "*.RFC")) {
      texts.push_back(Read(Data("MMSCOUT/" + name)));
    }
    return texts;
  }

  void Queue(const std::string& folder, int n) {
    for (int i = 0; i < n; ++i) Put(Data(folder) + "/M" + std::to_string(i) + ".REQ", "[SMS]\r\n");
  }
};

TEST_F(QueueAlertTest, CountsQueueFilesOneLevelDeep) {
  Queue("Q", 3);
  Queue("Q/alice", 2);
  Queue("Q/MMSQ__notify", 1);
  Queue("Q/alice/deeper", 4);       // two levels down: not counted
  Put(Data("Q/failed.ERR"), "x");   // not a queued message
  Put(Data("Q/.~1-abcdef"), "x");   // still being written
  EXPECT_EQ(CountOutboundQueue(), 6u);
}

TEST_F(QueueAlertTest, AlertsHourlyWhileAboveAndResolvesOnce) {
  FakeClock* clock = ClockAt(2026, 3, 14, 10, 0, 0);
  SetIni("SMSGW", "AlertEMailQueueSize", "500");
  Queue("Q", 300);
  Queue("Q/alice", 201);

  EXPECT_EQ(ScanAlertsPass(), 501u);
  std::vector<std::string> mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("Subject:  QorSMS Alert - Warning\r\n"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("\r\n\r\nMessage Queue Size Alert:  501 messages are in the outbound SMS queue\r\n"),
            std::string::npos) << mails[0];

  clock->Advance(60 * 60 * 1000);  // exactly an hour: not yet again
  ScanAlertsPass();
  EXPECT_EQ(Mails().size(), 1u);
  clock->Advance(1000);
  ScanAlertsPass();
  EXPECT_EQ(Mails().size(), 2u);

  unlink(Data("Q/alice/M0.REQ").c_str());
  clock->Advance(60 * 1000);
  EXPECT_EQ(ScanAlertsPass(), 500u);
  mails = Mails();
  ASSERT_EQ(mails.size(), 3u);
  bool resolved = false;
  for (const std::string& m : mails) {
    if (m.find("\r\n\r\nResolved:  Message Queue Size no longer exceeds threshold (500 messages in "
               "outbound SMS queue)\r\n") != std::string::npos) {
      resolved = true;
      EXPECT_NE(m.find("Subject:  QorSMS Alert - Information\r\n"), std::string::npos) << m;
    }
  }
  EXPECT_TRUE(resolved);
  clock->Advance(60 * 1000);
  ScanAlertsPass();
  EXPECT_EQ(Mails().size(), 3u);
}

TEST_F(QueueAlertTest, ThresholdOffNeverAlertsAndResolvesAPendingAlert) {
  ClockAt(2026, 3, 14, 10, 0, 0);
  Queue("Q", 5);
  for (const char* off : {"0", ""}) {
    SetIni("SMSGW", "AlertEMailQueueSize", off);
    ScanAlertsPass();
  }
  EXPECT_TRUE(Mails().empty());

  SetIni("SMSGW", "AlertEMailQueueSize", "4");
  ScanAlertsPass();
  EXPECT_EQ(Mails().size(), 1u);
  SetIni("SMSGW", "AlertEMailQueueSize", "");
  ScanAlertsPass();
  std::vector<std::string> mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE((mails[0] + mails[1]).find("Resolved:  Message Queue Size no longer exceeds threshold (5 "),
            std::string::npos);
}

// The note lives in the configuration snapshot, so no thread writes a record
// that others read; once entries were seen it stays set while the gateway
// runs.
TEST_F(QueueAlertTest, NotesIPNotifyEntries) {
  EXPECT_FALSE(ReloadGatewaySettings()->Values.IPNotifyConfigured);
  ASSERT_EQ(IniWriteString("IPNotify", "+447700900123", "10.0.0.5", Data("MMSC.INI").c_str()), 1);
  EXPECT_TRUE(ReloadGatewaySettings()->Values.IPNotifyConfigured);
  EXPECT_TRUE(CurrentGatewayConfig()->Values.IPNotifyConfigured);
  ASSERT_EQ(IniWriteString("IPNotify", nullptr, nullptr, Data("MMSC.INI").c_str()), 1);
  EXPECT_TRUE(ReloadGatewaySettings()->Values.IPNotifyConfigured);
}

// The five queue threads as main starts them, on the real clock: they do
// their work and end when a stop is requested.
TEST_F(QueueAlertTest, QueueThreadsWorkAndStopOnRequest) {
  SetIni("SMSGW", "AlertEMailQueueSize", "1");
  // A bulk job, a delayed message whose time has come, and a queue above the
  // alert threshold.
  BulkJobWriter job;
  ASSERT_EQ(BeginBulkJob(&job, nullptr), 1);
  std::string t = "[SMS]\r\nData=hello\r\n";
  ASSERT_EQ(AddBulkJobTemplate(&job, 1, t.data(), t.size()), 1);
  for (const char* r : {"111", "222"}) {
    char name[kQueueFolderSize];
    BulkSingleFileName(name, sizeof name);
    ASSERT_EQ(AddBulkJobRecipient(&job, name, r, ""), 1);
  }
  ASSERT_EQ(EndBulkJob(&job), 1);
  Put(Data("Q/DELAYQ/20200101/0000/late.req"), "[SMS]\r\nPhoneNumber=333\r\n");
  Queue("Q/bob", 2);

  int before = Runtime.ActiveThreadCount.load();
  ASSERT_EQ(StartThread("ThreadScanAlerts", [] { ThreadScanAlerts(1); }), 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(StartThread("ThreadProcessBulkQ", [] { ThreadProcessBulkQ(1); }), 1);
  ASSERT_EQ(StartThread("ThreadProcessDelayQ", [] { ThreadProcessDelayQ(1); }), 1);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((PathIsFolder(job.Folder) || !PathIsFile(Data("Q/late.req").c_str()) || Mails().empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(PathIsFolder(job.Folder));
  EXPECT_TRUE(PathIsFile(Data("Q/late.req").c_str()));
  EXPECT_FALSE(Mails().empty());

  Runtime.ShutdownRequested = 1;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Runtime.ActiveThreadCount.load() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), before);
}

}  // namespace
