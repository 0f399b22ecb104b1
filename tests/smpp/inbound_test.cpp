// Inbound messages on a client connection: what a real SMSC (the npm
// package "smpp") sends, text, receipts and TLVs, decoded into the client
// callback's arguments with receipts resolved; and the decoding rules as a
// table of PDUs written straight onto a loopback connection.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "smpp/oxellink.h"
#include "smpp/options.h"
#include "smpp/pdu.h"
#include "tests/smpp/smpppdu.h"
#include "tests/smpp/smpppeers.h"
#include "tests/smpp/smpptest.h"

namespace {

using smpptest::MessagePdu;
using smpptest::Octets;
using smpptest::Peer;

// Feeds messages into the library's receiving side and checks what the client callback is given
// and what goes back to the sender. RecordDeliver copies its arguments into g_calls and can leave
// text from g_reply in the extra parameters, so a test sends PDUs, runs SMPPYield and then reads
// g_calls. One test binds to a real SMSC peer, while the others write PDUs built by hand into one
// end of a loopback pair and read the answer back from it. The recorder and its reply are globals,
// so the fixture clears them before a test and the table loops clear g_calls before each case's
// yield. Settings come from an ini file written before the yield, with the options cache reset
// after the write.
constexpr char kLink[] = "SMPP - Test";

struct ClientCall {
  std::string link, sender, recipient;
  int pid = 0, dcs = 0;
  std::string udh, data;
  int flags = 0, binary = 0;
  std::string message_id, extra;
};

std::vector<ClientCall> g_calls;
std::string g_reply;  // written into the extra parameters by the callback

// Works as both recorder and responder. The extra parameters are copied first and overwritten
// afterwards, so g_calls holds what the library passed in and not the reply. The text arguments
// become std::string, so they must not be null and end at their first zero octet; binary data is
// therefore expected as hex with the binary flag set.
int RecordDeliver(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                  const char* udh, const char* data, int flags, int binary, const char* message_id,
                  char* extra) {
  g_calls.push_back(ClientCall{link, sender, recipient, pid, dcs, udh, data, flags, binary, message_id, extra});
  if (!g_reply.empty()) snprintf(extra, SMPP_EXTRA_PARAMETERS_SIZE, "%s", g_reply.c_str());
  return 1;
}

class SmppInboundTest : public ::testing::Test {
 protected:
  // The callback and the options cache outlive a single test, so both are set afresh here. Without
  // the reset a table read from an earlier test's ini file could still answer lookups.
  void SetUp() override {
    DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
    g_calls.clear();
    g_reply.clear();
    SMPPSetReceiveMessageCallback(RecordDeliver);
    ResetSmppOptionsCache();
  }
  void TearDown() override { SMPPSetReceiveMessageCallback(nullptr); }

