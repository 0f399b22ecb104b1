// Link names in section form and back.

#include "store/linknames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every name is put through LinkNameToSection and that result through SectionToLinkName. The way
// back undoes the escapes but keeps the prefix, so "gsm1" comes back as "Modem - gsm1". A known
// prefix is matched in any case and kept as it was typed.
TEST(LinkNames, SectionFormAndBack) {
  struct {
    const char* link;
    const char* section;
    const char* back;
  } kCases[] = {
      {"gsm1", "Modem - gsm1", "Modem - gsm1"},
      {"SMPP - smsc1", "SMPP - smsc1", "SMPP - smsc1"},
      {"smpp - lower", "smpp - lower", "smpp - lower"},
      {"HTTP - h", "HTTP - h", "HTTP - h"},
      {"UCP - u", "UCP - u", "UCP - u"},
      {"CIMD - c", "CIMD - c", "CIMD - c"},
      {"IPModem - 10.0.0.1:23", "IPModem - 10.0.0.1:23", "IPModem - 10.0.0.1:23"},
      {"SDKLINK - VirtualSMSC", "SDKLINK - VirtualSMSC", "SDKLINK - VirtualSMSC"},
      {"sdklink - app", "sdklink - app", "sdklink - app"},
      {"SMPP - a[b]", "SMPP - a\\x5Bb\\x5D", "SMPP - a[b]"},
      {"[x]", "Modem - \\x5Bx\\x5D", "Modem - [x]"},
      {"", "Modem - ", "Modem - "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.link);
    char section[100], back[100];
    LinkNameToSection(c.link, section, sizeof section);
    EXPECT_STREQ(section, c.section);
    SectionToLinkName(section, back, sizeof back);
    EXPECT_STREQ(back, c.back);
  }
  char text[100] = "SMPP - \\x5Bq\\x5D \\x5C \\x5";
  SectionToLinkName(text, text, sizeof text);  // in place; other escapes stay
  EXPECT_STREQ(text, "SMPP - [q] \\x5C \\x5");
  std::strcpy(text, "m[1]");
  // Encoding in place makes the text longer: the 4 characters of "m[1]" become 18, so source
  // characters must not be overwritten before they are read.
  LinkNameToSection(text, text, sizeof text);
  EXPECT_STREQ(text, "Modem - m\\x5B1\\x5D");
}

TEST(LinkNames, CutWithoutSplittingAnEscape) {
  char out[13];
  LinkNameToSection("SMPP - ab[", out, sizeof out);  // "SMPP - ab" + 4 would need 14
  EXPECT_STREQ(out, "SMPP - ab");
  // The size argument is the limit, not the array: 5 leaves room for "SMPP" and its terminator.
  LinkNameToSection("SMPP - abc", out, 5);
  EXPECT_STREQ(out, "SMPP");
}

}  // namespace
