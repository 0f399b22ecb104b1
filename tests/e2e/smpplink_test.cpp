// oxelhub with one SMPP link to the scripted SMSC of tests/peers (the npm
// "smpp" server) on loopback: bind and keep-alive, refused logins, queued
// messages sent, rejected, unanswered and retried, an SMSC that dies and
// comes back, received messages, and an SMSC that sends garbage.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

std::string HexText(const std::string& text) { return smpptest::Hex(text); }

// Splits into the lines that a newline ends; text after the last newline is dropped. Output of a
// running peer can stop in the middle of a line, and such a half line must not be counted: "a\nb"
// gives just "a".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
    lines.push_back(text.substr(pos, end - pos));
  }
  return lines;
}

// A test starts its SMSC or picks a port, stores it in smsc_port_, and then calls StartHub, since
// the link's name and its ini section are built from that port. Queue works before or after
// StartHub, because it makes the folder itself.
class SmppLinkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (hub_started_) hub_.Stop();
  }

  // The one spelling of the link's name. It serves as the Modem1 value, as the title of its ini
  // section and as the text looked for in logs, mails and received files. The link's .ERR file has
  // a dash in place of the colon, so the tests build that name separately.
  std::string Link() const { return "SMPP - 127.0.0.1:" + std::to_string(smsc_port_); }

  // The gateway with one SMPP link to port smsc_port_ and the extra lines of
  // [SMSGW] and of the link's section.
  void StartHub(const std::string& smsgw = "", const std::string& link_section = "") {
    // The short initial retry delay lets a link that failed try again within the tests' waits; one
    // test needs three refused logins in 30 seconds. Extra settings are appended as they are, so
    // callers end each of their lines with CRLF.
    hub_.WriteIni("Modem1=" + Link() + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\n" + smsgw,
                  "[" + Link() + "]\r\nUserName=gwuser\r\nPassword=secret\r\nSenderAddress=12345\r\n" +
                      link_section);
    ASSERT_TRUE(hub_.Start());
    // Set after the assertion, so that TearDown does not stop a hub that never started.
    hub_started_ = true;
  }
  // Ends the hub by SIGTERM and hands back what Wait gives for it within 60 seconds, so a test can
  // check for an orderly exit. Clearing the flag first keeps TearDown from stopping the hub a
  // second time.
  int StopHub() {
    hub_.process_.Signal(SIGTERM);
    hub_started_ = false;
    return hub_.process_.Wait(60000);
  }

  // A queued message file, published whole as the send API writes it.
  std::string Queue(const std::string& name, const std::string& recipient, const std::string& text,
                    const std::string& more = "") {
    // Makes the queue folder if needed, which lets a test queue messages before the hub has run.
    // The file is created new, so a name can be used once per test; the returned path is what the
    // tests watch to see the message leave.
    std::string folder = hub_.DataFile("Q");
    CreateFolders(folder.c_str(), false);
    std::string path = folder + "/" + name;
    std::string body = "[SMS]\r\nPhoneNumber=" + recipient + "\r\nData=" + text + "\r\nSubmitUser=alice\r\n" + more;
    EXPECT_TRUE(WriteFileCreateNew(path.c_str(), body.data(), body.size())) << path;
    return path;
  }
  // Counts waiting messages by their .req ending, so a message that failed for good and was left
  // as .ERR does not keep the queue from being empty.
  std::vector<std::string> QueueFiles() const {
    return ListFolder(hub_.DataFile("Q").c_str(), "*.req", EntryKind::Files);
  }
  // Gives the first log whose name matches, or an empty text while there is none, so that a test
  // can poll it before the hub has logged anything.
  std::string Log(const char* pattern) const {
    std::vector<std::string> logs = ListFolder(hub_.DataFile("LOGS").c_str(), pattern, EntryKind::Files);
    return logs.empty() ? "" : hub_.Read("LOGS/" + logs[0]);
  }
  bool MailWith(const std::string& text) const {
    for (const std::string& mail : hub_.AlertMails()) {
      if (mail.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The SMSC's output read so far, with what it wrote in the last ms
  // milliseconds (its counts are read from what was collected).
  static void Settle(smpptest::Peer& smsc, int ms = 500) { smsc.WaitFor("\x01", ms); }

  HubRun hub_;
  bool hub_started_ = false;
  // Zero until the test sets it; Link and StartHub give a wrong name before that.
  int smsc_port_ = 0;
};

TEST_F(SmppLinkTest, TheLinkBindsKeepsAliveAndUnbindsAtStop) {
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(&smsc));
  smsc_port_ = smsc.Port();
  StartHub("", "KeepAlive=1\r\nSystemType=OXEL\r\n");
  ASSERT_TRUE(smsc.WaitFor("RECV bind_transmitter")) << smsc.Output();
  std::string bind = smsc.HexOf("RECV bind_transmitter");
  // In the bind the system id, password and system type follow one another, each ended by a zero
  // octet. Searching for the three joined with "00" checks their order and their ends as well as
  // their values.
  EXPECT_NE(bind.find(HexText("gwuser") + "00" + HexText("secret") + "00" + HexText("OXEL") + "00"),
            std::string::npos)
      << bind;
  // Nothing is queued, so the enquire_link comes from KeepAlive=1 on an idle link.
  ASSERT_TRUE(smsc.WaitFor("RECV enquire_link", 20000)) << smsc.Output();
  EXPECT_EQ(StopHub(), 0);
  // The hub has already exited here; the peer's earlier output is still read, so the unbind sent
  // during the stop is found.
  EXPECT_TRUE(smsc.WaitFor("RECV unbind")) << smsc.Output();
  EXPECT_EQ(Log("SMSOUT-*.LOG").find("SMPP Failure"), std::string::npos);
  EXPECT_FALSE(testsupport::FileExists(hub_.DataFile("SMPP - 127.0.0.1-" + std::to_string(smsc_port_) + ".ERR")));
}

TEST_F(SmppLinkTest, ARefusedLoginIsTheLinksErrorAndAlertsFromTheThirdFailure) {
  smpptest::Peer smsc;
  // The non-zero status refuses every bind, so the hub stays in its login retries for the whole
  // test.
  ASSERT_TRUE(smpptest::StartSmsc(&smsc, R"({"answer":{"bind":{"status":14}}})"));
  smsc_port_ = smsc.Port();
  StartHub();
  // Three answers are awaited before the mail is looked for, because the alert is due from the
  // third failure on; one or two refusals would not be enough.
  ASSERT_TRUE(smsc.WaitForCount("SENT bind_transmitter_resp", 3, 30000)) << smsc.Output();
  std::string error_file = "SMPP - 127.0.0.1-" + std::to_string(smsc_port_) + ".ERR";
  ASSERT_TRUE(WaitUntil([&] { return testsupport::FileExists(hub_.DataFile(error_file)); }, 10000));
  // A find result of 0 means the error file begins with this text, not merely that it contains it.
  EXPECT_EQ(hub_.Read(error_file).find("SMPP Failure -- Unable to login to SMPP server with specified parameters:  "),
            0u);
  EXPECT_TRUE(WaitUntil(
      [&] { return MailWith("Error initializing SMSC Interface '" + Link() + "'.  Interface is not available."); },
      15000));
  std::string out = Log("SMSOUT-*.LOG");
  EXPECT_NE(out.find(",System,," + Link() + ",SMPP Failure -- Unable to login"), std::string::npos) << out;
}

TEST_F(SmppLinkTest, AnSmscThatCannotBeReachedIsReportedWithItsAddress) {
  // A port that was just free has no SMSC behind it, so the connection itself fails, before any
  // login.
  smsc_port_ = testsupport::FreeLoopbackPort();
  StartHub();
  std::string expected = "SMPP Failure -- Unable to connect to SMPP server at 127.0.0.1:" + std::to_string(smsc_port_);
  EXPECT_TRUE(WaitUntil([&] { return Log("SMSOUT-*.LOG").find(expected) != std::string::npos; }, 15000));
  // The queued message waits for the link.
  std::string path = Queue("GW00000001.req", "+447700900123", "waiting");
  // There is no event to wait for when a message must stay, so the test gives the hub two seconds
  // in which it could wrongly take the file.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(testsupport::FileExists(path));
}

TEST_F(SmppLinkTest, AQueuedMessageIsSubmittedDeletedAndLogged) {
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(&smsc));
  smsc_port_ = smsc.Port();
  StartHub();
  std::string path = Queue("GW00000001.req", "+447700900123", "hello from the gateway");
  ASSERT_TRUE(smsc.WaitFor("RECV bind_transmitter")) << smsc.Output();
  // The file going away is the sign that the hub is done with the message. The SMSC's output is
  // read by a separate wait, since the two can be seen in either order.
  ASSERT_TRUE(WaitUntil([&] { return !testsupport::FileExists(path); }, 20000));
  ASSERT_TRUE(smsc.WaitFor("SENT submit_sm_resp")) << smsc.Output();
  Settle(smsc);
  EXPECT_EQ(smsc.Count("RECV submit_sm"), 1u);
  // The queue file holds the number with a plus sign, while the address on the wire has the digits
  // alone.
  EXPECT_NE(smsc.Output().find("SUBMIT dest=447700900123 msg=" + HexText("hello from the gateway")),
            std::string::npos)
      << smsc.Output();
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_FALSE(testsupport::FileExists(hub_.DataFile("Q/GW00000001.ERR")));
  // The SMSC's id of the message is the one it answered with ("M" and the
  // submit's sequence number).
  size_t seq = smsc.Output().find("RECV submit_sm id=00000004 seq=");
  ASSERT_NE(seq, std::string::npos);
  // The searched text is 31 characters long, so seq + 31 is the first digit of the sequence
  // number, and atoi stops at the space after it. A submit with seq=2 gives "M2", which the log
  // must carry as SMSCMsgId.
  std::string smsc_id = "M" + std::to_string(std::atoi(smsc.Output().c_str() + seq + 31));
  std::string out = Log("SMSOUT-*.LOG");
  EXPECT_NE(out.find(",GW00000001.req,,+447700900123,OK -- " + Link() + ","), std::string::npos) << out;
  EXPECT_NE(out.find("SMSCMsgId=" + smsc_id + ";"), std::string::npos) << out;
}