  smpptest::DataFolder data_;
};

// Reads one PDU the library sent on the other end of a loopback pair.
std::vector<uint8_t> ReadPdu(int fd) {
  // Reads in two stages: the 16-octet header first, then as much as the header's length field asks
  // for. An empty result means a timeout, an error or a closed connection, so callers check the
  // size before they look at fixed offsets.
  std::vector<uint8_t> pdu;
  uint8_t buffer[4096];
  size_t want = 16;
  while (pdu.size() < want) {
    pollfd entry{fd, POLLIN, 0};
    // The two-second limit turns a missing answer into a failed size check instead of a test that
    // hangs.
    if (poll(&entry, 1, 2000) <= 0) return {};
    // Asking for just the missing octets leaves a following PDU in the socket. It also makes the
    // first stage stop at exactly 16 octets, which the length step below depends on.
    ssize_t got = recv(fd, buffer, want - pdu.size(), 0);
    if (got <= 0) return {};
    pdu.insert(pdu.end(), buffer, buffer + got);
    // The length is big-endian in octets 0 to 3 and counts the header; the low two octets are
    // enough for these short answers. A length of 00 00 00 11 gives 17, so one more octet is read,
    // and a PDU that is only a header leaves want at 16 and ends the loop.
    if (pdu.size() == 16) want = static_cast<size_t>(pdu[2]) << 8 | pdu[3];
  }
  return pdu;
}

TEST_F(SmppInboundTest, TextReceiptsAndTlvsFromTheSmsc) {
  // Stores what a later receipt is resolved to: the SMSC's id S-77 maps to GW0077, user alice, and
  // the original sender and recipient. S-78 is stored without a user, so its receipt must carry no
  // RouteToLocalUser item. S-99, which the SMSC also reports on, is left out on purpose to cover
  // the unknown id.
  ASSERT_EQ(SMSCMessageIdAdd(kLink, "S-77", "GW0077", "alice", "+4477001", "+4477002"), 1);
  ASSERT_EQ(SMSCMessageIdAdd(kLink, "S-78", "GW0078", "", "+4477001", "+4477003"), 1);
  Peer smsc;
  // The script holds six messages that the SMSC sends once the client has bound: five deliver_sm
  // and one data_sm. Their order fixes both the indexes into g_calls and the sequence numbers
  // checked at the end.
  ASSERT_TRUE(smpptest::StartSmsc(&smsc, R"({"after_bind":[
      {"send":"deliver_sm","params":{"service_type":"x;RouteToLocalUser=bob","source_addr_ton":1,
        "source_addr":"4477009","destination_addr":"555","short_message":"hello",
        "its_session_info":{"hex":"0102"}}},
      {"send":"deliver_sm","params":{"source_addr":"4477002","destination_addr":"4477001","esm_class":4,
        "receipted_message_id":"S-77","message_state":2,"short_message":{"hex":""}}},
      {"send":"deliver_sm","params":{"source_addr":"4477003","destination_addr":"4477001","esm_class":4,
        "registered_delivery":1,
        "short_message":"id:S-78 sub:001 dlvrd:001 submit date:2401011200 done date:2401011201 stat:DELIVRD err:000 text:hi"}},
      {"send":"deliver_sm","params":{"source_addr":"1","destination_addr":"2","esm_class":4,
        "short_message":"id:S-99 sub:001 dlvrd:000 stat:UNDELIV err:001"}},
      {"send":"deliver_sm","params":{"source_addr":"1","destination_addr":"2","esm_class":4,
        "receipted_message_id":"S-77","message_state":5,"short_message":{"hex":""}}},
      {"send":"data_sm","params":{"source_addr":"1","destination_addr":"2","data_coding":4,
        "source_port":9200,"dest_port":2948,"message_payload":{"hex":"0102"}}}]})"))
      << smsc.Output();
  smpptest::ClientSocket client;
  ASSERT_EQ(SMPPConnect(client.Fd(), kLink, "127.0.0.1", smsc.Port()), 0);
  ASSERT_EQ(SMPPBind(client.Fd(), 0, kLink, 0x34, SMPP_BIND_TRANSCEIVER, "user", "pw", ""), 0);
  // Set before the first yield, because the answer is built from what the callback leaves behind.
  // The id ends at the semicolon, so "SMSCMsgId=R1; more" must give just R1 in the data_sm_resp.
  g_reply = "SMSCMsgId=R1; more";
  // The messages may arrive spread over several yields, so the loop goes on until six are recorded
  // and gives up after ten rounds.
  for (int i = 0; i < 10 && g_calls.size() < 6; ++i) SMPPYield(client.Fd(), 0, kLink, 0x34, 1, nullptr);
  ASSERT_EQ(g_calls.size(), 6u);

  const ClientCall& text = g_calls[0];
  EXPECT_EQ(text.link, kLink);
  // The source has type of number 1, international, and gains a plus sign. The destination was
  // sent without a type and stays "555".
  EXPECT_EQ(text.sender, "+4477009");
  EXPECT_EQ(text.recipient, "555");
  EXPECT_EQ(text.data, "hello");
  EXPECT_EQ(text.binary, 0);
  EXPECT_EQ(text.flags, 0);
  // The service type can neither end its item nor start another one.
  EXPECT_EQ(text.extra, "SMPPOption_its_session_info=258; ServiceType=x_RouteToLocalUser_bob");

