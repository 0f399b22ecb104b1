// oxelhub with one windowed SMPP link (WindowSize) on loopback: the npm
// "smpp" server as the SMSC answering out of order, late, or not at all and
// dropping the connection with 50 submits outstanding, and a raw socket SMSC
// that withholds answers and answers a sequence number it never saw.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::WaitUntil;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The messages the SMSC read ("SUBMIT dest=... msg=<hex>"), by text, in the
// part of its output from `from` on.
std::map<std::string, int> Submitted(const std::string& out, size_t from = 0) {
  std::map<std::string, int> seen;
  for (size_t at = out.find("SUBMIT dest=", from); at != std::string::npos; at = out.find("SUBMIT dest=", at + 1)) {
    size_t msg = out.find("msg=", at);
    seen[out.substr(msg + 4, out.find('\n', msg) - msg - 4)]++;
  }
  return seen;
}

// The largest "PENDING <n>" the SMSC wrote: the most submits it held
// unanswered on one session.
int MostPending(const std::string& out) {
  int most = 0;
  for (size_t at = out.find("PENDING "); at != std::string::npos; at = out.find("PENDING ", at + 1)) {
    most = std::max(most, std::atoi(out.c_str() + at + 8));
  }
  return most;
}

class SmppWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (hub_started_) hub_.Stop();
  }

  std::string Link() const { return "SMPP - 127.0.0.1:" + std::to_string(smsc_port_); }

  void StartHub(const std::string& smsgw, const std::string& link_section) {
    hub_.WriteIni("Modem1=" + Link() + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\n" + smsgw,
                  "[" + Link() + "]\r\nUserName=gwuser\r\nPassword=secret\r\nSenderAddress=12345\r\n" +
                      link_section);
    ASSERT_TRUE(hub_.Start());
    hub_started_ = true;
  }

  // n queued messages "message <i>", published whole as the send API writes them.
  void QueueMessages(int n) {
    std::string folder = hub_.DataFile("Q");
    CreateFolders(folder.c_str(), false);
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "GW%08X.req", 0x100 + i);
      std::string body = "[SMS]\r\nPhoneNumber=+4477009" + std::to_string(10000 + i) + "\r\nData=message " +
                         std::to_string(i) + "\r\nSubmitUser=alice\r\n";
      std::string path = folder + "/" + name;
      ASSERT_TRUE(WriteFileCreateNew(path.c_str(), body.data(), body.size())) << path;
    }
  }
  std::vector<std::string> QueueFiles() const {
    return ListFolder(hub_.DataFile("Q").c_str(), "*.req", EntryKind::Files);
  }
  size_t FilesWithErrorDetail() const {
    size_t n = 0;
    for (const std::string& f : QueueFiles()) {
      if (hub_.Read("Q/" + f).find("[ErrorDetail]") != std::string::npos) ++n;
    }
    return n;
  }
  std::string Log(const char* pattern) const {
    std::vector<std::string> logs = ListFolder(hub_.DataFile("LOGS").c_str(), pattern, EntryKind::Files);
    return logs.empty() ? "" : hub_.Read("LOGS/" + logs[0]);
  }

  HubRun hub_;
  bool hub_started_ = false;
  int smsc_port_ = 0;
};

TEST_F(SmppWindowTest, AnswersOutOfOrderCompletedByFourThreadsEachMessageOnce) {
  constexpr int kMessages = 40;
  smpptest::Peer smsc;
  // Answers wait until ten are held, then go out newest first: the link must
  // keep ten outstanding, and no more.
  ASSERT_TRUE(smpptest::StartSmsc(&smsc, R"({"answer":{"submit_sm":{"hold":10}}})"));
  smsc_port_ = smsc.Port();
  QueueMessages(kMessages);
  StartHub("AsyncCallbackThreads=4\r\nDebugAsyncSMPP=Yes\r\n", "WindowSize=10\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles().empty(); }, 60000)) << QueueFiles().size() << smsc.Output();
  std::map<std::string, int> seen = Submitted(smsc.Output());
  EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
  for (const auto& [message, count] : seen) EXPECT_EQ(count, 1) << message;
  EXPECT_EQ(MostPending(smsc.Output()), 10);
  std::string out = Log("SMSOUT-*.LOG");
  EXPECT_EQ(CountOf(out, "OK -- " + Link()), static_cast<size_t>(kMessages)) << out;
  // Each message logged with the id the SMSC gave its own submit.
  std::map<std::string, int> ids;
  for (size_t at = out.find("SMSCMsgId=M"); at != std::string::npos; at = out.find("SMSCMsgId=M", at + 1)) {
    ids[out.substr(at, out.find(';', at) - at)]++;
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kMessages));
  EXPECT_NE(out.find("Info -- "), std::string::npos);
  EXPECT_NE(out.find(" ms wait time for SMPP window size 10"), std::string::npos) << out;
}

