// MIME transfer encodings: the choice of an encoding, and what our encoders
// write read back by Python's quopri and base64 (the independent readers);
// Python's quoted-printable read by our decoders; the section readers over
// files with boundary lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/filelines.h"
#include "mmsc/delivery/transferencoding.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

using namespace testsupport;

namespace {

// The seed is fixed and std::mt19937 gives the same sequence everywhere, so a failure comes back
// with the same octets on each run.
std::string RandomOctets(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// What our quoted-printable encoder promises: line ends become CR LF.
std::string CrlfLineEnds(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      // CR LF counts as one line end, so its LF is skipped. "\r\r\n\n\r" holds four line ends (CR,
      // CR LF, LF, CR) and becomes four CR LF pairs.
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

// O_TRUNC lets one test use the same file for many inputs without the rest of a longer one showing
// through. The checks are EXPECT because ASSERT can't be used in a function that returns a value.
std::string EncodeQpToFile(const TempDir& dir, const std::string& data) {
  std::string path = dir.File("qp.out");
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  EXPECT_GE(fd, 0);
  QuotedPrintableEncodeToFile(data.data(), data.size(), fd);
  close(fd);
  std::string text;
  EXPECT_TRUE(ReadFileText(path, &text));
  return text;
}

std::string EncodeQpInPlace(const std::string& data, size_t size = 0) {
  // Size 0 asks for ample room. An octet becomes at most three characters and soft breaks add
  // little to that, so six times the input is never the limit.
  if (!size) size = data.size() * 6 + 16;
  std::vector<char> buffer(size);
  // The buffer starts out holding the input, which the encoder overwrites with its longer output.
  // The copy is bounded for tests that pass a small size.
  std::memcpy(buffer.data(), data.data(), std::min(data.size(), size));
  size_t n = QuotedPrintableEncodeInPlace(buffer.data(), data.size(), size);
  // The count leaves out the closing NUL. The two agree only if no NUL is left within the text, so
  // this also shows that NULs were written as =00.
  EXPECT_EQ(n, std::strlen(buffer.data()));
  return std::string(buffer.data(), n);
}

std::string Base64Lines(const std::string& data, size_t size = 0) {
  // Base64 makes 4 characters of 3 octets and adds CR LF per 57, so twice the input always fits,
  // and the 16 cover very short data.
  if (!size) size = data.size() * 2 + 16;
  std::vector<char> out(size);
  size_t n = Base64EncodeLines(data.data(), data.size(), out.data(), out.size());
  EXPECT_EQ(n, std::strlen(out.data()));
  return std::string(out.data(), n);
}

// Lines of encoded text (split at CR LF) keep RFC 2045's rules.
void ExpectMailLines(const std::string& text, bool no_leading_dot, const std::string& what) {
  size_t start = 0;
  // The comparison is <= so that a text ending in CR LF gets its empty last line looked at as
  // well, and an empty text is still one line.
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(line.size(), 76u) << what << ": " << line;
    // The text was split at CR LF only, so a CR or LF found inside a line is a bare one, which
    // encoded mail text must not have.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << what;
    // Blanks at the end of a line may be lost on the way through mail systems, so the encoders
    // have to write them as escapes.
    if (!line.empty()) {
      EXPECT_NE(line.back(), ' ') << what << ": " << line;
      EXPECT_NE(line.back(), '\t') << what << ": " << line;
      // Only the file encoder escapes a dot at the start of a line, where SMTP gives dots a
      // meaning of their own. The in-place one leaves it, so its callers pass false.
      if (no_leading_dot) {
        EXPECT_NE(line[0], '.') << what << ": " << line;
      }
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

// The descriptor stands at the start of the file and belongs to the caller, who has to close it.
// It is -1 if the file can't be opened.
int OpenWith(const TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.File(name);
  EXPECT_TRUE(WriteFileText(path, text));
  return open(path.c_str(), O_RDWR);
}

// Rewinds first, because the function under test has left the descriptor behind its last output. A
// read error ends the text just as the end of the file does.
std::string ReadAll(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

TEST(TransferEncoding, Choice) {
  // The two strings differ by a single octet: 95 octets with 19 accented letters and 96 with 20.
  // The step from encoding 1 to 2 therefore falls exactly on that letter.
  std::string accented19, accented20;
  for (int i = 0; i < 19; ++i) accented19 += "caf\xE9 ";
  accented20 = accented19 + "\xE9";
  // Result 2 wins over the reasons for 1: a bare LF alone gives 1, but with a dot after it 2. Line
  // length is counted anew after each line end, with 80 still plain and 81 not. For MM7 the
  // accented letter yields 1 only if mm7_ok is set and otherwise 0, while a NUL or twenty accented
  // letters give 2 without it.
  struct Case {
    const char* name;
    std::string data;
    bool mm7;
    bool mm7_ok;
    int encoding;
  } cases[] = {
      {"plain lines", "Hello\r\nWorld\r\n" + std::string(80, 'a') + "\r\n", false, false, 0},
      {"empty", "", false, false, 0},
      {"one accented letter", "caf\xE9\r\n", false, false, 1},
      {"one accented letter for MM7", "caf\xE9\r\n", true, false, 0},
      {"one accented letter for MM7 where allowed", "caf\xE9\r\n", true, true, 1},
      {"second line begins with a dot", "Hello\r\n.World", false, false, 2},
      {"begins with a dot", ".Hello", false, false, 2},
      {"dot after a bare LF", "a\n.b", false, false, 2},
      {"dot inside a line", "a.b\r\n", false, false, 0},
      {"NUL", std::string("ab\0cd", 5), false, false, 2},
      {"NUL for MM7", std::string("ab\0cd", 5), true, false, 2},
      {"nineteen accented letters", accented19, false, false, 1},
      {"twenty accented letters", accented20, false, false, 2},
      {"twenty accented letters for MM7", accented20, true, false, 2},
      {"a line of 81", std::string(81, 'a'), false, false, 1},
      {"a line of 81 after CR LF", "x\r\n" + std::string(81, 'a'), false, false, 1},
      {"a TAB", "a\tb", false, false, 1},
      {"a bare LF", "a\nb", false, false, 1},
      {"a bare CR", "a\rb", false, false, 1},
      {"control character", "a\x01" "b", false, false, 1},
      {"DEL is printable here", "a\x7F" "b", false, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseTransferEncoding(c.data.data(), c.data.size(), c.mm7, c.mm7_ok), c.encoding) << c.name;
}

TEST(TransferEncoding, QuotedPrintableForms) {
  // The two outputs differ only where a dot comes first on a line, which the file encoder writes
  // as =2E. A line may have 76 characters including the "=" of a soft break, so 200 letters split
  // into 75, 75 and 50. After 74 letters an escape would reach column 77, so the break goes before
  // it and that line stays at 75.
  struct Case {
    std::string data;
    std::string in_place;
    std::string to_file;
  } cases[] = {
      {"a=b", "a=3Db", "a=3Db"},
      {"a\tb", "a=09b", "a=09b"},
      {"\x1B$B", "\x1B$B", "\x1B$B"},
      {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd", "a\r\nb\r\nc\r\nd"},
      {".a\n.b", ".a\r\n.b", "=2Ea\r\n=2Eb"},
      {"a \r\nb ", "a=20\r\nb=20", "a=20\r\nb=20"},
      {"a b", "a b", "a b"},
      {std::string("\0\xFF", 2), "=00=FF", "=00=FF"},
      {std::string(200, 'x'),
       std::string(75, 'x') + "=\r\n" + std::string(75, 'x') + "=\r\n" + std::string(50, 'x'),
       std::string(75, 'x') + "=\r\n" + std::string(75, 'x') + "=\r\n" + std::string(50, 'x')},
      // A line of exactly 76 needs no soft break.
      {std::string(76, 'x') + "\r\n", std::string(76, 'x') + "\r\n", std::string(76, 'x') + "\r\n"},
      // An escape is never split by a soft break.
      {std::string(74, 'x') + "=y", std::string(74, 'x') + "=\r\n=3Dy", std::string(74, 'x') + "=\r\n=3Dy"},
      // A dot that a soft break puts first on a line.
      {std::string(75, 'x') + ".y", std::string(75, 'x') + "=\r\n.y", std::string(75, 'x') + "=\r\n=2Ey"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeQpInPlace(c.data), c.in_place) << Hex(c.data);
    EXPECT_EQ(EncodeQpToFile(dir, c.data), c.to_file) << Hex(c.data);
  }
  // Cut to the buffer, never inside an escape.
  EXPECT_EQ(EncodeQpInPlace("ab=cd", 5), "ab");
  // The size includes the closing NUL. With 5 there is room for four characters, and "ab=3D" needs
  // five, so the escape is dropped whole and "ab" is left; 6 holds the escape and 7 also the "c".
  EXPECT_EQ(EncodeQpInPlace("ab=cd", 6), "ab=3D");
  EXPECT_EQ(EncodeQpInPlace("ab=cd", 7), "ab=3Dc");
}

TEST(TransferEncoding, QuopriReadsBackWhatWeEncode) {
  // Besides random octets these are the awkward cases: mixed line ends, a NUL next to a dot, dots
  // after each kind of line end, blanks before a line end and at the end of the data, and runs
  // long enough for many soft breaks.
  std::vector<std::string> inputs = {
      RandomOctets(3000, 1), RandomOctets(1, 2), RandomOctets(77, 3),
      std::string("\r\r\n\n\r"), std::string("\0\0.\0", 4),
      ".first\r\n.second\n..third\r.fourth",
      "trailing blank \r\ntrailing tab\t\r\nend blank ",
      std::string(500, ' ') + "\r\n" + std::string(300, '=') + "\r\n" + std::string(1000, '\xE9'),
  };
  TempDir dir;
  // One Python process checks everything: each input line holds the wanted and the encoded octets
  // as two hex words, and each gets one line of verdict.
  const char* check =
      "import sys,quopri\n"
      "for line in sys.stdin:\n"
      "  want,got=line.split()\n"
      "  print('ok' if quopri.decodestring(bytes.fromhex(got))==bytes.fromhex(want) else 'differs')\n";
  std::string lines;
  for (const std::string& data : inputs) {
    // The comparison is with the normalised data, since the encoders turn each line end into CR LF
    // and the original octets can't come back.
    std::string want = Hex(CrlfLineEnds(data));
    std::string in_place = EncodeQpInPlace(data), to_file = EncodeQpToFile(dir, data);
    ExpectMailLines(in_place, false, "in place");
    ExpectMailLines(to_file, true, "to file");
    lines += want + " " + Hex(in_place) + "\n" + want + " " + Hex(to_file) + "\n";
  }
  std::string verdicts = Python(check, {}, lines);
  std::string expect;
  // Each input gives two verdicts, first for the in-place text and then for the file, so the
  // position of a "differs" tells which input and encoder failed.
  for (size_t i = 0; i < inputs.size() * 2; ++i) expect += "ok\n";
  EXPECT_EQ(verdicts, expect);
}

TEST(TransferEncoding, Base64Lines) {
  EXPECT_EQ(Base64Lines("abc"), "YWJj");
  std::string sixty(60, 'z');
  // 57 octets make exactly 76 characters, and a full line gets its CR LF even with nothing after
  // it, 78 in all. A shorter last line gets none: 60 octets give 76 + 2 + 4.
  std::string text = Base64Lines(std::string(57, 'z'));
  EXPECT_EQ(text.size(), 78u);
  EXPECT_EQ(text.substr(76), "\r\n");
  EXPECT_EQ(Base64Lines(sixty).size(), 76u + 2 + 4);
  // Cut to whole groups, never past the buffer.
  EXPECT_EQ(Base64Lines("abcdef", 8), "YWJj");
  // Two groups and the closing NUL need 9. With 8 the second group would leave no room for the
  // NUL, so only the first is written.
  EXPECT_EQ(Base64Lines("abcdef", 9), "YWJjZGVm");
  // The full line, its CR LF and the NUL would need 79. In 78 the line end is dropped as a whole,
  // and 76 characters remain.
  EXPECT_EQ(Base64Lines(std::string(57, 'z'), 78).size(), 76u);

  TempDir dir;
  const char* check =
      "import sys,base64\n"
      "for line in sys.stdin:\n"
      "  want,got=line.split()\n"
      "  print('ok' if base64.b64decode(bytes.fromhex(got))==bytes.fromhex(want) else 'differs')\n";
  std::string lines;
  // The lengths cover each kind of padding and the places around a line's 57 octets, with 114 as
  // two full lines. The 0 has to stay first: its line is erased below and the expected verdicts
  // are counted from index 1.
  size_t lengths[] = {0, 1, 2, 3, 56, 57, 58, 114, 1000, 4096};
  for (size_t n : lengths) {
    std::string data = RandomOctets(n, static_cast<unsigned>(n) + 7);
    std::string lines_text = Base64Lines(data);
    ExpectMailLines(lines_text, false, "base64");
    std::string path = dir.File("b64.out");
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    Base64EncodeToFile(data.data(), data.size(), fd);
    close(fd);
    std::string file_text;
    ASSERT_TRUE(ReadFileText(path, &file_text));
    // Both base64 encoders must write the same text, so the Python check of one covers the other
    // as well.
    EXPECT_EQ(file_text, lines_text) << n;
    lines += Hex(data) + " " + Hex(lines_text) + "\n";
  }
  lines.erase(0, lines.find('\n') + 1);  // Python's split needs two words; the empty case is above
  EXPECT_EQ(Base64Lines(""), "");
  std::string verdicts = Python(check, {}, lines);
  std::string expect;
  for (size_t i = 1; i < sizeof lengths / sizeof lengths[0]; ++i) expect += "ok\n";
  EXPECT_EQ(verdicts, expect);
}

TEST(TransferEncoding, BreakLinesAfterTags) {
  // A line end already behind a tag, be it CR LF, LF or CR, is replaced and not doubled. In the
  // last case "<a>", CR LF and the NUL fill all 6 octets, so the second tag is cut off.
  struct Case {
    std::string in;
    size_t size;
    std::string out;
  } cases[] = {
      {"<a><b>", 64, "<a>\r\n<b>\r\n"},
      {"<a>\r\n<b>\n<c>\rx", 64, "<a>\r\n<b>\r\n<c>\r\nx"},
      {"no tags", 64, "no tags"},
      {"<a><b>", 6, "<a>\r\n"},
  };
  for (const Case& c : cases) {
    // The text grows within its own buffer. The input with its NUL can be longer than the limit
    // being tested (7 against 6), so the buffer takes the larger size while the function is told
    // c.size.
    std::vector<char> buffer(std::max(c.size, c.in.size() + 1));
    std::memcpy(buffer.data(), c.in.c_str(), c.in.size() + 1);
    size_t n = BreakLinesAfterTags(buffer.data(), c.in.size(), c.size);
    EXPECT_EQ(std::string(buffer.data(), n), c.out) << c.in;
  }
}

TEST(TransferEncoding, QuotedPrintableDecoders) {
  // The decoders differ on an "=" that begins neither an escape nor a soft break: in place it
  // stays in the text, and the buffer decoder drops it. Both accept CR LF, LF or CR after the "="
  // of a soft break and small hex digits.
  struct Case {
    std::string in;
    std::string in_place;
    std::string buffer;
  } cases[] = {
      {"x=\r\n\r\ny", "x\r\ny", "x\r\ny"},
      {"a=3Db=3db", "a=b=b", "a=b=b"},
      {"soft=\nbreak=\rhere", "softbreakhere", "softbreakhere"},
      {"stray=x and =", "stray=x and =", "strayx and "},
      {"=C3=A9", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    // The string keeps its old size after decoding, so only the first n characters are the result.
    size_t n = QuotedPrintableDecodeInPlace(text.data());
    EXPECT_EQ(text.substr(0, n), c.in_place) << c.in;
    char out[64];
    n = QuotedPrintableDecodeBuffer(c.in.data(), c.in.size(), out, sizeof out);
    EXPECT_EQ(std::string(out, n), c.buffer) << c.in;
  }
  // The buffer decoder stops at a NUL and at its output's size.
  char out[4];
  EXPECT_EQ(QuotedPrintableDecodeBuffer("ab\0cd", 5, out, sizeof out), 2u);
  // One of the 4 octets is kept for the closing NUL, so three characters come out.
  EXPECT_EQ(QuotedPrintableDecodeBuffer("abcdef", 6, out, sizeof out), 3u);
  EXPECT_STREQ(out, "abc");

  // Python's quoted-printable (LF line ends, "=" LF soft breaks, lines of
  // 76) read by both decoders.
  std::string data = RandomOctets(2000, 11);
  for (char& c : data)
    if (c == 0) c = 1;  // NUL ends the texts these decoders take
  std::string encoded = FromHexText(
      Python("import sys,quopri;print(quopri.encodestring(bytes.fromhex(sys.argv[1]),quotetabs=True).hex())",
             {Hex(data)}));
  // Decoding never makes text longer, so the encoded size is enough, with one more for the closing
  // NUL.
  std::vector<char> out2(encoded.size() + 1);
  size_t n = QuotedPrintableDecodeBuffer(encoded.data(), encoded.size(), out2.data(), out2.size());
  EXPECT_EQ(Hex(std::string(out2.data(), n)), Hex(data));
  std::string text = encoded;
  n = QuotedPrintableDecodeInPlace(text.data());
  // The data must come back octet for octet, line ends included: unlike the encoders, the decoders
  // don't turn a bare LF into CR LF.
  EXPECT_EQ(Hex(text.substr(0, n)), Hex(data));
}

TEST(TransferEncoding, BoundaryLines) {
  // The boundary is passed with its leading "--", and an empty one matches no line. The two checks
  // are independent: the first wants the whole line to match, apart from "--" and blanks at the
  // end, while the second looks only at the beginning. So "--abc--x" is an end line but not a
  // boundary line.
  struct Case {
    const char* line;
    const char* boundary;
    int boundary_line;
    int end_line;
  } cases[] = {
      {"--abc", "--abc", 1, 0},       {"--ABC", "--abc", 1, 0},       {"--abc--", "--abc", 1, 1},
      {"--abc  \t", "--abc", 1, 0},   {"--abc-- ", "--abc", 1, 1},    {"--abcd", "--abc", 0, 0},
      {"--abc--x", "--abc", 0, 1},    {"--ab", "--abc", 0, 0},        {"", "", 0, 0},
      {"--abc", "", 0, 0},            {"x--abc", "--abc", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMimeBoundaryLine(c.line, c.boundary), c.boundary_line) << c.line << " / " << c.boundary;
    EXPECT_EQ(IsMimeEndBoundaryLine(c.line, c.boundary), c.end_line) << c.line << " / " << c.boundary;
  }
}

TEST(TransferEncoding, SectionReadersStopBeforeTheBoundary) {
  TempDir dir;
  std::string data = RandomOctets(500, 5);
  // A line of encodebytes is 76 characters and LF, so cutting at 77 puts the extra CR LF between
  // two lines and makes an empty line there, not a break within a group.
  std::string b64 = FromHexText(
      Python("import sys,base64;print(base64.encodebytes(bytes.fromhex(sys.argv[1])).hex())", {Hex(data)}));
  // Lines of 76 with LF ends from Python; an empty line and CR LF ends mixed in.
  std::string body = "\r\n" + b64.substr(0, 77) + "\r\n" + b64.substr(77);
  // Groups of base64 carry over line ends: YW + Jj gives "abc" and ZA= + = gives "d". The
  // quoted-printable reader takes one dot from a line beginning with two and leaves a single one
  // alone. The copy turns a bare LF into CR LF and keeps empty lines.
  struct Case {
    const char* name;
    int kind;  // 0 base64, 1 quoted-printable, 2 copy
    std::string section;
    std::string decoded;
  } cases[] = {
      {"base64", 0, body, data},
      {"base64 with a group split over lines", 0, "YW\r\nJj\r\nZA=\r\n=\r\n", "abcd"},
      {"quoted-printable", 1, "caf=E9 soft=\r\nbreak\r\n..dot\r\n.single\r\n", "caf\xE9 softbreak\r\n.dot\r\n.single\r\n"},
      {"copy", 2, "line one\r\nline two\n\r\n", "line one\r\nline two\r\n\r\n"},
  };
  for (const Case& c : cases) {
    for (bool with_boundary : {true, false}) {
      // The boundary in the file has a capital letter and the one passed has not, so each run also
      // shows that case is ignored.
      std::string text = c.section + (with_boundary ? "--Boundary\r\nafter\r\n" : "");
      int in = OpenWith(dir, "in", text);
      int out = OpenWith(dir, "out", "");
      ASSERT_GE(in, 0);
      ASSERT_GE(out, 0);
      int result = c.kind == 0 ? Base64DecodeFileSection(in, out, "--boundary")
                   : c.kind == 1 ? QuotedPrintableDecodeFileSection(in, out, "--boundary")
                                 : CopyFileSection(in, out, "--boundary");
      // Only the base64 reader reports by 1 that the file ended without a boundary. The other two
      // return 0 either way, so their result can't tell a complete section from a cut one.
      EXPECT_EQ(result, c.kind == 0 && !with_boundary ? 1 : 0) << c.name;
      EXPECT_EQ(Hex(ReadAll(out)), Hex(c.decoded)) << c.name;
      char line[100];
      if (with_boundary) {
        // The boundary line is left to be read next.
        ASSERT_EQ(ReadFileLine(in, line, sizeof line), 1) << c.name;
        EXPECT_STREQ(line, "--Boundary") << c.name;
      } else {
        // Without a boundary the section is read to the end of the file, so no line is left.
        EXPECT_EQ(ReadFileLine(in, line, sizeof line), 0) << c.name;
      }
      // Both are closed in each round, because the next one writes the same two files anew and
      // opens them again.
      close(in);
      close(out);
    }
  }
  // Without a boundary every line is section.
  int in = OpenWith(dir, "in", "YWJj\r\n--x\r\n");
  int out = OpenWith(dir, "out", "");
  // With an empty boundary even "--x" doesn't end the section, so the reader gets to the end of
  // the file and returns 1.
  EXPECT_EQ(Base64DecodeFileSection(in, out, ""), 1);
  close(in);
  close(out);
}