  const ClientCall& tlv_receipt = g_calls[1];
  // The receipt has no text, so its outcome comes from message_state: 2 sets the delivered flag.
  // The text checked below is made up from that state and the stored record.
  EXPECT_EQ(tlv_receipt.flags, SMPP_FLAG_IS_RECEIPT | SMPP_FLAG_RECEIPT_DELIVERED);
  EXPECT_EQ(tlv_receipt.message_id, "GW0077");
  EXPECT_EQ(tlv_receipt.sender, "+4477002");     // the stored recipient
  EXPECT_EQ(tlv_receipt.recipient, "+4477001");  // the stored sender
  EXPECT_EQ(tlv_receipt.extra, "RouteToLocalUser=alice; ReceiptMsgIdOrig=S-77");
  EXPECT_EQ(tlv_receipt.data.rfind("id:GW0077 sub:001 dlvrd:001 submit date:", 0), 0u) << tlv_receipt.data;
  EXPECT_NE(tlv_receipt.data.find(" done date:"), std::string::npos);
  // The tail " stat:DELIVRD err:000" is 21 characters long. It is compared from the end because
  // the two dates before it vary from run to run.
  EXPECT_EQ(tlv_receipt.data.substr(tlv_receipt.data.size() - 21), " stat:DELIVRD err:000");
  EXPECT_EQ(tlv_receipt.data.find("submit date:0000000000"), std::string::npos) << tlv_receipt.data;

  const ClientCall& text_receipt = g_calls[2];
  // The text says DELIVRD, yet without a message_state parameter the delivered flag is not set.
  EXPECT_EQ(text_receipt.flags, SMPP_FLAG_IS_RECEIPT);  // receipt request cleared
  EXPECT_EQ(text_receipt.message_id, "GW0078");
  EXPECT_EQ(text_receipt.sender, "+4477003");
  EXPECT_EQ(text_receipt.extra, "ReceiptMsgIdOrig=S-78");
  // Only the id in the text is exchanged, S-78 for GW0078; the rest of the SMSC's own receipt text
  // must come through unchanged.
  EXPECT_EQ(text_receipt.data,
            "id:GW0078 sub:001 dlvrd:001 submit date:2401011200 done date:2401011201 stat:DELIVRD err:000 text:hi");

  const ClientCall& unknown = g_calls[3];
  // Nothing is stored for S-99, so the SMSC's id stays in the message id and in the text, and the
  // extra item tells the receiver that the id is still unresolved.
  EXPECT_EQ(unknown.message_id, "S-99");
  EXPECT_EQ(unknown.extra, "ResolveReceiptID=Yes");
  EXPECT_EQ(unknown.data, "id:S-99 sub:001 dlvrd:000 stat:UNDELIV err:001");

  const ClientCall& rejected = g_calls[4];
  // State 5 sets the failed flag, and with no text in the message the generated receipt says
  // REJECTD.
  EXPECT_EQ(rejected.flags, SMPP_FLAG_IS_RECEIPT | SMPP_FLAG_RECEIPT_FAILED);
  EXPECT_EQ(rejected.data.substr(rejected.data.size() - 21), " stat:REJECTD err:3E7");

  const ClientCall& ported = g_calls[5];
  // The two port parameters become a user data header with the destination first: 2948 is 0x0B84
  // and 9200 is 0x23F0. In front stand 06 for the header's length, 05 for 16-bit ports and 04 for
  // the four octets of ports.
  EXPECT_EQ(ported.udh, "0605040B8423F0");
  EXPECT_EQ(ported.data, "0102");
  EXPECT_EQ(ported.binary, 1);
  EXPECT_EQ(ported.pid, 0);

  // deliver_sm_resp carries no message id; data_sm_resp the one the
  // callback left.
  ASSERT_TRUE(smsc.WaitForCount("RECV deliver_sm_resp", 5)) << smsc.Output();
  // Sequence 2 belongs to the second message of the script. The length of 17 is the 16-octet
  // header plus the lone terminator of an empty message id.
  EXPECT_NE(smsc.Output().find("RECV deliver_sm_resp id=80000005 seq=2 status=0 len=17 "), std::string::npos)
      << smsc.Output();
  ASSERT_TRUE(smsc.WaitFor("RECV data_sm_resp")) << smsc.Output();
  // 16 + "R1" and its terminator; the data_sm was the SMSC's sixth request.
  EXPECT_EQ(smsc.HexOf("RECV data_sm_resp"), "00000013" "80000103" "00000000" "00000006" "523100");
}

