// The message encoder's policy on its own: a settings record and a message
// in, the PDU's record out, with no file, socket or peer. (What the records
// become on the wire is checked against the npm peer in pducodec_test.cpp and
// submit_test.cpp.)

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "smpp/oxellink.h"
#include "smpp/pdu.h"
#include "smpp/submit.h"
#include "tests/smpp/smpppdu.h"

namespace {

using smpptest::Octets;

// Runs the message encoder over a table of settings and messages and checks the fields of the
// record it produces. For each case the loop makes default settings and a plain "hello" message,
// lets the case change either, replaces the data where the case needs long or binary content, and
// hands the encoder's record to the case's check. The data buffer belongs to the loop and the
// message points into it, so it has to live until the encoder has run. A case asks for a long text
// by setting the message's data pointer to null.
struct Case {
  const char* what;
  SmppEncoderRole role;
  std::function<void(SmppSettings&)> settings;
  std::function<void(SmppOutboundMessage&)> message;
  std::function<void(const SmppMessageRecord&)> check;
};

// A missing parameter gives "(none)", which keeps it apart from one that is present with an empty
// value.
std::string TlvValue(const SmppTlvList& tlvs, uint16_t tag) {
  const SmppTlv* t = FindSmppTlv(tlvs, tag);
  return t ? t->Value : "(none)";
}

// Keeps the order of the list, so comparing the result checks which parameters are there and their
// sequence as well.
std::vector<uint16_t> Tags(const SmppTlvList& tlvs) {
  std::vector<uint16_t> tags;
  for (const SmppTlv& t : tlvs) tags.push_back(t.Tag);
  return tags;
}

TEST(SmppMessageRecordTest, SettingsAndMessageGiveTheRecord) {
  const std::vector<Case> cases = {
      {"a letter sender is alphanumeric, a plus recipient international", SmppEncoderRole::Submit, nullptr,
       [](SmppOutboundMessage& m) {
         m.Sender = "Oxel";
         m.Recipient = "+4477001";
       },
       [](const SmppMessageRecord& r) {
         EXPECT_FALSE(r.IsDataSm);
         EXPECT_EQ(r.Sm.Header.CommandId, kSmppSubmitSm);
         // The letters in "Oxel" give type 5, alphanumeric, with plan 0. The plus sign of the
         // recipient turns into type 1 and is removed from the address itself.
         EXPECT_EQ(r.Sm.source_addr_ton, 5);
         EXPECT_EQ(r.Sm.source_addr_npi, 0);
         EXPECT_EQ(r.Sm.dest_addr_ton, 1);
         EXPECT_EQ(r.Sm.dest_addr_npi, 1);
         EXPECT_EQ(r.Sm.destination_addr, "4477001");
         EXPECT_EQ(r.Sm.short_message, "hello");
       }},
      {"address types set in the settings win", SmppEncoderRole::Submit,
       [](SmppSettings& s) {
         // One value is set for each address to show that the source type and the destination plan
         // are overridden independently.
         s.SourceTON = 2;
         s.DestNPI = 9;
       },
       nullptr,
       [](const SmppMessageRecord& r) {
         EXPECT_EQ(r.Sm.source_addr_ton, 2);
         EXPECT_EQ(r.Sm.dest_addr_npi, 9);
       }},
      {"a short code of up to MaxSMPPShortCodeLen digits", SmppEncoderRole::Submit,
       [](SmppSettings& s) { s.MaxSMPPShortCodeLen = 6; },
       [](SmppOutboundMessage& m) { m.Sender = "123456"; },
       [](const SmppMessageRecord& r) { EXPECT_EQ(r.Sm.source_addr_ton, 3); }},
      {"DeliveryReceiptFlag asks for every receipt, with intermediate ones", SmppEncoderRole::Submit,
       [](SmppSettings& s) {
         s.DeliveryReceiptFlag = 0x101;
         s.IntermediateNotification = 0x10;
       },
       nullptr,
       [](const SmppMessageRecord& r) {
         // The low octet of 0x101 gives 0x01 and the intermediate bit adds 0x10, together 0x11,
         // although the message did not ask for a receipt. The record repeats the value outside
         // the PDU, and the two must agree.
         EXPECT_EQ(r.Sm.registered_delivery, 0x11);
         EXPECT_EQ(r.RegisteredDelivery, 0x11);
       }},
      {"DisableDeliveryReceipt wins over the message's request", SmppEncoderRole::Submit,
       [](SmppSettings& s) { s.DisableDeliveryReceipt = true; },
       [](SmppOutboundMessage& m) { m.Flags = SMPP_FLAG_RECEIPT_REQUESTED; },
       [](const SmppMessageRecord& r) { EXPECT_EQ(r.Sm.registered_delivery, 0); }},
      {"WDPAdaptation sends a port header as data_sm", SmppEncoderRole::Submit,
       [](SmppSettings& s) { s.WDPAdaptation = true; },
       [](SmppOutboundMessage& m) {
         m.Udh = "0605040B8423F0";
         m.Binary = 1;
         m.Dcs = 4;
       },
       [](const SmppMessageRecord& r) {
         // The assertion leaves the check early, because the data_sm part means something only
         // when the encoder chose that form.
         ASSERT_TRUE(r.IsDataSm);
         EXPECT_EQ(r.Data.Header.CommandId, kSmppDataSm);
         EXPECT_EQ(r.Data.service_type, "WAP");
         // The header's ports move into parameters of their own, source then destination, followed
         // by the payload. The destination 0x0B84 comes first in the header but second here.
         EXPECT_EQ(Tags(r.Data.Tlvs), (std::vector<uint16_t>{0x020A, 0x020B, 0x0424}));
         EXPECT_EQ(TlvValue(r.Data.Tlvs, 0x020B), Octets({0x0B, 0x84}));
       }},
      {"UseTLV moves concatenation out of the header", SmppEncoderRole::Submit,
       [](SmppSettings& s) { s.UseTLV = true; },
       [](SmppOutboundMessage& m) {
         m.Udh = "0500030A0201";
         m.Binary = 1;
         m.Dcs = 4;
       },
       [](const SmppMessageRecord& r) {
         // The header held nothing but concatenation, so once reference, total and part number are
         // parameters no header is left and the header bit in esm_class must be clear. The single
         // zero octet of data travels in the payload parameter.
         EXPECT_EQ(r.Sm.short_message, "");
         EXPECT_EQ(r.Sm.esm_class, 0);
         EXPECT_EQ(Tags(r.Sm.Tlvs), (std::vector<uint16_t>{0x020C, 0x020E, 0x020F, 0x0424}));
         EXPECT_EQ(TlvValue(r.Sm.Tlvs, 0x0424), std::string(1, '\0'));
       }},
      {"text over 160 septets travels in message_payload", SmppEncoderRole::Submit, nullptr,
       [](SmppOutboundMessage& m) { m.Data = nullptr; },
       [](const SmppMessageRecord& r) {
         EXPECT_EQ(r.Sm.short_message, "");
         // The size is 170 and not 149, so the payload has one octet for each character and is not
         // packed into septets.
         EXPECT_EQ(TlvValue(r.Sm.Tlvs, 0x0424).size(), 170u);
       }},
      {"a receipt to a client carries its state and the receipted id", SmppEncoderRole::Deliver, nullptr,
       [](SmppOutboundMessage& m) {
         m.Flags = SMPP_FLAG_IS_RECEIPT | SMPP_FLAG_RECEIPT_FAILED;
         m.MessageId = "GW0001";
       },
       [](const SmppMessageRecord& r) {
         EXPECT_EQ(r.Sm.Header.CommandId, kSmppDeliverSm);
         EXPECT_EQ(r.Sm.esm_class, 0x04);
         EXPECT_EQ(r.Sm.priority_flag, 0);
         // The failed flag becomes message_state 5. The receipted id is seven octets long because
         // its terminator is part of the value.
         EXPECT_EQ(TlvValue(r.Sm.Tlvs, 0x0427), Octets({5}));
         EXPECT_EQ(TlvValue(r.Sm.Tlvs, 0x001E), std::string("GW0001", 7));
       }},
      {"a deliver_sm text over 255 octets is refused", SmppEncoderRole::Deliver, nullptr,
       [](SmppOutboundMessage& m) { m.Data = nullptr; },
       [](const SmppMessageRecord& r) { EXPECT_NE(r.Refusal, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmppSettings settings;
    if (c.settings) c.settings(settings);
    // The buffer is zeroed and far longer than the longest text of 300, so whatever is written at
    // its start is still terminated.
    std::vector<char> data(9000, '\0');
    const std::string hello = "hello";
    std::copy(hello.begin(), hello.end(), data.begin());
    SmppOutboundMessage m = MakeSmppOutboundMessage("+4477009", "4477002", 0, 0, "", data.data(), 0, 0, "", "");
    if (c.message) c.message(m);
    // Null data marks the two long cases: 170 is over the 160 septets of a single text, and 300 is
    // over the 255 octets that a deliver_sm may hold here.
    if (!m.Data) {
      // A long text: 170 septets, or 300 for the deliver_sm case.
      std::fill(data.begin(), data.begin() + (c.role == SmppEncoderRole::Deliver ? 300 : 170), 'a');
      m.Data = data.data();
    }
    // Binary data is passed as hex, which "hello" is not, so the cases with a header get "00", one
    // zero octet, in its place.
    if (std::string(m.Udh).size() && m.Binary) {
      const std::string hex = "00";
      std::copy(hex.begin(), hex.end() + 1, data.begin());
    }
    SmppMessageRecord record;
    const int result = MakeSmppMessageRecord(c.role, settings, "SMPP - Test", m, &record);
    // The return value and the refusal text must agree: zero exactly when no reason is given. The
    // check runs after a refusal too, since one case looks at the reason.
    EXPECT_EQ(result == 0, record.Refusal == nullptr);
    c.check(record);
  }
}

}  // namespace
