// EMS text markup made into parts, and message waiting indications: the
// elements each part carries, where parts are cut, and what is refused.

#include "gateway/web/emsparts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/gsm7.h"
#include "gateway/web/voicemail.h"

namespace {

// The reference is fixed so that the tests can write out whole headers: it appears as 2A in every
// expected concatenation element.
constexpr uint8_t kRef = 0x2A;

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The GSM text of a packed part, read back behind its header.
std::string Unpacked(const MessagePart& part) {
  // A part holds at most 160 septets, so 1024 bytes are ample for its UTF-8 form and the closing
  // NUL.
  std::vector<char> out(1024);
  // UDH is hex with its length octet included, so half its digits are the header octets. The
  // unpacker needs them to find the fill bits: behind 6 octets (48 bits) the text starts at bit
  // 49.
  UnpackGsm7HexToUTF8(part.Data.c_str(), out.data(), out.size(), static_cast<int>(part.UDH.size() / 2));
  return out.data();
}

EmsMessage Build(const std::string& text, bool unicode = false, bool ref16 = false) {
  EmsMessage m;
  char error[100] = "";
  // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After a
  // failure the test goes on with whatever the message then holds.
  EXPECT_EQ(BuildEmsMessage(text, unicode, 0, ref16, kRef, &m, error, sizeof error), 1) << error;
  return m;
}

// An empty udh stands for a message without markup elements. It also decides how body is compared:
// directly with the data, or with the unpacked septets.
struct SingleCase {
  const char* name;
  std::string text;
  std::string udh;
  std::string body;  // the text the part carries
};

TEST(EmsText, OnePartCasesCarryTheirElements) {
  // A header is read as its length, then elements of identifier, length and data. The bold run
  // 050A03000410 has 5 octets to follow: element 0A with 3 octets, start 0, length 4, format 10.
  // Positions count the characters left once the tags are gone, so "ab" before the animation gives
  // position 02. 258 wraps to 258 - 256 = 2. In the last case the first closing tag ends the run,
  // which therefore covers two characters, not three.
  const SingleCase cases[] = {
      {"bold run of four", "<b>bold</b>abcde", "050A03000410", "boldabcde"},
      {"empty run removed", "<b></b>x", "", "x"},
      {"sound kept when its empty run goes", "<b><sound=ding></b>x", "040B020002", "x"},
      {"colour then closing colour sets black", "<color=red>a</color>b", "0C0A040001000A0A0401010000", "ab"},
      {"digits after a blank are a colour", "<color 12>a", "060A040001000C", "a"},
      {"digits after = are no colour", "<color=12>a", "", "a"},
      {"name compared over its length", "<colour='reddish'>a", "060A040001000A", "a"},
      {"unknown colour name sets nothing", "<color=pink>a", "", "a"},
      {"animation by name at its position", "ab<animation=\"wink\">c", "040D020206", "abc"},
      {"number wraps to eight bits", "<sound 258>a", "040B020002", "a"},
      {"255 is no value", "<sound 255>a", "", "a"},
      {"lone < swallows to the next >", "a<b c>d", "", "ad"},
      {"lone < at the end swallows the rest", "a<b c", "", "a"},
      {"tags in any case", "<I>x</I>y", "050A03000120", "xy"},
      {"big replaces small", "<small>a<big>b", "0A0A030001080A03010104", "ab"},
      {"a set bit set again changes nothing", "<b>a<b>b</b>c", "050A03000210", "abc"},
  };
  for (const SingleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmsMessage m = Build(c.text);
    // Must stop the test here, since the checks below index the first part.
    ASSERT_EQ(m.Parts.size(), 1u);
    EXPECT_EQ(m.Parts[0].UDH, c.udh);
    if (c.udh.empty()) {
      // Plain text that fits goes as ordinary text.
      EXPECT_EQ(m.Binary, 0);
      EXPECT_EQ(m.Parts[0].Data, c.body);
    } else {
      EXPECT_EQ(m.Binary, 1);
      EXPECT_EQ(Unpacked(m.Parts[0]), c.body);
    }
  }
}

TEST(EmsText, GsmTextOf160CharactersIsCutAt148) {
  // 160 characters would fill one plain message. As EMS they are cut at 148, five septets below
  // the 153 that a 6-octet header leaves room for, so the second part gets 160 - 148 = 12.
  EmsMessage m = Build(Repeat("a", 160));
  ASSERT_EQ(m.Parts.size(), 2u);
  // The literal is split to set the reference apart. The last two octets are the number of parts
  // and this part's number, counted from 1.
  EXPECT_EQ(m.Parts[0].UDH, "050003" "2A" "0201");
  EXPECT_EQ(m.Parts[1].UDH, "050003" "2A" "0202");
  EXPECT_EQ(Unpacked(m.Parts[0]), Repeat("a", 148));
  EXPECT_EQ(Unpacked(m.Parts[1]), Repeat("a", 12));
  EXPECT_EQ(m.Binary, 1);
}

TEST(EmsText, SixteenBitReferencesHaveAZeroHighOctet) {
  EmsMessage m = Build(Repeat("a", 160), false, true);
  ASSERT_EQ(m.Parts.size(), 2u);
  // Element 08 has four octets of data: the reference widened to 002A, then the total and the part
  // number.
  EXPECT_EQ(m.Parts[1].UDH, "060804002A0202");
}

TEST(EmsText, ARunAcrossAPartBoundaryIsClosedAndReopened) {
  // The bold tag is never closed, so the run lasts to the end of the text.
  EmsMessage m = Build("<b>" + Repeat("a", 160));
  ASSERT_EQ(m.Parts.size(), 2u);
  // 142 characters fit behind the bold element; the run reopens at 0.
  EXPECT_EQ(m.Parts[0].UDH, "0A" "00032A0201" "0A03008E10");
  // Start and length count within the part's own text, so the second element starts at 0 again.
  // The lengths 0x8E = 142 and 0x12 = 18 add up to the 160 characters.
  EXPECT_EQ(m.Parts[1].UDH, "0A" "00032A0202" "0A03001210");
  EXPECT_EQ(Unpacked(m.Parts[0]).size(), 142u);
  EXPECT_EQ(Unpacked(m.Parts[1]).size(), 18u);
}

TEST(EmsText, UnicodeGoesAsUcs2HexInPartsOf65) {
  // Each character is one UCS-2 unit of four hex digits. 65 units are 130 octets, which with the
  // 6-octet header stay under 140.
  EmsMessage m = Build(Repeat("\xD0\x96", 100), true);
  ASSERT_EQ(m.Parts.size(), 2u);
  EXPECT_EQ(m.DCS, 8);
  EXPECT_EQ(m.Binary, 1);
  EXPECT_EQ(m.Parts[0].Data, Repeat("0416", 65));
  EXPECT_EQ(m.Parts[1].Data, Repeat("0416", 35));
  // One Unicode character without markup is still UCS-2, without a header.
  EmsMessage one = Build("\xD0\x96", true);
  EXPECT_EQ(one.Parts[0].UDH, "");
  EXPECT_EQ(one.Parts[0].Data, "0416");
  EXPECT_EQ(one.Binary, 1);
}

TEST(EmsText, CharactersAboveFFFFAreSurrogatePairsNeverSplit) {
  // 40 characters are 80 units. The limit of 65 units is odd, so a cut made by units alone would
  // fall inside a pair.
  EmsMessage m = Build(Repeat("\xF0\x9F\x98\x80", 40), true);
  ASSERT_EQ(m.Parts.size(), 2u);
  std::string all;
  for (const MessagePart& p : m.Parts) {
    // Whole pairs take eight digits each. Together with the high surrogate at the start, this
    // shows that no part begins or ends inside a pair.
    EXPECT_EQ(p.Data.size() % 8, 0u) << p.Data;
    EXPECT_EQ(p.Data.substr(0, 4), "D83D");
    all += p.Data;
  }
  EXPECT_EQ(all, Repeat("D83DDE00", 40));
}

TEST(EmsText, ExtensionCharactersCountTwoSeptetsAndStayWhole) {
  // 74 euro signs need 148 septets: the part is full at 74 characters.
  EmsMessage m = Build(Repeat("\xE2\x82\xAC", 80));
  ASSERT_EQ(m.Parts.size(), 2u);
  EXPECT_EQ(Unpacked(m.Parts[0]), Repeat("\xE2\x82\xAC", 74));
  EXPECT_EQ(Unpacked(m.Parts[1]), Repeat("\xE2\x82\xAC", 6));
}

TEST(EmsText, MoreThanTwentyPartsIsRefusedWhole) {
  EmsMessage m;
  char error[100] = "";
  EXPECT_EQ(BuildEmsMessage(Repeat("a", 20 * 148), false, 0, false, kRef, &m, error, sizeof error), 1);
  EXPECT_EQ(m.Parts.size(), 20u);
  // The message still holds the 20 parts of the call before, so the empty list below shows that a
  // refusal clears old results instead of leaving them or a cut text.
  EXPECT_EQ(BuildEmsMessage(Repeat("a", 20 * 148 + 1), false, 0, false, kRef, &m, error, sizeof error), 0);
  EXPECT_STREQ(error, "EMS text does not fit into 20 messages");
  EXPECT_TRUE(m.Parts.empty());
}

TEST(EmsText, EveryPartFitsOneMessageWhateverTheMarkup) {
  // Elements before every character: the header grows faster than the text.
  const std::string texts[] = {
      Repeat("<b>a</b><color 3>b</color>", 60),
      Repeat("<sound 1><animation 2>c", 80),
      Repeat("<color=red>\xD0\x96</color><u>\xD0\x97</u>", 40),
  };
  for (const std::string& text : texts) {
    for (bool ref16 : {false, true}) {
      EmsMessage m;
      char error[100];
      const bool unicode = text.find("\xD0") != std::string::npos;
      // Markup this dense may need more than 20 parts, and a refusal is a valid outcome here. Only
      // messages that are built have to keep the size limit.
      if (!BuildEmsMessage(text, unicode, 0, ref16, kRef, &m, error, sizeof error)) continue;
      // Header and data are both hex, so half their digits are the octets, of which one SMS
      // carries 140.
      for (const MessagePart& p : m.Parts) EXPECT_LE((p.UDH.size() + p.Data.size()) / 2, 140u) << p.UDH;
    }
  }
}

struct IndicationCase {
  const char* value;
  const char* count;
  const char* text;
  uint8_t dcs;
  std::string udh;
};

TEST(VoiceMail, IndicationsCountsAndTexts) {
  // The last two octets of a header are the kind and the count. An On or Yes without a usable
  // count, or with 0, gives 1; 1000 and -1 give FF; Off ignores its count, as FaxOff with 7 shows.
  // An unknown value acts like No. Video has its own kind 07 but shares the low DCS bits of Other.
  // A text moves the DCS from the C0 group to D0, so VideoOn with "Hello" gives DB instead of CB.
  const IndicationCase cases[] = {
      {"Yes", "3", "", 0xC8, "0401020003"},      {"No", "", "", 0xC0, "0401020000"},
      {"faxon", "", "", 0xC9, "0401020101"},     {"FaxOff", "7", "", 0xC1, "0401020100"},
      {"EMailOn", "0", "", 0xCA, "0401020201"},  {"EMailOff", "", "", 0xC2, "0401020200"},
      {"OtherOn", "1000", "", 0xCB, "04010203FF"}, {"OtherOff", "", "", 0xC3, "0401020300"},
      {"VideoOn", "", "Hello", 0xDB, "0401020701"}, {"VideoOff", "", "", 0xC3, "0401020700"},
      {"Yes", "-1", "", 0xC8, "04010200FF"},     {"maybe", "", "", 0xC0, "0401020000"},
      {"Yes", "abc", "", 0xC8, "0401020001"},
  };
  for (const IndicationCase& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.count);
    VoiceMailMessage m = BuildVoiceMailMessage(c.value, c.count, c.text);
    EXPECT_EQ(m.DCS, c.dcs);
    EXPECT_EQ(m.UDH, c.udh);
    if (*c.text) {
      // Wrapped as a part so that the helper can derive the fill bits from the 5-octet header.
      MessagePart part{m.Data, m.UDH};
      EXPECT_EQ(Unpacked(part), c.text);
    } else {
      EXPECT_EQ(m.Data, "");
    }
  }
}

TEST(VoiceMail, LongTextsAreCutToOneMessage) {
  // 70 units would fill a message without a header. With the indication the text is cut to 60
  // units, 120 octets, and the rest is dropped, since there is no second part to take it.
  VoiceMailMessage ucs2 = BuildVoiceMailMessage("Yes", "", Repeat("\xD0\x96", 70).c_str());
  EXPECT_EQ(ucs2.DCS, 0xE8);
  EXPECT_EQ(ucs2.Data, Repeat("0416", 60));
  VoiceMailMessage gsm = BuildVoiceMailMessage("Yes", "", Repeat("x", 200).c_str());
  EXPECT_EQ(gsm.DCS, 0xD8);
  MessagePart part{gsm.Data, gsm.UDH};
  EXPECT_EQ(Unpacked(part), Repeat("x", 140));
}

}  // namespace
