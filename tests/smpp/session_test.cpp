// The client session against a real SMSC (the npm package "smpp" on
// loopback): the bind's exact octets, keep-alive, unbind, and what the SMSC
// sends on its own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "smpp/asyncq.h"
#include "smpp/library.h"
#include "smpp/oxellink.h"
#include "smpp/pdu.h"
#include "smpp/sequence.h"
#include "smpp/transport.h"
#include "tests/smpp/smpppeers.h"
#include "tests/smpp/smpptest.h"

namespace {

using smpptest::ClientSocket;
using smpptest::Hex;
using smpptest::Peer;

// The link name is also the name of the INI section its settings are read from, so the INI texts
// below must spell it exactly like this.
constexpr char kLink[] = "SMPP - Test";

// The members go in reverse order: the client's socket first, then the SMSC, then the data folder.
// The SMSC is started only by Open, so a test can write its INI before there is a connection.
class SmppSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr); }
  void TearDown() override {
    SMPPSetDebugMode(0);
    // A bind on the empty link points the settings at this test's folder.
    SMSIniSetFilename(nullptr);
  }

  // Starts the SMSC and connects the client to it.
  void Open(const std::string& script = "{}") {
    // A failed ASSERT here leaves only this helper. The test that called it runs on, and its first
    // check on the bind then fails as well.
    ASSERT_TRUE(smpptest::StartSmsc(&smsc_, script)) << smsc_.Output();
    ASSERT_EQ(SMPPConnect(client_.Fd(), kLink, "127.0.0.1", smsc_.Port()), 0);
  }
  int Bind(int command = SMPP_BIND_TRANSMITTER, int version = 0x34) {
    // The three login texts take 5 + 7 + 4 = 16 octets in the PDU with their terminating zeros.
    return SMPPBind(client_.Fd(), 0, kLink, version, command, "user", "secret", "VMA");
  }
  int Fd() const { return client_.Fd(); }

  smpptest::DataFolder data_;
  Peer smsc_;
  ClientSocket client_;
};

