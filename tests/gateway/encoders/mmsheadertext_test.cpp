// The MMS header text decoder and the body part walk, against PDUs built
// from the encapsulation rules by tests/peers/mms_fixtures.py and against
// Wireshark's mmse dissector reading the same octets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gateway/encoders/mmsheadertext.h"
#include "gateway/encoders/mmsparts.h"
#include "tests/gateway/encoders/encoders_support.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::TempDir;

// Hands the decoder an exact length and an empty string, so what comes back is the block's text
// alone. The return value is not looked at: a block that is cut or unreadable shows as fewer
// lines.
std::string Decode(const std::vector<uint8_t>& block) {
  std::string text;
  DecodeMMSHeadersToText(block.data(), static_cast<uint32_t>(block.size()), &text);
  return text;
}

// The fixtures, written once for the whole binary.
const TempDir& Fixtures() {
  // The lambda runs once, at the first use from whichever test comes first. The directory object
  // is never deleted, so the reference returned stays valid until the process ends.
  static TempDir* dir = [] {
    auto* d = new TempDir;
    testsupport::ProcessResult r =
        testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_fixtures.py", d->Path()});
    // Not fatal, as the ASSERT macros need a function that returns void. If the script fails, the
    // failure lands in the first test that asks for a fixture, and later ones fail at their file
    // reads.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return d;
  }();
  return *dir;
}

// The file is read as raw octets. A missing one is reported and the caller goes on with whatever
// was read.
std::vector<uint8_t> Fixture(const std::string& name) {
  std::string text;
  EXPECT_TRUE(testsupport::ReadFileText(Fixtures().File(name), &text)) << name;
  return std::vector<uint8_t>(text.begin(), text.end());
}

// ---- Against the dissector --------------------------------------------------------

// Our label -> the dissector's field (a field with two forms lists both).
const std::map<std::string, std::vector<std::string>>& FieldOfLabel() {
  // Keys are the labels exactly as the decoder writes them. A label that reaches the lookup in
  // ExpectSameAsDissector without an entry here fails the test, so a new field in a fixture needs
  // its line.
  static const std::map<std::string, std::vector<std::string>> map = {
      {"Message-type", {"mmse.message_type"}},
      {"Transaction-id", {"mmse.transaction_id"}},
      {"MMS-version", {"mmse.mms_version"}},
      {"Message-id", {"mmse.message_id"}},
      {"Date", {"mmse.date"}},
      {"From", {"mmse.from"}},
      {"To", {"mmse.to"}},
      {"Cc", {"mmse.cc"}},
      {"Bcc", {"mmse.bcc"}},
      {"Subject", {"mmse.subject"}},
      {"Message-class", {"mmse.message_class.id"}},
      {"Priority", {"mmse.priority"}},
      {"Delivery-report", {"mmse.delivery_report"}},
      {"Read-reply", {"mmse.read_report"}},
      {"Content-location", {"mmse.content_location"}},
      {"Status", {"mmse.status"}},
      {"X-Mms-Read-Status", {"mmse.read_status"}},
      {"Message-size", {"mmse.message_size"}},
      {"Expiry", {"mmse.expiry.rel", "mmse.expiry.abs"}},
      {"Delivery-time", {"mmse.delivery_time.rel", "mmse.delivery_time.abs"}},
      {"X-Mms-Retrieve-Status", {"mmse.retrieve_status"}},
      {"X-Mms-Retrieve-Text", {"mmse.retrieve_text"}},
      {"Response-status", {"mmse.response_status"}},
      {"Sender-visibility", {"mmse.sender_visibility"}},
      {"Report-allowed", {"mmse.report_allowed"}},
      {"X-Mms-Reply-Charging-Size", {"mmse.reply_charging_size"}},
      {"Content-type", {"content_type"}},
  };
  return map;
}