TEST_F(SmppLinkTest, ASendRequestLeavesThroughTheLinkAndItsReceiptComesBack) {
  smpptest::Peer smsc;
  ASSERT_TRUE(smsc.Start({"node", testsupport::PeersDir() + "/smsc.js", "--time-limit", "120", "--receipts"}));
  smsc_port_ = smsc.Port();
  // With this setting the link binds as a transceiver, so the receipt can come back on the
  // connection that sent the message.
  StartHub("", "ReceiveSingleConnection=Yes\r\n");
  ASSERT_TRUE(smsc.WaitFor("SENT bind_transceiver_resp")) << smsc.Output();
  // The plus sign is written as %2B because a bare plus in a query stands for a space. The process
  // gets 90 seconds, more than curl's own 60, so curl's time limit ends a stuck request first.
  testsupport::ProcessResult sent = testsupport::RunProcess(
      {"curl", "-s", "--max-time", "60",
       "http://127.0.0.1:" + std::to_string(hub_.web_port_) +
           "/?PhoneNumber=%2B447700900123&Text=Hello%20road&ReceiptRequested=Yes"},
      "", 90000);
  ASSERT_EQ(sent.exit_code, 0);
  size_t at = sent.out.find("MessageID=");
  ASSERT_NE(at, std::string::npos) << sent.out;
  // "MessageID=" is 10 characters, and the id runs from there to ".req": "MessageID=AB12.req"
  // gives "AB12". The log, the receipt and the received text are all checked against this id.
  std::string id = sent.out.substr(at + 10, sent.out.find(".req", at) - at - 10);

  ASSERT_TRUE(smsc.WaitFor("RECV deliver_sm_resp")) << smsc.Output();
  EXPECT_NE(smsc.Output().find("SUBMIT dest=447700900123 msg=" + HexText("Hello road")), std::string::npos);
  EXPECT_TRUE(QueueFiles().empty());
  std::string out = Log("SMSOUT-*.LOG");
  // The request named no sender, so the Sender=12345 logged here is the link's SenderAddress. The
  // field after the file name is the address the request came from.
  EXPECT_NE(out.find("," + id + ".req,127.0.0.1,+447700900123,OK -- " + Link() + ",Sender=12345;SMSCMsgId=M"),
            std::string::npos)
      << out;
  // The receipt names the gateway's message id, mapped from the SMSC's; no
  // account and no two-way command takes it, so it is kept as an SMS file.
  std::vector<std::string> receipts;
  // The lambda assigns its listing to receipts, so the list that ended the wait is the one used
  // below, without a second look at the folder.
  ASSERT_TRUE(WaitUntil(
      [&] { return !(receipts = ListFolder(hub_.DataFile("SMS-IN").c_str(), "*.SMS", EntryKind::Files)).empty(); },
      10000));
  std::string receipt = hub_.Read("SMS-IN/" + receipts[0]);
  EXPECT_NE(receipt.find("ModemName=" + Link() + "\r\n"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("ReceiptDelivered=Yes\r\n"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("ReceiptMessageId=" + id + "\r\n"), std::string::npos) << receipt;
  EXPECT_NE(Log("SMSIN-*.LOG").find("+447700900123," + Link() + ",Text=\"id:" + id + " "), std::string::npos)
      << Log("SMSIN-*.LOG");
}

TEST_F(SmppLinkTest, AListedRejectCodeFailsTheMessageForGood) {
  smpptest::Peer smsc;
  // The SMSC answers with 69 in decimal and the ini lists 0x45, the same number: 4 * 16 + 5.
  ASSERT_TRUE(smpptest::StartSmsc(&smsc, R"({"answer":{"submit_sm":{"status":69}}})"));
  smsc_port_ = smsc.Port();
  StartHub("SMPPRejectErrorCodes=0x45\r\n");
  std::string path = Queue("GW00000002.req", "+447700900123", "rejected");
  ASSERT_TRUE(WaitUntil([&] { return !testsupport::FileExists(path); }, 20000));
  // The message is not lost when its .req goes: its text is kept under the same name with .ERR.
  EXPECT_NE(hub_.Read("Q/GW00000002.ERR").find("Data=rejected"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return MailWith("SMS message could not be sent to +447700900123"); }, 10000));
  // Two seconds give a wrong retry or a new login time to show up before the counts are taken.
  Settle(smsc, 2000);
  EXPECT_EQ(smsc.Count("RECV submit_sm"), 1u);  // the connection stays and nothing is retried
  EXPECT_EQ(smsc.Count("RECV bind_transmitter"), 1u);
}

TEST_F(SmppLinkTest, NoAnswerRecordsOneFailedAttemptAndTheMessageIsRetried) {
  // Held by pointer so that the test can end this SMSC midway and free its port for the next one.
  auto silent = std::make_unique<smpptest::Peer>();
  ASSERT_TRUE(smpptest::StartSmsc(silent.get(), R"({"answer":{"submit_sm":{"never":true}}})"));
  smsc_port_ = silent->Port();
  // The first retry waits 3 seconds, time enough for the answering SMSC
  // to take the silent one's place before it.
  StartHub("", "CommandTimeout=2\r\nRetryDelayAfterAttempts=1\r\nRetryDelay=3\r\n");
  std::string path = Queue("GW00000003.req", "+447700900123", "unanswered");
  // The hub writes the failed attempt into the message file itself, so the test polls that file.
  // CommandTimeout=2 makes the missing answer count as a failure soon.
  ASSERT_TRUE(WaitUntil([&] {
    return hub_.Read("Q/GW00000003.req").find("[ErrorDetail]") != std::string::npos;
  }, 30000));
  ASSERT_TRUE(silent->WaitFor("RECV submit_sm"));
  // An SMSC that answers takes the silent one's place; the retry goes to it.
  silent.reset();
  std::string text = hub_.Read("Q/GW00000003.req");
  // The first and the last place of the section are the same, so the attempt was recorded once;
  // together with RetryCount=1 this shows that one missing answer is one attempt.
  EXPECT_EQ(text.find("[ErrorDetail]"), text.rfind("[ErrorDetail]"));
  EXPECT_NE(text.find("RetryCount=1\r\n"), std::string::npos) << text;
  smpptest::Peer answering;
  // It must listen on the same port, as that is the address in the hub's ini, and the silent SMSC
  // must be gone before it can.
  ASSERT_TRUE(answering.Start({"node", testsupport::PeersDir() + "/smsc.js", "--time-limit", "120", "--port",
                               std::to_string(smsc_port_)}));
  ASSERT_TRUE(WaitUntil([&] { return !testsupport::FileExists(path); }, 30000));
  ASSERT_TRUE(answering.WaitFor("SENT submit_sm_resp"));
  Settle(answering);
  EXPECT_EQ(answering.Count("RECV submit_sm"), 1u);
  std::string out = Log("SMSOUT-*.LOG");
  EXPECT_NE(out.find("Retry Pending - "), std::string::npos) << out;
  EXPECT_NE(out.find("OK -- " + Link()), std::string::npos) << out;
}

TEST_F(SmppLinkTest, AnSmscThatDiesAndComesBackGetsEveryMessageOnce) {
  constexpr int kMessages = 30;
  smpptest::Peer first;
  // This SMSC exits after 10 messages, which leaves the rest of the 30 for the one that follows
  // it.
  ASSERT_TRUE(first.Start({"node", testsupport::PeersDir() + "/smsc.js", "--time-limit", "120", "--exit-after", "10"}));
  smsc_port_ = first.Port();
  for (int i = 0; i < kMessages; ++i) {
    char name[32];
    // The names run from GW00000100.req to GW0000011D.req and the recipients from +447700900110 to
    // +447700900139. The texts differ too, which the count at the end relies on to tell the
    // messages apart.
    std::snprintf(name, sizeof name, "GW%08X.req", 0x100 + i);
    Queue(name, "+4477009001" + std::to_string(10 + i), "message " + std::to_string(i));
  }
  StartHub();
  ASSERT_TRUE(first.WaitForCount("SENT submit_sm_resp", 10, 30000)) << first.Output();
  // Reads what the first SMSC still printed before it went, so that its accepted messages are all
  // in the tally.
  Settle(first, 1000);
  smpptest::Peer second;
  ASSERT_TRUE(second.Start({"node", testsupport::PeersDir() + "/smsc.js", "--time-limit", "120", "--port",
                            std::to_string(smsc_port_)}));
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles().empty(); }, 60000)) << QueueFiles().size();
  Settle(second, 1000);

  // Each message the SMSCs accepted: a SUBMIT line answered with status 0.
  std::map<std::string, int> accepted;
  for (const std::string* out : {&first.Output(), &second.Output()}) {
    std::string last;
    for (const std::string& line : Lines(*out)) {
      // Keeps the hex text of the latest submit until its answer line comes. An answer other than
      // status 0 adds nothing, so a message that was refused and sent again is not taken for a
      // duplicate.
      if (line.rfind("SUBMIT dest=", 0) == 0) last = line.substr(line.find("msg=") + 4);
      if (line.rfind("SENT submit_sm_resp ", 0) == 0 && line.find(" status=0") != std::string::npos) {
        accepted[last]++;
      }
    }
  }
  // Thirty different texts mean that none was lost; the count of 1 for each means that none was
  // accepted twice, neither by one SMSC nor by both.
  EXPECT_EQ(accepted.size(), static_cast<size_t>(kMessages));
  for (const auto& [message, count] : accepted) EXPECT_EQ(count, 1) << message;
}

