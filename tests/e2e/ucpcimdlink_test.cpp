// oxelhub with one UCP or CIMD link on loopback: Kannel's test_cimd2 as the
// CIMD SMSC for a message sent with curl, and the Python SMSCs of
// tests/peers for refused logins, an SMSC that dies and comes back,
// messages and receipts delivered back (over the link and over the link's
// receive port) and a rejected submit.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::WaitUntil;

// Runs the hub as a child process with one UCP or CIMD link to a scripted SMSC on loopback and
// judges it from outside: by its queue folder, logs, stored messages, alert mails and what the
// peer recorded. A test starts its SMSC first, because the port becomes part of the link's name,
// then calls StartHub, which writes the settings and remembers that name for later checks.
// Messages go in as files through Queue, or once over HTTP, and a file leaving the queue marks it
// as finished. The hub works in its own time, so most checks poll with WaitUntil before anything
// is compared.
constexpr char kTestCimd2[] = "/usr/lib/kannel/test/test_cimd2";

// True once some socket listens on the loopback port (test_cimd2 serves one
// client, so a probing connection would use it up).
bool PortListening(int port) {
  std::string table;
  if (!testsupport::ReadFileText("/proc/net/tcp", &table)) return false;
  char needle[32];
  std::snprintf(needle, sizeof needle, ":%04X 00000000:0000 0A", port);
  return table.find(needle) != std::string::npos;
}

// A UCP operation 52 (a message from the SMSC) as a whole frame.
std::string UcpDeliverFrame(int trn, const std::string& oadc, const std::string& adc, const std::string& text) {
  std::vector<std::string> fields(33);
  fields[0] = adc;
  fields[1] = oadc;
  fields[14] = "171226120000";
  fields[18] = "3";
  // The unsigned type keeps a byte above 7F at two hex digits; a negative char would be widened
  // and overrun the three-byte buffer's format.
  for (unsigned char c : text) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", c);
    fields[20] += hex;
  }
  std::string rest = "/O/52/";
  for (const std::string& f : fields) rest += f + "/";
  char head[16];
  // The length counts the two-digit number, a slash, the five length digits, the rest and the two
  // checksum digits, but not the framing bytes 02 and 03. For 12-digit sender, 4-digit recipient
  // and "Over the port", rest is 6 + 33 + 55 = 94 characters, so the header reads 01/00104.
  std::snprintf(head, sizeof head, "%02d/%05zu", trn, 2 + 1 + 5 + rest.size() + 2);
  std::string body = head + rest;
  unsigned sum = 0;
  // The checksum is the low byte of the sum over everything between the opening framing byte and
  // the checksum itself, so it must be taken after the length is in place.
  for (unsigned char c : body) sum += c;
  char cs[3];
  std::snprintf(cs, sizeof cs, "%02X", sum & 0xFF);
  return "\x02" + body + cs + "\x03";
}

class UcpCimdLinkTest : public ::testing::Test {
 protected:
  // Stops the hub for tests that don't call StopHub, including those that a failed ASSERT ended
  // early. The flag keeps a hub that StopHub already ended from being signalled again.
  void TearDown() override {
    if (hub_started_) {
      hub_.process_.Signal(SIGTERM);
      hub_.process_.Wait(60000);
    }
  }

  // The smsgw lines join the general settings and link_section goes under the link's own heading,
  // so both must end their lines with \r\n. A failed start returns before hub_started_ is set, and
  // TearDown then leaves the process alone.
  void StartHub(const std::string& link, const std::string& link_section, const std::string& smsgw = "") {
    link_ = link;
    hub_.WriteIni("Modem1=" + link + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\n" + smsgw,
                  "[" + link + "]\r\n" + link_section);
    ASSERT_TRUE(hub_.Start());
    hub_started_ = true;
  }
  // Clears the flag before waiting, so TearDown won't repeat the stop whatever the wait returns.
  // Tests compare the result with 0 for an orderly exit.
  int StopHub() {
    hub_.process_.Signal(SIGTERM);
    hub_started_ = false;
    return hub_.process_.Wait(60000);
  }

