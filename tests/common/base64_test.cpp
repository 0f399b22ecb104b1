/*
 * Checks the base64 coder and the in-place QEncodeText against known texts, malformed input and
 * buffers that are too small. Three helpers wrap the coder's calls with roomy buffers and check
 * the returned length or the closing NUL, so the tests that go through them check those as well.
 * Tests of the size limits call the functions directly with small arrays. One test needs python3
 * on the path, as it compares the encoder with Python's.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

std::string Encode(const std::string& bytes) {
  // The 8 spare bytes cover the padding of the last group and the NUL: one byte of input gives
  // room for 9, and 5 are needed.
  std::vector<char> out(bytes.size() * 4 / 3 + 8);
  size_t n = Base64EncodeBuffer(bytes.data(), out.data(), bytes.size(), out.size());
  EXPECT_EQ(n, strlen(out.data()));
  return out.data();
}

std::string DecodeBuffer(const std::string& text) {
  std::vector<char> out(text.size() + 8);
  size_t length = 0;
  size_t n = Base64DecodeBuffer(text.data(), text.size(), out.data(), out.size(), &length);
  EXPECT_EQ(n, length);
  EXPECT_EQ(out[length], '\0');
  return std::string(out.data(), length);
}

// The input ends at its NUL, but the result is taken by the returned count, so decoded zero bytes
// are kept.
std::string DecodeString(const std::string& text) {
  std::vector<char> out(text.size() + 8);
  size_t n = Base64DecodeString(text.c_str(), out.data(), out.size());
  EXPECT_EQ(out[n], '\0');
  return std::string(out.data(), n);
}

TEST(Base64, PublishedVectorsBothWays) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Encode(plain), coded);
    char out[32];
    Base64EncodeString(plain, out, sizeof(out));
    EXPECT_STREQ(out, coded);
    EXPECT_EQ(DecodeString(coded), plain);
    EXPECT_EQ(DecodeBuffer(coded), plain);
  }
}

TEST(Base64, AlphabetAndDecodeTableAgree) {
  for (int v = 0; v < 64; v++) {
    unsigned char c = static_cast<unsigned char>(Base64Char(v));
    EXPECT_EQ(Base64Value(c), v);
    EXPECT_EQ(Base64LookupValue(c), v);
  }
  int inside = 0;
  for (int c = 0; c < 256; c++) {
    EXPECT_EQ(Base64Value(uint8_t(c)), Base64LookupValue(uint8_t(c))) << c;
    // 255 marks a character outside the alphabet.
    if (Base64Value(uint8_t(c)) != 255) inside++;
  }
  // The first loop proves that the 64 characters are inside; this count proves that no other byte
  // is.
  EXPECT_EQ(inside, 64);
  EXPECT_EQ(Base64Value('='), 255);
  EXPECT_EQ(Base64LookupValue('='), 255);
}

TEST(Base64, OutsideCharactersEndOnlyTheirGroup) {
  // "=" inside a group ends that group's bytes; the next group is normal.
  EXPECT_EQ(DecodeString("Zg==Zm9v"), "ffoo");
  // The third character ends the group after its first byte, "f", so the "v" behind it is ignored.
  EXPECT_EQ(DecodeString("Zm=vZm9v"), "ffoo");
  // A short last group decodes what it has.
  EXPECT_EQ(DecodeString("Zm9vYg"), "foob");
  // The lone "Y" carries six bits, less than a byte, and adds nothing.
  EXPECT_EQ(DecodeString("Zm9vY"), "foo");
  // A group whose second character is outside the alphabet gives nothing.
  EXPECT_EQ(DecodeString("Z=9vZm9v"), "foo");
}

TEST(Base64, OnlyTheBufferFormSkipsWhiteSpace) {
  const std::string wrapped = "Zm9v\r\nYmFy Zm9v\tYg==";
  EXPECT_EQ(DecodeBuffer(wrapped), "foobarfoob");
  // The string form takes the line break as characters, so the groups after
  // it are out of step.
  EXPECT_NE(DecodeString(wrapped), "foobarfoob");
  // The buffer form stops at its length.
  size_t length = 0;
  char out[16];
  Base64DecodeBuffer("Zm9vYmFy", 4, out, sizeof(out), &length);
  EXPECT_EQ(std::string(out, length), "foo");
}

TEST(Base64, OutputIsCutAtAWholeGroupAndTerminated) {
  char out[9];
  memset(out, 'x', sizeof(out));
  // Seven bytes need 12 characters and a NUL. Nine bytes of room hold two whole groups, so the "!"
  // is lost, not half written.
  size_t n = Base64EncodeString("foobar!", out, sizeof(out));
  EXPECT_EQ(n, 8u);
  EXPECT_STREQ(out, "Zm9vYmFy");
  char small[4];
  EXPECT_EQ(Base64DecodeString("Zm9vYmFy", small, sizeof(small)), 3u);
  EXPECT_STREQ(small, "foo");
  char one[1];
  // Room for the NUL alone still gives a terminated, empty text.
  EXPECT_EQ(Base64EncodeString("foo", one, sizeof(one)), 0u);
  EXPECT_EQ(one[0], '\0');
}

// Python's base64 module encodes a table of random byte strings; ours must
// write the same text and read it back to the same bytes.
TEST(Base64, AgreesWithPython) {
  // The fixed seed gives the same inputs on each run. Lengths start at 0, so the empty input is
  // among them.
  std::mt19937 rng(4648);
  std::vector<std::string> inputs;
  for (size_t length = 0; length < 70; length += 1 + rng() % 5) {
    std::string data(length, '\0');
    for (auto& c : data) c = char(rng());
    inputs.push_back(data);
  }
  std::ostringstream request;
  for (const auto& data : inputs) {
    // Sent as hex, since a raw line feed among the random bytes would split an input in two.
    for (unsigned char c : data) request << char("0123456789abcdef"[c >> 4]) << char("0123456789abcdef"[c & 15]);
    request << "\n";
  }
  auto result = testsupport::RunProcess(
      {"python3", "-c",
       "import sys, base64\n"
       "for line in sys.stdin:\n"
       "    print(base64.b64encode(bytes.fromhex(line.strip())).decode() or '-')\n"},
      request.str());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream answers(result.out);
  for (const auto& data : inputs) {
    std::string expected;
    answers >> expected;
    // Reading with >> skips empty lines, which would shift the later answers by one. The script
    // therefore prints "-", which is not in the alphabet, for an empty result.
    if (expected == "-") expected.clear();
    EXPECT_EQ(Encode(data), expected);
    EXPECT_EQ(DecodeBuffer(expected), data);
    EXPECT_EQ(DecodeString(expected), data);
  }
}

TEST(QEncodeText, KeepsPrintableAndEscapesTheRest) {
  char text[64] = "caf\xE9 = a?b_c \x1B\x7F\n";
  // The text is rewritten in its own array, so the size must cover the longer result. 1 means that
  // all of it fitted. Of the control characters here only the line feed is escaped.
  EXPECT_EQ(QEncodeText(text, sizeof(text)), 1);
  EXPECT_STREQ(text, "caf=E9 =3D a?b_c \x1B\x7F=0A");
}

TEST(QEncodeText, CutsAtAWholeCharacter) {
  // "\xE9\xE9\xE9" needs 9 characters; 8 bytes hold two whole "=E9".
  char text[8] = "\xE9\xE9\xE9";
  // 0 reports the cut; the text is still terminated.
  EXPECT_EQ(QEncodeText(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "=E9=E9");
  // After "a=E9" one byte is left besides the NUL, and no lone "=" is put there.
  char edge[6] = "a\xE9\xE9";
  QEncodeText(edge, sizeof(edge));
  EXPECT_STREQ(edge, "a=E9");
}

}  // namespace