// Gives a header field as the SMSC's hex dump shows it, eight capital hex digits with the high
// octet first.
std::string Word(uint32_t value) {
  char text[9];
  snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Checks each bind as a whole, so a field too many, missing or out of order fails. After the login
// texts come the version, the TON, the NPI and the address range with its zero: "340101" is
// version 34, TON 1 and NPI 1. A TON or NPI that is not set goes out as 0.
TEST_F(SmppSessionTest, BindOctets) {
  struct Case {
    int command;
    int version;
    const char* ini;
    const char* link;
    std::string body;  // after the header
    const char* received;  // the SMSC's name of the PDU
  };
  // The lengths given to std::string are needed, since the texts contain zero octets and would
  // otherwise end at the first one.
  const Case cases[] = {
      {SMPP_BIND_TRANSMITTER, 0x34, "[SMPP - Test]\nBindTON=1\nBindNPI=1\nAddressRange=^4477\n", kLink,
       Hex(std::string("user\0secret\0VMA\0", 16)) + "340101" + Hex(std::string("^4477\0", 6)),
       "RECV bind_transmitter"},
      {SMPP_BIND_RECEIVER, 0x33, "", kLink, Hex(std::string("user\0secret\0VMA\0", 16)) + "33000000",
       "RECV bind_receiver"},
      // 255 means unset and is sent as 0; a link without AddressRange sends
      // an empty one even when [SMPP] has one.
      {SMPP_BIND_TRANSCEIVER, 0x34, "[SMPP]\nAddressRange=99\n[SMPP - Test]\nBindTON=255\nBindNPI=9\n",
       kLink, Hex(std::string("user\0secret\0VMA\0", 16)) + "34000900", "RECV bind_transceiver"},
      // The empty link reads [SMPP].
      {SMPP_BIND_TRANSMITTER, 0x34, "[SMPP]\nAddressRange=99\nBindTON=5\n", "",
       Hex(std::string("user\0secret\0VMA\0", 16)) + "340500" + Hex(std::string("99\0", 3)),
       "RECV bind_transmitter"},
  };
  for (const Case& c : cases) {
    // Every case gets an SMSC and a socket of its own, so each bind is the first on its connection
    // and has sequence 1. The fixture's own pair is not used.
    Peer smsc;
    ASSERT_TRUE(data_.WriteIni(c.ini));
    ASSERT_TRUE(smpptest::StartSmsc(&smsc)) << smsc.Output();
    ClientSocket client;
    ASSERT_EQ(SMPPConnect(client.Fd(), c.link, "127.0.0.1", smsc.Port()), 0);
    EXPECT_EQ(SMPPBind(client.Fd(), 0, c.link, c.version, c.command, "user", "secret", "VMA"), 0);
    ASSERT_TRUE(smsc.WaitFor(c.received)) << smsc.Output();
    // For the first case the body is 16 + 3 + 6 = 25 octets, so the length is 41, or 00000029.
    const uint32_t length = 16 + static_cast<uint32_t>(c.body.size() / 2);
    EXPECT_EQ(smsc.HexOf(c.received),
              Word(length) + Word(static_cast<uint32_t>(c.command)) + Word(0) + Word(1) + c.body)
        << c.ini;
  }
}

TEST_F(SmppSessionTest, LongLoginFieldsAreCutNotOverrun) {
  Open();
  std::string id(2000, 'i');
  std::string password(2000, 'p');
  EXPECT_EQ(SMPPBind(Fd(), 0, kLink, 0x34, SMPP_BIND_TRANSMITTER, id.c_str(), password.c_str(), ""), 0);
  ASSERT_TRUE(smsc_.WaitFor("RECV bind_transmitter"));
  const std::string hex = smsc_.HexOf("RECV bind_transmitter");
  // Each login field is cut to 499 characters and keeps its terminating zero, hence 500. Then come
  // the empty system type (1), version, TON and NPI (3) and the empty address range (1), 1021
  // octets in all.
  EXPECT_EQ(hex.size() / 2, 16u + 500 + 500 + 1 + 3 + 1);
}

// A second bind on the same connection goes back to sequence 1 instead of going on with 4. The
// space after each number in the searches keeps 1 from matching 10.
TEST_F(SmppSessionTest, EveryBindStartsTheSequenceAfresh) {
  Open();
  ASSERT_EQ(Bind(), 0);
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), 0);
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), 0);
  ASSERT_EQ(Bind(), 0);
  ASSERT_TRUE(smsc_.WaitForCount("RECV bind_transmitter", 2));
  const std::string& out = smsc_.Output();
  size_t first = out.find("RECV bind_transmitter id=00000002 seq=1 ");
  size_t e2 = out.find("RECV enquire_link id=00000015 seq=2 ");
  size_t e3 = out.find("RECV enquire_link id=00000015 seq=3 ");
  size_t second = out.find("RECV bind_transmitter id=00000002 seq=1 ", first + 1);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_LT(first, e2);
  EXPECT_LT(e2, e3);
  // A text that is not found gives npos, larger than any position. A missing enquire_link
  // therefore fails one of the order checks, but a missing second bind would pass the last one, so
  // it needs a check of its own.
  EXPECT_NE(second, std::string::npos) << out;
  EXPECT_LT(e3, second);
}