  // Writes one message file straight into the queue folder and returns its path. The folder is
  // created here because a test may queue before the hub has run. Lines in more extend the [SMS]
  // section. SubmitUser is fixed to alice, so receipts reach her queue when AddReceiver made that
  // account and otherwise turn up in SMS-IN.
  std::string Queue(const std::string& name, const std::string& recipient, const std::string& text,
                    const std::string& more = "") {
    std::string folder = hub_.DataFile("Q");
    CreateFolders(folder.c_str(), false);
    std::string path = folder + "/" + name;
    std::string body = "[SMS]\r\nPhoneNumber=" + recipient + "\r\nData=" + text + "\r\nSubmitUser=alice\r\n" + more;
    EXPECT_TRUE(WriteFileCreateNew(path.c_str(), body.data(), body.size())) << path;
    return path;
  }
  // Counts only .req files directly in Q, so an .ERR copy left by a rejected message doesn't keep
  // the count above zero.
  size_t QueueFiles() const { return ListFolder(hub_.DataFile("Q").c_str(), "*.req", EntryKind::Files).size(); }
  // Reads the first file that matches the pattern. With no log yet the result is empty, so a
  // search inside WaitUntil simply fails and is tried again.
  std::string Log(const char* pattern) const {
    std::vector<std::string> logs = ListFolder(hub_.DataFile("LOGS").c_str(), pattern, EntryKind::Files);
    return logs.empty() ? "" : hub_.Read("LOGS/" + logs[0]);
  }
  // Steps past each hit, so matches don't overlap: "aa" is found once in "aaa". The searched text
  // must not be empty, or the position would never advance.
  size_t Count(const std::string& text, const std::string& what) const {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }
  // The texts of the files in SMS-IN.
  std::string Inbound() const {
    std::string all;
    for (const std::string& name : ListFolder(hub_.DataFile("SMS-IN").c_str(), nullptr, EntryKind::Files)) {
      all += "--- " + name + "\n" + hub_.Read("SMS-IN/" + name);
    }
    return all;
  }
  bool MailWith(const std::string& text) const {
    for (const std::string& mail : hub_.AlertMails()) {
      if (mail.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string ErrorFile() const {
    std::string name = link_;
    name.replace(name.rfind(':'), 1, "-");
    return name + ".ERR";
  }

  // A receiving account: its messages and receipts go to its own queue.
  void AddReceiver(const std::string& name) {
    // The account is made before the hub starts, so the data folder may not exist yet. The result
    // is ignored because an existing folder is just as good.
    mkdir(hub_.data_.c_str(), 0770);
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", testsupport::PeersDir() + "/gateway_files.py", "account", hub_.DataFile("OXELACCT.DB"), name, "pw"},
        "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string folder = hub_.DataFile("USERS/" + name);
    CreateFolders(folder.c_str(), false);
    ASSERT_TRUE(testsupport::WriteFileText(folder + "/RECV.FLG", ""));
  }
  // The texts of the files in an account's queue.
  std::string AccountQueue(const std::string& account) const {
    std::string all;
    std::string queue = hub_.DataFile("USERS/" + account + "/Q");
    // Looks in the queue folder itself and one level of subfolders, so a message is found in
    // either place.
    std::vector<std::string> folders = {queue};
    for (const std::string& sub : ListFolder(queue.c_str(), nullptr, EntryKind::Folders)) {
      folders.push_back(queue + "/" + sub);
    }
    for (const std::string& folder : folders) {
      for (const std::string& name : ListFolder(folder.c_str(), "*.req", EntryKind::Files)) {
        std::string text;
        testsupport::ReadFileText(folder + "/" + name, &text);
        all += text;
      }
    }
    return all;
  }

  HubRun hub_;
  bool hub_started_ = false;
  std::string link_;
};

TEST_F(UcpCimdLinkTest, AMessageSentWithCurlReachesTestCimd2) {
  const int port = testsupport::FreeLoopbackPort();
  testsupport::BackgroundProcess smsc;
  ASSERT_TRUE(smsc.Start({kTestCimd2, "--port", std::to_string(port), "--user", "foo", "--password", "bar",
                          "--activity", "1", "--logging", "2"}));
  ASSERT_TRUE(WaitUntil([&] { return PortListening(port); }, 20000));
  const std::string link = "CIMD - 127.0.0.1:" + std::to_string(port);
  StartHub(link, "UserName=foo\r\nPassword=bar\r\nSenderAddress=1234\r\n");
  testsupport::ProcessResult sent = testsupport::RunProcess(
      {"curl", "-s", "--max-time", "60",
       "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/?PhoneNumber=358401234&Text=Hello%20there"},
      "", 90000);
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  ASSERT_TRUE(WaitUntil([&] { return Log("SMSOUT-*.LOG").find("OK -- " + link) != std::string::npos; }, 60000))
      << Log("SMSOUT-*.LOG");
  EXPECT_TRUE(WaitUntil([&] { return QueueFiles() == 0; }, 10000));
  // The hub has to go first: it is the peer's one client, and the peer's output is complete only
  // after that connection ends.
  EXPECT_EQ(StopHub(), 0);
  // test_cimd2 writes its log out when its one client has gone.
  smsc.Wait(30000);
  const std::string& log = smsc.Output();
  EXPECT_NE(log.find("RCV: Login user 'foo', password 'bar'"), std::string::npos) << log;
  // The newline in the searched text pins the end of the number, so a longer recipient would not
  // match.
  EXPECT_NE(log.find("RCV: Submit to 358401234\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Text: Hello there\n"), std::string::npos) << log;
  // A graceful close, no logout.
  EXPECT_EQ(log.find("RCV: Logout"), std::string::npos) << log;
}

TEST_F(UcpCimdLinkTest, AWrongPasswordIsTheLinksErrorAndAlertsFromTheThirdFailure) {
  testsupport::PeerScript smsc;
  ASSERT_TRUE(smsc.Start("cimd_smsc.py", {"--user", "gw", "--password", "right"}));
  StartHub("CIMD - 127.0.0.1:" + std::to_string(smsc.Port()), "UserName=gw\r\nPassword=wrong\r\n");
  ASSERT_TRUE(WaitUntil([&] { return smsc.Records("CONN").size() >= 3; }, 30000));
  const std::string text = "CIMD Failure -- Unable to login to CIMD server with specified parameters:  ";
  ASSERT_TRUE(WaitUntil([&] { return testsupport::FileExists(hub_.DataFile(ErrorFile())); }, 10000));
  // Position 0 means the error file must begin with this text, not just contain it.
  EXPECT_EQ(hub_.Read(ErrorFile()).find(text), 0u);
  EXPECT_TRUE(WaitUntil(
      [&] { return MailWith("Error initializing SMSC Interface '" + link_ + "'.  Interface is not available."); },
      15000));
  EXPECT_NE(Log("SMSOUT-*.LOG").find(",System,," + link_ + "," + text), std::string::npos);
}

TEST_F(UcpCimdLinkTest, FilesWaitWhileTheSmscIsDownAndGoAfterTheReconnect) {
  const int port = testsupport::FreeLoopbackPort();
  // Declared before both SMSC processes, so it is destroyed after them and the folder holding
  // their log outlives them.
  testsupport::TempDir peer_dir;
  // Both runs use the same port, so the second SMSC is reachable under the link name the hub
  // already has. Waiting for READY keeps a test from going on before the peer is up.
  auto start_smsc = [&](testsupport::BackgroundProcess& p) {
    return p.Start({"python3", testsupport::PeersDir() + "/cimd_smsc.py", "--log", peer_dir.File("peer.log"),
                    "--lifetime", "200", "--port", std::to_string(port)}) &&
           p.WaitForOutput("READY", 30000);
  };
  testsupport::BackgroundProcess first;
  ASSERT_TRUE(start_smsc(first));
  StartHub("CIMD - 127.0.0.1:" + std::to_string(port), "UserName=user\r\nPassword=secret\r\n");
  Queue("GW00000001.req", "358401", "before");
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles() == 0; }, 30000));

