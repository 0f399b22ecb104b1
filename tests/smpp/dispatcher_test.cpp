// The reader on the server side of a connection: before the client has
// bound (login mode) and after (server mode).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "smpp/library.h"
#include "smpp/pdu.h"
#include "smpp/transport.h"
#include "tests/smpp/smpptest.h"

namespace {

// A connection on loopback: the test writes the client's PDUs, the library
// reads the server's end.
class Connection {
 public:
  int Server() const { return pair_.Server(); }

  void Send(uint32_t command_id, uint32_t sequence, const std::string& body = "") {
    std::vector<uint8_t> pdu(kSmppHeaderLength);
    pdu.insert(pdu.end(), body.begin(), body.end());
    SmppPduHeader h;
    h.CommandLength = static_cast<uint32_t>(pdu.size());
    h.CommandId = command_id;
    h.SequenceNumber = sequence;
    WriteSmppHeader(pdu.data(), h);
    ASSERT_EQ(send(pair_.Client(), pdu.data(), pdu.size(), 0), static_cast<ssize_t>(pdu.size()));
  }

  void SendRaw(const std::string& octets) {
    size_t sent = 0;
    while (sent < octets.size()) {
      ssize_t n = send(pair_.Client(), octets.data() + sent, octets.size() - sent, 0);
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
  }

  // The next PDU the library sent the client, or a header of zeros when
  // none came within a second or the connection ended.
  SmppPduHeader Receive(std::string* body = nullptr) {
    uint8_t pdu[kSmppMaxPduLength];
    if (!ReadFull(pdu, kSmppHeaderLength)) return SmppPduHeader{};
    SmppPduHeader h = ReadSmppHeader(pdu);
    if (h.CommandLength < kSmppHeaderLength || h.CommandLength > kSmppMaxPduLength ||
        !ReadFull(pdu + kSmppHeaderLength, h.CommandLength - kSmppHeaderLength)) {
      return SmppPduHeader{};
    }
    if (body) body->assign(reinterpret_cast<char*>(pdu) + kSmppHeaderLength, h.CommandLength - kSmppHeaderLength);
    return h;
  }

  // True when the library's side has shut its sending direction.
  bool SeesEnd() {
    pollfd entry{pair_.Client(), POLLIN, 0};
    if (poll(&entry, 1, 1000) <= 0) return false;
    char octet;
    return recv(pair_.Client(), &octet, 1, 0) == 0;
  }

 private:
  bool ReadFull(uint8_t* out, uint32_t count) {
    uint32_t have = 0;
    while (have < count) {
      pollfd entry{pair_.Client(), POLLIN, 0};
      if (poll(&entry, 1, 1000) <= 0) return false;
      ssize_t got = recv(pair_.Client(), out + have, count - have, 0);
      if (got <= 0) return false;
      have += static_cast<uint32_t>(got);
    }
    return true;
  }

  smpptest::LoopbackPair pair_;
};

std::vector<std::pair<int, int>> g_activity;

void RecordActivity(SmppSocket socket, int event) { g_activity.emplace_back(socket, event); }

class SmppDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
    g_activity.clear();
    SMPPServerSetActivityCallback(RecordActivity);
  }
  void TearDown() override { SMPPServerSetActivityCallback(nullptr); }

  smpptest::DataFolder data_;
  Connection connection_;
};

TEST_F(SmppDispatcherTest, LoginModeRefusesMessagesUntilTheBind) {
  connection_.Send(kSmppDeliverSm, 5, std::string("\0\0\0", 3));
  connection_.Send(kSmppDataSm, 6);
  connection_.Send(kSmppSubmitSm, 7);
  connection_.Send(kSmppEnquireLink, 8);
  connection_.Send(kSmppBindTransceiver, 9, std::string("client\0pw\0\0\x34\0\0\0", 13));
  uint8_t response[kSmppMaxPduLength];
  int link_error = 0;
  ASSERT_EQ(WaitForResponseSMPP(connection_.Server(), 0, "", nullptr, response, 5, SmppLoginMode,
                                nullptr, &link_error),
            1);
  const SmppPduHeader bind = ReadSmppHeader(response);
  EXPECT_EQ(bind.CommandId, kSmppBindTransceiver);
  EXPECT_EQ(bind.SequenceNumber, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(response) + 16, 6), "client");
  EXPECT_EQ(link_error, 0);

  struct Expected {
    uint32_t id, status, sequence;
  };
  const Expected answers[] = {
      {kSmppGenericNack, kSmppStatusIncorrectBindStatus, 5},  // deliver_sm: not bound
      {kSmppGenericNack, kSmppStatusInvalidCommandId, 6},     // data_sm: unknown here
      {kSmppGenericNack, kSmppStatusIncorrectBindStatus, 7},  // submit_sm: not bound
      {kSmppEnquireLinkResp, 0, 8},
  };
  for (const Expected& e : answers) {
    SmppPduHeader h = connection_.Receive();
    EXPECT_EQ(h.CommandId, e.id) << e.sequence;
    EXPECT_EQ(h.CommandStatus, e.status) << e.sequence;
    EXPECT_EQ(h.SequenceNumber, e.sequence);
    EXPECT_EQ(h.CommandLength, kSmppHeaderLength);
  }
  // Login mode reports no activity.
  EXPECT_TRUE(g_activity.empty());
}

