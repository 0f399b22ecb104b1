// The link sender's side of a driver's answers: each answer becomes the
// message's outcome exactly as in the synchronous loop, an answer twice or
// for a ticket never offered changes nothing, and a driver that stops
// without answering leaves every file it was given for the next connection.

#include "gateway/links/linkoutcomes.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "store/counters.h"
#include "gateway/links/linkwake.h"
#include "gateway/links/smppdriver.h"
#include "platform/files.h"
#include "tests/gateway/links/links_fixture.h"

namespace {

// These tests drive LinkOutcomes without a driver or a connection. A queue file is claimed and
// loaded into a LinkMessage, Hold takes the message and returns a ticket, and the test then
// answers with that ticket the way a driver would. The results are read from what is left behind:
// the queue folder, the counters, and the wake object that the fixture shares with LinkOutcomes. A
// message must be held before it can be answered, and the last test destroys LinkOutcomes with
// messages still held.
constexpr char kLink[] = "SMPP - 127.0.0.1:2775";

class OutcomesTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    // The base SetUp has to come first, because Configure writes SMSGW.INI into the data folder
    // chosen there.
    LinkRulesTest::SetUp();
    Configure(std::string("[SMSGW]\nModem1=") + kLink + "\nRetryMaxAttempts=5\nSMPPRejectErrorCodes=0x45\n[" +
              kLink + "]\nSenderAddress=12345\n");
  }
  // A queue file claimed and loaded as the link thread prepares it.
  std::unique_ptr<LinkMessage> Claimed(const std::string& name, const std::string& body) {
    auto msg = std::make_unique<LinkMessage>();
    Put(Data("Q/" + name), "[SMS]\r\n" + body);
    std::snprintf(msg->FolderPath, sizeof msg->FolderPath, "%s", Data("Q/").c_str());
    std::snprintf(msg->FileName, sizeof msg->FileName, "%s", name.c_str());
    std::snprintf(msg->FilePath, sizeof msg->FilePath, "%s", Data("Q/" + name).c_str());
    // The claim is stored inside the message, so it moves into Hold with it and the tests never
    // release it themselves.
    EXPECT_EQ(ClaimFile(msg->FilePath, O_RDWR, &msg->Claim), ClaimOk);
    LoadSMSMessage(msg->Claim.fd, &msg->Message);
    // The id is the file name up to its first dot, so GW0000000A.req gives GW0000000A.
    std::snprintf(msg->GatewayMessageId, sizeof msg->GatewayMessageId, "%s", name.substr(0, name.find('.')).c_str());
    std::snprintf(msg->SenderUsed, sizeof msg->SenderUsed, "12345");
    return msg;
  }
  bool Exists(const std::string& rel) { return testsupport::FileExists(Data(rel)); }
  LinkWake wake_;
};

TEST_F(OutcomesTest, EachStatusEndsAsTheSynchronousLoopWouldEndIt) {
  struct {
    int status;
    int retry_count;
  } kCases[] = {{0x45, 0}, {0x58, 4}, {0x58, 9}, {0x14, 7}, {0x0B, 0}, {0x0A, 0}, {0x66, 0},
                {-3, 0},   {-2, 4},   {-2, 5},   {0x08, 1}, {0x08, 0}, {0x45, 3}};
  LinkOutcomes outcomes(kLink, &wake_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status << ", attempts " << c.retry_count);
    std::string body = "PhoneNumber=+1555\r\nData=x\r\n";
    if (c.retry_count) {
      body += "[ErrorDetail]\r\nRetryCount=" + std::to_string(c.retry_count) + "\r\nLastRetryTime=20000101000000\r\n";
    }
    auto msg = Claimed("GW0000000A.req", body);
    // The verdict must be asked for before Hold, since the message and its claimed descriptor are
    // moved away in the next statement. It comes from the rule function itself, so the table lists
    // no expected outcome.
    const bool permanent = IsPermanentSmppResult(c.status, msg->Claim.fd, kLink, c.retry_count, 5);
    const LinkTicket ticket = outcomes.Hold(std::move(msg), 5);
    outcomes.Failed(ticket, ClassifySmppStatus(c.status), c.status, "SMPP error");
    EXPECT_EQ(wake_.WaitFor(-1, 0), LinkWake::Woken::Signal);  // the sender hears of it
    if (permanent) {
      EXPECT_FALSE(Exists("Q/GW0000000A.req"));
      EXPECT_TRUE(Exists("Q/GW0000000A.ERR"));
      // Each case reuses the same file name, so whatever the case left must go before the next
      // one.
      unlink(Data("Q/GW0000000A.ERR").c_str());
    } else {
      const std::string text = Read(Data("Q/GW0000000A.req"));
      // A count of 4 must become 5, and a file that had no [ErrorDetail] section must gain one
      // with RetryCount=1.
      EXPECT_NE(text.find("[ErrorDetail]\r\nRetryCount=" + std::to_string(c.retry_count + 1) + "\r\n"),
                std::string::npos)
          << text;
      FileClaim again;
      EXPECT_EQ(ClaimFile(Data("Q/GW0000000A.req").c_str(), O_RDWR, &again), ClaimOk);  // released
      ReleaseClaim(&again);
      unlink(Data("Q/GW0000000A.req").c_str());
    }
  }
  EXPECT_EQ(outcomes.Held(), 0u);
}

