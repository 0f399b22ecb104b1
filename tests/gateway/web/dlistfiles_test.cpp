// The files of a lists folder: found without regard to case, written whole
// with CR LF, listed as lists only when they are "*.TXT" files, and the
// folder's lock excluding every other descriptor.
#include "gateway/web/dlistfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

using V = std::vector<std::string>;

class DListFiles : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.Path() + "/"; }
  std::string Read(const std::string& name) const {
    std::string text;
    testsupport::ReadFileText(dir_.File(name), &text);
    return text;
  }
  testsupport::TempDir dir_;
};

TEST_F(DListFiles, ListsAreTheTxtFilesOnly) {
  for (const char* name : {"beta.TXT", "Alpha.txt", "gamma.TxT", "ADDRESS.LST", "notes.TXT.bak", ".hidden.TXT"}) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File(name), "1\r\n"));
  }
  ASSERT_EQ(mkdir(dir_.File("folder.TXT").c_str(), 0770), 0);
  { ListFolderLock lock(Folder()); }
  EXPECT_EQ(ListDistributionLists(Folder()), (V{"Alpha", "beta", "gamma"}));
}

TEST_F(DListFiles, FilesAreFoundWithoutRegardToCaseAndWrittenWhole) {
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("Club.txt"), "\xEF\xBB\xBF" "1 - a very long first line\n2"));
  V lines;
  ASSERT_TRUE(ReadListFile(Folder(), "CLUB.TXT", &lines));
  EXPECT_EQ(lines, (V{"1 - a very long first line", "2"}));
  ASSERT_TRUE(WriteListFile(Folder(), "club.TXT", {"2"}));
  EXPECT_EQ(Read("Club.txt"), "2\r\n");
  EXPECT_FALSE(testsupport::FileExists(dir_.File("club.TXT")));
  ASSERT_TRUE(WriteListFile(Folder(), "new.TXT", {}));
  EXPECT_EQ(Read("new.TXT"), "");
  EXPECT_TRUE(DeleteListFile(Folder(), "NEW.txt"));
  EXPECT_FALSE(DeleteListFile(Folder(), "new.TXT"));
  // A folder of that name is neither read, written nor deleted.
  ASSERT_EQ(mkdir(dir_.File("dir.TXT").c_str(), 0770), 0);
  EXPECT_FALSE(ReadListFile(Folder(), "dir.TXT", &lines));
  EXPECT_FALSE(WriteListFile(Folder(), "dir.TXT", {"1"}));
  EXPECT_FALSE(DeleteListFile(Folder(), "dir.TXT"));
}

TEST_F(DListFiles, TheFolderLockExcludesEveryOtherDescriptor) {
  std::string lock_file = dir_.File(".DLISTS.LOCK");
  {
    ListFolderLock lock(Folder());
    ASSERT_TRUE(lock.Held());
    // Another descriptor (another thread's or another process's) cannot
    // take it while it is held.
    int fd = open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
  int fd = open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

}  // namespace
