#include "platform/files.h"

#include <fcntl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

TEST(Files, CreateNewNeverReplaces) {
  TempDir dir;
  std::string p = dir.File("A.REQ");
  ASSERT_EQ(WriteFileCreateNew(p.c_str(), "one", 3), 1);
  errno = 0;
  EXPECT_EQ(WriteFileCreateNew(p.c_str(), "two", 3), 0);
  EXPECT_EQ(errno, EEXIST);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(p, &text));
  EXPECT_EQ(text, "one");
  EXPECT_EQ(WriteFileAtomic(p.c_str(), "three", 5), 1);
  ASSERT_TRUE(testsupport::ReadFileText(p, &text));
  EXPECT_EQ(text, "three");
  // Nothing but the published file is left in the folder.
  EXPECT_EQ(ListFolder(dir.Path().c_str(), "*"), std::vector<std::string>{"A.REQ"});
  EXPECT_EQ(CreateNewFile(p.c_str()), -1);
}

TEST(Files, PendingFileMakesFolders) {
  TempDir dir;
  std::string p = dir.File("Q/alice/X.REQ");
  PendingFile f;
  ASSERT_EQ(PendingFileCreate(&f, p.c_str(), true), 1);
  ASSERT_EQ(WriteAll(f.fd, "[SMS]\r\n", 7), 1);
  EXPECT_FALSE(testsupport::FileExists(p));  // not visible before the commit
  ASSERT_EQ(PendingFileCommit(&f, false), 1);
  EXPECT_TRUE(PathIsFile(p.c_str()));
}

