// Received messages and receipts stored into SMS-IN, account queues and the
// outbound queue; the inbound routing table; rejection receipts.

#include "gateway/links/inboundstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/counters.h"
#include "store/queuefile.h"
#include "platform/files.h"
#include "tests/gateway/links/links_fixture.h"
#include "tests/store/golden.h"

namespace {

// Drives received messages, receipts and loaded records through the inbound store and then reads
// back the files it wrote, byte for byte where the text is fixed. A test first writes the
// configuration with Configure and the account markers with MakeReceiver, then calls Receive or a
// store function, and looks for the result in SMS-IN, an account's queue or the outbound queue.
// The routing cache and the inbound events outlive a single test, so SetUp clears both; a test
// that changes the routing table midway has to reset the cache or move the clock past its
// lifetime.
class InboundStoreTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    ResetInboundRoutingCache();
    // Drain events left set by another test of this process.
    WaitInboundEvent(InboundEvent::Message, 0);
    WaitInboundEvent(InboundEvent::Receipt, 0);
  }

  // The files of a folder of the data folder matching the pattern.
  std::vector<std::string> Files(const std::string& folder, const char* pattern = "*") {
    return ListFolder(Data(folder).c_str(), pattern, EntryKind::Files);
  }
  // The text of the only file of the folder matching the pattern.
  std::string Only(const std::string& folder, const char* pattern = "*") {
    std::vector<std::string> files = Files(folder, pattern);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // With no file the result is an empty string and the caller's own comparison fails as well.
    EXPECT_EQ(files.size(), 1u) << folder << " " << pattern;
    return files.empty() ? "" : Read(Data(folder + "/" + files[0]));
  }
  // ProcessInboundSMS takes the extra parameters in a buffer it can write to (the reroute test
  // gets its answer there), so the literal is copied first. A null extra_text is passed on as
  // null, not as an empty string.
  void Receive(const char* link, const char* sender, const char* recipient, const char* udh,
               const char* data, int pid, int dcs, int32_t flags, int binary, const char* id,
               const char* extra_text = nullptr) {
    char extra[kInboundExtraParametersSize] = "";
    if (extra_text) std::snprintf(extra, sizeof extra, "%s", extra_text);
    ProcessInboundSMS(link, sender, recipient, udh, data, pid, dcs, flags, binary, id,
                      extra_text ? extra : nullptr);
  }
  // The empty RECV.FLG file is what lets an account receive; without it the store passes the
  // account over.
  void MakeReceiver(const std::string& account) { Put(Data("USERS/" + account + "/RECV.FLG"), ""); }
  // The text of the only file in an account's queue (its numbered
  // sub-folders included).
  std::string OnlyInAccount(const std::string& account) {
    // Queue files may lie in the queue folder itself or one level down in a sub-folder, so both
    // places are searched before the count is checked.
    std::vector<std::string> found;
    std::string queue = "USERS/" + account + "/Q";
    for (const std::string& f : Files(queue, "*.req")) found.push_back(queue + "/" + f);
    for (const std::string& sub : ListFolder(Data(queue).c_str(), "*", EntryKind::Folders)) {
      for (const std::string& f : Files(queue + "/" + sub, "*.req")) found.push_back(queue + "/" + sub + "/" + f);
    }
    EXPECT_EQ(found.size(), 1u) << account;
    return found.empty() ? "" : Read(Data(found[0]));
  }
};

