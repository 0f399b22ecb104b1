// The modem link's initialisation, submissions and health steps against the
// fake modem of tests/peers, in virtual time: the 120 s wait for "+CMGS:",
// the Wavecom retries 3 s apart, the prompt interrupted by an unsolicited
// message, the service centre learnt after CMS error 330, a PIN the SIM
// refuses, the error cap; and the pure readers, the back-off limit and the
// last resorts with a recording restart command and device program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/links/modem/modemchannel.h"
#include "gateway/links/modem/modeminit.h"
#include "gateway/links/modem/modemlink.h"
#include "gateway/links/modem/modemrecovery.h"
#include "gateway/links/modem/modemsubmit.h"
#include "platform/eventlog.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "store/queuefile.h"
#include "tests/gateway/links/links_fixture.h"
#include "tests/gateway/links/modem/fake_modem.h"

namespace {

// Takes a modem link's state through initialisation, submission, error handling and recovery, and
// judges each step by the state's fields, the bytes the fake received and the logs. Tests with a
// modem call Start, then mostly Initialise, before they submit or run a health step. State, fake
// and logs are shared by the steps of one test, so counts of commands and errors carry over from
// step to step. The last-resort tests need no modem: they work on settings, files and recorded
// calls. Waits pass on a fake clock, which is why elapsed times can be compared to the second.
constexpr char kLink[] = "COM1:";

// Matches do not overlap, because the search goes on behind the last one found. The searched-for
// text must not be empty: the position would then never advance and the loop would not end.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string Field(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<none>";
  // The 3 covers the key's two quotes and the colon: for "smsc" the position moves 7 characters
  // and lands on the value's first character. The JSON must therefore have no blank after the
  // colon.
  at += key.size() + 3;
  if (json[at] == '"') {
    size_t end = json.find('"', at + 1);
    return json.substr(at + 1, end - at - 1);
  }
  size_t end = json.find_first_of(",}", at);
  return json.substr(at, end - at);
}

// Type 145 adds a plus where the digits lack one and does not double one that is there; with type
// 129 or no type the digits stay as they came. The number may stand with or without quotes, and
// the reply's name in either case.
TEST(ModemLinkReaders, OwnNumberIsInternationalOnlyByItsTypeOrItsPlus) {
  struct Case {
    const char* reply;
    const char* number;
  } cases[] = {
      {"\r\n+CNUM: \"\",\"12345\",145\r\n\r\nOK\r\n", "+12345"},
      {"\r\n+CNUM: \"\",12345,145\r\n\r\nOK\r\n", "+12345"},
      {"\r\n+CNUM: \"Own\",\"+12345\",145\r\n", "+12345"},
      {"\r\n+CNUM: \"\",\"0612345678\",129\r\n", "0612345678"},
      {"\r\n+CNUM: \"\",\"0612345678\"\r\n", "0612345678"},
      {"\r\n+cnum: ,\"+447700900123\",145\r\n", "+447700900123"},
      {"\r\n+CNUM: \"\",\"\",129\r\n", ""},
      {"\r\nOK\r\n", ""},
  };
  for (const Case& c : cases) {
    // The buffer starts uninitialised, so the cases that expect an empty string also prove that
    // the reader terminates it when it finds no number.
    char out[51];
    EXPECT_EQ(ParseModemOwnNumber(c.reply, out, sizeof out), c.number[0] ? 1 : 0) << c.reply;
    EXPECT_STREQ(out, c.number) << c.reply;
  }
}

// "+1234" has five characters and is refused, "+123456" has seven and is taken. A national number
// without a plus and a number with a letter in it count as no service centre at all, not as one to
// be repaired.
TEST(ModemLinkReaders, ServiceCentreNeedsAPlusAndMoreThanFiveCharacters) {
  struct Case {
    const char* reply;
    const char* number;
  } cases[] = {
      {"\r\n+CSCA: \"+123456\",145\r\n\r\nOK\r\n", "+123456"},
      {"\r\n+csca:  +31653131313,145\r\n", "+31653131313"},
      {"\r\n+CSCA: \"+1234\",145\r\n", ""},
      {"\r\n+CSCA: \"0653131313\",129\r\n", ""},
      {"\r\n+CSCA: \"+3165x31313\",145\r\n", ""},
      {"\r\n+CSCA: \"\",129\r\n", ""},
  };
  for (const Case& c : cases) {
    char out[50];
    EXPECT_EQ(ParseServiceCentre(c.reply, out, sizeof out), c.number[0] ? 1 : 0) << c.reply;
    EXPECT_STREQ(out, c.number) << c.reply;
  }
}