  first.Signal(SIGKILL);
  first.Wait(10000);
  // Waits until the hub has logged a failed connect. Queued earlier, the next files could meet a
  // link not yet known to be down, and the test would no longer show that they wait.
  ASSERT_TRUE(WaitUntil(
      [&] { return Log("SMSOUT-*.LOG").find("Unable to connect to CIMD server at 127.0.0.1") != std::string::npos; },
      30000));
  Queue("GW00000002.req", "358402", "while down");
  Queue("GW00000003.req", "358403", "while down");
  EXPECT_EQ(QueueFiles(), 2u);

  testsupport::BackgroundProcess second;
  ASSERT_TRUE(start_smsc(second));
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles() == 0; }, 30000));
  // One message before the outage and two after it give three successes; a file sent again would
  // raise the count.
  EXPECT_EQ(Count(Log("SMSOUT-*.LOG"), "OK -- " + link_), 3u);
}

TEST_F(UcpCimdLinkTest, UcpMessagesComeOverTheLinkAndTheReceivePortAndReceiptsMapToOurIds) {
  testsupport::PeerScript smsc;
  ASSERT_TRUE(smsc.Start("ucp_smsc.py", {"--user", "gw", "--password", "pw", "--receipts", "--deliver",
                                         "447700900001:5555:From the link"}));
  const int receive_port = testsupport::FreeLoopbackPort();
  AddReceiver("alice");
  StartHub("UCP - 127.0.0.1:" + std::to_string(smsc.Port()),
           "UserName=gw\r\nPassword=pw\r\nReceive=Yes\r\nReceivePort=" + std::to_string(receive_port) + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Inbound().find("From the link") != std::string::npos; }, 30000)) << Inbound();

  // The SMSC's own address may connect to the receive port.
  ASSERT_TRUE(WaitUntil([&] { return PortListening(receive_port); }, 20000));
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(receive_port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string frame = UcpDeliverFrame(1, "447700900002", "5556", "Over the port");
  ASSERT_EQ(send(s, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  char answer[256];
  ssize_t n = recv(s, answer, sizeof answer, 0);  // the positive answer comes once it was stored
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(answer, static_cast<size_t>(n)).find("/R/52/A/"), std::string::npos);
  close(s);
  // Checked once without waiting, because the answer received above is sent only after the message
  // was stored.
  EXPECT_NE(Inbound().find("Over the port"), std::string::npos) << Inbound();

  // A receipt for a sent message comes back with the gateway's id.
  Queue("GW0000000R.req", "447700900003", "with receipt", "ReceiptRequested=Yes\r\n");
  // The submitting account (alice) receives it in its own queue.
  ASSERT_TRUE(WaitUntil([&] { return AccountQueue("alice").find("GW0000000R") != std::string::npos; }, 30000))
      << Inbound() << AccountQueue("alice");
  std::string in = Log("SMSIN-*.LOG");
  // Both senders are logged under the link's name, although the second message came in through the
  // receive port.
  EXPECT_NE(in.find("447700900001," + link_), std::string::npos) << in;
  EXPECT_NE(in.find("447700900002," + link_), std::string::npos) << in;
}

TEST_F(UcpCimdLinkTest, ARejectedSubmitFailsWithItsErrorCopyAndReceipt) {
  testsupport::PeerScript smsc;
  // Each --nack pairs a recipient with the error code its submit gets. Only 24 is listed in
  // UCPRejectErrorCodes below, so the first message fails for good while the second, with 25,
  // stays for a retry.
  ASSERT_TRUE(smsc.Start(
      "ucp_smsc.py", {"--user", "gw", "--password", "pw", "--nack", "447700900009:24", "--nack", "447700900008:25"}));
  StartHub("UCP - 127.0.0.1:" + std::to_string(smsc.Port()), "UserName=gw\r\nPassword=pw\r\n",
           "UCPRejectErrorCodes=24\r\n");
  std::string rejected = Queue("GW0000000N.req", "447700900009", "no", "ReceiptRequested=Yes\r\n");
  std::string retried = Queue("GW0000000M.req", "447700900008", "later");
  ASSERT_TRUE(WaitUntil([&] { return testsupport::FileExists(hub_.DataFile("Q/GW0000000N.ERR")); }, 30000));
  // The error copy is written before the file goes.
  EXPECT_TRUE(WaitUntil([&] { return !testsupport::FileExists(rejected); }, 10000));
  // No receiving account exists in this test, so the failure receipt is looked for in SMS-IN.
  ASSERT_TRUE(WaitUntil([&] { return Inbound().find("err:00B") != std::string::npos; }, 10000)) << Inbound();
  // A code no list knows is a retry: the file stays with its attempts.
  ASSERT_TRUE(WaitUntil([&] { return hub_.Read("Q/GW0000000M.req").find("RetryCount=") != std::string::npos; }, 30000))
      << hub_.Read("Q/GW0000000M.req") << Log("SMSOUT-*.LOG");
  EXPECT_TRUE(WaitUntil(
      [&] { return Log("SMSOUT-*.LOG").find("GW0000000M.req,,447700900008,Retry Pending - ") != std::string::npos; },
      10000));
}

}  // namespace