// The id decides the kind of file: a receipt that carries one becomes a .rec file and sets the
// Receipt event, one with an empty id becomes a .in file and sets the Message event. Both raise
// SMSINQSIZE.
TEST_F(InboundStoreTest, ReceiptsWithTheGatewayIdBecomeRecFilesAndWakeTheReceiptThread) {
  Configure("[SMSGW]\n");
  Receive("SMPP - 127.0.0.1:2775", "+447700900001", "1234", "", "id:A1 stat:UNDELIV", 0, 0,
          SMSFlagReceipt | SMSFlagFailed, 0, "A1");
  EXPECT_EQ(Only("SMS-IN", "*.rec"),
            "[SMS-IN]\r\nModemName=SMPP - 127.0.0.1:2775\r\nSender=+447700900001\r\n"
            "PhoneNumber=1234\r\nData=id:A1 stat:UNDELIV\r\nReceiptFailed=Yes\r\n"
            "ReceiptMessageId=A1\r\n");
  // A wait of 0 ms only polls: 1 means the event was set, and that same call clears it.
  EXPECT_EQ(WaitInboundEvent(InboundEvent::Receipt, 0), 1);
  EXPECT_EQ(WaitInboundEvent(InboundEvent::Receipt, 0), 0);  // auto-reset
  EXPECT_EQ(WaitInboundEvent(InboundEvent::Message, 0), 0);
  EXPECT_EQ(GetStatsCounter(SMSINQSIZE), 1u);
  EXPECT_EQ(GetStatsCounter(SMSRECEIVED), 1u);

  // Without an id the receipt is an ordinary inbound file.
  Receive("SMPP - 127.0.0.1:2775", "+447700900001", "1234", "", "x", 0, 0,
          SMSFlagReceipt | SMSFlagDelivered, 0, "");
  EXPECT_NE(Only("SMS-IN", "*.in").find("ReceiptDelivered=Yes"), std::string::npos);
  EXPECT_EQ(WaitInboundEvent(InboundEvent::Message, 0), 1);
}

// ResolveReceiptID=Yes turns the receipt into a .rct file. It is counted in SMSRCPTQSIZE and
// leaves SMSINQSIZE alone, so the two queue sizes do not overlap.
TEST_F(InboundStoreTest, ReceiptsWhoseIdMustBeResolvedBecomeRctFiles) {
  Configure("[SMSGW]\n");
  Receive("SMPP - s", "+1", "2", "", "d", 0, 0, SMSFlagReceipt | SMSFlagInTransit, 0, "SMSC77",
          "ReceiptMsgIdOrig=SMSC77; ResolveReceiptID=Yes");
  EXPECT_NE(Only("SMS-IN", "*.rct").find("ReceiptIntransit=Yes\r\nReceiptMessageId=SMSC77\r\n"),
            std::string::npos);
  EXPECT_EQ(GetStatsCounter(SMSRCPTQSIZE), 1u);
  EXPECT_EQ(GetStatsCounter(SMSINQSIZE), 0u);
}

// Single-line fields and message text treat line breaks differently. In Sender the CR and LF are
// dropped, so "SubmitUser=evil" stays part of the sender's value and cannot start a line of its
// own. In Data they are kept as the escapes \r and \n, and a backslash is doubled so that reading
// can undo it.
TEST_F(InboundStoreTest, MessageFieldsAndKnownOptionsAreWrittenOnTheirOwnLines) {
  Configure("[SMSGW]\n[SMPPOptions]\nfoo=0x1400,String\n");
  // Just foo is defined under [SMPPOptions], so SMPPOption_bar is dropped. Items are separated by
  // semicolons, with or without a blank after them.
  Receive("SMPP - s", "+44770\r\nSubmitUser=evil", "5555", "050003010201", "two\r\nlines\\", 0x7F,
          0, SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested, 0, nullptr,
          "ServiceType=WAP; SMPPOption_foo=1;SMPPOption_bar=2; ReceivedSMSC=+4479");
  std::string text = Only("SMS-IN", "*.in");
  // The pid is written as two hex digits, and the values that are 0 here, dcs and Binary, get no
  // line.
  EXPECT_EQ(text,
            "[SMS-IN]\r\nModemName=SMPP - s\r\nSender=+44770SubmitUser=evil\r\nPhoneNumber=5555\r\n"
            "UDH=050003010201\r\npid=7F\r\nData=two\\r\\nlines\\\\\r\nReceiptRequested=Yes\r\n"
            "NonDelReceiptRequested=Yes\r\nServiceType=WAP\r\nSMPPOptions=SMPPOption_foo=1\r\n"
            "ReceivedSMSC=+4479\r\n");
  // The store's own reader gets the text back.
  std::vector<std::string> files = Files("SMS-IN", "*.in");
  int fd = open(Data("SMS-IN/" + files[0]).c_str(), O_RDONLY);
  SMSMessageRecord m;
  LoadSMSMessage(fd, &m);
  close(fd);
  EXPECT_STREQ(m.Data, "two\r\nlines\\");
  EXPECT_EQ(m.PID, 0x7F);
  // An empty SubmitUser proves that the line break in the sender did not create a field for the
  // reader either.
  EXPECT_STREQ(m.SubmitUser, "");
}