TEST(ModemLinkReaders, ErrorTextsHaveBlanksForControlsAndAreCut) {
  char out[600];
  ModemErrorText("ERROR - Modem Response (2):  ", "\r\nOK\r\n", out, sizeof out);
  // Each CR and LF becomes one blank: the prefix ends in two, the leading CR LF adds two more,
  // which makes four before "OK" and two after it. Other expected error texts in these tests have
  // the same four blanks.
  EXPECT_STREQ(out, "ERROR - Modem Response (2):    OK  ");
  ModemErrorText("ERROR - Modem Response (1):  ", std::string(1000, 'x').c_str(), out, sizeof out);
  // The buffer holds 600 bytes and the reply 1000 characters, so the cut at 499 is the function's
  // own limit and not the buffer's.
  EXPECT_EQ(std::strlen(out), 499u);
}

class ModemLinkTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    // Runtime and Settings are shared by the whole process. The debug flag is kept here and put
    // back in TearDown, so that a test leaves no trace on the next.
    saved_debug_ = Runtime.Debug;
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
    SetEventLogFolder(dir_.Path().c_str());
    Settings.ModemSendDelay = 0;
    Settings.ModemMaxBytesPerSend = 64;
    Settings.IPModemMaxBytes = 1;
    Settings.OldModemHandler = false;
    UseFakeClock();
  }
  void TearDown() override {
    EXPECT_FALSE(fake_.Failed());
    // Start opened this handle into the state, and the fixture closes it here, also when a test
    // ended early on a failed assertion.
    CloseModemHandle(&s_.Handle);
    SetEventLogFolder(nullptr);
    Runtime.Debug = saved_debug_;
    SetDebugLogFile(nullptr, "SMSDEBUG.LOG");
    LinkRulesTest::TearDown();
  }
  // The link's settings, the fake started, the state begun and opened.
  void Start(const std::string& keys, const std::vector<std::string>& args = {}) {
    // The keys go into the link's own section, so each must be a full line with its line end.
    Configure(std::string("[SMSGW]\nModem1=") + kLink + "\n[Modem - " + kLink + "]\n" + keys);
    ASSERT_TRUE(fake_.Start(false, args));
    BeginModemLinkState(&s_, kLink);
    // The fake opens the handle itself, so these tests do not go through OpenDevice and its speed
    // search. The handle is part of the state and is therefore opened after the state is begun.
    ASSERT_TRUE(fake_.Open(&s_.Handle));
  }
  // Returns nothing because ASSERT_EQ can only be used in a void function. It expects success; a
  // test of a failing initialisation calls InitializeModem directly.
  void Initialise() {
    char failure[300];
    ASSERT_EQ(InitializeModem(s_, failure, sizeof failure), 1) << failure << Log();
  }
  SMSMessageRecord Message(const std::string& recipient, const std::string& text) {
    // The record starts zeroed, so a message is plain text without flags unless the test sets
    // Binary or Flags afterwards.
    SMSMessageRecord m{};
    CopyBounded(m.PhoneNumber, recipient.c_str(), sizeof m.PhoneNumber);
    CopyBounded(m.Data, text.c_str(), sizeof m.Data);
    CopyBounded(m.SubmitUser, "alice", sizeof m.SubmitUser);
    return m;
  }
  // The tests pass false for "first" from the second message on the same link onwards. The helper
  // also demands that the message is not reported as refused, so a test that expects a refusal
  // cannot use it.
  int32_t Submit(const SMSMessageRecord& m, char* error, size_t size, bool first = true) {
    bool refused = false;
    int32_t r = SubmitModemMessage(s_, m, "GW00000001.req", first, error, size, &refused);
    EXPECT_FALSE(refused);
    return r;
  }
  std::string Log() const { return Read(dir_.File("SMSDEBUG.LOG")); }
  // The fake returns everything it received since it was started, not just what is new. A count
  // taken later in a test therefore includes the earlier steps.
  std::string Input() { return FromHex(fake_.Control("INPUT")); }

  // The fake works on the fixture's clock, the same one the gateway's waits are measured on.
  FakeModem fake_{clock_};
  ModemLinkState s_;
  bool saved_debug_ = false;
};

