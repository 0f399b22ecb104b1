// The MMS field table: its lookups by code and by the names header files
// use, and its listed values against the gateway's text rendering of MMS
// headers, which was written apart from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/encoders/mmsfields.h"
#include "gateway/encoders/mmsheadertext.h"

namespace {

// Case is ignored and one leading "X-Mms-" is optional, so "priority" and "X-MMS-Priority" both
// find 0x8F. What is left must be a whole field name: "X-Mms-" leaves nothing, and "Mms-Priority"
// and "X-Priority" carry only a piece of the prefix.
TEST(MmsFields, NamesFindTheirField) {
  struct Case {
    const char* name;
    int code;  // -1: no field
  };
  // Two names may share a code, as Read-Report and Read-Reply do for 0x90. X-MMS-MMS-Version loses
  // its prefix once, which leaves the name MMS-Version.
  const Case cases[] = {
      {"X-MMS-Priority", 0x8F},     {"Priority", 0x8F},          {"priority", 0x8F},
      {"X-Mms-Read-Report", 0x90},  {"Read-reply", 0x90},        {"X-MMS-Read-Reply", 0x90},
      {"X-MMS-Message-type", 0x8C}, {"Message-Type", 0x8C},      {"X-MMS-MMS-Version", 0x8D},
      {"MMS-version", 0x8D},        {"X-Mms-Transaction-ID", 0x98}, {"Transaction-id", 0x98},
      {"Content-Location", 0x83},   {"X-Mms-Content-Location", 0x83}, {"Content-Type", 0x84},
      {"Message-ID", 0x8B},         {"From", 0x89},              {"subject", 0x96},
      {"X-Mms-Retrieve-Status", 0x99}, {"Retrieve-Status", 0x99},
      {"X-Mms-Recommended-Retrieval-Mode", 0xB4},
      {"X-Mms-Recommended-Retrieval-Mode-Text", 0xB5},
      {"X-MMS-Applic-ID", 0xB7},    {"X-Mms-Cancel-Status", 0xBF},
      {"X-Mms-", -1},               {"", -1},                    {"X-Priority", -1},
      {"X-QorMMS-Content-Location", -1}, {"Mms-Priority", -1},
  };
  for (const Case& c : cases) {
    const MmsFieldRow* row = FindMmsFieldByName(c.name);
    if (c.code < 0) {
      EXPECT_EQ(row, nullptr) << c.name;
    } else {
      // Fatal, because the next line reads through row.
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_EQ(row->code, c.code) << c.name;
    }
  }
}

TEST(MmsFields, CodesCoverTheTableInOrder) {
  EXPECT_EQ(FindMmsFieldByCode(0x80), nullptr);
  EXPECT_EQ(FindMmsFieldByCode(0xC0), nullptr);
  // 0x01 is 0x81 without its high bit; the lookup must not supply the bit and answer with that
  // row.
  EXPECT_EQ(FindMmsFieldByCode(0x01), nullptr);
  uint8_t expected = 0x81;
  for (const MmsFieldRow& row : MmsFieldRows()) {
    EXPECT_EQ(row.code, expected);
    // Compares addresses: the lookup hands out the table's own row, not a copy.
    EXPECT_EQ(FindMmsFieldByCode(row.code), &row);
    ++expected;
  }
  // Rows run from 0x81 to 0xBF without a gap, 63 in all, so a row added, dropped or moved fails
  // here or in the loop.
  EXPECT_EQ(expected, 0xC0);
}

TEST(MmsFields, ValueTextsGoBothWays) {
  const MmsFieldRow* priority = FindMmsFieldByCode(0x8F);
  ASSERT_NE(priority, nullptr);
  EXPECT_EQ(MmsFieldValueOctet(*priority, "High"), 0x82);
  EXPECT_EQ(MmsFieldValueOctet(*priority, "NORMAL"), 0x81);
  // -1 lies outside the octet range, so it cannot be mistaken for a value.
  EXPECT_EQ(MmsFieldValueOctet(*priority, "urgent"), -1);
  EXPECT_STREQ(MmsFieldValueText(*priority, 0x80), "low");
  EXPECT_EQ(MmsFieldValueText(*priority, 0x83), nullptr);
  const MmsFieldRow* flags = FindMmsFieldByName("X-Mms-MM-Flags");
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(MmsFieldValueOctet(*flags, "filter-token"), 0x82);
}

// Every listed value of every one-octet field, rendered by the gateway's
// header text decoder, shows the table's name and text.
TEST(MmsFields, ListedValuesMatchTheHeaderTextDecoder) {
  int checked = 0;
  for (const MmsFieldRow& row : MmsFieldRows()) {
    // Other kinds need more than one value octet, so the two-octet block built below would not be
    // a whole field for them.
    if (row.kind != MmsValueKind::Token) continue;
    for (size_t i = 0; i < row.value_count; ++i) {
      std::vector<uint8_t> block = {row.code, row.values[i].octet};
      std::string text;
      DecodeMMSHeadersToText(block.data(), static_cast<uint32_t>(block.size()), &text);
      // The match is exact in case, unlike the lookups by name: 8F 80 must give "Priority: low"
      // and a CRLF.
      EXPECT_EQ(text, std::string(row.name) + ": " + row.values[i].text + "\r\n") << std::hex << int(row.code);
      ++checked;
    }
  }
  // Keeps the test from passing with nothing compared, should the kinds or value counts come out
  // empty.
  EXPECT_GT(checked, 100);
}

TEST(MmsFields, VersionsOfTheFields) {
  EXPECT_EQ(FindMmsFieldByCode(0x98)->since_minor, 0);
  EXPECT_EQ(FindMmsFieldByCode(0xA1)->since_minor, 1);
  EXPECT_EQ(FindMmsFieldByCode(0xB3)->since_minor, 2);
  EXPECT_EQ(FindMmsFieldByCode(0xB7)->since_minor, 3);
  EXPECT_TRUE(FindMmsFieldByCode(0xB6)->always_encoded_word);
  // Subject may also be plain text without a charset, so it is not marked.
  EXPECT_FALSE(FindMmsFieldByCode(0x96)->always_encoded_word);
}

}  // namespace
