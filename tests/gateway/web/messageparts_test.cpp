// The encoding and splitting rules of a plain send request: which texts stay
// one message, where long text, Unicode and binary messages are cut, the
// headers each part carries, and the messages that are refused.

#include "gateway/web/messageparts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/gsm7.h"

namespace {

constexpr uint8_t kReference = 0x2A;
// Passed as the builder's source of references, so that expected headers can be spelled out with
// 2A.
uint8_t FixedReference() { return kReference; }
// Shared by all tests that pass CountedReference, so each has to set it to 0 before it counts.
int g_draws = 0;
uint8_t CountedReference() {
  ++g_draws;
  // Differs from kReference, so a header shows which of the two sources it came from.
  return 0x11;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// One request, the settings it is split under, and the expected result. udhs and data_lengths run
// in parallel, one entry a part, and must be equally long, since the test walks both with one
// index.
struct SplitCase {
  const char* name;
  std::string text;
  int binary;
  std::string udh;
  // The scheme the request asks for; written_dcs is the one the message ends up with, which
  // differs for Unicode and when LongTextDCS applies.
  uint8_t dcs;
  MessageSplitSettings settings;
  MessageShape shape;
  std::vector<std::string> udhs;     // the header of each part
  std::vector<size_t> data_lengths;  // hex digits (or characters) of each part
  uint8_t written_dcs;
  int written_binary;
  const char* log_kind;
  // Units that did not fit and were left out, such as 1100 - 1023 = 77 characters or 71 - 70 = 1
  // Unicode unit.
  uint32_t dropped;
};

MessageSplitSettings With(bool as_is, bool alt, bool ref16, uint8_t long_dcs = 0) {
  MessageSplitSettings s;
  s.SendLongMessagesAsIs = as_is;
  s.AltLongText = alt;
  s.ConcatRef16Bit = ref16;
  s.LongTextDCS = long_dcs;
  return s;
}

// Packed septets behind a header of h octets: ceil((fill + 7n) / 8) octets.
size_t PackedDigits(size_t septets, int header_octets) {
  // Eight bits leave a remainder of 1 when divided by 7, so the header's bits past a septet
  // boundary equal its octets modulo 7. Six octets need 1 fill bit, seven need none.
  int phase = header_octets % 7;
  size_t fill = phase ? 7 - phase : 0;
  // Adding 7 before the division rounds up to whole octets. For 153 septets behind 6 octets: (1 +
  // 1071 + 7) / 8 = 134 octets, 268 digits, which with the 12 header digits make exactly 280.
  return 2 * ((fill + 7 * septets + 7) / 8);
}

const std::string kCyrillic = "\xD0\x96";  // one UCS-2 unit outside the GSM alphabet
const std::string kEuro = "\xE2\x82\xAC";  // two septets: escape and its code

// The cuts follow from 140 octets a message. A 6-octet header leaves 134 octets: 153 septets, 67
// Unicode units or 268 hex digits. A 7-octet header leaves 133: 152 septets, 66 units or 266
// digits. The alternative form spends one more octet on the CR and packs from an octet boundary.
// With 16-bit references that leaves 132 octets, enough for 150 septets (1050 bits) but not for
// 151 (1057 bits). A kept port element widens the header to 12 octets and leaves 256 digits.
std::vector<SplitCase> Cases() {
  const MessageSplitSettings plain = With(false, false, false);
  return {
      {"160 septets stay one text message", std::string(160, 'a'), 0, "", 0, plain, MessageSingle, {""},
       {160}, 0, 0, "Text", 0},
      {"161 septets make two parts of 153 and 8", std::string(161, 'a'), 0, "", 0, With(false, false, false, 0xF1),
       MessageLongText, {"0500032A0201", "0500032A0202"}, {PackedDigits(153, 6), PackedDigits(8, 6)}, 0xF1, 1,
       "LongText", 0},
      {"the request's DCS wins over LongTextDCS", std::string(161, 'a'), 0, "", 0x10, With(false, false, false, 0xF1),
       MessageLongText, {"0500032A0201", "0500032A0202"}, {PackedDigits(153, 6), PackedDigits(8, 6)}, 0x10, 1,
       "LongText", 0},
      {"a euro sign counts two septets", std::string(159, 'a') + kEuro, 0, "", 0, plain, MessageLongText,
       {"0500032A0201", "0500032A0202"}, {PackedDigits(153, 6), PackedDigits(8, 6)}, 0, 1, "LongText", 0},
      {"an escape pair is never cut between parts", std::string(152, 'a') + kEuro + "bbbbbbb", 0, "", 0, plain,
       MessageLongText, {"0500032A0201", "0500032A0202"}, {PackedDigits(152, 6), PackedDigits(9, 6)}, 0, 1,
       "LongText", 0},
      {"16-bit references: 152 septets a part", std::string(161, 'a'), 0, "", 0, With(false, false, true),
       MessageLongText, {"060804002A0201", "060804002A0202"}, {PackedDigits(152, 7), PackedDigits(9, 7)}, 0, 1,
       "LongText", 0},
      {"alternative long text: a CR octet, then 152 septets", std::string(161, 'a'), 0, "", 0,
       With(false, true, false), MessageLongText, {"0500032A0201", "0500032A0202"},
       {2 + PackedDigits(152, 0), 2 + PackedDigits(9, 0)}, 0, 1, "LongText", 0},
      {"alternative long text with 16-bit references stays within 140 octets", std::string(161, 'a'), 0, "", 0,
       With(false, true, true), MessageLongText, {"060804002A0201", "060804002A0202"},
       {2 + PackedDigits(150, 0), 2 + PackedDigits(11, 0)}, 0, 1, "LongText", 0},
      {"71 Unicode units make 67 and 4", Repeat(kCyrillic, 71), 0, "", 0, plain, MessageUnicode,
       {"0500032A0201", "0500032A0202"}, {67 * 4, 4 * 4}, 0x08, 1, "Binary", 0},
      {"71 Unicode units with 16-bit references make 66 and 5", Repeat(kCyrillic, 71), 0, "", 0xF5,
       With(false, false, true), MessageUnicode, {"060804002A0201", "060804002A0202"}, {66 * 4, 5 * 4}, 0xFD, 1,
       "Binary", 0},
      {"70 Unicode units stay one part", Repeat(kCyrillic, 70), 0, "", 0, plain, MessageUnicode, {""}, {70 * 4},
       0x08, 1, "Binary", 0},
      {"sent as is, a Unicode text keeps 70 units", Repeat(kCyrillic, 71), 0, "", 0, With(true, false, false),
       MessageUnicode, {""}, {70 * 4}, 0x08, 1, "Binary", 1},
      {"sent as is, a long GSM text stays one message", std::string(300, 'a'), 0, "", 0, With(true, false, false),
       MessageSingle, {""}, {300}, 0, 0, "Text", 0},
      {"a single message is cut to 1023 characters", std::string(1100, 'a'), 0, "", 0, With(true, false, false),
       MessageSingle, {""}, {1023}, 0, 0, "Text", 77},
      {"binary data of 280 digits with no header is one message", std::string(280, '1'), 1, "", 0xF5, plain,
       MessageSingle, {""}, {280}, 0xF5, 1, "Binary", 0},
      {"binary data and header up to 280 digits is one message", std::string(266, '1'), 1, "0605040B8423F0", 0xF5,
       plain, MessageSingle, {"0605040B8423F0"}, {266}, 0xF5, 1, "Binary", 0},
      {"long binary keeps the port element behind the new concatenation element", std::string(300, '1'), 1,
       "0605040B8423F0", 0xF5, plain, MessageLongBinary, {"0B00032A020105040B8423F0", "0B00032A020205040B8423F0"},
       {256, 44}, 0xF5, 1, "Binary", 0},
      {"long binary drops the request's own concatenation element", std::string(300, '1'), 1, "0500030A0301", 0x04,
       plain, MessageLongBinary, {"0500032A0201", "0500032A0202"}, {268, 32}, 0x04, 1, "Binary", 0},
      {"long binary with 16-bit references", std::string(300, '1'), 1, "0608040A0A0301", 0x04,
       With(false, false, true), MessageLongBinary, {"060804002A0201", "060804002A0202"}, {266, 34}, 0x04, 1,
       "Binary", 0},
  };
}

TEST(MessageParts, SplittingRules) {
  for (const SplitCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<char> text(c.text.begin(), c.text.end());
    // The builder gets the size of the whole buffer, not the length of the text. The zero padding
    // marks where the text ends.
    text.resize(16384, '\0');
    SMSMessageParts parts;
    char error[200];
    ASSERT_EQ(BuildSMSMessageParts(text.data(), text.size(), c.binary, c.udh.c_str(), c.dcs, c.settings,
                                   FixedReference, &parts, error, sizeof error),
              1)
        << error;
    EXPECT_EQ(parts.Shape, c.shape);
    EXPECT_EQ(parts.DCS, c.written_dcs);
    EXPECT_EQ(parts.Binary, c.written_binary);
    EXPECT_STREQ(parts.LogKind, c.log_kind);
    EXPECT_EQ(parts.DroppedUnits, c.dropped);
    // Stops the test on a wrong number of parts, before the loop reads the expected lists by the
    // same index.
    ASSERT_EQ(parts.Parts.size(), c.udhs.size());
    for (size_t i = 0; i < parts.Parts.size(); i++) {
      EXPECT_EQ(parts.Parts[i].UDH, c.udhs[i]) << "part " << i + 1;
      EXPECT_EQ(parts.Parts[i].Data.size(), c.data_lengths[i]) << "part " << i + 1;
      // No part carries more than one SMS: 140 octets of header and data.
      if (parts.Binary) {
        // Counted in hex digits, two an octet. Messages that are not binary are left out because
        // their data are characters, up to 1023 of them.
        EXPECT_LE(parts.Parts[i].UDH.size() + parts.Parts[i].Data.size(), 280u);
      }
    }
  }
}

TEST(MessageParts, LongTextPartsUnpackToTheWholeText) {
  std::string text;
  for (int i = 0; i < 400; i++) text += static_cast<char>('a' + i % 26);
  // Septets 0 to 151 come before the euro sign, so its pair would take places 153 and 154 of a
  // 153-septet part. It moves on whole, and 401 septets go out as 152 + 153 + 96, hence the total
  // of 03 below.
  text.replace(152, 1, kEuro);  // an escape pair across the first boundary
  std::vector<char> buffer(text.begin(), text.end());
  buffer.resize(8192, '\0');
  SMSMessageParts parts;
  ASSERT_EQ(BuildSMSMessageParts(buffer.data(), buffer.size(), 0, "", 0, MessageSplitSettings(), FixedReference,
                                 &parts, nullptr, 0),
            1);
  std::string joined;
  for (const MessagePart& part : parts.Parts) {
    char out[1024];
    // The 6 is the header length in octets; with another value the unpacker would skip the wrong
    // number of fill bits and garble the text.
    ASSERT_EQ(UnpackGsm7HexToUTF8(part.Data.c_str(), out, sizeof out, 6), 1);
    joined += out;
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(parts.Parts[0].UDH, "0500032A0301");
}

TEST(MessageParts, PackedBinaryDataMovesSeptetsBehindEachHeader) {
  // dcs 0: the data are septets packed behind the request's own header (6
  // octets of a port element), and each part packs them behind its own.
  std::vector<uint8_t> septets(500);
  // The values run from 0x20 to 0x79 and so never hit the escape code 0x1B, which could shift a
  // cut. The period of 90 does not divide the part size, so a lost or repeated part would show.
  for (size_t i = 0; i < septets.size(); i++) septets[i] = static_cast<uint8_t>(0x20 + i % 90);
  char packed[2048];
  // Packed for the 7 octets of the request's header, length octet included. The builder has to
  // undo this alignment and pack anew, since each part's header has 12 octets.
  PackGsm7Hex(septets.data(), static_cast<int>(septets.size()), packed, sizeof packed, 7);
  std::vector<char> text(packed, packed + std::strlen(packed));
  text.resize(8192, '\0');
  SMSMessageParts parts;
  ASSERT_EQ(BuildSMSMessageParts(text.data(), text.size(), 1, "0605040B8423F0", 0, MessageSplitSettings(),
                                 FixedReference, &parts, nullptr, 0),
            1);
  // Header of 12 octets: 160 - ceil(96 / 7) = 146 septets a part.
  ASSERT_EQ(parts.Parts.size(), 4u);
  std::vector<uint8_t> joined;
  for (const MessagePart& part : parts.Parts) {
    // 0B is 11 octets: 5 of the concatenation element and the 6 of the port element carried over.
    EXPECT_EQ(part.UDH.substr(0, 2), "0B");
    uint8_t out[400];
    int count = 0;
    // Twelve header octets need 2 fill bits. A full part is 2 + 146 * 7 = 1024 bits, exactly 128
    // octets, and the last one, of 62 septets, leaves 4 spare bits, too few to be read as another
    // septet.
    ASSERT_GE(UnpackGsm7Hex(part.Data.c_str(), out, sizeof out, &count, 12), 0);
    joined.insert(joined.end(), out, out + count);
  }
  EXPECT_EQ(joined, septets);
}

TEST(MessageParts, UnicodeLimitsAndSurrogatePairs) {
  // 7000 units: 105 parts would be needed, 100 are sent, the rest dropped.
  std::string many = Repeat(kCyrillic, 7000);
  std::vector<char> text(many.begin(), many.end());
  // One byte more than the text, for the NUL that ends it.
  text.resize(many.size() + 1, '\0');
  SMSMessageParts parts;
  ASSERT_EQ(BuildSMSMessageParts(text.data(), text.size(), 0, "", 0, MessageSplitSettings(), FixedReference, &parts,
                                 nullptr, 0),
            1);
  ASSERT_EQ(parts.Parts.size(), 100u);
  // 0x64 is 100: the header states the number of parts really sent, not the 105 the whole text
  // would need.
  EXPECT_EQ(parts.Parts[99].UDH, "0500032A6464");
  // 100 parts of 67 units carry 6700 of the 7000.
  EXPECT_EQ(parts.DroppedUnits, 300u);

  // A character outside the 16-bit plane is two units and stays in one part.
  std::string smiles = Repeat(kCyrillic, 66) + Repeat("\xF0\x9F\x98\x80", 3);
  std::vector<char> text2(smiles.begin(), smiles.end());
  text2.resize(smiles.size() + 1, '\0');
  ASSERT_EQ(BuildSMSMessageParts(text2.data(), text2.size(), 0, "", 0, MessageSplitSettings(), FixedReference,
                                 &parts, nullptr, 0),
            1);
  ASSERT_EQ(parts.Parts.size(), 2u);
  EXPECT_EQ(parts.Parts[0].Data.size(), 66u * 4);
  EXPECT_EQ(parts.Parts[1].Data.substr(0, 4), "D83D");
}

TEST(MessageParts, RefusedLongBinaryMessages) {
  struct Refused {
    const char* name;
    std::string udh;
    std::string data;
    uint8_t dcs;
    bool ref16;
    const char* error;
  };
  // An element of 132 octets (identifier 0x70) is a header of 134 octets.
  std::string big_element = "70" + std::string("84") + std::string(2 * 132, '0');
  // This element is 133 octets long. A 16-bit concatenation element takes 6, so 1 + 6 + 133 = 140
  // again leaves nothing, while 8-bit references leave one octet.
  std::string element_131 = "70" + std::string("83") + std::string(2 * 131, '0');
  // 1 + 5 + 132 = 138 octets of header leave 2 for data. The 1200 digits are 600 octets and would
  // need 300 parts, more than the one-octet total can state.
  std::string element_130 = "70" + std::string("82") + std::string(2 * 130, '0');
  const Refused cases[] = {
      {"a header of 134 octets leaves no room", "86" + big_element, std::string(100, '1'), 0xF5, false,
       "Invalid format for UDH (no room left for message data)."},
      {"with 16-bit references 133 octets leave none", "85" + element_131, std::string(100, '1'), 0xF5, true,
       "Invalid format for UDH (no room left for message data)."},
      {"with GSM data a full header leaves no septet", "86" + big_element, std::string(100, '1'), 0, false,
       "Invalid format for UDH (no room left for message data)."},
      {"more than 255 parts", "84" + element_130, std::string(1200, '1'), 0xF5, false,
       "Message too long (more than 255 parts)."},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> text(c.data.begin(), c.data.end());
    text.resize(8192, '\0');
    MessageSplitSettings settings;
    settings.ConcatRef16Bit = c.ref16;
    SMSMessageParts parts;
    char error[200];
    g_draws = 0;
    EXPECT_EQ(BuildSMSMessageParts(text.data(), text.size(), 1, c.udh.c_str(), c.dcs, settings, CountedReference,
                                   &parts, error, sizeof error),
              0);
    EXPECT_STREQ(error, c.error);
    EXPECT_TRUE(parts.Parts.empty());
    // A refusal must come before a reference is drawn, so that none is used up by a message that
    // is not sent.
    EXPECT_EQ(g_draws, 0);
  }
  // One octet less of header: one hex octet of data a part, 255 parts at most.
  std::string udh = "85" + std::string("70") + "83" + std::string(2 * 131, '0');
  // 510 digits are 255 octets, one for each part: the most that still passes.
  std::vector<char> text(510, '1');
  text.resize(8192, '\0');
  SMSMessageParts parts;
  ASSERT_EQ(BuildSMSMessageParts(text.data(), text.size(), 1, udh.c_str(), 0xF5, MessageSplitSettings(),
                                 FixedReference, &parts, nullptr, 0),
            1);
  EXPECT_EQ(parts.Parts.size(), 255u);
  // 0x8A = 138 octets follow: 5 for the concatenation element and 133 for the request's own. FFFF
  // is part 255 of 255.
  EXPECT_EQ(parts.Parts[254].UDH.substr(0, 12), "8A00032AFFFF");
}

TEST(MessageParts, ReferenceDrawnOnlyForSeveralParts) {
  std::vector<char> text(8192, '\0');
  // Copies no NUL; the zeros already in the buffer end the text.
  std::memcpy(text.data(), "hello", 5);
  SMSMessageParts parts;
  g_draws = 0;
  ASSERT_EQ(BuildSMSMessageParts(text.data(), text.size(), 0, "", 0, MessageSplitSettings(), CountedReference,
                                 &parts, nullptr, 0),
            1);
  EXPECT_EQ(g_draws, 0);
  std::string long_text(200, 'x');
  // Takes the closing NUL along, so the text ends there whatever the buffer held behind it.
  std::memcpy(text.data(), long_text.c_str(), long_text.size() + 1);
  ASSERT_EQ(BuildSMSMessageParts(text.data(), text.size(), 0, "", 0, MessageSplitSettings(), CountedReference,
                                 &parts, nullptr, 0),
            1);
  // The counter was not set back after the short message, so this covers both calls: one draw for
  // the whole message, shared by its two parts.
  EXPECT_EQ(g_draws, 1);
  EXPECT_EQ(parts.Parts[1].UDH, "050003110202");
}

TEST(MessageParts, GreekCapitalsThatLookLatinStayGsmText) {
  // Greek capital alpha and beta fold into A and B; the text stays GSM text.
  std::vector<char> text(8192, '\0');
  std::strcpy(text.data(), "\xCE\x91\xCE\x92 ok");
  SMSMessageParts parts;
  ASSERT_EQ(BuildSMSMessageParts(text.data(), text.size(), 0, "", 0, MessageSplitSettings(), FixedReference, &parts,
                                 nullptr, 0),
            1);
  // A single message keeps its data as characters, so the folded letters can be compared directly.
  EXPECT_EQ(parts.Shape, MessageSingle);
  EXPECT_EQ(parts.Parts[0].Data, "AB ok");
}

TEST(MessageParts, UCS2CodingSchemeRule) {
  // Mostly the bit 0x08 is added and the others stay, as in F5 to FD or 11 to 19. 0x51 and 0x80 do
  // not keep their other bits and become a plain 0x08.
  const struct {
    uint8_t in, out;
  } cases[] = {{0x00, 0x08}, {0xF5, 0xFD}, {0x11, 0x19}, {0x51, 0x08}, {0x40, 0x48}, {0xC0, 0xC8}, {0x80, 0x08}};
  // The cast is needed because a uint8_t would be printed as a character instead of a hex number.
  for (const auto& c : cases) EXPECT_EQ(UCS2DataCodingScheme(c.in), c.out) << std::hex << int(c.in);
}

}  // namespace