TEST_F(ModemLinkTest, NoAnswerToTheSubmissionFailsItAfter120SecondsOfVirtualTime) {
  Start("");
  Initialise();
  ASSERT_EQ(fake_.Control("SET swallow_submit 1"), "OK");
  char error[600];
  // Taken after the initialisation, so that its waits do not count towards the 120 s.
  const uint64_t start = GetTickCount64ms();
  EXPECT_EQ(Submit(Message("+447700900123", "lost"), error, sizeof error), kModemSubmitFailed);
  EXPECT_STREQ(error, "ERROR - Error waiting for response from modem (2)");
  EXPECT_GE(GetTickCount64ms() - start, 120000u);
  EXPECT_EQ(s_.ModemError, 1);
  // The half-finished submission is cancelled with ESC, a CR and "AT".
  EXPECT_NE(Input().find("\x1a\x1b\rAT\r"), std::string::npos);
}

TEST_F(ModemLinkTest, WavecomModemsAreTriedTenTimesThreeSecondsApartOnCmsError512) {
  Start("", {"--maker", "WAVECOM MODEM"});
  Initialise();
  EXPECT_EQ(s_.Wavecom, 1);
  // Twenty refusals are more than the link will ask for, so it is the link's own limit of ten
  // tries that ends the loop.
  ASSERT_EQ(fake_.Control("SET submit_error 512 20"), "OK");
  char error[600];
  const uint64_t start = GetTickCount64ms();
  EXPECT_EQ(Submit(Message("+447700900123", "busy"), error, sizeof error), kModemSubmitFailed);
  EXPECT_NE(std::string(error).find("ERROR - Modem Response (2):    +CMS ERROR: 512"), std::string::npos) << error;
  EXPECT_EQ(fake_.ControlList("SUBMITS").size(), 10u);
  EXPECT_EQ(Count(Log(), "Retry CMS ERROR 512 for Wavecom modems"), 9u);
  // Ten tries have nine pauses between them, and 9 x 3 s is 27 s.
  EXPECT_GE(GetTickCount64ms() - start, 27000u);

  // Refused once, then taken: sent, with a new reference.
  ASSERT_EQ(fake_.Control("SET submit_error 513 1"), "OK");
  EXPECT_EQ(Submit(Message("+447700900123", "again"), error, sizeof error, false), 0) << error;
  std::vector<std::string> submits = fake_.ControlList("SUBMITS");
  // Ten refused tries from the first message, one refusal with 513 and the try that was taken make
  // 12. The new "submit_error" setting replaced what was left of the twenty refusals.
  ASSERT_EQ(submits.size(), 12u);
  EXPECT_EQ(Field(submits[10], "refused"), "513");
  EXPECT_EQ(Field(submits[11], "refused"), "<none>");
  EXPECT_NE(Field(submits[10], "reference"), Field(submits[11], "reference"));
  EXPECT_EQ(s_.ModemError, 0);
}

TEST_F(ModemLinkTest, AMessageArrivingDuringThePromptIsAcknowledgedAndTheSubmissionMadeAgain) {
  Start("AllowPhase2Plus=Yes\n");
  Initialise();
  // The rest of the test depends on this: the acknowledgement with "AT+CNMA" is expected because
  // the link has it switched on.
  ASSERT_EQ(s_.Acknowledge, 1);
  std::string pdu = fake_.Control("BUILD_DELIVER +31628870634 " + ToHex("mid prompt"));
  // "+CMT:" states the length in octets without the service centre field in front. Two hex digits
  // make an octet and the field takes 8 here, so a PDU of 60 digits would be announced as 22.
  std::string cmt = "\r\n+CMT: ," + std::to_string(pdu.size() / 2 - 8) + "\r\n" + pdu + "\r\n";
  // Passed as hex because the injected text contains line ends of its own.
  ASSERT_EQ(fake_.Control("SET prompt_inject " + ToHex(cmt)), "OK");
  char error[600];
  SMSMessageRecord m = Message("+447700900123", "after the interruption");
  m.Flags = SMSFlagReceiptRequested;
  EXPECT_EQ(Submit(m, error, sizeof error), 0) << error;
  std::string input = Input();
  // The command goes out twice but a single submission reaches the fake: the first prompt is left
  // with ESC before a PDU is sent, so the recipient does not get the message twice.
  EXPECT_EQ(Count(input, "AT+CMGS="), 2u) << input;
  EXPECT_NE(input.find("\x1b\rAT+CNMA\r"), std::string::npos) << input;
  std::vector<std::string> submits = fake_.ControlList("SUBMITS");
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(Field(submits[0], "text"), "after the interruption");
  // The message that interrupted the prompt must not be lost either; its PDU is found in the log.
  EXPECT_NE(Log().find("PDU = " + pdu), std::string::npos);
}

