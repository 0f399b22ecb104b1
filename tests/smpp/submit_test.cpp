// The message encoder against a real SMSC (the npm package "smpp" on
// loopback): what submit_sm and data_sm carry for each rule of the
// encoder, the synchronous and the windowed submit, receipt tracking, and
// messages that cannot be built.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "smpp/oxellink.h"
#include "smpp/pdu.h"
#include "smpp/submit.h"
#include "tests/smpp/smpppdu.h"
#include "tests/smpp/smpppeers.h"
#include "tests/smpp/smpptest.h"

namespace {

using smpptest::ClientSocket;
using smpptest::MessagePdu;
using smpptest::Octets;
using smpptest::Peer;

// Each test binds to an SMSC running as a separate peer process, submits messages through the
// library's public calls and checks the PDUs the peer printed as hex, so the octets are judged as
// they crossed the socket. A test writes its settings with data_, calls Open once, then submits;
// Received waits for the peer's output and parses the n-th message from it. Settings may be
// rewritten on an open link, and the next submit must follow them. The link name doubles as the
// section name in those settings, so the two must stay equal.
constexpr char kLink[] = "SMPP - Test";

// The defaults make a plain text message that the SMSC accepts, so a test sets just the fields its
// rule is about.
struct Message {
  std::string sender = "+4477001";
  std::string recipient = "+4477002";
  int pid = 0;
  int dcs = 0;
  // Hex text, starting with the header's own length octet.
  std::string udh;
  // UTF-8 text when binary is 0, hex text when it is 1.
  std::string data = "hello";
  int flags = 0;
  int binary = 0;
  // Goes in with the submit. For a receipt it is the id the receipt reports on; the id the SMSC
  // assigns comes back through Submit's smsc_id, not here.
  std::string message_id;
  // Name=value pairs separated by semicolons, such as "LocalUser=bob;
  // SMPPOption_its_session_info=258".
  std::string options;
};

class SmppSubmitTest : public ::testing::Test {
 protected:
  void SetUp() override { DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr); }
  void TearDown() override { SMPPSetDebugMode(0); }

  // The script is JSON that steers how the peer answers. A failed ASSERT leaves this helper but
  // not the test that called it, so later failures in the same test may only follow from this one.
  void Open(const std::string& script = "{}") {
    ASSERT_TRUE(smpptest::StartSmsc(&smsc_, script)) << smsc_.Output();
    ASSERT_EQ(SMPPConnect(client_.Fd(), kLink, "127.0.0.1", smsc_.Port()), 0);
    ASSERT_EQ(SMPPBind(client_.Fd(), 0, kLink, 0x34, SMPP_BIND_TRANSCEIVER, "user", "pw", ""), 0);
  }

  // Returns the submit's result unchanged: 0 when accepted, otherwise the SMSC's status or a
  // library result. The message is not const because its data is replaced by what the buffer holds
  // after the call, so set data again before reusing a message.
  int Submit(Message& m, std::string* smsc_id = nullptr, const char* gateway_id = "GW0001") {
    std::vector<char> data(m.data.begin(), m.data.end());
    // The zeros end the text and leave room behind it, since the call gets a writable buffer that
    // is read back afterwards.
    data.resize(m.data.size() + 8192, '\0');
    char id[SMPP_MESSAGE_ID_SIZE] = "";
    // One buffer serves both ways: the message's id goes in and the SMSC's id comes out.
    CopyInto(id, m.message_id);
    int result = SMPPSubmitMessage(client_.Fd(), 0, kLink, 0x34, m.sender.c_str(), m.recipient.c_str(),
                                   m.pid, m.dcs, m.udh.c_str(), data.data(), m.flags, m.binary, id,
                                   gateway_id, m.options.c_str());
    m.data = data.data();
    // Copied whatever the result was, so that a test can see whether a failed submit cleared the
    // id or left it.
    if (smsc_id) *smsc_id = id;
    return result;
  }

  // The n-th (from 1) message PDU the SMSC received.
  MessagePdu Received(size_t n) {
    MessagePdu m;
    // The peer's output arrives apart from the SMPP answer, so a submit that has returned may not
    // be in it yet.
    EXPECT_TRUE(WaitForMessages(n)) << smsc_.Output();
    const std::vector<std::string> hexes = MessageHexes();
    // EXPECT does not stop the function, so the index below needs its own guard. The empty PDU
    // then fails the caller's checks instead of crashing the test.
    if (hexes.size() < n) return m;
    EXPECT_TRUE(smpptest::ParseMessageHex(hexes[n - 1], &m)) << hexes[n - 1];
    return m;
  }

