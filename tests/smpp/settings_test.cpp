// The link settings: which section each key is read from, and its default.

#include "smpp/settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "tests/smpp/smpptest.h"

namespace {

// Has to match the section header in kIni letter for letter, port included.
constexpr char kLink[] = "SMPP - smsc.example:2775";
constexpr char kBareLink[] = "SMPP - bare:2775";  // a link with no section of its own

// The same keys stand in several sections with different values, so a getter that reads the wrong
// one gives a wrong number: CommandTimeout is 30 in [SMPP], 0 in the first link and 10 in the
// other. Keys with nothing after "=" are there to show that an empty value counts as unset.
const char kIni[] =
    "[SMSGW]\n"
    "MaxSMPPShortCodeLen=6\n"
    "FixSMPPReceipts=No\n"
    "SMPPSeqRandom=TRUE\n"
    "\n"
    "[SMPP]\n"
    "CommandTimeout=30\n"
    "SourceTON=1\n"
    "SourceNPI=1\n"
    "DestNPI=9\n"
    "BindTON=2\n"
    "ValidityPeriod=000002000000000R\n"
    "AddressRange=^49\n"
    "GSMPack=Yes\n"
    "UnicodeDCS=18\n"
    "DeliveryReceiptFlag=257\n"
    "DisableDeliveryReceipt=on\n"
    "SMSCRouteTLV=1400\n"
    "SMPP34Server=Yes\n"
    "\n"
    "[SMPP - smsc.example:2775]\n"
    "CommandTimeout=0\n"
    "SourceTON=0\n"
    "SourceNPI=\n"
    "NullRemap=A\n"
    "PriorityFlag=2x\n"
    "IntermediateNotification=1\n"
    "RemapMessageClassDCS=No\n"
    "TextDCS=f1\n"
    "DefaultPID=\n"
    "TruncateText=160\n"
    "SMSCCharset=telstra\n"
    "GSMPack=\n"
    "ServiceType=CMT\n"
    "\n"
    "[SMPP - other:2775]\n"
    "CommandTimeout=10\n"
    "NullRemap=1Bxx\n"
    "DestTON=\n"
    "SMSCCharset=ISO-8859-1\n";

// One row of the table. The getter is wrapped in a function because the getters differ in their
// arguments and result types; what names the row when it fails.
struct IntCase {
  const char* what;
  std::function<int()> value;
  int expected;
};

// The INI is written anew for each test, so tests may overwrite or delete it without affecting the
// next one.
class LinkSettings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(data_.WriteIni(kIni)); }
  smpptest::DataFolder data_;
};

