// oxelhub with one GSM modem link: the fake modem of tests/peers on a
// pseudo-terminal ("COM7:" with SerialDevice) or as a terminal server on
// TCP ("IPModem - 127.0.0.1:port"). A message sent with curl leaves as
// "AT+CMGS" (the fake's decoder and npm node-pdu read the PDU), a receipt
// comes back to the account with the gateway's id, an unsolicited "+CMT:"
// and a stored message land in SMS-IN, a modem without PDU mode is driven
// in text mode, a modem that cannot be initialised backs off and alerts,
// and another activity holding or asking for the modem shares it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::WaitUntil;

// Each test sets up a fake modem, points the hub's single link at it and follows a message through
// log files, queue folders and the modem's own record. FakeModemPeer runs the modem as a child
// process and steers it over a TCP control connection, one command line at a time. ModemLinkTest
// writes the settings, starts the hub and reads back what it leaves. Since the hub works in its
// own time, the tests poll with WaitUntil for a log line or file. Settings that must affect the
// first initialisation are made on the modem before StartHub.
std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The fake modem and its control connection.
class FakeModemPeer {
 public:
  // Asks the modem to quit before waiting for it. The descriptor stays at -1 when Start did not
  // get as far as the socket, and then there is just the wait.
  ~FakeModemPeer() {
    if (control_ >= 0) {
      (void)!write(control_, "QUIT\n", 5);
      close(control_);
    }
    process_.Wait(30000);
  }
  // Returns false when the script does not start or report in time, or the control port cannot be
  // reached. Where() has its value only after this has run.
  bool Start(bool tcp, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/fake_modem.py"};
    if (tcp) argv.push_back("--tcp");
    argv.insert(argv.end(), args.begin(), args.end());
    if (!process_.Start(argv) || !process_.WaitForOutput("CONTROL ", 30000)) return false;
    // Reads five words from "READY" on: the word itself, the kind, the path or port, a label and
    // the control port. Output before "READY" is skipped.
    std::istringstream in(process_.Output().substr(process_.Output().find("READY")));
    std::string ready, kind, control;
    int port = 0;
    in >> ready >> kind >> where_ >> control >> port;
    // Close-on-exec keeps the programs started later from inheriting the control connection.
    control_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(control_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The pty's path or the TCP port.
  const std::string& Where() const { return where_; }

  // Sends one command and reads one line of answer. A failed or short write, a timeout and a
  // closed connection all give an empty string, so a comparison with "OK" fails for each of them.
  std::string Control(const std::string& line) {
    std::string out = line + "\n";
    if (write(control_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "";
    std::string answer;
    ReadLine(&answer);
    return answer;
  }
  // This command answers with several lines: Control returns the first and ReadLine the rest, up
  // to "END". They must be read to the end, or the next command would take a leftover line for its
  // answer.
  std::vector<std::string> Submits() {
    std::vector<std::string> lines;
    for (std::string l = Control("SUBMITS"); l != "END" && !l.empty();) {
      lines.push_back(l);
      if (!ReadLine(&l)) break;
    }
    return lines;
  }
  // The modem's input travels as hex because it contains carriage returns and Ctrl-Z, which would
  // not survive a protocol made of lines.
  std::string Input() { return FromHex(Control("INPUT")); }

 private:
  static std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }
  // Serves a line from what is already buffered before it reads more. One read may bring several
  // lines or part of one, so the rest stays in pending_ for the next call.
  bool ReadLine(std::string* line) {
    for (;;) {
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        *line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return true;
      }
      pollfd p{control_, POLLIN, 0};
      // The 30 seconds apply to each wait for data, not to the whole line. Timeout, error and end
      // of connection all end in false.
      if (poll(&p, 1, 30000) <= 0) return false;
      char chunk[65536];
      ssize_t n = read(control_, chunk, sizeof chunk);
      if (n <= 0) return false;
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }
  testsupport::BackgroundProcess process_;
  int control_ = -1;
  std::string pending_;
  std::string where_;
};

// One field of a flat JSON line ("key":value), as text without quotes.
std::string JsonField(const std::string& json, const std::string& key) {
  // The quotes and the colon are part of the search, so a key is not found inside a longer one.
  // For "dcs" in {"dcs":0,"mr":5} the match is at 1, and adding 3 + 3 leads to the 0 at 7. A
  // missing key gives an empty string, and escapes within a value are left as they are.
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  if (json[at] == '"') {
    size_t end = json.find('"', at + 1);
    return json.substr(at + 1, end - at - 1);
  }
  // A number or a word such as true has no closing quote and ends at the next comma or brace.
  size_t end = json.find_first_of(",}", at);
  return json.substr(at, end - at);
}

// The fake modem is a local of each test, so it is already gone when TearDown stops the hub.
class ModemLinkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Set when the hub has started, so a test that stops earlier does not signal a process that is
    // not there.
    if (hub_started_) {
      hub_.process_.Signal(SIGTERM);
      hub_.process_.Wait(60000);
    }
  }

  void StartHub(const std::string& link, const std::string& section_keys, const std::string& smsgw = "") {
    link_ = link;
    // The debug log is switched on because Initialised and several checks read it. The retry delay
    // is kept short so that repeated initialisations fit in the tests' waits.
    hub_.WriteIni("Modem1=" + link + "\r\nDebug=Yes\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\n" + smsgw,
                  "[" + Section(link) + "]\r\n" + section_keys);
    ASSERT_TRUE(hub_.Start());
    hub_started_ = true;
  }
  static std::string Section(const std::string& link) {
    return link.rfind("IPModem - ", 0) == 0 ? link : "Modem - " + link;
  }

  // Reads just the first file that matches the pattern, and gives an empty string while there is
  // none, so it can be polled from the start.
  std::string Log(const char* pattern) const {
    std::vector<std::string> logs = ListFolder(hub_.DataFile("LOGS").c_str(), pattern, EntryKind::Files);
    return logs.empty() ? "" : hub_.Read("LOGS/" + logs[0]);
  }
  std::string Debug() const { return hub_.Read("LOGS/SMSDEBUG.LOG"); }
  size_t QueueFiles() const { return ListFolder(hub_.DataFile("Q").c_str(), "*.req", EntryKind::Files).size(); }
  // Names and contents of all received files in one string, so a search tells that a message
  // arrived but not in which file.
  std::string Inbound() const {
    std::string all;
    for (const std::string& name : ListFolder(hub_.DataFile("SMS-IN").c_str(), nullptr, EntryKind::Files)) {
      all += "--- " + name + "\n" + hub_.Read("SMS-IN/" + name);
    }
    return all;
  }
  // Has to run before StartHub, and so makes the data folder itself for the script to write the
  // account into. The account's own folder must exist before the flag file can be put there.
  void AddReceiver(const std::string& name, const std::string& password) {
    mkdir(hub_.data_.c_str(), 0770);
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", testsupport::PeersDir() + "/gateway_files.py", "account", hub_.DataFile("OXELACCT.DB"), name,
         password},
        "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string folder = hub_.DataFile("USERS/" + name);
    CreateFolders(folder.c_str(), false);
    ASSERT_TRUE(testsupport::WriteFileText(folder + "/RECV.FLG", ""));
  }
  // Looks in the account's queue and one folder level below it, so a message is found in either
  // place.
  std::string AccountQueue(const std::string& account) const {
    std::string all;
    std::string queue = hub_.DataFile("USERS/" + account + "/Q");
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
  // The send API with curl; the reply's body.
  std::string Curl(const std::string& query, std::vector<std::string> args = {}) {
    // curl's limit of 120 seconds is shorter than the 150 given to the process, so curl gives up
    // by itself first. Extra arguments go before the address.
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/" + query);
    return testsupport::RunProcess(argv, "", 150000).out;
  }
  // The log keeps growing, so this stays true after the first success. It cannot show that a modem
  // was initialised a second time.
  bool Initialised() const {
    return Debug().find("Modem initialization complete:  " + link_) != std::string::npos;
  }

  HubRun hub_;
  bool hub_started_ = false;
  std::string link_;
};

TEST_F(ModemLinkTest, ACurlSendLeavesAsCmgsAndItsReceiptAndAMessageComeBack) {
  FakeModemPeer modem;
  ASSERT_TRUE(modem.Start(false, {"--own", "+31611111111"}));
  AddReceiver("alice", "Secret7");
  // SerialDevice leads the name COM7: to the pseudo-terminal of the fake modem. The validity, PIN
  // and receiving set here are what the checks below rely on.
  StartHub("COM7:", "SerialDevice=" + modem.Where() + "\r\nReceiveSMS=Yes\r\nValidity=1d\r\nPIN=1234\r\n",
           "WebAuth=Yes\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Initialised(); }, 60000)) << Debug();

  // The plus sign is sent as %2B because a bare one in a query stands for a space. The login makes
  // alice the owner of the message and so of its receipt.
  std::string reply = Curl("?PhoneNumber=%2B447700900123&Text=Hello%20modem&ReceiptRequested=Yes",
                           {"-u", "alice:Secret7"});
  ASSERT_TRUE(WaitUntil([&] { return Log("SMSOUT-*.LOG").find("OK -- COM7:") != std::string::npos; }, 60000))
      << reply << Log("SMSOUT-*.LOG") << Debug();
  // The file goes once its SMSOUT line is written.
  EXPECT_TRUE(WaitUntil([&] { return QueueFiles() == 0; }, 60000));

  std::vector<std::string> submits = modem.Submits();
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(JsonField(submits[0], "recipient"), "+447700900123");
  EXPECT_EQ(JsonField(submits[0], "text"), "Hello modem");
  EXPECT_EQ(JsonField(submits[0], "dcs"), "0");
  EXPECT_EQ(JsonField(submits[0], "status_report"), "true");
  // In the relative format the values from 144 to 167 mean 12 hours plus 30 minutes for each step
  // above 143: 167 - 143 = 24 steps, which adds 12 hours and makes 24.
  EXPECT_EQ(JsonField(submits[0], "validity"), "167");  // one day, relative
  // node-pdu reads the same PDU that went to the modem.
  std::string input = modem.Input();
  size_t prompt = input.find("AT+CMGS=");
  ASSERT_NE(prompt, std::string::npos) << input;
  // The PDU is what the modem got between the carriage return that ends the command and the Ctrl-Z
  // that ends the message.
  size_t body = input.find('\r', prompt) + 1;
  std::string pdu = input.substr(body, input.find('\x1a', body) - body);
  testsupport::ProcessResult peer =
      testsupport::RunProcess({"node", testsupport::PeersDir() + "/pdu_peer.js", "parse", pdu}, "", 60000);
  ASSERT_EQ(peer.exit_code, 0) << peer.err;
  EXPECT_EQ(JsonField(peer.out, "kind"), "submit");
  EXPECT_EQ(JsonField(peer.out, "address"), "+447700900123");
  EXPECT_EQ(JsonField(peer.out, "dcs"), "0");
  // The peer prints the text as hex digits, so the expected text is converted before the
  // comparison.
  EXPECT_EQ(JsonField(peer.out, "text"), Hex("Hello modem"));
  EXPECT_EQ(JsonField(peer.out, "reference"), JsonField(submits[0], "reference"));
  // The PIN never shows in the log.
  EXPECT_EQ(Debug().find("1234"), std::string::npos);

  // The status report for that reference reaches alice with our id.
  std::string reference = JsonField(submits[0], "mr");
  // The reference is read from the recorded submit and not assumed, so that the report belongs to
  // this message.
  ASSERT_EQ(modem.Control("REPORT 0 " + reference + " +447700900123 0"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return AccountQueue("alice").find("ReceiptMessageId=") != std::string::npos; }, 60000))
      << AccountQueue("alice") << Inbound() << Debug();
  std::string sms_out = Log("SMSOUT-*.LOG");
  size_t ok_line = sms_out.find("OK -- COM7:");
  // Goes back from the match to the start of its line. On the first line rfind gives npos, and
  // adding 1 wraps it round to 0.
  size_t line_start = sms_out.rfind('\n', ok_line) + 1;
  std::string gateway_id = sms_out.substr(line_start, ok_line - line_start);
  // The id is the second field without its extension: a line starting "time,ABC.req," would give
  // "ABC".
  gateway_id = gateway_id.substr(gateway_id.find(',') + 1);
  gateway_id = gateway_id.substr(0, gateway_id.find('.'));
  EXPECT_NE(AccountQueue("alice").find(gateway_id), std::string::npos) << gateway_id << "\n" << AccountQueue("alice");

  // An unsolicited message lands in SMS-IN.
  ASSERT_EQ(modem.Control("DELIVER 0 +447700900555 " + Hex("Hi gateway")), "OK");
  ASSERT_TRUE(WaitUntil([&] { return Inbound().find("Hi gateway") != std::string::npos; }, 60000))
      << Inbound() << Debug();
  EXPECT_NE(Inbound().find("447700900555"), std::string::npos);

  // A message the modem stores and announces ("+CMTI:") is read from its
  // storage and deleted there.
  ASSERT_EQ(modem.Control("STORE +447700900556 " + Hex("From the storage") + " notify"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return Inbound().find("From the storage") != std::string::npos; }, 60000))
      << Inbound() << Debug();
  // The delete command shows up in the modem's raw input some time after the message has been
  // filed, hence a wait of its own.
  ASSERT_TRUE(WaitUntil([&] { return modem.Input().find("AT+CMGD=") != std::string::npos; }, 60000));
}

