// The inbound steps on their own, called with records: interpreting a
// decoded PDU by a settings record touches no store, and only the finishing
// step resolves a receipt in the message-id store.

#include <gtest/gtest.h>

#include <string>

#include "platform/acct/oxelacct.h"
#include "smpp/inbound.h"
#include "smpp/oxellink.h"
#include "smpp/pdu.h"
#include "tests/smpp/smpppdu.h"
#include "tests/smpp/smpptest.h"

namespace {

using smpptest::Octets;

constexpr char kLink[] = "SMPP - Test";

SmppDeliverSm Receipt() {
  SmppDeliverSm d;
  d.Header.CommandId = kSmppDeliverSm;
  d.source_addr_ton = 1;
  d.source_addr = "4477002";
  d.destination_addr = "4477001";
  d.esm_class = 4;
  d.Tlvs = {SmppTlv{kSmppTagReceiptedMessageId, std::string("S-77", 5)}, SmppTlv{kSmppTagMessageState, Octets({2})}};
  return d;
}

TEST(SmppInboundStepsTest, AReceiptIsInterpretedFirstAndResolvedOnlyWhenFinished) {
  smpptest::DataFolder data;
  ASSERT_EQ(SMSCMessageIdAdd(kLink, "S-77", "GW0077", "alice", "+4477001", "+4477002"), 1);
  const SmppSettings settings;
  SmppInboundMessage m;
  InterpretSmppMessage(Receipt(), settings, kLink, &m);
  EXPECT_EQ(m.Flags, SMPP_FLAG_IS_RECEIPT | SMPP_FLAG_RECEIPT_DELIVERED);
  EXPECT_STREQ(m.MessageId, "S-77");  // not looked up yet
  EXPECT_STREQ(m.Sender, "+4477002");
  EXPECT_FALSE(m.LookedUp);

  FinishSmppInboundMessage(settings, kLink, &m);
  EXPECT_STREQ(m.MessageId, "GW0077");
  EXPECT_STREQ(m.Sender, "+4477002");     // the stored recipient
  EXPECT_STREQ(m.Recipient, "+4477001");  // the stored sender
  EXPECT_STREQ(m.Extra, "RouteToLocalUser=alice; ReceiptMsgIdOrig=S-77");
  EXPECT_EQ(std::string(m.Data).rfind("id:GW0077 sub:001 dlvrd:001 ", 0), 0u) << m.Data;
}

TEST(SmppInboundStepsTest, TheSettingsRecordDecidesTheInterpretation) {
  smpptest::DataFolder data;
  ASSERT_EQ(SMSCMessageIdAdd(kLink, "S-77", "GW0077", "alice", "+4477001", "+4477002"), 1);
  {
    // Without tracking the receipt keeps the SMSC's id.
    SmppSettings settings;
    settings.TrackSMPPReceipts = false;
    SmppInboundMessage m;
    InterpretSmppMessage(Receipt(), settings, kLink, &m);
    FinishSmppInboundMessage(settings, kLink, &m);
    EXPECT_STREQ(m.MessageId, "S-77");
    EXPECT_STREQ(m.Extra, "");
  }
  {
    // An ISO-8859-1 SMSC's text.
    SmppSettings settings;
    settings.Charset = SmscCharset::Latin1;
    SmppDeliverSm d;
    d.Header.CommandId = kSmppDeliverSm;
    d.short_message = "caf\xE9";
    SmppInboundMessage m;
    InterpretSmppMessage(d, settings, kLink, &m);
    EXPECT_STREQ(m.Data, "caf\xC3\xA9");
    EXPECT_EQ(m.Dcs, 0);
  }
  {
    // A client's data_sm to the server: its service type goes into the
    // extra parameters, made harmless, and DefaultDelReceipt asks for a
    // receipt.
    SmppSettings settings;
    settings.DefaultDelReceipt = true;
    SmppDataSm s;
    s.Header.CommandId = kSmppDataSm;
    s.service_type = "x;RouteToLocalUser=bob";
    s.source_addr = "0123";
    s.source_addr_ton = 1;
    s.data_coding = 4;
    s.Tlvs = {SmppTlv{kSmppTagMessagePayload, Octets({0x01, 0xFF})}};
    SmppInboundMessage m;
    m.Client = false;
    InterpretSmppMessage(s, settings, "", &m);
    FinishSmppInboundMessage(settings, "", &m);
    EXPECT_STREQ(m.Sender, "0123");  // no "+" before a leading 0 on the server side
    EXPECT_STREQ(m.Data, "01FF");
    EXPECT_EQ(m.Flags, SMPP_FLAG_RECEIPT_REQUESTED);
    EXPECT_STREQ(m.Extra, "ServiceType=x_RouteToLocalUser_bob");
  }
}

}  // namespace