TEST_F(OutcomesTest, AnAnswerTwiceOrForATicketNeverOfferedChangesNothing) {
  LinkOutcomes outcomes(kLink, &wake_);
  const LinkTicket ticket = outcomes.Hold(Claimed("GW00000001.req", "PhoneNumber=+1555\r\nData=x\r\n"), 5);
  const LinkTicket other = outcomes.Hold(Claimed("GW00000002.req", "PhoneNumber=+1556\r\nData=y\r\n"), 5);
  // The counter may already hold earlier sends, so only the difference from here is compared.
  const uint32_t sent = GetStatsCounter(SMSSENT);
  outcomes.Sent(ticket, "M1");
  outcomes.Sent(ticket, "M1");
  // The ticket was used up by the first Sent, so even a permanent failure must not produce an .ERR
  // file now.
  outcomes.Failed(ticket, FailureClass::Permanent, 0x0B, "late");
  outcomes.Sent(LinkTicket{12345}, "M9");
  outcomes.Failed(LinkTicket{12346}, FailureClass::Temporary, -3, "never offered");
  outcomes.GiveBack(LinkTicket{12347});
  EXPECT_EQ(GetStatsCounter(SMSSENT) - sent, 1u);
  EXPECT_FALSE(Exists("Q/GW00000001.req"));
  EXPECT_FALSE(Exists("Q/GW00000001.ERR"));
  EXPECT_EQ(Read(Data("Q/GW00000002.req")), "[SMS]\r\nPhoneNumber=+1556\r\nData=y\r\n");  // untouched
  EXPECT_EQ(outcomes.Held(), 1u);
  EXPECT_EQ(outcomes.Find(other)->Message.PhoneNumber, std::string("+1556"));
  EXPECT_EQ(outcomes.Find(ticket), nullptr);
}

TEST_F(OutcomesTest, ADriverThatStopsWithoutAnsweringLeavesEveryFileForTheNextConnection) {
  const uint32_t sent = GetStatsCounter(SMSSENT);
  {
    // The inner scope ends the life of LinkOutcomes before the files are checked, so its
    // destructor has to give up the three claims.
    LinkOutcomes outcomes(kLink, &wake_);
    for (int i = 1; i <= 3; ++i) {
      outcomes.Hold(Claimed("GW0000000" + std::to_string(i) + ".req", "PhoneNumber=+1555\r\nData=x\r\n"), 5);
    }
    EXPECT_EQ(outcomes.Held(), 3u);
  }
  for (int i = 1; i <= 3; ++i) {
    const std::string path = Data("Q/GW0000000" + std::to_string(i) + ".req");
    EXPECT_EQ(Read(path), "[SMS]\r\nPhoneNumber=+1555\r\nData=x\r\n");  // no attempt counted
    FileClaim again;
    // Claiming succeeds only if the destructor let go of the file.
    EXPECT_EQ(ClaimFile(path.c_str(), O_RDWR, &again), ClaimOk);
    ReleaseClaim(&again);
  }
  EXPECT_EQ(GetStatsCounter(SMSSENT), sent);
}

}  // namespace
