// Opening a GSM modem's device against the fake modem of tests/peers: a
// serial port (the fake on a pseudo-terminal, which reads the speed the
// gateway set on its side and answers garbage at any other), the speed
// search, the hammering and reset of a dead port, and an IP modem behind the
// fake's telnet terminal server with its login and init pairs. Every wait
// runs on the fake clock.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "gateway/links/modem/modemdevice.h"
#include "gateway/links/modem/modemrecovery.h"
#include "platform/eventlog.h"
#include "tests/gateway/links/links_fixture.h"
#include "tests/gateway/links/modem/fake_modem.h"

namespace {

// A serial port's read ends 200 ms after the last byte of a reply.
constexpr uint64_t kReplyMs = 200;

class ModemDeviceTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    saved_debug_ = Runtime.Debug;
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
    SetEventLogFolder(dir_.Path().c_str());
    Settings.ModemSendDelay = 0;
    Settings.ModemMaxBytesPerSend = 16;
    Settings.IPModemMaxBytes = 1;
    Settings.OldModemHandler = false;
    UseFakeClock();
    SetModemDeviceWaiter(&fake_);
  }
  void TearDown() override {
    CloseModemHandle(&handle_);
    EXPECT_FALSE(fake_.Failed());
    SetModemDeviceWaiter(nullptr);
    SetEventLogFolder(nullptr);
    Runtime.Debug = saved_debug_;
    SetDebugLogFile(nullptr, "SMSDEBUG.LOG");
    LinkRulesTest::TearDown();
  }

  // The fake on a pseudo-terminal, named by COM1:'s SerialDevice.
  void StartSerial(const std::vector<std::string>& settings = {}) {
    ASSERT_TRUE(fake_.Start(false));
    for (const std::string& s : settings) ASSERT_EQ(fake_.Control("SET " + s), "OK") << s;
    Configure("[SMSGW]\nModem1=COM1:\n[Modem - COM1:]\nSerialDevice=" + fake_.PtyPath() + "\n");
  }
  // The fake as a terminal server; the link's section gets the lines.
  std::string StartTcp(const std::vector<std::string>& args, const std::vector<std::string>& settings,
                       const std::string& section_lines) {
    EXPECT_TRUE(fake_.Start(true, args));
    for (const std::string& s : settings) EXPECT_EQ(fake_.Control("SET " + s), "OK") << s;
    const std::string name = "IPModem - 127.0.0.1:" + std::to_string(fake_.ModemPort());
    Configure("[SMSGW]\nModem1=" + name + "\n[" + name + "]\n" + section_lines);
    return name;
  }

  std::string Log() const { return Read(dir_.File("SMSDEBUG.LOG")); }
  size_t Count(const std::string& text, const std::string& in) const {
    size_t n = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
    return n;
  }
  std::string Input() { return FromHex(fake_.Control("INPUT")); }
  uint64_t Now() const { return GetTickCount64ms(); }
  speed_t Speed() const {
    termios tio{};
    tcgetattr(handle_.fd, &tio);
    return cfgetospeed(&tio);
  }

  FakeModem fake_{clock_};
  ModemHandle handle_;
  bool saved_debug_ = false;
};

TEST(ModemDeviceNames, KindAndPortPath) {
  struct {
    const char* name;
    ModemDeviceKind kind;
  } kCases[] = {
      {"COM3:", ModemDeviceKind::SerialPort},
      {"com12:", ModemDeviceKind::SerialPort},
      {"COM3", ModemDeviceKind::TapiLine},
      {"COM10:x", ModemDeviceKind::TapiLine},
      {"COM:", ModemDeviceKind::TapiLine},
      {"COM0:", ModemDeviceKind::TapiLine},
      {"IPModem - 10.1.1.1:4001", ModemDeviceKind::IPModem},
      {"ipmodem - host:1", ModemDeviceKind::IPModem},
      {"Standard 56000 bps Modem", ModemDeviceKind::TapiLine},
      {"", ModemDeviceKind::TapiLine},
  };
  for (const auto& c : kCases) EXPECT_EQ(ModemDeviceKindOf(c.name), c.kind) << c.name;
}