TEST_F(SmppLinkTest, AReceivedMessageIsLoggedAndStoredInSMSIN) {
  smpptest::Peer smsc;
  // The source address has no plus sign but is marked as type 1, an international number; the
  // hub's log is expected to show it as +447700900555.
  ASSERT_TRUE(smpptest::StartSmsc(
      &smsc, R"({"after_bind":[{"send":"deliver_sm","wait":300,"params":{"source_addr":"447700900555","source_addr_ton":1,"destination_addr":"12345","short_message":"hello gateway"}}]})"));
  smsc_port_ = smsc.Port();
  StartHub("", "ReceiveSingleConnection=Yes\r\n");
  ASSERT_TRUE(smsc.WaitFor("RECV bind_transceiver")) << smsc.Output();
  // Short waits of 10 ms are repeated for up to 15 seconds, and the acknowledgement shows that the
  // hub took the message before its files are looked at.
  ASSERT_TRUE(WaitUntil([&] { return smsc.WaitFor("RECV deliver_sm_resp", 10); },
                        15000));
  // No account and no two-way command takes it: it is kept as an SMS file.
  ASSERT_TRUE(WaitUntil([&] { return !ListFolder(hub_.DataFile("SMS-IN").c_str(), "*.SMS", EntryKind::Files).empty(); },
                        10000));
  std::vector<std::string> files = ListFolder(hub_.DataFile("SMS-IN").c_str(), "*.SMS", EntryKind::Files);
  std::string text = hub_.Read("SMS-IN/" + files[0]);
  EXPECT_NE(text.find("ModemName=" + Link()), std::string::npos) << text;
  EXPECT_NE(text.find("Data=hello gateway"), std::string::npos) << text;
  EXPECT_NE(Log("SMSIN-*.LOG").find("+447700900555," + Link()), std::string::npos);
}

TEST_F(SmppLinkTest, AnSmscThatSendsGarbageLosesTheLinkAndTheMessageStays) {
  smpptest::Peer raw;
  // The bind is accepted first, so the garbage meets a working link. Its first four octets give a
  // PDU length of 12, less than the 16 octets of an SMPP header, so no valid PDU can follow.
  ASSERT_TRUE(smpptest::StartRawPeer(
      &raw, R"([{"read":1},{"reply":{"status":0,"body_hex":"736D736300"}},{"send_hex":"0000000CFFFFFFFF"},{"expect_eof":10000},{"expect_eof":10000},{"expect_eof":10000},{"expect_eof":10000}])"));
  smsc_port_ = raw.Port();
  // Queued before the hub starts, so the message is already waiting when the link breaks.
  std::string path = Queue("GW00000004.req", "+447700900123", "kept");
  StartHub();
  // EOF is the peer seeing the hub close the connection. The second after it gives the hub time to
  // do something to the file, which must still hold its text.
  ASSERT_TRUE(raw.WaitFor("EOF", 30000)) << raw.Output();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(testsupport::FileExists(path));
  EXPECT_NE(hub_.Read("Q/GW00000004.req").find("Data=kept"), std::string::npos);
}

}  // namespace
