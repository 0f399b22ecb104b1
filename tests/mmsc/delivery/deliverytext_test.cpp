// Short codes, national numbers and the control-character filter, with the
// settings of a fresh data folder.
#include "mmsc/delivery/deliverytext.h"

#include <gtest/gtest.h>

#include <string>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

// Checks the address and text helpers of delivery against settings with country code +44, local
// prefix 0 and two short codes, one of them empty. SetUp points the INI paths into a temporary
// folder, writes the files and only then reloads, so the helpers see these values. The helpers
// change a buffer in place or fill one of a given size, which is why the cases are copied into
// local arrays first.
class DeliveryTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(
        dir_.File("MMSC.INI"),
        "[MMSC]\r\nMSISDNHeaderDefaultCountryCode=+44\r\nMSISDNHeaderLocalPrefix=0\r\n"
        "[ShortCode]\r\n1234=+447700900123/TYPE=PLMN\r\nempty=\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ReloadMmscSettings();
  }
  testsupport::TempDir dir_;
};

// A code whose value is empty counts as not mapped, and an address without a match stays as it
// was.
TEST_F(DeliveryTextTest, ShortCodesReplaceTheWholeAddress) {
  struct Case {
    const char* in;
    int result;
    const char* out;
  } cases[] = {{"1234", 1, "+447700900123/TYPE=PLMN"},
               {"1234/TYPE=VASP:x", 1, "+447700900123/TYPE=PLMN"},
               {"1234/type=PLMN", 0, "1234/type=PLMN"},  // the cut is case-sensitive
               {"empty", 0, "empty"},
               {"5678", 0, "5678"},
               {"", 0, ""}};
  for (const Case& c : cases) {
    char address[64];
    snprintf(address, sizeof address, "%s", c.in);
    EXPECT_EQ(MapShortCode(address, sizeof address), c.result) << c.in;
    EXPECT_STREQ(address, c.out) << c.in;
  }
  // The result is still 1 when the replacement does not fit: eight bytes hold "+447700" and the
  // NUL.
  char small[8] = "1234";
  EXPECT_EQ(MapShortCode(small, sizeof small), 1);
  EXPECT_STREQ(small, "+447700");
}

// For "+447700900123" the code +44 is taken off and 0 put in front, giving "07700900123". Without
// the plus, or when shorter than the code, the number is copied unchanged.
TEST_F(DeliveryTextTest, DefaultCountryNumbersBecomeNational) {
  struct Case {
    const char* in;
    int is_default;
    const char* national;
  } cases[] = {{"+447700900123", 1, "07700900123"}, {"+4", 0, "+4"}, {"+15550001", 0, "+15550001"},
               {"447700900123", 0, "447700900123"}, {"", 0, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsDefaultCountryNumber(c.in), c.is_default) << c.in;
    char out[64];
    ToNationalNumber(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.national) << c.in;
  }
}

TEST(DeliveryText, ControlCharactersBecomeBlanks) {
  // The blank after \x1f also ends the hex escape, which would otherwise take in the d. With the
  // two control characters before it, it makes three blanks; \x7f is kept.
  char text[] = "a\r\nb\tc\x01\x1f d\x7f";
  ReplaceControlCharacters(text);
  EXPECT_STREQ(text, "a  b c   d\x7f");
}

}  // namespace