// SerialDevice names the tty; it must be a character device under /dev.
TEST_F(ModemDeviceTest, SerialDeviceMustBeACharacterDeviceUnderDev) {
  struct {
    const char* value;
    const char* path;  // null: refused
  } kCases[] = {
      {"", "/dev/ttyS2"},
      {"/dev/null", "/dev/null"},
      {"/etc/passwd", nullptr},
      {"/dev/../etc/passwd", nullptr},
      {"/dev/shm", nullptr},
      {"/dev/no-such-modem", nullptr},
      {"ttyUSB0", nullptr},
  };
  for (const auto& c : kCases) {
    Configure(std::string("[SMSGW]\nModem1=COM3:\n[Modem - COM3:]\nSerialDevice=") + c.value + "\n");
    std::string path, why;
    int ok = ModemPortPath("COM3:", "COM3:", &path, &why);
    if (c.path) {
      EXPECT_EQ(ok, 1) << c.value << why;
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_EQ(ok, 0) << c.value;
      EXPECT_NE(why.find("is not a character device under /dev"), std::string::npos) << why;
      EXPECT_EQ(OpenDevice("COM3:", "COM3:", "", &handle_), -1);
    }
  }
  EXPECT_NE(Log().find("OpenDevice:  SerialDevice /etc/passwd of COM3: is not a character device under /dev"),
            std::string::npos)
      << Log();
}

// A telephony line does not exist here: every open fails, the event log
// says so once.
TEST_F(ModemDeviceTest, TelephonyLineFailsEveryOpenAndIsReportedOnce) {
  EXPECT_EQ(OpenDevice("Standard Modem", "Standard Modem", "", &handle_), -1);
  EXPECT_EQ(OpenDevice("Standard Modem", "Standard Modem", "", &handle_), -1);
  EXPECT_EQ(Count("OpenDevice:  Unable to initialize TAPI", Log()), 2u);
  const std::string events = Read(dir_.File("EVENT.LOG"));
  EXPECT_EQ(Count("Modem link Standard Modem names a telephony line", events), 1u) << events;
  char port[100] = "x";
  EXPECT_EQ(FindModemComPort("Standard Modem", port, sizeof port), 0);
  EXPECT_STREQ(port, "");
}

// The speeds are tried from 115200 down; each one that fails costs its
// reads (1 s, 5 s, 1 s, 5 s) before the next, the one that succeeds its
// first read (1 s) and its reply.
TEST_F(ModemDeviceTest, SpeedSearchFindsTheModemsSpeed) {
  struct {
    uint32_t baud;
    speed_t speed;
    uint64_t failed_speeds;
  } kCases[] = {{115200, B115200, 0}, {9600, B9600, 4}, {2400, B2400, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.baud);
    FakeModem fake(clock_);
    ASSERT_TRUE(fake.Start(false));
    ASSERT_EQ(fake.Control("SET baud " + std::to_string(c.baud)), "OK");
    SetModemDeviceWaiter(&fake);
    Configure("[SMSGW]\nModem1=COM1:\n[Modem - COM1:]\nSerialDevice=" + fake.PtyPath() + "\n");
    const uint64_t start = Now();
    ASSERT_GE(OpenDevice("COM1:", "COM1:", "", &handle_), 0) << Log();
    EXPECT_EQ(Now() - start, c.failed_speeds * 12000 + 1000 + kReplyMs);
    EXPECT_EQ(Speed(), c.speed);
    EXPECT_NE(Log().find("TestModemSpeed:  Initialised modem at " + std::to_string(c.baud) + " bps"),
              std::string::npos);
    EXPECT_EQ(Count("Initialised modem", Log()), 1u);
    // Another program cannot take the port while the link has it.
    ModemHandle other;
    EXPECT_EQ(OpenDevice("COM1:", "COM1:", "", &other), -1);
    EXPECT_NE(Log().find("this device is already open by another application"), std::string::npos);
    CloseModemHandle(&handle_);
    EXPECT_FALSE(fake.Failed());
    SetModemDeviceWaiter(&fake_);
    ASSERT_EQ(truncate(dir_.File("SMSDEBUG.LOG").c_str(), 0), 0);
  }
}