TEST_F(SmppSessionTest, RandomSequenceStartsFromTheGenerator) {
  ASSERT_TRUE(data_.WriteIni("[SMSGW]\nSMPPSeqRandom=Yes\n"));
  Open();
  ASSERT_EQ(Bind(), 0);
  ASSERT_EQ(Bind(), 0);
  ASSERT_TRUE(smsc_.WaitForCount("RECV bind_transmitter", 2));
  const std::string& out = smsc_.Output();
  size_t a = out.find("RECV bind_transmitter");
  size_t b = out.find("RECV bind_transmitter", a + 1);
  // stoul stops at the first character that is not a digit, so the rest of the output after the
  // number does no harm.
  uint32_t first = static_cast<uint32_t>(std::stoul(out.substr(out.find("seq=", a) + 4)));
  uint32_t second = static_cast<uint32_t>(std::stoul(out.substr(out.find("seq=", b) + 4)));
  // The generator's value goes out without bit 31; the next bind takes the
  // generator's next value.
  bool matches = false;
  for (uint32_t top : {0u, 0x80000000u}) {
    // The product may wrap at 32 bits. That does not change the result, because only the low 31
    // bits are kept: a first value of 1 calls for a second of 1345 + 9876543 = 9877888.
    if (((first | top) * 1345u + 9876543u) % 0x80000000u == second) matches = true;
  }
  EXPECT_TRUE(matches) << first << " " << second;
  EXPECT_NE(first, 0u);
}

// An error status from the SMSC is returned by SMPPBind as it stands, here 13, and SMPPErrorText
// turns the same number into words.
TEST_F(SmppSessionTest, RefusedBindGivesItsStatus) {
  Open(R"({"answer":{"bind":{"status":13}}})");
  EXPECT_EQ(Bind(), 13);
  EXPECT_STREQ(SMPPErrorText(13), "ERROR: Bind Failed - ESME_RBINDFAIL (0x0D)");
}

TEST_F(SmppSessionTest, UnansweredRequestsTimeOut) {
  // One second keeps the two waits short; with the default of 120 the test would take four
  // minutes.
  ASSERT_TRUE(data_.WriteIni("[SMPP - Test]\nCommandTimeout=1\n"));
  Open(R"({"answer":{"bind":{"never":true},"enquire_link":{"never":true}}})");
  // The messages checked below go to stderr only in debug mode, so it is switched on before the
  // capture and the calls.
  SMPPSetDebugMode(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Bind(), SMPP_RESULT_NO_RESPONSE);
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), SMPP_RESULT_NO_RESPONSE);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SMPPBind: SMPP response failed"), std::string::npos) << err;
  EXPECT_NE(err.find("SMPPEnquireLink: SMPP response failed on SMPPEnquireLink"), std::string::npos)
      << err;
  EXPECT_STREQ(SMPPErrorText(SMPP_RESULT_NO_RESPONSE),
               "ERROR: Timeout waiting for response from server or lost connection");
  // The connection itself is still open.
  EXPECT_EQ(SMPPCheckLinkStatus(Fd(), 0, kLink), 1);
}

// In milliseconds this timeout is 99999999000, more than 32 bits can hold. It must neither fail
// the bind nor end the wait before the answer comes.
TEST_F(SmppSessionTest, HugeCommandTimeoutIsStillAWait) {
  ASSERT_TRUE(data_.WriteIni("[SMPP - Test]\nCommandTimeout=99999999\n"));
  Open();
  ASSERT_EQ(Bind(), 0);
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), 0);
}

TEST_F(SmppSessionTest, GenericNackAnsweringTheRequestEndsTheWait) {
  // CommandTimeout 120: only the generic_nack can end the wait in time.
  Open(R"({"answer":{"enquire_link":{"nack":true,"status":3}}})");
  ASSERT_EQ(Bind(), 0);
  SMPPSetDebugMode(1);
  testing::internal::CaptureStderr();
  // The status 3 in the generic_nack is not returned. The caller sees the same result as after a
  // timeout, and only the debug line tells the two apart.
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), SMPP_RESULT_NO_RESPONSE);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SMPP Debug:  received generic NACK"), std::string::npos) << err;
}

// The SMSC sends its own enquire_link before it answers ours, so the first PDU to arrive during
// the wait is a request. It must be answered, and the wait must go on until the real response
// comes.
TEST_F(SmppSessionTest, EnquireLinkFromTheSmscIsAnsweredWhileWaiting) {
  Open(R"({"before_answer":{"enquire_link":[{"send":"enquire_link"}]}})");
  ASSERT_EQ(Bind(), 0);
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), 0);
  EXPECT_TRUE(smsc_.WaitFor("RECV enquire_link_resp")) << smsc_.Output();
}

