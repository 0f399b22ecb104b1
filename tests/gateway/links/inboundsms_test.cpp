// The inbound SMS threads on SMS-IN files the tests write: local accounts,
// long messages joined, the age rule, malformed files, the thread kinds.

#include "gateway/links/inboundsms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/gsm7.h"
#include "common/runtime.h"
#include "common/threads.h"
#include "gateway/links/receipts.h"
#include "platform/acct/oxelacct.h"
#include "tests/gateway/links/inbound_fixture.h"

namespace {

constexpr char kLink[] = "SMPP - 127.0.0.1:2775";

using InboundSmsTest = InboundTest;

// GSM 7-bit text packed after a header of header_octets octets, as the SMPP
// library hands parts of long messages over.
std::string PackedGsm(const char* text, int header_octets) {
  uint8_t septets[200];
  int count = 0;
  UTF8ToGSM(text, septets, sizeof septets, &count);
  char hex[400];
  PackGsm7Hex(septets, count, hex, sizeof hex, header_octets);
  return hex;
}

// One part of a long message as the inbound store writes it.
std::string Part(const char* sender, const char* recipient, const char* reference, int count, int part,
                 const char* text) {
  char udh[32];
  std::snprintf(udh, sizeof udh, "050003%s%02X%02X", reference, count, part);
  return std::string("[SMS-IN]\r\nModemName=") + kLink + "\r\nSender=" + sender + "\r\nPhoneNumber=" + recipient +
         "\r\nUDH=" + udh + "\r\nData=" + PackedGsm(text, 6) + "\r\nBinary=1\r\n";
}

TEST_F(InboundSmsTest, UserDataHeadersAreReadWithinTheirStatedLength) {
  struct Case {
    const char* udh;
    bool concatenated;
    unsigned reference, count, part;
    bool ports;
    unsigned destination, source;
  } cases[] = {
      {"0500032A0302", true, 0x2A, 3, 2, false, 0, 0},
      {"060804BEEF0201", true, 0xBEEF, 2, 1, false, 0, 0},
      {"0605040B8423F0", false, 0, 0, 0, true, 2948, 9200},
      {"0405020B84", false, 0, 0, 0, true, 2948, 0},
      // Two elements: ports, then the 8-bit concatenation.
      {"0B0504138813880003070201", true, 7, 2, 1, true, 5000, 5000},
      // The header says 5 octets but the text stops after 2: the rest read 0.
      {"050003", true, 0, 0, 0, false, 0, 0},
      {"05000307", true, 7, 0, 0, false, 0, 0},
      // A length of 3 hides the concatenation element's last octets.
      {"0300030703020100", true, 7, 0, 0, false, 0, 0},
      {"ZZ0003070302", false, 0, 0, 0, false, 0, 0},
      {"", false, 0, 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    InboundUdh u;
    ReadInboundUdh(c.udh, &u);
    EXPECT_EQ(u.Concatenated, c.concatenated) << c.udh;
    EXPECT_EQ(u.Reference, c.reference) << c.udh;
    EXPECT_EQ(u.Count, c.count) << c.udh;
    EXPECT_EQ(u.Part, c.part) << c.udh;
    EXPECT_EQ(u.HasPorts, c.ports) << c.udh;
    EXPECT_EQ(u.DestinationPort, c.destination) << c.udh;
    EXPECT_EQ(u.SourcePort, c.source) << c.udh;
  }
}

TEST_F(InboundSmsTest, MessagesForLocalAccountsMoveIntoTheirQueues) {
  struct Case {
    const char* name;
    const char* routing;         // [Inbound SMS Routing] lines
    const char* recipient;
    const char* extra;           // more lines of the SMS-IN file
    const char* account;         // the queue it lands in; "" = it stays in SMS-IN
  } cases[] = {
      {"table", "alice=+4477*\n", "+447700900001", "", "alice"},
      {"longest pattern", "alice=+44*\nbob=+447*\n", "+447000", "", "bob"},
      {"service type", "alice=+44*\nbob=service_type=WAP\n", "+447000", "ServiceType=wap\r\n", "bob"},
      {"named account with its marker", "", "+1555", "RouteToLocalUser=dave\r\n", "dave"},
      {"named account without a marker", "alice=+1*\n", "+1555", "RouteToLocalUser=carol\r\n", "alice"},
      {"no route", "alice=+4477*\n", "+1555", "", ""},
      {"back into SMS-IN", "~SMSIN=+1*\n", "+1555", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(Data("USERS"));
    testsupport::RemoveTree(Data("SMS-IN"));
    Configure(std::string("[SMSGW]\n[Inbound SMS Routing]\n") + c.routing);
    ResetInboundRoutingCache();
    ForgetWaitingInboundFiles();
    for (const char* a : {"alice", "bob", "dave"}) MakeReceiver(a);
    Inbound("GW00000001.in", std::string("[SMS-IN]\r\nModemName=") + kLink +
                                 "\r\nSender=+4411\r\nPhoneNumber=" + c.recipient + "\r\nData=Hi\\r\\nthere\r\n" +
                                 c.extra);
    int processed = InboundSmsScan(InboundKindRecombine);
    if (c.account[0]) {
      EXPECT_EQ(processed, 1);
      EXPECT_FALSE(InSmsIn("GW00000001.in"));
      std::vector<std::string> queue = AccountQueue(c.account);
      ASSERT_EQ(queue.size(), 1u);
      EXPECT_NE(queue[0].find("Sender=+4411\r\nPhoneNumber=" + std::string(c.recipient) + "\r\nData=Hi\\r\\nthere\r\n"),
                std::string::npos)
          << queue[0];
    } else {
      // No account and no two-way command takes it: it is kept in SMS-IN as
      // an SMS file for other applications, and nothing else is written.
      EXPECT_EQ(processed, 1);
      EXPECT_TRUE(InSmsIn("GW00000001.SMS"));
      EXPECT_EQ(Files("SMS-IN").size(), 1u);
      for (const char* a : {"alice", "bob", "dave"}) EXPECT_TRUE(AccountQueue(a).empty()) << a;
    }
  }
}

TEST_F(InboundSmsTest, AMessageWhoseAccountQueueCannotBeWrittenStays) {
  Configure("[SMSGW]\n[Inbound SMS Routing]\nalice=+44*\n");
  MakeReceiver("alice");
  Put(Data("USERS/alice/Q"), "a file where the queue folder belongs");
  Inbound("GW00000001.in", "[SMS-IN]\r\nSender=+1\r\nPhoneNumber=+4470\r\nData=x\r\n");
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 0);
  EXPECT_EQ(Read(Data("SMS-IN/GW00000001.in")), "[SMS-IN]\r\nSender=+1\r\nPhoneNumber=+4470\r\nData=x\r\n");

  // Once the queue can be written the next scan moves it.
  ASSERT_EQ(unlink(Data("USERS/alice/Q").c_str()), 0);
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  EXPECT_EQ(AccountQueue("alice").size(), 1u);
  EXPECT_FALSE(InSmsIn("GW00000001.in"));
}

TEST_F(InboundSmsTest, AThreePartMessageArrivingOutOfOrderIsJoinedInOrder) {
  Configure("[SMSGW]\n");
  const char* sender = "+44-77 00";  // kept as it is, dash and blank included
  Inbound("GW00000003.in", Part(sender, "1234", "2A", 3, 3, "part three."));
  Inbound("GW00000001.in", Part(sender, "1234", "2A", 3, 1, "Part one, "));
  // Another message of the same sender with the same reference, to another
  // of the gateway's numbers: a set of its own.
  Inbound("GW00000009.in", Part(sender, "5678", "2A", 3, 1, "Other one, "));
  EXPECT_EQ(InboundSmsScan(InboundKindRecombine), 3);
  EXPECT_TRUE(Files("SMS-IN", "*.in").empty());
  EXPECT_EQ(Files("SMS-IN", "*.SAR").size(), 3u);

  // The same part received twice is taken once.
  Inbound("GW00000011.in", Part(sender, "1234", "2A", 3, 1, "Part one, "));
  Inbound("GW00000002.in", Part(sender, "1234", "2A", 3, 2, "part two, "));
  EXPECT_EQ(InboundSmsScan(InboundKindRecombine), 2);
  EXPECT_EQ(Files("SMS-IN", "*.SAR").size(), 1u);  // the other message's part waits
  EXPECT_EQ(Only("SMS-IN", "*.in"), std::string("[SMS-IN]\r\nSender=+44-77 00\r\nPhoneNumber=1234\r\nModemName=") +
                                        kLink + "\r\nData=Part one, part two, part three.\r\n");
  EXPECT_EQ(GetStatsCounter(SMSINQSIZE), 1u);
}

TEST_F(InboundSmsTest, PartsKeepTheirPortsAndBinaryData) {
  Configure("[SMSGW]\n");
  // 8-bit data to port 5000: the joined message keeps the port header and
  // the hex data of both parts.
  const char* head = "[SMS-IN]\r\nSender=+1\r\nPhoneNumber=+2\r\ndcs=4\r\nBinary=1\r\nReceiptRequested=Yes\r\n";
  Inbound("a.in", std::string(head) + "UDH=0B0504138800000003070202\r\nData=CAFE\r\n");
  Inbound("b.in", std::string(head) + "UDH=0B0504138800000003070201\r\nData=BEEF\r\n");
  InboundSmsScan(InboundKindRecombine);
  EXPECT_EQ(Only("SMS-IN", "*.in"),
            "[SMS-IN]\r\nSender=+1\r\nPhoneNumber=+2\r\nUDH=06050413880000\r\ndcs=4\r\nBinary=1\r\n"
            "ReceiptRequested=Yes\r\nData=BEEFCAFE\r\n");
}

TEST_F(InboundSmsTest, APartThatNeverCompletesIsJoinedAfterHalfAnHour) {
  Configure("[SMSGW]\n");
  Inbound("GW00000002.in", Part("+4411", "1234", "07", 3, 2, "middle"));
  InboundSmsScan(InboundKindRecombine);
  InboundSmsScan(InboundKindRecombine);
  ASSERT_EQ(Files("SMS-IN", "*.SAR").size(), 1u);
  EXPECT_TRUE(Files("SMS-IN", "*.in").empty());

  // 29 minutes on the set still waits; past 30 it is joined with what came.
  UseFakeClock(ClockNowMs() + 29LL * 60 * 1000);
  InboundSmsScan(InboundKindRecombine);
  EXPECT_EQ(Files("SMS-IN", "*.SAR").size(), 1u);
  clock_.Advance(2LL * 60 * 1000);
  InboundSmsScan(InboundKindRecombine);
  EXPECT_TRUE(Files("SMS-IN", "*.SAR").empty());
  std::string joined = Only("SMS-IN", "*.in");
  EXPECT_NE(joined.find("Sender=+4411\r\n"), std::string::npos) << joined;
  EXPECT_NE(joined.find("\r\nData=middle\r\n"), std::string::npos) << joined;
}

TEST_F(InboundSmsTest, MalformedFilesAreSetAsideOrRemovedWithoutStoppingTheScan) {
  Configure("[SMSGW]\n");
  Inbound("garbage.in", "not a message at all\r\n");
  Inbound("empty.in", "");
  Inbound("noaddress.in", "[SMS-IN]\r\nData=orphan\r\n");
  Inbound("badudh.in", "[SMS-IN]\r\nSender=+1\r\nPhoneNumber=+2\r\nUDH=ZZ\r\nData=x\r\n");
  Inbound("bigpart.in", "[SMS-IN]\r\nSender=+1\r\nPhoneNumber=+2\r\nUDH=050003FF0000\r\nData=00\r\nBinary=1\r\n");
  Inbound("odd.SAR", "[SMS-IN]\r\nSender=+1\r\n");
  Inbound("+1~2-7-2-3.SAR", "[SMS-IN]\r\nSender=+1\r\n");   // part beyond the count
  Inbound("+1~2-07-2-1.SAR", "[SMS-IN]\r\nSender=+1\r\n");  // not a name this system writes
  Inbound("good.in", "[SMS-IN]\r\nSender=+1\r\nPhoneNumber=+2\r\nRouteToLocalUser=alice\r\nData=ok\r\n");
  MakeReceiver("alice");

  InboundSmsScan(InboundKindRecombine);
  // Text that is no message is kept for the operator, not deleted unread.
  EXPECT_FALSE(InSmsIn("garbage.in"));
  EXPECT_EQ(Read(Data("SMS-IN/garbage.BAD")), "not a message at all\r\n");
  // Empty files and files without addresses go, as does a part of 0 parts
  // once copied (its set of count 0 is then set aside).
  EXPECT_FALSE(InSmsIn("empty.in"));
  EXPECT_FALSE(InSmsIn("noaddress.in"));
  // A header that cannot be read has no elements: the message goes to the
  // two-way commands, and no command takes it.
  EXPECT_TRUE(InSmsIn("badudh.SMS"));
  EXPECT_FALSE(InSmsIn("bigpart.in"));
  EXPECT_EQ(Files("SMS-IN", "*.SAR").size(), 0u);
  EXPECT_EQ(Files("SMS-IN", "*.SMS").size(), 5u);
  EXPECT_TRUE(InSmsIn("odd.SMS"));
  EXPECT_TRUE(InSmsIn("+1~2-7-2-3.SMS"));
  EXPECT_TRUE(InSmsIn("+1~2-07-2-1.SMS"));
  EXPECT_EQ(AccountQueue("alice").size(), 1u);
}

TEST_F(InboundSmsTest, AWaitingFileIsLookedAtAgainAMinuteLaterOrWhenItChanges) {
  // The command's URL cannot be reached: both files wait for their next try.
  const std::string command = "ReceiveSMSCommand1=HELP\thttp://127.0.0.1:" +
                              std::to_string(testsupport::FreeLoopbackPort()) + "/help\n";
  Configure("[SMSGW]\n" + command);
  MakeReceiver("alice");
  FakeClock& clock = UseFakeClock(ClockNowMs());
  const std::string waiting = "[SMS-IN]\r\nSender=+4411\r\nPhoneNumber=+1555\r\nData=HELP\r\n";
  Inbound("GW00000001.in", waiting);
  Inbound("GW00000002.in", waiting);
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 0);
  EXPECT_NE(Read(Data("SMS-IN/GW00000001.in")).find("[ErrorDetail]\r\nRetryCount=1\r\n"), std::string::npos);

  // An account takes the number now; the waiting files are left alone for a
  // minute, unless one is replaced by another file.
  Configure("[SMSGW]\n" + command + "[Inbound SMS Routing]\nalice=+1555\n");
  ResetInboundRoutingCache();
  ASSERT_EQ(unlink(Data("SMS-IN/GW00000002.in").c_str()), 0);
  Inbound("GW00000002.in", waiting + "ServiceType=x\r\n");
  clock.Advance(59 * 1000);
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  EXPECT_TRUE(InSmsIn("GW00000001.in"));
  EXPECT_FALSE(InSmsIn("GW00000002.in"));
  clock.Advance(2 * 1000);
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  EXPECT_FALSE(InSmsIn("GW00000001.in"));
  EXPECT_EQ(AccountQueue("alice").size(), 2u);
}

TEST_F(InboundSmsTest, ACopySetAsideNeverReplacesAnotherFilesCopy) {
  Configure("[SMSGW]\n");
  // x.BAD is the copy of another file named x (x.rct, say).
  Inbound("x.BAD", "another file's copy\r\n");
  Inbound("x.in", "not a message\r\n");
  InboundSmsScan(InboundKindMessages);
  EXPECT_FALSE(InSmsIn("x.in"));
  EXPECT_EQ(Read(Data("SMS-IN/x.BAD")), "another file's copy\r\n");
  EXPECT_EQ(Read(Data("SMS-IN/x-1.BAD")), "not a message\r\n");
  // The copy of an earlier attempt for the same file is taken as written.
  Inbound("x.in", "not a message\r\n");
  InboundSmsScan(InboundKindMessages);
  EXPECT_FALSE(InSmsIn("x.in"));
  EXPECT_EQ(Files("SMS-IN", "x*").size(), 2u);

  // A segment file that cannot be joined keeps an SMS file of its name.
  Inbound("odd.SMS", "kept for another application\r\n");
  Inbound("odd.SAR", "[SMS-IN]\r\nSender=+1\r\n");
  RecombineSARMessages();
  EXPECT_FALSE(InSmsIn("odd.SAR"));
  EXPECT_EQ(Read(Data("SMS-IN/odd.SMS")), "kept for another application\r\n");
  EXPECT_EQ(Read(Data("SMS-IN/odd-1.SMS")), "[SMS-IN]\r\nSender=+1\r\n");
}

TEST_F(InboundSmsTest, EachKindScansItsOwnFilesAndSkipsClaimedOnes) {
  Configure("[SMSGW]\n");
  MakeReceiver("alice");
  const std::string body = "[SMS-IN]\r\nSender=+1\r\nPhoneNumber=+2\r\nRouteToLocalUser=alice\r\nData=x\r\n";
  Inbound("GW00000001.REC", body + "ReceiptFailed=Yes\r\nReceiptMessageId=GW00000077\r\n");
  Inbound("0000002A/GW00000002.in", body);  // a numbered sub-folder
  Inbound("GW00000003.in", body);
  FileClaim held;
  ASSERT_EQ(ClaimFile(Data("SMS-IN/GW00000003.in").c_str(), O_RDWR, &held), ClaimOk);

  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);
  EXPECT_TRUE(InSmsIn("GW00000001.REC"));
  EXPECT_TRUE(InSmsIn("GW00000003.in"));
  EXPECT_EQ(InboundSmsScan(InboundKindReceipts), 1);
  EXPECT_FALSE(InSmsIn("GW00000001.REC"));
  ReleaseClaim(&held);
  EXPECT_EQ(InboundSmsScan(InboundKindMessages), 1);

