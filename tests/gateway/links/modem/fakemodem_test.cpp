// The command channel in a whole dialogue with the fake modem of
// tests/peers (an AT engine on a pseudo-terminal and behind a telnet
// terminal server). The fake's PDUs are read by the npm package node-pdu,
// and the SMS-SUBMIT it decodes is written by node-pdu, so the tests compare
// fields from two independent codecs, never octets of our own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "gateway/links/modem/modemchannel.h"
#include "tests/gateway/links/links_fixture.h"
#include "tests/gateway/links/modem/fake_modem.h"

namespace {

// node-pdu through tests/peers/pdu_peer.js: its output lines.
std::vector<std::string> NodePdu(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"node", std::string(OXEL_PEERS_DIR) + "/pdu_peer.js"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ProcessResult r = testsupport::RunProcess(argv);
  // A failed run is reported without stopping here, so the result may be empty. Callers pick their
  // line with at(0), which then throws and fails the test instead of reading past the end.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  size_t from = 0;
  // Only text closed by a line feed becomes a line; "a\nb\n" gives two entries and no empty third,
  // and a tail without its line feed is dropped.
  for (size_t nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1) {
    lines.push_back(r.out.substr(from, nl - from));
  }
  return lines;
}

// The value of "key" in a flat JSON line (strings and numbers only).
std::string Field(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<none>";
  // Steps over the key, its two quotes and the colon: for "text" that is 4 + 3 = 7 characters,
  // which lands on the first character of the value.
  at += key.size() + 3;
  if (json[at] == '"') {
    // The value ends at the next quote and escapes are not undone, so texts compared through here
    // must not hold quotes or backslashes.
    size_t end = json.find('"', at + 1);
    return json.substr(at + 1, end - at - 1);
  }
  size_t end = json.find_first_of(",}", at);
  return json.substr(at, end - at);
}

// Runs the channel against the fake over one handle. The debug log is part of the observation: the
// PDUs the channel hands on are read back from it, so debug must be on before a test reads
// anything.
class FakeModemTest : public LinkRulesTest {
 protected:
  // The base class sets up first because the log goes into its directory. The send settings are
  // fixed so that write counts can be predicted: 16 bytes per write on a serial port, one on an IP
  // modem, and no send delay that would add to the measured times.
  void SetUp() override {
    LinkRulesTest::SetUp();
    saved_debug_ = Runtime.Debug;
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
    Configure("[SMSGW]\nModem1=COM1:\n");
    Settings.ModemSendDelay = 0;
    Settings.ModemMaxBytesPerSend = 16;
    Settings.IPModemMaxBytes = 1;
    Settings.OldModemHandler = false;
    UseFakeClock();
  }
  void TearDown() override {
    // Checked with EXPECT so that the handle is still closed and the global debug state still
    // restored after a failure. The handle closes while the fake, its waiter, is alive.
    EXPECT_FALSE(fake_.Failed());
    CloseModemHandle(&handle_);
    Runtime.Debug = saved_debug_;
    SetDebugLogFile(nullptr, "SMSDEBUG.LOG");
    LinkRulesTest::TearDown();
  }
  // An ASSERT in here leaves only this helper, not the test that called it. The fake has to run
  // before the handle can be opened on it.
  void Start(bool tcp = false, const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(fake_.Start(tcp, args));
    ASSERT_TRUE(fake_.Open(&handle_));
  }
  // Writes a command and reads its response.
  std::string Command(const std::string& text, const char* pattern = nullptr, uint32_t timeout = 30,
                      int32_t acknowledge = 1, int32_t* new_message = nullptr) {
    // The read follows even a failed write, so one call can report both. The time-out is in
    // seconds. With the default acknowledge of 1 and no place for a pending acknowledge, an
    // unsolicited message is answered with AT+CNMA during this same read.
    EXPECT_EQ(SendModemCommand(&handle_, text.c_str()), 1);
    char buffer[4096];
    uint32_t n = ReceiveModemResponse(&handle_, buffer, sizeof buffer, nullptr, pattern, timeout, "COM1:",
                                      "+31600000000", acknowledge, 0, nullptr, new_message);
    return std::string(buffer, n);
  }
  std::string Log() const { return Read(dir_.File("SMSDEBUG.LOG")); }
  // The PDUs the channel handed to the decoder, in order.
  std::vector<std::string> HandedPdus() const {
    // Works on the log text: whatever follows the mark up to the line end is one PDU. Changing
    // that log message in the channel would leave this list empty and fail the tests that count on
    // it.
    std::vector<std::string> pdus;
    std::string log = Log();
    const std::string mark = "not decoded in this build: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      size_t from = at + mark.size();
      pdus.push_back(log.substr(from, log.find_first_of("\r\n", from) - from));
    }
    return pdus;
  }
  // The control connection answers in one line, so the received bytes come as hex; carriage
  // returns would otherwise break the answer.
  std::string Input() { return FromHex(fake_.Control("INPUT")); }