  // submit_sm and data_sm received (the SMSC receives no other request
  // whose id starts with 0000).
  bool WaitForMessages(size_t n) { return smsc_.WaitForCount("_sm id=0000", n); }

  // Picks the hex field out of the peer's log, in order of arrival. The log is never cleared, so
  // positions count from the start of the test.
  std::vector<std::string> MessageHexes() const {
    std::vector<std::string> hexes;
    const std::string& out = smsc_.Output();
    size_t at = 0;
    while ((at = out.find("RECV ", at)) != std::string::npos) {
      size_t end = out.find('\n', at);
      // A line without its newline is still being received and its hex may be cut short.
      if (end == std::string::npos) break;
      std::string line = out.substr(at, end - at);
      // The space after each name keeps longer names that begin the same, such as submit_sm_resp,
      // from matching.
      if (line.rfind("RECV submit_sm ", 0) == 0 || line.rfind("RECV data_sm ", 0) == 0) {
        hexes.push_back(line.substr(line.find("hex=") + 4));
      }
      at = end;
    }
    return hexes;
  }

  // The target must hold SMPP_MESSAGE_ID_SIZE octets. A longer id is cut to one less and still
  // terminated.
  static void CopyInto(char* out, const std::string& text) {
    snprintf(out, SMPP_MESSAGE_ID_SIZE, "%s", text.c_str());
  }

  int Fd() const { return client_.Fd(); }

  // Declared first and so destroyed last, after the socket and the peer.
  smpptest::DataFolder data_;
  Peer smsc_;
  ClientSocket client_;
};

// Given hex, the count is in octets: "AB" 134 times is 268 characters but 134 octets. A count of 0
// gives an empty string.
std::string Repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}