TEST_F(SmppSessionTest, UnsolicitedPdusAreAnswered) {
  Open(R"({"after_bind":[{"send":"enquire_link"},{"send":"cancel_sm","params":{"message_id":"X1"}},
                         {"send":"query_sm","params":{"message_id":"X2"}}]})");
  ASSERT_EQ(Bind(), 0);
  // The yield below lasts zero seconds and may find only what has already arrived, so the last of
  // the three messages has to be sent before it.
  ASSERT_TRUE(smsc_.WaitFor("SENT query_sm")) << smsc_.Output();
  int link_error = 0;
  SMPPYield(Fd(), 0, kLink, 0x34, 0, &link_error);
  EXPECT_EQ(link_error, 0);
  ASSERT_TRUE(smsc_.WaitFor("RECV enquire_link_resp")) << smsc_.Output();
  // Unknown commands get generic_nack ESME_RINVCMDID with their sequence.
  ASSERT_TRUE(smsc_.WaitForCount("RECV generic_nack", 2)) << smsc_.Output();
  // The SMSC numbers its own requests from 1: the enquire_link has 1, cancel_sm 2 and query_sm 3.
  // A nack has to repeat the number of the request it refuses.
  EXPECT_NE(smsc_.Output().find("RECV generic_nack id=80000000 seq=2 status=3"), std::string::npos)
      << smsc_.Output();
  EXPECT_NE(smsc_.Output().find("RECV generic_nack id=80000000 seq=3 status=3"), std::string::npos)
      << smsc_.Output();
  EXPECT_EQ(SMPPCheckLinkStatus(Fd(), 0, kLink), 1);
}

// One zero-second yield handles four messages at most, so a busy SMSC cannot hold the caller. Of
// the five sent here, the fifth stays unread until the next yield.
TEST_F(SmppSessionTest, ZeroSecondYieldTakesFourMessagesAtATime) {
  Open(R"({"after_bind":[{"send":"deliver_sm","count":5,
           "params":{"source_addr":"4477001","destination_addr":"555","short_message":"hi"}}]})");
  ASSERT_EQ(Bind(SMPP_BIND_TRANSCEIVER), 0);
  ASSERT_TRUE(smsc_.WaitForCount("SENT deliver_sm", 5)) << smsc_.Output();
  // No receive callback is registered: each message is refused with
  // generic_nack, so the SMSC keeps it.
  SMPPYield(Fd(), 0, kLink, 0x34, 0, nullptr);
  ASSERT_TRUE(smsc_.WaitForCount("RECV generic_nack", 4)) << smsc_.Output();
  // Waiting for the fourth nack first makes this check meaningful, and the small limit keeps the
  // wait for something that should not come short.
  EXPECT_FALSE(smsc_.WaitForCount("RECV generic_nack", 5, 300));
  SMPPYield(Fd(), 0, kLink, 0x34, 0, nullptr);
  EXPECT_TRUE(smsc_.WaitForCount("RECV generic_nack", 5)) << smsc_.Output();
}

