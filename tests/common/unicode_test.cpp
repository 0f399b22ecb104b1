#include "common/unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

using Units = std::vector<uint16_t>;

Units Decode(const std::string& text, int limit = 64) {
  std::vector<uint16_t> units(limit + 1, 0xEEEE);
  int n = UTF8ToUCS2(text.c_str(), units.data(), limit);
  EXPECT_EQ(units[n], 0);
  return Units(units.begin(), units.begin() + n);
}

std::string Encode(Units units, size_t size = 256) {
  units.push_back(0);
  std::vector<char> out(size, 'x');
  size_t n = UCS2ToUTF8(units.data(), out.data(), out.size());
  EXPECT_EQ(n, strlen(out.data()));
  return out.data();
}

std::string HexBytes(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
}

TEST(UTF8Decoding, WellFormedText) {
  EXPECT_EQ(Decode("\xC3\xA9"), Units{0x00E9});
  EXPECT_EQ(Decode("a\xE2\x82\xAC"), (Units{'a', 0x20AC}));
  // A character outside the 16-bit plane is a surrogate pair, and encodes
  // back to the same four bytes.
  EXPECT_EQ(Decode("\xF0\x9F\x98\x80"), (Units{0xD83D, 0xDE00}));
  EXPECT_EQ(Encode({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Decode("\xF4\x8F\xBF\xBF"), (Units{0xDBFF, 0xDFFF}));
}

TEST(UTF8Decoding, MalformedSequencesBecomeOneDashAndKeepWhatFollows) {
  const struct {
    const char* text;
    Units units;
  } cases[] = {
      {"\xE9" "ab", {'-', 'a', 'b'}},            // Latin-1 byte taken for a lead
      {"\xC3" "A", {'-', 'A'}},                  // lead without continuation
      {"\xC0\x80", {'-'}},                       // overlong NUL
      {"\xC1\x81x", {'-', 'x'}},                 // overlong letter
      {"\xE0\x80\xAF/", {'-', '/'}},             // overlong slash
      {"\xF0\x82\x82\xAC", {'-'}},               // overlong euro
      {"\xF4\x90\x80\x80z", {'-', 'z'}},         // past U+10FFFF
      {"\xF8\x88\x80\x80\x80z", {'-', 'z'}},     // five-byte form
      {"\xFC\x84\x80\x80\x80\x80z", {'-', 'z'}},  // six-byte form
      {"a\x80" "b", {'a', '-', 'b'}},            // stray continuation byte
      {"\xFF" "a", {'-', 'a'}},
      {"ok\xE2\x82", {'o', 'k', '-'}},           // cut at the end of the text
      {"\xF0\x9F\x98", {'-'}},
      {"\xE2\x82" "\xE2\x82\xAC", {'-', 0x20AC}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.units) << HexBytes(c.text);
}

TEST(UTF8Decoding, SurrogateHalvesWrittenOneByOneAreTakenAsUnits) {
  EXPECT_EQ(Decode("\xED\xA0\xBD\xED\xB8\x80"), (Units{0xD83D, 0xDE00}));
  EXPECT_EQ(Encode({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Encode({0xD83D, 'a'}), "\xED\xA0\xBD" "a");  // a lone half stays three bytes
}

TEST(UTF8Decoding, TheLimitIsKeptAndAPairIsNeverSplit) {
  EXPECT_EQ(Decode("abcdef", 3), (Units{'a', 'b', 'c'}));
  EXPECT_EQ(Decode("ab\xF0\x9F\x98\x80", 3), (Units{'a', 'b'}));
  EXPECT_EQ(Decode("ab\xF0\x9F\x98\x80", 4).size(), 4u);
  // Longer input than the 8192-unit work arrays is cut there.
  std::string long_text(9000, 'x');
  std::vector<uint16_t> units(8193);
  EXPECT_EQ(UTF8ToUCS2(long_text.c_str(), units.data(), 8192), 8192);
  EXPECT_EQ(units[8192], 0);
}

TEST(UTF8Encoding, KeepsRoomForTheLastFormAndTheNul) {
  // Only forms that start before byte size - 7 are written.
  EXPECT_EQ(Encode({'a', 'b', 'c', 'd', 'e', 'f'}, 10), "abc");
  EXPECT_EQ(Encode({0x20AC, 0x20AC, 0x20AC}, 10), "\xE2\x82\xAC");
  EXPECT_EQ(Encode({'a'}, 7), "");
  EXPECT_EQ(Encode({0xD83D, 0xDE00}, 8), "\xF0\x9F\x98\x80");
  // Byte-order marks: encoded by default, dropped in the MMSC's build.
  EXPECT_EQ(Encode({0xFEFF, 'a'}), "\xEF\xBB\xBF" "a");
  SetUCS2ToUTF8SkipsByteOrderMark(true);
  EXPECT_EQ(Encode({0xFEFF, 'a'}), "a");
  SetUCS2ToUTF8SkipsByteOrderMark(false);
}

// Python decodes a table of texts to UTF-16; ours must give the same units
// and encode them back to the same bytes.
TEST(UTF8Decoding, AgreesWithPythonOnWellFormedText) {
  const std::vector<std::string> texts = {
      "plain ASCII",
      "caf\xC3\xA9 \xE2\x82\xAC 5",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD x",
      "\xF0\x90\x8D\x88 \xF4\x8F\xBF\xBF \xEF\xBF\xBD",
  };
  std::ostringstream request;
  for (const auto& t : texts) request << HexBytes(t) << "\n";
  auto result = testsupport::RunProcess(
      {"python3", "-c",
       "import sys\n"
       "for line in sys.stdin:\n"
       "    print(bytes.fromhex(line.strip()).decode('utf-8').encode('utf-16-be').hex())\n"},
      request.str());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream answers(result.out);
  for (const auto& t : texts) {
    std::string expected;
    answers >> expected;
    Units units = Decode(t);
    std::string got;
    for (uint16_t u : units) got += HexBytes(std::string{char(u >> 8), char(u & 0xFF)});
    EXPECT_EQ(got, expected) << t;
    EXPECT_EQ(Encode(units), t);
  }
}

TEST(GreekFolding, LookAlikeCapitalsBecomeLatinLetters) {
  char text[32] = "\xCE\x91\xCE\x92\xCE\x93";
  FoldGreekCapitals(text, sizeof(text));
  EXPECT_STREQ(text, "AB\xCE\x93");
  // Without any of the fourteen, the text stays byte for byte, malformed
  // bytes included.
  char untouched[32] = "\xCE\x93 \xE9" "ab \xC0\x80";
  FoldGreekCapitals(untouched, sizeof(untouched));
  EXPECT_STREQ(untouched, "\xCE\x93 \xE9" "ab \xC0\x80");
  // Characters outside the 16-bit plane survive the rewrite.
  char mixed[32] = "\xCE\x9F\xF0\x9F\x98\x80";
  FoldGreekCapitals(mixed, sizeof(mixed));
  EXPECT_STREQ(mixed, "O\xF0\x9F\x98\x80");
}

TEST(GsmOrUnicode, RoundTripDecides) {
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("Hello, world! @ 10:30"), 0);
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("\xE2\x82\xAC 5"), 0);        // euro
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("caf\xC3\xA9"), 0);           // e acute
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("\xCE\xA9\xCE\x94 [x]"), 0);  // Greek, extension
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("\xD0\x96"), 1);              // Cyrillic
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("\xC3\xA1"), 1);              // a acute
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("a\tb"), 1);                  // tab
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("\xF0\x9F\x98\x80"), 1);      // emoji
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("\xC3\xA7"), 1);              // c cedilla reads back capital
  // The longest texts: 8192 Greek capitals survive, more are cut.
  std::string greek;
  for (int i = 0; i < 8192; i++) greek += "\xCE\xA9";
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding(greek.c_str()), 0);
  greek += "\xCE\xA9";
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding(greek.c_str()), 1);
}

