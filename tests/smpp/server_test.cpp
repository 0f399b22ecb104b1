// The server session functions against a real SMPP client (the npm package
// "smpp", tests/peers/esme.js) binding to a small server run with them on
// loopback: the bind and its answers, what a client sends before binding,
// its submits handed to the server callback, and deliveries to it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "smpp/oxellink.h"
#include "smpp/submit.h"
#include "tests/smpp/smpppdu.h"
#include "tests/smpp/smpppeers.h"
#include "tests/smpp/smppserverhost.h"
#include "tests/smpp/smpptest.h"

namespace {

using smpptest::Delivery;
using smpptest::MessagePdu;
using smpptest::Octets;
using smpptest::Peer;
using smpptest::ServerCallbackState;
using smpptest::ServerHost;

// Eight capital hex digits and the terminating zero fill text exactly. The result is a 32-bit
// header field as the hex dumps show it, high octet first: 16 becomes "00000010".
std::string Word(uint32_t value) {
  char text[9];
  snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The members go in reverse order of declaration: the client ends first, then the server it is
// bound to, then the data folder. The folder also has to exist before the host is made, so keep
// data_ first. Each test gets a new host, so its login and result counts start at zero.
class SmppServerTest : public ::testing::Test {
 protected:
  // The callback state is one object shared by the tests in the process, so the calls, the status
  // and the message id left by an earlier test are replaced here. A status of 0 accepts submits,
  // and accepted submits are answered with "Q0001" unless a test changes it.
  void SetUp() override {
    DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
    ServerCallbackState& s = ServerCallbackState::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
    s.result = 0;
    s.message_id = "Q0001";
  }
  // Debug mode belongs to the library, not to the fixture. A failed ASSERT leaves the test early,
  // and without this line the later tests would run with logging still on.
  void TearDown() override { SMPPSetDebugMode(0); }

  bool StartClient(const std::string& script) { return smpptest::StartEsme(&esme_, host_->Port(), script); }

  // The hex of the first line of the client that starts with prefix.
  MessagePdu ClientReceived(const std::string& prefix) {
    MessagePdu m;
    // These are EXPECT checks because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller goes on with whatever was parsed, so more failures may follow the
    // first one.
    EXPECT_TRUE(esme_.WaitFor(prefix)) << esme_.Output();
    EXPECT_TRUE(smpptest::ParseMessageHex(esme_.HexOf(prefix), &m)) << esme_.Output();
    return m;
  }

  smpptest::DataFolder data_;
  std::unique_ptr<ServerHost> host_ = std::make_unique<ServerHost>();
  Peer esme_;
};

// Compares whole bind answers, octet by octet. Clients at 0x34 and 0x50 get the five-octet TLV
// 0210 after the system id, and it says 34 for both; a client at 0x33 gets the system id alone.
TEST_F(SmppServerTest, BindAnswers) {
  struct Case {
    int version;
    const char* bind;
    uint32_t command;
    std::string expected_body;  // after the header
  };
  const Case cases[] = {
      {0x34, "bind_transceiver", 9, smpptest::HexOfBytes(std::string("QorSMS\0", 7)) + "0210000134"},
      {0x33, "bind_transmitter", 2, smpptest::HexOfBytes(std::string("QorSMS\0", 7))},
      {0x50, "bind_receiver", 1, smpptest::HexOfBytes(std::string("QorSMS\0", 7)) + "0210000134"},
  };
  // The cases share one host, whose list of logins keeps growing, so each case waits for one login
  // more and then reads the newest entry.
  size_t logins = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind);
    Peer esme;
    char script[256];
    snprintf(script, sizeof script,
             R"({"bind":{"command":"%s","system_id":"client","password":"secret","system_type":"VMA",
                 "interface_version":%d}})",
             c.bind, c.version);
    ASSERT_TRUE(smpptest::StartEsme(&esme, host_->Port(), script)) << esme.Output();
    const std::string prefix = std::string("RECV ") + c.bind + "_resp";
    ASSERT_TRUE(esme.WaitFor(prefix)) << esme.Output();
    // Two hex characters make one octet. With the TLV the body is 7 + 5 = 12 octets and the length
    // is 28; without it the length is 16 + 7 = 23.
    const uint32_t length = 16 + static_cast<uint32_t>(c.expected_body.size() / 2);
    // An answer carries the request's command id with the top bit set, so 9 becomes 80000009. The
    // sequence is 1 because the bind is the first PDU of each new client.
    EXPECT_EQ(esme.HexOf(prefix), Word(length) + Word(c.command | 0x80000000u) + Word(0) + Word(1) +
                                      c.expected_body);
    ASSERT_TRUE(host_->WaitForLogins(++logins));
    const smpptest::LoginSeen login = host_->Login(logins - 1);
    EXPECT_EQ(login.system_id, "client");
    EXPECT_EQ(login.password, "secret");
    EXPECT_EQ(login.command_id, c.command);
    // The login keeps the version the client sent, 0x50 included, although the answer to that
    // client names 0x34.
    EXPECT_EQ(login.interface_version, c.version);
    EXPECT_TRUE(login.accepted);
  }
}

