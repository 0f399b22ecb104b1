// SMPPDEBUG.LOG, the socket-tagged lines and the PDU dumps.

#include "smpp/smppdebug.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "platform/clock.h"
#include "smpp/oxellink.h"
#include "tests/smpp/smpptest.h"

namespace {

// 2026-03-14 09:26:53.589 UTC
constexpr int64_t kStart = 1773480413589LL;

// Checks debug logging by comparing exact text on standard error and in the log files of a
// temporary data folder. The fixture fixes the time zone and clock, so a line's time is known to
// the millisecond. Pdu builds the octets to dump: a 16-octet header, zero-terminated strings and a
// raw tail, with the big-endian length filled in last. SmppDumpPdu is tested through its printed
// rows, while FormatPduDumpRow and FindBindPassword are called directly, without the fixture.
std::vector<uint8_t> Pdu(uint32_t command_id, const std::vector<std::string>& strings,
                         const std::vector<uint8_t>& tail = {}) {
  std::vector<uint8_t> pdu(16, 0);
  for (const std::string& s : strings) {
    pdu.insert(pdu.end(), s.begin(), s.end());
    pdu.push_back(0);
  }
  pdu.insert(pdu.end(), tail.begin(), tail.end());
  uint32_t length = static_cast<uint32_t>(pdu.size());
  for (int i = 0; i < 4; ++i) {
    pdu[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    pdu[4 + i] = static_cast<uint8_t>(command_id >> (24 - 8 * i));
  }
  pdu[15] = 1;
  return pdu;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

class SmppDebugLogTest : public ::testing::Test {
 protected:
  // data_ is built with the fixture, so the data directory is set before this runs. The clock goes
  // in before the attach call, so the library has the fixed time from load onwards.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    SetClockSource(&clock_);
    DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
  }
  // Debug mode, the log and the clock are process-wide. The clock source must be reset because
  // clock_ is a member, and its address would dangle once the fixture is destroyed.
  void TearDown() override {
    SMPPSetDebugMode(0);
    CloseDebugLog();
    SetClockSource(nullptr);
  }
  std::string LogFile(const char* name) const { return data_.Path() + "/LOGS/" + name; }
  std::string Read(const char* name) const {
    std::string text;
    testsupport::ReadFileText(LogFile(name), &text);
    return text;
  }
  // Runs work with standard error captured; returns what it printed.
  template <typename Work>
  std::string Printed(Work work) {
    testing::internal::CaptureStderr();
    work();
    return testing::internal::GetCapturedStderr();
  }
  smpptest::DataFolder data_;
  FakeClock clock_{kStart};
};

TEST_F(SmppDebugLogTest, FirstLineAfterLoadMovesTheLogToTheBackup) {
  ASSERT_TRUE(CreateFolders(LogFile("SMPPDEBUG.LOG").c_str(), true));
  ASSERT_TRUE(testsupport::WriteFileText(LogFile("SMPPDEBUG.LOG"), "earlier today\r\n"));
  EXPECT_EQ(SMPPSetDebugMode(1), 1);
  std::string err = Printed([] { SmppDebugLog("SMPPBind", "Got an SMPP response"); });
  EXPECT_EQ(err, "SMPPBind: Got an SMPP response\n");
  EXPECT_EQ(Read("SMPPDEBUG.BAK"), "earlier today\r\n");
  EXPECT_EQ(Read("SMPPDEBUG.LOG"), "09:26:53:589 SMPPBind:  Got an SMPP response\r\n")
      << "the time the line was asked for, no thread number";

  // Setting the mode again does not move the log again.
  SMPPSetDebugMode(1);
  SmppDebugLog("SMPPBind", "second");
  EXPECT_EQ(Read("SMPPDEBUG.BAK"), "earlier today\r\n");
  EXPECT_NE(Read("SMPPDEBUG.LOG").find("SMPPBind:  second\r\n"), std::string::npos);

  // The first line of a new day moves it once more.
  clock_.Advance(24LL * 3600 * 1000);
  // Exactly 24 hours later the time of day is again 09:26:53:589, so only the change of date can
  // cause the move.
  SmppDebugLog("SMPPUnbind", "next day");
  EXPECT_NE(Read("SMPPDEBUG.BAK").find("SMPPBind:  second"), std::string::npos);
  EXPECT_NE(Read("SMPPDEBUG.LOG").find("SMPPUnbind:  next day\r\n"), std::string::npos);
}

TEST_F(SmppDebugLogTest, AnUnopenableLogLeavesTheStandardErrorCopy) {
  // Folders stand where the log and its backup would be, so the log can
  // neither be moved nor opened.
  ASSERT_TRUE(CreateFolders((LogFile("SMPPDEBUG.LOG") + "/x").c_str(), true));
  // The last path part is not created, so this makes the backup name a folder holding x. A rename
  // can replace an empty directory but not a filled one, so the log folder cannot take its place.
  ASSERT_TRUE(CreateFolders((LogFile("SMPPDEBUG.BAK") + "/x/y").c_str(), true));
  SMPPSetDebugMode(1);
  std::string err = Printed([] { SmppDebugLog("SMPPBind", "still printed"); });
  EXPECT_EQ(err, "SMPPBind: still printed\n");
  EXPECT_EQ(OpenDebugLog(), 0);
}

TEST_F(SmppDebugLogTest, DebugModeOffPrintsPlainLinesOnly) {
  smpptest::LoopbackPair pair;
  ASSERT_GE(pair.Client(), 0);
  std::vector<uint8_t> pdu = Pdu(0x00000015, {});
  std::string err = Printed([&] {
    SmppDebugLog("ConnectToServer", "Connected to smsc (127.0.0.1:2775)");
    SmppDebugLogSocket(pair.Client(), "SMPPBind", "Exiting");
    SmppDumpPdu(SmppPduSent, pair.Client(), static_cast<uint32_t>(pdu.size()), pdu.data());
  });
  EXPECT_EQ(err, "ConnectToServer: Connected to smsc (127.0.0.1:2775)\n");
  EXPECT_FALSE(testsupport::FileExists(LogFile("SMPPDEBUG.LOG")));
}

// The tag is the descriptor as eight upper-case hex digits, then the peer's address without its
// port: descriptor 7 gives (00000007) 127.0.0.1. The mark -- stands where a received PDU has <-.
TEST_F(SmppDebugLogTest, SocketLinesCarryTheSocketAndPeer) {
  smpptest::LoopbackPair pair;
  ASSERT_GE(pair.Client(), 0);
  SMPPSetDebugMode(1);
  char socket_hex[16];
  snprintf(socket_hex, sizeof socket_hex, "%08X", static_cast<unsigned>(pair.Client()));
  std::string err = Printed([&] { SmppDebugLogSocket(pair.Client(), "SMPPBind", "Exiting"); });
  EXPECT_EQ(err, "(" + std::string(socket_hex) + ") 127.0.0.1 --:  SMPPBind: Exiting\n");
  EXPECT_NE(Read("SMPPDEBUG.LOG").find("(" + std::string(socket_hex) + ") 127.0.0.1 --:  SMPPBind:  Exiting\r\n"),
            std::string::npos);
}

TEST_F(SmppDebugLogTest, PduDumpRows) {
  smpptest::LoopbackPair pair;
  ASSERT_GE(pair.Client(), 0);
  SMPPSetDebugMode(1);
  // A 20-octet PDU: an enquire_link header and four body octets.
  std::vector<uint8_t> pdu = Pdu(0x80000004, {"AB"}, {0x7F, 'z'});
  // Header, AB with its zero, 7F and z make 21 octets. Cutting to 20 drops z, so the length that
  // Pdu wrote has to be set again.
  pdu.resize(20);
  pdu[0] = 0, pdu[1] = 0, pdu[2] = 0, pdu[3] = 20;
  std::string err = Printed([&] {
    SmppDumpPdu(SmppPduReceived, pair.Client(), static_cast<uint32_t>(pdu.size()), pdu.data());
  });
  char tag[64];
  snprintf(tag, sizeof tag, "(%08X) 127.0.0.1 <-: ", static_cast<unsigned>(pair.Client()));
  std::vector<std::string> lines = Lines(err);
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_EQ(lines[0], std::string(tag) + "20 byte packet");
  // Sixteen octets, none of them printable: the character part is blank.
  std::string row1 = "00 00 00 14 80 00 00 04   00 00 00 00 00 00 00 01" + std::string(11 + 16, ' ');
  // Eight octets take 23 characters, so two groups with three spaces between take 49. Eleven more
  // spaces reach column 60, and 16 blanks for the characters make 76.
  EXPECT_EQ(lines[1], std::string(tag) + row1);
  std::string row2 = "41 42 00 7F" + std::string(60 - 11, ' ') + "AB  ";
  EXPECT_EQ(lines[2], std::string(tag) + row2) << "the characters start at column 60";
}

TEST(PduDumpRow, Layout) {
  std::vector<uint8_t> octets;
  for (int i = 0; i < 16; ++i) octets.push_back(static_cast<uint8_t>('a' + i));
  char row[79];
  // After the size come the row's first offset and the range to mask; 0 and 0 mask nothing. The
  // result is the text length without the terminator.
  size_t n = FormatPduDumpRow(octets.data(), 16, 0, 0, 0, row, sizeof row);
  EXPECT_EQ(n, 76u);
  EXPECT_EQ(std::string(row),
            "61 62 63 64 65 66 67 68   69 6A 6B 6C 6D 6E 6F 70           abcdefghijklmnop");
  // The row starts at e, offset 4. The mask covers offsets 5 and 6 but not 7, counted from the
  // start of the data and not of the row, so f and g are hidden and h stays.
  n = FormatPduDumpRow(octets.data(), 16, 4, 5, 7, row, sizeof row);
  EXPECT_EQ(std::string(row),
            "65 2A 2A 68 69 6A 6B 6C   6D 6E 6F 70" + std::string(23, ' ') + "e**hijklmnop");
  EXPECT_EQ(FormatPduDumpRow(octets.data(), 16, 16, 0, 0, row, sizeof row), 0u);
  char small[10];
  // Ten bytes hold nine characters and the terminator, so the row is cut after the third octet and
  // its space.
  FormatPduDumpRow(octets.data(), 16, 0, 0, 0, small, sizeof small);
  EXPECT_STREQ(small, "61 62 63 ");
}

// The start lies after the header, the system id and its zero, and the end is one past the last
// password octet. For user and s3cr3t! that is 16 + 4 + 1 = 21 and 21 + 7 = 28. An empty password
// counts as not found.
TEST(BindPassword, FoundInBindsOnly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> pdu;
    int found;
    uint32_t start;
    uint32_t end;
  } cases[] = {
      {"bind_transmitter", Pdu(0x02, {"user", "s3cr3t!", "", ""}, {0x34, 0, 0}), 1, 21, 28},
      {"bind_receiver", Pdu(0x01, {"u", "pw"}), 1, 18, 20},
      {"bind_transceiver", Pdu(0x09, {"u", "pw"}), 1, 18, 20},
      {"outbind", Pdu(0x0B, {"u", "pw"}), 1, 18, 20},
      {"empty password", Pdu(0x02, {"u", ""}), 0, 0, 0},
      {"bind_transmitter_resp", Pdu(0x80000002, {"user", "text"}), 0, 0, 0},
      {"submit_sm", Pdu(0x04, {"", "sender", "secret text"}), 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t start = 0, end = 0;
    EXPECT_EQ(FindBindPassword(c.pdu.data(), static_cast<uint32_t>(c.pdu.size()), &start, &end),
              c.found)
        << c.what;
    if (c.found) {
      EXPECT_EQ(start, c.start) << c.what;
      EXPECT_EQ(end, c.end) << c.what;
    }
  }
  // A bind cut inside the password: masked to the end of what is there.
  std::vector<uint8_t> cut = Pdu(0x02, {"user", "s3cr3t!"});
  uint32_t start = 0, end = 0;
  // The header still states 29 octets, so the size argument has to be the bound: only password
  // octets 21, 22 and 23 are present.
  EXPECT_EQ(FindBindPassword(cut.data(), 24, &start, &end), 1);
  EXPECT_EQ(start, 21u);
  EXPECT_EQ(end, 24u);
  // Cut inside the system id: no password yet.
  EXPECT_EQ(FindBindPassword(cut.data(), 19, &start, &end), 0);
  EXPECT_EQ(FindBindPassword(cut.data(), 16, &start, &end), 0);
}

TEST_F(SmppDebugLogTest, BindPasswordsNeverReachTheLog) {
  smpptest::LoopbackPair pair;
  ASSERT_GE(pair.Client(), 0);
  SMPPSetDebugMode(1);
  // The system id fills octets 16 to 26, so the password lies at 28 to 34 and crosses a row
  // boundary: four octets are masked in the second row and three in the third.
  std::vector<uint8_t> bind = Pdu(0x02, {"gatewayuser", "s3cr3t!", "VMA"}, {0x34, 1, 1, 0});
  std::string err = Printed([&] {
    SmppDumpPdu(SmppPduSent, pair.Client(), static_cast<uint32_t>(bind.size()), bind.data());
  });
  std::string log = Read("SMPPDEBUG.LOG");
  for (const std::string& text : {err, log}) {
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(text.find("73 33 63"), std::string::npos);
    EXPECT_EQ(text.find("63 72 33 74"), std::string::npos);
    // The hex part shows a masked octet as 2A, so the asterisks counted are those of the character
    // part.
    EXPECT_EQ(std::count(text.begin(), text.end(), '*'), 7) << "one per password octet";
    EXPECT_NE(text.find("2A 2A"), std::string::npos);
    EXPECT_NE(text.find("gatewayuser"), std::string::npos) << "the system id stays readable";
    EXPECT_NE(text.find("VMA"), std::string::npos);
  }
  // Other PDUs are dumped as they are.
  std::vector<uint8_t> submit = Pdu(0x04, {"", "sender", "visible"});
  err = Printed([&] {
    SmppDumpPdu(SmppPduSent, pair.Client(), static_cast<uint32_t>(submit.size()), submit.data());
  });
  // The word takes octets 24 to 30, all in the second row, so it appears unbroken in the output.
  EXPECT_NE(err.find("visible"), std::string::npos);
}

}  // namespace
