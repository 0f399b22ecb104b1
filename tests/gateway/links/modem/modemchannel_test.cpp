// The modem's command channel against a scripted modem on a pseudo-terminal
// and on TCP: what ends a read, what the filter of unsolicited results takes
// out and hands on, and what the channel writes back. Every time-out runs on
// the fake clock.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "gateway/links/modem/modemchannel.h"
#include "tests/gateway/links/links_fixture.h"
#include "tests/gateway/links/modem/scripted_peer.h"

namespace {

enum class Transport { Pty, PtyWithReadTimeouts, Tcp };

const char* TransportName(Transport t) {
  switch (t) {
    case Transport::Pty: return "Pty";
    case Transport::PtyWithReadTimeouts: return "PtyWithReadTimeouts";
    case Transport::Tcp: return "Tcp";
  }
  return "";
}

// An SMSC field of 7 octets and an SMS-DELIVER of 24 octets (sender
// +31628870634, "hello"), and one of 20 octets ("h").
const std::string kSmsc = "07911326040000F0";
const std::string kPdu24 = kSmsc + "040B911326880736F4000099309251619580" "05E8329BFD06";
const std::string kPdu20 = kSmsc + "040B911326880736F4000099309251619580" "0168";

class ModemChannelTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    saved_debug_ = Runtime.Debug;
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
    Configure("[SMSGW]\nModem1=COM1:\n[Modem - COM1:]\nMinimumReadDelay=0\n");
    Settings.ModemSendDelay = 0;
    Settings.ModemMaxBytesPerSend = 16;
    Settings.IPModemMaxBytes = 1;
    Settings.OldModemHandler = false;
    UseFakeClock();
  }
  void TearDown() override {
    EXPECT_FALSE(peer_.Failed());
    CloseModemHandle(&handle_);
    Runtime.Debug = saved_debug_;
    SetDebugLogFile(nullptr, "SMSDEBUG.LOG");
    LinkRulesTest::TearDown();
  }

  void Open(Transport t) {
    if (t == Transport::Tcp) {
      ASSERT_TRUE(peer_.OpenTcp(&handle_));
    } else {
      ASSERT_TRUE(peer_.OpenPty(&handle_));
      if (t == Transport::PtyWithReadTimeouts) {
        SetModemReadTimeouts("COM1:", &handle_);
        ASSERT_EQ(handle_.ReadTotalMs, 250u);
        ASSERT_EQ(handle_.ReadIntervalMs, 10u);
      }
    }
  }

  std::string Log() const { return Read(dir_.File("SMSDEBUG.LOG")); }
  size_t Count(const std::string& line) const {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  uint64_t Now() const { return GetTickCount64ms(); }

  ScriptedPeer peer_{clock_};
  ModemHandle handle_;
  bool saved_debug_ = false;
};

struct ReadCase {
  const char* name = "";
  // Arrivals: the first at once, each further one after its delay.
  std::vector<std::pair<uint32_t, std::string>> arrivals = {};
  int prompt_mode = 0;
  const char* pattern = nullptr;
  uint32_t timeout = 10;
  int32_t acknowledge = 0;
  bool with_pending = false;
  int extra_cr = 0;
  // What the read returns, when it returns (virtual ms after the call), what
  // the modem was sent and what the log must hold.
  std::string buffer = {};
  uint64_t elapsed_ms = 0;
  std::string written = {};
  std::vector<std::string> log = {};
  std::vector<std::string> not_in_log = {};
  int32_t new_message = 0;
  int32_t pending = 0;
  // Where a serial port's 250 ms reads make a difference: when the read
  // ends and what was written (0 and empty: as above).
  uint64_t serial_elapsed_ms = 0;
  std::string serial_written = {};
};

