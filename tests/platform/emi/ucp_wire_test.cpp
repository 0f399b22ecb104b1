// The UCP/EMI frames the library writes, read back by two outside decoders
// (Kannel's decode_emimsg and tshark's ucp dissector), and the frame
// decoder's handling of damaged frames.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/emi/ucpcodec.h"
#include "platform/emi/ucpmessages.h"
#include "tests/platform/emi/decode_emimsg.h"
#include "tests/support/dissect.h"
#include "tests/support/testsupport.h"

namespace {

// Gives the frame without STX and ETX, the form decode_emimsg and DecodeUcpFrame take. It returns
// a value, so it can only use EXPECT: a failed encoding is reported and the test goes on.
std::string Body(int trn, int ot, const std::vector<std::string>& fields) {
  UcpFrame frame;
  frame.Trn = trn;
  frame.Kind = 'O';
  frame.Ot = ot;
  frame.Fields = fields;
  std::string body;
  EXPECT_TRUE(EncodeUcpFrame(frame, &body));
  return body;
}

// Takes the arguments the library's way: into a record, then into its fields, then into a frame of
// operation 51 with transaction number 7.
std::string SubmitBody(const UcpSubmitArgs& args) {
  UcpMessage5x record;
  std::string error;
  EXPECT_TRUE(MakeUcpSubmit(args, &record, &error)) << error;
  std::vector<std::string> fields;
  EXPECT_TRUE(UcpFieldsFromRecord(record, &fields));
  return Body(7, 51, fields);
}

// Takes off one pair of single quotes, so that '3' compares equal to 3. A value without both
// quotes comes back as it is.
std::string Unquote(std::string value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
  return value;
}

// One submit and what both decoders should show for it. An empty string expects an empty field.
struct SubmitCase {
  const char* name;
  UcpSubmitArgs args;
  // As the outside decoders show them.
  const char* adc;
  // An international sender loses its plus sign; an alphanumeric one is packed: the four letters
  // of Oxel take 28 bits, seven hex digits, hence the leading 07.
  const char* oadc;
  // Tells how to read the sender: 1139 for international, 5039 for alphanumeric, empty for a plain
  // number.
  const char* otoa;
  const char* mt;
  // The length of the data in bits, given for MT 4 only: 0102FF is three bytes, so 24, and three
  // UCS-2 letters are 48.
  const char* nb;
  // Items of type, length and data: 01 06 050003A10201 carries the UDH and 02 01 F5 the data
  // coding.
  const char* xser;
  const char* nrq;
  // Which notifications are asked for: flag 0x02 gives 7 and flag 0x40 gives 2, both with NRq 1.
  const char* nt;
  const char* msg;  // decode_emimsg's AMSG for MT 3, else the hex TMSG
  // tshark's items of XSer: their types and their data.
  const char* xser_types;
  const char* xser_data;
};

const SubmitCase kCases[] = {
    {"text", {"1234", "0612345678", 0, 0, "", "Hello", 0, 0}, "0612345678", "1234", "", "3", "", "", "", "", "Hello", "", ""},
    {"alphanumeric sender",
     {"Oxel", "0612345678", 0, 0, "", "Hi", 0, 0},
     "0612345678", "074F7C990D", "5039", "3", "", "", "", "", "Hi", "", ""},
    {"international sender and recipient",
     {"+447911123456", "+33612345678", 0, 0, "", "x", 0, 0},
     "0033612345678", "447911123456", "1139", "3", "", "", "", "", "x", "", ""},
    {"binary with UDH",
     {"1234", "0612345678", 0, 0xF5, "050003A10201", "0102FF", 0, 1},
     "0612345678", "1234", "", "4", "24", "0106050003A102010201F5", "", "", "0102FF", "0x01,0x02", "050003A10201,F5"},
    {"UCS-2",
     {"1234", "0612345678", 0, 8, "", "\xD0\x9F\xD1\x80\xD0\xB8", 0, 0},
     "0612345678", "1234", "", "4", "48", "020108", "", "", "041F04400438", "0x02", "08"},
    {"receipt asked", {"1234", "0612345678", 0, 0, "", "R", 0x02, 0}, "0612345678", "1234", "", "3", "", "", "1", "7", "R", "", ""},
    {"failure receipt asked",
     {"1234", "0612345678", 0, 0, "", "F", 0x40, 0},
     "0612345678", "1234", "", "3", "", "", "1", "2", "F", "", ""},
};

// Holds no state; it lets the two tests below run over the same cases, one for each outside
// decoder.
class UcpSubmitFrames : public ::testing::TestWithParam<SubmitCase> {};

TEST_P(UcpSubmitFrames, DecodeEmimsgReadsEveryField) {
  const SubmitCase& c = GetParam();
  const std::string body = SubmitBody(c.args);
  std::map<std::string, std::string> fields = DecodeEmimsg(body);
  ASSERT_FALSE(fields.empty()) << "decode_emimsg refused " << body;
  // Only the first two characters count, as the operation's number may have text after it. A name
  // that was not shown reads as "" through operator[], like an empty field.
  EXPECT_EQ(fields["OPERATION"].substr(0, 2), "51");
  EXPECT_EQ(fields["E50_ADC"], c.adc);
  EXPECT_EQ(fields["E50_OADC"], c.oadc);
  EXPECT_EQ(fields["E50_OTOA"], c.otoa);
  EXPECT_EQ(fields["E50_MT"], c.mt);
  EXPECT_EQ(fields["E50_NB"], c.nb);
  EXPECT_EQ(fields["E50_XSER"], c.xser);
  EXPECT_EQ(fields["E50_NRQ"], c.nrq);
  EXPECT_EQ(fields["E50_NT"], c.nt);
  // Text comes back decoded in AMSG, other data as hex in NMSG.
  EXPECT_EQ(std::string(c.mt) == "3" ? fields["E50_AMSG"] : fields["E50_NMSG"], c.msg);
}

TEST_P(UcpSubmitFrames, TsharkReadsEveryField) {
  const SubmitCase& c = GetParam();
  const std::string body = SubmitBody(c.args);
  std::string error;
  std::vector<std::string> v = testsupport::TsharkFields(
      "\x02" + body + "\x03", "ucp",
      {"ucp.hdr.OT", "ucp.hdr.LEN", "ucp.parm.AdC", "ucp.parm.OTOA", "ucp.parm.MT", "ucp.parm.NB", "ucp.parm.NRq",
       "ucp.parm.NT", "ucp.parm.OAdC", "ucp.xser.service", "ucp.xser.data"},
      &error);
  // Has to stop the test here, since the lines below index v without a check.
  ASSERT_EQ(v.size(), 11u) << error;
  EXPECT_EQ(v[0], "51");
  // The length field leaves out STX and ETX, so it equals the size of the body.
  EXPECT_EQ(v[1], std::to_string(body.size()));
  EXPECT_EQ(v[2], c.adc);
  EXPECT_EQ(v[3], c.otoa);
  EXPECT_EQ(Unquote(v[4]), c.mt);
  EXPECT_EQ(v[5], c.nb);
  EXPECT_EQ(Unquote(v[6]), c.nrq);
  EXPECT_EQ(Unquote(v[7]), c.nt);
  EXPECT_EQ(v[8], c.oadc);
  EXPECT_EQ(v[9], c.xser_types);
  EXPECT_EQ(v[10], c.xser_data);
}

INSTANTIATE_TEST_SUITE_P(Cases, UcpSubmitFrames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SubmitCase>& info) {
                           // gtest takes only letters, digits and underscores in a test name, so
                           // "UCS-2" becomes "UCS_2". Two cases must not end up with the same
                           // name.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) name += isalnum(*p) ? *p : '_';
                           return name;
                         });