// A port that answers at no speed (silent, or garbage at every speed) is
// hammered once: eight more speeds, one reset that is not accepted, and the
// open fails within the stated waits.
TEST_F(ModemDeviceTest, DeadPortIsHammeredAndResetOnce) {
  for (const char* how : {"silent 1", "garbage 1"}) {
    SCOPED_TRACE(how);
    FakeModem fake(clock_);
    ASSERT_TRUE(fake.Start(false));
    ASSERT_EQ(fake.Control(std::string("SET ") + how), "OK");
    SetModemDeviceWaiter(&fake);
    Configure("[SMSGW]\nModem1=COM1:\n[Modem - COM1:]\nSerialDevice=" + fake.PtyPath() + "\n");
    const uint64_t start = Now();
    EXPECT_EQ(OpenDevice("COM1:", "COM1:", "", &handle_), -1);
    // 14 speeds of 12 s, five reset commands of 10 s, no 15 s pause.
    EXPECT_EQ(Now() - start, 14u * 12000 + 5u * 10000);
    const std::string log = Log();
    EXPECT_EQ(Count("OpenDevice:  Could not negotate modem speed", log), 1u);
    EXPECT_EQ(Count("HammerNonResponsiveModem:  Begin", log), 1u);
    EXPECT_EQ(Count("HammerNonResponsiveModem:  FAILED", log), 1u);
    EXPECT_EQ(Count("ModemHardReset:  Fall back to soft reset", log), 1u);
    const std::string input = FromHex(fake.Control("INPUT"));
    EXPECT_EQ(Count("ATE0V1\r", input), 28u);
    for (const char* command : {"AT+CFUN=?\r", "AT*E2RESET=?\r", "AT!RESET\r", "AT+CFUN=1,1\r", "AT+CFUN=1\r"}) {
      EXPECT_EQ(Count(command, input), 1u) << command;
    }
    EXPECT_FALSE(fake.Failed());
    SetModemDeviceWaiter(&fake_);
    ASSERT_EQ(truncate(dir_.File("SMSDEBUG.LOG").c_str(), 0), 0);
  }
}

// A modem left at 460800 baud: the open fails at its six speeds, the hammer
// finds it, resets it (it comes back at 115200), finds it again after 15 s,
// and the open that starts again succeeds.
TEST_F(ModemDeviceTest, HammerResetsAModemAtAStrangeSpeedAndTheOpenStartsAgain) {
  StartSerial({"baud 460800", "reset_baud 115200"});
  const uint64_t start = Now();
  ASSERT_GE(OpenDevice("COM1:", "COM1:", "", &handle_), 0) << Log();
  EXPECT_EQ(Speed(), B115200);
  const std::string log = Log();
  EXPECT_NE(log.find("TestModemSpeed:  Initialised modem at 460800 bps"), std::string::npos);
  EXPECT_NE(log.find("ModemHardReset:  Hard reset technique #1"), std::string::npos);
  EXPECT_EQ(Count("TestModemSpeed:  Initialised modem at 115200 bps", log), 2u);
  EXPECT_EQ(Count("HammerNonResponsiveModem:  OK", log), 1u);
  // Six failed speeds, the hammer's two failed speeds after the reset, the
  // 15 s pause, the three speed tests that succeed and the two replies of
  // the reset.
  EXPECT_EQ(Now() - start, 6u * 12000 + 2u * 12000 + 15000 + 3u * (1000 + kReplyMs) + 2u * kReplyMs);
}

// The techniques are chosen by what the modem answers.
TEST_F(ModemDeviceTest, HardResetTechniqueFollowsTheReplies) {
  struct {
    std::vector<std::string> settings;
    const char* technique;
    size_t cfun_reset_sent;  // how often "AT+CFUN=1,1" went out
  } kCases[] = {
      {{"resets cfun"}, "Hard reset technique #1", 1},
      // A list of levels without the reset parameter: #1 is skipped.
      {{"resets cfun", "cfun_test +CFUN: (0,1,4)"}, "Hard reset technique #4", 1},
      {{"resets e2reset"}, "Hard reset technique #2", 1},
      {{"resets bang", "cfun_test -"}, "Hard reset technique #3", 0},
      {{"resets none"}, "Soft reset ok", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.technique);
    FakeModem fake(clock_);
    ASSERT_TRUE(fake.Start(false));
    SetModemDeviceWaiter(&fake);
    Configure("[SMSGW]\nModem1=COM1:\n[Modem - COM1:]\nSerialDevice=" + fake.PtyPath() + "\n");
    ASSERT_GE(OpenDevice("COM1:", "COM1:", "", &handle_), 0);
    for (const std::string& s : c.settings) ASSERT_EQ(fake.Control("SET " + s), "OK");
    EXPECT_EQ(ModemHardReset(&handle_, "COM1:", ""), 1);
    EXPECT_NE(Log().find(std::string("ModemHardReset:  ") + c.technique), std::string::npos) << Log();
    EXPECT_EQ(Count("AT+CFUN=1,1\r", FromHex(fake.Control("INPUT"))), c.cfun_reset_sent);
    CloseModemHandle(&handle_);
    EXPECT_FALSE(fake.Failed());
    SetModemDeviceWaiter(&fake_);
    ASSERT_EQ(truncate(dir_.File("SMSDEBUG.LOG").c_str(), 0), 0);
  }
}