std::vector<ReadCase> ReadCases() {
  std::vector<ReadCase> c;
  c.push_back({.name = "OkAtOnce", .arrivals = {{0, "\r\nOK\r\n"}}, .buffer = "\r\nOK\r\n"});
  c.push_back({.name = "ErrorWithoutLineEndWaits", .arrivals = {{0, "\r\nERROR"}}, .buffer = "\r\nERROR",
               .elapsed_ms = 10000});
  c.push_back({.name = "ErrorEndsWithItsLineEnd", .arrivals = {{0, "\r\nERROR"}, {2000, "\r\n"}},
               .buffer = "\r\nERROR\r\n", .elapsed_ms = 2000});
  c.push_back({.name = "CmsError", .arrivals = {{0, "\r\n+CMS ERROR: 500\r\n"}},
               .buffer = "\r\n+CMS ERROR: 500\r\n"});
  c.push_back({.name = "OkBeforePatternDoesNotEnd",
               .arrivals = {{0, "\r\nOK\r\n"}, {3000, "\r\n+CMGS: 12\r\n\r\nOK\r\n"}},
               .pattern = "+CMGS:", .buffer = "\r\nOK\r\n\r\n+CMGS: 12\r\n\r\nOK\r\n", .elapsed_ms = 3000});
  c.push_back({.name = "PatternNeverComes", .arrivals = {{0, "\r\nOK\r\n"}}, .pattern = "+CMGS:",
               .buffer = "\r\nOK\r\n", .elapsed_ms = 10000});
  c.push_back({.name = "PromptEndsInPromptMode", .arrivals = {{0, "\r\n> "}}, .prompt_mode = 1,
               .buffer = "\r\n> "});
  c.push_back({.name = "OkDoesNotEndPromptMode", .arrivals = {{0, "\r\nOK\r\n"}}, .prompt_mode = 1,
               .buffer = "\r\nOK\r\n", .elapsed_ms = 10000});
  c.push_back({.name = "NulIsBlank", .arrivals = {{0, std::string("\r\nO\0K\r\nOK\r\n", 11)}},
               .buffer = "\r\nO K\r\nOK\r\n"});
  c.push_back({.name = "PduCmtAcknowledgedAndHandedOn",
               .arrivals = {{0, "\r\n+CMT: ,24\r\n" + kPdu24 + "\r\n\r\nOK\r\n"}}, .acknowledge = 1,
               .buffer = "\r\n\r\n\r\nOK\r\n", .written = "AT+CNMA\r",
               .log = {"Processing +CMT: Message", "OUT: AT+CNMA", kPdu24}});
  c.push_back({.name = "PduCmtAcknowledgeLeftPending",
               .arrivals = {{0, "\r\n+CMT: ,24\r\n" + kPdu24 + "\r\n\r\nOK\r\n"}}, .acknowledge = 1,
               .with_pending = true, .buffer = "\r\n\r\n\r\nOK\r\n", .log = {kPdu24},
               .not_in_log = {"OUT: AT+CNMA"}, .pending = 1});
  c.push_back({.name = "PduCmtWithoutAcknowledge",
               .arrivals = {{0, "\r\n+CMT: \"\",24\r\n" + kPdu24 + "\r\n\r\nOK\r\n"}},
               .buffer = "\r\n\r\n\r\nOK\r\n", .log = {kPdu24}, .not_in_log = {"OUT: AT+CNMA"}});
  // 1 + 7 + 20 octets: the first piece is incomplete, the read is extended
  // once past its 3 s and the rest comes at 4 s.
  c.push_back({.name = "PduCmtInPiecesExtendsOnce",
               .arrivals = {{0, "\r\n+CMT: ,20\r\n" + kPdu20.substr(0, 30)},
                            {4000, kPdu20.substr(30) + "\r\n\r\nOK\r\n"}},
               .timeout = 3, .acknowledge = 1, .buffer = "\r\n\r\n\r\nOK\r\n", .elapsed_ms = 4000,
               .written = "AT+CNMA\r",
               .log = {"Incomplete +CMT: or +CDS: Message", "Adjusting timeout to wait for +CMT to complete",
                       kPdu20}});
  c.push_back({.name = "PduCmtNeverCompletes", .arrivals = {{0, "\r\n+CMT: ,20\r\n" + kPdu20.substr(0, 30)}},
               .timeout = 3, .acknowledge = 1, .buffer = "\r\n+CMT: ,20\r\n" + kPdu20.substr(0, 30),
               .elapsed_ms = 5000, .log = {"Adjusting timeout to wait for +CMT to complete"},
               .not_in_log = {"OUT: AT+CNMA", "Received PDU"}});
  c.push_back({.name = "LengthPastAnyBuffer", .arrivals = {{0, "\r\n+CMT: ,999999\r\n0791AB\r\n\r\nOK\r\n"}},
               .timeout = 15, .acknowledge = 1, .buffer = "\r\n+CMT: ,999999\r\n0791AB\r\n\r\nOK\r\n",
               .elapsed_ms = 30000, .not_in_log = {"OUT: AT+CNMA"}, .serial_elapsed_ms = 25000});
  c.push_back({.name = "TextCdsAcknowledgedAndDropped",
               .arrivals = {{0, "\r\n+CDS: 6,12,\"+31612345678\",145,\"25/01/01,00:00:00+04\","
                                "\"25/01/01,00:00:05+04\",0\r\n\r\nOK\r\n"}},
               .acknowledge = 1, .buffer = "\r\n\r\nOK\r\n", .written = "AT+CNMA\r",
               .not_in_log = {"Received PDU"}});
  c.push_back({.name = "PduCdsHandedOn", .arrivals = {{0, "\r\n+CDS: 25\r\n0006AB0B911326880736F4\r\n\r\nOK\r\n"}},
               .acknowledge = 1, .buffer = "\r\n\r\nOK\r\n", .written = "AT+CNMA\r",
               .log = {"0006AB0B911326880736F4"}});
  c.push_back({.name = "CmtiSetsTheFlagAndStays", .arrivals = {{0, "\r\n+CMTI: \"SM\",3\r\n\r\nOK\r\n"}},
               .buffer = "\r\n+CMTI: \"SM\",3\r\n\r\nOK\r\n", .log = {"Received New Message Notification"},
               .new_message = 1});
  c.push_back({.name = "NeverAnswers", .timeout = 120, .elapsed_ms = 120000});
  c.push_back({.name = "ExtraCrEachSecond", .arrivals = {{0, ""}, {1500, "\r\nOK\r\n"}}, .extra_cr = 1,
               .buffer = "\r\nOK\r\n", .elapsed_ms = 1500, .written = "\r", .log = {"Sending extra CR"},
               .serial_written = "\r\r\r\r\r"});
  return c;
}