// Version 51 is 0x33, which gets no version TLV by default. With the setting on, the answer is 28
// octets instead of 23, the five more being that TLV.
TEST_F(SmppServerTest, Smpp34ServerAlwaysAnswersWithTheVersion) {
  // The setting is read once per process and then kept, so the INI has to be in place before the
  // client binds.
  ASSERT_TRUE(data_.WriteIni("[SMPP]\nSMPP34Server=Yes\n"));
  ASSERT_TRUE(StartClient(R"({"bind":{"system_id":"client","password":"secret","interface_version":51}})"));
  ASSERT_TRUE(esme_.WaitFor("RECV bind_transceiver_resp")) << esme_.Output();
  EXPECT_NE(esme_.Output().find("RECV bind_transceiver_resp id=80000009 seq=1 status=0 len=28 "),
            std::string::npos)
      << esme_.Output();
}

TEST_F(SmppServerTest, WrongPasswordIsRefusedAndNeverLogged) {
  // Logging has to be on while the client binds, as the checks at the end look for the password in
  // that log.
  SMPPSetDebugMode(1);
  ASSERT_TRUE(StartClient(
      R"({"before_bind":[{"send":"enquire_link"}],"bind":{"system_id":"client","password":"Wr0ngPw"}})"));
  ASSERT_TRUE(esme_.WaitFor("RECV bind_transceiver_resp")) << esme_.Output();
  // 16 octets, ESME_RBINDFAIL, the client's own sequence number (the
  // enquire_link before it took 1).
  EXPECT_EQ(esme_.HexOf("RECV bind_transceiver_resp"), Word(16) + Word(0x80000009u) + Word(0x0D) + Word(2));
  ASSERT_TRUE(host_->WaitForLogins(1));
  EXPECT_FALSE(host_->Login(0).accepted);
  SMPPSetDebugMode(0);
  std::string log;
  ASSERT_TRUE(testsupport::ReadFileText(data_.File("LOGS/SMPPDEBUG.LOG"), &log));
  // The two checks after this one look for something absent and would also pass on an empty log.
  // Finding the bind in it first shows that the request was really logged.
  EXPECT_NE(log.find("received bind request"), std::string::npos) << log;
  EXPECT_EQ(log.find("Wr0ngPw"), std::string::npos) << log;
  // These are the octets of "Wr0n", so a hex dump of the bind must not give the password away
  // either.
  EXPECT_EQ(log.find("57 72 30 6E"), std::string::npos) << log;
}