TEST_F(SmppSessionTest, UnbindFromTheSmscShutsBothDirections) {
  Open(R"({"after_bind":[{"send":"unbind"}]})");
  ASSERT_EQ(Bind(), 0);
  ASSERT_TRUE(smsc_.WaitFor("SENT unbind")) << smsc_.Output();
  SMPPSetDebugMode(1);
  testing::internal::CaptureStderr();
  // The yield reads the unbind, answers it and shuts the connection down; the checks below look
  // for each of these in turn.
  SMPPYield(Fd(), 0, kLink, 0x34, 2, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SMPP Debug:  received unbind request"), std::string::npos) << err;
  EXPECT_TRUE(smsc_.WaitFor("RECV unbind_resp")) << smsc_.Output();
  EXPECT_TRUE(smsc_.WaitFor("CLOSED")) << smsc_.Output();
  EXPECT_EQ(SMPPCheckLinkStatus(Fd(), 0, kLink), 0);
  // Unbinding a connection that is already closed sends nothing.
  EXPECT_EQ(SMPPUnbind(Fd(), 0, kLink, 0x34), SMPP_RESULT_SEND_ERROR);
  // The space at the end matters: the SMSC did receive an unbind_resp, and only a real unbind
  // request may count here.
  EXPECT_EQ(smsc_.Count("RECV unbind "), 0u);
}

TEST_F(SmppSessionTest, UnbindIsAnswered) {
  Open();
  ASSERT_EQ(Bind(), 0);
  EXPECT_EQ(SMPPUnbind(Fd(), 0, kLink, 0x34), 0);
  EXPECT_TRUE(smsc_.WaitFor("RECV unbind id=00000006 seq=2 ")) << smsc_.Output();
  // The SMSC closes after its answer; the second unbind finds the
  // connection closed and sends nothing.
  int closed = 0;
  // The close arrives some time after the answer, so the state is polled every 20 ms, for two
  // seconds at most.
  for (int i = 0; i < 100 && SMPPCheckLinkStatus(Fd(), 0, kLink); ++i) usleep(20000);
  closed = !SMPPCheckLinkStatus(Fd(), 0, kLink);
  EXPECT_TRUE(closed);
  SMPPSetDebugMode(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SMPPUnbind(Fd(), 0, kLink, 0x34), SMPP_RESULT_SEND_ERROR);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SMPPUnbind: Connection is terminated unexpectedly"), std::string::npos) << err;
  // Still one, the first unbind; the second call has put nothing on the connection.
  EXPECT_EQ(smsc_.Count("RECV unbind "), 1u);
}

TEST_F(SmppSessionTest, EnquireLinkOnAClosedConnection) {
  Open();
  ASSERT_EQ(Bind(), 0);
  ::shutdown(Fd(), SHUT_RD);
  // Only the receiving side is shut, so a send could still succeed while no answer could ever be
  // read. The call has to notice this before sending, which is why the SMSC must have seen no
  // enquire_link.
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), SMPP_RESULT_SEND_ERROR);
  EXPECT_EQ(smsc_.Count("RECV enquire_link "), 0u);
}

// A submit_sm as a windowed submit sends it: the record is stamped and
// handed to the library after the send.
void SendWindowedSubmit(int socket, AsyncSubmitRecord* record, uint32_t timeout) {
  // Split into pieces because an octal escape takes up to three digits: "\1" directly followed by
  // "44" would be read as a single character. The fields are an empty service type, an empty
  // source, destination TON and NPI 1, the number, seven octets of flags, empty times and
  // registered delivery 1, the default message, then length 2 and "hi"; 26 octets in all.
  const std::string body = std::string("\0\0\0\0" "\1\1" "4477002\0" "\0\0\0" "\0\0" "\1\0\0\0" "\2" "hi", 26);
  std::vector<uint8_t> pdu(kSmppHeaderLength);
  pdu.insert(pdu.end(), body.begin(), body.end());
  SmppPduHeader h;
  // The header goes in last, as it needs the full length: 16 + 26 = 42.
  h.CommandLength = static_cast<uint32_t>(pdu.size());
  h.CommandId = kSmppSubmitSm;
  h.SequenceNumber = NextSequenceNumber(socket);
  WriteSmppHeader(pdu.data(), h);
  record->Socket = socket;
  record->Sequence = h.SequenceNumber;
  record->TrackReceipt = 1;
  record->ResponseTimeout = timeout;
  record->SubmitTime = static_cast<uint32_t>(ClockNowSeconds());
  snprintf(record->LinkName, sizeof record->LinkName, "%s", kLink);
  snprintf(record->GatewayMessageId, sizeof record->GatewayMessageId, "GW%u", h.SequenceNumber);
  // If not all octets were sent, the function returns here and the record is not queued.
  ASSERT_EQ(SendData(socket, 0, pdu.data(), h.CommandLength), static_cast<int>(h.CommandLength));
  // The library fills in this very record when the answer or the timeout comes, so the caller must
  // keep it alive until Done is set.
  AddToSmppSubmitAsyncQ(record);
}

