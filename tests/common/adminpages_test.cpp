// The helpers the administration sites share: the page buffer, the template
// rules, the command-line splitter, content types and the list order.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/collate.h"
#include "common/contenttypes.h"
#include "common/outputbuffer.h"
#include "common/pagetemplate.h"
#include "tests/support/testsupport.h"

namespace {

// 10000 characters don't fit 8192 bytes, so one step of half as much again gives 12288.
TEST(OutputBuffer, StartsAtEightKilobytesAndGrowsByHalf) {
  OutputBuffer b;
  std::string text(10000, 'a');
  AppendOutputBuffer(&b, text.c_str(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(b.Capacity, 12288u);
  EXPECT_EQ(b.Used, 10000u);
  // Length 0 and -1 both mean the text's length.
  AppendOutputBuffer(&b, "xyz", 0);
  AppendOutputBuffer(&b, "12", -1);
  EXPECT_EQ(b.Used, 10005u);
  // Offset 9998 shows the last two "a" and both short texts behind them, so neither append left a
  // gap or a NUL between.
  EXPECT_EQ(std::string(b.Data + 9998), "aaxyz12");
  // Growth that needs more than half as much again takes what it needs.
  std::string big(40000, 'b');
  AppendOutputBuffer(&b, big.c_str(), -1);
  // Half as much again would be 18432, too little, so the capacity becomes exactly 10005 + 40000 +
  // 1 for the NUL.
  EXPECT_EQ(b.Capacity, 50006u);
  EXPECT_EQ(std::strlen(b.Data), b.Used);
  FreeOutputBuffer(&b);
  EXPECT_EQ(b.Data, nullptr);
  EXPECT_EQ(b.Capacity, 0u);
}

// Fills one line into a buffer of the given size and returns the text up to its NUL, so a test can
// choose a small size to see the cut.
std::string Fill(const std::string& line, std::vector<PageTag> tags, size_t size = kPageLineSize) {
  std::vector<char> out(size);
  FillPageLine(line.c_str(), tags.data(), tags.size(), out.data(), out.size());
  return out.data();
}

// Each case is filled with Name as its value and Other as "o". Tag names match in any case. A
// width after the marker pads on the right, a negative one on the left, and both count characters
// rather than bytes: ":2" keeps two of three "\xC3\xA9" pairs, four bytes. A colon without a
// number is plain text, and an unknown or unclosed marker stays as it stands.
TEST(PageTemplate, FillsMarkersOnceAndEscapesValues) {
  struct Case {
    const char* line;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"<B>@@Name@@</B>", "a<b>&\"c'", "<B>a&lt;b&gt;&amp;&quot;c&#39;</B>"},
      {"@@name@@ and @@NAME@@", "x", "x and x"},
      // A value holding markers is put in as typed, never filled again.
      {"@@Name@@|@@Other@@", "@@Other@@ @@Name@@", "@@Other@@ @@Name@@|o"},
      {"[@@Name@@:5]", "ab", "[ab   ]"},
      {"[@@Name@@:-5]", "ab", "[   ab]"},
      {"[@@Name@@:2]", "abcdef", "[ab]"},
      {"[@@Name@@:2]", "\xC3\xA9\xC3\xA9\xC3\xA9", "[\xC3\xA9\xC3\xA9]"},
      {"@@Name@@: text", "v", "v: text"},
      {"@@Unknown@@ @@Name", "v", "@@Unknown@@ @@Name"},
      {"", "v", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fill(c.line, {{"@@Name@@", c.value}, {"@@Other@@", "o"}}), c.expected) << c.line;
  }
}

TEST(PageTemplate, LongValuesAreCutBetweenCharactersAndEndTheLine) {
  // Escaped, the value would take 15000 bytes. The cut falls between two "&amp;", and the text
  // after the marker is dropped even if a few bytes are left.
  std::string value(3000, '&');
  std::string filled = Fill("@@V@@ tail", {{"@@V@@", value.c_str()}});
  EXPECT_LT(filled.size(), kPageLineSize);
  EXPECT_EQ(filled.size() % 5, 0u);  // only whole "&amp;"
  EXPECT_EQ(filled.find("tail"), std::string::npos);
  // Plain text is cut too: four bytes hold three characters and the NUL.
  EXPECT_EQ(Fill("abcdef", {}, 4), "abc");
}

// Renders a whole template from an in-memory file. The optional handler sees the lines and may
// write them itself.
std::string Render(const std::string& text, const std::function<void(PageTemplate&)>& setup,
                   const PageTemplate::LineHandler& handler = {}) {
  int fd = memfd_create("template", 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The write left the file position at the end, and Render reads from the descriptor, so without
  // the rewind it would find nothing.
  lseek(fd, 0, SEEK_SET);
  OutputBuffer out;
  PageTemplate page(&out);
  setup(page);
  page.Render(fd, handler);
  close(fd);
  // Copied before the buffer is freed. Data is still null when the page wrote nothing.
  std::string result = out.Data ? std::string(out.Data, out.Used) : "";
  FreeOutputBuffer(&out);
  return result;
}

TEST(PageTemplate, BlocksLineBreaksAndListLines) {
  const std::string text =
      "<A HREF=\"@@QuitURL@@\">\n"
      "@@BeginIfError@@\n"
      "Error: @@ErrorMessage@@\n"
      "@@EndIfError@@\n"
      "@@BeginIfStats@@\n"
      "stats\n"
      "@@EndIfStats@@\n"
      "@@BeginNoCrlf@@\n"
      "a\n"
      "b\n"
      "@@EndNoCrlf@@\n"
      "<OPTION>@@Item@@</OPTION>\n"
      "end\n";
  // Returning true tells the page that the line is dealt with; false leaves it to the normal
  // filling. One template line thus becomes one output line per item, each value escaped.
  auto list = [](PageTemplate& p, const char* line) {
    if (!std::strstr(line, "@@Item@@")) return false;
    for (const char* item : {"x<y", "z"}) p.Emit(line, {{"@@Item@@", item}});
    return true;
  };
  // The error block shows because an error is set, and the Stats block is switched off. Marker
  // lines leave no output of their own. Inside NoCrlf neither "a" nor "b" gets a line break, so
  // the first option follows "ab" directly.
  EXPECT_EQ(Render(text,
                   [](PageTemplate& p) {
                     p.AddTag("@@QuitURL@@", "/ADMIN");
                     p.SetError("Bad & worse");
                     p.SetBlock("Stats", false);
                   },
                   list),
            "<A HREF=\"/ADMIN\">\r\nError: Bad &amp; worse\r\nab<OPTION>x&lt;y</OPTION>\r\n"
            "<OPTION>z</OPTION>\r\nend\r\n");
  // A null error removes the error block, and a block that was never set is shown. Without tags or
  // a handler the markers stay in the page.
  EXPECT_EQ(Render(text, [](PageTemplate& p) { p.SetError(nullptr); }),
            "<A HREF=\"@@QuitURL@@\">\r\nstats\r\nab<OPTION>@@Item@@</OPTION>\r\nend\r\n");
}

// Unlike a single FillPageLine call, a page isn't held to kPageLineSize: 5000 "<" come out as
// 20000 characters with the end of the line behind them.
TEST(PageTemplate, APageShowsLongValuesWhole) {
  std::string value(5000, '<');
  std::string page = Render("<INPUT VALUE=\"@@V@@\">\n", [&](PageTemplate& p) { p.AddTag("@@V@@", value); });
  std::string expected = "<INPUT VALUE=\"";
  for (size_t i = 0; i < value.size(); ++i) expected += "&lt;";
  EXPECT_EQ(page, expected + "\">\r\n");
}

// The room for a line is counted per marker that names a tag: a value
// escaped at six characters each, a width padded out, several markers of one
// tag, markers of no tag and "@@" runs between them all come out in full (a
// width also cuts a value to as many characters).
TEST(PageTemplate, ALineOfManyMarkersShowsEveryValueWhole) {
  std::string quotes(300, '"');
  std::string escaped;
  for (size_t i = 0; i < quotes.size(); ++i) escaped += "&quot;";
  // The third "@" in front of Q and the "@@" between None and Q are plain text. The width 5 on the
  // last marker counts characters before escaping, so five quotes give 30 characters of output.
  std::string page = Render("@@@Q@@|@@S@@:999|@@S@@:-999|@@None@@@@@@Q@@@@Q@@:5\n",
                            [&](PageTemplate& p) {
                              p.AddTag("@@Q@@", quotes);
                              p.AddTag("@@S@@", "a");
                            });
  // 998 spaces and the "a" make up the width of 999, on either side.
  std::string pad(998, ' ');
  EXPECT_EQ(page, "@" + escaped + "|a" + pad + "|" + pad + "a|@@None@@@@" + escaped + escaped.substr(0, 5 * 6) + "\r\n");
}

TEST(PageTemplate, LinesOverTheLimitAreReadInPieces) {
  // No character is lost where the line is split, but the extra line break does reach the page.
  std::string text = std::string(1500, 'x') + "\n";
  std::string page = Render(text, [](PageTemplate&) {});
  EXPECT_EQ(page.size(), 1500u + 4u);  // two pieces, each with its CR LF
}

// Only double quotes group words. They are removed, may stand in the middle of an argument, and
// run to the end of the text when not closed; an empty pair still gives an argument. Single
// quotes, backslashes and shell characters are ordinary text.
TEST(CommandLineSplitter, ArgumentsAsTyped) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"a b\"y", {"xa by"}},
      {"\"\" a", {"", "a"}},
      {"a;b $(id) `id` 'q r' |&", {"a;b", "$(id)", "`id`", "'q", "r'", "|&"}},
      {"\"open to the end", {"open to the end"}},
      {"back\\slash", {"back\\slash"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
  EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

// A text with a slash is already a type and comes back unchanged. An extension matches in any
// case, with or without its dot, and an unknown one becomes "application/" and its name.
TEST(ContentTypes, BuiltInThenTableThenFallback) {
  struct Case {
    const char* text;
    const char* type;
  };
  const Case cases[] = {
      {"text/x-own", "text/x-own"},   {".GIF", "image/gif"},
      {"gif", "image/gif"},           {".JpEg", "image/jpeg"},
      {".mms", "application/vnd.wap.mms-message"},
      {".dm", "application/vnd.oma.drm.message"},
      {".wbmp", "image/vnd.wap.wbmp"}, {".txt", "text/plain"},
      {".smil", "application/smil"},  {".wml", "text/vnd.wap.wml"},
      {".nosuchextension", "application/nosuchextension"},
  };
  for (const Case& c : cases) {
    char out[160];
    GetContentTypeForExtension(c.text, out, sizeof out);
    EXPECT_STREQ(out, c.type) << c.text;
  }
  // Eight bytes hold seven characters and the NUL, so a long type is cut rather than refused.
  char small[8];
  GetContentTypeForExtension(".nosuchextension", small, sizeof small);
  EXPECT_STREQ(small, "applica");
}

// The order shows in the results: .png comes from the installation's file, while its .gif line
// loses to the built-in type. Keys of the file match in any case too.
TEST(ContentTypes, TheInstallationsTableComesBeforeTheSystems) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("MMSCTYPE.INI"),
                                         "[Extensions]\r\n.png=image/x-own-png\r\n.AMR=audio/amr\r\n"
                                         ".gif=image/x-not-used\r\n"));
  std::string folder = dir.Path() + "/";
  struct Case {
    const char* text;
    const char* type;
  };
  const Case cases[] = {{".png", "image/x-own-png"}, {"amr", "audio/amr"}, {".GIF", "image/gif"},
                        {".nosuchextension", "application/nosuchextension"}};
  for (const Case& c : cases) {
    char out[160];
    GetContentTypeForExtensionIn(folder.c_str(), c.text, out, sizeof out);
    EXPECT_STREQ(out, c.type) << c.text;
  }
}

// The result depends on the machine's own table, so the test is skipped where there is none.
TEST(ContentTypes, SystemMediaTypesWhenPresent) {
  if (access("/etc/mime.types", R_OK) != 0) GTEST_SKIP() << "no /etc/mime.types";
  char out[160];
  GetContentTypeForExtension(".PNG", out, sizeof out);
  EXPECT_STREQ(out, "image/png");
}

// Letters compare without case: by bytes "Zed" would come before "a_", here it comes after. The
// underscore sorts before the letters, a text sorts before its own extension, and the result is
// exactly -1, 0 or 1.
TEST(CompareStringsLocale, TheAccountListOrder) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  const Case cases[] = {
      {"alice", "ALICE", 0}, {"Alice", "bob", -1}, {"bob", "Alice", 1}, {"a", "ab", -1},
      {"", "", 0},           {"_x", "ax", -1},     {"Zed", "a_", 1},    {"a\xE9", "a", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareStringsLocale(c.a, c.b), c.result) << c.a << " " << c.b;
}

}  // namespace