std::string Lower(std::string s) {
  // The cast keeps octets above 0x7F from reaching tolower as negative numbers, which it does not
  // accept.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Enumerated texts compared by their letters and digits, without case, an
// "Error-" in front or the British spelling ("Error-transient-message-not-
// found" is the dissector's "Transient: Message not found").
std::string Letters(const std::string& s) {
  // Both sides pass through here, so anything but letters and digits is invisible to the
  // comparison: "1.2" becomes "12". RetrieveConfAsText holds the exact punctuation.
  std::string out;
  for (char c : Lower(s))
    if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(c);
  // Only a leading "error" goes, and only after the filter, when its hyphen is already gone.
  if (out.rfind("error", 0) == 0) out.erase(0, 5);
  size_t at = out.find("recognised");
  if (at != std::string::npos) out.replace(at, 10, "recognized");
  return out;
}

// The dissector shows each octet outside ASCII as U+FFFD.
std::string AsDissectorShows(const std::string& raw) {
  std::string out;
  // Works by octet, not by character: a two-octet UTF-8 letter such as C3 BC becomes two U+FFFD,
  // each written as EF BF BD.
  for (unsigned char c : raw) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\xEF\xBF\xBD";
  return out;
}

// "=?cs?Q?text?=" -> the octets of text.
std::string UnQ(const std::string& word) {
  // The word must hold "?Q?". The 5 taken off the length is that marker and the closing "?=": in
  // "=?x?Q?ab?=" q is 3 and the size 10, so 2 characters are taken from position 6.
  size_t q = word.find("?Q?");
  std::string text = word.substr(q + 3, word.size() - q - 5);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An '=' without two characters after it is copied as it stands. An underscore is copied too,
    // since the decoder writes spaces as spaces.
    if (text[i] == '=' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      // Passes over the two hex digits; the loop steps over the '='.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// "Tue, 14 Nov 2023 22:13:20 GMT" -> "Nov 14, 2023 22:13:20.000000000 UTC".
std::string AsDissectorDate(const std::string& http_date) {
  // Room for the three letters that %3s reads and their NUL.
  char month[4] = "";
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  // The weekday is read with %*3s, which stores nothing and is not counted, so six conversions
  // make a full date. Anything else gives a text that no dissector date equals, and the comparison
  // fails with the input in view.
  if (std::sscanf(http_date.c_str(), "%*3s, %d %3s %d %d:%d:%d GMT", &day, month, &year, &h, &m, &s) != 6)
    return "unparsed " + http_date;
  char out[64];
  // The day has no leading zero while the clock parts have two digits, as the dissector prints
  // them.
  std::snprintf(out, sizeof out, "%s %d, %d %02d:%02d:%02d.000000000 UTC", month, day, year, h, m, s);
  return out;
}

struct Line {
  std::string field;
  std::string value;
};

// Runs the dissector script on a fixture and reads its output as one "field, tab, value" line per
// header, in PDU order. ExpectSameAsDissector relies on that order.
std::vector<Line> DissectorLines(const std::string& fixture) {
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", testsupport::PeersDir() + "/mmse_dissect.py", Fixtures().File(fixture)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    // The last line may come without a newline.
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(pos, end - pos);
    pos = end + 1;
    size_t tab = line.find('\t');
    // Splits at the first tab, so later tabs stay in the value; lines without a tab are passed
    // over.
    if (tab != std::string::npos) lines.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return lines;
}

// Decodes one fixture both ways and compares line by line at the same position. Order and number
// must therefore agree, and each kind of value is first brought to a form that both sides share.
void ExpectSameAsDissector(const std::string& fixture) {
  SCOPED_TRACE(fixture);
  std::vector<uint8_t> pdu = Fixture(fixture);
  std::vector<std::string> ours = testsupport::CrlfLines(Decode(pdu));
  std::vector<Line> theirs = DissectorLines(fixture);
  // An empty list means the dissector gave nothing to compare with. This and the size check are
  // fatal, because the loop indexes both lists together.
  ASSERT_FALSE(theirs.empty());
  ASSERT_EQ(ours.size(), theirs.size()) << Decode(pdu);
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(ours[i]);
    // The first ": " ends the label; colons later in the line, as in times and URLs, belong to the
    // value.
    size_t colon = ours[i].find(": ");
    ASSERT_NE(colon, std::string::npos);
    std::string label = ours[i].substr(0, colon);
    std::string value = ours[i].substr(colon + 2);
    const Line& peer = theirs[i];
    // Only the place of such a field is confirmed; our label and value are not compared.
    if (peer.field == "mmse.header.uint" || peer.field == "mmse.header.string") {
      // A field the dissector does not decode: it is there, in this place.
      EXPECT_TRUE(peer.value.find("ot decoded") != std::string::npos);
      continue;
    }
    if (peer.field == "mmse.ffheader") {
      // For a textual header the value must match exactly, but the label is not checked.
      EXPECT_EQ(value, peer.value);
      continue;
    }
    auto it = FieldOfLabel().find(label);
    ASSERT_NE(it, FieldOfLabel().end()) << "no dissector field for " << label;
    bool field_matches = false;
    // Expiry and Delivery-time list a relative and an absolute form, and either may match; the
    // branches below then choose the comparison by the form the dissector found.
    for (const std::string& f : it->second) field_matches |= f == peer.field;
    EXPECT_TRUE(field_matches) << label << " vs " << peer.field;
    if (peer.field.find(".rel") != std::string::npos) {
      // We write whole seconds: "3600" becomes "3600.000000000 seconds".
      EXPECT_EQ(value + ".000000000 seconds", peer.value);
    } else if (label == "Date" || peer.field.find(".abs") != std::string::npos) {
      EXPECT_EQ(AsDissectorDate(value), peer.value);
    } else if (label == "Subject") {
      // An encoded word is taken back to its octets first, because the dissector shows the raw
      // text: "Caf=E9" becomes "Caf" and the octet E9, then "Caf" and one U+FFFD. A subject
      // without the "=?" start is already raw.
      std::string raw = value.rfind("=?", 0) == 0 ? UnQ(value) : value;
      EXPECT_EQ(AsDissectorShows(raw), peer.value);
    } else if (label == "Content-type") {
      // Case is ignored but punctuation counts, so parameters must agree in order and separators.
      EXPECT_EQ(Lower(value), Lower(peer.value));
    } else {
      EXPECT_EQ(Letters(value), Letters(peer.value)) << value << " vs " << peer.value;
    }
  }
}

// Each of these five tests covers one fixture, so a difference is reported under the kind of PDU
// it belongs to.
TEST(MmsHeaderTextPeer, RetrieveConfMatchesTheDissector) { ExpectSameAsDissector("retrieve_conf.mms"); }
TEST(MmsHeaderTextPeer, DeliveryReportMatchesTheDissector) { ExpectSameAsDissector("delivery_ind.mms"); }
TEST(MmsHeaderTextPeer, ReadReportMatchesTheDissector) { ExpectSameAsDissector("read_orig_ind.mms"); }
TEST(MmsHeaderTextPeer, NotificationMatchesTheDissector) { ExpectSameAsDissector("notification_ind.mms"); }
TEST(MmsHeaderTextPeer, ManyFieldKindsMatchTheDissector) { ExpectSameAsDissector("mixed_headers.mms"); }

// Holds the exact output, including what the dissector comparison lets through: case, hyphens and
// the encoded form of the subject. Repeated fields keep one line each, in PDU order.
TEST(MmsHeaderText, RetrieveConfAsText) {
  EXPECT_EQ(Decode(Fixture("retrieve_conf.mms")),
            "Message-type: m-retrieve-conf\r\n"
            "Transaction-id: TID-0001\r\n"
            "MMS-version: 1.2\r\n"
            "Message-id: MSG-0001@mmsc\r\n"
            "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
            "From: +447700900111/TYPE=PLMN\r\n"
            "To: +447700900222/TYPE=PLMN\r\n"
            "To: +447700900333/TYPE=PLMN\r\n"
            "Cc: +447700900444/TYPE=PLMN\r\n"
            "Subject: =?iso-8859-1?Q?Caf=E9 =E0 la cr=E8me?=\r\n"
            "Message-class: Personal\r\n"
            "Priority: high\r\n"
            "Delivery-report: No\r\n"
            "Read-reply: Yes\r\n"
            "Content-location: http://mmsc.example/get?id=1\r\n"
            "Content-type: application/vnd.wap.multipart.related; type=application/smil; start=<smil>\r\n");
}

// ---- Edge cases, each a header block and its text -------------------------------

struct TextCase {
  // Also becomes the test's name, so two cases must still differ once spaces and signs have turned
  // into '_'.
  const char* name;
  // Where a field is skipped or unusual, a Transaction-id (98, a letter, 00) often follows it: its
  // line appears only if the decoder resumed at the right octet.
  const char* hex;
  // The whole output. A skipped field leaves no trace, a cut one ends the text after the lines
  // before it, and a text with a line break is shown up to the break.
  const char* text;
};

// In the relative time, 04 is the value length, 81 the relative token, and 02 0E 10 a two-octet
// integer: 14 * 256 + 16 = 3600. In the Q values, 02 is 1 more than the hundredths, giving 0.01,
// and 0B gives 0.10. The two octets 83 32 are 3 * 128 + 50 = 434, and above 100 the value less 100
// is thousandths, so 0.334. In the version 92, the low seven bits hold major 1 and minor 2; minor
// 15 means that none is given.
const TextCase kTextCases[] = {
    {"version 1.2", "8D 92", "MMS-version: 1.2\r\n"},
    {"version with minor 15", "8D 9F", "MMS-version: 1\r\n"},
    {"textual version skipped", "8D 31 2E 30 00 98 41 00", "Transaction-id: A\r\n"},
    {"relative delivery time", "87 04 81 02 0E 10", "Delivery-time: 3600\r\n"},
    {"absolute expiry", "88 06 80 04 65 53 F1 00", "Expiry: Tue, 14 Nov 2023 22:13:20 GMT\r\n"},
    {"unknown time token", "88 03 82 81 00 98 42 00", "Transaction-id: B\r\n"},
    {"utf-8 subject raw", "96 07 EA 47 72 C3 BC 65 00", "Subject: Gr\xC3\xBC" "e\r\n"},
    {"binary subject skipped", "96 80 98 43 00", "Transaction-id: C\r\n"},
    {"retrieve status then next field", "99 C1 98 44 00",
     "X-Mms-Retrieve-Status: Error-transient-message-not-found\r\nTransaction-id: D\r\n"},
    {"retrieve status number", "99 D0 98 44 00", "X-Mms-Retrieve-Status: 208\r\nTransaction-id: D\r\n"},
    {"store status then next", "A5 E4 98 45 00", "X-Mms-Store-Status: Error-permanent-mmbox-full\r\nTransaction-id: E\r\n"},
    {"content class number", "BA 90 98 46 00", "X-Mms-Content-Class: 144\r\nTransaction-id: F\r\n"},
    {"response status number", "92 90", "Response-status: 144\r\n"},
    {"unlisted enum writes nothing", "8F 85 98 47 00", "Transaction-id: G\r\n"},
    {"textual message class writes nothing", "8A 61 75 74 6F 00 98 48 00", "Transaction-id: H\r\n"},
    {"insert-address token", "89 01 81", "From: Insert-address-token\r\n"},
    {"from in a charset", "89 05 80 03 EA 41 00", "From: ?utf-8?A\r\n"},
    {"previously sent by", "A0 05 81 41 42 43 00", "X-Mms-Previously-Sent-By: 1,ABC\r\n"},
    {"previously sent date", "A1 06 82 04 65 53 F1 00", "X-Mms-Previously-Sent-Date: 2,Tue, 14 Nov 2023 22:13:20 GMT\r\n"},
    {"mm flags", "A4 05 80 61 62 63 00", "X-Mms-MM-Flags: Add-token,abc\r\n"},
    {"mbox totals", "AA 02 81 85", "X-Mms-Mbox-Totals: Size-total-token,5\r\n"},
    {"mbox quotas", "AC 04 80 02 01 F4", "X-Mms-Mbox-Quotas: Message-quota-token,500\r\n"},
    {"message count", "AD 02 01 F4", "X-Mms-Message-Count: 500\r\n"},
    {"textual header", "58 2D 41 00 76 00", "X-A: v\r\n"},
    {"textual header binary value", "58 2D 41 00 81", "X-A: \r\n"},
    {"binary unknown header skipped", "C5 81 98 49 00", "Transaction-id: I\r\n"},
    {"Q values", "84 0A 83 80 02 80 0B 80 83 32 81 EA",
     "Content-type: text/plain; Q=0.01; Q=0.10; Q=0.334; charset=utf-8\r\n"},
    {"content type name and filename", "84 0D 9E 85 61 2E 6A 00 86 62 2E 6A 00 90 00",
     "Content-type: image/jpeg; name=a.j; filename=b.j; secure\r\n"},
    {"content type token parameter", "84 06 83 78 00 79 7A 00", "Content-type: text/plain; x=yz\r\n"},
    {"content type ends the block", "84 83 98 4A 00", "Content-type: text/plain\r\n"},
    {"textual content type", "84 74 2F 78 00", "Content-type: t/x\r\n"},
    {"nested media skipped", "84 04 02 83 83 81", "Content-type: \r\n"},
    // Every read stays inside the block; the lines before remain.
    {"text without its NUL", "98 41 00 8B 41 42", "Transaction-id: A\r\n"},
    {"value length past the end", "98 41 00 89 10 80 41", "Transaction-id: A\r\n"},
    {"uintvar past the end", "98 41 00 89 1F 8F", "Transaction-id: A\r\n"},
    {"long integer past the end", "98 41 00 85 04 65", "Transaction-id: A\r\n"},
    {"field code alone", "98 41 00 8C", "Transaction-id: A\r\n"},
    {"empty block", "", ""},
    // No value starts a line of its own.
    {"line break in a text", "98 41 0D 0A 58 2D 51 6F 72 00", "Transaction-id: A\r\n"},
    {"line break in a textual header", "58 0A 41 00 76 0D 0A 00", "X: v\r\n"},
};

class MmsHeaderTextCase : public ::testing::TestWithParam<TextCase> {};

TEST_P(MmsHeaderTextCase, GivesItsText) {
  EXPECT_EQ(Decode(FromHex(GetParam().hex)), GetParam().text) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, MmsHeaderTextCase, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                           // googletest takes only letters, digits and underscores in a parameter
                           // name, so "version 1.2" becomes "version_1_2".
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(MmsHeaderText, EncodedWordTakesAtMost99SourceCharacters) {
  std::vector<uint8_t> block = {0x96, 0x1F, 0x00, 0x84};  // length fixed below
  std::string subject(150, 'a');
  subject[0] = static_cast<char>(0xE9);
  std::vector<uint8_t> value = {0x84};
  value.insert(value.end(), subject.begin(), subject.end());
  value.push_back(0);
  // 1F announces a length in uintvar form. The value is the charset octet, 150 characters and a
  // NUL, 152 in all: 152 >> 7 is 1, giving 81, and the low seven bits are 24, giving 18.
  block = {0x96, 0x1F, static_cast<uint8_t>(0x80 | (value.size() >> 7)), static_cast<uint8_t>(value.size() & 0x7F)};
  block.insert(block.end(), value.begin(), value.end());
  // E9 counts as one source character although it is written as three, so 98 of the 149 letters
  // follow it and the other 51 are dropped.
  EXPECT_EQ(Decode(block), "Subject: =?iso-8859-1?Q?=E9" + std::string(98, 'a') + "?=\r\n");
}

// ---- Body parts ---------------------------------------------------------------------

TEST(MmsBodyParts, FixturePartsAndTheirHeaders) {
  std::vector<uint8_t> pdu = Fixture("retrieve_conf.mms");
  std::vector<MmsBodyPart> parts;
  std::vector<std::string> data;
  uint32_t n = WalkMMSBodyParts(pdu.data(), static_cast<uint32_t>(pdu.size()), [&](const MmsBodyPart& p) {
    parts.push_back(p);
    // Copied with its length, since image data may hold NULs.
    data.emplace_back(reinterpret_cast<const char*>(p.data), p.data_length);
    return true;
  });
  // Fatal, because the checks below index six parts.
  ASSERT_EQ(n, 6u);
  for (size_t i = 0; i < 6; ++i) {
    std::string expected;
    ASSERT_TRUE(testsupport::ReadFileText(Fixtures().File("retrieve_conf.part" + std::to_string(i + 1)), &expected));
    EXPECT_EQ(data[i], expected) << "part " << i + 1;
    // Numbers start at 1, like the fixture's part files.
    EXPECT_EQ(parts[i].number, i + 1);
  }
  EXPECT_EQ(parts[0].content_type, "application/smil");
  EXPECT_EQ(parts[0].name_parameter, "pres.smil");
  // The content id keeps its angle brackets.
  EXPECT_EQ(parts[0].content_id, "<smil>");
  EXPECT_EQ(parts[1].content_type, "text/plain");
  EXPECT_EQ(parts[1].charset, "utf-8");
  EXPECT_EQ(parts[1].content_location, "hello.txt");
  // Headers without a field of their own are gathered as text, each ended by a bare newline, not a
  // CRLF.
  EXPECT_EQ(parts[1].extension_headers, "X-Origin: handset\n");
  EXPECT_EQ(parts[2].content_type, "image/jpeg");
  // A part without any name is still delivered, with these strings empty.
  EXPECT_TRUE(parts[2].name_parameter.empty() && parts[2].content_location.empty() && parts[2].content_id.empty());
  EXPECT_EQ(parts[3].content_id, "<photo1.gif>");
  // The path is kept whole; the walk does not reduce it to a file name.
  EXPECT_EQ(parts[4].content_location, "dir/sub/pic.gif");
}

TEST(MmsBodyParts, CutPduKeepsThePartsBefore) {
  std::vector<uint8_t> pdu = Fixture("retrieve_conf.mms");
  // Every cut: no read past it, and never more parts than whole ones.
  uint32_t last = 0;
  // Runs up to and including the full size, so the last round walks the whole PDU and must find
  // all six parts.
  for (size_t cut = 0; cut <= pdu.size(); ++cut) {
    // Each cut gets a vector of its own, so a read past it leaves the buffer instead of landing on
    // the rest of the PDU.
    std::vector<uint8_t> piece(pdu.begin(), pdu.begin() + static_cast<long>(cut));
    uint32_t n = WalkMMSBodyParts(piece.data(), static_cast<uint32_t>(piece.size()),
                                  [](const MmsBodyPart&) { return true; });
    // A longer piece may give at most one part fewer than the piece before. The test for 0 keeps
    // the unsigned subtraction from wrapping to 4294967295.
    EXPECT_GE(n, last > 0 ? last - 1 : 0) << cut;
    EXPECT_LE(n, 6u);
    last = n;
  }
  EXPECT_EQ(last, 6u);
}

TEST(MmsBodyParts, ManyEmptyPartsAndLengthsPastTheEnd) {
  // The count 80 00 is a 0 written in two octets, yet all the parts below are walked: the end of
  // the PDU decides, not the count.
  std::vector<uint8_t> pdu = {0x8C, 0x84, 0x84, 0xA3, 0x80, 0x00};  // count (ignored)
  for (int i = 0; i < 100000; ++i) {
    pdu.push_back(0x00);  // no headers
    pdu.push_back(0x00);  // no data
  }
  uint32_t n = WalkMMSBodyParts(pdu.data(), static_cast<uint32_t>(pdu.size()), [](const MmsBodyPart& p) {
    // No assertion looks at the parts themselves; a part that is not empty could show only through
    // the returned count.
    return p.data_length == 0 && p.content_type.empty();
  });
  EXPECT_EQ(n, 100000u);
  // A part whose data would end past the PDU ends the walk; sums that wrap
  // around too.
  std::vector<uint8_t> bad = {0x84, 0xA3, 0x02, 0x01, 0x01, 0x9E, 0x41, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x9E};
  std::vector<uint32_t> lengths;
  WalkMMSBodyParts(bad.data(), static_cast<uint32_t>(bad.size()), [&](const MmsBodyPart& p) {
    lengths.push_back(p.data_length);
    return true;
  });
  // The first part has data length 1. The second gives 8F FF FF FF 7F, which is 4294967295: added
  // to an offset in 32 bits it would wrap to a small number and seem to fit, so the check must not
  // rely on such a sum.
  EXPECT_EQ(lengths, std::vector<uint32_t>{1});
  // No Content-Type field: no body.
  std::vector<uint8_t> headers_only = {0x8C, 0x84, 0x98, 0x41, 0x00};
  // The 84 in this block is the value of the message type, so the search has to step from field to
  // field and not look for the octet alone.
  EXPECT_EQ(FindMMSBody(headers_only.data(), static_cast<uint32_t>(headers_only.size())), nullptr);
}

}  // namespace
