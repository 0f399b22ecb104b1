// The text of list files and of import records: what each kind of input
// gives, and that nothing in a record can make a line of its own.
#include "gateway/web/dlistlines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using V = std::vector<std::string>;

// The member lines of the records of a text.
V Lines(std::string_view text) {
  V lines;
  for (const ImportRecord& r : ParseImportRecords(text)) lines.push_back(r.Member + "|" + r.Name);
  return lines;
}

TEST(DListImportRecords, EachShapeOfRecord) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    V records;  // member|name
  } cases[] = {
      {"123,Jane", {"123|Jane"}},
      {"+44 123,Jane", {"+44|123,Jane"}},
      {"  111 - Ann\r\n222;Bob\n\n333:9200 , Cy", {"111|Ann", "222|Bob", "333|Cy"}},
      {"(44) 55-5\tx", {"44|55-5", "|"}},  // the tab ends the name; "x" cleans to nothing
      {"12 -- two dashes", {"12|- two dashes"}},
      {"7 - trailing   \r\n", {"7|trailing"}},
      {"", {}},
      {" \r\n\t ", {}},
      {",,,;;;", {"|,,;;;"}},  // only separators: one record without a member
      {"123 - Jane\0" "456,Bob"s, {"123|Jane", "456|Bob"}},
      {"+\xC3\xA9 9 9,\xFF\xFEname", {"|9 9,\xFF\xFEname"}},
      {"1" + std::string(150, '2') + ",n", {"1" + std::string(99, '2') + "|n"}},
      {"5," + std::string(150, 'n'), {"5|" + std::string(100, 'n')}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text), c.records) << c.text;
}

TEST(DListImportRecords, ALongImportWithoutLineEndsIsOneRecord) {
  std::string text(3 * 1024 * 1024, '9');
  std::vector<ImportRecord> records = ParseImportRecords(text);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Member, std::string(kImportFieldMax, '9'));
}

TEST(DListLines, MemberLinesAndTheirFirstWord) {
  EXPECT_EQ(MemberLine("123", ""), "123");
  EXPECT_EQ(MemberLine("123", "Jane Doe"), "123 - Jane Doe");
  EXPECT_TRUE(LineHasMember("abc - Name", "ABC"));
  EXPECT_TRUE(LineHasMember("ABC", "abc and more"));
  EXPECT_FALSE(LineHasMember("abcd", "abc"));
  EXPECT_FALSE(LineHasMember(" abc", "abc"));
  EXPECT_FALSE(LineHasMember("", ""));
  EXPECT_FALSE(LineHasMember("x", " x"));
}

TEST(DListLines, FileTextSplitIntoLines) {
  struct Case {
    std::string text;
    V lines;
  } cases[] = {
      {"\xEF\xBB\xBF" "1\r\n2\r\n", {"1", "2"}},
      {"1\n2\r3\r\n\r\n4", {"1", "2", "3", "", "4"}},
      {"\xEF\xBB\xBF", {}},
      {"", {}},
      {"x\xEF\xBB\xBF\r\n", {"x\xEF\xBB\xBF"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitListLines(c.text), c.lines) << c.text;
}

}  // namespace
