// The reader against a peer that sends what a well-behaved SMSC never
// would: lengths out of range, PDUs cut short, answers split into pieces,
// unnumbered answers and generic_nack.

#include "smpp/transport.h"

#include <gtest/gtest.h>

#include <string>

#include "smpp/oxellink.h"
#include "tests/smpp/smpppeers.h"
#include "tests/smpp/smpptest.h"

namespace {

using smpptest::ClientSocket;
using smpptest::Peer;

constexpr char kLink[] = "SMPP - Raw";

class SmppReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
    SMPPSetDebugMode(1);
  }
  void TearDown() override { SMPPSetDebugMode(0); }

  // Starts the raw peer with its steps and connects to it.
  void Open(const std::string& steps) {
    ASSERT_TRUE(smpptest::StartRawPeer(&peer_, steps)) << peer_.Output();
    ASSERT_EQ(SMPPConnect(client_.Fd(), kLink, "127.0.0.1", peer_.Port()), 0);
  }
  int Fd() const { return client_.Fd(); }

  smpptest::DataFolder data_;
  Peer peer_;
  ClientSocket client_;
};

TEST_F(SmppReaderTest, AnswerArrivingInPiecesIsReadWhole) {
  // A bind_transmitter_resp with system_id "smsc" for the bind's sequence
  // number 1, cut inside the length octets, after them, inside the header
  // and inside the body.
  const std::string answer = "00000015" "80000002" "00000000" "00000001" "736D736300";
  for (size_t cut : {1u, 2u, 3u, 4u, 10u, 18u, 20u}) {
    SCOPED_TRACE(cut);
    Peer peer;
    ClientSocket client;
    const std::string steps = R"([{"read":1},{"split":[")" + answer.substr(0, cut * 2) + R"(",")" +
                              answer.substr(cut * 2) + R"("],"pause_ms":400},{"pause":300}])";
    ASSERT_TRUE(smpptest::StartRawPeer(&peer, steps)) << peer.Output();
    ASSERT_EQ(SMPPConnect(client.Fd(), kLink, "127.0.0.1", peer.Port()), 0);
    EXPECT_EQ(SMPPBind(client.Fd(), 0, kLink, 0x34, SMPP_BIND_TRANSMITTER, "u", "p", ""), 0);
    EXPECT_EQ(SMPPCheckLinkStatus(client.Fd(), 0, kLink), 1);
  }
}

TEST_F(SmppReaderTest, EnquireLinkAnswerSplitInTwoWrites) {
  Open(R"([{"read":1},{"split":["000000","108000001500000000{seq}"],"pause_ms":500},
          {"read":1},{"split":["0000001080000015","00000000{seq}"],"pause_ms":500},{"pause":300}])");
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), 0);
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), 0);
  EXPECT_EQ(SMPPCheckLinkStatus(Fd(), 0, kLink), 1);
}

TEST_F(SmppReaderTest, GenericNackToTheRequestEndsTheWait) {
  Open(R"([{"read":1},{"reply":{"id":2147483648,"status":3}},{"pause":500}])");
  testing::internal::CaptureStderr();
  EXPECT_EQ(SMPPBind(Fd(), 0, kLink, 0x34, SMPP_BIND_TRANSMITTER, "u", "p", ""),
            SMPP_RESULT_NO_RESPONSE);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SMPP Debug:  received generic NACK"), std::string::npos) << err;
  EXPECT_NE(err.find("SMPPBind: SMPP response failed"), std::string::npos) << err;
}

TEST_F(SmppReaderTest, UnnumberedAnswerIsTakenOnlyForTheAwaitedKind) {
  ASSERT_TRUE(data_.WriteIni("[SMPP - Raw]\nCommandTimeout=1\n"));
  // First an enquire_link_resp with sequence 0: taken for the answer. Then a
  // submit_sm_resp with sequence 0 while an enquire_link waits: not taken.
  Open(R"([{"read":1},{"send_hex":"00000010800000150000000000000000"},
          {"read":1},{"send_hex":"0000001180000004000000000000000000"},{"pause":3000}])");
  testing::internal::CaptureStderr();
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid SMPP sequence number, accepting anyway"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), SMPP_RESULT_NO_RESPONSE);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid Packet"), std::string::npos) << err;
  EXPECT_EQ(err.find("accepting anyway"), std::string::npos) << err;
}

TEST_F(SmppReaderTest, PeerRequestWithTheSameNumberIsNoAnswer) {
  // While our enquire_link waits, the peer sends its own enquire_link with
  // the same number: it is answered, not taken for the answer. Then the
  // peer answers ours.
  Open(R"([{"read":1},{"send_hex":"000000100000001500000000{seq}"},{"read":1},
          {"reply":{"id":2147483669}},{"pause":300}])");
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), 0);
  ASSERT_TRUE(peer_.WaitFor("RECV id=80000015")) << peer_.Output();
}

