/*
 * Pins down the edge cases of small text helpers: searching, trimming, bounded copying, number and
 * hex parsing, line break escapes, host and file name splitting, and comparing. Most tests run a
 * table of inputs through one helper. Searches are checked by the exact pointer they return,
 * writers by their result and, where it matters, by guard bytes around the buffer. Two rules
 * recur: case folding touches ASCII letters alone, and the size given to a writer includes the
 * NUL.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A leading y or 1 is enough, so "Yellow" and "10" count as yes, while "true" and "on" must be the
// whole word: "TRUEX" and "Only" do not. Leading blanks are not skipped.
TEST(Text, ParseYesNo) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {
      {"Yes", 1}, {"y", 1},   {"1", 1},     {"TRUE", 1}, {"true", 1},   {"On", 1},
      {"ON", 1},  {"Yellow", 1}, {"10", 1}, {"No", 0},   {"0", 0},      {"off", 0},
      {"T", 0},   {"", 0},    {"TRUEX", 0}, {" Yes", 0}, {"Only", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseYesNo(c.value), c.expected) << c.value;
  EXPECT_EQ(ParseYesNo(nullptr), 0);
}

TEST(Text, FindNoCasePlainNeedles) {
  const char* text = "Content-Type: Text/Plain";
  // "Content-Type: " is 14 characters long. FindAfterNoCase returns the place behind the match
  // instead: "type:" starts at 8 and ends at 13.
  EXPECT_EQ(FindNoCase(text, "text/plain"), text + 14);
  EXPECT_EQ(FindNoCase(text, "CONTENT"), text);
  EXPECT_EQ(FindNoCase(text, "html"), nullptr);
  // An empty needle counts as not found, not as a match at the start, for both search functions.
  EXPECT_EQ(FindNoCase(text, ""), nullptr);
  EXPECT_EQ(FindNoCase(static_cast<const char*>(nullptr), "x"), nullptr);
  EXPECT_EQ(FindNoCase(text, "Plain!"), nullptr);  // needle runs past the end
  EXPECT_EQ(FindAfterNoCase(text, "type:"), text + 13);
  EXPECT_EQ(FindAfterNoCase(text, ""), nullptr);
  EXPECT_EQ(FindAfterNoCase(text, "xyz"), nullptr);
  // Only ASCII letters fold: bytes above 127 must match exactly.
  EXPECT_EQ(FindNoCase("caf\xC3\xA9", "CAF\xC3\x89"), nullptr);
  EXPECT_NE(FindNoCase("CAF\xC3\xA9", "caf\xC3\xA9"), nullptr);
}

// A needle that starts with "@@" matches just where a placeholder opens. Markers are paired from
// the left: in "@@A@@@@B@@" the first pair of the four closes A and the second, at offset 5, opens
// B.
TEST(Text, FindNoCasePlaceholdersOnlyAtOpenings) {
  struct Case {
    const char* text;
    const char* needle;
    int offset;  // -1: not found
  } cases[] = {
      {"Hi @@Name@@!", "@@name@@", 3},
      {"@@A@@NAME@@", "@@NAME@@", -1},     // between two placeholders
      {"@@A@@ @@NAME@@", "@@NAME@@", 6},
      {"@@@name@@", "@@name@@", 1},        // last two of a run open it
      {"@@A@@@@B@@", "@@B@@", 5},
      {"x@@A", "@@B@@", -1},               // opening without a closing marker
      {"no markers", "@@X@@", -1},
      {"@@X@", "@@X@@", -1},
  };
  for (const Case& c : cases) {
    const char* r = FindNoCase(c.text, c.needle);
    if (c.offset < 0) {
      EXPECT_EQ(r, nullptr) << c.text;
    } else {
      EXPECT_EQ(r, c.text + c.offset) << c.text;
    }
  }
  // A plain needle containing "@@" later is searched normally.
  const char* t = "@@A@@NAME@@";
  // This needle starts with a letter, so the pairing rule does not apply and the text behind the
  // second marker is found.
  EXPECT_EQ(FindNoCase(t, "NAME@@"), t + 5);
}

// Blanks are spaces alone, so SkipBlanks stops at the tab; SkipWhiteSpace passes it too. TrimRight
// also takes off control characters such as \x01 and leaves leading blanks where they are.
TEST(Text, SkipAndTrim) {
  const char* t = "  \tx";
  EXPECT_EQ(SkipBlanks(t), t + 2);
  EXPECT_EQ(SkipWhiteSpace(t), t + 3);
  EXPECT_EQ(SkipBlanks(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(SkipWhiteSpace(static_cast<const char*>(nullptr)), nullptr);

  struct Case {
    const char* in;
    const char* trimmed;
  } trims[] = {{"abc \t\r\n", "abc"}, {" a b ", " a b"}, {"\r\n", ""}, {"", ""}, {"x\x01", "x"}};
  for (const Case& c : trims) {
    char buf[32];
    // TrimRight writes into its argument, so the literal has to be copied first.
    CopyBounded(buf, c.in, sizeof buf);
    TrimRight(buf);
    EXPECT_STREQ(buf, c.trimmed) << c.in;
  }

  char cut[] = "alice 5 x";
  // The result points at the cut itself, now a NUL, so the rest of the line starts one character
  // further on.
  EXPECT_EQ(CutAtBlank(cut), cut + 5);
  EXPECT_STREQ(cut, "alice");
  char tabs[] = "a\tb\tc";
  // A tab is no blank here: without a space there is no cut, and the text stays whole.
  EXPECT_EQ(CutAtBlank(tabs), nullptr);
  EXPECT_STREQ(tabs, "a\tb\tc");
}

TEST(Text, AppendAndCopyStayInsideTheBuffer) {
  // The buffer sits between guard bytes that must never change.
  char area[16];
  std::memset(area, '#', sizeof area);
  char* buf = area + 4;  // 8 usable bytes
  buf[0] = '\0';
  // The third argument is the size of the whole buffer, not the room left, and the result is the
  // length of the joined text, not the number of characters added.
  EXPECT_EQ(AppendBounded(buf, "abc", 8), 3u);
  // Of seven characters four fit, 3 + 4 = 7, with the last byte kept for the NUL. The result
  // equals the length after the cut, so it does not tell a caller what was lost.
  EXPECT_EQ(AppendBounded(buf, "defghij", 8), 7u);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(AppendBounded(buf, "x", 8), 7u);  // already full
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(std::string(area, 4), "####");
  EXPECT_EQ(std::string(area + 12, 4), "####");

  EXPECT_EQ(CopyBounded(buf, "0123456789", 8), 7u);
  EXPECT_STREQ(buf, "0123456");
  // A null source counts as an empty text and clears the buffer.
  EXPECT_EQ(CopyBounded(buf, nullptr, 8), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(CopyBoundedN(buf, "abcdef", 3, 8), 3u);
  EXPECT_STREQ(buf, "abc");
  // With size 0 there is no room even for the NUL, so nothing may be written.
  EXPECT_EQ(CopyBounded(buf, "abc", 0), 0u);
  EXPECT_EQ(std::string(area + 12, 4), "####");

  // A text that fills its buffer without a NUL is terminated inside it.
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(AppendBounded(full, "x", sizeof full), 3u);
  EXPECT_STREQ(full, "abc");
}

TEST(Text, CaseAndHexDigits) {
  EXPECT_EQ(CharToUpper('a'), 'A');
  EXPECT_EQ(CharToUpper('z'), 'Z');
  EXPECT_EQ(CharToUpper('A'), 'A');
  EXPECT_EQ(CharToUpper('1'), '1');
  EXPECT_EQ(CharToLower('Q'), 'q');
  EXPECT_EQ(CharToUpper(0xE9), 0xE9);  // bytes of UTF-8 sequences are left alone
  EXPECT_EQ(CharToLower(0xC9), 0xC9);

  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // A character that is no digit gives 0, the same as '0', so callers that must tell them apart
  // have to check first.
  EXPECT_EQ(HexDigitValue('g'), 0);
  EXPECT_EQ(HexDigitChar(9), '9');
  EXPECT_EQ(HexDigitChar(10), 'A');
  EXPECT_EQ(HexDigitChar(15), 'F');
  EXPECT_EQ(HexDigitChar(16), '0');
  EXPECT_EQ(HexToInt("1aF"), 0x1AFu);
  // Reading stops at the first character that is no digit: here that is the x, which leaves the 0
  // before it.
  EXPECT_EQ(HexToInt("0x10"), 0u);  // no prefix
  EXPECT_EQ(HexToInt("-1"), 0u);
  EXPECT_EQ(HexToInt("FFz"), 0xFFu);
  EXPECT_EQ(HexToInt(""), 0u);
  // Nine digits are one more than 32 bits hold; the first is shifted out and the last eight
  // remain.
  EXPECT_EQ(HexToInt("123456789"), 0x23456789u);
}

TEST(Text, EscapeAndUnescapeLineBreaks) {
  char buf[64] = "one\r\ntwo\nthree";
  // The text is rewritten in place and grows by one character per CR or LF, so the size must cover
  // the longer form. The result is 1 when all of it fitted and 0 when it was cut.
  EXPECT_EQ(EscapeCRLF(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "one\\r\\ntwo\\nthree");
  UnescapeCRLF(buf);
  EXPECT_STREQ(buf, "one\r\ntwo\nthree");

  // What does not fit is cut before the escape that would not fit.
  char small[8] = "ab\r\ncd";  // escaped it needs 8 characters
  EXPECT_EQ(EscapeCRLF(small, sizeof small), 0);
  EXPECT_STREQ(small, "ab\\r\\nc");
  // "abcd" and a two-character escape need 6 characters, and the buffer has room for 5 besides the
  // NUL.
  char tight[6] = "abcd\n";  // room for one escape byte only: no lone backslash
  EXPECT_EQ(EscapeCRLF(tight, sizeof tight), 0);
  EXPECT_STREQ(tight, "abcd");

  // The stored form has no escape for the backslash: a backslash followed by
  // r or n reads back as a line break.
  char literal[32] = "C:\\new\\results";
  UnescapeCRLF(literal);
  EXPECT_STREQ(literal, "C:\new\results");
  // A backslash at the very end has no partner and stays; reading on would pass the NUL.
  char trailing[] = "end\\";
  UnescapeCRLF(trailing);
  EXPECT_STREQ(trailing, "end\\");
}

// The port argument goes in as well as out: without a colon the caller's value is kept, so it can
// serve as a default. With a colon it is replaced, by 0 if no digits follow. Digits are read up to
// the first other character, and a number too large gives 65536, one above the highest port.
TEST(Text, SplitHostPort) {
  struct Case {
    const char* text;
    int port_before;
    const char* host;
    int port;
  } cases[] = {
      {"smsc.example.net:2775", 1, "smsc.example.net", 2775},
      {"smsc.example.net", 1234, "smsc.example.net", 1234},  // no colon: unchanged
      {"host:", 99, "host", 0},                               // ends in a colon
      {"host:80x", 0, "host", 80},
      {"host:99999999999", 0, "host", 65536},                 // never a valid port
      {"a:1:2", 0, "a", 1},
  };
  for (const Case& c : cases) {
    char host[64];
    int port = c.port_before;
    SplitHostPort(c.text, host, sizeof host, &port);
    EXPECT_STREQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  char host[5];
  int port = 0;
  // The host is cut to 4 characters, yet the port is still read from the full text.
  SplitHostPort("longhostname:25", host, sizeof host, &port);
  EXPECT_STREQ(host, "long");
  EXPECT_EQ(port, 25);
}

TEST(Text, HostFromURL) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"HTTPS://host:8080/path", "host:8080"},
      {"http://https://x", "x"},
      {"http://example.com/a/b", "example.com"},
      {"example.com\\dir/x", "example.com"},
      {"https://http://x/", "http:"},  // only "http://" first, then "https://"
      {"", ""},
  };
  for (const Case& c : cases) {
    char host[64];
    HostFromURL(c.url, host, sizeof host);
    EXPECT_STREQ(host, c.host) << c.url;
  }
  char small[5];
  HostFromURL("http://abcdefgh/", small, sizeof small);
  EXPECT_STREQ(small, "abcd");
}

// Both kinds of slash separate folders, and a path that ends in one has an empty name.
TEST(Text, GetFileNamePart) {
  char out[32];
  GetFileNamePart("/data/Q/ABC.REQ", out, sizeof out);
  EXPECT_STREQ(out, "ABC.REQ");
  GetFileNamePart("sub\\X.REQ", out, sizeof out);
  EXPECT_STREQ(out, "X.REQ");
  GetFileNamePart("plain", out, sizeof out);
  EXPECT_STREQ(out, "plain");
  GetFileNamePart("dir/", out, sizeof out);
  EXPECT_STREQ(out, "");
}

// One leading plus is allowed, followed by at least one digit and nothing but digits.
TEST(Text, IsPhoneNumber) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"+44", 1}, {"123", 1}, {"+", 0}, {"", 0}, {"12 34", 0}, {"+44-1", 0},
               {"++1", 0}, {"1+", 0},  {" 1", 0}};
  for (const Case& c : cases) EXPECT_EQ(IsPhoneNumber(c.text), c.expected) << c.text;
  EXPECT_EQ(IsPhoneNumber(nullptr), 0);
}

// Spaces before the number are skipped, tabs are not, and the unit letter must follow the digits
// directly. Reading ends with the first unit, so "2d5h" gives 2 days and no hours. Zero is
// refused, and a number too large is held at 2147483647.
TEST(Text, ParseValidityPeriod) {
  struct Case {
    const char* text;
    int result, days, hours, minutes;
  } cases[] = {
      {"2d", 1, 2, 0, 0},   {" 12h", 1, 0, 12, 0}, {"30M", 1, 0, 0, 30}, {"7D", 1, 7, 0, 0},
      {"0d", 0, 0, 0, 0},   {"12", 0, 0, 0, 0},    {"h", 0, 0, 0, 0},    {"5 d", 0, 0, 0, 0},
      {"3x", 0, 0, 0, 0},   {"", 0, 0, 0, 0},      {"2d5h", 1, 2, 0, 0}, {"\t2d", 0, 0, 0, 0},
      {"99999999999m", 1, 0, 0, 2147483647},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that the three results are written even when the text is refused:
    // they must come back as 0.
    int d = -1, h = -1, m = -1;
    EXPECT_EQ(ParseValidityPeriod(c.text, &d, &h, &m), c.result) << c.text;
    EXPECT_EQ(d, c.days) << c.text;
    EXPECT_EQ(h, c.hours) << c.text;
    EXPECT_EQ(m, c.minutes) << c.text;
  }
}

TEST(Text, SortComparators) {
  std::vector<const char*> names = {"bob", "Alice", "carol", "alice2", "Bob"};
  // qsort passes pointers to the elements, so this comparator receives pointers to const char*,
  // unlike CompareTextNoCase, which takes the texts themselves.
  std::qsort(names.data(), names.size(), sizeof(const char*), CompareStringsNoCase);
  EXPECT_STREQ(names[0], "Alice");
  EXPECT_STREQ(names[1], "alice2");
  // qsort gives no fixed order for equal elements, so "bob" and "Bob" may come either way round;
  // the test just asks that they compare equal.
  EXPECT_EQ(CompareTextNoCase(names[2], names[3]), 0);  // bob and Bob
  EXPECT_STREQ(names[4], "carol");

  std::vector<const char*> lines = {"  zed", "amy", " Bert"};
  // The texts are ordered as "zed", "amy" and "Bert" without their blanks or case, and the blanks
  // stay in the result. A plain byte order would put "  zed" first.
  std::qsort(lines.data(), lines.size(), sizeof(const char*), CompareStringsSkipBlanks);
  EXPECT_STREQ(lines[0], "amy");
  EXPECT_STREQ(lines[1], " Bert");
  EXPECT_STREQ(lines[2], "  zed");
}

// A null text behaves like an empty one: it starts with the empty prefix and with no other. A text
// shorter than the prefix, like "SMP", does not match.
TEST(TextPrefix, StartsWithWithoutRegardToCase) {
  struct {
    const char* text;
    const char* prefix;
    int result;
  } kCases[] = {
      {"SMPP - host:1", "smpp - ", 1}, {"sdklink - x", "SDKLink - ", 1}, {"SMP", "SMPP - ", 0},
      {"anything", "", 1},             {nullptr, "", 1},                 {nullptr, "a", 0},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89", 0},  // only ASCII letters fold
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(TextStartsWithNoCase(c.text, c.prefix), c.result);
  }
}

}  // namespace
