/*
 * Checks four functions that replace a placeholder in a text buffer in place, each with its own
 * way of escaping the value. Rules common to the four run in a loop over a table of functions,
 * while escapes, widths and spellings have their own tests. Most checks go through a helper that
 * copies the text into a buffer of a given size and returns the result as a string; the tests that
 * care about surrounding bytes set up the buffer themselves. The size passed is that of the whole
 * buffer, including the NUL.
 */
#include "common/templates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/testsupport.h"

namespace {

using ReplaceFn = void (*)(char*, const char*, const char*, size_t);

struct Named {
  const char* name;
  ReplaceFn fn;
};
// The name is there for failure messages. A replacer added to this table is held to the shared
// rules on absent, repeated and empty values.
const Named kAll[] = {{"NoCase", ReplaceTagNoCase},
                      {"URLEncoded", ReplaceTagURLEncoded},
                      {"CommandLine", ReplaceTagCommandLine},
                      {"HTML", ReplaceTagHTML}};

std::string Replace(ReplaceFn fn, const std::string& text, const char* tag, const char* value,
                    size_t size = 512) {
  // Zero filling ends the text as long as it is shorter than size, which the callers here see to;
  // the copy below is clamped so that it cannot leave the buffer.
  std::string buf(size, '\0');
  std::memcpy(buf.data(), text.data(), text.size() < size ? text.size() : size);
  fn(buf.data(), tag, value, size);
  // Going through c_str() drops the unused zero bytes, so the result compares equal to a plain
  // literal.
  return std::string(buf.c_str());
}

TEST(Templates, AbsentPlaceholderLeavesTheBufferAsItWas) {
  for (const Named& r : kAll) {
    char buf[32];
    std::memset(buf, 'z', sizeof buf);
    // 15 bytes are the 14 characters and the NUL. The 17 bytes of 'z' behind them are compared as
    // well, so even a write past the end of the text would be found.
    std::memcpy(buf, "Dear @@Name@@,", 15);
    char before[32];
    std::memcpy(before, buf, sizeof buf);
    r.fn(buf, "@@Sender@@", "x", sizeof buf);
    EXPECT_EQ(std::memcmp(buf, before, sizeof buf), 0) << r.name;
  }
}

TEST(Templates, EveryOccurrenceOnceInTextOrder) {
  for (const Named& r : kAll) {
    EXPECT_EQ(Replace(r.fn, "@@N@@-@@N@@-@@N@@", "@@N@@", "v"), "v-v-v") << r.name;
    // A value that holds its own placeholder is inserted once, and the call
    // returns.
    EXPECT_EQ(Replace(r.fn, "[@@N@@] [@@N@@]", "@@N@@", "@@N@@"), "[@@N@@] [@@N@@]") << r.name;
    EXPECT_EQ(Replace(r.fn, "a@@N@@b", "@@N@@", ""), "ab") << r.name;
  }
}

// Nine characters and a NUL fill the buffer. "12345" with " tai" makes exactly 9 and fits;
// "123456" pushes the last letter out. An escape goes in whole or not at all: "abcdefg" plus "%20"
// would be 10, so the value stops after 7, and the "h" behind the blank is not pulled forward.
// With width -20 there are 18 blanks before "ab", of which the first 9 fit.
TEST(Templates, BufferSizeTenKeepsNineCharacters) {
  struct Case {
    ReplaceFn fn;
    const char* text;
    const char* value;
    const char* expected;
  } cases[] = {
      {ReplaceTagNoCase, "@@A@@ ta", "0123456789abc", "012345678"},
      {ReplaceTagNoCase, "@@A@@ tai", "12345", "12345 tai"},
      {ReplaceTagNoCase, "@@A@@ tai", "123456", "123456 ta"},
      {ReplaceTagURLEncoded, "@@A@@", "a b c d e", "a%20b%20c"},
      {ReplaceTagURLEncoded, "@@A@@", "ab c d", "ab%20c%20"},
      {ReplaceTagURLEncoded, "@@A@@", "abcdefg h", "abcdefg"},  // %20 is never split
      {ReplaceTagCommandLine, "@@A@@", "abcdefgh|", "abcdefgh"},  // nor ^|
      {ReplaceTagHTML, "@@A@@", "abcdef<", "abcdef"},             // nor &lt;
      {ReplaceTagHTML, "@@A@@:9", "ab", "ab       "},
      {ReplaceTagHTML, "@@A@@:-20", "ab", "         "},
  };
  for (const Case& c : cases) {
    char area[30];
    std::memset(area, '#', sizeof area);
    // The ten bytes before and after the buffer are guards; they are compared after the call to
    // catch writes on either side.
    char* buf = area + 10;
    ASSERT_LT(std::strlen(c.text), 10u);
    std::memcpy(buf, c.text, std::strlen(c.text) + 1);
    c.fn(buf, "@@A@@", c.value, 10);
    EXPECT_STREQ(buf, c.expected) << c.text << " / " << c.value;
    EXPECT_LE(std::strlen(buf), 9u);
    EXPECT_EQ(std::string(area, 10), std::string(10, '#'));
    EXPECT_EQ(std::string(area + 20, 10), std::string(10, '#'));
  }
}

// Markers pair up from the left, so in "@@A@@Sender@@B@@" the second pair closes A and cannot open
// Sender. Of three at signs the last two open the placeholder and the first stays as text. A tag
// without markers, like REPLY, is found as plain text.
TEST(Templates, NoCaseFindsPlaceholdersOnlyAtOpenings) {
  EXPECT_EQ(Replace(ReplaceTagNoCase, "From @@SENDER@@", "@@Sender@@", "bob"), "From bob");
  // The text between two other placeholders is not an opening.
  EXPECT_EQ(Replace(ReplaceTagNoCase, "@@A@@Sender@@B@@", "@@Sender@@", "x"), "@@A@@Sender@@B@@");
  EXPECT_EQ(Replace(ReplaceTagNoCase, "@@@Sender@@", "@@Sender@@", "x"), "@x");
  EXPECT_EQ(Replace(ReplaceTagNoCase, "Reply: ok", "REPLY", "Answer"), "Answer: ok");
}

// The space becomes %20 and not a plus sign, so a real plus has to be escaped as %2B. Bytes above
// 127 are escaped one by one with upper-case digits.
TEST(Templates, URLEncoding) {
  EXPECT_EQ(Replace(ReplaceTagURLEncoded, "t=@@T@@", "@@T@@", "a b+c&d\xE9/:@"),
            "t=a%20b%2Bc%26d%E9/:@");
  EXPECT_EQ(Replace(ReplaceTagURLEncoded, "@@T@@", "@@T@@", "?#%\"!*,;<>\\\t"),
            "%3F%23%25%22%21%2A%2C%3B%3C%3E%5C%09");
  EXPECT_EQ(Replace(ReplaceTagURLEncoded, "@@T@@", "@@T@@", "$'()-.=[]^_`{|}~\x7F"),
            "$'()-.=[]^_`{|}~\x7F");
}

TEST(Templates, URLEncodingMatchesPythonQuote) {
  // Every byte value through our encoder and through Python's quote with the
  // same set of kept characters.
  std::string all;
  // Starts at 1 because a NUL would end the value. At three characters for each of 255 bytes the
  // result needs at most 765, well below the 2048 given.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string ours = Replace(ReplaceTagURLEncoded, "@@V@@", "@@V@@", all.c_str(), 2048);
  // Python's quote keeps letters, digits and "_.-~" by itself, so safe lists the other characters
  // that the encoder leaves alone. The test needs python3 on the search path.
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", "-c",
       "import sys, urllib.parse\n"
       "data = bytes(range(1, 256))\n"
       "sys.stdout.write(urllib.parse.quote(data, safe=\"$'()/:=@[]^`{|}\\x7f\"))\n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ours, r.out);
}

// A caret goes before & | < > and ^ itself. Tab, CR and LF become one space each, so the value
// stays on one line; quotes and percent signs pass unchanged.
TEST(Templates, CommandLineEscapes) {
  EXPECT_EQ(Replace(ReplaceTagCommandLine, "run @@A@@", "@@A@@", "a|b\tc"), "run a^|b c");
  EXPECT_EQ(Replace(ReplaceTagCommandLine, "@@A@@", "@@A@@", "&<>^\r\n\"%x"), "^&^<^>^^  \"%x");
}

// The accepted spellings are the tag as given, all lower case and all upper case; a mix like
// "sEnder" is left. After a replacement the search goes on behind the inserted value, which is why
// an earlier lower-case tag stays in the text once a later exact one was taken.
TEST(Templates, HTMLEscapesAndSpellings) {
  EXPECT_EQ(Replace(ReplaceTagHTML, "<b>@@V@@</b>", "@@V@@", "a<b>&\"c'\xC3\xA9"),
            "<b>a&lt;b&gt;&amp;&quot;c&#39;\xC3\xA9</b>");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"[@@Sender@@]", "[x]"},   {"[@@sender@@]", "[x]"}, {"[@@SENDER@@]", "[x]"},
      {"[@@sEnder@@]", "[@@sEnder@@]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Replace(ReplaceTagHTML, c.text, "@@Sender@@", "x"), c.expected) << c.text;
  }
  // Each search tries the three spellings in order, so an exact spelling
  // later in the text is taken before a lower-case one earlier.
  EXPECT_EQ(Replace(ReplaceTagHTML, "@@sender@@ @@Sender@@", "@@Sender@@", "x"), "@@sender@@ x");
}