TEST_F(ModemLinkTest, CmsError330TeachesTheServiceCentreThatLaterPdusCarry) {
  Start("");
  Initialise();
  ASSERT_STREQ(s_.SMSC, "");
  ASSERT_EQ(fake_.Control("SET submit_error 330 1"), "OK");
  char error[600];
  EXPECT_EQ(Submit(Message("+447700900123", "no centre"), error, sizeof error), kModemSubmitFailed);
  // ModemAfterFile is given nothing but the state, so the error text has to be put there first.
  // Without it the step could not see that the error was 330.
  CopyBounded(s_.LastError, error, sizeof s_.LastError);
  ModemAfterFile(s_);
  EXPECT_STREQ(s_.SMSC, "+31653131313");
  // The error is settled by learning the centre, so the next message can go out without a reset.
  EXPECT_EQ(s_.ModemError, 0);
  EXPECT_EQ(Submit(Message("+447700900123", "with centre"), error, sizeof error, false), 0) << error;
  std::string input = Input();
  // The input also holds the refused submission, which had no service centre, so the search starts
  // from the end. The PDU lies between the CR that ends the command and the Ctrl-Z that ends the
  // body.
  size_t last = input.rfind("AT+CMGS=");
  size_t body = input.find("\r", last) + 1;
  std::string sent = input.substr(body, input.find('\x1a', body) - body);
  // node-pdu reads the service centre field of the PDU.
  testsupport::ProcessResult peer =
      testsupport::RunProcess({"node", std::string(OXEL_PEERS_DIR) + "/pdu_peer.js", "parse", sent});
  ASSERT_EQ(peer.exit_code, 0) << peer.err;
  EXPECT_EQ(Field(peer.out, "smsc"), "+31653131313") << peer.out;
}

TEST_F(ModemLinkTest, APinTheSimRefusesIsNotSentAgainUntilItChanges) {
  Start("PIN=2222\n", {"--pin", "1111"});
  char failure[300];
  EXPECT_EQ(InitializeModem(s_, failure, sizeof failure), 0);
  EXPECT_STREQ(failure, "Modem Failure -- SIM PIN refused");
  // The second try fails with the same text but sends nothing, as the count of one below shows. A
  // SIM locks itself after a few wrong PINs, so repeating a refused one would use up the tries
  // that are left.
  EXPECT_EQ(InitializeModem(s_, failure, sizeof failure), 0);
  EXPECT_STREQ(failure, "Modem Failure -- SIM PIN refused");
  EXPECT_EQ(Count(Input(), "AT+CPIN=\""), 1u);
  // The fake did receive the PIN, but the debug log must not contain it.
  EXPECT_EQ(Log().find("2222"), std::string::npos);
  EXPECT_NE(Read(dir_.File("EVENT.LOG")).find("refused its PIN"), std::string::npos);

  // The right PIN in the settings: sent, and the modem comes up.
  Configure(std::string("[SMSGW]\nModem1=") + kLink + "\n[Modem - " + kLink + "]\nPIN=1111\n");
  // Brings the changed file into the link's settings; rewriting the file alone does not touch the
  // copy in the state. Index 0 belongs to Modem1.
  CheckReloadModemSet(0, kLink, &s_.Settings);
  Initialise();
  // One PIN from the refused try and one from this one, as the input is cumulative.
  EXPECT_EQ(Count(Input(), "AT+CPIN=\""), 2u);
}

