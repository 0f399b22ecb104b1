// The lines of a bulk job's lists and its progress records: written and read
// by their tables, against the golden list the job writer made, and what the
// readers make of lines that do not follow them.

#include "store/bulkjobfile.h"

#include <string>
#include <vector>

#include "tests/store/golden.h"
#include "tests/support/testsupport.h"

namespace {

// Parses the golden list and builds it again from the parsed parts. Comparing the whole text also
// catches changes in separators and line ends that comparing fields would miss.
TEST(BulkJobFile, GoldenListReadsBackAndWritesAgainTheSame) {
  std::string golden = GoldenText("bulk-list.blk");
  ASSERT_FALSE(golden.empty());
  std::string again;
  std::vector<std::string> recipients;
  // Copied, not referenced, because the parser takes writable text; golden must stay intact for
  // the comparison at the end.
  for (std::string line : testsupport::CrlfLines(golden)) {
    if (line.empty()) continue;
    BulkListLine entry;
    ASSERT_EQ(ParseBulkListLine(line.data(), &entry), 1) << line;
    recipients.push_back(entry.Recipient);
    // A line without a route parses to null, which is handed to the writer as an empty string.
    AppendBulkListLine(&again, entry.FileName, entry.Recipient, entry.Route ? entry.Route : "");
  }
  EXPECT_EQ(again, golden);
  // The second recipient contains an equals sign and still comes back whole, as part of the number
  // and not as a setting.
  EXPECT_EQ(recipients, (std::vector<std::string>{"+447700900001", "+447700900002SMSCRoute=evil"}));
}

// The first equals sign ends the name and the first semicolon after it ends the recipient, so
// GW4.req=a=b;c;d gives a=b and c;d. A closing semicolon gives an empty route, no semicolon a null
// one.
TEST(BulkJobFile, ListLinesOfEveryShape) {
  struct {
    const char* line;
    int ok;
    const char* name;
    const char* recipient;
    const char* route;  // null: none
  } kCases[] = {
      {"GW1.req=+441;SMPP - a", 1, "GW1.req", "+441", "SMPP - a"},
      {"  GW2.req=  +442", 1, "GW2.req", "+442", nullptr},
      {"GW3.req=+443;", 1, "GW3.req", "+443", ""},
      {"GW4.req=a=b;c;d", 1, "GW4.req", "a=b", "c;d"},
      {"no equals sign", 0, nullptr, nullptr, nullptr},
      {"", 0, nullptr, nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    BulkListLine entry;
    ASSERT_EQ(ParseBulkListLine(line.data(), &entry), c.ok);
    if (!c.ok) continue;
    EXPECT_STREQ(entry.FileName, c.name);
    EXPECT_STREQ(entry.Recipient, c.recipient);
    if (c.route) {
      EXPECT_STREQ(entry.Route, c.route);
    } else {
      EXPECT_EQ(entry.Route, nullptr);
    }
  }
  // No outside text adds a line or moves the name's end.
  std::string text;
  AppendBulkListLine(&text, "a=b\r\n../x", "+1\r\nGW9.req=+2", "r\n1");
  // The first CR or LF found is the one that ends the text.
  EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2);  // one line
  BulkListLine entry;
  // Cuts off the CR LF, as the parser is given lines without it.
  std::string line = text.substr(0, text.size() - 2);
  ASSERT_EQ(ParseBulkListLine(line.data(), &entry), 1);
  EXPECT_EQ(std::string(entry.FileName).find('='), std::string::npos);
  EXPECT_EQ(std::string(entry.FileName).find('/'), std::string::npos);
  // The line break is dropped but the equals sign stays, since the name has already ended by then.
  EXPECT_STREQ(entry.Recipient, "+1GW9.req=+2");
  EXPECT_STREQ(entry.Route, "r1");
}

TEST(BulkJobFile, ProgressRecordsOfEveryShape) {
  BulkListProgress p{"####1A2B", 1234};
  std::string text = FormatBulkListProgress(p);
  EXPECT_EQ(text, "Folder=####1A2B\r\nNext=00000000000000001234\r\n");
  // The number has a fixed width, so it can be replaced in place without moving anything. Here it
  // starts at 22: 7 for "Folder=", 8 for the folder, 2 for CR LF and 5 for "Next=".
  EXPECT_EQ(text.substr(BulkListProgressNumberOffset(p), kBulkProgressNumberWidth), FormatBulkListProgressNumber(1234));
  BulkListProgress back;
  ASSERT_EQ(ParseBulkListProgress(text, &back), 1);
  EXPECT_EQ(back.Folder, "####1A2B");
  EXPECT_EQ(back.Next, 1234u);

  // Refused in turn: no text, a folder that is empty, has a slash, starts with a dot or runs to 33
  // characters, 19 digits, a letter among the digits, a missing line, and the lines swapped.
  const char* kBad[] = {
      "",
      "Folder=\r\nNext=00000000000000000000\r\n",
      "Folder=a/b\r\nNext=00000000000000000000\r\n",
      "Folder=.x\r\nNext=00000000000000000000\r\n",
      "Folder=123456789012345678901234567890123\r\nNext=00000000000000000000\r\n",
      "Folder=####0001\r\nNext=0000000000000000000\r\n",
      "Folder=####0001\r\nNext=0000000000000000000x\r\n",
      "Folder=####0001",
      "Next=00000000000000000000\r\nFolder=####0001\r\n",
  };
  for (const char* bad : kBad) {
    SCOPED_TRACE(bad);
    // Filled beforehand to show that a refused record leaves the caller's folder as it was.
    BulkListProgress q{"kept", 7};
    EXPECT_EQ(ParseBulkListProgress(bad, &q), 0);
    EXPECT_EQ(q.Folder, "kept");
  }
}

}  // namespace