TEST_F(InboundStoreTest, LocalAccountsTakeTheirMessagesWhenTheyCanReceive) {
  // bob has no marker yet, so the link's RouteLocal does not catch the first message either, and
  // it ends up in SMS-IN.
  Configure("[SMSGW]\n[SMPP - s]\nRouteLocal=bob\n");
  // RouteToLocalUser of an account without its marker: the table decides,
  // and it is empty, so the message goes to SMS-IN.
  Receive("SMPP - s", "+1", "+447700", "", "to alice", 0, 0, 0, 0, nullptr,
          "RouteToLocalUser=alice");
  EXPECT_EQ(Files("SMS-IN").size(), 1u);
  EXPECT_TRUE(Files("USERS/alice/Q").empty());

  MakeReceiver("alice");
  Receive("SMPP - s", "+1", "+447700", "", "to alice", 0, 0, 0, 0, nullptr,
          "RouteToLocalUser=alice");
  // A file in an account's queue starts with [SMS], not [SMS-IN], and has the extension .req.
  EXPECT_EQ(OnlyInAccount("alice"),
            "[SMS]\r\nModemName=SMPP - s\r\nSender=+1\r\nPhoneNumber=+447700\r\n"
            "Data=to alice\r\nRouteToLocalUser=alice\r\n");
  EXPECT_EQ(GetStatsCounter(SMSINQSIZE), 1u);  // only the SMS-IN file counts

  // The link's RouteLocal names the account of everything it receives.
  MakeReceiver("bob");
  Receive("SMPP - s", "+1", "+447700", "", "to bob", 0, 0, 0, 0, nullptr);
  EXPECT_NE(OnlyInAccount("bob").find("RouteToLocalUser=bob"), std::string::npos);

  // The SMSOUT log shows the delivery to the account.
  std::vector<std::string> logs = Files("LOGS", "SMSOUT-*.LOG");
  // ASSERT stops the test here, since logs[0] is read next.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(Read(Data("LOGS/" + logs[0])).find("OK -- LocalUser:alice"), std::string::npos);
}

TEST_F(InboundStoreTest, MMSNotificationsStayInboundWhenTheLinkReceivesMMS) {
  Configure("[SMSGW]\n[SMPP - s]\nRouteLocal=bob\nReceiveMMS=Yes\n");
  MakeReceiver("bob");
  // The header names destination port 0x0B84 = 2948, the WAP push port. With ReceiveMMS=Yes such a
  // message stays in SMS-IN although RouteLocal names bob and bob has his marker.
  Receive("SMPP - s", "+1", "+2", "0605040B8423F0", "00", 0, 4, 0, 1, nullptr);
  EXPECT_EQ(Files("SMS-IN").size(), 1u);
  EXPECT_TRUE(Files("USERS/bob/Q").empty());
}