// Temporary files are hidden, carry the writer's process id, never share a
// name, and give the group read and write whatever umask the process has.
TEST(Files, TemporaryFilesAreHiddenDistinctAndShared) {
  TempDir dir;
  const mode_t old_mask = umask(022);
  std::vector<PendingFile> files(200);
  std::vector<std::string> names;
  for (PendingFile& f : files) {
    ASSERT_EQ(PendingFileCreate(&f, dir.File("X.REQ").c_str()), 1);
    names.push_back(f.temp_path.substr(f.temp_path.rfind('/') + 1));
    struct stat st;
    ASSERT_EQ(fstat(f.fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u) << names.back();
  }
  umask(old_mask);
  const std::string prefix = ".~" + std::to_string(getpid()) + "-";
  for (const std::string& name : names) {
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.size(), prefix.size() + 6) << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (PendingFile& f : files) PendingFileAbort(&f);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(Files, WriterKilledHalfwayLeavesNoFinalFile) {
  TempDir dir;
  std::string p = dir.File("M.REQ");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PendingFile f;
    if (!PendingFileCreate(&f, p.c_str())) _exit(2);
    WriteAll(f.fd, "[SMS]\r\nPhoneNumber=", 19);
    raise(SIGKILL);  // dies between writing and publishing
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(testsupport::FileExists(p));
  // The left-over temporary file is hidden from scans.
  EXPECT_TRUE(ListFolder(dir.Path().c_str(), "*").empty());
}

TEST(Files, ClaimExcludesAnotherProcessAndThread) {
  TempDir dir;
  std::string p = dir.File("C.REQ");
  ASSERT_EQ(WriteFileCreateNew(p.c_str(), "x", 1), 1);
  // A Python process holds the file with flock, as a second gateway would.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t py = fork();
  ASSERT_GE(py, 0);
  if (py == 0) {
    dup2(ready[1], 1);
    execlp("python3", "python3", "-c",
           "import fcntl,sys,time\n"
           "f=open(sys.argv[1],'rb'); fcntl.flock(f,fcntl.LOCK_EX|fcntl.LOCK_NB)\n"
           "print('held',flush=True); time.sleep(30)\n",
           p.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(ready[1]);
  char buf[8] = {};
  ASSERT_GT(read(ready[0], buf, 4), 0);
  close(ready[0]);
  FileClaim c;
  EXPECT_EQ(ClaimFile(p.c_str(), O_RDWR, &c), ClaimBusy);
  kill(py, SIGKILL);
  waitpid(py, nullptr, 0);
  ASSERT_EQ(ClaimFile(p.c_str(), O_RDWR, &c), ClaimOk);
  // A second descriptor in this process is excluded as well.
  FileClaim c2;
  EXPECT_EQ(ClaimFile(p.c_str(), O_RDONLY, &c2), ClaimBusy);
  EXPECT_EQ(DeleteClaimedFile(p.c_str(), &c), 1);
  EXPECT_EQ(ClaimFile(p.c_str(), O_RDONLY, &c2), ClaimGone);
}

TEST(Files, AWaitingClaimTakesTheFileOnceItsHolderLetsGo) {
  TempDir dir;
  std::string p = dir.File("W.REQ");
  ASSERT_EQ(WriteFileCreateNew(p.c_str(), "w", 1), 1);
  FileClaim held;
  ASSERT_EQ(ClaimFile(p.c_str(), O_RDWR, &held), ClaimOk);
  FileClaim c;
  // Held throughout: busy once the wait is over, nothing left open.
  EXPECT_EQ(ClaimFileWaiting(p.c_str(), O_RDONLY, 30, &c), ClaimBusy);
  EXPECT_EQ(c.fd, -1);
  // Let go meanwhile: taken.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ReleaseClaim(&held);
  });
  EXPECT_EQ(ClaimFileWaiting(p.c_str(), O_RDONLY, 10000, &c), ClaimOk);
  release.join();
  ReleaseClaim(&c);
  // Deleted by its holder meanwhile: gone, never taken.
  ASSERT_EQ(ClaimFile(p.c_str(), O_RDWR, &held), ClaimOk);
  std::thread remove([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DeleteClaimedFile(p.c_str(), &held);
  });
  EXPECT_EQ(ClaimFileWaiting(p.c_str(), O_RDONLY, 10000, &c), ClaimGone);
  remove.join();
  EXPECT_FALSE(testsupport::FileExists(p));
}

TEST(Files, ClaimSeesAReplacedFileAsGone) {
  TempDir dir;
  std::string p = dir.File("R.REQ");
  ASSERT_EQ(WriteFileCreateNew(p.c_str(), "a", 1), 1);
  FileClaim c;
  ASSERT_EQ(ClaimFile(p.c_str(), O_RDONLY, &c), ClaimOk);
  // Another writer replaces the name while we hold the old file: deleting by
  // name must not remove the new file.
  ASSERT_EQ(WriteFileAtomic(p.c_str(), "b", 1), 1);
  EXPECT_EQ(DeleteClaimedFile(p.c_str(), &c), 0);
  EXPECT_TRUE(testsupport::FileExists(p));
}

TEST(Files, SafeNames) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"alice", "alice"},       {"../etc/passwd", "..-etc-passwd"},
      {"..", "--"},             {".", "-"},
      {"", "-"},                {"a\\b:c*?\"<>|", "a-b-c------"},
      {"x\r\ny\t", "x--y-"},    {"+447700900123", "+447700900123"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_STREQ(MakePathSafeName(c.in, out, sizeof out), c.want) << c.in;
  }
  char small[4];
  EXPECT_STREQ(MakePathSafeName("abcdef", small, sizeof small), "abc");
}

TEST(Files, NamesComparedWithoutCase) {
  EXPECT_TRUE(NameMatchesNoCase("abc.req", "*.REQ"));
  EXPECT_TRUE(NameMatchesNoCase("SAR-1-2.REQ", "sar-*.req"));
  EXPECT_TRUE(NameMatchesNoCase("a.b.c", "a*c"));
  EXPECT_TRUE(NameMatchesNoCase("M1.REQ", "M?.REQ"));
  EXPECT_FALSE(NameMatchesNoCase("abc.reqx", "*.REQ"));
  EXPECT_FALSE(NameMatchesNoCase("M10.REQ", "M?.REQ"));
  TempDir dir;
  ASSERT_EQ(WriteFileCreateNew(dir.File("Alice").c_str(), "", 0), 1);
  char real[64];
  ASSERT_EQ(FindNameNoCase(dir.Path().c_str(), "ALICE", real, sizeof real), 1);
  EXPECT_STREQ(real, "Alice");
  EXPECT_EQ(FindNameNoCase(dir.Path().c_str(), "bob", real, sizeof real), 0);
}