// A positive width pads on the right, a negative one on the left, and a longer value is cut to the
// width. The count is in shown characters, not bytes: three characters of the accented value take
// 5 bytes. A width belongs to its own placeholder, so the second @@V@@ in the last case is not
// padded.
TEST(Templates, HTMLWidths) {
  struct Case {
    const char* text;
    const char* value;
    const char* expected;
  } cases[] = {
      {"[@@V@@:5]", "ab", "[ab   ]"},
      {"[@@V@@:-5]", "ab", "[   ab]"},
      {"[@@V@@:5]", "abcdefg", "[abcde]"},
      {"[@@V@@:1]", "<", "[&lt;]"},          // an escape counts as one character
      {"[@@V@@:x]", "ab", "[abx]"},          // colon and a letter: the colon goes
      {"[@@V@@:-]", "ab", "[ab]"},           // option without digits: no width
      {"[@@V@@:0]", "abc", "[abc]"},
      {"[@@V@@:3]", "\xC3\xA9t\xC3\xA9!", "[\xC3\xA9t\xC3\xA9]"},  // UTF-8 characters count once
      {"[@@V@@:4]", "\xC3\xA9", "[\xC3\xA9   ]"},
      {"[@@V@@:3]@@V@@", "a", "[a  ]a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Replace(ReplaceTagHTML, c.text, "@@V@@", c.value), c.expected) << c.text;
  }
  // An absurd width fills the buffer and stops there.
  std::string wide = Replace(ReplaceTagHTML, "[@@V@@:-99999999999]", "@@V@@", "ab", 64);
  // A 64-byte buffer holds 63 characters: the bracket and 62 blanks. The value and the closing
  // bracket come after the padding and no longer fit.
  EXPECT_EQ(wide, "[" + std::string(62, ' '));
}

// The page has 2000 cells of 17 bytes, 34000 in all, and the result has 2000 of 16.
TEST(Templates, LongTextsGrowInLargeBuffers) {
  // Well beyond any stack-sized work area.
  std::string page;
  for (int i = 0; i < 2000; ++i) page += "<td>@@Cell@@</td>";
  std::string out = Replace(ReplaceTagHTML, page, "@@Cell@@", "a&b", 100000);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "<td>a&amp;b</td>";
  EXPECT_EQ(out, expected);
}

}  // namespace