// ReRouteReceived turns a received message into an outbound one in Q, with the named link as its
// SMSCRoute. The extra buffer works both ways: its items are read for the file, then it is
// overwritten with the id of the queued message.
TEST_F(InboundStoreTest, ReroutedMessagesGoBackToTheOutboundQueue) {
  Configure("[SMSGW]\n[SMPP - in]\nReRouteReceived=SMPP - out\n");
  char extra[kInboundExtraParametersSize] = "ServiceType=X";
  ProcessInboundSMS("SMPP - in", "+4477", "+31600", "050003AB0302", "part two", 0, 0, 0, 0, nullptr,
                    extra, sizeof extra);
  std::vector<std::string> files = Files("Q", "*.req");
  ASSERT_EQ(files.size(), 1u);
  // The name is built from the sender and the concatenation header: 050003AB0302 holds reference
  // AB, count 3 and part 2, which gives "ab-3-2" after the sender.
  EXPECT_EQ(files[0], "SAR-+4477-ab-3-2.req");
  EXPECT_EQ(Read(Data("Q/" + files[0])),
            "[SMS]\r\nSMSCRoute=SMPP - out\r\nSender=+4477\r\nPhoneNumber=+31600\r\n"
            "UDH=050003AB0302\r\nData=part two\r\nServiceType=X\r\n");
  // The id is the file name without its extension, so whoever calls can report it back to the
  // sending side.
  EXPECT_STREQ(extra, "SMSCMsgId=SAR-+4477-ab-3-2");
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), 1u);

  // The same part name taken by another message: the part still goes out,
  // under a name of its own.
  ProcessInboundSMS("SMPP - in", "+4477", "+31600", "050003AB0302", "other", 0, 0, 0, 0, nullptr,
                    extra, sizeof extra);
  // Two files prove that the second part did not overwrite the first one.
  EXPECT_EQ(Files("Q", "*.req").size(), 2u);

  // "any" lets whichever link takes it send it.
  Configure("[SMSGW]\n[SMPP - in]\nReRouteReceived=Any\n");
  ProcessInboundSMS("SMPP - in", "+1", "+2", "", "plain", 0, 0, 0, 0, nullptr, nullptr, 0);
  int plain = 0;
  // The name of the new file is not known, and the two parts from before are still in Q, so the
  // message is found by its text.
  for (const std::string& f : Files("Q", "*.req")) {
    std::string text = Read(Data("Q/" + f));
    if (text.find("Data=plain") == std::string::npos) continue;
    ++plain;
    EXPECT_EQ(text.find("SMSCRoute"), std::string::npos);
  }
  EXPECT_EQ(plain, 1);
}

// Among matching number patterns the longest wins: +447700 fits "+44*" and "+447*" and goes to
// acct2. "+3?6*" and "+316*" are equally long, so the earlier entry, acct3, takes +31600. A
// service-type match beats number patterns of whatever length, and a "!" item that matches rules
// its entry out.
TEST_F(InboundStoreTest, RoutingTableChoosesTheAccount) {
  Configure(
      "[SMSGW]\n[Inbound SMS Routing]\n"
      "acct1=+44*\nacct2=+447*\nacct3=+3?6*\nacct3b=+316*\n"
      "acct4=!+4478*,+4479*\nacct5=service_type=WAP\nacct6=!service_type=X*, +1*\n");
  struct {
    const char* recipient;
    const char* service_type;
    const char* account;
  } kCases[] = {
      {"+447700", "", "acct2"},      // the longer pattern wins
      {"+448800", "", "acct1"},
      {"+31600", "", "acct3"},       // equal lengths: the earlier entry
      {"+447900", "", "acct4"},      // "+4479*" is longer than "+447*"
      {"+447700", "wap", "acct5"},   // a service-type match discards earlier choices
      {"+1555", "", "acct6"},
      {"+1555", "XYZ", ""},          // excluded by service type
      {"+999", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.recipient) + "/" + c.service_type);
    char account[kLocalAccountSize];
    // Without a match the result is 0 and the account is an empty string, so an old value in the
    // buffer does not survive.
    EXPECT_EQ(FindLocalUserRoute(c.recipient, c.service_type, "", account, sizeof account),
              c.account[0] ? 1 : 0);
    EXPECT_STREQ(account, c.account);
  }
  // An entry with an exclusion never takes what it excludes.
  Configure("[SMSGW]\n[Inbound SMS Routing]\nacct4=!+4477*,+44*\n");
  // The table is cached, so without this reset the lookups below would still use the entries from
  // above.
  ResetInboundRoutingCache();
  char account[kLocalAccountSize];
  // +447700 fits "+44*" as well, but the exclusion is decisive even though another item of the
  // entry matches.
  EXPECT_EQ(FindLocalUserRoute("+447700", "", nullptr, account, sizeof account), 0);
  EXPECT_EQ(FindLocalUserRoute("+447800", "", nullptr, account, sizeof account), 1);
  EXPECT_STREQ(account, "acct4");

  // "~SMSIN" qualifies without a marker; an account needs its marker.
  EXPECT_EQ(FindLocalUserRoute("+1", "", "~smsin", account, sizeof account), 1);
  EXPECT_STREQ(account, "~smsin");
  MakeReceiver("carol");
  EXPECT_EQ(FindLocalUserRoute("+1", "", "carol", account, sizeof account), 1);
  EXPECT_STREQ(account, "carol");
}

