// The library's client against its own server functions on loopback: a
// submit goes in, its message id comes back and is tracked, and the
// receipt the server delivers for it is resolved to the gateway's id.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "smpp/oxellink.h"
#include "tests/smpp/smpppeers.h"
#include "tests/smpp/smppserverhost.h"
#include "tests/smpp/smpptest.h"

namespace {

using smpptest::Delivery;
using smpptest::ServerCallbackState;
using smpptest::ServerHost;

constexpr char kLink[] = "SMPP - Loop";

struct Received {
  std::string sender, recipient, udh, data, message_id, extra;
  int dcs = 0, flags = 0, binary = 0;
};
// Global because the callback is a plain function without a context argument. There is no lock, so
// the callback must run on the thread that reads the vector.
std::vector<Received> g_received;

int RecordDeliver(const char*, const char* sender, const char* recipient, int, int dcs, const char* udh,
                  const char* data, int flags, int binary, const char* message_id, char* extra) {
  // Copies the strings, so the test can look at them after the callback has returned. None of the
  // pointers may be null, as a std::string cannot be built from one.
  g_received.push_back(Received{sender, recipient, udh, data, message_id, extra, dcs, flags, binary});
  return 1;
}

class SmppRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
    g_received.clear();
    SMPPSetReceiveMessageCallback(RecordDeliver);
    ServerCallbackState& s = ServerCallbackState::Get();
    // The state is shared by the tests and with the server's side, so it is reset under its lock.
    // "Q0001" is the id the server gives to a submit.
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
    s.result = 0;
    s.message_id = "Q0001";
  }
  void TearDown() override { SMPPSetReceiveMessageCallback(nullptr); }

  // Built in this order before SetUp and destroyed in reverse after TearDown: the client socket
  // goes first, and the data folder outlasts the server host.
  smpptest::DataFolder data_;
  ServerHost host_;
  smpptest::ClientSocket client_;
};

