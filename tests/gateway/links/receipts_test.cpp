// Receipts that carry the SMSC's message id: mapped through the SMSC
// message-id store to the submitted message and its account, looked up again
// on a schedule while unknown, and handed on once.

#include "gateway/links/receipts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway/links/inboundsms.h"
#include "platform/acct/oxelacct.h"
#include "tests/gateway/links/inbound_fixture.h"

namespace {

constexpr char kLink[] = "SMPP - 127.0.0.1:2775";

class ReceiptTest : public InboundTest {
 protected:
  // An rct file as the inbound store writes it for a receipt whose id the
  // link could not map: sender and recipient as the SMSC gave them.
  void Receipt(const std::string& name, const std::string& smsc_id, const std::string& text) {
    Inbound(name, std::string("[SMS-IN]\r\nModemName=") + kLink + "\r\nSender=+447700900123\r\nPhoneNumber=1234\r\n" +
                      "Data=" + text + "\r\nReceiptDelivered=Yes\r\nReceiptMessageId=" + smsc_id + "\r\n");
  }
};

TEST_F(ReceiptTest, TheReceiptTextIdIsReplacedWhateverTheLengths) {
  struct Case {
    const char* text;
    const char* id;
    const char* expected;
  } cases[] = {
      {"id:4711 sub:001 dlvrd:001", "GW0000ABCD", "id:GW0000ABCD sub:001 dlvrd:001"},
      {"ID:0123456789ABCDEF sub:001", "G1", "ID:G1 sub:001"},
      {"id:", "G1", "id:G1"},
      {"id:x\tstat:DELIVRD", "G1", "id:G1\tstat:DELIVRD"},
      {"stat:DELIVRD id:4711", "G1", "stat:DELIVRD id:4711"},
  };
  for (const Case& c : cases) {
    char text[64];
    std::strcpy(text, c.text);
    ReplaceReceiptTextId(text, sizeof text, c.id);
    EXPECT_STREQ(text, c.expected) << c.text;
  }
  // The text stays within its buffer.
  char small[16] = "id:1 sub:001 ok";
  ReplaceReceiptTextId(small, sizeof small, "GW0000ABCDEF");
  EXPECT_STREQ(small, "id:GW0000ABCDEF");
}

TEST_F(ReceiptTest, AKnownIdReachesTheSubmittingAccountWithTheGatewayId) {
  Configure("[SMSGW]\n");
  MakeReceiver("alice");
  ASSERT_TRUE(SMSCMessageIdAdd(kLink, "0A1B2C3D4E5F60718293", "GW0000ABCD", "alice", "+4411", "+447700900123"));
  Receipt("GW00000001.rct", "0A1B2C3D4E5F60718293", "id:0A1B2C3D4E5F60718293 sub:001 dlvrd:001 stat:DELIVRD");

  EXPECT_EQ(InboundReceiptScan(), 1);
  EXPECT_FALSE(InSmsIn("GW00000001.rct"));
  std::vector<std::string> queue = AccountQueue("alice");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0],
            std::string("[SMS]\r\nSender=+447700900123\r\nPhoneNumber=+4411\r\n"
                        "Data=id:GW0000ABCD sub:001 dlvrd:001 stat:DELIVRD\r\npid=00\r\ndcs=00\r\nBinary=0\r\n"
                        "ReceiptDelivered=Yes\r\nReceiptMessageId=GW0000ABCD\r\nModemName=") +
                kLink + "\r\n");
  // One SMSIN line, with the gateway's id and the SMSC's id in full.
  std::string log = SmsInLog();
  EXPECT_EQ(Count(log, "SMSCReceiptMsgId=GW0000ABCD"), 1u) << log;
  EXPECT_EQ(Count(log, "0A1B2C3D4E5F60718293"), 1u) << log;
}

TEST_F(ReceiptTest, AnUnknownIdIsLookedUpOnScheduleThenHandedOnWithTheSMSCsId) {
  Configure("[SMSGW]\n");
  FakeClock& clock = UseFakeClock();
  Receipt("GW00000001.rct", "NOBODY", "id:NOBODY sub:001 dlvrd:001");

  // A retry section after each failed lookup; the n-th retry waits n minutes.
  const int64_t kMinute = 60 * 1000;
  struct Step {
    int64_t advance_ms;
    const char* retry_count;  // what the file then holds; null: handed on
  } steps[] = {
      {0, "RetryCount=1"},           {30 * 1000, "RetryCount=1"},      {31 * 1000, "RetryCount=2"},
      {kMinute, "RetryCount=2"},     {kMinute, "RetryCount=3"},        {2 * kMinute, "RetryCount=3"},
      {kMinute, nullptr},
  };
  for (const Step& s : steps) {
    clock.Advance(s.advance_ms);
    InboundReceiptScan();
    if (!s.retry_count) break;
    std::string text = Read(Data("SMS-IN/GW00000001.rct"));
    EXPECT_NE(text.find(std::string("[ErrorDetail]\r\n") + s.retry_count + "\r\nLastRetryTime="), std::string::npos)
        << text;
    EXPECT_EQ(Count(text, "[ErrorDetail]"), 1u);
    EXPECT_EQ(SmsInLog(), "");
  }
  // No account and no two-way command takes it: it is kept in SMS-IN as an
  // SMS file for other applications, with the SMSC's id, logged once.
  EXPECT_FALSE(InSmsIn("GW00000001.rct"));
  std::string in = Only("SMS-IN", "*.SMS");
  EXPECT_NE(in.find("Data=id:NOBODY sub:001 dlvrd:001\r\n"), std::string::npos) << in;
  EXPECT_NE(in.find("ReceiptDelivered=Yes\r\nReceiptMessageId=NOBODY\r\n"), std::string::npos) << in;
  EXPECT_EQ(in.find("ErrorDetail"), std::string::npos) << in;
  EXPECT_EQ(Count(SmsInLog(), "NOBODY"), 2u);  // the text and the receipt id of one line
  EXPECT_EQ(GetStatsCounter(SMSINQSIZE), 0u);
  EXPECT_TRUE(Files("SMS-IN", "*.in").empty());
}