TEST_F(InboundStoreTest, RoutingTableChangesAreSeenWithinFifteenSeconds) {
  FakeClock& clock = UseFakeClock();
  Configure("[SMSGW]\n[Inbound SMS Routing]\nold=+1*\n");
  char account[kLocalAccountSize];
  // This first lookup loads the table into the cache, and its age counts from here.
  EXPECT_EQ(FindLocalUserRoute("+1555", "", "", account, sizeof account), 1);
  EXPECT_STREQ(account, "old");
  Configure("[SMSGW]\n[Inbound SMS Routing]\nnew=+1*\n");
  // After 5 seconds the cached table still answers; after 11 more its age is 16 seconds, past the
  // limit of 15, and the file is read again. The cache is not reset by hand here, as that would
  // hide the age rule.
  clock.Advance(5000);
  FindLocalUserRoute("+1555", "", "", account, sizeof account);
  EXPECT_STREQ(account, "old");
  clock.Advance(11000);
  FindLocalUserRoute("+1555", "", "", account, sizeof account);
  EXPECT_STREQ(account, "new");
}

TEST_F(InboundStoreTest, LoadedMessagesMoveIntoAccountsAndSMSIN) {
  Configure("[SMSGW]\n");
  // The braces zero the whole record, so the fields that are not set below are empty strings and
  // zeros.
  SMSMessageRecord m{};
  std::strcpy(m.Sender, "+1");
  std::strcpy(m.PhoneNumber, "+2");
  std::strcpy(m.Data, "hi\nthere");
  std::strcpy(m.SubmitUser, "alice");
  std::strcpy(m.ServiceType, "svc");
  m.DCS = 8;
  m.Flags = SMSFlagReplyRequested | SMSFlagReceiptRequested;
  ASSERT_EQ(WriteLocalUserMessage(m, "bob", "/x/Q/GW00000001.req"), 1);
  // Unlike the files of received messages, these write pid, dcs and Binary even when they are 0.
  // SubmitUser is left out, so the receiving account does not see who submitted the message.
  EXPECT_EQ(OnlyInAccount("bob"),
            "[SMS]\r\nSender=+1\r\nPhoneNumber=+2\r\nData=hi\\nthere\r\npid=00\r\ndcs=08\r\n"
            "Binary=0\r\nReplyRequested=Yes\r\nReceiptRequested=Yes\r\nServiceType=svc\r\n");

  // Text after "::" chooses the extension of the file in SMS-IN; plain "~SMSIN" gives .in.
  ASSERT_EQ(WriteLocalUserMessage(m, "~SMSIN::BAD", "GW00000002.in"), 1);
  EXPECT_EQ(Only("SMS-IN", "*.BAD").substr(0, 10), "[SMS-IN]\r\n");
  ASSERT_EQ(WriteLocalUserMessage(m, "~SMSIN", "GW00000003.in"), 1);
  EXPECT_EQ(Files("SMS-IN", "*.in").size(), 1u);
  // A strange extension cannot leave the folder.
  ASSERT_EQ(WriteLocalUserMessage(m, "~SMSIN::../../x", "GW00000004.in"), 1);
  // The three files are the .BAD one, the .in one and the one with the strange extension, which
  // therefore landed in this folder.
  EXPECT_EQ(Files("SMS-IN").size(), 3u);
}