TEST_F(ModemLinkTest, ManyErrorsWithoutASuccessSkipTheQuickTestForTheHardReset) {
  Start("");
  Initialise();
  struct Case {
    int32_t errors;
    int64_t since_success;
    int32_t errors_after;
    int32_t error_after;
    int32_t hard_reset;
  } cases[] = {
      // A few errors: the quick test finds the modem answering.
      {3, 2000, 3, 0, 0},
      // Six or more and no success for over 900 s: capped, straight to the
      // hard reset.
      {6, 901, 51, 1, 1},
      {6, 900, 6, 0, 0},
  };
  // Each case sets the error, the count, the reset mark and the last success afresh. Otherwise the
  // hard reset of the second case would still be marked in the third.
  for (const Case& c : cases) {
    s_.ModemError = 1;
    s_.ErrorCount = c.errors;
    s_.HardResetDone = 0;
    // Both conditions have to hold: 3 errors are too few even after 2000 s, and with 6 errors 901
    // s leads to the reset while exactly 900 s does not.
    s_.LastSuccess = ClockNowSeconds() - c.since_success;
    ModemAfterFile(s_);
    EXPECT_EQ(s_.ErrorCount, c.errors_after) << c.errors << " " << c.since_success;
    EXPECT_EQ(s_.ModemError, c.error_after) << c.errors << " " << c.since_success;
    EXPECT_EQ(s_.HardResetDone, c.hard_reset) << c.errors << " " << c.since_success;
  }
  EXPECT_NE(Input().find("AT+CFUN=1,1"), std::string::npos);
}

TEST_F(ModemLinkTest, TheEndOfAPassTestsTheModemAndProbesThatItAnswers) {
  Start("");
  Initialise();
  // Quiet for over 300 s: the periodic test, then the probe.
  s_.LastTest = ClockNowSeconds() - 301;
  // The log may already hold tests from the initialisation, so the step is judged by the increase.
  // It is exactly one: a probe that is answered adds no further test.
  const size_t tests = Count(Log(), "ModemTest:  " + std::string(kLink));
  ModemEndOfPass(s_);
  EXPECT_EQ(s_.ModemError, 0);
  EXPECT_EQ(Count(Log(), "ModemTest:  " + std::string(kLink)), tests + 1);
  EXPECT_EQ(s_.LastTest, ClockNowSeconds());

  // A modem that stopped answering fails the probe and its test.
  ASSERT_EQ(fake_.Control("SET silent 1"), "OK");
  // The last test was stamped just now, so the periodic one is not due; the probe is what finds
  // the modem silent.
  ModemEndOfPass(s_);
  EXPECT_EQ(s_.ModemError, 1);
  EXPECT_NE(Log().find("Modem Test Failed"), std::string::npos);

  // Answering again: the quick test of the next end of a pass clears the
  // error.
  ASSERT_EQ(fake_.Control("SET silent 0"), "OK");
  // A count this low keeps the link on the quick test. Six or more together with a long time
  // without success would lead to the hard reset, which the last check rules out.
  s_.ErrorCount = 1;
  ModemEndOfPass(s_);
  EXPECT_EQ(s_.ModemError, 0);
  EXPECT_EQ(s_.HardResetDone, 0);
}

TEST_F(ModemLinkTest, TextModeFallBackAndTheOwnNumberFromTheModem) {
  Start("ReceiveSMS=Yes\nReceiveTo=ME\n", {"--own", "+31611112222"});
  // Has to be set before the initialisation, where the link asks for PDU mode and falls back to
  // text mode on this error.
  ASSERT_EQ(fake_.Control("SET error.CMGF 303"), "OK");
  Initialise();
  EXPECT_EQ(s_.TextMode, 1);
  EXPECT_STREQ(s_.ModemOwnNumber, "+31611112222");
  // The settings name no own number, so the one read from the modem is used.
  EXPECT_STREQ(ModemOwnNumberOf(s_), "+31611112222");
  EXPECT_STREQ(s_.ReceiveTo, "ME");
  EXPECT_STREQ(s_.RestoreCommand, "AT+CNMI=2,0");
  char error[600];
  SMSMessageRecord binary = Message("+447700900123", "C0FFEE");
  binary.Binary = 1;
  EXPECT_EQ(Submit(binary, error, sizeof error), kModemSubmitFailed);
  EXPECT_STREQ(error, "ERROR - binary messages not supported for this modem");
  EXPECT_EQ(s_.ModemError, 1);
  // The binary message is turned down before a submission command goes out, so the modem sees
  // nothing of it.
  EXPECT_EQ(Input().find("AT+CMGS=\"+447700900123\""), std::string::npos);
}