  std::vector<std::string> queue = AccountQueue("alice");
  ASSERT_EQ(queue.size(), 3u);
  int receipts = 0;
  for (const std::string& q : queue) receipts += q.find("ReceiptFailed=Yes\r\nReceiptMessageId=GW00000077\r\n") != std::string::npos;
  EXPECT_EQ(receipts, 1);
}

TEST_F(InboundSmsTest, SegmentNamesAreSafeForAPath) {
  char name[300];
  FormatSegmentFileName("../../etc/x", "+44 77", 0xBEEF, 3, 2, name, sizeof name);
  EXPECT_EQ(std::strchr(name, '/'), nullptr);
  EXPECT_STREQ(name + std::strlen(name) - 13, "-BEEF-3-2.SAR");
  std::string long_sender(400, '7');
  FormatSegmentFileName(long_sender.c_str(), long_sender.c_str(), 1, 2, 1, name, sizeof name);
  EXPECT_LT(std::strlen(name), 255u);
}

TEST_F(InboundSmsTest, TheThreadsStartInOrderWorkAndStop) {
  Configure("[SMSGW]\n");
  MakeReceiver("alice");
  ASSERT_TRUE(SMSCMessageIdAdd(kLink, "S1", "GW000000AA", "alice", "+4411", "+4477"));
  StartInboundThreads(true, 2);
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), 6);

  Inbound("GW00000001.in", "[SMS-IN]\r\nSender=+1\r\nPhoneNumber=+2\r\nRouteToLocalUser=alice\r\nData=x\r\n");
  Inbound("GW00000002.rct", std::string("[SMS-IN]\r\nModemName=") + kLink +
                                "\r\nSender=+4477\r\nPhoneNumber=1234\r\nData=id:S1 stat:DELIVRD\r\n"
                                "ReceiptDelivered=Yes\r\nReceiptMessageId=S1\r\n");
  SetInboundEvent(InboundEvent::Message);
  for (int i = 0; i < 300 && AccountQueue("alice").size() < 2; ++i) usleep(100000);
  EXPECT_EQ(AccountQueue("alice").size(), 2u);

  Runtime.ShutdownRequested.store(1);
  for (int i = 0; i < 300 && Runtime.ActiveThreadCount.load() > 0; ++i) usleep(100000);
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), 0);
  Runtime.ShutdownRequested.store(0);
}

}  // namespace