// One rule of the encoder each: the settings, the message, what the SMSC
// must see.
TEST_F(SmppSubmitTest, EncoderRules) {
  struct Case {
    const char* what;
    std::string ini;  // after "[SMPP - Test]\n"
    Message message;
    std::function<void(const MessagePdu&)> check;
  };
  auto text = [](std::string data) {
    Message m;
    m.data = std::move(data);
    return m;
  };
  // The default data coding 4 marks 8-bit data. The cases about packed septets pass 0 instead.
  auto binary = [](std::string udh, std::string hex, int dcs = 4) {
    Message m;
    m.udh = std::move(udh);
    m.data = std::move(hex);
    m.dcs = dcs;
    m.binary = 1;
    return m;
  };
  // Works on its own copy and returns it, which lets a table row adjust a message within one
  // expression.
  auto with = [](Message m, std::function<void(Message&)> change) {
    change(m);
    return m;
  };
  // All rows run over one connection in this order. An empty ini leaves the bare section, so the
  // row tests the defaults.
  const std::vector<Case> cases = {
      {"message class 1 travels in the F group", "", with(text("x"), [](Message& m) { m.dcs = 0x11; }),
       [](const MessagePdu& p) { EXPECT_EQ(p.Dcs, 0xF1); }},
      {"the remap can be turned off", "RemapMessageClassDCS=No\n",
       with(text("x"), [](Message& m) { m.dcs = 0x11; }), [](const MessagePdu& p) { EXPECT_EQ(p.Dcs, 0x11); }},
      {"old UCS-2 classes become 08", "", binary("", "0041", 0x19),
       [](const MessagePdu& p) { EXPECT_EQ(p.Dcs, 0x08); }},
      {"international sender and recipient", "", text("x"),
       [](const MessagePdu& p) {
         // The leading plus selects international type and ISDN numbering, and is then dropped
         // from the address itself.
         EXPECT_EQ(p.SourceTon, 1);
         EXPECT_EQ(p.SourceNpi, 1);
         EXPECT_EQ(p.Source, "4477001");
         EXPECT_EQ(p.DestTon, 1);
         EXPECT_EQ(p.DestNpi, 1);
         EXPECT_EQ(p.Destination, "4477002");
       }},
      {"five digits are a short code", "", with(text("x"), [](Message& m) { m.sender = "12345"; m.recipient = "0777"; }),
       [](const MessagePdu& p) {
         // The short code rule shows on the sender. The four-digit recipient "0777" is still sent
         // as an ordinary number, type 0 and plan 1.
         EXPECT_EQ(p.SourceTon, 3);
         EXPECT_EQ(p.SourceNpi, 0);
         EXPECT_EQ(p.DestTon, 0);
         EXPECT_EQ(p.DestNpi, 1);
       }},
      {"six digits are a national number", "", with(text("x"), [](Message& m) { m.sender = "123456"; }),
       [](const MessagePdu& p) {
         // One digit more than the short code above is enough to change the type.
         EXPECT_EQ(p.SourceTon, 0);
         EXPECT_EQ(p.SourceNpi, 1);
       }},
      {"letters are alphanumeric", "", with(text("x"), [](Message& m) { m.sender = "Shop"; }),
       [](const MessagePdu& p) {
         EXPECT_EQ(p.SourceTon, 5);
         EXPECT_EQ(p.SourceNpi, 0);
         EXPECT_EQ(p.Source, "Shop");
       }},
      {"no sender", "", with(text("x"), [](Message& m) { m.sender = ""; }),
       [](const MessagePdu& p) {
         EXPECT_EQ(p.SourceTon, 0);
         EXPECT_EQ(p.SourceNpi, 0);
       }},
      {"settings win over the automatic types", "SourceTON=0\nSourceNPI=9\nDestTON=2\nDestNPI=0\n", text("x"),
       [](const MessagePdu& p) {
         // The plus alone would give 1 and 1. A configured 0 must win as well, so 0 cannot be
         // treated as "not set".
         EXPECT_EQ(p.SourceTon, 0);
         EXPECT_EQ(p.SourceNpi, 9);
         EXPECT_EQ(p.DestTon, 2);
         EXPECT_EQ(p.DestNpi, 0);
       }},
      {"port addressing with WDPAdaptation goes as data_sm", "WDPAdaptation=Yes\n",
       binary("0605040B8423F0", "C0FFEE"),
       [](const MessagePdu& p) {
         // The header reads 06 (length), 05 04 (port element of four octets), 0B84 (destination
         // port), 23F0 (source port). The ports move to parameters 020B and 020A, nothing is left
         // of the header, and so esm_class loses its header bit. The data goes in message_payload
         // because data_sm has no short_message.
         EXPECT_EQ(p.CommandId, 0x103u);
         EXPECT_EQ(p.ServiceType, "WAP");
         EXPECT_EQ(p.EsmClass, 0);
         EXPECT_EQ(p.TlvHex(0x020A), "23F0");
         EXPECT_EQ(p.TlvHex(0x020B), "0B84");
         EXPECT_EQ(p.TlvHex(0x0424), "C0FFEE");
       }},
      {"the option service type WAP does the same", "",
       with(binary("0605040B8423F0", "C0FFEE"), [](Message& m) { m.options = "ServiceType=WAP"; }),
       [](const MessagePdu& p) { EXPECT_EQ(p.CommandId, 0x103u); }},
      {"ports with another element stay in the header", "WDPAdaptation=Yes\n",
       binary("0905040B8423F0240101", "C0FFEE"),
       [](const MessagePdu& p) {
         // Here element 24 follows the ports. It has no port parameter to move to, so the header
         // is kept whole in a submit_sm with its indicator 0x40.
         EXPECT_EQ(p.CommandId, 0x4u);
         EXPECT_EQ(p.EsmClass, 0x40);
         EXPECT_EQ(smpptest::HexOfBytes(p.ShortMessage), "0905040B8423F0240101C0FFEE");
         EXPECT_FALSE(p.HasTlv(0x020A));
       }},
      {"134 data octets behind a 6-octet header stay in short_message", "",
       binary("050003010201", Repeat("AB", 134)),
       [](const MessagePdu& p) {
         // 6 + 134 = 140 octets, the most that still fits.
         EXPECT_EQ(p.SmLength, 140);
         EXPECT_FALSE(p.HasTlv(0x0424));
       }},
      {"200 data octets go in message_payload", "", binary("050003010201", Repeat("AB", 200)),
       [](const MessagePdu& p) {
         // The header moves along with the data, 6 + 200 = 206 octets, and esm_class still has to
         // announce it. The length of short_message must be 0 when the payload is used.
         EXPECT_EQ(p.SmLength, 0);
         EXPECT_EQ(p.Tlv(0x0424).size(), 206u);
         EXPECT_EQ(p.TlvHex(0x0424).substr(0, 12), "050003010201");
         EXPECT_EQ(p.EsmClass, 0x40);
       }},
      {"160 characters of text fit short_message", "", text(Repeat("a", 160)),
       [](const MessagePdu& p) { EXPECT_EQ(p.SmLength, 160); }},
      {"161 characters go in message_payload", "", text(Repeat("a", 161)),
       [](const MessagePdu& p) {
         // Unpacked text is limited by characters, 160, and not by the 140 octets that bound
         // binary data.
         EXPECT_EQ(p.SmLength, 0);
         EXPECT_EQ(p.Tlv(0x0424), Repeat("a", 161));
       }},
      {"161 packed characters (141 octets) go in message_payload", "GSMPack=Yes\n", text(Repeat("a", 161)),
       [](const MessagePdu& p) {
         // 161 x 7 = 1127 bits, which round up to 141 octets, one over the limit for packed data.
         EXPECT_EQ(p.SmLength, 0);
         EXPECT_EQ(p.Tlv(0x0424).size(), 141u);
       }},
      {"packed text with seven spare bits ends in a space", "GSMPack=Yes\n", text("abcdefg"),
       [](const MessagePdu& p) {
         // 7 septets in 7 octets: the last octet's top 7 bits hold 0x20.
         ASSERT_EQ(p.SmLength, 7);
         // Seven zero bits would read as an eighth character, the at sign, whose septet is 0. The
         // shift drops the lowest bit, which still belongs to the "g".
         EXPECT_EQ(static_cast<uint8_t>(p.ShortMessage[6]) >> 1, 0x20);
       }},
      {"GSM text is sent one septet per octet", "", text("@$"),
       [](const MessagePdu& p) { EXPECT_EQ(p.ShortMessage, Octets({0x00, 0x02})); }},
      {"NullRemap replaces the at sign's septet", "NullRemap=01\n", text("a@"),
       [](const MessagePdu& p) { EXPECT_EQ(p.ShortMessage, Octets({'a', 0x01})); }},
      {"an ISO-8859-1 SMSC gets Latin-1 text with data_coding 3", "SMSCCharset=iso-8859-1\n", text("caf\xC3\xA9"),
       [](const MessagePdu& p) {
         // The two UTF-8 octets C3 A9 become the single Latin-1 octet E9.
         EXPECT_EQ(p.Dcs, 3);
         EXPECT_EQ(p.ShortMessage, std::string("caf\xE9"));
       }},
      {"an IA5 SMSC gets data_coding 1", "SMSCCharset=IA5\n", text("x"),
       [](const MessagePdu& p) { EXPECT_EQ(p.Dcs, 1); }},
      {"SMSCCharsetDefault keeps data_coding 0", "SMSCCharset=IA5\nSMSCCharsetDefault=Yes\n", text("x"),
       [](const MessagePdu& p) { EXPECT_EQ(p.Dcs, 0); }},
      {"a Telstra SMSC gets its own octets", "SMSCCharset=Telstra\n", text("\xC2\xA3"),
       [](const MessagePdu& p) { EXPECT_EQ(p.ShortMessage, Octets({0x9C})); }},
      {"TextDCS, DefaultPID and TruncateText", "TextDCS=F0\nDefaultPID=41\nTruncateText=3\n", text("abcdef"),
       [](const MessagePdu& p) {
         // TextDCS and DefaultPID are read as hex, so 41 means 0x41. TruncateText counts
         // characters in decimal.
         EXPECT_EQ(p.Dcs, 0xF0);
         EXPECT_EQ(p.Pid, 0x41);
         EXPECT_EQ(p.ShortMessage, "abc");
       }},
      {"a receipt carries its state and id", "",
       with(text("x"), [](Message& m) { m.flags = SMPP_FLAG_IS_RECEIPT | SMPP_FLAG_RECEIPT_FAILED; m.message_id = "abc"; }),
       [](const MessagePdu& p) {
         // State 05 is "undeliverable", from the failed flag. The id is a C string whose
         // terminator is sent too, hence four octets; the explicit length keeps that zero in the
         // expected string.
         EXPECT_EQ(p.EsmClass, 0x08);
         EXPECT_EQ(p.TlvHex(0x0427), "05");
         EXPECT_EQ(p.Tlv(0x001E), std::string("abc\0", 4));
       }},
      {"IgnoreReceiptTLV leaves the receipt parameters out", "IgnoreReceiptTLV=Yes\n",
       with(text("x"), [](Message& m) { m.flags = SMPP_FLAG_IS_RECEIPT; m.message_id = "abc"; }),
       [](const MessagePdu& p) {
         // The setting drops just the parameters; esm_class still marks the message as a receipt.
         EXPECT_EQ(p.EsmClass, 0x08);
         EXPECT_TRUE(p.Tlvs.empty());
       }},
      {"reply path", "", with(text("x"), [](Message& m) { m.flags = SMPP_FLAG_REPLY_PATH; }),
       [](const MessagePdu& p) { EXPECT_EQ(p.EsmClass, 0x80); }},
      {"its_session_info=258 from the built-in table", "",
       with(text("x"), [](Message& m) { m.options = "LocalUser=bob; SMPPOption_its_session_info=258"; }),
       [](const MessagePdu& p) {
         // LocalUser is not an SMPP option and must leave no parameter behind. 258 is 0x0102, sent
         // high octet first.
         ASSERT_EQ(p.TlvTags(), std::vector<uint16_t>{0x1383});
         EXPECT_EQ(p.TlvHex(0x1383), "0102");
       }},
      {"an option without an entry is left out", "",
       with(text("x"), [](Message& m) { m.options = "SMPPOption_nothing=1"; }),
       [](const MessagePdu& p) { EXPECT_TRUE(p.Tlvs.empty()); }},
      {"DefaultSMPPOptions unless the message gives the option", "DefaultSMPPOptions=its_session_info=1;ussd_service_op=3\n",
       with(text("x"), [](Message& m) { m.options = "SMPPOption_its_session_info=258"; }),
       [](const MessagePdu& p) {
         // The message's 258 replaces the default 1 rather than adding a second 0x1383, while the
         // default it does not mention is still sent. The order of the tags is checked too.
         EXPECT_EQ(p.TlvTags(), (std::vector<uint16_t>{0x1383, 0x0501}));
         EXPECT_EQ(p.TlvHex(0x1383), "0102");
         EXPECT_EQ(p.TlvHex(0x0501), "03");
       }},
      {"the option validity becomes relative time", "ValidityPeriod=000001000000000R\n",
       with(text("x"), [](Message& m) { m.options = "Validity=7D"; }),
       [](const MessagePdu& p) { EXPECT_EQ(p.Validity, "000007000000000R"); }},
      {"else ValidityPeriod as written", "ValidityPeriod=000001000000000R\n", text("x"),
       [](const MessagePdu& p) { EXPECT_EQ(p.Validity, "000001000000000R"); }},
      {"service type: option, else the link's", "ServiceType=CMT\n",
       with(text("x"), [](Message& m) { m.options = "ServiceType=VMA"; }),
       [](const MessagePdu& p) { EXPECT_EQ(p.ServiceType, "VMA"); }},
      {"the link's service type", "ServiceType=CMT\n", text("x"),
       [](const MessagePdu& p) { EXPECT_EQ(p.ServiceType, "CMT"); }},
      {"EMS messages take EMSServiceType", "EMSServiceType=EMS\nServiceType=CMT\n", binary("03240101", "41"),
       [](const MessagePdu& p) { EXPECT_EQ(p.ServiceType, "EMS"); }},
      {"UseTLV sends concatenation as parameters", "UseTLV=Yes\n", binary("0500030A0201", "C0FFEE"),
       [](const MessagePdu& p) {
         // In 05 00 03 0A 02 01 the reference is 0A, the total 02 and the part 01. The parameter
         // for the reference is two octets wide, so 0A becomes 000A. With the header used up, its
         // indicator in esm_class goes as well.
         EXPECT_EQ(p.CommandId, 0x4u);
         EXPECT_EQ(p.SmLength, 0);
         EXPECT_EQ(p.EsmClass, 0);
         EXPECT_EQ(p.TlvHex(0x020C), "000A");
         EXPECT_EQ(p.TlvHex(0x020E), "02");
         EXPECT_EQ(p.TlvHex(0x020F), "01");
         EXPECT_EQ(p.TlvHex(0x0424), "C0FFEE");
       }},
      {"UseTLV keeps other elements in the payload", "UseTLV=Yes\n", binary("0908040A0B0201240101", "C0"),
       [](const MessagePdu& p) {
         // Element 08 carries the 16-bit reference 0A0B and is taken out. The remaining 24 01 01
         // gets a new length octet, so the payload starts 03 24 01 01 and the header indicator
         // stays.
         EXPECT_EQ(p.EsmClass, 0x40);
         EXPECT_EQ(p.TlvHex(0x020C), "0A0B");
         EXPECT_EQ(p.TlvHex(0x0424), "03240101C0");
       }},
      {"a header whose length octet does not match is sent unparsed", "UseTLV=Yes\n",
       binary("0700030A0201", "C0FFEE"),
       [](const MessagePdu& p) {
         // The length octet says seven but five octets follow. Nothing is moved to parameters in
         // spite of UseTLV, and the octets pass through unchanged.
         EXPECT_EQ(p.EsmClass, 0x40);
         EXPECT_FALSE(p.HasTlv(0x020C));
         EXPECT_EQ(smpptest::HexOfBytes(p.ShortMessage), "0700030A0201C0FFEE");
       }},
      {"an element running past the header is sent unparsed", "UseTLV=Yes\n", binary("0300050A", "C0"),
       [](const MessagePdu& p) {
         // The header length 03 is right, but the element claims five octets where one is left.
         EXPECT_FALSE(p.HasTlv(0x020C));
         EXPECT_EQ(smpptest::HexOfBytes(p.ShortMessage), "0300050AC0");
       }},
      {"packed data that ends in a padding-like septet gets a space", "", binary("", "C3B2180C068300", 0),
       [](const MessagePdu& p) { EXPECT_EQ(smpptest::HexOfBytes(p.ShortMessage), "C3B2180C068340"); }},
      {"LongSMSAlt sends packed data as septets", "LongSMSAlt=Yes\n", binary("", "C37219", 0),
       [](const MessagePdu& p) { EXPECT_EQ(p.ShortMessage, "Cee"); }},
      {"receipt requested", "", with(text("x"), [](Message& m) { m.flags = SMPP_FLAG_RECEIPT_REQUESTED; }),
       [](const MessagePdu& p) { EXPECT_EQ(p.Registered, 1); }},
      {"failure receipt requested, with intermediate notification", "IntermediateNotification=Yes\n",
       with(text("x"), [](Message& m) { m.flags = SMPP_FLAG_FAILURE_RECEIPT; }),
       [](const MessagePdu& p) { EXPECT_EQ(p.Registered, 0x12); }},
      {"DefaultDelReceipt asks for one", "DefaultDelReceipt=Yes\n", text("x"),
       [](const MessagePdu& p) { EXPECT_EQ(p.Registered, 1); }},
      {"PriorityFlag", "PriorityFlag=2\n", text("x"), [](const MessagePdu& p) { EXPECT_EQ(p.Priority, 2); }},
      {"user message reference and callback number", "GenerateUserMessageReference=Yes\nInsertSenderAsCallbackNum=Yes\n",
       text("x"),
       [](const MessagePdu& p) {
         // The reference is generated, so just its width is checked. The callback number is three
         // octets (digit mode, type and numbering plan) followed by the sender without its plus.
         EXPECT_EQ(p.TlvTags(), (std::vector<uint16_t>{0x0204, 0x0381}));
         EXPECT_EQ(p.Tlv(0x0204).size(), 2u);
         EXPECT_EQ(p.Tlv(0x0381), Octets({1, 1, 1}) + "4477001");
       }},
  };
  // Opened before any row writes its settings, which shows that they take effect without a new
  // bind.
  Open();
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row writes the section anew, so settings of the row before do not carry over.
    ASSERT_TRUE(data_.WriteIni("[SMPP - Test]\n" + c.ini));
    // Submit overwrites the data, and the table is const.
    Message m = c.message;
    // Stops the test on failure: a message that was not sent would shift the numbering Received
    // relies on for the rows after it.
    ASSERT_EQ(Submit(m), 0);
    c.check(Received(++sent));
  }
}