// ---- Back-off and the last resorts ----------------------------------------------------

class ModemLastResortTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
    UseFakeClock();
  }
  void TearDown() override {
    SetDebugLogFile(nullptr, "SMSDEBUG.LOG");
    LinkRulesTest::TearDown();
  }
  // A recording device program and restart command.
  ModemLastResortCalls Recording() {
    // Both calls append to one string, so a test can compare their order as well as their number.
    // The device result is read when the call is made, so a test can change usb_result_ between
    // steps. The calls point to the fixture and must not outlive it.
    return {[this](const char* link, int32_t enable) {
              calls_ += std::string(enable ? "ENABLE " : "DISABLE ") + link + "\n";
              return usb_result_;
            },
            [this] {
              calls_ += "RESTART\n";
              return 1;
            }};
  }
  std::string calls_;
  int32_t usb_result_ = 1;
};

TEST_F(ModemLastResortTest, TheBackOffEndsAt6000Seconds) {
  // The configured maximum lies far above 6000, so the limit seen below is the built-in one.
  Configure("[SMSGW]\nModem1=COM1:\nInitRetryDelay=30\nInitRetryDelayMultiplier=2\nInitRetryDelayMax=100000\n");
  const time_t now = ClockNowSeconds();
  EXPECT_LE(ModemNextTryTime(1, kLink, now), now + 6000);
  EXPECT_GT(ModemNextTryTime(1, kLink, now), now);
  // Even ten thousand failures end exactly at the limit; the delay neither overflows nor follows
  // the larger configured maximum.
  EXPECT_EQ(ModemNextTryTime(10000, kLink, now), now + 6000);
}

TEST_F(ModemLastResortTest, AfterTenMinutesOfFailuresTheDeviceIsSwitchedOffAndTheMachineRestarted) {
  Configure("[SMSGW]\nModem1=COM1:\n[Modem - COM1:]\nRebootOnModemError=Yes\nResetUSBDevices=Yes\n");
  ModemLinkSettings settings{};
  LoadModemSet(0, kLink, &settings);
  const time_t now = ClockNowSeconds();
  const std::string ini = Data("SMSGW.INI");
  char value[32];

  // Before 600 s: the device is switched on again, nothing restarts.
  EXPECT_EQ(ModemLastResort(kLink, settings, now - 599, now, Recording()), 0);
  EXPECT_EQ(calls_, "ENABLE COM1:\n");
  // After: switched off, the key written, the restart asked for.
  calls_.clear();
  // The limit is inclusive: 599 s of failures give 0 and no restart, 600 s give 1.
  EXPECT_EQ(ModemLastResort(kLink, settings, now - 600, now, Recording()), 1);
  EXPECT_EQ(calls_, "DISABLE COM1:\nRESTART\n");
  // The mark is kept in the settings file because it has to survive the restart that follows.
  IniGetString("Modem - COM1:", "USBReEnable", "", value, sizeof value, ini.c_str());
  EXPECT_STREQ(value, "Yes");

  // The first try after the restart deletes the key and switches the
  // device on twice, 15 s apart (virtual time).
  calls_.clear();
  const uint64_t start = GetTickCount64ms();
  EXPECT_EQ(ModemReEnableUsb(kLink, Recording()), 1);
  EXPECT_EQ(calls_, "ENABLE COM1:\nENABLE COM1:\n");
  // Two pauses of 15 s, one more than the single gap between the two calls.
  EXPECT_EQ(GetTickCount64ms() - start, 30000u);
  IniGetString("Modem - COM1:", "USBReEnable", "", value, sizeof value, ini.c_str());
  EXPECT_STREQ(value, "");
  calls_.clear();
  // With the key gone there is nothing left to do, so later starts neither wait nor touch the
  // device.
  EXPECT_EQ(ModemReEnableUsb(kLink, Recording()), 0);
  EXPECT_EQ(calls_, "");

  // A device that cannot be switched off: no key, the restart still.
  usb_result_ = 0;
  EXPECT_EQ(ModemLastResort(kLink, settings, now - 700, now, Recording()), 1);
  IniGetString("Modem - COM1:", "USBReEnable", "", value, sizeof value, ini.c_str());
  EXPECT_STREQ(value, "");
  // Without RebootOnModemError nothing happens.
  settings.RebootOnModemError = 0;
  calls_.clear();
  EXPECT_EQ(ModemLastResort(kLink, settings, now - 7000, now, Recording()), 0);
  EXPECT_EQ(calls_, "");
}

