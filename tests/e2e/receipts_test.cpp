// Received messages and delivery receipts through oxelhub end to end: the
// scripted SMSC of tests/peers (the npm "smpp" server) on loopback, messages
// sent with curl through the send API, and what the inbound and receipt
// threads make of what comes back: receipts in the submitting account's
// queue with the gateway's message id (also across a restart of the
// gateway), a long message joined from parts that arrive out of order, and
// input that is kept, set aside or retried without stopping a thread.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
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

std::string Names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += name + "\n";
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ReceiptRoad : public ::testing::Test {
 protected:
  void TearDown() override {
    if (hub_started_) StopHub();
  }

  std::string Link() const { return "SMPP - 127.0.0.1:" + std::to_string(smsc_port_); }

  // The gateway with one SMPP link (one transceiver session) to the SMSC on
  // smsc_port_, sends only from accounts, and the extra lines of [SMSGW].
  void WriteIni(const std::string& smsgw = "") {
    hub_.WriteIni("Modem1=" + Link() + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\nWebAuth=Yes\r\n" + smsgw,
                  "[" + Link() + "]\r\nUserName=gwuser\r\nPassword=secret\r\nSenderAddress=12345\r\n"
                  "ReceiveSingleConnection=Yes\r\n");
  }
  void StartHub() {
    ASSERT_TRUE(hub_.Start());
    hub_started_ = true;
  }
  int StopHub() {
    hub_started_ = false;
    return hub_.Stop();
  }

  // An account of the account database; a receiver takes its messages
  // (and receipts) itself, from its own queue.
  void AddAccount(const std::string& name, const std::string& password, bool receiver) {
    mkdir(hub_.data_.c_str(), 0770);
    testsupport::ProcessResult r =
        testsupport::RunProcess({"python3", testsupport::PeersDir() + "/gateway_files.py", "account",
                                 hub_.DataFile("OXELACCT.DB"), name, password},
                                "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (receiver) {
      std::string folder = hub_.DataFile("USERS/" + name);
      CreateFolders(folder.c_str(), false);
      ASSERT_TRUE(testsupport::WriteFileText(folder + "/RECV.FLG", ""));
    }
  }

  // Sends a text through the send API as alice with a receipt asked for;
  // returns the gateway's message id from the reply.
  std::string SendWithReceipt(const std::string& recipient, const std::string& text) {
    std::string url = "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/?PhoneNumber=" + recipient +
                      "&Text=" + text + "&ReceiptRequested=Yes&User=alice&Password=pw7";
    testsupport::ProcessResult r = testsupport::RunProcess({"curl", "-s", "--max-time", "60", url}, "", 90000);
    size_t at = r.out.find("MessageID=");
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at == std::string::npos) return "";
    size_t end = r.out.find_first_of(",\r\n", at);
    // The reply names the queue file; the message id is its name without
    // the extension.
    std::string id = r.out.substr(at + 10, end - at - 10);
    return id.substr(0, id.find('.'));
  }

  // The SMSC (sending receipts, with the extra options) and the gateway
  // with the receiver account alice, which sends the text to +447700900123
  // with a receipt asked for; its message id in *id.
  void SubmitWithReceipt(smpptest::Peer* smsc, const std::vector<std::string>& smsc_options, const std::string& text,
                         std::string* id) {
    std::vector<std::string> argv = {"node", testsupport::PeersDir() + "/smsc.js", "--time-limit", "180", "--receipts"};
    argv.insert(argv.end(), smsc_options.begin(), smsc_options.end());
    ASSERT_TRUE(smsc->Start(argv));
    smsc_port_ = smsc->Port();
    WriteIni();
    AddAccount("alice", "pw7", true);
    StartHub();
    ASSERT_TRUE(smsc->WaitFor("RECV bind_transceiver")) << smsc->Output();
    *id = SendWithReceipt("%2B447700900123", text);
    ASSERT_FALSE(id->empty());
  }

  // The texts of an account's queue files, its numbered sub-folders included.
  std::vector<std::string> AccountQueue(const std::string& account) const {
    std::vector<std::string> texts;
    std::string queue = hub_.DataFile("USERS/" + account + "/Q");
    std::vector<std::string> folders = {queue};
    for (const std::string& sub : ListFolder(queue.c_str(), nullptr, EntryKind::Folders)) {
      folders.push_back(queue + "/" + sub);
    }
    for (const std::string& folder : folders) {
      for (const std::string& name : ListFolder(folder.c_str(), "*.req", EntryKind::Files)) {
        std::string text;
        testsupport::ReadFileText(folder + "/" + name, &text);
        texts.push_back(text);
      }
    }
    return texts;
  }

  std::vector<std::string> SmsIn(const char* pattern) const {
    return ListFolder(hub_.DataFile("SMS-IN").c_str(), pattern, EntryKind::Files);
  }
  std::string SmsInText(const std::string& name) const { return hub_.Read("SMS-IN/" + name); }
  // The data folder's files, for a failure's message.
  std::string Tree() const {
    std::string out = testsupport::RunProcess({"find", hub_.data_, "-type", "f"}, "", 30000).out;
    for (const std::string& text : AccountQueue("alice")) out += "--- alice:\n" + text;
    return out;
  }
  // Every file of SMS-IN with its text, for a failure's message.
  std::string SmsInDump() const {
    std::string out;
    for (const std::string& name : SmsIn("*")) out += "--- " + name + "\n" + SmsInText(name) + "\n";
    return out;
  }
  void PutSmsIn(const std::string& name, const std::string& text) {
    std::string folder = hub_.DataFile("SMS-IN");
    CreateFolders(folder.c_str(), false);
    std::string path = folder + "/" + name;
    ASSERT_TRUE(WriteFileCreateNew(path.c_str(), text.data(), text.size())) << path;
  }

  std::string Log(const char* pattern) const {
    std::vector<std::string> logs = ListFolder(hub_.DataFile("LOGS").c_str(), pattern, EntryKind::Files);
    return logs.empty() ? "" : hub_.Read("LOGS/" + logs[0]);
  }
  // What the gateway wrote on its error stream so far (every debug line).
  const std::string& Output() {
    hub_.process_.WaitForOutput("\x01", 10);
    return hub_.process_.Output();
  }

  // The receipt that reached alice for the message id: its file's text, or
  // empty when none did.
  std::string ReceiptFor(const std::string& message_id) const {
    for (const std::string& text : AccountQueue("alice")) {
      if (text.find("ReceiptMessageId=" + message_id + "\r\n") != std::string::npos) return text;
    }
    return "";
  }

  // What every receipt of a submitted message must say: the gateway's id
  // (in place of the SMSC's, also in the text), the submitted message's
  // recipient as its sender and the link's address as its recipient.
  void ExpectMappedReceipt(const std::string& text, const std::string& message_id, const std::string& smsc_id) {
    EXPECT_EQ(text.find("[SMS]\r\n"), 0u) << text;
    EXPECT_NE(text.find("Sender=+447700900123\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PhoneNumber=12345\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Data=id:" + message_id + " sub:001 dlvrd:001 "), std::string::npos) << text;
    EXPECT_NE(text.find("stat:DELIVRD"), std::string::npos) << text;
    EXPECT_NE(text.find("ReceiptDelivered=Yes\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ModemName=" + Link() + "\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("id:" + smsc_id + " "), std::string::npos) << text;
    // Handed over once, with one SMSIN line naming both ids.
    std::string log = Log("SMSIN-*.LOG");
    EXPECT_EQ(Count(log, "SMSCReceiptMsgId=" + message_id), 1u) << log;
    EXPECT_NE(log.find(smsc_id), std::string::npos) << log;
    EXPECT_TRUE(SmsIn("*.rct").empty());
    EXPECT_TRUE(SmsIn("*.rec").empty());
  }

  // The SMSC's id of the n-th submit_sm it answered (from 1): "M<seq>".
  static std::string SmscIdOfAnswer(const std::string& smsc_output, size_t n) {
    size_t at = std::string::npos;
    for (size_t i = 0; i < n; ++i) at = smsc_output.find("SENT submit_sm_resp", at + 1);
    if (at == std::string::npos) return "";
    size_t seq = smsc_output.find("seq=", at);
    return "M" + smsc_output.substr(seq + 4, smsc_output.find(' ', seq) - seq - 4);
  }

  HubRun hub_;
  bool hub_started_ = false;
  int smsc_port_ = 0;
};

TEST_F(ReceiptRoad, AReceiptReachesTheSubmittingAccountWithTheGatewaysMessageId) {
  smpptest::Peer smsc;
  std::string id;
  ASSERT_NO_FATAL_FAILURE(SubmitWithReceipt(&smsc, {}, "hello+with+receipt", &id));
  ASSERT_TRUE(WaitUntil([&] { return !ReceiptFor(id).empty(); }, 30000))
      << smsc.Output() << SmsInDump() << Tree() << Output();
  ExpectMappedReceipt(ReceiptFor(id), id, SmscIdOfAnswer(smsc.Output(), 1));
  EXPECT_EQ(AccountQueue("alice").size(), 1u);
}

TEST_F(ReceiptRoad, AReceiptAfterARestartOfTheGatewayIsStillMapped) {
  smpptest::Peer smsc;
  std::string id;
  ASSERT_NO_FATAL_FAILURE(SubmitWithReceipt(&smsc, {"--receipts-at-next-bind"}, "across+a+restart", &id));
  // The submit is answered and logged as sent before the gateway stops.
  ASSERT_TRUE(WaitUntil([&] { return Log("SMSOUT-*.LOG").find("OK -- " + Link()) != std::string::npos; }, 30000))
      << smsc.Output();
  EXPECT_EQ(StopHub(), 0);
  ASSERT_EQ(smsc.Count("SENT deliver_sm"), 0u);

  // The SMSC keeps the receipt for the next bind: the restarted gateway's.
  StartHub();
  ASSERT_TRUE(smsc.WaitForCount("RECV bind_transceiver", 2)) << smsc.Output();
  ASSERT_TRUE(WaitUntil([&] { return !ReceiptFor(id).empty(); }, 20000))
      << smsc.Output() << SmsInDump() << Tree() << Output();
  EXPECT_GT(smsc.Output().find("SENT deliver_sm"), smsc.Output().rfind("RECV bind_transceiver"));
  ExpectMappedReceipt(ReceiptFor(id), id, SmscIdOfAnswer(smsc.Output(), 1));
}

TEST_F(ReceiptRoad, AThreePartMessageArrivingOutOfOrderIsJoinedIntoOne) {
  const std::string text =
      "The first part of a long message, then its second part, and at last the third one that ends it.";
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(&smsc, R"({"long_messages":[{"source_addr":"447700900555","source_addr_ton":1,)"
                                         R"("destination_addr":"12345","parts":3,"order":[3,1,2],"reference":42,)"
                                         R"("wait":300,"text":")" + text + R"("}]})"));
  smsc_port_ = smsc.Port();
  WriteIni();
  StartHub();
  ASSERT_TRUE(WaitUntil([&] { return smsc.Count("RECV deliver_sm_resp") == 3; }, 20000)) << smsc.Output();
  // One message with the parts in their order and no header, kept in
  // SMS-IN as an SMS file (no account and no two-way command takes it).
  ASSERT_TRUE(WaitUntil([&] { return SmsIn("*.SAR").empty() && SmsIn("*.in").empty() && SmsIn("*.SMS").size() == 1; },
                        20000))
      << Names(SmsIn("*"));
  std::string joined = SmsInText(SmsIn("*.SMS")[0]);
  EXPECT_EQ(joined.find("[SMS-IN]\r\nSender=+447700900555\r\nPhoneNumber=12345\r\nModemName=" + Link() + "\r\n"), 0u)
      << joined;
  EXPECT_NE(joined.find("\r\nData=" + text + "\r\n"), std::string::npos) << joined << Log("SMSIN-*.LOG");
  EXPECT_EQ(joined.find("UDH="), std::string::npos) << joined;
  std::string log = Log("SMSIN-*.LOG");
  EXPECT_EQ(Count(log, "+447700900555," + Link()), 3u) << log;  // each part as it came
}

