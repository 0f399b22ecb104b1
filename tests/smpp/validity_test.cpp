/*
 * Checks the two conversions between a validity period, a number with a unit letter, and the
 * 16-character SMPP relative time, whose two-digit fields run year, month, day, hour, minute,
 * second. Both tests feed table rows through one call and compare the text. The two are not
 * inverses: the way back keeps just the largest unit in use, so 000007120000000R gives 7D.
 */
#include "smpp/validity.h"

#include <gtest/gtest.h>

namespace {

TEST(ValidityToSmppRelative, Conversions) {
  struct Case {
    const char* validity;
    const char* relative;
  } cases[] = {
      {"7D", "000007000000000R"},
      {"7d", "000007000000000R"},
      {"12h", "000000120000000R"},
      {"30M", "000000003000000R"},
      {"  2D", "000002000000000R"},
      {"99h", "000000990000000R"},
      // Numbers that do not fit their two digits carry into larger units.
      {"150M", "000000023000000R"},
      {"100h", "000004040000000R"},
      {"6000M", "000004040000000R"},
      {"100D", "000099000000000R"},
      {"1000000h", "000099000000000R"},
      // Not a period.
      {"7", ""},
      {"0D", ""},
      {"D", ""},
      {"7W", ""},
      {"", ""},
      {"-7D", ""},
  };
  // 150M is 2 hours 30 minutes; 1000000h exceeds the day field, so the result stops at 99 days
  // with the hours cleared.
  for (const Case& c : cases) {
    // Starting from "x" shows that a refused period empties the buffer instead of leaving it
    // alone.
    char out[kSmppRelativeTimeSize] = "x";
    ValidityToSmppRelative(c.validity, out, sizeof out);
    EXPECT_STREQ(out, c.relative) << c.validity;
  }
  // With no buffer and size 0 the call just has to return.
  ValidityToSmppRelative(nullptr, nullptr, 0);
  char out[kSmppRelativeTimeSize] = "x";
  ValidityToSmppRelative(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST(SmppRelativeToValidity, Conversions) {
  struct Case {
    const char* relative;
    const char* validity;
  } cases[] = {
      {"000002000000000R", "2D"},
      {"000007120000000R", "7D"},
      {"000000120000000R", "12H"},
      {"000000003000000R", "30M"},
      {"  000000003000000R", "30M"},
      {"000000000000000R", ""},
      {"00000000000000R", ""},      // 15 characters
      {"0000020000000000R", ""},    // 17 characters
      {"000002000000000+", ""},     // an absolute time
      {"010000000000000R", "365D"}, // a year
      {"000100000000000R", "30D"},  // a month
      {"0001xx000000000R", "30D"},  // reading stops at the day field
      {"00000x120000000R", ""},     // ... and here before the hours
  };
  for (const Case& c : cases) {
    char out[32] = "x";
    SmppRelativeToValidity(c.relative, out, sizeof out);
    EXPECT_STREQ(out, c.validity) << c.relative;
  }
}

}  // namespace
