// The CIMD2 frames the library writes, read back by tshark's cimd
// dissector; the frame decoder's handling of damaged frames; the CIMD
// character set.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/nk/cimdcodec.h"
#include "platform/nk/cimdmessages.h"
#include "tests/support/dissect.h"

namespace {

// Goes from arguments to a record, then to numbered parameters, then to an encoded frame. The
// result lacks STX and ETX, which the caller adds. ASSERT needs a void function, so EXPECT is used
// and a body comes back even after a failure.
std::string SubmitBody(const CimdSubmitArgs& args) {
  CimdSubmit record;
  std::string error;
  EXPECT_TRUE(MakeCimdSubmit(args, &record, &error)) << error;
  CimdFrame frame;
  frame.Operation = kCimdSubmit;
  frame.Packet = 5;
  EXPECT_TRUE(CimdParamsFromRecord(record, &frame.Params));
  std::string body;
  EXPECT_TRUE(EncodeCimdFrame(frame, &body));
  return body;
}

// One submit and the fields expected of it. An empty string means that tshark prints nothing for
// the parameter, so a case also shows what was left out.
struct SubmitCase {
  const char* name;
  CimdSubmitArgs args;
  // As tshark shows them.
  const char* destination;  // 021
  // A numeric sender travels in 023 and an alphanumeric one in 027; each case expects just one of
  // them.
  const char* originator;   // 023
  const char* alpha;        // 027
  const char* text;         // 033
  const char* binary;       // 034
  const char* udh;          // 032
  const char* dcs;          // 030
  const char* report;       // 056
};

// The long sender is cut before it is encoded: "Ox_el@Gateway" has 13 characters, the first eleven
// are "Ox_el@Gatew", and then "_" becomes "_--" and "@" becomes "_Oa", fifteen characters on the
// wire. In the UCS-2 case three Cyrillic letters become U+041F, U+0440 and U+0438, four hex digits
// apiece in 034.
const SubmitCase kCases[] = {
    {"text", {"1234", "358401234", 0, 0, "", "Hello", 0, 0}, "358401234", "1234", "", "Hello", "", "", "", ""},
    {"alphanumeric sender", {"Oxel", "358401234", 0, 0, "", "Hi", 0, 0}, "358401234", "", "Oxel", "Hi", "", "", "", ""},
    // Eleven characters at most, each in the CIMD set.
    {"long alphanumeric sender",
     {"Ox_el@Gateway", "358401234", 0, 0, "", "Hi", 0, 0},
     "358401234", "", "Ox_--el_OaGatew", "Hi", "", "", "", ""},
    {"binary with UDH",
     {"1234", "358401234", 0, 0xF5, "050003A10201", "0102FF", 0, 1},
     "358401234", "1234", "", "", "0102FF", "050003A10201", "0xf5", ""},
    {"UCS-2",
     {"1234", "358401234", 0, 8, "", "\xD0\x9F\xD1\x80\xD0\xB8", 0, 0},
     "358401234", "1234", "", "", "041F04400438", "", "0x08", ""},
    {"receipt asked", {"1234", "358401234", 0, 0, "", "R", 0x02, 0}, "358401234", "1234", "", "R", "", "", "", "62"},
    // tshark shows the combinations as the GSM characters they stand for,
    // in Latin-1 octets, and an extension character as ESC and its code.
    {"special characters",
     {"1234", "+358401234", 0, 0, "", "ab_c\xC3\xA9{", 0, 0},
     "+358401234", "1234", "", "ab_c\xE9\x1B(", "", "", "", ""},
};

class CimdSubmitFrames : public ::testing::TestWithParam<SubmitCase> {};

TEST_P(CimdSubmitFrames, TsharkReadsEveryParameter) {
  const SubmitCase& c = GetParam();
  const std::string body = SubmitBody(c.args);
  std::string error;
  // The values come back in the order of the names asked for, which the indexes below rely on.
  std::vector<std::string> v = testsupport::TsharkFields(
      "\x02" + body + "\x03", "cimd",
      {"cimd.opcode", "cimd.pnumber", "cimd.da", "cimd.oa", "cimd.aoi", "cimd.ud", "cimd.udb", "cimd.udh",
       "cimd.dcs", "cimd.srr", "cimd.chksum"},
      &error);
  ASSERT_EQ(v.size(), 11u) << error;
  EXPECT_EQ(v[0], "3");
  EXPECT_EQ(v[1], "5");
  EXPECT_EQ(v[2], c.destination);
  EXPECT_EQ(v[3], c.originator);
  EXPECT_EQ(v[4], c.alpha);
  EXPECT_EQ(v[5], c.text);
  EXPECT_EQ(v[6], c.binary);
  EXPECT_EQ(v[7], c.udh);
  EXPECT_EQ(v[8], c.dcs);
  EXPECT_EQ(v[9], c.report);
  // The checksum: the low byte of the sum from STX through the last TAB.
  unsigned sum = 2;
  // The last two characters are the checksum's own hex digits and stay out of the sum. With i + 2
  // on the left, a body shorter than two characters cannot make the unsigned size wrap around.
  for (size_t i = 0; i + 2 < body.size(); ++i) sum += static_cast<unsigned char>(body[i]);
  EXPECT_EQ(std::stoul(v[10], nullptr, 0), sum & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Cases, CimdSubmitFrames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SubmitCase>& info) {
                           std::string name;
                           // gtest takes only letters, digits and underscores in a test name, so
                           // "UCS-2" becomes "UCS_2".
                           for (const char* p = info.param.name; *p; ++p) name += isalnum(*p) ? *p : '_';
                           return name;
                         });

TEST(CimdDecoder, FaultsAreFoundAndNamed) {
  CimdFrame frame;
  frame.Operation = 53;
  frame.Packet = 7;
  frame.Params = {{21, "358401234"}, {60, "261217123852"}};
  std::string good;
  ASSERT_TRUE(EncodeCimdFrame(frame, &good));
  const CimdDecoded d = DecodeCimdFrame(good);
  ASSERT_EQ(d.Fault, CimdFault::None);
  EXPECT_EQ(d.Frame.Params, frame.Params);
  std::string bad_sum = good;
  // The new last character differs from the old one but is still a digit, so only the sum is
  // wrong, not the form of the frame.
  bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
  struct Row {
    std::string body;
    CimdFault fault;
    bool header_known;
  };
  // Packet number and parameter code need all three digits: "7" spoils the header, "21" only the
  // parameter. "XYZ" is longer than a two-digit checksum, so it is read as a parameter and fails
  // there.
  const Row rows[] = {
      {bad_sum, CimdFault::Checksum, true},
      {"53:007\t021:1\t", CimdFault::None, true},  // no checksum: taken
      {"53:7\t021:1\t", CimdFault::Header, false},
      {"", CimdFault::Header, false},
      {"53:007\t21:1\t", CimdFault::Parameter, true},
      {"53:007\t021:1\tXYZ", CimdFault::Parameter, true},
  };
  for (const Row& row : rows) {
    const CimdDecoded r = DecodeCimdFrame(row.body);
    EXPECT_EQ(r.Fault, row.fault) << row.body;
    EXPECT_EQ(r.HeaderKnown, row.header_known) << row.body;
  }
}

TEST(CimdEncoder, RefusesWhatCannotTravel) {
  CimdFrame frame;
  frame.Operation = 3;
  frame.Packet = 1;
  std::string body;
  // A tab ends a parameter on the wire, so one inside a value would cut that value short.
  frame.Params = {{33, "a\tb"}};
  EXPECT_FALSE(EncodeCimdFrame(frame, &body));
  frame.Params = {{33, std::string(17000, 'a')}};
  EXPECT_FALSE(EncodeCimdFrame(frame, &body));
  CimdSubmitArgs args;
  args.Recipient = "35x";
  CimdSubmit record;
  std::string error;
  EXPECT_FALSE(MakeCimdSubmit(args, &record, &error));
}

TEST(CimdCharacters, TextRoundTripsThroughTheCimdSet) {
  for (const char* text : {"Hello", "@ \xC2\xA3$\xC2\xA5\xC3\xA8\xC3\xA9 _ \xCE\x94 \xC3\x84\xC3\x96\xC3\x91\xC3\x9C\xC2\xA7",
                           "{}[]~\\^|\xE2\x82\xAC", "\"quoted\" \xC2\xA4 \xC2\xA1\xC2\xBF"}) {
    EXPECT_EQ(CimdTextToUtf8(Utf8ToCimdText(text)), text);
  }
  for (const char* text : {"", "a", "@", "ab"}) EXPECT_EQ(CimdTextToUtf8(Utf8ToCimdText(text)), text);
  EXPECT_EQ(Utf8ToCimdText("@"), "_Oa");
  // The euro sign is in the GSM extension table, so it is written in two parts: "_XX" for the
  // escape, then "e", its code there.
  EXPECT_EQ(Utf8ToCimdText("\xE2\x82\xAC"), "_XXe");
}

}  // namespace