TEST_F(ModemLastResortTest, TheDeviceProgramSwitchesTheUsbDeviceOfTheLinksTty) {
  // A sysfs tree in which the character device 1:3 (/dev/null, the link's
  // tty here) belongs to interface 1-4:1.0 of USB device 1-4.
  const std::string sys = Data("sys");
  const std::string hub = sys + "/devices/pci0000:00/0000:00:14.0/usb1";
  Put(hub + "/1-4/1-4:1.0/ttyUSB0/tty/ttyUSB0/dev", "188:0\n");
  // The hub above the modem has idVendor and devnum too. The search upwards must stop at the
  // nearest folder that describes a device, 1-4, and pass over the interface below it, which has
  // neither file.
  Put(hub + "/idVendor", "1d6b\n");
  Put(hub + "/devnum", "1\n");
  Put(hub + "/1-4/idVendor", "12d1\n");
  Put(hub + "/1-4/devnum", "5\n");
  Put(hub + "/1-4/1-4:1.0/bInterfaceNumber", "00\n");
  ASSERT_EQ(CreateFolders((sys + "/dev/char/").c_str(), false), 1);
  ASSERT_EQ(symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB0/tty/ttyUSB0",
                    (sys + "/dev/char/1:3").c_str()),
            0);
  // A recording stand-in of oxeldevctl.
  const std::string program = Data("bin/oxeldevctl");
  // Writes each argument on its own line and appends, so one call leaves "ENABLE" and "1-4" on two
  // lines and the file keeps the order of the calls.
  Put(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + Data("calls") + "'\nexit 0\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  Configure("[SMSGW]\nModem1=COM1:\n[Modem - COM1:]\nSerialDevice=/dev/null\nRebootOnModemError=Yes\n");
  ModemLinkSettings settings{};
  LoadModemSet(0, kLink, &settings);
  // Captures the two local paths by reference, so these calls are valid only inside this test.
  ModemLastResortCalls calls{[&](const char* link, int32_t enable) {
                               return SetUSBModemEnabledWith(link, enable, sys.c_str(), program.c_str());
                             },
                             [this] {
                               calls_ += "RESTART\n";
                               return 1;
                             }};
  const time_t now = ClockNowSeconds();
  EXPECT_EQ(ModemLastResort(kLink, settings, now - 100, now, calls), 0);
  EXPECT_EQ(ModemLastResort(kLink, settings, now - 600, now, calls), 1);
  EXPECT_EQ(Read(Data("calls")), "ENABLE\n1-4\nDISABLE\n1-4\n");
  EXPECT_EQ(calls_, "RESTART\n");
  EXPECT_EQ(ModemReEnableUsb(kLink, calls), 1);
  EXPECT_EQ(Read(Data("calls")), "ENABLE\n1-4\nDISABLE\n1-4\nENABLE\n1-4\nENABLE\n1-4\n");
}

TEST_F(ModemLastResortTest, TheRunningGatewaysRestartIsTheConfiguredCommand) {
  const std::string record = Data("restart");
  // The command is a full line with arguments of its own, so the test also covers how it is split
  // into words.
  setenv("OXEL_RESTART_COMMAND",
         ("python3 " + std::string(OXEL_PEERS_DIR) + "/record_args.py " + record + " --reboot").c_str(), 1);
  Configure("[SMSGW]\nModem1=IPModem - 127.0.0.1:9\n[IPModem - 127.0.0.1:9]\nRebootOnModemError=Yes\n");
  ModemLinkSettings settings{};
  LoadModemSet(0, "IPModem - 127.0.0.1:9", &settings);
  const time_t now = ClockNowSeconds();
  EXPECT_EQ(ModemLastResort("IPModem - 127.0.0.1:9", settings, now - 601, now, DefaultModemLastResortCalls()), 1);
  // Removed before the check, so the command does not stay in the environment for later tests of
  // this process.
  unsetenv("OXEL_RESTART_COMMAND");
  // Read straight after the call without waiting, so the command must have finished by the time
  // ModemLastResort returns.
  EXPECT_EQ(Read(record), "ARGS 1\n--reboot\n");
}

}  // namespace