TEST_F(SmppDispatcherTest, ServerModeAnswersAndReportsActivityUntilUnbind) {
  // No server receive callback: a submit is refused, not lost.
  SMPPServerSetReceiveMessageCallback(nullptr);
  connection_.Send(kSmppSubmitSm, 3, std::string(30, '\0'));
  connection_.Send(kSmppEnquireLink, 4);
  connection_.Send(kSmppDeliverSm, 5);
  connection_.Send(kSmppUnbind, 6);
  connection_.Send(kSmppEnquireLink, 7);  // after the unbind: never read
  EXPECT_EQ(WaitForResponseSMPP(connection_.Server(), 0, "", nullptr, nullptr, 5, SmppServerMode,
                                "account", nullptr),
            0);
  SmppPduHeader h = connection_.Receive();
  EXPECT_EQ(h.CommandId, kSmppGenericNack);
  EXPECT_EQ(h.CommandStatus, kSmppStatusInvalidCommandId);
  EXPECT_EQ(h.SequenceNumber, 3u);
  h = connection_.Receive();
  EXPECT_EQ(h.CommandId, kSmppEnquireLinkResp);
  EXPECT_EQ(h.SequenceNumber, 4u);
  h = connection_.Receive();  // deliver_sm is no server command
  EXPECT_EQ(h.CommandId, kSmppGenericNack);
  EXPECT_EQ(h.CommandStatus, kSmppStatusInvalidCommandId);
  EXPECT_EQ(h.SequenceNumber, 5u);
  h = connection_.Receive();
  EXPECT_EQ(h.CommandId, kSmppUnbindResp);
  EXPECT_EQ(h.SequenceNumber, 6u);
  EXPECT_TRUE(connection_.SeesEnd());

  const int s = connection_.Server();
  const std::vector<std::pair<int, int>> expected = {{s, 0}, {s, 0}, {s, 0}, {s, 0}, {s, 1}};
  EXPECT_EQ(g_activity, expected);
  EXPECT_EQ(SMPPCheckLinkStatus(s, 0, ""), 0);
}

// A client's requests that come faster than they are read are answered
// each once, in order, whatever way they fall across the reader's reads,
// and a read returns only once it has handled every request it took in.
TEST_F(SmppDispatcherTest, ManyRequestsInOneWriteAreEachAnsweredInOrder) {
  SMPPServerSetReceiveMessageCallback(nullptr);
  // 21 octets each, so the requests straddle every read of the reader.
  constexpr uint32_t kCount = 1000;
  std::string octets;
  for (uint32_t sequence = 1; sequence <= kCount; ++sequence) {
    uint8_t pdu[kSmppHeaderLength + 5] = {};
    SmppPduHeader h;
    h.CommandLength = sizeof pdu;
    h.CommandId = kSmppDeliverSm;  // no server command: a generic_nack
    h.SequenceNumber = sequence;
    WriteSmppHeader(pdu, h);
    octets.append(reinterpret_cast<char*>(pdu), sizeof pdu);
  }
  connection_.SendRaw(octets);
  // With no time to wait, the read ends once nothing is left to read.
  EXPECT_EQ(WaitForResponseSMPP(connection_.Server(), 0, "", nullptr, nullptr, 0, SmppServerMode, "account",
                                nullptr),
            0);
  for (uint32_t sequence = 1; sequence <= kCount; ++sequence) {
    SmppPduHeader h = connection_.Receive();
    ASSERT_EQ(h.CommandId, kSmppGenericNack) << sequence;
    ASSERT_EQ(h.SequenceNumber, sequence);
  }
  // The last request was answered within the one call: nothing is pending.
  EXPECT_EQ(connection_.Receive().CommandId, 0u);
  EXPECT_EQ(g_activity.size(), kCount);
}

TEST_F(SmppDispatcherTest, AwaitedResponseIsNoActivity) {
  SmppPduHeader request;
  request.CommandLength = kSmppHeaderLength;
  request.CommandId = kSmppEnquireLink;
  request.SequenceNumber = 41;
  connection_.Send(kSmppEnquireLinkResp, 40);  // not ours: reported, dropped
  connection_.Send(kSmppEnquireLinkResp, 41);
  uint8_t response[kSmppMaxPduLength];
  EXPECT_EQ(WaitForResponseSMPP(connection_.Server(), 0, "", &request, response, 5, SmppServerMode,
                                "account", nullptr),
            1);
  EXPECT_EQ(ReadSmppHeader(response).SequenceNumber, 41u);
  const int s = connection_.Server();
  const std::vector<std::pair<int, int>> expected = {{s, 0}};
  EXPECT_EQ(g_activity, expected);
}

TEST_F(SmppDispatcherTest, ClientModeRefusesMessagesWithoutACallback) {
  SMPPSetReceiveMessageCallback(nullptr);
  connection_.Send(kSmppDataSm, 12, std::string(20, '\0'));
  connection_.Send(kSmppSubmitSm, 13);  // no client-mode command
  EXPECT_EQ(WaitForResponseSMPP(connection_.Server(), 0, "SMPP - x", nullptr, nullptr, 0,
                                SmppClientMode, nullptr, nullptr),
            0);
  SmppPduHeader h = connection_.Receive();
  EXPECT_EQ(h.CommandId, kSmppGenericNack);
  EXPECT_EQ(h.CommandStatus, kSmppStatusInvalidCommandId);
  EXPECT_EQ(h.SequenceNumber, 12u);
  h = connection_.Receive();
  EXPECT_EQ(h.CommandId, kSmppGenericNack);
  EXPECT_EQ(h.SequenceNumber, 13u);
  EXPECT_TRUE(g_activity.empty());
}

}  // namespace