// The decoding rules, one PDU each, written onto a loopback connection and
// read by SMPPYield.
TEST_F(SmppInboundTest, DecodingRules) {
  // An id that contains a semicolon, stored with no user and no addresses. Two cases below use it:
  // one resolves it, the other has tracking switched off and must keep it as it is.
  ASSERT_EQ(SMSCMessageIdAdd(kLink, "S;1", "GW1", "", "", ""), 1);
  struct Case {
    const char* what;
    // A value that starts with "[" is taken as the whole file, which lets a case write another
    // section such as [SMSGW] or [SMPPOptions].
    std::string ini;  // after "[SMPP - Test]\n"
    MessagePdu pdu;
    std::function<void(const ClientCall&)> check;
  };
  // Builds the common deliver_sm that a case then varies. Sequence 7 matters, since the loop
  // expects to find it again in the answer.
  auto deliver = [](std::string short_message, int dcs = 0, int esm_class = 0) {
    MessagePdu m;
    m.CommandId = 5;
    m.Sequence = 7;
    m.SourceTon = 1;
    m.Source = "4477001";
    m.Destination = "555";
    m.Dcs = dcs;
    m.EsmClass = esm_class;
    m.ShortMessage = std::move(short_message);
    return m;
  };
  // Takes the message by value, so the change is made to this case's own copy.
  auto with = [](MessagePdu m, std::function<void(MessagePdu&)> change) {
    change(m);
    return m;
  };
  // The first two cases test the walk over the parameters. A stray zero octet is skipped, so 04 27
  // 00 01 02 is still read as message_state 2. A message_payload that claims 0x64, or 100, octets
  // with three behind it is dropped, and the message is still delivered with empty data.
  const std::vector<Case> cases = {
      {"a stray terminator before the parameters", "",
       with(deliver("", 0, 4), [](MessagePdu& m) { m.RawTail = Octets({0x00, 0x04, 0x27, 0x00, 0x01, 0x02}); }),
       [](const ClientCall& c) { EXPECT_EQ(c.flags, SMPP_FLAG_IS_RECEIPT | SMPP_FLAG_RECEIPT_DELIVERED); }},
      {"a parameter running past the PDU ends the walk", "",
       with(deliver(""), [](MessagePdu& m) { m.RawTail = Octets({0x04, 0x24, 0x00, 0x64, 'a', 'b', 'c'}); }),
       [](const ClientCall& c) { EXPECT_EQ(c.data, ""); }},
      {"text behind a header is packed with the header's fill bits", "",
       deliver(Octets({0x05, 0x00, 0x03, 0x0A, 0x02, 0x01}) + "hi", 0, 0x40),
       [](const ClientCall& c) {
         EXPECT_EQ(c.udh, "0500030A0201");
         // A six-octet header fills 48 bits, so one fill bit brings the text to the septet
         // boundary at 49. "h" (0x68) shifted by one gives D0 and "i" (0x69) then falls exactly on
         // the next octet, 69.
         EXPECT_EQ(c.data, "D069");
         EXPECT_EQ(c.binary, 1);
       }},
      {"seven spare bits after text behind a header stay zero", "",
       deliver(Octets({0x05, 0x00, 0x03, 0x0A, 0x02, 0x01}) + "abcdefgh", 0, 0x40),
       [](const ClientCall& c) {
         // Not 0x41 at the end: the gateway would read that back as a space.
         EXPECT_EQ(c.data, "C2E231B96C3EA301");
       }},
      {"8-bit data behind a header stays octets", "",
       deliver(Octets({0x05, 0x00, 0x03, 0x0A, 0x02, 0x01, 0xC0, 0xFF}), 4, 0x40),
       [](const ClientCall& c) {
         EXPECT_EQ(c.udh, "0500030A0201");
         // With DCS 4 there are no septets to align, so the octets follow the header without a
         // fill bit.
         EXPECT_EQ(c.data, "C0FF");
         EXPECT_EQ(c.binary, 1);
         EXPECT_EQ(c.dcs, 4);
       }},
      {"concatenation parameters with a 16-bit reference become a header", "",
       with(deliver("hi"),
            [](MessagePdu& m) {
              m.Tlvs = {{0x020C, Octets({0x01, 0x2C})}, {0x020E, Octets({2})}, {0x020F, Octets({1})}};
            }),
       [](const ClientCall& c) {
         // Reference 0x012C, 2 parts, part 1 become 06 08 04 01 2C 02 01, where element 08 is
         // concatenation with a 16-bit reference.
         EXPECT_EQ(c.udh, "060804012C0201");
         // This header is seven octets, 56 bits or exactly eight septets, so "hi" is packed with
         // no fill bit and reads E834 where the six-octet header above gave D069.
         EXPECT_EQ(c.data, "E834");
         EXPECT_EQ(c.binary, 1);
       }},
      {"packed text is recognised by its high bits with GSMPack", "GSMPack=Yes\n",
       deliver(Octets({0xE8, 0x32, 0x9B, 0xFD, 0x06})), [](const ClientCall& c) { EXPECT_EQ(c.data, "hello"); }},
      {"GSMPackReceive always unpacks", "GSMPackReceive=Yes\n", deliver(Octets({0xC1, 0x20})),
       [](const ClientCall& c) { EXPECT_EQ(c.data, "AA"); }},
      {"NullRemap turns its octet back into the at sign", "NullRemap=01\n", deliver(Octets({'a', 0x01})),
       [](const ClientCall& c) { EXPECT_EQ(c.data, "a@"); }},
      {"a Telstra SMSC's octets are mapped", "SMSCCharset=Telstra\n", deliver(Octets({0x9C})),
       [](const ClientCall& c) { EXPECT_EQ(c.data, "\xC2\xA3"); }},
      {"an ISO-8859-1 SMSC's text arrives as UTF-8 with DCS 0", "SMSCCharset=iso-8859-1\n",
       deliver("caf\xE9"),
       [](const ClientCall& c) {
         EXPECT_EQ(c.data, "caf\xC3\xA9");
         EXPECT_EQ(c.dcs, 0);
       }},
      {"the text override makes a class 0xF0 text follow SMSCCharset",
       "SMSCCharset=iso-8859-1\nSMSCCharsetReceiveTextOverride=Yes\n", deliver("\xE9", 0xF0),
       [](const ClientCall& c) {
         EXPECT_EQ(c.data, "\xC3\xA9");
         EXPECT_EQ(c.dcs, 0);
       }},
      {"DCS 2 is binary as 4", "", deliver(Octets({0x01, 0xFF}), 2),
       [](const ClientCall& c) {
         EXPECT_EQ(c.dcs, 4);
         EXPECT_EQ(c.data, "01FF");
         EXPECT_EQ(c.binary, 1);
       }},
      {"DCS 1 is text as 0", "", deliver("ok", 1),
       [](const ClientCall& c) {
         EXPECT_EQ(c.dcs, 0);
         EXPECT_EQ(c.data, "ok");
       }},
      {"a receipt text with a binary coding is still a receipt", "",
       deliver("id:abc sub:001 dlvrd:001 stat:DELIVRD", 4),
       [](const ClientCall& c) {
         // Neither esm_class nor the coding marks this as a receipt; the text does. It must
         // therefore be handed on as text with DCS 0 and not as hex.
         EXPECT_EQ(c.dcs, 0);
         EXPECT_EQ(c.binary, 0);
         EXPECT_EQ(c.flags, SMPP_FLAG_IS_RECEIPT);
         EXPECT_EQ(c.message_id, "abc");
         EXPECT_EQ(c.extra, "ResolveReceiptID=Yes");
       }},
      {"an SMSC id with a semicolon cannot add an item", "", deliver("id:S;1 sub:001 dlvrd:001", 0, 4),
       [](const ClientCall& c) {
         // The lookup uses the id as received, semicolon included, and finds GW1. Only the copy in
         // the extra parameters has the semicolon replaced, since there it would end the item.
         EXPECT_EQ(c.message_id, "GW1");
         EXPECT_EQ(c.extra, "ReceiptMsgIdOrig=S_1");
         EXPECT_EQ(c.data, "id:GW1 sub:001 dlvrd:001");
       }},
      {"without tracking a receipt keeps the SMSC's id", "[SMSGW]\nTrackSMPPReceipts=No\n",
       with(deliver("", 0, 4),
            [](MessagePdu& m) { m.Tlvs = {{0x001E, std::string("S;1\0", 4)}, {0x0427, Octets({2})}}; }),
       [](const ClientCall& c) {
         // With tracking off the store is not used although it knows S;1, and no receipt text is
         // generated from the state.
         EXPECT_EQ(c.message_id, "S;1");
         EXPECT_EQ(c.data, "");
         EXPECT_EQ(c.extra, "");
       }},
      {"the extra parameters stay within 249 characters", "[SMPPOptions]\na=1401,String\nb=1402,String\nc=1403,String\n",
       with(deliver("x"),
            [](MessagePdu& m) {
              m.ServiceType = "CMT";
              m.Tlvs = {{0x1401, std::string(99, 'a')}, {0x1402, std::string(99, 'b')}, {0x1403, std::string(99, 'c')}};
            }),
       [](const ClientCall& c) {
         // Uncut, the items would need 357 characters: three of 112, two separators and ";
         // ServiceType=CMT". The first two items with their separators take 228, so the third is
         // cut after 21 characters and the service type is lost.
         EXPECT_EQ(c.extra.size(), 249u);
         EXPECT_EQ(c.extra.rfind("SMPPOption_a=aaa", 0), 0u) << c.extra;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ini = c.ini.rfind("[", 0) == 0 ? c.ini : "[SMPP - Test]\n" + c.ini;
    ASSERT_TRUE(data_.WriteIni(ini));
    // Without this the options table of the previous case could still be in use, since it is
    // checked again only after 15 seconds.
    ResetSmppOptionsCache();
    smpptest::LoopbackPair pair;
    std::vector<uint8_t> pdu = smpptest::BuildMessagePdu(c.pdu);
    ASSERT_EQ(send(pair.Client(), pdu.data(), pdu.size(), 0), static_cast<ssize_t>(pdu.size()));
    g_calls.clear();
    SMPPYield(pair.Server(), 0, kLink, 0x34, 0, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    c.check(g_calls[0]);
    // Every message is answered.
    std::vector<uint8_t> answer = ReadPdu(pair.Client());
    // Header plus the terminator of an empty message id. The assertion also stops the test before
    // the reads at fixed offsets if no answer came.
    ASSERT_EQ(answer.size(), 17u);
    EXPECT_EQ(ReadSmppWord(answer.data() + 4), kSmppDeliverSmResp);
    EXPECT_EQ(ReadSmppWord(answer.data() + 12), 7u);
  }
}

// A data_sm may carry no message_payload at all (ports only, or nothing):
// it reaches the callback with empty data and is answered.
TEST_F(SmppInboundTest, DataSmWithoutUserData) {
  ASSERT_TRUE(data_.WriteIni("[SMPP - Test]\n"));
  ResetSmppOptionsCache();
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, std::string>> tlvs;
    const char* udh;
  };
  // The ports are 0x23F0 and 0x0B84. The header puts the destination first, so they appear there
  // in the opposite order to the parameters.
  const std::vector<Case> cases = {
      {"no parameters at all", {}, ""},
      {"ports only: a header with nothing behind it", {{0x020A, Octets({0x23, 0xF0})}, {0x020B, Octets({0x0B, 0x84})}},
       "0605040B8423F0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessagePdu m;
    m.CommandId = kSmppDataSm;
    m.Sequence = 9;
    m.Source = "4477001";
    m.Destination = "555";
    m.Tlvs = c.tlvs;
    smpptest::LoopbackPair pair;
    std::vector<uint8_t> pdu = smpptest::BuildMessagePdu(m);
    ASSERT_EQ(send(pair.Client(), pdu.data(), pdu.size(), 0), static_cast<ssize_t>(pdu.size()));
    g_calls.clear();
    SMPPYield(pair.Server(), 0, kLink, 0x34, 0, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].udh, c.udh);
    EXPECT_EQ(g_calls[0].data, "");
    std::vector<uint8_t> answer = ReadPdu(pair.Client());
    // The lower bound is the bare header, so the case does not depend on what message id the
    // answer carries.
    ASSERT_GE(answer.size(), 16u);
    EXPECT_EQ(ReadSmppWord(answer.data() + 4), kSmppDataSmResp);
  }
}


// A message whose lengths run past its PDU did not arrive whole: it is
// answered with an error status and never reaches the callback, so nothing
// half received is stored or routed. One that is whole is taken as before.
TEST_F(SmppInboundTest, AMessageThatDidNotArriveWholeIsRefusedNotHandedOn) {
  ASSERT_TRUE(data_.WriteIni("[SMPP - Test]\n"));
  ResetSmppOptionsCache();
  // The change runs last and can override any field set before it; it is optional, and an empty
  // function is skipped. Sequence 11 is what the answers must echo.
  auto message = [](uint32_t command, std::string short_message, int esm_class,
                    std::function<void(MessagePdu&)> change = nullptr) {
    MessagePdu m;
    m.CommandId = command;
    m.Sequence = 11;
    m.Source = "4477001";
    m.Destination = "555";
    m.EsmClass = esm_class;
    m.ShortMessage = std::move(short_message);
    if (change) change(m);
    return m;
  };
  // The first octet counts the five that follow, so this header is complete. The refused cases
  // break that rule: 05 with two octets behind it, or 07 with two.
  const std::string udh = Octets({0x05, 0x00, 0x03, 0x0A, 0x02, 0x01});
  struct Case {
    const char* what;
    MessagePdu pdu;
    // Status 1 stands for a wrong message length, such as sm_length 50 with three octets sent, and
    // 2 for a PDU that ends inside its fixed fields. The cut at 16 + 1 + 2 + 8 is the header, an
    // empty service type, the source's type and plan, and "4477001" with its terminator.
    uint32_t status;  // 0: handed on
  } cases[] = {
      {"sm_length past the PDU", message(kSmppDeliverSm, "abc", 0, [](MessagePdu& m) { m.SmLengthOverride = 50; }),
       0x01},
      {"a PDU cut after the sender", message(kSmppDeliverSm, "hello", 0, [](MessagePdu& m) { m.CutAt = 16 + 1 + 2 + 8; }),
       0x02},
      {"a deliver_sm without a body", message(kSmppDeliverSm, "hello", 0, [](MessagePdu& m) { m.CutAt = 16; }), 0x02},
      {"a header length past the short message", message(kSmppDeliverSm, Octets({0x05, 0x00, 0x03}), 0x40), 0x01},
      {"a header flag with no user data", message(kSmppDeliverSm, "", 0x40), 0x01},
      {"a header length past the payload of a data_sm",
       message(kSmppDataSm, "", 0x40, [](MessagePdu& m) { m.Tlvs = {{0x0424, Octets({0x07, 0x01, 0x02})}}; }), 0x01},
      {"a data_sm without a body", message(kSmppDataSm, "", 0, [](MessagePdu& m) { m.CutAt = 16; }), 0x02},
      {"a data_sm cut in its fixed fields", message(kSmppDataSm, "", 0, [](MessagePdu& m) { m.CutAt = 16 + 1 + 2 + 8 + 2; }),
       0x02},
      {"a whole header behind its flag", message(kSmppDeliverSm, udh + "hi", 0x40), 0},
      {"a whole header in a data_sm's payload",
       message(kSmppDataSm, "", 0x40, [&](MessagePdu& m) { m.Tlvs = {{0x0424, udh}}; }), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smpptest::LoopbackPair pair;
    std::vector<uint8_t> pdu = smpptest::BuildMessagePdu(c.pdu);
    ASSERT_EQ(send(pair.Client(), pdu.data(), pdu.size(), 0), static_cast<ssize_t>(pdu.size()));
    g_calls.clear();
    SMPPYield(pair.Server(), 0, kLink, 0x34, 0, nullptr);
    // A refused message must not reach the callback, while the two whole ones must reach it
    // exactly once.
    EXPECT_EQ(g_calls.size(), c.status ? 0u : 1u);
    std::vector<uint8_t> answer = ReadPdu(pair.Client());
    ASSERT_GE(answer.size(), 17u);
    // An answer has its request's command id with the top bit set, so one check covers both
    // deliver_sm and data_sm, refused or not.
    EXPECT_EQ(ReadSmppWord(answer.data() + 4), c.pdu.CommandId | 0x80000000u);
    EXPECT_EQ(ReadSmppWord(answer.data() + 8), c.status);
    EXPECT_EQ(ReadSmppWord(answer.data() + 12), 11u);
  }
}

}  // namespace