TEST(UcpLoginFrame, DecodeEmimsgReadsTheLogin) {
  std::vector<std::string> fields;
  ASSERT_TRUE(UcpFieldsFromRecord(MakeUcpLogin("oxeluser", "Pa55"), &fields));
  std::map<std::string, std::string> shown = DecodeEmimsg(Body(1, 60, fields));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown["E60_OADC"], "oxeluser");
  EXPECT_EQ(shown["E60_OTON"], "6");
  EXPECT_EQ(shown["E60_ONPI"], "5");
  EXPECT_EQ(shown["E60_STYP"], "1");
  // The password travels as hex; decode_emimsg shows it as text again.
  EXPECT_EQ(shown["E60_PWD"], "Pa55");
  EXPECT_EQ(shown["E60_VERS"], "0100");
}

TEST(UcpAlertFrame, DecodeEmimsgReadsTheEnquireLink) {
  std::vector<std::string> fields;
  ASSERT_TRUE(UcpFieldsFromRecord(MakeUcpAlert("oxeluser"), &fields));
  std::map<std::string, std::string> shown = DecodeEmimsg(Body(2, 31, fields));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown["OPERATION"].substr(0, 2), "31");
}

// An enquire link and damaged copies of it.
TEST(UcpDecoder, FaultsAreFoundAndNamed) {
  // The body starts with 03/00026, so index 7 is the last digit of the length.
  const std::string good = Body(3, 31, {"0600", "0539"});
  ASSERT_EQ(DecodeUcpFrame(good).Fault, UcpFault::None);
  struct Row {
    std::string body;
    UcpFault fault;
    bool trn_known;
  };
  std::string bad_sum = good;
  // Puts in a digit that differs from the old one in either case, so the checksum cannot stay
  // right by chance.
  bad_sum[bad_sum.size() - 1] = bad_sum.back() == '0' ? '1' : '0';
  std::string bad_length = good;
  // 00026 becomes 00029. The checksum no longer fits either, so the expected Length also shows
  // that the length is checked first.
  bad_length[7] = bad_length[7] == '9' ? '8' : '9';
  // The transaction number counts as known once two digits and a slash open the body, whatever is
  // wrong after them, so that a refusal can still quote it.
  const Row rows[] = {
      {bad_sum, UcpFault::Checksum, true},
      {bad_length, UcpFault::Length, true},
      {"", UcpFault::Short, false},
      {"03/00013/O/31", UcpFault::Short, true},
      {"03/00019/O/31/5F", UcpFault::Length, true},
      {"3/00019/O/31/////5F", UcpFault::Header, false},
      {"03/000x9/O/31///5F", UcpFault::Header, true},
  };
  for (const Row& row : rows) {
    const UcpDecoded d = DecodeUcpFrame(row.body);
    EXPECT_EQ(d.Fault, row.fault) << row.body;
    EXPECT_EQ(d.TrnKnown, row.trn_known) << row.body;
  }
}