// The two refusals differ: submit_sm gets status 4, wrong bind state, while data_sm gets status 3,
// invalid command. An enquire_link is answered normally even before the bind, and the refusals do
// not stop the bind that follows from succeeding. Each answer repeats the sequence number of its
// request, 1 to 4.
TEST_F(SmppServerTest, MessagesBeforeTheBindAreRefused) {
  ASSERT_TRUE(StartClient(R"({"before_bind":[
      {"send":"submit_sm","params":{"destination_addr":"1","short_message":"x"}},
      {"send":"data_sm","params":{"destination_addr":"1"}},
      {"send":"enquire_link"}],
    "bind":{"system_id":"client","password":"secret"}})"));
  // The bind is sent last, so once its answer is here the answers to the three earlier messages
  // can be looked for in the same output.
  ASSERT_TRUE(esme_.WaitFor("RECV bind_transceiver_resp")) << esme_.Output();
  const std::string& out = esme_.Output();
  EXPECT_NE(out.find("RECV generic_nack id=80000000 seq=1 status=4"), std::string::npos) << out;
  EXPECT_NE(out.find("RECV generic_nack id=80000000 seq=2 status=3"), std::string::npos) << out;
  EXPECT_NE(out.find("RECV enquire_link_resp id=80000015 seq=3 status=0"), std::string::npos) << out;
  EXPECT_NE(out.find("RECV bind_transceiver_resp id=80000009 seq=4 status=0"), std::string::npos) << out;
  EXPECT_TRUE(ServerCallbackState::Get().calls.empty());
}

TEST_F(SmppServerTest, SubmitsReachTheCallbackAndGetItsMessageId) {
  // SMSCRouteTLV is read as hex: 1400 is 5120, the id under which the client's script defines
  // route_info.
  ASSERT_TRUE(data_.WriteIni("[SMPP]\nDefaultDelReceipt=Yes\nSMSCRouteTLV=1400\n"));
  ASSERT_TRUE(StartClient(R"({"bind":{"system_id":"client","password":"secret"},
    "tlvs":{"route_info":{"id":5120,"type":"cstring"}},
    "after_bind":[
      {"send":"submit_sm","params":{"service_type":"VMA","source_addr_ton":1,"source_addr":"4477001",
        "dest_addr_ton":1,"destination_addr":"07700","validity_period":"000002000000000R",
        "data_coding":0,"short_message":{"hex":"68656C6C6F"}}},
      {"send":"submit_sm","params":{"service_type":"x;RouteToLocalUser=bob","destination_addr":"1",
        "registered_delivery":2,"esm_class":4,"receipted_message_id":"Q0009",
        "route_info":"main;x=y","its_session_info":{"hex":"0102"},"short_message":"ok"}},
      {"send":"data_sm","params":{"destination_addr":"1","data_coding":4,"source_port":9200,
        "dest_port":2948,"message_payload":{"hex":"0102"}}}]})"));
  ServerCallbackState& s = ServerCallbackState::Get();
  // The calls are read by index below, so all three must have arrived first; the ASSERT keeps the
  // test from reading calls that never came.
  ASSERT_TRUE(s.WaitForCalls(3)) << esme_.Output();
  smpptest::ServerCall first = s.Call(0);
  EXPECT_EQ(first.peer, "127.0.0.1");
  EXPECT_EQ(first.account, "client");
  // The plus sign is not in the PDU. It comes from source TON 1, international, put before the
  // digits "4477001".
  EXPECT_EQ(first.sender, "+4477001");
  EXPECT_EQ(first.recipient, "07700");  // TON 1, but it starts with 0
  EXPECT_EQ(first.data, "hello");
  EXPECT_EQ(first.binary, 0);
  // The submit has no registered_delivery of its own, so the default from the INI applies. The
  // second submit asks for 2, failures only, and does not get this flag added.
  EXPECT_EQ(first.flags, SMPP_FLAG_RECEIPT_REQUESTED);  // DefaultDelReceipt
  // The relative period 000002000000000R has 02 in its day field, which gives 2D.
  EXPECT_EQ(first.extra, "Validity=2D; ServiceType=VMA");

  smpptest::ServerCall second = s.Call(1);
  // Registered delivery 2 becomes the failure flag, and esm_class 4 marks the message as being a
  // receipt itself.
  EXPECT_EQ(second.flags, SMPP_FLAG_FAILURE_RECEIPT | SMPP_FLAG_IS_RECEIPT);
  EXPECT_EQ(second.receipted_id, "Q0009");
  // Neither the route nor the service type can end their item or add one.
  EXPECT_EQ(second.extra,
            "SMSCRouteInfo=main_x_y; SMPPOption_its_session_info=258; ServiceType=x_RouteToLocalUser_bob");

  smpptest::ServerCall third = s.Call(2);
  // The two port TLVs are turned into a user data header: 06 octets follow, element 05 with 04
  // octets, destination port 0B84 (2948), then source port 23F0 (9200). The destination comes
  // first.
  EXPECT_EQ(third.udh, "0605040B8423F0");
  // Data coding 4 is binary, so the callback gets the payload as hex text with binary set to 1,
  // whereas the first submit's text arrived as "hello" itself.
  EXPECT_EQ(third.data, "0102");
  EXPECT_EQ(third.binary, 1);

  ASSERT_TRUE(esme_.WaitForCount("RECV submit_sm_resp", 2)) << esme_.Output();
  // The length is 16 + 6, the id being sent with its terminating zero. HexOf takes the first
  // matching line, which is the answer to the first submit, sequence 2 after the bind's 1.
  EXPECT_EQ(esme_.HexOf("RECV submit_sm_resp"),
            Word(22) + Word(0x80000004u) + Word(0) + Word(2) + smpptest::HexOfBytes(std::string("Q0001\0", 6)));
  ASSERT_TRUE(esme_.WaitFor("RECV data_sm_resp")) << esme_.Output();
}