// The two failures treat the id differently: a rejection empties it, while silence leaves the
// caller's value. Status 69 in the script is the 0x45 expected below.
TEST_F(SmppSubmitTest, RejectedAndUnansweredSubmits) {
  // One second keeps the wait for the answer that never comes short.
  ASSERT_TRUE(data_.WriteIni("[SMPP - Test]\nCommandTimeout=1\n"));
  Open(R"({"answer":{"submit_sm":{"status":69}, "data_sm":{"never":true}}})");
  Message m;
  m.message_id = "keep";
  std::string id;
  EXPECT_EQ(Submit(m, &id), 0x45);
  EXPECT_EQ(id, "");
  // No answer: the message id stays as it was.
  ASSERT_TRUE(data_.WriteIni("[SMPP - Test]\nCommandTimeout=1\nWDPAdaptation=Yes\n"));
  // A header with nothing but ports makes this a data_sm, the command the script leaves
  // unanswered.
  m.udh = "0605040B8423F0";
  m.binary = 1;
  // Binary data must be hex, and the text of the first submit is still in the message.
  m.data = "00";
  m.message_id = "keep";
  EXPECT_EQ(Submit(m, &id), SMPP_RESULT_NO_RESPONSE);
  EXPECT_EQ(id, "keep");
}

TEST_F(SmppSubmitTest, AcceptedReceiptRequestIsTracked) {
  Open();
  Message m;
  m.flags = SMPP_FLAG_RECEIPT_REQUESTED;
  m.options = "ServiceType=x; LocalUser=alice";
  std::string id;
  ASSERT_EQ(Submit(m, &id, "GW0042"), 0);
  // The peer's ids start with M, so this is the SMSC's id and not one made up by the library.
  ASSERT_EQ(id.substr(0, 1), "M");
  char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
  char account[SMSC_ACCOUNT_SIZE] = "";
  char sender[SMSC_ADDRESS_SIZE] = "";
  char recipient[SMSC_ADDRESS_SIZE] = "";
  // The lookup goes by link name and SMSC id and returns 1 when found. The account comes from the
  // LocalUser option, and the addresses keep the plus that the PDU drops.
  ASSERT_EQ(SMSCMessageIdGet2(kLink, id.c_str(), gateway_id, account, sender, recipient, nullptr), 1);
  EXPECT_STREQ(gateway_id, "GW0042");
  EXPECT_STREQ(account, "alice");
  EXPECT_STREQ(sender, "+4477001");
  EXPECT_STREQ(recipient, "+4477002");

  // Without a receipt asked for, the id comes back but is not stored.
  Message plain;
  ASSERT_EQ(Submit(plain, &id, "GW0043"), 0);
  EXPECT_EQ(SMSCMessageIdGet2(kLink, id.c_str(), gateway_id, account, sender, recipient, nullptr), 0);
}