TEST_F(ModemLinkTest, AModemWithoutPduModeSendsTextAndRefusesBinary) {
  FakeModemPeer modem;
  ASSERT_TRUE(modem.Start(true));
  // Set before the hub starts, so that the very first attempt to choose PDU mode is met with the
  // error.
  ASSERT_EQ(modem.Control("SET error.CMGF 303"), "OK");
  StartHub("IPModem - 127.0.0.1:" + modem.Where(), "",
           "RetryMaxAttempts=2\r\nRetryDelayAfterAttempts=10\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Initialised(); }, 60000)) << Debug();

  // A queued text with Ctrl-Z and ESC in it.
  std::string folder = hub_.DataFile("Q");
  CreateFolders(folder.c_str(), false);
  // The request is put in the queue as a file, with the two control characters inside the text.
  // The escape \x1b ends before "text" because t is not a hex digit.
  std::string body = "[SMS]\r\nPhoneNumber=447700900124\r\nData=Plain\x1a\x1btext\r\n";
  ASSERT_TRUE(WriteFileCreateNew((folder + "/GW00000001.req").c_str(), body.data(), body.size()));
  ASSERT_TRUE(WaitUntil([&] { return Log("SMSOUT-*.LOG").find("OK -- " + link_) != std::string::npos; }, 60000))
      << Log("SMSOUT-*.LOG") << Debug();
  std::vector<std::string> submits = modem.Submits();
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(JsonField(submits[0], "recipient"), "447700900124");
  // Ctrl-Z and ESC of the message never reach the modem as commands.
  EXPECT_EQ(JsonField(submits[0], "text"), "Plaintext");

  // The data is hex and comes with a user data header, which makes this a binary message.
  Curl("?PhoneNumber=447700900125&UDH=0605040B8423F0&Data=C0FFEE");
  ASSERT_TRUE(WaitUntil(
      [&] {
        // The comma before ERROR matters: lines of attempts still to be repeated read "Retry
        // Pending - ERROR", so this matches the final failure.
        return Log("SMSOUT-*.LOG").find(",ERROR - binary messages not supported for this modem -- " + link_) !=
               std::string::npos;
      },
      60000))
      << Log("SMSOUT-*.LOG") << Debug();
  // Tried by the link twice for a retry, then failed for good; never
  // handed to the modem.
  EXPECT_NE(Log("SMSOUT-*.LOG").find("Retry Pending - ERROR - binary messages not supported"), std::string::npos);
  // The one submit is the text message from before; the binary one has added none.
  EXPECT_EQ(modem.Submits().size(), 1u);
}

TEST_F(ModemLinkTest, AModemThatCannotBeInitialisedBacksOffAlertsAndKeepsTheQueueUntilItRecovers) {
  FakeModemPeer modem;
  ASSERT_TRUE(modem.Start(false));
  // Both ways into SMS use are refused, and before the hub starts, so that no initialisation can
  // succeed until the refusal is lifted.
  ASSERT_EQ(modem.Control("SET refuse CMGF,CSMS?"), "OK");
  StartHub("COM7:", "SerialDevice=" + modem.Where() + "\r\n");
  std::string folder = hub_.DataFile("Q");
  CreateFolders(folder.c_str(), false);
  std::string body = "[SMS]\r\nPhoneNumber=447700900126\r\nData=waits\r\n";
  // Queued while the modem is unusable, to show that a failing link leaves the request where it
  // is.
  ASSERT_TRUE(WriteFileCreateNew((folder + "/GW00000002.req").c_str(), body.data(), body.size()));

  const std::string failure = ",System,,COM7:,Modem Failure -- modem does not support text or PDU mode for SMS";
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::string out = Log("SMSOUT-*.LOG");
        size_t n = 0;
        // Counts the failure lines by searching on from one character past the last match. Three
        // of them show that the link keeps trying and does not stop at the first failure.
        for (size_t at = out.find(failure); at != std::string::npos; at = out.find(failure, at + 1)) ++n;
        return n >= 3;
      },
      120000))
      << Log("SMSOUT-*.LOG") << Debug();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& mail : hub_.AlertMails()) {
          if (mail.find("Error initializing SMSC Interface 'COM7:'.  Interface is not available.") !=
              std::string::npos) {
            return true;
          }
        }
        return false;
      },
      60000));
  // The message must still be waiting, neither sent nor given up, after at least three failed
  // initialisations.
  EXPECT_EQ(QueueFiles(), 1u);
  EXPECT_EQ(modem.Submits().size(), 0u);

  // Lifts the refusal while the hub runs on, so the recovery has to come from the link's own next
  // attempt.
  ASSERT_EQ(modem.Control("SET refuse -"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return Log("SMSOUT-*.LOG").find("OK -- COM7:") != std::string::npos; }, 60000))
      << Log("SMSOUT-*.LOG") << Debug();
  // The file goes once its SMSOUT line is written.
  EXPECT_TRUE(WaitUntil([&] { return QueueFiles() == 0; }, 60000));
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& mail : hub_.AlertMails()) {
          // The text is compared letter for letter with the spelling the gateway uses in its mail.
          if (mail.find("SMSC Interface 'COM7:' successfully initiaized.") != std::string::npos) return true;
        }
        return false;
      },
      60000));
}