// Done is read atomically because the library sets it. Status and MessageId are looked at only
// after this has given 1.
int IsDone(AsyncSubmitRecord* r) { return std::atomic_ref<int32_t>(r->Done).load(); }

// The answers are delayed, so both submits are open at the same time. Neither waits for its own
// response: the yields read the responses and complete the records by sequence number.
TEST_F(SmppSessionTest, WindowedSubmitsAreCompletedByTheReader) {
  Open(R"({"answer":{"submit_sm":{"delay":300}}})");
  ASSERT_EQ(Bind(), 0);
  AsyncSubmitRecord first{};
  AsyncSubmitRecord second{};
  SendWindowedSubmit(Fd(), &first, 30);
  SendWindowedSubmit(Fd(), &second, 30);
  testing::internal::CaptureStderr();
  // Ends as soon as both are done; the limit of 50 yields only stops a test that would otherwise
  // hang.
  for (int i = 0; i < 50 && !(IsDone(&first) && IsDone(&second)); ++i) {
    SMPPYield(Fd(), 0, kLink, 0x34, 1, nullptr);
  }
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(IsDone(&first), 1);
  ASSERT_EQ(IsDone(&second), 1);
  EXPECT_EQ(first.Status, 0);
  EXPECT_EQ(second.Status, 0);
  // This SMSC makes its message id from the sequence number, for example "M2" for sequence 2, so
  // answers given to the wrong record would show.
  EXPECT_EQ(std::string(first.MessageId), "M" + std::to_string(first.Sequence));
  EXPECT_EQ(std::string(second.MessageId), "M" + std::to_string(second.Sequence));
  char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
  char account[SMSC_ACCOUNT_SIZE] = "";
  char sender[SMSC_ADDRESS_SIZE] = "";
  char recipient[SMSC_ADDRESS_SIZE] = "";
  // TrackReceipt was set, so completing the submit also stored which gateway message the SMSC's id
  // belongs to. That is how a later receipt finds its message: "M3" leads to "GW3".
  ASSERT_TRUE(SMSCMessageIdGet2(kLink, second.MessageId, gateway_id, account, sender, recipient,
                                nullptr));
  EXPECT_EQ(std::string(gateway_id), "GW" + std::to_string(second.Sequence));
  EXPECT_TRUE(smsc_.WaitForCount("RECV submit_sm ", 2)) << smsc_.Output();
}

TEST_F(SmppSessionTest, UnansweredWindowedSubmitExpiresAtTheSweep) {
  Open(R"({"answer":{"submit_sm":{"never":true}}})");
  ASSERT_EQ(Bind(), 0);
  AsyncSubmitRecord record{};
  SendWindowedSubmit(Fd(), &record, 1);
  // Seeing the submit arrive shows that the result below comes from a missing answer and not from
  // a failed send.
  ASSERT_TRUE(smsc_.WaitFor("RECV submit_sm ")) << smsc_.Output();
  testing::internal::CaptureStderr();
  // Nothing arrives for this record, so it is the yield itself that must find it overdue after its
  // one second.
  for (int i = 0; i < 10 && !IsDone(&record); ++i) SMPPYield(Fd(), 0, kLink, 0x34, 1, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(IsDone(&record), 1);
  EXPECT_EQ(record.Status, SMPP_RESULT_NO_RESPONSE);
  EXPECT_NE(err.find("CheckSmppSubmitAsyncQ: Mark submit as complete"), std::string::npos) << err;
  // The connection stays usable.
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), 0);
}

}  // namespace