namespace {

// The login, alive and logout the library sends, and its answers to the
// SMSC's messages, as tshark reads them.
TEST(CimdOtherFrames, TsharkReadsThem) {
  struct Row {
    int operation;
    std::vector<std::pair<int, std::string>> params;
    const char* user;
    const char* password;
    const char* error;
  };
  std::vector<std::pair<int, std::string>> login;
  // The login goes through its record, as a submit does; the other rows give their parameters
  // directly.
  ASSERT_TRUE(CimdParamsFromRecord(MakeCimdLogin("oxel", "pw"), &login));
  const Row rows[] = {
      {kCimdLogin, login, "oxel", "pw", ""},
      {kCimdAlive, {}, "", "", ""},
      {kCimdLogout, {}, "", "", ""},
      {kCimdDeliverMessageResponse, {}, "", "", ""},
      {kCimdDeliverStatusReportResponse, {{900, "9"}}, "", "", "9"},
      {kCimdNack, {{900, "2"}}, "", "", "2"},
  };
  for (const Row& row : rows) {
    CimdFrame frame;
    frame.Operation = row.operation;
    frame.Packet = 3;
    frame.Params = row.params;
    std::string body;
    ASSERT_TRUE(EncodeCimdFrame(frame, &body));
    std::string error;
    std::vector<std::string> v = testsupport::TsharkFields(
        "\x02" + body + "\x03", "cimd", {"cimd.opcode", "cimd.pnumber", "cimd.ui", "cimd.passwd", "cimd.errcode"},
        &error);
    ASSERT_EQ(v.size(), 5u) << error;
    EXPECT_EQ(v[0], std::to_string(row.operation));
    EXPECT_EQ(v[1], "3");
    EXPECT_EQ(v[2], row.user);
    EXPECT_EQ(v[3], row.password);
    EXPECT_EQ(v[4], row.error);
  }
}

}  // namespace