  // Declared before the handle, so it is destroyed after it: the handle keeps this object as its
  // waiter.
  FakeModem fake_{clock_};
  ModemHandle handle_;
  bool saved_debug_ = false;
};

TEST_F(FakeModemTest, SubmitThroughThePromptOnAPty) {
  Start(false, {"--maker", "Acme GSM 900"});
  // Echo is still on for this command, so its own text leads the answer; the later answers start
  // with their line end.
  EXPECT_EQ(Command("ATE0\r"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Command("ATI0\r"), "\r\nAcme GSM 900\r\n\r\nOK\r\n");
  EXPECT_EQ(Command("AT+CPIN?\r"), "\r\n+CPIN: READY\r\n\r\nOK\r\n");
  EXPECT_TRUE(ModemResponseOK(Command("AT+CMGF=0\r").c_str()));
  // node-pdu writes the SMS-SUBMIT; the fake decodes it.
  std::string pdu = NodePdu({"submit", "+31612345678", ToHex("Hi there {ok}")}).at(0);
  // AT+CMGS counts the octets without the SMSC field, here a single octet. A PDU of 60 hex digits
  // is 30 octets and is announced as 29.
  std::string length = std::to_string(pdu.size() / 2 - 1);
  ASSERT_EQ(SendModemCommand(&handle_, ("AT+CMGS=" + length + "\r").c_str()), 1);
  char buffer[512];
  uint32_t n = ReceiveModemPrompt(&handle_, buffer, sizeof buffer, 30, nullptr, "COM1:", "", 1, nullptr, nullptr);
  EXPECT_EQ(std::string(buffer, n), "\r\n> ");
  // Ctrl-Z closes the PDU. With the pattern given, an OK ends the read only once the +CMGS: line
  // is there.
  std::string response = Command(pdu + "\x1A", "+CMGS:", 120);
  EXPECT_EQ(response, "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  std::vector<std::string> submits = fake_.ControlList("SUBMITS");
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(Field(submits[0], "recipient"), "+31612345678");
  EXPECT_EQ(Field(submits[0], "text"), "Hi there {ok}");
}

TEST_F(FakeModemTest, EscapeCancelsTheSubmission) {
  Start();
  Command("ATE0\r");
  ASSERT_EQ(SendModemCommand(&handle_, "AT+CMGS=20\r"), 1);
  char buffer[512];
  // The prompt must have come first, since the escape only has a submission to cancel after it.
  ASSERT_GT(ReceiveModemPrompt(&handle_, buffer, sizeof buffer, 30, nullptr, "COM1:", "", 1, nullptr, nullptr), 0u);
  // Two of the 20 announced octets are sent before the escape. The modem answers OK without a
  // +CMGS: line and must have stored no submission.
  EXPECT_EQ(Command("0011\x1B"), "\r\nOK\r\n");
  EXPECT_TRUE(fake_.ControlList("SUBMITS").empty());
}

TEST_F(FakeModemTest, InjectedDeliverIsAcknowledgedAndReadsBackInNodePdu) {
  Start();
  Command("ATE0\r");
  ASSERT_EQ(fake_.Control("DELIVER 0 +31628870634 " + ToHex("hello from the fake")), "OK");
  // The result is taken out up to its PDU; the line ends around it stay.
  EXPECT_EQ(Command("AT\r"), "\r\n\r\n\r\nOK\r\n");
  // The acknowledge is written while the answer to AT is being read, so it is already in the
  // fake's input here.
  EXPECT_NE(Input().find("AT+CNMA\r"), std::string::npos);
  std::vector<std::string> pdus = HandedPdus();
  ASSERT_EQ(pdus.size(), 1u);
  // The PDU makes a full circle: written by the fake, cut out by the channel, decoded by node-pdu.
  // The text comes back as hex.
  std::string parsed = NodePdu({"parse", pdus[0]}).at(0);
  EXPECT_EQ(Field(parsed, "kind"), "deliver");
  EXPECT_EQ(Field(parsed, "address"), "+31628870634");
  EXPECT_EQ(FromHex(Field(parsed, "text")), "hello from the fake");
}

TEST_F(FakeModemTest, DeliverDuringThePromptLeavesTheAcknowledgePending) {
  Start();
  Command("ATE0\r");
  std::string pdu = fake_.Control("BUILD_DELIVER +31628870634 " + ToHex("mid prompt"));
  // The announced length leaves out the SMSC field, 8 octets here: its length octet and the seven
  // behind it. A wrong count would make the filter cut the PDU at the wrong place.
  std::string cmt = "\r\n+CMT: ," + std::to_string(pdu.size() / 2 - 8) + "\r\n" + pdu + "\r\n";
  // Sent as hex because the result holds line ends and a control command is one line.
  ASSERT_EQ(fake_.Control("SET prompt_inject " + ToHex(cmt)), "OK");
  ASSERT_EQ(SendModemCommand(&handle_, "AT+CMGS=20\r"), 1);
  char buffer[512];
  int32_t pending = 0;
  uint32_t n = ReceiveModemPrompt(&handle_, buffer, sizeof buffer, 30, &pending, "COM1:", "", 1, nullptr, nullptr);
  EXPECT_EQ(std::string(buffer, n), "\r\n> \r\n\r\n");
  // At the prompt the modem takes what it receives as PDU text, so AT+CNMA must not be written
  // now. The read reports the debt through this flag and leaves the acknowledge to its caller.
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(Input().find("AT+CNMA"), std::string::npos);
  EXPECT_EQ(HandedPdus(), std::vector<std::string>{pdu});
}

TEST_F(FakeModemTest, CmsErrorEndsTheRead) {
  Start();
  Command("ATE0\r");
  ASSERT_EQ(fake_.Control("SET error.CMGS 500"), "OK");
  uint64_t start = GetTickCount64ms();
  // An error ends the read although the pattern has not come. Virtual time stands still, which
  // proves that none of the 120 s was waited.
  EXPECT_EQ(Command("AT+CMGS=20\r", "+CMGS:", 120), "\r\n+CMS ERROR: 500\r\n");
  EXPECT_EQ(GetTickCount64ms() - start, 0u);
}

TEST_F(FakeModemTest, ChunkedOutputWithNulsArrivesInVirtualTime) {
  Start(false, {"--maker", "Slow Modem"});
  Command("ATE0\r");
  // These settings come after ATE0, so only the answer under test is padded and cut up.
  ASSERT_EQ(fake_.Control("SET nul 3"), "OK");
  ASSERT_EQ(fake_.Control("SET chunk 4"), "OK");
  ASSERT_EQ(fake_.Control("SET chunk_delay 300"), "OK");
  uint64_t start = GetTickCount64ms();
  std::string response = Command("ATI0\r");
  // Each of the two answers is led by three NULs, read as blanks; "OK" and
  // its CR end the read before the LF has come.
  EXPECT_EQ(response, "   \r\nSlow Modem\r\n   \r\nOK\r");
  // The second answer is nine bytes, cut as 4 + 4 + 1, so its LF travels alone. More than 1000 ms
  // means at least four gaps of 300 ms, so the pieces really were spread over time.
  EXPECT_GT(GetTickCount64ms() - start, 1000u);
}

TEST_F(FakeModemTest, SilentModemTimesOut) {
  Start();
  ASSERT_EQ(fake_.Control("SET silent 1"), "OK");
  uint64_t start = GetTickCount64ms();
  EXPECT_EQ(Command("AT+CMGL=4\r", nullptr, 120), "");
  // The whole time-out passes, to the millisecond, in virtual time only; the test itself does not
  // take two minutes.
  EXPECT_EQ(GetTickCount64ms() - start, 120000u);
}

TEST_F(FakeModemTest, StorageListReadAndDelete) {
  Start();
  Command("ATE0\r");
  ASSERT_EQ(fake_.Control("STORE +31628870634 " + ToHex("first")), "OK");
  // Covers an alphanumeric sender and a text with a character of three UTF-8 bytes, both of which
  // must survive the PDU.
  ASSERT_EQ(fake_.Control("STORE Alpha " + ToHex("second \xE2\x82\xAC")), "OK");
  ASSERT_EQ(fake_.Control("STORE +31611111111 " + ToHex("third") + " notify"), "OK");
  int32_t new_message = 0;
  std::string response = Command("AT\r", nullptr, 30, 1, &new_message);
  // The notice sets the flag and also stays in the returned text, unlike +CMT: and +CDS:, which
  // are taken out.
  EXPECT_EQ(new_message, 1);
  EXPECT_NE(response.find("+CMTI: \"SM\",3"), std::string::npos);
  response = Command("AT+CMGL=4\r");
  // Three entries: "+CMGL: i,0,,length" and the PDU line.
  std::vector<std::string> pdus;
  // Skips to the line after each header and takes it up to its line end; the search resumes one
  // character on, so no entry is found twice.
  for (size_t at = response.find("+CMGL: "); at != std::string::npos; at = response.find("+CMGL: ", at + 1)) {
    size_t line = response.find("\r\n", at) + 2;
    pdus.push_back(response.substr(line, response.find("\r\n", line) - line));
  }
  ASSERT_EQ(pdus.size(), 3u);
  std::vector<std::string> parsed = NodePdu({"parse", pdus[0], pdus[1], pdus[2]});
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(Field(parsed[0], "address"), "+31628870634");
  EXPECT_EQ(FromHex(Field(parsed[0], "text")), "first");
  EXPECT_EQ(Field(parsed[1], "address"), "Alpha");
  EXPECT_EQ(FromHex(Field(parsed[1], "text")), "second \xE2\x82\xAC");
  EXPECT_EQ(FromHex(Field(parsed[2], "text")), "third");
  EXPECT_TRUE(ModemResponseOK(Command("AT+CMGD=1\r").c_str()));
  // Deleting slot 1 does not renumber the others: it now gives an error while slot 2 still reads.
  // Its status is 1, read, where the list showed 0, so listing marks a message as read.
  EXPECT_EQ(Command("AT+CMGR=1\r"), "\r\n+CMS ERROR: 321\r\n");
  EXPECT_NE(Command("AT+CMGR=2\r").find("+CMGR: 1,,"), std::string::npos);
}

TEST_F(FakeModemTest, StatusReportPduReadsBackInNodePdu) {
  Start();
  Command("ATE0\r");
  ASSERT_EQ(fake_.Control("REPORT 0 7 +31612345678 0"), "OK");
  // A "+CDS:" result ends behind the line end of its PDU line.
  EXPECT_EQ(Command("AT\r"), "\r\n\r\nOK\r\n");
  std::vector<std::string> pdus = HandedPdus();
  ASSERT_EQ(pdus.size(), 1u);
  std::string parsed = NodePdu({"parse", pdus[0]}).at(0);
  EXPECT_EQ(Field(parsed, "kind"), "report");
  EXPECT_EQ(Field(parsed, "reference"), "7");
  EXPECT_EQ(Field(parsed, "status"), "0");
  EXPECT_EQ(Field(parsed, "address"), "+31612345678");
}

TEST_F(FakeModemTest, TextModeMessageIsStoredAndTextReportDropped) {
  Start();
  Command("ATE0\r");
  Command("AT+CMGF=1\r");
  ASSERT_EQ(fake_.Control("DELIVER 0 +31628870634 " + ToHex("text mode hello")), "OK");
  ASSERT_EQ(fake_.Control("REPORT 0 9 +31612345678 0"), "OK");
  // Each of the two results leaves the line end before it, and the third belongs to OK.
  EXPECT_EQ(Command("AT\r"), "\r\n\r\n\r\nOK\r\n");
  std::string input = Input();
  size_t first = input.find("AT+CNMA\r");
  ASSERT_NE(first, std::string::npos);
  // The second search starts behind the first hit, so this demands two acknowledges: the dropped
  // report is acknowledged as well.
  EXPECT_NE(input.find("AT+CNMA\r", first + 1), std::string::npos);
  EXPECT_TRUE(HandedPdus().empty());
  std::string found;
  if (DIR* d = opendir(Data("SMS-IN").c_str())) {
    int files = 0;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      ++files;
      found += Read(Data("SMS-IN/") + e->d_name);
    }
    closedir(d);
    // Exactly one file, so the report left nothing in the store. If the directory cannot be
    // opened, the text stays empty and the checks below fail.
    EXPECT_EQ(files, 1);
  }
  EXPECT_NE(found.find("+31628870634"), std::string::npos) << found;
  EXPECT_NE(found.find("text mode hello"), std::string::npos) << found;
}

TEST_F(FakeModemTest, TerminalServerLoginOverTelnet) {
  Start(true, {"--login", "modem:s3cret"});
  char buffer[1024];
  // The prompts are alternatives parted by "+++"; any of them ends the read, and zero means that
  // none came.
  ASSERT_GT(ReceiveModemCommandWaitForPrompt(&handle_, buffer, sizeof buffer, "Username+++User name+++Login", 30,
                                             "IPModem - 127.0.0.1:1", "", 0, nullptr),
            0u);
  // The fake opened with DO ECHO: DO and WILL Suppress Go Ahead, WONT Echo.
  EXPECT_EQ(fake_.Control("TELNET"), "FFFD03FFFB03FFFC01");
  ASSERT_EQ(SendModemCommand(&handle_, "modem\r"), 1);
  ASSERT_GT(ReceiveModemCommandWaitForPrompt(&handle_, buffer, sizeof buffer, "Password", 30, "x", "", 0, nullptr),
            0u);
  ASSERT_EQ(SendModemCommand(&handle_, "s3cret\r"), 1);
  // Writes nothing and only reads the OK that follows the login.
  EXPECT_EQ(Command(""), "\r\nOK\r\n");
  // The login was written through the same counters, so counting starts anew here: "ATE0\r" is 5
  // bytes and "AT+CNUM\r" 8, which makes the 13 writes below.
  handle_.Writes = 0;
  uint64_t written = handle_.BytesWritten;
  EXPECT_EQ(Command("ATE0\r"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Command("AT+CNUM\r"), "\r\n+CNUM: \"\",\"+31600000000\",145\r\n\r\nOK\r\n");
  // One byte per write to an IP modem.
  EXPECT_EQ(handle_.Writes, handle_.BytesWritten - written);
  EXPECT_EQ(handle_.Writes, 13u);
}

// The fake's own codec against node-pdu, both ways.
TEST_F(FakeModemTest, FakeCodecAgreesWithNodePdu) {
  // Only the control connection is needed, so no handle is opened.
  ASSERT_TRUE(fake_.Start(false));
  // The first text fits the GSM alphabet with characters that take an escape, the second is
  // Cyrillic and needs UCS-2, so both encodings are covered.
  for (const std::string& text : {std::string("plain [text] ~ 100\xE2\x82\xAC"), std::string("\xD0\x9F\xD1\x80\xD0\xB8")}) {
    std::string submit = NodePdu({"submit", "+31612345678", ToHex(text)}).at(0);
    std::string decoded = fake_.Control("DECODE " + submit);
    EXPECT_EQ(Field(decoded, "recipient"), "+31612345678") << decoded;
    EXPECT_EQ(Field(decoded, "text"), text) << decoded;
  }
  // An international, a national and an alphanumeric sender, each with its own type of address in
  // the PDU.
  for (const std::string& sender : {std::string("+31628870634"), std::string("0612345678"), std::string("Shop")}) {
    for (const std::string& text : {std::string("hello {world}"), std::string("\xD0\x9F\xD1\x80\xD0\xB8")}) {
      std::string pdu = fake_.Control("BUILD_DELIVER " + sender + " " + ToHex(text));
      std::string parsed = NodePdu({"parse", pdu}).at(0);
      EXPECT_EQ(Field(parsed, "kind"), "deliver");
      EXPECT_EQ(Field(parsed, "address"), sender) << parsed;
      EXPECT_EQ(FromHex(Field(parsed, "text")), text) << parsed;
    }
  }
  // A reference above 127 would show a signed octet, and a number of seven digits needs a filler
  // in its last octet.
  std::string report = NodePdu({"parse", fake_.Control("BUILD_REPORT 200 +3161234 70")}).at(0);
  EXPECT_EQ(Field(report, "reference"), "200");
  EXPECT_EQ(Field(report, "status"), "70");
}

}  // namespace