// One read of a queue folder gives its matching files and every folder,
// hidden names left out, the same as two ListFolder calls would.
TEST(Files, FilesAndFoldersFromOneRead) {
  TempDir dir;
  for (const char* name : {"A.REQ", "b.req", "C.ERR", ".~1-x.req"}) {
    ASSERT_EQ(WriteFileCreateNew(dir.File(name).c_str(), "", 0), 1);
  }
  for (const char* name : {"alice", "MMSQ__x.req", ".hidden"}) ASSERT_EQ(mkdir(dir.File(name).c_str(), 0770), 0);
  ASSERT_EQ(symlink(dir.File("alice").c_str(), dir.File("linked").c_str()), 0);
  std::vector<std::string> files, folders;
  ListFilesAndFolders(dir.Path().c_str(), "*.REQ", &files, &folders);
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(files, (std::vector<std::string>{"A.REQ", "b.req"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"MMSQ__x.req", "alice", "linked"}));
  EXPECT_EQ(files, sorted(ListFolder(dir.Path().c_str(), "*.REQ", EntryKind::Files)));
  EXPECT_EQ(folders, sorted(ListFolder(dir.Path().c_str(), "*", EntryKind::Folders)));
  ListFilesAndFolders(dir.File("missing").c_str(), "*.REQ", &files, &folders);
  EXPECT_TRUE(files.empty() && folders.empty());
}

// Case-blind answers are kept while their folder is unchanged: a folder last
// changed long ago answers from memory, and any change is seen at once.
TEST(Files, CaseBlindAnswersFollowTheirFolder) {
  TempDir dir;
  ASSERT_EQ(WriteFileCreateNew(dir.File("Alice").c_str(), "", 0), 1);
  auto settle = [&] {
    struct timespec long_ago[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Path().c_str(), long_ago, 0), 0);
  };
  settle();
  char real[64];
  EXPECT_EQ(FindNameNoCase(dir.Path().c_str(), "bob", real, sizeof real), 0);
  ASSERT_EQ(FindNameNoCase(dir.Path().c_str(), "ALICE", real, sizeof real), 1);
  EXPECT_STREQ(real, "Alice");
  // A new entry changes the folder: the earlier "not there" is not kept.
  ASSERT_EQ(WriteFileCreateNew(dir.File("BoB").c_str(), "", 0), 1);
  ASSERT_EQ(FindNameNoCase(dir.Path().c_str(), "bob", real, sizeof real), 1);
  EXPECT_STREQ(real, "BoB");
  // Renamed, and the folder's time set back again: the old answer is not
  // taken for the new folder.
  ASSERT_EQ(rename(dir.File("Alice").c_str(), dir.File("ALICE2").c_str()), 0);
  settle();
  EXPECT_EQ(FindNameNoCase(dir.Path().c_str(), "alice", real, sizeof real), 0);
  ASSERT_EQ(FindNameNoCase(dir.Path().c_str(), "alice2", real, sizeof real), 1);
  EXPECT_STREQ(real, "ALICE2");
}

TEST(Paths, DataFolderFromOptionEnvironmentOrDefault) {
  TempDir dir;
  std::string want = dir.File("data1");
  char arg0[] = "oxelhub", arg1[] = "--data";
  std::vector<char> arg2(want.begin(), want.end());
  arg2.push_back('\0');
  char* argv[] = {arg0, arg1, arg2.data(), nullptr};
  char err[256];
  ASSERT_EQ(InitProgramPaths(3, argv, err, sizeof err), 1) << err;
  EXPECT_EQ(std::string(DataDirectory()), want + "/");
  EXPECT_TRUE(PathIsFolder(want.c_str()));

  setenv("OXEL_DATA", dir.File("data2").c_str(), 1);
  ASSERT_EQ(InitProgramPaths(1, argv, err, sizeof err), 1);
  unsetenv("OXEL_DATA");
  EXPECT_EQ(std::string(DataDirectory()), dir.File("data2") + "/");
  EXPECT_EQ(std::string(ProgramDirectory()).back(), '/');

  char* bad[] = {arg0, arg1, nullptr};
  EXPECT_EQ(InitProgramPaths(2, bad, err, sizeof err), 0);
}

TEST(Paths, CreateFoldersOfAFilePath) {
  TempDir dir;
  std::string p = dir.File("a/b/c/file.txt");
  ASSERT_EQ(CreateFolders(p.c_str(), true), 1);
  EXPECT_TRUE(PathIsFolder(dir.File("a/b/c").c_str()));
  EXPECT_FALSE(testsupport::FileExists(p));
}

}  // namespace