TEST(GsmOrUnicode, ALossIsReportedInTheDebugLog) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("plain"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(UTF8StringRequiresUnicodeEncoding("x\tz"), 1);
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("UTF8StringRequiresUnicodeEncoding: Translate to/from GSM string results in loss of data"),
            std::string::npos) << lines;
  EXPECT_NE(lines.find("UTF8StringRequiresUnicodeEncoding: x\tz"), std::string::npos) << lines;
  EXPECT_NE(lines.find("UTF8StringRequiresUnicodeEncoding: x-z"), std::string::npos) << lines;
}

TEST(CodePages, Utf8ToWindows1252) {
  char text[32] = "caf\xC3\xA9 \xE2\x82\xAC \xD0\x96\xF0\x9F\x98\x80!";
  EXPECT_EQ(UTF8ToCP1252(text, sizeof(text)), 11);  // the bytes and the NUL
  EXPECT_STREQ(text, "caf\xE9 \x80 ?" "?!");
  char small[4] = "abc";
  EXPECT_EQ(UTF8ToCP1252(small, 3), 3);
  EXPECT_STREQ(small, "ab");
}

TEST(CodePages, Windows1252ToUtf8) {
  char text[64] = "caf\xE9 \x80 \x81";
  char* end = CP1252ToUTF8(text, sizeof(text));
  EXPECT_STREQ(text, "caf\xC3\xA9 \xE2\x82\xAC \xC2\x81");
  EXPECT_EQ(end, text + strlen(text));
  // Input past 8191 bytes is cut.
  std::vector<char> big(20000, 'a');
  big[9000] = '\0';
  CP1252ToUTF8(big.data(), big.size());
  EXPECT_EQ(strlen(big.data()), 8191u);
}