namespace {

TEST_F(UcpCimdLinkTest, CimdMessagesAndReportsComeBackAndABadFrameReachesNothing) {
  testsupport::PeerScript smsc;
  ASSERT_TRUE(smsc.Start("cimd_smsc.py", {"--deliver-bad", "--deliver", "358401111:5555:From the SMSC", "--receipts"}));
  StartHub("CIMD - 127.0.0.1:" + std::to_string(smsc.Port()), "UserName=user\r\nPassword=secret\r\nReceive=Yes\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Inbound().find("From the SMSC") != std::string::npos; }, 30000)) << Inbound();
  EXPECT_EQ(smsc.Records("BAD").size(), 0u);
  Queue("GW0000000C.req", "358402222", "report please", "ReceiptRequested=Yes\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Inbound().find("GW0000000C") != std::string::npos; }, 30000)) << Inbound();
  // Only the well-formed message was stored (the one with a bad checksum
  // was answered with an error and dropped by the library).
  // The inbound threads keep a message or receipt that no account or
  // command takes as .SMS; the receipt is not counted.
  size_t messages = 0;
  // Runs after both the message and the report have arrived. Files with a ReceiptMessageId line
  // are skipped, so the total is of real messages under either extension.
  for (const char* pattern : {"*.in", "*.SMS"}) {
    for (const std::string& name : ListFolder(hub_.DataFile("SMS-IN").c_str(), pattern, EntryKind::Files)) {
      if (hub_.Read("SMS-IN/" + name).find("ReceiptMessageId=") == std::string::npos) ++messages;
    }
  }
  EXPECT_EQ(messages, 1u) << Inbound();
}

TEST_F(UcpCimdLinkTest, AWindowOfTenKeepsTenSubmitsOutstandingAndSendsEachFileOnce) {
  testsupport::PeerScript smsc;
  ASSERT_TRUE(smsc.Start("cimd_smsc.py", {"--window", "10"}));
  StartHub("CIMD - 127.0.0.1:" + std::to_string(smsc.Port()), "UserName=user\r\nPassword=secret\r\nWindowSize=10\r\n");
  // Twenty files make two full windows. With fifteen, the last five would never reach the ten
  // outstanding submits the SMSC waits for. For i = 7 the file is GW00000007.req and the recipient
  // 358401007.
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "GW%08d.req", i);
    Queue(name, "35840" + std::to_string(1000 + i), "windowed " + std::to_string(i));
  }
  // The SMSC answers only once ten submits are outstanding, in reverse order.
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles() == 0; }, 60000)) << Log("SMSOUT-*.LOG");
  EXPECT_EQ(Count(Log("SMSOUT-*.LOG"), "OK -- " + link_), 20u);
  size_t submits = 0;
  // rfind with start 0 can only match at the beginning, so this tests for the prefix "03:" and
  // adds 1 or 0. The log count above shows twenty successes; this one shows that no submit went
  // out twice.
  for (const std::string& r : smsc.Records("RECV")) submits += r.rfind("03:", 0) == 0;
  EXPECT_EQ(submits, 20u);
}