// "+COPS:" with the mode only: 18 questions 5 s apart, then "Modem not
// ready"; a modem that registers on the third question is ready at once
// after its storage answers (once after an error, 2 s later).
TEST_F(ModemDeviceTest, WaitForPowerUpAsksTheNetworkAndTheStorage) {
  StartSerial({"radio 0", "register_after -1"});
  ASSERT_GE(OpenDevice("COM1:", "COM1:", "", &handle_), 0);
  uint64_t start = Now();
  EXPECT_EQ(ModemWaitForPowerUp(&handle_, "COM1:", ""), 0);
  // The radio's two replies, 18 replies and pauses.
  EXPECT_EQ(Now() - start, 2u * kReplyMs + 18u * (kReplyMs + 5000));
  EXPECT_EQ(Count("AT+COPS?\r", Input()), 18u);
  EXPECT_NE(Log().find("ModemPowerUp:  Powering Up Modem"), std::string::npos);
  EXPECT_NE(Log().find("ModemWaitForPowerUp:  Modem not ready"), std::string::npos);

  ASSERT_EQ(fake_.Control("SET register_after 2"), "OK");
  ASSERT_EQ(fake_.Control("SET error.CPMS 302"), "OK");
  start = Now();
  EXPECT_EQ(ModemWaitForPowerUp(&handle_, "COM1:", ""), 1);
  // "AT+CFUN?", three "AT+COPS?" with two pauses, two "AT+CPMS?" with one.
  EXPECT_EQ(Now() - start, 6u * kReplyMs + 2u * 5000 + 2000);
  EXPECT_EQ(Count("AT+COPS?\r", Input()), 21u);
  EXPECT_NE(Log().find("ModemWaitForPowerUp:  Modem Ready"), std::string::npos);
}