class ModemReadTest : public ModemChannelTest,
                      public ::testing::WithParamInterface<std::tuple<Transport, ReadCase>> {};

TEST_P(ModemReadTest, EndsAndFiltersAsScripted) {
  const auto& [transport, c] = GetParam();
  Open(transport);
  for (size_t i = 0; i < c.arrivals.size(); ++i) {
    if (i == 0) {
      peer_.Send(c.arrivals[i].second);
    } else {
      peer_.SendAfter(c.arrivals[i].first, c.arrivals[i].second);
    }
  }
  char buffer[4096];
  int32_t pending = 0, new_message = 0, last_receive = 0;
  uint64_t start = Now();
  uint32_t n = ReceiveModemCommand(&handle_, buffer, sizeof buffer, c.prompt_mode,
                                   c.with_pending ? &pending : nullptr, c.pattern, c.timeout, "COM1:",
                                   "+31600000000", c.acknowledge, c.extra_cr, &last_receive, &new_message);
  uint64_t elapsed = Now() - start;
  ASSERT_FALSE(peer_.Failed());
  EXPECT_EQ(std::string(buffer, n), c.buffer);
  EXPECT_EQ(std::strlen(buffer), n);
  // A serial port with read time-outs ends its reads in 250 ms steps and
  // waits its interval after bytes.
  const bool serial_timeouts = transport == Transport::PtyWithReadTimeouts;
  const uint64_t want = serial_timeouts && c.serial_elapsed_ms ? c.serial_elapsed_ms : c.elapsed_ms;
  EXPECT_GE(elapsed, want);
  EXPECT_LE(elapsed, want + (serial_timeouts ? 300 : 0));
  EXPECT_EQ(peer_.Received(), serial_timeouts && !c.serial_written.empty() ? c.serial_written : c.written);
  EXPECT_EQ(pending, c.pending);
  EXPECT_EQ(new_message, c.new_message);
  std::string log = Log();
  for (const std::string& line : c.log) EXPECT_NE(log.find(line), std::string::npos) << line;
  for (const std::string& line : c.not_in_log) EXPECT_EQ(log.find(line), std::string::npos) << line;
  EXPECT_LE(Count("Adjusting timeout to wait for +CMT to complete"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, ModemReadTest,
    ::testing::Combine(::testing::Values(Transport::Pty, Transport::PtyWithReadTimeouts, Transport::Tcp),
                       ::testing::ValuesIn(ReadCases())),
    [](const ::testing::TestParamInfo<ModemReadTest::ParamType>& info) {
      return std::string(TransportName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

class ModemTransportTest : public ModemChannelTest, public ::testing::WithParamInterface<Transport> {};

INSTANTIATE_TEST_SUITE_P(Both, ModemTransportTest,
                         ::testing::Values(Transport::Pty, Transport::PtyWithReadTimeouts, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return std::string(TransportName(info.param));
                         });

TEST_P(ModemTransportTest, TextCmtGoesToTheInboundStore) {
  Open(GetParam());
  peer_.Send("\r\n+CMT: \"+31612345678\",,\"25/01/01,12:00:00+04\"\r\nHello there\r\n\r\nOK\r\n");
  char buffer[1024];
  uint32_t n = ReceiveModemCommand(&handle_, buffer, sizeof buffer, 0, nullptr, nullptr, 10, "COM1:",
                                   "+31600000000", 1, 0, nullptr, nullptr);
  EXPECT_EQ(std::string(buffer, n), "\r\n\r\nOK\r\n");
  EXPECT_EQ(peer_.Received(), "AT+CNMA\r");
  // One file in SMS-IN with the sender and the text.
  std::string found;
  if (DIR* d = opendir(Data("SMS-IN").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') found += Read(Data("SMS-IN/") + e->d_name);
    }
    closedir(d);
  }
  EXPECT_NE(found.find("+31612345678"), std::string::npos) << found;
  EXPECT_NE(found.find("Hello there"), std::string::npos) << found;
}

TEST_P(ModemTransportTest, OldReaderTakesOneReadWithoutFiltering) {
  Open(GetParam());
  Settings.OldModemHandler = true;
  peer_.Send("\r\n+CMT: ,24\r\n" + kPdu24 + "\r\nOK");
  char buffer[1024];
  uint32_t n = ReceiveModemResponse(&handle_, buffer, sizeof buffer, nullptr, nullptr, 10, "COM1:", "", 1, 0,
                                    nullptr, nullptr);
  EXPECT_EQ(std::string(buffer, n), "\r\n+CMT: ,24\r\n" + kPdu24 + "\r\nOK");
  EXPECT_EQ(peer_.Received(), "");
  EXPECT_EQ(Count("trying again..."), 0u);
}

TEST_P(ModemTransportTest, OldReaderTriesThreeTimes) {
  Open(GetParam());
  Settings.OldModemHandler = true;
  char buffer[64];
  uint64_t start = Now();
  uint32_t n = ReceiveModemPrompt(&handle_, buffer, sizeof buffer, 5, nullptr, "COM1:", "", 0, nullptr, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Count("trying again..."), 2u);
  // Each try waits at most its time-out (a serial port's reads end sooner).
  EXPECT_LE(Now() - start, 15000u);
}

TEST_P(ModemTransportTest, WritesInChunksOfTheHandlesKind) {
  Open(GetParam());
  const std::string command = "AT+CMGF=0;+CNMI=2,2,0,1,0\r";
  ASSERT_EQ(SendModemCommand(&handle_, command.c_str()), 1);
  EXPECT_EQ(peer_.Received(), command);
  // 26 bytes: one byte per write to an IP modem, 16 to a serial port.
  EXPECT_EQ(handle_.Writes, GetParam() == Transport::Tcp ? 26u : 2u);
  Settings.ModemMaxBytesPerSend = 0;  // 0 is 16
  Settings.IPModemMaxBytes = 5;
  handle_.Writes = 0;
  ASSERT_EQ(SendModemCommand(&handle_, command.c_str()), 1);
  EXPECT_EQ(handle_.Writes, GetParam() == Transport::Tcp ? 6u : 2u);
}

TEST_P(ModemTransportTest, SendDelayRunsOnTheClock) {
  Open(GetParam());
  Settings.ModemSendDelay = 700;
  uint64_t start = Now();
  ASSERT_EQ(SendModemCommand(&handle_, "AT\r"), 1);
  EXPECT_EQ(Now() - start, 700u);
}

TEST_P(ModemTransportTest, GoneModemIsAReadError) {
  Open(GetParam());
  peer_.Close();
  char buffer[64];
  EXPECT_EQ(ReceiveModemCommand(&handle_, buffer, sizeof buffer, 0, nullptr, nullptr, 10, "COM1:", "", 0, 0,
                                nullptr, nullptr),
            0u);
  EXPECT_NE(Log().find("Error - "), std::string::npos);
}

TEST_P(ModemTransportTest, FlushInputDiscardsWhatArrived) {
  Open(GetParam());
  peer_.Send("\r\nRING\r\n");
  EXPECT_EQ(FlushInput(&handle_), 8u);
  EXPECT_EQ(FlushInput(&handle_), 0u);
}

TEST_P(ModemTransportTest, GarbageIsBoundedByTheBuffer) {
  Open(GetParam());
  std::string garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 65536; ++i) {
    x = x * 1103515245u + 12345u;
    garbage += static_cast<char>((x >> 16) & 0xFF);
  }
  // In pieces a pseudo-terminal can hold, one after the other.
  for (size_t i = 0; i < garbage.size(); i += 2048) peer_.SendAfter(i ? 1 : 0, garbage.substr(i, 2048));
  std::vector<char> buffer(1000, 'x');
  uint32_t n = ReceiveModemCommand(&handle_, buffer.data(), static_cast<uint32_t>(buffer.size()), 0, nullptr,
                                   nullptr, 30, "COM1:", "", 1, 0, nullptr, nullptr);
  EXPECT_LT(n, buffer.size());
  EXPECT_EQ(buffer[buffer.size() - 1], '\0');
}

TEST_P(ModemTransportTest, NulStormThenOk) {
  Open(GetParam());
  peer_.Send(std::string(3000, '\0') + "\r\nOK\r\n");
  std::vector<char> buffer(8192);
  uint32_t n = ReceiveModemCommand(&handle_, buffer.data(), static_cast<uint32_t>(buffer.size()), 0, nullptr,
                                   nullptr, 10, "COM1:", "", 0, 0, nullptr, nullptr);
  EXPECT_EQ(n, 3006u);
  EXPECT_EQ(std::string(buffer.data(), n), std::string(3000, ' ') + "\r\nOK\r\n");
}

TEST_P(ModemTransportTest, WriteFailureIsLoggedWithTheSecretMasked) {
  Open(GetParam());
  peer_.Close();
  // The first chunk may still go out before the system notices the close.
  std::string pin = "AT+CPIN=\"4711\"\r";
  for (int i = 0; i < 4 && SendModemCommand(&handle_, pin.c_str()); ++i) {
  }
  std::string log = Log();
  EXPECT_NE(log.find("WriteFile failed, error"), std::string::npos) << log;
  // The text follows "Wrote ..." for a serial port only.
  if (GetParam() != Transport::Tcp) {
    EXPECT_NE(log.find("AT+CPIN=\"****\""), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("4711"), std::string::npos) << log;
}

// ---- The prompt dialogue of an IP modem ------------------------------------------

class ModemPromptTest : public ModemChannelTest {};

TEST_F(ModemPromptTest, TerminalServerNegotiationAsTheServerSeesIt) {
  Open(Transport::Tcp);
  // IAC DO ECHO first, a DO SGA later in the same dialogue, then the prompt.
  peer_.Send("\xFF\xFD\x01");
  peer_.SendAfter(200, "\xFF\xFD\x03");
  peer_.SendAfter(200, "\xFF\xFB\x01\xFF\xFA\x18\x01\xFF\xF0\xFF\xF1\r\nUser name: ");
  char buffer[1024];
  uint32_t n = ReceiveModemCommandWaitForPrompt(&handle_, buffer, sizeof buffer, "Username+++User name+++Login",
                                                30, "IPModem - 127.0.0.1:1", "", 0, nullptr);
  EXPECT_EQ(std::string(buffer, n), "\r\nUser name: ");
  // DO SGA and WILL SGA once, WONT ECHO, then WILL SGA only.
  EXPECT_EQ(peer_.Received(), "\xFF\xFD\x03\xFF\xFB\x03\xFF\xFC\x01\xFF\xFB\x03");
  std::string log = Log();
  for (const char* line : {"Telnet OUT:  DO Suppress Go Ahead", "Telnet IN:  DO Echo", "Telnet OUT:  WONT Echo",
                           "Telnet IN:  WILL Echo", "Telnet IN:  Sub-Negotiation Terminal Type",
                           "Telnet IN:  NoOp"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(ModemPromptTest, NoPromptTimesOutWithZero) {
  Open(Transport::Tcp);
  peer_.Send("Welcome\r\n");
  char buffer[256];
  uint64_t start = Now();
  EXPECT_EQ(ReceiveModemCommandWaitForPrompt(&handle_, buffer, sizeof buffer, "Password", 20, "x", "", 0, nullptr),
            0u);
  EXPECT_GE(Now() - start, 20000u);
}

TEST_F(ModemPromptTest, EscapedDataByteDoesNotLoop) {
  Open(Transport::Tcp);
  peer_.Send("\xFF\xFF\xFF\xFFLogin:");
  char buffer[256];
  uint32_t n = ReceiveModemCommandWaitForPrompt(&handle_, buffer, sizeof buffer, "Login", 20, "x", "", 0, nullptr);
  // The first pair leaves one 255 as data and the command loop ends there.
  EXPECT_EQ(std::string(buffer, n), "\xFF\xFF\xFFLogin:");
}

}  // namespace

namespace {

TEST_F(ModemChannelTest, ReadTimeoutsFromTheLinkSection) {
  struct Case {
    std::string keys;
    uint32_t interval;
  };
  for (const Case& c : std::vector<Case>{{"", 10}, {"OldPollingLogic=Yes\n", 50}, {"MinimumReadDelay=35\n", 35},
                                         {"OldPollingLogic=Yes\nMinimumReadDelay=70\n", 70}}) {
    Configure("[SMSGW]\nModem1=COM1:\n[Modem - COM1:]\n" + c.keys);
    ModemHandle serial;
    serial.kind = ModemHandleKind::Serial;
    SetModemReadTimeouts("COM1:", &serial);
    EXPECT_EQ(serial.ReadIntervalMs, c.interval) << c.keys;
    EXPECT_EQ(serial.ReadTotalMs, 250u);
    EXPECT_EQ(serial.WriteTotalMs, 10000u);
    // A socket keeps its own waits.
    ModemHandle socket;
    socket.kind = ModemHandleKind::Socket;
    SetModemReadTimeouts("COM1:", &socket);
    EXPECT_EQ(socket.ReadIntervalMs, 0u);
    EXPECT_EQ(socket.ReadTotalMs, 0u);
  }
}

}  // namespace

namespace {

// The handle's own waits (poll on the system's clock), for an answer that
// is already on its way: the read ends with it, long before its time-out.
TEST_P(ModemTransportTest, PollOfTheSystemReadsTheAnswer) {
  Open(GetParam());
  SetClockSource(nullptr);
  handle_.Waiter = nullptr;
  ASSERT_EQ(SendModemCommand(&handle_, "AT\r"), 1);
  EXPECT_EQ(peer_.Received(), "AT\r");
  peer_.Send("\r\nO");
  peer_.Send("K\r\n");
  char buffer[64];
  uint32_t n = ReceiveModemCommand(&handle_, buffer, sizeof buffer, 0, nullptr, nullptr, 60, "COM1:", "", 0, 0,
                                   nullptr, nullptr);
  EXPECT_EQ(std::string(buffer, n), "\r\nOK\r\n");
}

}  // namespace