TEST_F(UcpCimdLinkTest, AnSmscSpewingGarbageDropsTheLinkAndEveryFileIsKept) {
  const int port = testsupport::FreeLoopbackPort();
  testsupport::BackgroundProcess smsc;
  ASSERT_TRUE(smsc.Start({kTestCimd2, "--port", std::to_string(port), "--spew", "1"}));
  ASSERT_TRUE(WaitUntil([&] { return PortListening(port); }, 20000));
  // Queued before the hub starts, so there is already work waiting when the link meets the
  // garbage.
  for (int i = 0; i < 3; ++i) Queue("GW0000000" + std::to_string(i) + ".req", "35840" + std::to_string(i), "kept");
  StartHub("CIMD - 127.0.0.1:" + std::to_string(port), "UserName=foo\r\nPassword=bar\r\n");
  ASSERT_TRUE(
      WaitUntil([&] { return Log("SMSOUT-*.LOG").find(",System,,CIMD - 127.0.0.1") != std::string::npos; }, 60000));
  EXPECT_EQ(QueueFiles(), 3u);
  EXPECT_EQ(Log("SMSOUT-*.LOG").find("OK -- "), std::string::npos);
  EXPECT_EQ(StopHub(), 0);
  // Counted again after the stop, so that shutting down is also shown to leave the files in place.
  EXPECT_EQ(QueueFiles(), 3u);
  smsc.Signal(SIGTERM);
  smsc.Wait(10000);
}

}  // namespace