TEST(CodePages, LocalStringAndArabicDigits) {
  char text[32] = "\xD9\xA3 \xD8\xB3";  // Arabic-Indic three, seen
  EXPECT_EQ(UTF8ToLocalString(text, sizeof(text), 1256), 1);
  EXPECT_STREQ(text, "3 \xD3");
  char other[32] = "\xD9\xA3";
  EXPECT_EQ(UTF8ToLocalString(other, sizeof(other), 1252), 1);
  EXPECT_STREQ(other, "?");
  // A code page that cannot be written leaves the text as it was.
  char kept[32] = "caf\xC3\xA9";
  EXPECT_EQ(UTF8ToLocalString(kept, sizeof(kept), 1200), 0);
  EXPECT_STREQ(kept, "caf\xC3\xA9");
  // Code page 0, the system's default, is UTF-8.
  char same[32] = "caf\xC3\xA9\xC0\x80";
  EXPECT_EQ(UTF8ToLocalString(same, sizeof(same), 0), 1);
  EXPECT_STREQ(same, "caf\xC3\xA9-");
}

TEST(CodePages, UnknownCodePageLeavesTheTextAsItWas) {
  char text[32] = "caf\xE9";
  char* end = CodePageToUTF8(text, sizeof(text), 12345);
  EXPECT_STREQ(text, "caf\xE9");
  EXPECT_EQ(end, text + 4);
}

TEST(CharsetNames, BuiltInTableAndFurtherNames) {
  EXPECT_EQ(CharsetToCodePage("ISO-8859-1"), 1252u);
  EXPECT_EQ(CharsetToCodePage("BIG5"), 950u);
  EXPECT_EQ(CharsetToCodePage("ascii"), 1252u);  // the tail of us-ascii
  EXPECT_EQ(CharsetToCodePage("gb2312"), 936u);
  EXPECT_EQ(CharsetToCodePage("Shift_JIS"), 932u);
  EXPECT_EQ(CharsetToCodePage("iso-8859-7"), 1253u);
  EXPECT_EQ(CharsetToCodePage("utf-8"), 65001u);
  EXPECT_EQ(CharsetToCodePage("UTF-8"), 65001u);
  EXPECT_EQ(CharsetToCodePage("koi8-r"), 20866u);
  EXPECT_EQ(CharsetToCodePage("windows-1251"), 1251u);
  EXPECT_EQ(CharsetToCodePage("x-unknown"), 0u);
  EXPECT_EQ(CharsetToCodePage(""), 0u);
  EXPECT_EQ(CharsetToCodePage(nullptr), 0u);
  std::string long_name(2000, 'a');
  EXPECT_EQ(CharsetToCodePage(long_name.c_str()), 0u);
}

TEST(CodePages, HasEightBitChars) {
  EXPECT_EQ(HasEightBitChars("plain"), 0);
  EXPECT_EQ(HasEightBitChars(""), 0);
  EXPECT_EQ(HasEightBitChars("caf\xC3\xA9"), 1);
}

// Runs the iconv program on the text; empty when it fails.
std::string Iconv(const std::string& from, const std::string& to, const std::string& text,
                  bool skip_invalid = false) {
  std::vector<std::string> argv = {"iconv", "-f", from, "-t", to};
  if (skip_invalid) argv.push_back("-c");
  auto result = testsupport::RunProcess(argv, text);
  return result.exit_code == 0 || skip_invalid ? result.out : std::string();
}

