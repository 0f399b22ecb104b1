#include "common/fileutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/text.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

std::string Read(const std::string& path) {
  std::string text;
  testsupport::ReadFileText(path, &text);
  return text;
}

void Write(const std::string& path, const std::string& text) {
  ASSERT_TRUE(testsupport::WriteFileText(path, text)) << path;
}

TEST(FileUtil, ExistenceAndCounts) {
  TempDir dir;
  Write(dir.File("A.REQ"), "a");
  Write(dir.File("b.req"), "b");
  Write(dir.File(".~123-tmp.REQ"), "half written");
  ASSERT_EQ(mkdir(dir.File("X.REQ").c_str(), 0770), 0);
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0770), 0);

  struct Case {
    std::string name;
    int exists, is_file;
  } cases[] = {
      {dir.File("A.REQ"), 1, 1},
      {dir.File("a.req"), 0, 0},      // plain names are exact
      {dir.File("*.REQ"), 1, -1},     // patterns ignore case; which entry comes first varies
      {dir.File("*.xyz"), 0, 0},
      {dir.File("X*"), 1, 0},         // the only match is a folder
      {dir.File("sub"), 1, 0},
      {dir.File("sub/"), 1, 0},
      {dir.File("missing"), 0, 0},
      {dir.File(".~123-tmp.REQ"), 1, 1},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(c.name.c_str()), c.exists) << c.name;
    if (c.is_file >= 0) {
      EXPECT_EQ(IsFile(c.name.c_str()), c.is_file) << c.name;
    }
  }
  EXPECT_EQ(FileExists(nullptr), 0);
  // Files only, without regard to case, hidden temporary files left out.
  EXPECT_EQ(CountFiles(dir.File("*.req").c_str()), 2u);
  EXPECT_EQ(CountFiles(dir.File("*").c_str()), 2u);
  EXPECT_EQ(CountFiles(dir.File("nothing/*").c_str()), 0u);
}

TEST(FileUtil, CopyOpenFileDataCopiesTheRestAndEndsTheTarget) {
  TempDir dir;
  std::string body;
  for (int i = 0; i < 20000; ++i) body += static_cast<char>('a' + i % 26);  // several buffers' worth
  Write(dir.File("src"), "HEADER\n" + body);
  Write(dir.File("dst"), "01234" + std::string(100000, 'x'));
  int src = open(dir.File("src").c_str(), O_RDONLY);
  int dst = open(dir.File("dst").c_str(), O_RDWR);
  ASSERT_GE(src, 0);
  ASSERT_GE(dst, 0);
  ASSERT_EQ(lseek(src, 7, SEEK_SET), 7);
  ASSERT_EQ(lseek(dst, 5, SEEK_SET), 5);
  EXPECT_EQ(CopyOpenFileData(src, dst), 1);
  close(src);
  close(dst);
  EXPECT_EQ(Read(dir.File("dst")), "01234" + body);
}

TEST(FileUtil, CopyOpenFileDataReportsFailures) {
  TempDir dir;
  Write(dir.File("src"), "data");
  Write(dir.File("dst"), "");
  // A target that cannot be written.
  int src = open(dir.File("src").c_str(), O_RDONLY);
  int ro = open(dir.File("dst").c_str(), O_RDONLY);
  EXPECT_EQ(CopyOpenFileData(src, ro), 0);
  close(ro);
  close(src);
  // A source that cannot be read is a failure, not an empty copy.
  int wo = open(dir.File("src").c_str(), O_WRONLY);
  int dst = open(dir.File("dst").c_str(), O_RDWR);
  EXPECT_EQ(CopyOpenFileData(wo, dst), 0);
  close(wo);
  close(dst);
}

TEST(FileUtil, SkipUTF8BOM) {
  TempDir dir;
  struct Case {
    std::string content;
    off_t start;
    int skipped;
    off_t position;
  } cases[] = {
      {"\xEF\xBB\xBFhello", 0, 1, 3},
      {"ab", 0, 0, 0},                   // too short to hold a mark
      {"\xEF\xBB", 0, 0, 0},
      {"abcd", 0, 0, 0},
      {"\xEF\xBB\xBE!", 0, 0, 0},
      {"xx\xEF\xBB\xBFy", 2, 1, 5},     // at the current position
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    Write(dir.File("f"), c.content);
    int fd = open(dir.File("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    lseek(fd, c.start, SEEK_SET);
    EXPECT_EQ(SkipUTF8BOM(fd), c.skipped) << c.content;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.position) << c.content;
    close(fd);
  }
}

TEST(FileUtil, DeleteDirectoryTree) {
  TempDir dir;
  std::string root = dir.File("user");
  for (const char* d : {"", "/a", "/a/b", "/keep", "/keep/.hidden", "/.dot"}) {
    ASSERT_EQ(mkdir((root + d).c_str(), 0770), 0) << d;
  }
  Write(root + "/f1", "1");
  Write(root + "/.dotfile", "x");
  Write(root + "/a/f2", "2");
  Write(root + "/a/b/f3", "3");
  Write(root + "/keep/f4", "4");
  Write(root + "/keep/.hidden/f5", "5");
  // Links out of the tree: to a folder and to a file outside it.
  std::string outside = dir.File("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0770), 0);
  Write(outside + "/precious", "p");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/a/link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (root + "/link-to-file").c_str()), 0);

  DeleteDirectoryTree((root + "/").c_str());

  // The dot-folders stay, and so do the folders above them; all else is gone.
  EXPECT_TRUE(testsupport::FileExists(root + "/keep/.hidden/f5"));
  EXPECT_TRUE(testsupport::FileExists(root + "/.dot"));
  EXPECT_FALSE(testsupport::FileExists(root + "/keep/f4"));
  EXPECT_FALSE(testsupport::FileExists(root + "/f1"));
  EXPECT_FALSE(testsupport::FileExists(root + "/.dotfile"));
  EXPECT_FALSE(testsupport::FileExists(root + "/a"));
  EXPECT_FALSE(testsupport::FileExists(root + "/link-to-file"));
  // Nothing outside the tree was touched.
  EXPECT_EQ(Read(outside + "/precious"), "p");

  // Without dot-folders the whole tree goes.
  testsupport::RemoveTree(root + "/keep/.hidden");
  testsupport::RemoveTree(root + "/.dot");
  DeleteDirectoryTree(root.c_str());
  EXPECT_FALSE(testsupport::FileExists(root));

  // A path that is itself a link is left alone, and so is its target.
  std::string link = dir.File("link");
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  DeleteDirectoryTree(link.c_str());
  EXPECT_EQ(Read(outside + "/precious"), "p");
  DeleteDirectoryTree("");
  DeleteDirectoryTree(nullptr);
}

TEST(FileUtil, WriteFileStringEscaped) {
  TempDir dir;
  std::string text = "line one\r\nline two\n";
  for (int i = 0; i < 3000; ++i) text += "x\r\n";  // crosses many write pieces
  int fd = open(dir.File("out").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0660);
  ASSERT_GE(fd, 0);
  uint32_t n = WriteFileStringEscaped(fd, text.c_str());
  close(fd);
  std::string written = Read(dir.File("out"));
  EXPECT_EQ(n, written.size());
  EXPECT_EQ(written.find('\r'), std::string::npos);
  EXPECT_EQ(written.find('\n'), std::string::npos);
  EXPECT_EQ(written.substr(0, 22), "line one\\r\\nline two\\n");
  std::string back = written;
  UnescapeCRLF(back.data());
  EXPECT_EQ(std::string(back.c_str()), text);

  EXPECT_EQ(WriteFileStringEscaped(-1, "text"), 0u);
}

}  // namespace