TEST_F(SmppRoundTripTest, SubmitAndItsReceipt) {
  const int fd = client_.Fd();
  ASSERT_EQ(SMPPConnect(fd, kLink, "127.0.0.1", host_.Port()), 0);
  ASSERT_EQ(SMPPBind(fd, 0, kLink, 0x34, SMPP_BIND_TRANSCEIVER, "client", "secret", ""), 0);

  char text[256] = "Grüße aus dem Test";
  char message_id[SMPP_MESSAGE_ID_SIZE] = "";
  // "GW0100" and "LocalUser=alice" are not checked at the server; they come back further down,
  // when the receipt is matched to this submit.
  ASSERT_EQ(SMPPSubmitMessage(fd, 0, kLink, 0x34, "+4477001", "+4477002", 0, 0, "", text,
                              SMPP_FLAG_RECEIPT_REQUESTED, 0, message_id, "GW0100", "LocalUser=alice"),
            0);
  EXPECT_STREQ(message_id, "Q0001");
  ServerCallbackState& s = ServerCallbackState::Get();
  // The server handles the submit on its own side, so wait for the record of the call before
  // reading it.
  ASSERT_TRUE(s.WaitForCalls(1));
  smpptest::ServerCall call = s.Call(0);
  EXPECT_EQ(call.account, "client");
  EXPECT_EQ(call.sender, "+4477001");
  EXPECT_EQ(call.recipient, "+4477002");
  EXPECT_EQ(call.data, "Grüße aus dem Test");
  EXPECT_EQ(call.flags, SMPP_FLAG_RECEIPT_REQUESTED);

  // Binary UCS-2 and a long text in message_payload.
  char ucs2[] = "00480069";
  ASSERT_EQ(SMPPSubmitMessage(fd, 0, kLink, 0x34, "Shop", "+4477002", 0, 8, "", ucs2, 0, 1, message_id,
                              "GW0101", ""),
            0);
  // 300 characters exceed the 255 of short_message, yet the server must see one call with the
  // whole text, not several parts.
  std::string long_text(300, 'z');
  std::vector<char> long_buffer(long_text.begin(), long_text.end());
  // The text is passed without a length, so it needs its terminator.
  long_buffer.push_back('\0');
  ASSERT_EQ(SMPPSubmitMessage(fd, 0, kLink, 0x34, "12345", "+4477002", 0, 0, "", long_buffer.data(), 0, 0,
                              message_id, "GW0102", ""),
            0);
  // The count runs from SetUp, so it includes the first submit.
  ASSERT_TRUE(s.WaitForCalls(3));
  EXPECT_EQ(s.Call(1).sender, "Shop");
  EXPECT_EQ(s.Call(1).dcs, 8);
  EXPECT_EQ(s.Call(1).binary, 1);
  EXPECT_EQ(s.Call(1).data, "00480069");
  EXPECT_EQ(s.Call(2).sender, "12345");
  EXPECT_EQ(s.Call(2).data, long_text);

  // The server delivers the receipt of the first message; the client
  // resolves the SMSC's id (Q0001) to the gateway's.
  Delivery receipt;
  // A receipt travels backwards: its sender is the recipient of the original message.
  receipt.sender = "+4477002";
  receipt.recipient = "+4477001";
  receipt.flags = SMPP_FLAG_IS_RECEIPT | SMPP_FLAG_RECEIPT_DELIVERED;
  receipt.receipted_id = "Q0001";
  host_.Deliver(receipt);
  // A yield may return before the receipt has arrived, so try up to 20 times and stop at the first
  // delivery.
  for (int i = 0; i < 20 && g_received.empty(); ++i) SMPPYield(fd, 0, kLink, 0x34, 1, nullptr);
  ASSERT_EQ(g_received.size(), 1u);
  const Received& r = g_received[0];
  EXPECT_EQ(r.flags, SMPP_FLAG_IS_RECEIPT | SMPP_FLAG_RECEIPT_DELIVERED);
  EXPECT_EQ(r.message_id, "GW0100");
  // LocalUser from the submit returns as the route, and the id replaced by GW0100 is kept as the
  // original one.
  EXPECT_EQ(r.extra, "RouteToLocalUser=alice; ReceiptMsgIdOrig=Q0001");
  // Compares the start of the text and stops before the dates, which change from run to run.
  EXPECT_EQ(r.data.rfind("id:GW0100 sub:001 dlvrd:001 submit date:", 0), 0u) << r.data;
  ASSERT_TRUE(host_.WaitForResults(1));
  EXPECT_EQ(host_.Result(0), 0);

  EXPECT_EQ(SMPPUnbind(fd, 0, kLink, 0x34), 0);
  EXPECT_TRUE(host_.WaitForUnbind());
}

TEST_F(SmppRoundTripTest, WrongPasswordIsRefused) {
  const int fd = client_.Fd();
  ASSERT_EQ(SMPPConnect(fd, kLink, "127.0.0.1", host_.Port()), 0);
  // The bind returns the SMPP status of the response: 0x0D, bind failed.
  EXPECT_EQ(SMPPBind(fd, 0, kLink, 0x34, SMPP_BIND_TRANSMITTER, "client", "guess", ""), 0x0D);
}

TEST_F(SmppRoundTripTest, ServerEnquireLinkIsAnsweredByTheClient) {
  smpptest::LoopbackPair pair;
  // The client end answers what it reads; the server end asks.
  std::thread client([&] {
    // The comma runs the yield and then the pause, 30 times, so the client keeps answering for at
    // least 0.6 seconds.
    for (int i = 0; i < 30; ++i) SMPPYield(pair.Client(), 0, kLink, 0x34, 0, nullptr), usleep(20000);
  });
  // EXPECT and not ASSERT: returning here would destroy a thread that has not been joined, which
  // ends the process.
  EXPECT_EQ(SMPPServerEnquireLink(pair.Server(), 0, "client"), 0);
  client.join();
}

}  // namespace
