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

}  // namespace