// A rejection is reported as a receipt for the queued file, whose name without extension becomes
// the message id. The error is written as three hex digits, the low ones if there are more: 11
// gives 00B and 0x1234 gives 234. The text is cut to 19 characters, so the alphabet ends at "s".
TEST_F(InboundStoreTest, RejectionReceiptsReportTheFailedMessage) {
  Configure("[SMSGW]\n");
  std::string queued = Data("Q/GW0000ABCD.req");
  Put(queued, "[SMS]\r\nPhoneNumber=+2\r\n");
  struct {
    int32_t code;
    const char* data;
    const char* err;
    const char* text;
  } kCases[] = {
      {0x45, "short", "err:045", "text:short"},
      {11, "abcdefghijklmnopqrstuvwxyz0123", "err:00B", "text:abcdefghijklmnopqrs"},
      {0x1234, "", "err:234", "text:"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    int fd = open(queued.c_str(), O_RDWR);
    // The file stays open across the call, and closing it is left to the caller.
    WriteRejectionReceipt(fd, queued.c_str(), "SMPP - s", "alice", "+1", "+2", c.code, c.data);
    close(fd);
    std::vector<std::string> files = Files("SMS-IN", "*.REC");
    ASSERT_EQ(files.size(), 1u);
    std::string text = Read(Data("SMS-IN/" + files[0]));
    // Removing the receipt lets the next round expect exactly one file again. It does not lower
    // the counter, which is why SMSINQSIZE is 3 at the end.
    unlink(Data("SMS-IN/" + files[0]).c_str());
    // Sender and recipient have changed places, because the receipt travels from +2 back to +1.
    // The comparison stops before Data, which contains dates that differ from run to run; the
    // parts after it are searched for separately.
    EXPECT_EQ(text.substr(0, text.find("Data=")),
              "[SMS-IN]\r\nModemName=SMPP - s\r\nRouteToLocalUser=alice\r\nSender=+2\r\n"
              "PhoneNumber=+1\r\n");
    EXPECT_NE(text.find("Data=id:GW0000ABCD sub:001 dlvrd:000 submit date:"), std::string::npos);
    EXPECT_NE(text.find(std::string("stat:REJECTD ") + c.err + " " + c.text + "\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nBinary=0\r\nReceiptFailed=Yes\r\nReceiptMessageId=GW0000ABCD\r\n"),
              std::string::npos);
  }
  EXPECT_EQ(GetStatsCounter(SMSINQSIZE), 3u);
}

// A key counts only at the start of an item, in any case, and blanks before the value are skipped.
// If it is not found the result is 0 and the output is an empty string.
TEST(InboundExtraParameters, ItemsAreFoundByKey) {
  struct {
    const char* extra;
    const char* key;
    int found;
    const char* value;
  } kCases[] = {
      {"ServiceType=abc; RouteToLocalUser= bob", "RouteToLocalUser", 1, "bob"},
      {"servicetype=abc", "ServiceType", 1, "abc"},
      {"ServiceType=a;RouteToLocalUser=x", "ServiceType", 1, "a"},
      // A key inside another item's value is not an item.
      {"ServiceType=xRouteToLocalUser=victim", "RouteToLocalUser", 0, ""},
      {"", "ServiceType", 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.extra);
    char out[100];
    EXPECT_EQ(GetExtraParameter(c.extra, c.key, out, sizeof out), c.found);
    EXPECT_STREQ(out, c.value);
  }
}

// Every kind of file the inbound side writes, against its golden file.
TEST_F(InboundStoreTest, EveryKindOfFileMatchesItsGoldenFile) {
  // Three links give three destinations for the same Receive helper: "SMPP - s" has no section and
  // stores into SMS-IN, "SMPP - acct" goes to bob, and "SMPP - in" goes back to Q.
  Configure("[SMSGW]\n[SMPPOptions]\nfoo=0x1400,String\n[SMPP - acct]\nRouteLocal=bob\n"
            "[SMPP - in]\nReRouteReceived=SMPP - out\n");
  const char* kExtra = "ServiceType=WAP; SMPPOption_foo=1; ReceivedSMSC=+4479";
  // The sender again carries a line break followed by a field name, so the golden file also fixes
  // how that is written.
  Receive("SMPP - s", "+44770\r\nSMSCRoute=evil", "5555", "050003010201", "two\r\nlines\\", 0x7F, 0x08,
          SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested, 1, nullptr, kExtra);
  EXPECT_TRUE(MatchesGolden("sms-in-received.in", Only("SMS-IN", "*.in")));
  Receive("SMPP - s", "+1", "+2", "", "id:1 stat:UNDELIV", 0, 0, SMSFlagReceipt | SMSFlagFailed, 0,
          "GW0000ABCD", kExtra);
  EXPECT_TRUE(MatchesGolden("receipt-received.rec", Only("SMS-IN", "*.rec")));
  testsupport::RemoveTree(Data("SMS-IN"));
  MakeReceiver("bob");
  Receive("SMPP - acct", "+1", "+2", "0605040B8423F0", "to bob", 0x41, 0x05, SMSFlagReceiptRequested, 0,
          nullptr, kExtra);
  EXPECT_TRUE(MatchesGolden("sms-received-account.req", OnlyInAccount("bob")));
  Receive("SMPP - in", "+4477", "+31600", "", "again", 0, 0, 0, 0, nullptr, kExtra);
  EXPECT_TRUE(MatchesGolden("sms-received-reroute.req", Only("Q", "*.req")));

  // This record fills far more fields than the one in the test above, receipt flags included, so
  // that the optional lines and their order are part of the golden text.
  SMSMessageRecord m{};
  std::strcpy(m.Sender, "+1");
  std::strcpy(m.PhoneNumber, "+2");
  std::strcpy(m.Data, "hi\nthere");
  std::strcpy(m.UDH, "050003010201");
  std::strcpy(m.SubmitUser, "alice");
  std::strcpy(m.ServiceType, "svc");
  std::strcpy(m.ModemName, "SMPP - s");
  std::strcpy(m.ReceivedSMSC, "smsc9");
  std::strcpy(m.BillingInfo, "code 7");
  std::strcpy(m.SMPPOptions, "SMPPOption_foo=1");
  std::strcpy(m.ReceiptMessageId, "GW0000ABCD");
  m.PID = 0x41;
  m.DCS = 8;
  m.Binary = 1;
  m.Flags = SMSFlagReplyRequested | SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested |
            SMSFlagReceipt | SMSFlagInTransit;
  ASSERT_EQ(WriteLocalUserMessage(m, "carol", "/x/Q/GW00000001.req"), 1);
  EXPECT_TRUE(MatchesGolden("sms-local-user.req", OnlyInAccount("carol")));

  // The receipt's dates: the queued time the file keeps, and now.
  UseFakeClock(FromLocalTime(LocalTime{2026, 3, 2, 0, 14, 30, 0, 0, 0}));
  std::string queued = Data("Q/GW0000ABCD.req");
  // QueuedTime stands in the [ErrorDetail] section of the queued file, so the receipt writer has
  // to read that file and not just use its name.
  Put(queued, "[SMS]\r\nPhoneNumber=+2\r\n[ErrorDetail]\r\nRetryCount=1\r\nQueuedTime=20260301120000\r\n");
  int fd = open(queued.c_str(), O_RDWR);
  WriteRejectionReceipt(fd, queued.c_str(), "SMPP - s", "alice", "+1", "+2", 0x45, "the text");
  close(fd);
  EXPECT_TRUE(MatchesGolden("receipt-rejection.rec", Only("SMS-IN", "*.REC")));
}

}  // namespace