TEST(UcpEncoder, RefusesWhatCannotTravel) {
  UcpFrame frame;
  frame.Trn = 1;
  frame.Ot = 51;
  std::string body;
  // A slash separates fields, so one inside a field would be read as two fields.
  frame.Fields = {"06/12"};
  EXPECT_FALSE(EncodeUcpFrame(frame, &body));
  // 20000 would still fit the five digits of the length, so the refusal comes from a lower limit
  // on the frame.
  frame.Fields = {std::string(20000, 'A')};
  EXPECT_FALSE(EncodeUcpFrame(frame, &body));
  frame.Fields = {"0612"};
  // The number has two digits on the wire, so 99 is the highest. The field is valid again, to
  // leave the number as the only fault.
  frame.Trn = 100;
  EXPECT_FALSE(EncodeUcpFrame(frame, &body));
  UcpSubmitArgs args;
  args.Recipient = "06x12";
  UcpMessage5x record;
  std::string error;
  EXPECT_FALSE(MakeUcpSubmit(args, &record, &error));
  // A good recipient again, so that the G, which is no hex digit, is what gets refused.
  args.Recipient = "0612";
  args.Binary = 1;
  args.Data = "0G";
  EXPECT_FALSE(MakeUcpSubmit(args, &record, &error));
}

TEST(UcpText, IraHexRoundTripsForTheGsmAlphabet) {
  // In the GSM alphabet @ has the code 0 and the euro sign takes an escape and a second code, two
  // cases a plain copy of bytes would lose.
  for (const char* text : {"", "H", "Hi", "Hello world", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC 5 @ \xC2\xA3"}) {
    EXPECT_EQ(IraHexToUtf8(Utf8ToIraHex(text)), text);
  }
  // Pins one result: two conversions with the same mistake would still pass the round trip.
  EXPECT_EQ(Utf8ToIraHex("Hi"), "4869");
}

TEST(UcpAddresses, AlphanumericOriginatorRoundTrips) {
  // The last two have exactly eleven characters, the longest that come back whole; substr leaves
  // each text here as it is.
  for (const char* text : {"Oxel", "A", "Gateway1234", "Hello World"}) {
    EXPECT_EQ(DecodeUcpAlphanumericAddress(EncodeUcpAlphanumericAddress(text)), std::string(text).substr(0, 11));
  }
}

}  // namespace

namespace {

// The judge itself: decode_emimsg refuses a frame whose checksum or length
// is wrong, so a frame it reads had both right.
TEST(UcpJudge, DecodeEmimsgRefusesBadChecksumsAndLengths) {
  const std::string good = Body(3, 31, {"0600", "0539"});
  // Comes first because an empty map means a refusal: if the good frame were refused too, the two
  // checks below would prove nothing.
  ASSERT_FALSE(DecodeEmimsg(good).empty());
  std::string bad_sum = good;
  bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
  EXPECT_TRUE(DecodeEmimsg(bad_sum).empty());
  std::string bad_length = good;
  bad_length[7] = bad_length[7] == '9' ? '8' : '9';
  EXPECT_TRUE(DecodeEmimsg(bad_length).empty());
}

}  // namespace