TEST_F(LinkSettings, SectionRulesAndDefaults) {
  // Numbers are not all read alike. UnicodeDCS=18 is hex and gives 0x18, while
  // DeliveryReceiptFlag=257 is decimal. PriorityFlag=2x gives its leading 2, but NullRemap needs
  // two hex digits, so "A" gives 0 and "1Bxx" gives 0x1B. An unset key gives its default, which
  // may be 0, -1 or kSmppAutomatic; when adding a row, check which one its getter uses.
  const IntCase cases[] = {
      // CommandTimeout: 0 or missing gives 120; the link's section only.
      {"CommandTimeout 0 in the link", [] { return GetCommandTimeout(kLink); }, 120},
      {"CommandTimeout 10", [] { return GetCommandTimeout("SMPP - other:2775"); }, 10},
      {"CommandTimeout missing, [SMPP] not consulted", [] { return GetCommandTimeout(kBareLink); }, 120},
      {"CommandTimeout, empty link reads [SMPP]", [] { return GetCommandTimeout(""); }, 30},
      {"CommandTimeout, null link reads [SMPP]", [] { return GetCommandTimeout(nullptr); }, 30},
      // Address types: link, then [SMPP], then automatic.
      {"SourceTON 0 is a real value", [] { return GetSourceTON(kLink); }, 0},
      {"SourceNPI empty falls back to [SMPP]", [] { return GetSourceNPI(kLink); }, 1},
      {"SourceTON of a link without a section", [] { return GetSourceTON(kBareLink); }, 1},
      {"DestTON empty everywhere is automatic", [] { return GetDestTON("SMPP - other:2775"); }, kSmppAutomatic},
      {"DestNPI from [SMPP]", [] { return GetDestNPI(kLink); }, 9},
      {"BindTON from [SMPP]", [] { return GetBindTON(kLink); }, 2},
      {"BindNPI unset is automatic", [] { return GetBindNPI(kLink); }, kSmppAutomatic},
      // Link-only keys never fall back.
      {"GSMPack empty in the link stays off", [] { return GetGSMPack(kLink); }, 0},
      {"GSMPack of the server ([SMPP])", [] { return GetGSMPack(""); }, 1},
      {"UnicodeDCS not in the link", [] { return GetUnicodeDCS(kLink); }, -1},
      {"UnicodeDCS of the server", [] { return GetUnicodeDCS(""); }, 0x18},
      {"TextDCS hex", [] { return GetTextDCS(kLink); }, 0xF1},
      {"DefaultPID empty is unset", [] { return GetDefaultPID(kLink); }, -1},
      {"TruncateText", [] { return GetTruncateText(kLink); }, 160},
      {"PriorityFlag leading digits", [] { return GetPriorityFlag(kLink); }, 2},
      // Values with a shape of their own.
      {"NullRemap with one hex digit", [] { return GetNullRemap(kLink); }, 0},
      {"NullRemap two hex digits", [] { return GetNullRemap("SMPP - other:2775"); }, 0x1B},
      {"NullRemap unset", [] { return GetNullRemap(kBareLink); }, 0},
      {"IntermediateNotification on", [] { return GetIntermediateNotification(kLink); }, 0x10},
      {"IntermediateNotification off", [] { return GetIntermediateNotification(kBareLink); }, 0},
      {"RemapMessageClassDCS No", [] { return GetRemapMessageClassDCS(kLink); }, 0},
      {"RemapMessageClassDCS default Yes", [] { return GetRemapMessageClassDCS(kBareLink); }, 1},
      {"SMSCCharset any case", [] { return static_cast<int>(GetSmscCharsetKind(kLink)); },
       static_cast<int>(SmscCharset::Telstra)},
      {"SMSCCharset iso-8859-1", [] { return static_cast<int>(GetSmscCharsetKind("SMPP - other:2775")); },
       static_cast<int>(SmscCharset::Latin1)},
      {"SMSCCharset unset", [] { return static_cast<int>(GetSmscCharsetKind(kBareLink)); },
       static_cast<int>(SmscCharset::None)},
      // [SMPP] and [SMSGW] keys.
      {"DeliveryReceiptFlag whole number", [] { return static_cast<int>(GetDeliveryReceiptFlag()); }, 257},
      {"DisableDeliveryReceipt on", [] { return GetDisableDeliveryReceipt(); }, 1},
      {"SMSCRouteTLV hex", [] { return GetSMSCRouteTLV(); }, 0x1400},
      {"TrackSMPPReceipts default Yes", [] { return GetTrackSMPPReceipts(); }, 1},
      {"MaxSMPPShortCodeLen", [] { return GetMaxSMPPShortCodeLen(); }, 6},
      {"IgnoreReceiptedMessageID default off", [] { return GetIgnoreReceiptedMessageID(); }, 0},
      {"FixSMPPReceipts No", [] { return GetFixSMPPReceipts(); }, 0},
      {"SMPPSeqRandom TRUE", [] { return GetSMPPSeqRandom(); }, 1},
  };
  // EXPECT lets the remaining rows run after a failure.
  for (const IntCase& c : cases) EXPECT_EQ(c.value(), c.expected) << c.what;
}