// The modem's name as the allocation's lock files spell it.
std::string ModemFileName(const std::string& link) {
  // Follows the lock files' spelling in two steps, safe characters first and then capitals. The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  char safe[128];
  MakePathSafeName(link.c_str(), safe, sizeof safe);
  std::string name = safe;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

TEST_F(ModemLinkTest, TheModemIsSharedWithAnotherActivityThatHoldsOrAsksForIt) {
  FakeModemPeer modem;
  ASSERT_TRUE(modem.Start(false));
  // The holder works in this folder before the hub has started, so the data folder has to be made
  // here.
  mkdir(hub_.data_.c_str(), 0770);
  const std::string folder = hub_.DataFile("MODEMS");
  // Held by another activity at the start: the link asks and waits for it.
  testsupport::BackgroundProcess holder;
  ASSERT_TRUE(holder.Start({"python3", testsupport::PeersDir() + "/modem_holder.py", "hold", folder,
                            ModemFileName("COM7:")}));
  // The hub may start only after this line, or the link could get the modem first and there would
  // be nothing to wait for.
  ASSERT_TRUE(holder.WaitForOutput("HOLDING", 30000));
  StartHub("COM7:", "SerialDevice=" + modem.Where() + "\r\n");
  // The holder lets go after the link has asked, so this line shows that the request arrived.
  ASSERT_TRUE(holder.WaitForOutput("RELEASED", 60000)) << Debug();
  EXPECT_EQ(holder.Wait(30000), 0);
  ASSERT_TRUE(WaitUntil([&] { return Initialised(); }, 60000)) << Debug();
  EXPECT_NE(Debug().find("After ModemAllocate - COM7: - OK"), std::string::npos) << Debug();

  // Asked for while the link holds it: the link closes the modem and lets
  // it go, then takes it again.
  testsupport::BackgroundProcess asker;
  // This time the link has the modem and the other process asks, the reverse of the first half.
  ASSERT_TRUE(asker.Start({"python3", testsupport::PeersDir() + "/modem_holder.py", "ask", folder,
                           ModemFileName("COM7:")}));
  ASSERT_TRUE(asker.WaitForOutput("GOT", 60000)) << Debug();
  EXPECT_EQ(asker.Wait(30000), 0);
  EXPECT_NE(Debug().find("Releasing modem for other activities"), std::string::npos) << Debug();
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::string d = Debug();
        // The search for the second initialisation starts at the release. From the beginning of
        // the log it would find the first one and prove nothing about the modem being taken back.
        size_t released = d.find("After ModemRelease - COM7:");
        return released != std::string::npos &&
               d.find("Modem initialization complete:  COM7:", released) != std::string::npos;
      },
      60000))
      << Debug();
}

}  // namespace