TEST_F(ReceiptRoad, BadInputIsKeptSetAsideOrRetriedAndNoThreadStops) {
  // From the SMSC: a receipt for an id that nobody submitted, and part 2 of
  // a three-part message whose other parts never come.
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(
      &smsc,
      R"({"after_bind":[{"send":"deliver_sm","wait":300,"params":{"source_addr":"447700900999","source_addr_ton":1,)"
      R"("destination_addr":"12345","esm_class":4,"receipted_message_id":"NOBODY42","message_state":2,)"
      R"("short_message":"id:NOBODY42 sub:001 dlvrd:001 submit date:2401010000 done date:2401010001 stat:DELIVRD err:000 text:"}}],)"
      R"("long_messages":[{"source_addr":"447700900556","source_addr_ton":1,"destination_addr":"12345","parts":3,)"
      R"("order":[2],"reference":7,"wait":300,"text":"aaaaaBBBBBccccc"}]})"));
  smsc_port_ = smsc.Port();
  WriteIni("ReceiveMMS=Yes\r\n");
  AddAccount("alice", "pw7", true);
  // Left in SMS-IN by someone else: text that is no message, an empty file,
  // a message without addresses, a receipt file without a message, a plain
  // message that no two-way command takes and an MMS notification (port
  // 2948).
  PutSmsIn("garbage.in", "\x01\x02 not a message\r\n");
  PutSmsIn("empty.in", "");
  PutSmsIn("noaddress.in", "[SMS-IN]\r\nData=orphan\r\n");
  PutSmsIn("garbage.rct", "no section here\r\n");
  PutSmsIn("twoway.in", "[SMS-IN]\r\nSender=+447700900111\r\nPhoneNumber=12345\r\nData=HELP\r\n");
  PutSmsIn("mms.in", "[SMS-IN]\r\nSender=+447700900112\r\nPhoneNumber=12345\r\nUDH=0605040B840B84\r\n"
                     "dcs=4\r\nBinary=1\r\nData=01060622\r\n");
  StartHub();

  // Text that is no message is kept for the operator as BAD, the copy of
  // one file never taking the place of the other's; an empty file and one
  // without addresses go.
  EXPECT_TRUE(WaitUntil([&] { return SmsIn("garbage*.BAD").size() == 2 && SmsIn("garbage*").size() == 2; }, 20000))
      << Names(SmsIn("*"));
  std::set<std::string> copies;
  for (const std::string& name : SmsIn("garbage*.BAD")) copies.insert(SmsInText(name));
  EXPECT_EQ(copies, (std::set<std::string>{"\x01\x02 not a message\r\n", "no section here\r\n"}));
  EXPECT_TRUE(WaitUntil([&] { return SmsIn("empty.in").empty() && SmsIn("noaddress.in").empty(); }, 10000));
  // The message that no command takes is kept as an SMS file, and so is a
  // push whose data is cut short: it is no MMS notification.
  EXPECT_TRUE(WaitUntil([&] { return !SmsIn("twoway.SMS").empty() && !SmsIn("mms.SMS").empty(); }, 10000))
      << Output() << Names(SmsIn("*"));
  EXPECT_NE(SmsInText("twoway.SMS").find("Data=HELP"), std::string::npos);
  EXPECT_TRUE(SmsIn("twoway.in").empty());
  EXPECT_NE(SmsInText("mms.SMS").find("UDH=0605040B840B84"), std::string::npos);
  EXPECT_TRUE(SmsIn("mms.in").empty());

  ASSERT_TRUE(WaitUntil([&] { return smsc.Count("RECV deliver_sm_resp") == 2; }, 20000)) << smsc.Output();
  // The unknown receipt waits for its next lookup with the first one
  // counted (the rest of the schedule runs minutes).
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<std::string> rct = SmsIn("*.rct");
    return rct.size() == 1 && SmsInText(rct[0]).find("[ErrorDetail]\r\nRetryCount=1\r\nLastRetryTime=") !=
                                  std::string::npos;
  }, 20000)) << Names(SmsIn("*"));
  std::string rct = SmsInText(SmsIn("*.rct")[0]);
  EXPECT_NE(rct.find("ReceiptMessageId=NOBODY42\r\n"), std::string::npos) << rct;
  EXPECT_NE(Output().find("Receipt message id = NOBODY42 not in database for " + Link()), std::string::npos);
  // The lone part waits as a segment file; nothing is joined yet.
  ASSERT_TRUE(WaitUntil([&] { return SmsIn("*.SAR").size() == 1; }, 10000)) << Names(SmsIn("*"));
  EXPECT_NE(SmsIn("*.SAR")[0].find("-7-3-2.SAR"), std::string::npos) << SmsIn("*.SAR")[0];

  // Every thread still works: a message for alice moves to her queue.
  PutSmsIn("good.in", "[SMS-IN]\r\nSender=+447700900113\r\nPhoneNumber=12345\r\nRouteToLocalUser=alice\r\nData=ok\r\n");
  EXPECT_TRUE(WaitUntil([&] { return AccountQueue("alice").size() == 1; }, 20000)) << Output();
  EXPECT_EQ(StopHub(), 0);
}

}  // namespace