TEST_F(LinkSettings, TextKeys) {
  char text[600];
  GetValidityPeriod(kLink, text, sizeof text);
  EXPECT_STREQ(text, "000002000000000R") << "from [SMPP]";
  GetAddressRange(kLink, text, sizeof text);
  EXPECT_STREQ(text, "") << "a link's own AddressRange only";
  GetAddressRange("", text, sizeof text);
  EXPECT_STREQ(text, "^49");
  GetServiceType(kLink, text, sizeof text);
  EXPECT_STREQ(text, "CMT");
  GetEMSServiceType(kLink, text, sizeof text);
  // EMSServiceType is nowhere in the INI and gives an empty text; the link's ServiceType does not
  // stand in for it.
  EXPECT_STREQ(text, "");

  // Four characters are just enough for "CMT" and its terminating zero. The longer validity period
  // is cut to three characters and still terminated.
  char small[4];
  GetServiceType(kLink, small, sizeof small);
  EXPECT_STREQ(small, "CMT");
  GetValidityPeriod(kLink, small, sizeof small);
  EXPECT_STREQ(small, "000");
}

TEST_F(LinkSettings, LongTextsAreCutTo499Characters) {
  // Both the value and the buffer are longer than 499, so the cut comes from the getter's own
  // limit and not from the size it is given.
  std::string range(600, '7');
  ASSERT_TRUE(data_.WriteIni("[SMPP - long:1]\nAddressRange=" + range + "\nDefaultSMPPOptions=" +
                             range + "\n"));
  char text[1000];
  GetAddressRange("SMPP - long:1", text, sizeof text);
  EXPECT_EQ(std::string(text), range.substr(0, 499));
  GetDefaultSMPPOptions("SMPP - long:1", text, sizeof text);
  EXPECT_EQ(std::string(text), range.substr(0, 499));
}

TEST_F(LinkSettings, MissingFileGivesEveryDefault) {
  // The file written by SetUp has to be really gone, or the checks below would read kIni.
  ASSERT_EQ(unlink(data_.File("SMSGW.INI").c_str()), 0);
  EXPECT_EQ(GetCommandTimeout(kLink), 120);
  EXPECT_EQ(GetSourceTON(kLink), kSmppAutomatic);
  EXPECT_EQ(GetRemapMessageClassDCS(kLink), 1);
  EXPECT_EQ(GetTrackSMPPReceipts(), 1);
  // This default and the next one differ from the values in kIni, No and 6, so they cannot come
  // from the old file.
  EXPECT_EQ(GetFixSMPPReceipts(), 1);
  EXPECT_EQ(GetMaxSMPPShortCodeLen(), 5);
  EXPECT_EQ(GetSMSCRouteTLV(), 0);
  EXPECT_EQ(GetTextDCS(kLink), -1);
}

// Nothing is kept between calls: a changed file counts from the next call on, without a restart.
TEST_F(LinkSettings, SettingsAreReadAtEachCall) {
  EXPECT_EQ(GetCommandTimeout("SMPP - other:2775"), 10);
  ASSERT_TRUE(data_.WriteIni("[SMPP - other:2775]\nCommandTimeout=45\n"));
  EXPECT_EQ(GetCommandTimeout("SMPP - other:2775"), 45);
}

// The exception to the rule above: the first call decides for the whole process. It has to come
// before the file is rewritten, while kIni still says Yes, and the No written afterwards has no
// effect.
TEST_F(LinkSettings, Smpp34ServerIsReadOncePerProcess) {
  EXPECT_EQ(GetSMPP34Server(), 1);
  ASSERT_TRUE(data_.WriteIni("[SMPP]\nSMPP34Server=No\n"));
  EXPECT_EQ(GetSMPP34Server(), 1);
}

TEST_F(LinkSettings, RouteTagsThatAreNoSixteenBitHexGiveNone) {
  // A prefix of 0x is not accepted, 12345 is hex but more than 16 bits, "zz" is no number, and an
  // empty value is unset. All four give 0, which means no route tag.
  for (const char* value : {"0x1400", "12345", "zz", ""}) {
    ASSERT_TRUE(data_.WriteIni(std::string("[SMPP]\nSMSCRouteTLV=") + value + "\n"));
    EXPECT_EQ(GetSMSCRouteTLV(), 0) << value;
  }
  // The value counts, not the number of digits: eight digits with leading zeros still fit 16 bits,
  // and small letters are accepted.
  ASSERT_TRUE(data_.WriteIni("[SMPP]\nSMSCRouteTLV=0000ffff\n"));
  EXPECT_EQ(GetSMSCRouteTLV(), 0xFFFF);
}

}  // namespace
