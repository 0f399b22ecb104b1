/*
 * Checks in-place, octet-for-octet conversion between GSM codes and two SMSC character sets, then
 * two helpers for septet text. The conversion tests run both directions, so the mappings to and
 * from each set must agree. A code with no counterpart becomes a substitute octet.
 */
#include "smpp/charmaps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SmscCharsets, TelstraPoundSignBothWays) {
  uint8_t octet = 0x9C;
  TelstraCharsetToGsm(&octet, 1);
  EXPECT_EQ(octet, 0x01);
  GsmToTelstraCharset(&octet, 1);
  EXPECT_EQ(octet, 0x9C);
}

TEST(SmscCharsets, ConversionsInPlace) {
  // GSM "@£$" and a letter; 0x80 has no GSM code.
  std::vector<uint8_t> text = {0x00, 0x01, 0x02, 'A', 0x80, 0xFF};
  GsmToTelstraCharset(text.data(), text.size());
  EXPECT_EQ(text, (std::vector<uint8_t>{0x40, 0x9C, 0x24, 'A', 0xA8, 0xA8}));

  std::vector<uint8_t> roman = {0x00, 0x01, 0x1B, 'e', 0x80, 0x7F};
  GsmToRoman8(roman.data(), roman.size());
  EXPECT_EQ(roman, (std::vector<uint8_t>{0x40, 0xBB, 0x1B, 'e', 0xA8, 0xC8}));
  // Only the first two octets go back: 0x40 and 0xBB return to the GSM codes 0x00 and 0x01.
  Roman8ToGsm(roman.data(), 2);
  EXPECT_EQ(roman[0], 0x00);
  EXPECT_EQ(roman[1], 0x01);

  std::vector<uint8_t> from = {0xFF, 0xE0, 0x0D};
  TelstraCharsetToGsm(from.data(), from.size());
  EXPECT_EQ(from, (std::vector<uint8_t>{0x00, 0x1E, 0x0D}));
  // A null buffer must be tolerated even with a count of 3.
  GsmToTelstraCharset(nullptr, 3);
}

TEST(SmscCharsets, LettersAndDigitsPassUnchanged) {
  for (uint8_t c = '0'; c <= 'z'; ++c) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!plain) continue;
    uint8_t t = c, r = c;
    GsmToTelstraCharset(&t, 1);
    GsmToRoman8(&r, 1);
    EXPECT_EQ(t, c);
    EXPECT_EQ(r, c);
    TelstraCharsetToGsm(&t, 1);
    Roman8ToGsm(&r, 1);
    EXPECT_EQ(t, c);
    EXPECT_EQ(r, c);
  }
}

TEST(SeptetHelpers, DcsAndTrailingNuls) {
  EXPECT_EQ(IsNotGsm7BitDcs(0x00), 0);
  EXPECT_EQ(IsNotGsm7BitDcs(0xF0), 0);
  EXPECT_EQ(IsNotGsm7BitDcs(0x08), 1);
  EXPECT_EQ(IsNotGsm7BitDcs(0x04), 1);
  EXPECT_EQ(IsNotGsm7BitDcs(0xF4), 1);

  // Septet 0 is also GSM '@', so the one between 'a' and 'b' must stay: the count goes from 5 to
  // 3.
  const uint8_t septets[] = {'a', 0, 'b', 0, 0};
  int count = 5;
  TrimTrailingNulSeptets(septets, &count);
  EXPECT_EQ(count, 3);
  const uint8_t zeros[] = {0, 0};
  count = 2;
  TrimTrailingNulSeptets(zeros, &count);
  EXPECT_EQ(count, 0);
}

}  // namespace
