// The PDU recipient lists and the route selection of [Recipients] values.
// PDUs come from tests/peers/mms_pdu.py and are first read by tshark.
#include "mmsc/connections/recipientlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mmsc/delivery/mms_pdu_support.h"

namespace {

// Checks which addresses GetMMSRecipientList collects from encoded PDUs, which type octet
// GetMMSMessageType reports and how a route name is matched against the VASP suffix of a
// recipient. ListOf gives the walk a begin and an end pointer into the vector and returns the
// filled list, so that the tests compare whole lists with their order. The tests share no state:
// each builds its own PDU or case table.
std::vector<std::string> ListOf(const std::vector<uint8_t>& pdu) {
  std::vector<std::string> list;
  GetMMSRecipientList(pdu.data(), pdu.data() + pdu.size(), &list);
  return list;
}

TEST(RecipientList, ToCcBccInOrderCutBeforeTheType) {
  std::vector<uint8_t> pdu = BuildMmsPdu(R"({"headers": [
      ["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"], ["X-Mms-MMS-Version", "1.2"],
      ["From", "+111/TYPE=PLMN"], ["To", "+222/TYPE=PLMN"], ["Cc", {"charset": "utf-8", "text": "a@b.example"}],
      ["Bcc", "x@y.example"], ["To", "+333/type=plmn"], ["Subject", "hi"],
      ["Content-Type", "application/vnd.wap.multipart.related"]],
      "parts": [{"content_type": "text/plain", "data": "To: +999"}]})");
  // The second To stands after the Bcc, so entries follow the header order and are not grouped by
  // kind. The "To: +999" in the text part must not become a recipient.
  EXPECT_EQ(ListOf(pdu), (std::vector<std::string>{"TO:+222", "CC:a@b.example", "BCC:x@y.example", "TO:+333"}));
  EXPECT_EQ(GetMMSMessageType(pdu.data(), pdu.size()), 0x80);
}

TEST(RecipientList, LongAndOddValues) {
  std::string long_address(700, '7');
  std::vector<uint8_t> pdu = BuildMmsPdu(R"({"headers": [
      ["X-Mms-Message-Type", "m-delivery-ind"], ["X-Mms-MMS-Version", "1.0"], ["Message-ID", "m1"],
      ["To", ")" + long_address + R"("]]})");
  // A To of a NUL alone and a Cc that begins with a token are passed over.
  for (uint8_t octet : {0x97, 0x00, 0x82, 0x81, 0x80}) pdu.push_back(octet);
  std::vector<std::string> list = ListOf(pdu);
  ASSERT_EQ(list.size(), 1u);
  // The limit covers the whole entry, the "TO:" prefix included, not the 700 digits alone.
  EXPECT_EQ(list[0].size(), kMmsRecipientEntryMax);
  EXPECT_EQ(list[0].substr(0, 6), "TO:777");
  EXPECT_EQ(GetMMSMessageType(pdu.data(), pdu.size()), 0x86);
  // Cut short anywhere, the walk stays inside the PDU.
  for (size_t cut = 0; cut < pdu.size(); ++cut) {
    std::vector<uint8_t> part(pdu.begin(), pdu.begin() + static_cast<std::ptrdiff_t>(cut));
    // The vector holds exactly cut octets, so a read past them would leave its storage. The list
    // is dropped, as only the bounds matter here.
    ListOf(part);
  }
  // Without any octets the type falls back to 0x80, the value that m-send-req gives too.
  EXPECT_EQ(GetMMSMessageType(nullptr, 0), 0x80);
}

TEST(RecipientList, RouteSelection) {
  struct Case {
    const char* value;
    const char* route;
    bool taken;
  } cases[] = {
      {"+111/TYPE=VASP:a:b", "a", true},   {"+111/TYPE=VASP:a:b", "B", true},
      {"+111/TYPE=VASP:a:b", "ab", false}, {"+111/TYPE=VASP:a:b", "c", false},
      {"+222/TYPE=VASP:c", "c", true},     {"+222/type=vasp:C", "c", true},
      {"+222/TYPE=PLMN", "c", false},      {"+222", "c", false},
      {"+222/TYPE=VASP:", "", false},      {"+222/TYPE=VASP::c:", "c", true},
  };
  for (const Case& c : cases) {
    // Names between the colons are compared whole and in any case: "a:b" takes "B" but not "ab".
    // Empty names never match, yet "VASP::c:" still finds c behind one.
    EXPECT_EQ(RecipientNamesRoute(c.value, c.route), c.taken) << c.value << " " << c.route;
  }
  EXPECT_TRUE(RecipientHasVaspRoute("+1/type=VASP:x"));
  EXPECT_FALSE(RecipientHasVaspRoute("+1/TYPE=PLMN"));
  EXPECT_EQ(RecipientAddress("+111/TYPE=VASP:a:b"), "+111");
  EXPECT_EQ(RecipientAddress("a@b.example"), "a@b.example");
}

}  // namespace
