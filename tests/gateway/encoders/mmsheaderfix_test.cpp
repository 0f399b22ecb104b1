// The header rewrite of composed MMS PDUs over octets: which fields go, which
// come, and what stays untouched. tshark's reading of the rewritten PDUs is
// in tests/gateway/media.
#include "gateway/encoders/mmsheaderfix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gateway/encoders/encoders_support.h"

namespace {

// Takes a std::string so that NULs inside a counted string survive.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// m-send-req with a transaction id, a version, a From, a To, a Cc, a Bcc, a
// subject, then Content-Type multipart/mixed and one text part.
std::vector<uint8_t> SendRequest(bool with_date) {
  // The closing 98 is the transaction id's field code; its text comes with the next add. The same
  // split is used for the other text fields below.
  std::vector<uint8_t> pdu = FromHex("8C 80 98");
  auto add = [&pdu](const std::vector<uint8_t>& v) { pdu.insert(pdu.end(), v.begin(), v.end()); };
  // The count is one more than the letters, which takes in the literal's NUL, the end of a text
  // value in the PDU.
  add(Bytes(std::string("T1", 3)));
  add(FromHex("8D 92"));
  if (with_date) add(FromHex("85 04 5F 00 00 00"));
  // From has value length 1 and holds only the insert-address token 81; 97 then opens the To
  // field.
  add(FromHex("89 01 81 97"));
  add(Bytes(std::string("+111/TYPE=PLMN", 15)));
  add(FromHex("82"));
  add(Bytes(std::string("cc@example.com", 15)));
  add(FromHex("81"));
  add(Bytes(std::string("bcc@example.com", 16)));
  add(FromHex("96"));
  add(Bytes(std::string("Hello", 6)));
  // After the type A3 comes a part count of 1, then header length 1, data length 2, the part's
  // type 83 and the data "hi".
  add(FromHex("84 A3 01 01 02 83 68 69"));
  return pdu;
}

// Must stay equal to the last octets SendRequest adds, since the expected PDU is closed with it.
std::vector<uint8_t> Body() { return FromHex("84 A3 01 01 02 83 68 69"); }

bool EndsWith(const std::vector<uint8_t>& pdu, const std::vector<uint8_t>& tail) {
  // The size test comes first, as the subtraction would otherwise point before the start of pdu.
  return pdu.size() >= tail.size() && std::equal(tail.begin(), tail.end(), pdu.end() - tail.size());
}

// The type is already 0x80 and a Date is present, so NowSeconds replaces nothing, and without
// Recipients the To, Cc and Bcc stay. A null report is accepted.
TEST(MMSHeaderFix, NothingToDoLeavesTheOctets) {
  std::vector<uint8_t> pdu = SendRequest(true);
  std::vector<uint8_t> before = pdu;
  MMSHeaderFixRequest request;
  request.MessageType = 0x80;
  request.NowSeconds = 1800000000;
  EXPECT_EQ(FixMMSHeaderBlock(&pdu, request, nullptr), MMSHeaderFixResult::Unchanged);
  EXPECT_EQ(pdu, before);
}

TEST(MMSHeaderFix, ReplacesRecipientsSetsTheTypeAndInsertsADate) {
  std::vector<uint8_t> pdu = SendRequest(false);
  std::vector<std::string> recipients = {"+447700900001", "+447700900002"};
  MMSHeaderFixRequest request;
  request.MessageType = 0x84;
  request.Recipients = &recipients;
  request.SmsPush = true;
  request.Suffix = "1234";
  request.NowSeconds = 0x6B49D200;
  MMSHeaderFixReport report;
  ASSERT_EQ(FixMMSHeaderBlock(&pdu, request, &report), MMSHeaderFixResult::Changed);
  EXPECT_TRUE(report.TypeChanged);
  EXPECT_TRUE(report.DateInserted);
  // To, Cc and Bcc count together; the From field is not a recipient and stays in place.
  EXPECT_EQ(report.RecipientFieldsRemoved, 3u);
  std::vector<uint8_t> expected = FromHex("8C 84 98");
  auto add = [&expected](const std::vector<uint8_t>& v) { expected.insert(expected.end(), v.begin(), v.end()); };
  add(Bytes(std::string("T1", 3)));
  add(FromHex("8D 92 89 01 81 96"));
  add(Bytes(std::string("Hello", 6)));
  // New To fields follow the headers that were kept, and the Date follows them, all ahead of
  // Content-Type. Each text is 13 octets of number, 10 of "/TYPE=SMSP", 5 of ":1234" and a NUL, 29
  // in all.
  add(FromHex("97"));
  add(Bytes(std::string("+447700900001/TYPE=SMSP:1234", 29)));
  add(FromHex("97"));
  add(Bytes(std::string("+447700900002/TYPE=SMSP:1234", 29)));
  // NowSeconds as a long integer: the length 4, then its octets with the highest first.
  add(FromHex("85 04 6B 49 D2 00"));
  add(Body());
  EXPECT_EQ(ToHex(pdu), ToHex(expected));
}

// With both flags set, WAPP wins over SMSP. The suffix is dropped for PLMN, and an empty one adds
// no colon.
TEST(MMSHeaderFix, ToFieldTypesAndSuffixes) {
  struct Case {
    bool wap, sms;
    const char* suffix;
    const char* text;
  } cases[] = {
      {false, false, "1234", "+1/TYPE=PLMN"},
      {true, false, "1234", "+1/TYPE=WAPP:1234"},
      {true, true, "", "+1/TYPE=WAPP"},
      {false, true, "", "+1/TYPE=SMSP"},
  };
  for (const Case& c : cases) {
    std::string field = MakeMMSToField("+1", c.wap, c.sms, c.suffix);
    EXPECT_EQ(field, std::string("\x97") + c.text + std::string(1, '\0')) << c.text;
  }
  EXPECT_EQ(MakeMMSToField("", false, false, ""), "");
  // An empty recipient or one that starts with a control character gives no field at all, not even
  // the code 0x97.
  EXPECT_EQ(MakeMMSToField("\x01x", false, false, ""), "");
  // A text whose first octet is 0x80 or above gets the quote octet 7F in front, so that a reader
  // does not take it for a binary value.
  EXPECT_EQ(MakeMMSToField("\xC3\xA9@x", false, false, ""), std::string("\x97\x7F\xC3\xA9@x/TYPE=PLMN") + '\0');
}

// Both the type change and the Date would apply here, yet neither may be left half done: without
// the field that ends the headers the PDU stays as it came.
TEST(MMSHeaderFix, WithoutContentTypeNothingChanges) {
  std::vector<uint8_t> pdu = FromHex("8C 84 98 54 31 00 8D 92");
  std::vector<uint8_t> before = pdu;
  MMSHeaderFixRequest request;
  request.MessageType = 0x80;
  request.NowSeconds = 1;
  EXPECT_EQ(FixMMSHeaderBlock(&pdu, request, nullptr), MMSHeaderFixResult::NoContentType);
  EXPECT_EQ(pdu, before);
}

TEST(MMSHeaderFix, RecipientsPastTheirBoundLeaveThePdu) {
  std::vector<uint8_t> pdu = SendRequest(true);
  std::vector<uint8_t> before = pdu;
  std::vector<std::string> recipients(41, "+447700900001");  // 41 fields of 25 octets: 1025
  MMSHeaderFixRequest request;
  request.MessageType = 0x80;
  // The request holds a pointer, so the resize below changes what the second call sees.
  request.Recipients = &recipients;
  EXPECT_EQ(FixMMSHeaderBlock(&pdu, request, nullptr), MMSHeaderFixResult::TooLarge);
  EXPECT_EQ(pdu, before);
  recipients.resize(40);  // 1000 octets
  // Works on the same pdu, which the refused call left whole.
  EXPECT_EQ(FixMMSHeaderBlock(&pdu, request, nullptr), MMSHeaderFixResult::Changed);
}

TEST(MMSHeaderFix, TheBodyAfterContentTypeIsNeverTouched) {
  // A body whose octets look like header fields.
  std::vector<uint8_t> pdu = FromHex("8C 80 98 41 00 84 A3 01 01 03 83 97 82 81");
  std::vector<std::string> recipients = {"a@b"};
  MMSHeaderFixRequest request;
  request.MessageType = 0x80;
  request.Recipients = &recipients;
  ASSERT_EQ(FixMMSHeaderBlock(&pdu, request, nullptr), MMSHeaderFixResult::Changed);
  EXPECT_TRUE(EndsWith(pdu, FromHex("84 A3 01 01 03 83 97 82 81")));
  // The field is 97, "a@b", 10 octets of "/TYPE=PLMN" and a NUL. The exact sum also shows that no
  // Date went in, NowSeconds being unset.
  EXPECT_EQ(pdu.size(), 14u + 15);  // one To field of 15 octets
}

}  // namespace
