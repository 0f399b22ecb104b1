// XML character references against Python's html.unescape, the escaping of
// XML text, search in byte buffers and the replacement of template tags.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mmsc/delivery/documenttext.h"
#include "tests/mmsc/delivery/delivery_support.h"

namespace {

// Checks the text helpers for XML and templates, which work in place on NUL-terminated buffers or
// search in a range of bytes. This wrapper takes its text by value, lets DecodeXmlEntities shorten
// the copy and returns it up to the new NUL. The first test takes its expected values from Python,
// the others from tables of edge cases.
std::string Decoded(std::string text) {
  DecodeXmlEntities(text.data());
  return text.c_str();
}

}  // namespace

TEST(DocumentText, EntitiesAsHtmlUnescapeReadsThem) {
  const std::vector<std::string> texts = {
      "&lt;b&gt;",       "&quot;x&quot; &amp; &apos;y&apos;", "a&nbsp;b&shy;c",
      "&#65;&#x42;&#x43;", "&#233;t&#xe9;",                    "&#x20AC; &#8364; &#x7FF; &#x800;",
      "&amp;lt; stays one level",         "&unknown; &",
  };
  std::string input;
  // One hex line per text keeps blanks and octets above 127 intact on the way to Python and lets
  // the answers be read back word by word.
  for (const std::string& t : texts) input += Hex(t) + "\n";
  std::istringstream answers(Python(
      "import sys,html\n"
      "for line in sys.stdin:\n"
      "  print(html.unescape(bytes.fromhex(line.strip()).decode()).encode('utf-8').hex())\n",
      {}, input));
  for (const std::string& t : texts) {
    std::string want;
    answers >> want;
    EXPECT_EQ(Hex(Decoded(t)), want) << t;
  }
}

// Holds cases where the decoder and html.unescape part ways, such as a missing semicolon or an
// upper-case X, so the results are written out here. Decoding is a single pass: "&amp;amp;" gives
// "&amp;". A surrogate such as D800 is encoded as three octets like any other value of its size.
TEST(DocumentText, EntityEdges) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#X41;", "&#X41;"},
      {"&#65 no semicolon", "&#65 no semicolon"},  // only a reference closed by ";"               // only a lower-case x opens a hex reference
      {"&LT;&Amp;&NBSP;", "<&\xC2\xA0"},  // names in any case
      {"&#65601;", "A"},                  // 65536 + 65 wraps to 65
      {"&#x10041;", "A"},
      {"a&#0;b", "ab"},
      {"a&#xFEFF;b", "ab"},
      {"&amp;amp;", "&amp;"},
      {"&#", "&#"},
      {"&#x;", "&#x;"},
      {"&", "&"},
      {"&#xD800;", "\xED\xA0\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.in), c.out) << c.in;
}

// The size includes the NUL: "a&amp;b" needs 8 bytes, so with 7 the ampersand becomes "-" instead.
// For "<x>" in 9 bytes the first escape fits, but the second would need 10.
TEST(DocumentText, EscapeXmlString) {
  struct Case {
    const char* in;
    size_t size;
    const char* out;
    int replacements;
  } cases[] = {
      {"a&b", 6, "a-b", 0},
      {"a&b", 8, "a&amp;b", 1},
      {"a&b", 7, "a-b", 0},
      {"<x>", 10, "&lt;x&gt;", 2},
      {"<x>", 9, "&lt;x-", 1},
      {"\"quotes' stay\"", 64, "\"quotes' stay\"", 0},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.size);
    std::snprintf(buffer.data(), buffer.size(), "%s", c.in);
    testing::internal::CaptureStderr();
    EscapeXmlString(buffer.data(), buffer.size());
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buffer.data(), c.out) << c.in;
    size_t lines = 0;
    for (size_t p = 0; (p = trace.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    // Each replacement traces three lines ending in CR LF, while a "-" put in for lack of room
    // traces none.
    EXPECT_EQ(lines, static_cast<size_t>(3 * c.replacements)) << c.in;
  }
  char text[16] = "a&b";
  testing::internal::CaptureStderr();
  EscapeXmlString(text, sizeof text);
  // Next begins at ";b", behind the new ampersand, so the inserted text is not escaped again.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Before: xmlString=&b\r\nAfter: xmlString=&amp;b\r\nNext: xmlString=;b\r\n");
}

TEST(DocumentText, FindTextInBuffer) {
  const char buffer[] = "abc\0def\0ABC";
  // Leaves out the literal's closing NUL, so the length is 11. The search runs on past the inner
  // NULs: "def" is found at 4 and "ABC" at 8. Letter case matters here, unlike in ReplaceTag.
  const size_t length = sizeof buffer - 1;
  EXPECT_EQ(FindTextInBuffer(buffer, "def", length), buffer + 4);
  EXPECT_EQ(FindTextInBuffer(buffer, "ABC", length), buffer + 8);
  EXPECT_EQ(FindTextInBuffer(buffer, "DEF", length), nullptr);
  EXPECT_EQ(FindTextInBuffer(buffer, "ABC", length - 1), nullptr);  // not wholly within
  EXPECT_EQ(FindTextInBuffer(buffer, "c\0d", length), buffer + 2);   // the text ends at its NUL: "c"
}

// Tags match in any letter case, and an empty tag changes nothing. In the 10-byte case the value
// is cut to "0123456", which with "ab" and the NUL fills the buffer, and the "cd" behind the tag
// is lost.
TEST(DocumentText, ReplaceTag) {
  struct Case {
    const char* text;
    const char* tag;
    const char* value;
    size_t size;
    const char* out;
  } cases[] = {
      {"Hi @@Name@@, @@name@@ and @@NAME@@", "@@Name@@", "Ann", 64, "Hi Ann, Ann and Ann"},
      {"[x][x]", "[x]", "[x][x]", 64, "[x][x][x][x]"},  // the value is not searched again
      {"<b>", "<b>", "<i>&</i>", 64, "<i>&</i>"},         // no escaping
      {"@@Tag@@ @@tag@@", "@@Tag@@", "@@tag@@", 64, "@@tag@@ @@tag@@"},
      {"ab@@T@@cd", "@@T@@", "0123456789", 10, "ab0123456"},
      {"no tag", "@@T@@", "v", 64, "no tag"},
      {"@@t@@", "", "v", 64, "@@t@@"},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.size);
    std::snprintf(buffer.data(), buffer.size(), "%s", c.text);
    ReplaceTag(buffer.data(), c.tag, c.value, buffer.size());
    EXPECT_STREQ(buffer.data(), c.out) << c.text;
  }
}