TEST_F(SmppServerTest, RefusedSubmitGetsTheCallbacksStatus) {
  // Set before the client is started, so no submit can reach the callback while the value changes.
  ServerCallbackState::Get().result = 0x58;
  ASSERT_TRUE(StartClient(R"({"bind":{"system_id":"client","password":"secret"},
    "after_bind":[{"send":"submit_sm","params":{"destination_addr":"1","short_message":"x"}}]})"));
  ASSERT_TRUE(esme_.WaitFor("RECV submit_sm_resp")) << esme_.Output();
  // A refusal carries an empty message id, a single zero octet, which makes 17 octets. The "Q0001"
  // from SetUp does not go out with it.
  EXPECT_EQ(esme_.HexOf("RECV submit_sm_resp"), Word(17) + Word(0x80000004u) + Word(0x58) + Word(2) + "00");
}

// A submit whose user data header runs past its data did not arrive whole:
// it is refused with ESME_RINVMSGLEN and never reaches the callback.
TEST_F(SmppServerTest, ASubmitWhoseHeaderRunsPastItsDataIsRefused) {
  // esm_class 64 is 0x40, the mark for a user data header. The first octet, 05, announces five
  // more header octets, but only one follows.
  ASSERT_TRUE(StartClient(R"({"bind":{"system_id":"client","password":"secret"},
    "after_bind":[{"send":"submit_sm","params":{"destination_addr":"1","esm_class":64,
      "short_message":{"hex":"0500"}}}]})"));
  ASSERT_TRUE(esme_.WaitFor("RECV submit_sm_resp")) << esme_.Output();
  EXPECT_EQ(esme_.HexOf("RECV submit_sm_resp"), Word(17) + Word(0x80000004u) + Word(0x01) + Word(2) + "00");
  ServerCallbackState& s = ServerCallbackState::Get();
  std::lock_guard<std::mutex> guard(s.lock);
  EXPECT_TRUE(s.calls.empty());
}