std::string ToUtf8(const std::string& text, unsigned code_page) {
  std::vector<char> buffer(text.size() * 4 + 16);
  memcpy(buffer.data(), text.c_str(), text.size() + 1);
  CodePageToUTF8(buffer.data(), buffer.size(), code_page);
  return buffer.data();
}

std::string FromUtf8(const std::string& text, unsigned code_page) {
  std::vector<char> buffer(text.size() * 2 + 16);
  memcpy(buffer.data(), text.c_str(), text.size() + 1);
  EXPECT_EQ(UTF8ToLocalString(buffer.data(), buffer.size(), code_page), 1) << code_page;
  return buffer.data();
}

// Every code page that a character-set name leads to is read and written
// as the iconv program reads and writes it.
TEST(CodePages, SingleBytePagesAgreeWithIconv) {
  const char* names[] = {"iso-8859-1", "iso-8859-2", "iso-8859-4", "iso-8859-5", "iso-8859-6",
                         "iso-8859-7", "iso-8859-8", "iso-8859-9", "windows-1258", "koi8-r",
                         "koi8-u",     "iso-8859-3", "iso-8859-13", "iso-8859-15", "tis-620"};
  for (const char* name : names) {
    unsigned code_page = CharsetToCodePage(name);
    ASSERT_NE(code_page, 0u) << name;
    std::string iconv_name = code_page >= 20000 ? name : "CP" + std::to_string(code_page);
    if (std::string(name) == "tis-620") iconv_name = "CP874";
    // One byte per line, so no converter can join neighbours.
    std::string bytes;
    for (int b = 0x20; b < 0x100; b++) {
      if (b == 0x7F) continue;
      bytes += char(b);
      bytes += '\n';
    }
    std::string expected = Iconv(iconv_name, "UTF-8", bytes, true);
    ASSERT_FALSE(expected.empty()) << iconv_name;
    // Compare line by line; bytes iconv does not define are skipped.
    std::istringstream lines(expected);
    std::string ours = ToUtf8(bytes, code_page);
    std::istringstream our_lines(ours);
    std::string line, our_line;
    int compared = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
      std::getline(our_lines, our_line);
      // iconv -c drops an undefined byte but keeps its line break.
      std::getline(lines, line);
      if (line.empty()) continue;
      EXPECT_EQ(our_line, line) << name << " byte " << int(uint8_t(bytes[i]));
      EXPECT_EQ(FromUtf8(line, code_page), bytes.substr(i, 1)) << name << " " << line;
      compared++;
    }
    EXPECT_GT(compared, 150) << name;
  }
}

TEST(CodePages, MultiBytePagesAgreeWithIconv) {
  const struct {
    const char* charset;
    const char* iconv_name;
    const char* text;  // UTF-8
  } cases[] = {
      {"shift_jis", "CP932", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 abc \xEF\xBD\xB6"},
      {"gb2312", "CP936", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC, ok"},
      {"big5", "CP950", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87 1"},
      {"euc-kr", "CP949", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 x"},
      {"euc-jp", "EUC-JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E y"},
      {"iso-2022-jp", "ISO-2022-JP", "a\xE6\x97\xA5\xE6\x9C\xAC" "b"},
      {"gb18030", "GB18030", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"utf-8", "UTF-8", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    unsigned code_page = CharsetToCodePage(c.charset);
    ASSERT_NE(code_page, 0u) << c.charset;
    std::string encoded = Iconv("UTF-8", c.iconv_name, c.text);
    ASSERT_FALSE(encoded.empty()) << c.iconv_name;
    EXPECT_EQ(ToUtf8(encoded, code_page), c.text) << c.charset;
    EXPECT_EQ(FromUtf8(c.text, code_page), encoded) << c.charset;
  }
}

TEST(CodePages, InvalidBytesInAMultiBytePageBecomeReplacementCharacters) {
  // 0x81 is a lead byte in code page 932; followed by a blank it is invalid.
  EXPECT_EQ(ToUtf8("a\x81 b", 932), "a\xEF\xBF\xBD b");
  // A lead byte at the very end.
  EXPECT_EQ(ToUtf8("a\x81", 932), "a\xEF\xBF\xBD");
  // What a code page lacks becomes "?".
  EXPECT_EQ(FromUtf8("\xD0\x96x", 932), "\x84\x47x");
  EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80x", 932), "?x");
}

}  // namespace