TEST_F(ReceiptTest, AnIdStoredAfterTheFirstLookupIsMappedAtTheNext) {
  Configure("[SMSGW]\n");
  MakeReceiver("bob");
  FakeClock& clock = UseFakeClock();
  Receipt("GW00000001.rct", "LATE1", "id:LATE1 stat:DELIVRD");
  InboundReceiptScan();
  ASSERT_TRUE(InSmsIn("GW00000001.rct"));
  ASSERT_TRUE(SMSCMessageIdAdd(kLink, "LATE1", "GW00000BEE", "bob", "+4422", "+447700900123"));
  clock.Advance(61 * 1000);
  EXPECT_EQ(InboundReceiptScan(), 1);
  std::vector<std::string> queue = AccountQueue("bob");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_NE(queue[0].find("Data=id:GW00000BEE stat:DELIVRD\r\n"), std::string::npos) << queue[0];
  // The retry section stays behind with the rct file.
  EXPECT_EQ(queue[0].find("ErrorDetail"), std::string::npos) << queue[0];
}

TEST_F(ReceiptTest, AMappedReceiptForAnAccountThatTakesNoMessagesStaysInSmsIn) {
  Configure("[SMSGW]\n");
  ASSERT_TRUE(SMSCMessageIdAdd(kLink, "S9", "GW00000009", "webuser", "+4433", "+447700900123"));
  Receipt("GW00000001.rct", "S9", "id:S9 stat:UNDELIV");
  EXPECT_EQ(InboundReceiptScan(), 1);
  std::string in = Only("SMS-IN", "*.SMS");
  EXPECT_NE(in.find("PhoneNumber=+4433\r\nData=id:GW00000009 stat:UNDELIV\r\n"), std::string::npos) << in;
  EXPECT_NE(in.find("ReceiptMessageId=GW00000009\r\n"), std::string::npos) << in;
  EXPECT_EQ(Count(SmsInLog(), "GW00000009"), 2u);
}

TEST_F(ReceiptTest, AReceiptWhoseAccountQueueCannotBeWrittenStaysUnlogged) {
  Configure("[SMSGW]\n");
  MakeReceiver("alice");
  Put(Data("USERS/alice/Q"), "in the way");
  ASSERT_TRUE(SMSCMessageIdAdd(kLink, "S1", "GW00000001", "alice", "+4411", "+447700900123"));
  Receipt("GW00000005.rct", "S1", "id:S1 stat:DELIVRD");
  EXPECT_EQ(InboundReceiptScan(), 0);
  EXPECT_EQ(InboundReceiptScan(), 0);
  EXPECT_TRUE(InSmsIn("GW00000005.rct"));
  EXPECT_EQ(SmsInLog(), "");
  ASSERT_EQ(unlink(Data("USERS/alice/Q").c_str()), 0);
  EXPECT_EQ(InboundReceiptScan(), 1);
  EXPECT_EQ(AccountQueue("alice").size(), 1u);
  EXPECT_EQ(Count(SmsInLog(), "GW00000001"), 2u);
}

TEST_F(ReceiptTest, MalformedReceiptFilesNeverStopTheScan) {
  Configure("[SMSGW]\n");
  MakeReceiver("alice");
  ASSERT_TRUE(SMSCMessageIdAdd(kLink, "S1", "GW00000001", "alice", "+4411", "+447700900123"));
  Inbound("a.rct", "");                            // a receipt whose delete failed
  Inbound("b.rct", "\x01\x02 no section\r\n");     // no message in it
  Inbound("c.rct", "[SMS-IN]\r\nSender=+1\r\nReceiptDelivered=Yes\r\n");  // no id at all
  Receipt("d.rct", "S1", "id:S1 stat:DELIVRD");
  InboundReceiptScan();
  EXPECT_FALSE(InSmsIn("a.rct"));
  EXPECT_FALSE(InSmsIn("b.rct"));
  EXPECT_TRUE(InSmsIn("b.BAD"));
  EXPECT_FALSE(InSmsIn("c.rct"));  // nothing to map: handed on at once
  EXPECT_FALSE(InSmsIn("d.rct"));
  EXPECT_EQ(AccountQueue("alice").size(), 1u);
  EXPECT_EQ(Files("SMS-IN", "*.SMS").size(), 1u);  // c: no command takes it
}

}  // namespace
