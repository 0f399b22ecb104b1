// Sent queue files kept, hidden, for the next new file of their folder: the
// new file gets only its own text, a file that is not one of ours is left
// to its deleter, and the kept ones never show in a scan.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

// Every name in the folder, hidden ones included.
std::vector<std::string> AllNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

ino_t InodeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A published file of text, as a writer leaves it.
void Publish(const std::string& path, const std::string& text) {
  PendingFile f;
  ASSERT_EQ(PendingQueueFileCreate(&f, path.c_str()), 1);
  ASSERT_EQ(WriteAll(f.fd, text.data(), text.size()), 1);
  ASSERT_EQ(PendingFileCommit(&f, false), 1);
}

// Claims and retires a file as a link does once it is sent; one that is
// not kept is deleted.
int Retire(const std::string& path) {
  FileClaim claim;
  if (ClaimFile(path.c_str(), O_RDWR, &claim) != ClaimOk) return -1;
  if (RetireClaimedFile(path.c_str(), &claim)) return 1;
  return DeleteClaimedFile(path.c_str(), &claim) ? 0 : -1;
}

class SpareFiles : public ::testing::Test {
 protected:
  void TearDown() override { DropSpareFiles(); }
};

TEST_F(SpareFiles, ASentFileIsReusedForTheNextNewFileOfItsFolder) {
  TempDir dir;
  const std::string sent = dir.File("Q/GW0001.req");
  ASSERT_TRUE(CreateFolders(dir.File("Q").c_str(), false));
  Publish(sent, "[SMS]\r\nPhoneNumber=111\r\nData=a long text that was sent\r\n");
  chmod(sent.c_str(), 0660);
  const ino_t inode = InodeOf(sent);
  ASSERT_EQ(Retire(sent), 1);
  EXPECT_FALSE(testsupport::FileExists(sent));
  // Hidden: no scan sees it.
  EXPECT_TRUE(ListFolder(dir.File("Q").c_str(), "*").empty());
  EXPECT_EQ(AllNames(dir.File("Q")).size(), 1u);

  // It keeps its block, cut to one octet.
  const std::string spare = dir.File("Q/" + AllNames(dir.File("Q")).front());
  struct stat kept{};
  ASSERT_EQ(stat(spare.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_size, 1);
  EXPECT_GT(kept.st_blocks, 0);

  const std::string next = dir.File("Q/GW0002.req");
  Publish(next, "[SMS]\r\nPhoneNumber=222\r\n");
  EXPECT_EQ(InodeOf(next), inode);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(next, &text));
  EXPECT_EQ(text, "[SMS]\r\nPhoneNumber=222\r\n");
  struct stat st{};
  ASSERT_EQ(stat(next.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(AllNames(dir.File("Q")), std::vector<std::string>{"GW0002.req"});
}

TEST_F(SpareFiles, OnlyFilesOfOursAreKeptAndOnlyForTheirOwnFolder) {
  TempDir dir;
  ASSERT_TRUE(CreateFolders(dir.File("Q").c_str(), false));
  ASSERT_TRUE(CreateFolders(dir.File("Other").c_str(), false));
  struct Case {
    const char* what;
    mode_t mode;
    bool second_name;
    size_t data_length;
    bool kept;
  } kCases[] = {
      {"a file of mode 0660", 0660, false, 10, true},
      {"a file readable by everyone", 0644, false, 10, false},
      {"a file with a second name", 0660, true, 10, false},
      {"a file of more than one block", 0660, false, 6000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("Q/GW0003.req");
    Publish(path, "[SMS]\r\nPhoneNumber=333\r\nData=" + std::string(c.data_length, 'd') + "\r\n");
    chmod(path.c_str(), c.mode);
    const std::string other = dir.File("Other/GW0003.req");
    if (c.second_name) {
      ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    }
    FileClaim claim;
    ASSERT_EQ(ClaimFile(path.c_str(), O_RDWR, &claim), ClaimOk);
    EXPECT_EQ(RetireClaimedFile(path.c_str(), &claim), c.kept ? 1 : 0);
    // One not kept is untouched, its claim still held.
    EXPECT_EQ(claim.fd >= 0, !c.kept);
    EXPECT_EQ(testsupport::FileExists(path), !c.kept);
    if (!c.kept) {
      EXPECT_EQ(DeleteClaimedFile(path.c_str(), &claim), 1);
    }
    EXPECT_EQ(AllNames(dir.File("Q")).size(), c.kept ? 1u : 0u);
    // Another folder never gets it.
    std::string temp;
    EXPECT_EQ(TakeSpareFile(dir.File("Other"), &temp), -1);
    // A file of a folder this process never made a new file in is not kept.
    const std::string foreign = dir.File("Foreign/GW0004.req");
    ASSERT_TRUE(CreateFolders(dir.File("Foreign").c_str(), false));
    // Written by another program: no new file of this process went there.
    int fd = open(foreign.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660);
    ASSERT_GE(fd, 0);
    close(fd);
    chmod(foreign.c_str(), 0660);
    EXPECT_EQ(Retire(foreign), 0);
    EXPECT_TRUE(AllNames(dir.File("Foreign")).empty());
    DropSpareFiles();
    EXPECT_TRUE(AllNames(dir.File("Q")).empty());
    unlink(other.c_str());
  }
}

TEST_F(SpareFiles, AFolderKeepsAtMostItsLimit) {
  TempDir dir;
  ASSERT_TRUE(CreateFolders(dir.File("Q").c_str(), false));
  const size_t count = kSpareFilesPerFolder + 5;
  std::string none;
  ASSERT_EQ(TakeSpareFile(dir.File("Q"), &none), -1);  // the folder gets new files of ours
  for (size_t i = 0; i < count; ++i) {
    const std::string path = dir.File("Q/GW" + std::to_string(i) + ".req");
    ASSERT_EQ(WriteFileCreateNew(path.c_str(), "x", 1), 1);
    chmod(path.c_str(), 0660);
  }
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(Retire(dir.File("Q/GW" + std::to_string(i) + ".req")), i < kSpareFilesPerFolder ? 1 : 0);
  }
  EXPECT_EQ(AllNames(dir.File("Q")).size(), kSpareFilesPerFolder);
  // A spare that disappeared meanwhile is passed over.
  std::vector<std::string> names = AllNames(dir.File("Q"));
  ASSERT_EQ(unlink(dir.File("Q/" + names.back()).c_str()) + unlink(dir.File("Q/" + names.front()).c_str()), 0);
  size_t taken = 0;
  for (;;) {
    std::string temp;
    int fd = TakeSpareFile(dir.File("Q"), &temp);
    if (fd < 0) break;
    close(fd);
    unlink(temp.c_str());
    ++taken;
  }
  EXPECT_EQ(taken, kSpareFilesPerFolder - 2);
}

TEST_F(SpareFiles, ADeletedFileLosesItsNameAtOnceAndItsLockOnceClosedBehind) {
  TempDir dir;
  ASSERT_TRUE(CreateFolders(dir.File("Q").c_str(), false));
  const std::string path = dir.File("Q/GW0005.req");
  Publish(path, "[SMS]\r\nPhoneNumber=555\r\n");
  FileClaim claim;
  ASSERT_EQ(ClaimFile(path.c_str(), O_RDWR, &claim), ClaimOk);
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // another opener of the same file
  ASSERT_GE(other, 0);
  ASSERT_EQ(DeleteClaimedFileLater(path.c_str(), &claim), 1);
  EXPECT_EQ(claim.fd, -1);
  EXPECT_FALSE(testsupport::FileExists(path));
  SettleRetiredFiles();
  // The claim's descriptor was closed behind: the lock is free.
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);

  // A file put under the name by another since the claim is not touched.
  Publish(path, "[SMS]\r\nPhoneNumber=556\r\n");
  ASSERT_EQ(ClaimFile(path.c_str(), O_RDWR, &claim), ClaimOk);
  const std::string moved = dir.File("Q/moved");
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  Publish(path, "[SMS]\r\nPhoneNumber=557\r\n");
  EXPECT_EQ(DeleteClaimedFileLater(path.c_str(), &claim), 0);
  EXPECT_EQ(claim.fd, -1);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(path, &text));
  EXPECT_EQ(text, "[SMS]\r\nPhoneNumber=557\r\n");
}

}  // namespace