TEST_F(SmppWindowTest, LateAnswersCompletedOnTheLinkThread) {
  constexpr int kMessages = 20;
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(&smsc, R"({"answer":{"submit_sm":{"delay":150}}})"));
  smsc_port_ = smsc.Port();
  QueueMessages(kMessages);
  StartHub("SmppSubmitAsyncHelperThread=No\r\n", "WindowSize=5\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles().empty(); }, 60000)) << QueueFiles().size() << smsc.Output();
  std::map<std::string, int> seen = Submitted(smsc.Output());
  EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
  for (const auto& [message, count] : seen) EXPECT_EQ(count, 1) << message;
  EXPECT_EQ(MostPending(smsc.Output()), 5);
  EXPECT_EQ(CountOf(Log("SMSOUT-*.LOG"), "OK -- " + Link()), static_cast<size_t>(kMessages));
}

TEST_F(SmppWindowTest, ALinkDroppedWithFiftyOutstandingLosesNoneAndSendsNoneTwiceAfterTheReconnect) {
  constexpr int kMessages = 50;
  smpptest::Peer smsc;
  // The first fifty submits get no answer, and the SMSC drops the session
  // once it has read the fiftieth; every later submit is answered.
  ASSERT_TRUE(smpptest::StartSmsc(&smsc, R"({"answer":{"submit_sm":{"never":true,"first":50,"drop_after":50}}})"));
  smsc_port_ = smsc.Port();
  QueueMessages(kMessages);
  StartHub("", "WindowSize=50\r\nRetryDelayAfterAttempts=1\r\nRetryDelay=6\r\n");
  ASSERT_TRUE(smsc.WaitFor("CLOSED", 30000)) << smsc.Output();
  ASSERT_TRUE(WaitUntil([&] { return FilesWithErrorDetail() == kMessages; }, 20000)) << FilesWithErrorDetail();
  for (const std::string& f : QueueFiles()) {
    std::string text = hub_.Read("Q/" + f);
    EXPECT_EQ(text.find("[ErrorDetail]"), text.rfind("[ErrorDetail]")) << f;
    EXPECT_NE(text.find("RetryCount=1\r\n"), std::string::npos) << text;
  }
  EXPECT_EQ(QueueFiles().size(), static_cast<size_t>(kMessages));
  // The retries go out on the next connection, each once.
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles().empty(); }, 60000)) << QueueFiles().size();
  const std::string& out = smsc.Output();
  size_t drop = out.find("CLOSED");
  std::map<std::string, int> before = Submitted(out.substr(0, drop));
  std::map<std::string, int> after = Submitted(out, drop);
  EXPECT_EQ(before.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(after.size(), static_cast<size_t>(kMessages));
  for (const auto& [message, count] : after) EXPECT_EQ(count, 1) << message;
  std::string log = Log("SMSOUT-*.LOG");
  EXPECT_EQ(CountOf(log, "Retry Pending - "), static_cast<size_t>(kMessages));
  EXPECT_EQ(CountOf(log, "OK -- " + Link()), static_cast<size_t>(kMessages));
}

TEST_F(SmppWindowTest, WithheldAnswersTimeOutAndAnUnknownSequenceNumberCompletesNothing) {
  smpptest::Peer raw;
  // Bind; three submits read without answering; an answer to a sequence
  // number never sent; the third submit answered; the first two never.
  ASSERT_TRUE(smpptest::StartRawPeer(
      &raw, R"([{"read":1},{"reply":{"status":0,"body_hex":"736D736300"}},{"read":1},{"read":1},{"read":1},)"
            R"({"send_hex":"0000001580000004000000007FFFFFF0554E4B4E00"},{"reply":{"status":0,"body_hex":"4F4B3300"}},)"
            R"({"pause":6000},{"close":1}])"));
  smsc_port_ = raw.Port();
  QueueMessages(3);
  StartHub("", "WindowSize=3\r\nCommandTimeout=2\r\nRetryDelayAfterAttempts=1\r\nRetryDelay=600\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles().size() == 2 && FilesWithErrorDetail() == 2; }, 30000))
      << QueueFiles().size() << " " << FilesWithErrorDetail() << raw.Output();
  for (const std::string& f : QueueFiles()) {
    std::string text = hub_.Read("Q/" + f);
    EXPECT_NE(text.find("RetryCount=1\r\n"), std::string::npos) << text;
  }
  // The log line of a retry is written just after its file's section.
  std::string out;
  EXPECT_TRUE(WaitUntil([&] { return CountOf(out = Log("SMSOUT-*.LOG"), "Retry Pending - ") == 2; }, 30000))
      << out;
  EXPECT_EQ(CountOf(out, "OK -- " + Link()), 1u) << out;
  EXPECT_NE(out.find("SMSCMsgId=OK3"), std::string::npos) << out;
  EXPECT_EQ(out.find("SMSCMsgId=UNKN"), std::string::npos) << out;
}

}  // namespace