TEST_F(ModemDeviceTest, ModemTestPassesFailsAndSwitchesTheRadioOn) {
  StartSerial({"radio 0"});
  ASSERT_GE(OpenDevice("COM1:", "COM1:", "", &handle_), 0);
  int32_t new_message = 0;
  EXPECT_EQ(ModemTest(&handle_, "COM1:", "", 0, nullptr, 1, &new_message), 1);
  EXPECT_NE(Log().find("ModemPowerUp:  Powering Up Modem"), std::string::npos);
  EXPECT_NE(Log().find("ModemWaitForPowerUp:  Modem Ready"), std::string::npos);
  EXPECT_NE(Log().find("ModemTest:  OK"), std::string::npos);

  // A modem that no longer answers: ESC, CR and "AT", a DTR drop, and the
  // test fails after the stated waits.
  ASSERT_EQ(fake_.Control("SET silent 1"), "OK");
  const size_t before = Input().size();
  const uint64_t start = Now();
  EXPECT_EQ(ModemTest(&handle_, "COM1:", "", 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Now() - start, 10000u + 100 + 10 * 1000 + 10000 + 10000 + 10000);
  EXPECT_EQ(Input().substr(before), "ATE0V1\r\x1b\rAT\rATE0V1\rATE0V1\r");
  EXPECT_NE(Log().find("ThreadProcessModem:  OUT: \\r"), std::string::npos);
  EXPECT_NE(Log().find("ModemTest:  Failed"), std::string::npos);
}

TEST(ModemRecoveryReplies, Readers) {
  struct {
    const char* reply;
    bool offers_reset, radio_off, registered;
  } kCases[] = {
      {"\r\n+CFUN: (0,1,4),(0,1)\r\n\r\nOK\r\n", true, true, false},
      {"\r\n+CFUN: ( 0 - 1 ) , (0-1)\r\nOK\r\n", true, true, false},
      {"\r\n+CFUN: (0,1,4)\r\nOK\r\n", false, true, false},
      {"\r\n+CFUN: (0,1,4)\r\n,\r\nOK\r\n", false, true, false},
      {"\r\n+CFUN: 1\r\nOK\r\n", false, false, false},
      {"\r\n+CFUN:   4\r\nOK\r\n", false, true, false},
      {"\r\n+COPS: 0,0,\"Net\"\r\nOK\r\n", false, false, true},
      {"\r\n+COPS:  1 ,2,\"20404\"\r\nOK\r\n", false, false, true},
      {"\r\n+COPS: 0\r\nOK\r\n", false, false, false},
      {"\r\n+COPS:", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CfunOffersReset(c.reply), c.offers_reset) << c.reply;
    EXPECT_EQ(CfunRadioOff(c.reply), c.radio_off) << c.reply;
    EXPECT_EQ(CopsRegistered(c.reply), c.registered) << c.reply;
  }
}

// An IP modem behind a terminal server that asks for a user name and a
// password: the init pairs are sent as written (one CR where the value ends
// in backslash and r, none where it does not), and neither the user name
// (which the server echoes) nor the password reaches the log.
TEST_F(ModemDeviceTest, IpModemLogsInAndSendsTheInitPairs) {
  const std::string name = StartTcp({"--login", "modemuser:s3cret"}, {"banner 0D0A506F72742072656164790D0A"},
                                    "Username=modemuser\nPassword=s3cret\n"
                                    "IPModemInitWaitFor1=Port ready\nIPModemInitSend1=ATZ\\r\n"
                                    "IPModemInitWaitFor2=OK\nIPModemInitSend2=AT\n");
  const uint64_t start = Now();
  ASSERT_GE(OpenDevice(name.c_str(), name.c_str(), "", &handle_), 0) << Log();
  EXPECT_EQ(handle_.kind, ModemHandleKind::Socket);
  EXPECT_EQ(IPModemInUse.load(), 1);
  const std::string input = Input();
  const size_t login = input.find("s3cret\r");
  ASSERT_NE(login, std::string::npos);
  EXPECT_EQ(input.substr(login + 7), "ATZ\rAT\r\rATE1\rAT\r");
  // Two init sends of 1 s, the 3 s pause, two CRs of 1 s, 100 ms.
  EXPECT_EQ(Now() - start, 2000u + 3000 + 2000 + 100);
  const std::string log = Log();
  EXPECT_EQ(log.find("modemuser"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("****"), std::string::npos);
  EXPECT_NE(log.find("IP modem, got OK.  Trying another command"), std::string::npos);
}

// What a terminal server or an IP modem can do wrong: each ends with its
// text and -1 within the stated waits.
TEST_F(ModemDeviceTest, IpModemFailures) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> settings;
    std::string section;
    const char* text;
    uint64_t elapsed_ms;
  } kCases[] = {
      {"OnlyTelnetCommands", {}, {"iac_only 1"}, "Username=u\n",
       "IP Modem connection failed, waiting for login/username prompt", 10000},
      {"NoPasswordPrompt", {}, {}, "Password=p\n", "IP Modem connection failed, waiting for password prompt", 10000},
      {"InitPromptNeverComes", {}, {}, "IPModemInitWaitFor1=CONNECT\\r\n",
       "IP Modem connection failed, waiting for prompt:  CONNECT\\r", 30000},
      {"SilentModem", {}, {"silent 1"}, "", "IP Modem connection failed, waiting for prompt:  OK",
       3000 + 2000 + 100 + 3 * 30000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeModem fake(clock_);
    SetModemDeviceWaiter(&fake);
    EXPECT_TRUE(fake.Start(true, c.args));
    for (const std::string& s : c.settings) EXPECT_EQ(fake.Control("SET " + s), "OK");
    const std::string name = "IPModem - 127.0.0.1:" + std::to_string(fake.ModemPort());
    Configure("[SMSGW]\nModem1=" + name + "\n[" + name + "]\n" + c.section);
    const uint64_t start = Now();
    EXPECT_EQ(OpenDevice(name.c_str(), name.c_str(), "", &handle_), -1);
    EXPECT_EQ(Now() - start, c.elapsed_ms);
    EXPECT_NE(Log().find(std::string("OpenDevice:  ") + c.text), std::string::npos) << Log();
    EXPECT_FALSE(fake.Failed());
    SetModemDeviceWaiter(&fake_);
    ASSERT_EQ(truncate(dir_.File("SMSDEBUG.LOG").c_str(), 0), 0);
  }
  EXPECT_EQ(OpenDevice("IPModem - 127.0.0.1", "IPModem - 127.0.0.1", "", &handle_), -1);
  EXPECT_NE(Log().find("Cannot parse port number for IP Modem - 127.0.0.1"), std::string::npos);
  int port = 0;
  int listener = testsupport::ListenOnLoopback(1, &port);
  ASSERT_GE(listener, 0);
  close(listener);
  const std::string closed = "IPModem - 127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(OpenDevice(closed.c_str(), closed.c_str(), "", &handle_), -1);
  EXPECT_NE(Log().find("Cannot connect to IP Modem at 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

}  // namespace
