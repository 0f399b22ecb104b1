#include "common/filelines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

// Every line ReadFileLine gives for a file of the given text, read with a
// buffer of size bytes.
std::vector<std::string> Lines(const std::string& text, uint32_t size) {
  TempDir dir;
  EXPECT_TRUE(testsupport::WriteFileText(dir.File("f.txt"), text));
  int fd = open(dir.File("f.txt").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  std::vector<std::string> lines;
  std::vector<char> buffer(size);
  while (ReadFileLine(fd, buffer.data(), size)) lines.emplace_back(buffer.data());
  EXPECT_EQ(buffer[0], '\0');  // the end of the file leaves an empty buffer
  close(fd);
  return lines;
}

TEST(ReadFileLine, LineEnds) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\rb\r\n", {"a ", "b"}},          // CR CR: the first is a blank
      {"last line without end", {"last line without end"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\x1A\x1Atext\r\n\x1A", {"text", ""}},  // leading Ctrl-Z removed
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text, 1024), c.lines) << c.text;
}

TEST(ReadFileLine, LongLinesAreCutAfterBlanks) {
  // 5000 characters in words of nine letters and a blank.
  std::string line;
  while (line.size() < 5000) line += "abcdefghi ";
  std::vector<std::string> pieces = Lines(line + "\r\nnext\r\n", 4096);
  ASSERT_GE(pieces.size(), 3u);
  std::string joined;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].size(), 4095u);
    EXPECT_EQ(pieces[i].back(), ' ') << "cut after a blank";
    joined += pieces[i];
  }
  EXPECT_EQ(joined, line);
  EXPECT_EQ(pieces.back(), "next");

  // A word longer than the buffer is split at the limit; a small buffer
  // limits the line to its size - 1.
  EXPECT_EQ(Lines("abcdefghij\n", 5), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  // A CR LF split by the limit is still one line end.
  EXPECT_EQ(Lines("abc\r\nd\n", 5), (std::vector<std::string>{"abc", "d"}));
}

TEST(ReadFileLine, LeavesThePositionAfterTheLine) {
  TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("f.txt"), "one\r\ntwo\r\n"));
  int fd = open(dir.File("f.txt").c_str(), O_RDONLY);
  char buffer[100];
  ASSERT_EQ(ReadFileLine(fd, buffer, sizeof buffer), 1);
  EXPECT_EQ(SetFilePosition(fd, 0, SEEK_CUR), 5);
  EXPECT_EQ(SetFilePosition(fd, 0, SEEK_SET), 0);
  ASSERT_EQ(ReadFileLine(fd, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "one");
  EXPECT_EQ(SetFilePosition(fd, -5, SEEK_SET), 0);  // a failed move
  close(fd);
  EXPECT_EQ(ReadFileLine(-1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