// Sends three deliveries through one session: a receipt with options, a text of 200 characters
// that goes out, and one of 256 that is refused before sending. The results are numbered in the
// order of the Deliver calls.
TEST_F(SmppServerTest, Deliveries) {
  ASSERT_TRUE(data_.WriteIni("[SMPP]\nSMSCRouteTLV=1400\n"));
  ASSERT_TRUE(StartClient(R"({"bind":{"system_id":"client","password":"secret"}})"));
  ASSERT_TRUE(esme_.WaitFor("RECV bind_transceiver_resp")) << esme_.Output();

  Delivery receipt;
  receipt.sender = "+4477002";
  receipt.recipient = "+4477001";
  receipt.text = "id:Q0001 sub:001 dlvrd:001 stat:DELIVRD err:000";
  receipt.flags = SMPP_FLAG_IS_RECEIPT | SMPP_FLAG_RECEIPT_DELIVERED;
  receipt.receipted_id = "Q0001";
  receipt.options = "ServiceType=WAP; SMSCRouteInfo=main; SMPPOption_its_session_info=258";
  host_->Deliver(receipt);
  ASSERT_TRUE(host_->WaitForResults(1));
  EXPECT_EQ(host_->Result(0), 0);
  // The space at the end of the prefix keeps lines about deliver_sm_resp from matching.
  MessagePdu p = ClientReceived("RECV deliver_sm ");
  EXPECT_EQ(p.CommandId, 5u);
  EXPECT_EQ(p.ServiceType, "");  // WAP is not sent to clients
  EXPECT_EQ(p.EsmClass, 0x04);
  EXPECT_EQ(p.SourceTon, 1);
  EXPECT_EQ(p.Source, "4477002");
  EXPECT_EQ(p.ShortMessage, receipt.text);
  // The order of the TLVs is checked too: message state, receipted message id, the route under the
  // tag set in the INI, then its_session_info.
  EXPECT_EQ(p.TlvTags(), (std::vector<uint16_t>{0x0427, 0x001E, 0x1400, 0x1383}));
  // Message state 2 is DELIVERED and comes from SMPP_FLAG_RECEIPT_DELIVERED.
  EXPECT_EQ(p.TlvHex(0x0427), "02");
  EXPECT_EQ(p.Tlv(0x001E), std::string("Q0001\0", 6));
  EXPECT_EQ(p.Tlv(0x1400), std::string("main\0", 5));

  Delivery long_text;
  long_text.recipient = "+4477001";
  long_text.text = std::string(200, 'a');
  host_->Deliver(long_text);
  Delivery too_long = long_text;
  // sm_length is a single octet, so 255 is the most a short message can hold; 256 is the first
  // length over it.
  too_long.text = std::string(256, 'b');
  host_->Deliver(too_long);
  // The count includes the receipt's result, so the two new ones are numbers 1 and 2.
  ASSERT_TRUE(host_->WaitForResults(3));
  EXPECT_EQ(host_->Result(1), 0);
  EXPECT_EQ(host_->Result(2), kSmppStatusInvalidMessageLength);
  ASSERT_TRUE(esme_.WaitForCount("RECV deliver_sm ", 2)) << esme_.Output();
  EXPECT_EQ(esme_.Count("RECV deliver_sm "), 2u);
  const std::string& out = esme_.Output();
  // HexOf would give the first delivery again, so the second line is found by searching from one
  // character past the start of the first. Its dump runs from behind "hex=", four characters, to
  // the end of that line.
  size_t second = out.find("RECV deliver_sm ", out.find("RECV deliver_sm ") + 1);
  MessagePdu q;
  ASSERT_TRUE(smpptest::ParseMessageHex(out.substr(out.find("hex=", second) + 4,
                                                   out.find('\n', second) - out.find("hex=", second) - 4),
                                        &q));
  EXPECT_EQ(q.SmLength, 200);
  // Tag 0424 is message_payload: 200 octets still fit the short message and must not be moved
  // there.
  EXPECT_FALSE(q.HasTlv(0x0424));
}

// The status in the client's answer is handed back unchanged as the result of the delivery:
// decimal 88 in the script is 0x58.
TEST_F(SmppServerTest, ClientRefusalsComeBackAsTheirStatus) {
  ASSERT_TRUE(StartClient(R"({"bind":{"system_id":"client","password":"secret"},
                              "deliver_answer":{"status":88}})"));
  ASSERT_TRUE(esme_.WaitFor("RECV bind_transceiver_resp")) << esme_.Output();
  Delivery d;
  d.recipient = "1";
  d.text = "x";
  host_->Deliver(d);
  ASSERT_TRUE(host_->WaitForResults(1));
  EXPECT_EQ(host_->Result(0), 0x58);
}

TEST_F(SmppServerTest, UnbindEndsTheSession) {
  ASSERT_TRUE(StartClient(R"({"bind":{"system_id":"client","password":"secret"},
                              "after_bind":[{"send":"unbind","wait":100}]})"));
  // The three checks follow the unbind from the server noticing it, through its answer, to the
  // closed connection. They are EXPECTs, so a failure in one still shows how the others went.
  EXPECT_TRUE(host_->WaitForUnbind()) << esme_.Output();
  EXPECT_TRUE(esme_.WaitFor("RECV unbind_resp")) << esme_.Output();
  EXPECT_TRUE(esme_.WaitFor("CLOSED")) << esme_.Output();
}

}  // namespace
