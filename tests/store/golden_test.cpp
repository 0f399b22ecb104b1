// The store's own queue-file writer against its golden files, and the files
// read back through the store's reader.

#include <fcntl.h>

#include <cstring>
#include <string>

#include "store/queuefile.h"
#include "tests/store/golden.h"
#include "tests/store/store_fixture.h"

namespace {

class GoldenTest : public StoreTest {
 protected:
  SMSMessageRecord Load(const std::string& text) {
    std::string path = Data("golden.req");
    Put(path, text);
    OpenFile f(path, O_RDONLY);
    SMSMessageRecord m;
    LoadSMSMessage(f.fd, &m);
    return m;
  }
};

SMSMessageRecord EveryField() {
  SMSMessageRecord m{};
  std::strcpy(m.PhoneNumber, "+447700900123");
  std::strcpy(m.Sender, "Shop\r\nSMSCRoute=evil");
  std::strcpy(m.Data, "Line one\r\nLine two\nC:\\new\\report");
  std::strcpy(m.UDH, "0605040B8423F0");
  std::strcpy(m.SubmittedBy, "192.0.2.7");
  std::strcpy(m.SubmitUser, "alice");
  std::strcpy(m.ServiceType, "WAP");
  std::strcpy(m.RouteToLocalUser, "bob");
  std::strcpy(m.SMPPOptions, "SMPPOption_a=1; SMPPOption_b=2");
  std::strcpy(m.SMSCRoute, "SMPP - smsc1");
  std::strcpy(m.ModemName, "Modem - gsm1");
  std::strcpy(m.ReceivedSMSC, "smsc9");
  std::strcpy(m.Validity, "2d");
  std::strcpy(m.BillingInfo, "code 7");
  std::strcpy(m.ReceiptMessageId, "GW0000ABCD");
  m.PID = 0x41;
  m.DCS = 0x05;
  m.Binary = 1;
  m.Flags = SMSFlagReplyRequested | SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested |
            SMSFlagReceipt | SMSFlagDelivered;
  return m;
}

TEST_F(GoldenTest, StoreWriterOutboundAndInbound) {
  const SMSMessageRecord m = EveryField();
  struct {
    const char* golden;
    bool inbound;
    const char* extra;
  } kCases[] = {{"sms-store.req", false, nullptr}, {"sms-in-store.in", true, "UTF8=1\r\n"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.golden);
    std::string text;
    FormatSMSMessageFile(m, c.inbound, &text, c.extra);
    EXPECT_TRUE(MatchesGolden(c.golden, text));
    // The file reads back into the fields it came from, and writes again the
    // same.
    SMSMessageRecord r = Load(GoldenText(c.golden));
    EXPECT_STREQ(r.Sender, "ShopSMSCRoute=evil");
    EXPECT_STREQ(r.Data, m.Data);
    EXPECT_STREQ(r.ModemName, m.ModemName);
    EXPECT_EQ(r.Flags, m.Flags);
    std::string again;
    FormatSMSMessageFile(r, c.inbound, &again, c.extra);
    EXPECT_EQ(again, GoldenText(c.golden));
  }
}

// Every golden file that is one variant's whole text reads back through the
// reader and writes again byte for byte through that variant.
TEST_F(GoldenTest, EachKindRoundTripsThroughItsVariant) {
  struct {
    const char* golden;
    QueueFileVariant variant;
    bool inbound;
  } kCases[] = {
      {"sms-store.req", QueueFileVariant::Store, false},
      {"sms-sendapi-head.req", QueueFileVariant::SendApiHead, false},
      {"sms-in-sendapi-coding-head.in", QueueFileVariant::SendApiHeadCoding, true},
      {"sms-in-received.in", QueueFileVariant::Received, true},
      {"receipt-received.rec", QueueFileVariant::Received, true},
      {"sms-received-account.req", QueueFileVariant::Received, false},
      {"sms-received-reroute.req", QueueFileVariant::Received, false},
      {"sms-local-user.req", QueueFileVariant::LoadedMove, false},
      {"receipt-rejection.rec", QueueFileVariant::RejectionReceipt, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.golden);
    std::string golden = GoldenText(c.golden);
    ASSERT_FALSE(golden.empty());
    SMSMessageRecord r = Load(golden);
    std::string again;
    FormatQueueFile(QueueFileValuesOf(r, c.inbound), c.variant, &again);
    EXPECT_EQ(again, golden);
  }
}

// The recipient lines of a bulk-expanded file follow its template and extra
// arguments; read back, the file gives the recipient and route.
TEST_F(GoldenTest, BulkExpandedFileEndsWithItsRecipientLines) {
  std::string head = GoldenText("sms-sendapi-head.req");
  std::string lines;
  FormatQueueFile(QueueFileValues().Set(QueueKey::PhoneNumber, "+447700900001").Set(QueueKey::SMSCRoute, "SMPP - smsc1"),
                  QueueFileVariant::Recipient, &lines);
  EXPECT_EQ(GoldenText("bulk-expanded.req"), head + "Custom=1\r\n" + lines);
  SMSMessageRecord r = Load(GoldenText("bulk-expanded.req"));
  EXPECT_STREQ(r.PhoneNumber, "+447700900001");
  EXPECT_STREQ(r.SMSCRoute, "SMPP - smsc1");
}

// What the reader makes of lines that are not the table's: a key with no row
// is passed over, a value past its field is cut to it, nothing is read past
// its line, and a file of another kind (no message section) gives nothing.
TEST_F(GoldenTest, LinesOutsideTheTable) {
  std::string long_sender(400, 'x');
  SMSMessageRecord r = Load("[SMS]\r\nUnknownKey=1\r\nSender=" + long_sender +
                            "\r\nPhoneNumber=+1\rSMSCRoute=evil\r\nDCS=zz\r\n");
  EXPECT_EQ(std::string(r.Sender), long_sender.substr(0, sizeof r.Sender - 1));
  EXPECT_STREQ(r.PhoneNumber, "+1");
  EXPECT_STREQ(r.SMSCRoute, "evil");  // a bare CR ends a line as well
  EXPECT_EQ(r.DCS, 0);
  r = Load("Folder=####0001\r\nNext=00000000000000000000\r\nPhoneNumber=+1\r\n");
  EXPECT_STREQ(r.PhoneNumber, "");
}

}  // namespace