namespace {

TEST_F(UcpCimdLinkTest, TheReceivePortRefusesAddressesOutsideItsList) {
  testsupport::PeerScript smsc;
  ASSERT_TRUE(smsc.Start("ucp_smsc.py", {"--user", "gw", "--password", "pw"}));
  const int receive_port = testsupport::FreeLoopbackPort();
  StartHub("UCP - 127.0.0.1:" + std::to_string(smsc.Port()),
           "UserName=gw\r\nPassword=pw\r\nReceive=Yes\r\nReceivePort=" + std::to_string(receive_port) +
               "\r\nReceiveAllowIP=10.9.9.9\r\n");
  ASSERT_TRUE(WaitUntil([&] { return PortListening(receive_port); }, 20000));
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(receive_port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting succeeds even for a refused address, because the system completes the handshake on
  // a listening port before the program can look at who called. The refusal shows only in the recv
  // below.
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string frame = UcpDeliverFrame(1, "447700900002", "5556", "Injected");
  // The hub may have closed the socket by now. MSG_NOSIGNAL turns the SIGPIPE that would end the
  // test program into an error return, which is ignored since either outcome is fine.
  send(s, frame.data(), frame.size(), MSG_NOSIGNAL);
  char answer[256];
  // A result of 0 is an orderly close and -1 a reset, which can follow when data was still unread;
  // both mean that no answer came.
  EXPECT_LE(recv(s, answer, sizeof answer, 0), 0);  // closed unanswered
  close(s);
  EXPECT_EQ(Inbound().find("Injected"), std::string::npos);
}

}  // namespace