// A command_length out of range ends the read with its line and drops the
// link; the octets after it (here a whole enquire_link) are never taken for
// a PDU.
TEST_F(SmppReaderTest, LengthOutOfRangeDropsTheLink) {
  for (const char* length : {"00001001", "0000000F", "00000000", "FFFFFFFF", "00000001"}) {
    SCOPED_TRACE(length);
    Peer peer;
    ClientSocket client;
    const std::string steps = std::string(R"([{"send_hex":")") + length +
                              R"(000000150000000000000007"},{"send_hex":"00000010000000150000000000000008"},
                              {"expect_eof":10000}])";
    ASSERT_TRUE(smpptest::StartRawPeer(&peer, steps)) << peer.Output();
    ASSERT_EQ(SMPPConnect(client.Fd(), kLink, "127.0.0.1", peer.Port()), 0);
    // Both writes are in before the read starts.
    usleep(300000);
    int link_error = 0;
    testing::internal::CaptureStderr();
    SMPPYield(client.Fd(), 0, kLink, 0x34, 2, &link_error);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(link_error, 1);
    EXPECT_NE(err.find("SMPP Debug:  recv failed, SMPP packet size exceeds max length"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("received enquire_link"), std::string::npos) << err;
    EXPECT_EQ(SMPPCheckLinkStatus(client.Fd(), 0, kLink), 0);
    ASSERT_TRUE(peer.WaitFor("DONE")) << peer.Output();
    EXPECT_NE(peer.Output().find("EOF"), std::string::npos) << peer.Output();
    EXPECT_EQ(peer.Output().find("DATA"), std::string::npos) << peer.Output();
  }
}

TEST_F(SmppReaderTest, CloseInsideAPduDropsTheLink) {
  // Closed after 2 of the 4 length octets, and after 10 of 32 octets.
  for (const char* part : {"0000", "00000020000000150000"}) {
    SCOPED_TRACE(part);
    Peer peer;
    ClientSocket client;
    const std::string steps = std::string(R"([{"send_hex":")") + part + R"("},{"pause":300},{"close":1}])";
    ASSERT_TRUE(smpptest::StartRawPeer(&peer, steps)) << peer.Output();
    ASSERT_EQ(SMPPConnect(client.Fd(), kLink, "127.0.0.1", peer.Port()), 0);
    ASSERT_TRUE(peer.WaitFor("DONE")) << peer.Output();
    int link_error = 0;
    testing::internal::CaptureStderr();
    SMPPYield(client.Fd(), 0, kLink, 0x34, 2, &link_error);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(link_error, 1);
    EXPECT_NE(err.find("SMPP Debug:  ioctlsocket 2 failed, no data"), std::string::npos) << err;
    EXPECT_EQ(SMPPCheckLinkStatus(client.Fd(), 0, kLink), 0);
  }
}

TEST_F(SmppReaderTest, PduThatStopsHalfwayTimesOutAndDropsTheLink) {
  // 10 of 32 octets, then nothing for longer than the PDU's 15 seconds.
  Open(R"([{"send_hex":"00000020000000150000"},{"expect_eof":25000}])");
  usleep(200000);
  int link_error = 0;
  testing::internal::CaptureStderr();
  SMPPYield(Fd(), 0, kLink, 0x34, 1, &link_error);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(link_error, 1);
  EXPECT_NE(err.find("SMPP Timeout A"), std::string::npos) << err;
  EXPECT_NE(err.find("10 byte packet"), std::string::npos) << err;
  EXPECT_EQ(SMPPCheckLinkStatus(Fd(), 0, kLink), 0);
  ASSERT_TRUE(peer_.WaitFor("DONE", 30000)) << peer_.Output();
  EXPECT_NE(peer_.Output().find("EOF"), std::string::npos) << peer_.Output();
}

TEST_F(SmppReaderTest, PeerClosingBetweenPdusEndsTheRead) {
  Open(R"([{"send_hex":"00000010000000150000000000000009"},{"close":1}])");
  ASSERT_TRUE(peer_.WaitFor("DONE")) << peer_.Output();
  int link_error = 0;
  testing::internal::CaptureStderr();
  SMPPYield(Fd(), 0, kLink, 0x34, 2, &link_error);
  std::string err = testing::internal::GetCapturedStderr();
  // The enquire_link before the close is still answered (the answer finds
  // the connection closed and is not sent).
  EXPECT_NE(err.find("received enquire_link, acknowledging"), std::string::npos) << err;
  EXPECT_NE(err.find("SMPP Debug:  ioctlsocket failed, no data"), std::string::npos) << err;
  EXPECT_EQ(link_error, 0);
  EXPECT_EQ(SMPPCheckLinkStatus(Fd(), 0, kLink), 0);
}

TEST_F(SmppReaderTest, LinkCheckOfSocketsThatAreNoConnection) {
  EXPECT_EQ(SMPPCheckLinkStatus(-1, 0, kLink), 0);
  ClientSocket unconnected;
  EXPECT_EQ(SMPPCheckLinkStatus(unconnected.Fd(), 0, kLink), 0);
  int link_error = 0;
  SMPPYield(-1, 0, kLink, 0x34, 0, &link_error);
  EXPECT_EQ(link_error, 1);
}

}  // namespace