// The remap is switched off, yet class 0x11 must still arrive as 0xF1: the windowed submit ignores
// the setting that the synchronous one obeys in EncoderRules.
TEST_F(SmppSubmitTest, WindowedSubmitsAlwaysRemapAndCompleteTheirRecords) {
  ASSERT_TRUE(data_.WriteIni("[SMPP - Test]\nRemapMessageClassDCS=No\n"));
  Open();
  // Sized once and never grown, because the library fills each record through its address after
  // the submit has returned.
  std::vector<AsyncSubmitRecord> records(3);
  for (size_t i = 0; i < records.size(); ++i) {
    AsyncSubmitRecord& r = records[i];
    snprintf(r.LinkName, sizeof r.LinkName, "%s", kLink);
    snprintf(r.GatewayMessageId, sizeof r.GatewayMessageId, "W%zu", i);
    snprintf(r.SubmitUser, sizeof r.SubmitUser, "carol");
    snprintf(r.Sender, sizeof r.Sender, "+4477001");
    snprintf(r.Recipient, sizeof r.Recipient, "+4477002");
    snprintf(r.Data, sizeof r.Data, "window %zu", i);
    r.ResponseTimeout = 30;
    // The id buffer lies inside the record, so it still exists when the answer arrives.
    ASSERT_EQ(SMPPSubmitMessageAsync(Fd(), 0, kLink, 0x34, r.Sender, r.Recipient, 0, 0x11, "", r.Data,
                                     SMPP_FLAG_RECEIPT_REQUESTED, 0, r.MessageId, "", "", &r),
              0);
    // These are set by the call itself, before any answer has been read.
    EXPECT_EQ(r.Socket, Fd());
    EXPECT_EQ(r.TrackReceipt, 1);
    EXPECT_NE(r.SubmitTime, 0u);
  }
  // SMPPYield reads the answers. The pauses add up to about two seconds, after which the checks
  // below report any record still open.
  for (int round = 0; round < 100; ++round) {
    bool all = true;
    for (AsyncSubmitRecord& r : records) all = all && std::atomic_ref<int32_t>(r.Done).load();
    if (all) break;
    SMPPYield(Fd(), 0, kLink, 0x34, 0, nullptr);
    usleep(20000);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    AsyncSubmitRecord& r = records[i];
    // Checked first, because the status and id mean something only once Done is set.
    ASSERT_EQ(std::atomic_ref<int32_t>(r.Done).load(), 1);
    EXPECT_EQ(r.Status, 0);
    // The peer builds its id from the sequence number of the request, so a match proves that each
    // answer reached its own record.
    EXPECT_EQ(std::string(r.MessageId), "M" + std::to_string(r.Sequence));
    EXPECT_EQ(Received(i + 1).Dcs, 0xF1);
    char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
    // Tracking happens when the answer completes the record. Results that are not wanted may be
    // null.
    EXPECT_EQ(SMSCMessageIdGet2(kLink, r.MessageId, gateway_id, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(gateway_id), "W" + std::to_string(i));
  }
}

TEST_F(SmppSubmitTest, MessagesThatCannotBeBuiltAreRefusedUnsent) {
  // An option whose configured length leaves no room in the encoder's
  // buffer, and a header text longer than any header.
  ASSERT_TRUE(data_.WriteIni("[SMPPOptions]\nhuge=1400,String,9000\n"));
  Open();
  Message big;
  big.options = "SMPPOption_huge=x";
  EXPECT_EQ(Submit(big), kSmppStatusInvalidMessageLength);
  Message header;
  // 600 octets, while the single length octet of a header can announce at most 255.
  header.udh = Repeat("00", 600);
  header.binary = 1;
  header.data = "41";
  EXPECT_EQ(Submit(header), kSmppStatusInvalidMessageLength);
  AsyncSubmitRecord record{};
  char data[] = "x";
  EXPECT_EQ(SMPPSubmitMessageAsync(Fd(), 0, kLink, 0x34, "1", "2", 0, 0, "", data, 0, 0, record.MessageId,
                                   "", "SMPPOption_huge=x", &record),
            kSmppStatusInvalidMessageLength);
  // The refused record is completed at once with the error as its status, so a caller polling Done
  // does not wait for an answer that cannot come.
  EXPECT_EQ(record.Status, kSmppStatusInvalidMessageLength);
  EXPECT_EQ(std::atomic_ref<int32_t>(record.Done).load(), 1);
  // The connection is still good for the next message.
  Message fine;
  EXPECT_EQ(Submit(fine), 0);
  EXPECT_TRUE(WaitForMessages(1));
  // Of all the submits here just the last reached the SMSC, so the refused ones left not even a
  // partial PDU on the connection.
  EXPECT_EQ(MessageHexes().size(), 1u);
}

// The peer closes on enquire_link, which gives a bound link that is dead before the first submit.
TEST_F(SmppSubmitTest, ClosedConnectionIsReportedBeforeAnything) {
  Open(R"({"answer":{"enquire_link":{"close":true}}})");
  EXPECT_EQ(SMPPEnquireLink(Fd(), 0, kLink, 0x34), SMPP_RESULT_NO_RESPONSE);
  ASSERT_TRUE(smsc_.WaitFor("CLOSED"));
  // The peer has logged its close; this gives the close time to reach the client's socket.
  usleep(100000);
  Message m;
  // A send error and not a missing answer: the closed connection is noticed without waiting for a
  // timeout.
  EXPECT_EQ(Submit(m), SMPP_RESULT_SEND_ERROR);
  AsyncSubmitRecord record{};
  char data[] = "x";
  EXPECT_EQ(SMPPSubmitMessageAsync(Fd(), 0, kLink, 0x34, "1", "2", 0, 0, "", data, 0, 0, record.MessageId,
                                   "", "", &record),
            SMPP_RESULT_SEND_ERROR);
  // Unlike a message that cannot be built, this leaves the record open, so the return value is the
  // caller's only report.
  EXPECT_EQ(std::atomic_ref<int32_t>(record.Done).load(), 0);
}

}  // namespace
