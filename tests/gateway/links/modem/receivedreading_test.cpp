// Received PDUs read into what the gateway hands on, and the readers of
// storage answers and listings. The plain PDUs come from the fake modem's
// own 3GPP TS 23.040 builder and are read by the npm package node-pdu too,
// so the fields are compared with an independent codec; the edge cases are
// written out octet by octet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/links/modem/receivedreading.h"
#include "gateway/links/modem/storagetext.h"
#include "tests/support/testsupport.h"

namespace {

// 07 counts the octets that follow, 91 marks an international number, and each later octet holds
// two digits in swapped order: 13 56 reads 31 65. The F in the last octet F3 fills up the odd
// digit count.
const std::string kSmsc = "07911356131313F3";      // +31653131313
// Every octet has its digits swapped: 52 is year 25, 21 is hour 12, and the last one, 40, is 04
// quarters of an hour, so +0100.
const std::string kStamp = "52101021000040";       // 2025-01-01 12:00:00 +0100
const std::string kDischarge = "52101021005040";   // 2025-01-01 12:00:05 +0100

// The code is pasted into a Python one-liner and must not break its quoting. Only the first line
// of output is returned.
std::string RunPython(const std::string& code) {
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", "-c", "import sys; sys.path.insert(0, '" + std::string(OXEL_PEERS_DIR) + "'); import fake_modem as f; " + code});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

std::string NodePdu(const std::string& hex) {
  testsupport::ProcessResult r =
      testsupport::RunProcess({"node", std::string(OXEL_PEERS_DIR) + "/pdu_peer.js", "parse", hex});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Reads one value from flat JSON without spaces behind the colon. The 3 added to the key length
// skips its two quotes and the colon. A string ends at the next quote, with no regard to escapes,
// and a number at a comma or closing brace.
std::string Field(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<none>";
  at += key.size() + 3;
  if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
  return json.substr(at, json.find_first_of(",}", at) - at);
}

std::string Hex(const std::string& text) {
  std::string out;
  // The unsigned type matters: a negative char from a UTF-8 byte would index outside the digit
  // table.
  for (unsigned char c : text) {
    static const char* d = "0123456789ABCDEF";
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

ReceivedModemPdu Read(const std::string& hex, bool disable_check = false, bool alpha_bug = false) {
  ReceivedPduPolicy policy;
  policy.DisableInvalidStatusReportCheck = disable_check;
  policy.AlphaSenderAddressBug = alpha_bug;
  return ReceivedModemPdu(ReadReceivedModemPdu(hex.c_str(), policy));
}

TEST(ReceivedPdu, FakeModemPdusAgreeWithNodePdu) {
  struct Case {
    std::string sender, text;
  } cases[] = {{"+31628870634", "hello"}, {"0612345", "odd digits"}, {"Alpha", "from a name"},
               {"+4412", "\xE2\x82\xAC and {braces}"}, {"+4412", "\xD0\x9F\xD1\x80\xD0\xB8"}};
  for (const Case& c : cases) {
    // The text travels as hex, so braces and multi-byte characters cannot disturb the Python code.
    // The sender is pasted in as it is and must hold no quote or backslash.
    std::string hex = RunPython("print(f.build_deliver('" + c.sender + "', bytes.fromhex('" + Hex(c.text) +
                                "').decode('utf-8'))[0])");
    std::string peer = NodePdu(hex);
    ReceivedModemPdu r = Read(hex);
    ASSERT_EQ(r.Kind, ReceivedPduKind::Deliver) << hex;
    EXPECT_EQ(r.Smsc, "+31653131313");
    EXPECT_EQ(r.Smsc, Field(peer, "smsc"));
    EXPECT_EQ(r.Address, Field(peer, "address")) << hex;
    EXPECT_EQ(std::to_string(r.Dcs), Field(peer, "dcs"));
    if (r.Binary) {
      // UCS-2 goes on as hex of the user data.
      EXPECT_EQ(r.Dcs, 8);
      // These are the code points U+041F, U+0440 and U+0438 of the Cyrillic case. The euro sign
      // and braces stay in the other branch, as the GSM alphabet's extension table has them.
      EXPECT_EQ(r.Data, "041F04400438");
    } else {
      // The peer gives its text as hex, which also keeps quotes out of the value that Field has to
      // read.
      EXPECT_EQ(Hex(r.Data), Field(peer, "text")) << hex;
      EXPECT_EQ(r.Data, c.text);
    }
  }
  for (int status : {0, 0x21, 0x40}) {
    std::string hex = RunPython("print(f.build_report(7, '+31612345678', " + std::to_string(status) + ")[0])");
    std::string peer = NodePdu(hex);
    ReceivedModemPdu r = Read(hex);
    ASSERT_EQ(r.Kind, ReceivedPduKind::Report) << hex;
    EXPECT_EQ(r.Address, Field(peer, "address"));
    EXPECT_EQ(std::to_string(r.Reference), Field(peer, "reference"));
    EXPECT_EQ(std::to_string(r.Status), Field(peer, "status"));
  }
}

// The edge cases, each as the PDU's octets.
TEST(ReceivedPdu, EdgeCases) {
  // The recipient address (0B means 11 digits), the service centre time and the discharge time.
  // The status octet is left out, so that a case can append it or test a report that lacks it.
  const std::string report_tail = "0B911356214365F7" + kStamp + kDischarge;
  struct Case {
    const char* what;
    // The cases differ in single octets. In the packed text 61F1985C369F01, 56 bits hold eight
    // septets, the last one zero: TP-UDL 7 gives "abcdefg" and 8 adds "@", which is code 0. TP-UDL
    // C8 claims 200 septets, but five octets hold only five, so "hello" is read.
    std::string hex;
    // With the check off, the leading 06 is taken as the SMSC length. The field's type is then 07,
    // and 0B91135621 with swapped digits reads B019316512. The next octet is 43, whose low two
    // bits are 3, neither a deliver (0) nor a status report (2).
    bool disable_check, alpha_bug;
    ReceivedPduKind kind;
    // Kind and smsc are compared in every case, but an empty address or data means not compared.
    // The first alphanumeric case uses this for its data.
    std::string smsc, address, data;
  } cases[] = {
      {"report printed without SMSC field, check on", "0607" + report_tail + "00", false, false,
       ReceivedPduKind::Report, "", "+31651234567", ""},
      {"the same with the check off: its first seven octets are the SMSC field", "0607" + report_tail + "00", true,
       false, ReceivedPduKind::OtherType, "B019316512", "", ""},
      {"alphanumeric sender", kSmsc + "0409D041361C1D06" + "0000" + kStamp + "0568656C6C6F", false, false,
       ReceivedPduKind::Deliver, "+31653131313", "Alpha", ""},
      {"alphanumeric sender of a modem with the length fault, switch on",
       kSmsc + "0406D041361C1D06" + "0000" + kStamp + "05E8329BFD06", false, true, ReceivedPduKind::Deliver,
       "+31653131313", "Alpha", "hello"},
      {"type 0x81 has no plus", kSmsc + "040B811326880736F40000" + kStamp + "05E8329BFD06", false, false,
       ReceivedPduKind::Deliver, "+31653131313", "31628870634", "hello"},
      {"odd digit count drops the filler", kSmsc + "0405912143F50000" + kStamp + "05E8329BFD06", false, false,
       ReceivedPduKind::Deliver, "+31653131313", "+12345", "hello"},
      {"seven octets, TP-UDL 7", kSmsc + "04049121430000" + kStamp + "0761F1985C369F01", false, false,
       ReceivedPduKind::Deliver, "+31653131313", "+1234", "abcdefg"},
      {"seven octets, TP-UDL 8", kSmsc + "04049121430000" + kStamp + "0861F1985C369F01", false, false,
       ReceivedPduKind::Deliver, "+31653131313", "+1234", "abcdefg@"},
      {"TP-UDL beyond the data", kSmsc + "04049121430000" + kStamp + "C8E8329BFD06", false, false,
       ReceivedPduKind::Deliver, "+31653131313", "+1234", "hello"},
      {"8-bit data as hex", kSmsc + "04049121430004" + kStamp + "03FF0001", false, false,
       ReceivedPduKind::Deliver, "+31653131313", "+1234", "FF0001"},
      {"report cut after TP-DT", kSmsc + "0607" + report_tail, false, false, ReceivedPduKind::Undecodable,
       "+31653131313", "+31651234567", ""},
      {"address length 255", kSmsc + "04FF91214300", false, false, ReceivedPduKind::Undecodable, "+31653131313",
       "", ""},
      {"SMS-SUBMIT type", kSmsc + "0100", false, false, ReceivedPduKind::OtherType, "+31653131313", "", ""},
      {"non-hex tail ends the PDU", kSmsc + "04049121430000" + kStamp + "05E8329BFD06ZZ00", false, false,
       ReceivedPduKind::Deliver, "+31653131313", "+1234", "hello"},
      {"empty", "", false, false, ReceivedPduKind::Undecodable, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceivedModemPdu r = Read(c.hex, c.disable_check, c.alpha_bug);
    EXPECT_EQ(r.Kind, c.kind);
    EXPECT_EQ(r.Smsc, c.smsc);
    if (!c.address.empty()) {
      EXPECT_EQ(r.Address, c.address);
    }
    if (!c.data.empty()) {
      EXPECT_EQ(r.Data, c.data);
    }
  }
  // Without the switch the buggy modem's sender is read short and shifts
  // every field after it.
  ReceivedModemPdu shifted = Read(kSmsc + "0406D041361C1D06" + "0000" + kStamp + "05E8329BFD06");
  // The length 06 counts half octets, so only three of the five sender octets are taken as the
  // address, and 1D06 is read as the two fields behind it.
  EXPECT_NE(shifted.Address, "Alpha");
  // A message with a header goes on as hex, its header apart.
  ReceivedModemPdu udh = Read(kSmsc + "44049121430000" + kStamp + "0A050003AA020168656C6C");
  ASSERT_EQ(udh.Kind, ReceivedPduKind::Deliver);
  EXPECT_TRUE(udh.Binary);
  // TP-UDL 0A counts ten octets, six of header and four of data. The header's hex keeps its own
  // length octet 05.
  EXPECT_EQ(udh.Udh, "050003AA0201");
  EXPECT_EQ(udh.Data, "68656C6C");
}

TEST(ReceivedPdu, EveryCutAndTailIsAClearOutcome) {
  const std::string whole = kSmsc + "040B911326880736F40000" + kStamp + "05E8329BFD06";
  for (size_t n = 0; n <= whole.size(); ++n) {
    // The tail behind each cut checks that reading stops at the first character that is no hex
    // digit.
    ReceivedModemPdu r = Read(whole.substr(0, n) + "\r\nOK");
    EXPECT_EQ(r.PduText, whole.substr(0, n));
    // Up to TP-UDL; a single last digit is an octet of its own.
    bool complete = n >= whole.size() - 11;
    // The text has 64 digits and TP-UDL starts at offset 52, so 53 digits are enough for a
    // Deliver, even with the user data missing or cut.
    EXPECT_EQ(r.Kind, complete ? ReceivedPduKind::Deliver : ReceivedPduKind::Undecodable) << n;
  }
  // At most 1024 octets are read.
  std::string longest = kSmsc + "04049121430004" + kStamp + "FF" + std::string(4000, 'A');
  ReceivedModemPdu r = Read(longest);
  EXPECT_EQ(r.PduText.size(), 2048u);
  // Taken off are the SMSC field, the type octet, the address, the protocol and coding octets, the
  // time stamp and TP-UDL. That leaves 1001 octets, or 2002 digits, so 8-bit data is not held to
  // the 255 in TP-UDL.
  EXPECT_EQ(r.Data.size(), 2 * (1024 - 8 - 1 - 4 - 2 - 7 - 1));
}

TEST(ReceivedPdu, StatusTableAndTimes) {
  // Codes without a text of their own still get an outcome: 26 and 3F (hex) stay temporary, while
  // 03 and FF count as failed.
  struct Case {
    uint8_t status;
    ReportOutcome outcome;
    const char* text;
  } cases[] = {
      {0x00, ReportOutcome::Delivered, "(Delivered)"},
      {0x02, ReportOutcome::Delivered, "(Forwarded: Message replaced)"},
      {0x20, ReportOutcome::Temporary, "(Temp Error: Network Congestion)"},
      {0x25, ReportOutcome::Temporary, "(Temp Error: Error at receipient)"},
      {0x26, ReportOutcome::Temporary, "(Temp Error: Unknown error)"},
      {0x3F, ReportOutcome::Temporary, "(Temp Error: Unknown error)"},
      {0x40, ReportOutcome::Failed, "(Error: Remote Procedure Error)"},
      {0x49, ReportOutcome::Failed, "(Error: Message does not exist)"},
      {0x65, ReportOutcome::Failed, "(Error: Error at receipient)"},
      {0x03, ReportOutcome::Failed, "(Error: Message not Delivered)"},
      {0xFF, ReportOutcome::Failed, "(Error: Message not Delivered)"},
  };
  for (const Case& c : cases) {
    // Starting from Delivered, a temporary or failed row passes only if the call really writes the
    // outcome.
    ReportOutcome o = ReportOutcome::Delivered;
    EXPECT_STREQ(StatusReportStatusText(c.status, &o), c.text);
    EXPECT_EQ(o, c.outcome) << int(c.status);
  }
  SmsTimestampField t{{0x99, 0x21, 0x52, 0x32, 0x54, 0x95, 0x8A}};
  SmsTime a = ReadSmsTime(t);
  EXPECT_EQ(a.Year, 1999);
  EXPECT_EQ(a.Month, 12);
  EXPECT_EQ(a.Day, 25);
  EXPECT_EQ(a.Second, 59);
  // In 8A the low digit comes first: its top bit is the sign and its other bits are the tens, 2.
  // With the units 8 that makes -28 quarters, or seven hours behind.
  EXPECT_EQ(a.ZoneQuarters, -28);
  EXPECT_EQ(a.Key[2], 25);  // "%02X" of it is "19"
  t.Octets[0] = 0x97;
  // The octet 97 reads as year 79, which belongs to 2079, while 99 gave 1999 above.
  EXPECT_EQ(ReadSmsTime(t).Year, 2079);

  ReceivedModemPdu r = Read(kSmsc + "0607" + "0B911356214365F7" + kStamp + kDischarge + "00");
  ASSERT_EQ(r.Kind, ReceivedPduKind::Report);
  // An empty id becomes "unknown". Both dates stop at the minute, so the five seconds between the
  // two times do not show.
  EXPECT_EQ(ModemReceiptText(r, "", false),
            "id:unknown sub:001 dlvrd:001 submit date:2501011200 done date:2501011200 stat:DELIVRD err:000");
  // The descriptive form leaves out the id passed to it and gives full times.
  EXPECT_EQ(ModemReceiptText(r, "0A1B", true),
            "Report: +31651234567 SMSC: +31653131313 Submitted: 2025-01-01 12:00:00 +0100 Reported: 2025-01-01 "
            "12:00:05 +0100 Status: 00 (Delivered)");
  EXPECT_EQ(ModemReceiptFlags(ReportOutcome::Delivered), 12);
  EXPECT_EQ(ModemReceiptFlags(ReportOutcome::Failed), 36);
  r.Status = 0x46;
  // Outcome is a field of its own and does not follow Status, so both are set. The receipt prints
  // the status in hex, 0x46 as err:046.
  r.Outcome = ReportOutcome::Failed;
  EXPECT_EQ(ModemReceiptText(r, "GW1", false),
            "id:GW1 sub:001 dlvrd:000 submit date:2501011200 done date:2501011200 stat:REJECTD err:046");
  // A long descriptive text is cut at 160 with ")".
  r.Address = std::string(120, '9');
  std::string cut = DescribeStatusReport(r);
  EXPECT_EQ(cut.size(), 160u);
  EXPECT_EQ(cut.back(), ')');
}

TEST(StorageText, ListingEntries) {
  // A +CMGL in the middle of a line belongs to the message body. An entry without an index is
  // skipped, and so is a second entry with index 1: the first one is kept.
  std::string text_listing =
      "\r\n+CMGL: 1,\"REC UNREAD\",\"+31628870634\",,\"25/01/01,12:00:00+04\"\r\nfirst line\r\nsecond "
      "+CMGL: 9,x\r\n"
      "+CMGL: 2,\"REC UNREAD\",\"Bad\r\",,\"\"\r\nsecond\r\n"
      "+CMGL: ,\"REC UNREAD\",\"noindex\"\r\nskipped\r\n"
      "+CMGL: 1,\"REC UNREAD\",\"again\"\r\ntwice\r\n"
      "\r\nOK\r\n";
  std::vector<ListingEntry> e = ReadListing(text_listing.c_str(), true);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Index, 1u);
  EXPECT_EQ(e[0].Sender, "+31628870634");
  EXPECT_EQ(e[0].Body, "first line\r\nsecond +CMGL: 9,x");
  EXPECT_EQ(e[1].Index, 2u);
  // The stray CR inside the quotes is dropped from the sender.
  EXPECT_EQ(e[1].Sender, "Bad");

  std::string pdu_listing = "+CMGL: 3,0,,24\r\n\r\n0791ABCD\r\n+CMGL: 4,0,,24\r\nnot hex\r\nOK\r\n";
  e = ReadListing(pdu_listing.c_str(), false);
  ASSERT_EQ(e.size(), 2u);
  // The blank line between header and PDU is skipped.
  EXPECT_EQ(e[0].Body, "0791ABCD");
  // A listing line is not checked for hex; it is handed on as it stands.
  EXPECT_EQ(e[1].Body, "not hex");

  std::string many;
  for (int i = 1; i <= 3000; ++i) many += "+CMGL: " + std::to_string(i) + ",0,,3\r\n000000\r\n";
  many += "OK\r\n";
  e = ReadListing(many.c_str(), false);
  ASSERT_EQ(e.size(), 3000u);
  EXPECT_EQ(e.back().Index, 3000u);
  EXPECT_TRUE(ReadListing("+CMGL:", true).empty());
}

TEST(StorageText, OccupancyAndOfferedStorages) {
  // Each storage is a group of name, used and total, and the name may come without quotes.
  std::vector<StorageOccupancy> g = ReadStorageOccupancy("\r\n+CPMS: \"SM\",0,30,\"ME\",5,100,SR,1,9\r\n\r\nOK");
  ASSERT_EQ(g.size(), 3u);
  EXPECT_TRUE(g[0].Accepted);
  EXPECT_EQ(g[0].Name, "SM");
  EXPECT_EQ(g[0].Used, "0");
  EXPECT_EQ(g[1].Name, "ME");
  EXPECT_EQ(g[1].Used, "5");
  EXPECT_TRUE(g[2].Accepted);
  // A name that is not accepted still yields an entry with Accepted false, so a caller must look
  // at that field.
  EXPECT_FALSE(ReadStorageOccupancy("+CPMS: \"SMX\",1,2")[0].Accepted);
  EXPECT_TRUE(ReadStorageOccupancy("OK").empty());
  EXPECT_EQ(StorageSelectionEmpty("+CPMS: 0,30,0,30"), 1);
  // The 0 inside 10 must not pass for a count of zero.
  EXPECT_EQ(StorageSelectionEmpty("+CPMS: 10,30"), 0);
  EXPECT_EQ(NoStoragesOffered("\r\n+CPMS: (),(),()\r\nOK"), 1);
  EXPECT_EQ(NoStoragesOffered("\r\n+CPMS: (\"SM\"),(),()\r\nOK"), 0);
  // An answer without a +CPMS line does not count as an empty offer.
  EXPECT_EQ(NoStoragesOffered("\r\nOK"), 0);
}

}  // namespace
