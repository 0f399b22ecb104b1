// New queue files made durable by the commit step: writers on many threads
// at once each get their own file under its name with its whole text, and a
// taken segment name fails alone, without its round; the parts of one
// message are queued all together or not at all.

#include "store/groupcommit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/store/store_fixture.h"

namespace {

class GroupCommitTest : public StoreTest {
 protected:
  // The names in a folder, hidden ones included.
  static std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
      }
      closedir(d);
    }
    return names;
  }
};

TEST_F(GroupCommitTest, ConcurrentWritersEachGetTheirFileWhole) {
  const std::string folder = Data("Q/");
  constexpr int kThreads = 16;
  constexpr int kFilesEach = 20;
  GroupCommitCounts before = GetGroupCommitCounts();
  std::vector<std::vector<std::string>> paths(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFilesEach; ++i) {
        NewQueueFile file;
        std::string text = "[SMS]\r\nPhoneNumber=" + std::to_string(t * 1000 + i) + "\r\n";
        char path[kQueueFolderSize] = "";
        if (BeginUniqueFile(&file, folder.c_str(), "req", true) && WriteAll(file.File.fd, text.data(), text.size()) &&
            CommitQueueFile(&file, path)) {
          paths[t].push_back(path);
        } else {
          paths[t].push_back("");
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::set<std::string> seen;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFilesEach; ++i) {
      const std::string& path = paths[t][i];
      ASSERT_FALSE(path.empty()) << t << " " << i;
      EXPECT_TRUE(seen.insert(path).second) << path;
      EXPECT_EQ(Read(path), "[SMS]\r\nPhoneNumber=" + std::to_string(t * 1000 + i) + "\r\n");
    }
  }
  // Nothing else is left in the folder: no temporary file survives its round.
  EXPECT_EQ(Names(folder).size(), static_cast<size_t>(kThreads * kFilesEach));
  GroupCommitCounts after = GetGroupCommitCounts();
  EXPECT_EQ(after.Files - before.Files, static_cast<uint64_t>(kThreads * kFilesEach));
  EXPECT_LE(after.Rounds - before.Rounds, after.Files - before.Files);
}

TEST_F(GroupCommitTest, ATakenSegmentNameFailsAloneAndLeavesTheOtherFile) {
  const std::string folder = Data("Q/");
  NewQueueFile first;
  char path[kQueueFolderSize] = "";
  ASSERT_EQ(BeginSARSegmentFile(&first, folder.c_str(), "+44", 0x1f, 2, 1, "req"), 1);
  ASSERT_EQ(WriteAll(first.File.fd, "first", 5), 1);
  ASSERT_EQ(CommitQueueFile(&first, path), 1);
  EXPECT_EQ(Read(path), "first");

  NewQueueFile second;
  char other[kQueueFolderSize] = "";
  ASSERT_EQ(BeginSARSegmentFile(&second, folder.c_str(), "+44", 0x1f, 2, 1, "req"), 1);
  ASSERT_EQ(WriteAll(second.File.fd, "second", 6), 1);
  errno = 0;
  EXPECT_EQ(CommitQueueFile(&second, other), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_STREQ(other, "");
  EXPECT_EQ(Read(path), "first");
  EXPECT_EQ(Names(folder).size(), 1u);

  // A file whose writing never began is refused, not waited for.
  NewQueueFile unopened;
  EXPECT_EQ(CommitQueueFile(&unopened, other), 0);
}


TEST_F(GroupCommitTest, ThePartsOfOneMessageAreQueuedTogetherOrNotAtAll) {
  const std::string folder = Data("Q/");
  // Part 3 of an earlier message holds the name the new message's third part
  // would take.
  NewQueueFile taken;
  char taken_path[kQueueFolderSize] = "";
  ASSERT_EQ(BeginSARSegmentFile(&taken, folder.c_str(), "+44", 0x2a, 3, 3, "req"), 1);
  ASSERT_EQ(WriteAll(taken.File.fd, "old", 3), 1);
  ASSERT_EQ(CommitQueueFile(&taken, taken_path), 1);

  struct Case {
    const char* what;
    uint32_t reference;
    bool leave_one_unwritten;
    int result;
  } kCases[] = {
      {"every part can be named", 0x2b, false, 1},
      {"the last part's name is taken", 0x2a, false, 0},
      {"a part was never written", 0x2c, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> before = Names(folder);
    NewQueueFile parts[3];
    char paths[3][kQueueFolderSize] = {"", "", ""};
    NewQueueFile* files[3];
    char* outs[3];
    for (uint32_t p = 0; p < 3; ++p) {
      ASSERT_EQ(BeginSARSegmentFile(&parts[p], folder.c_str(), "+44", c.reference, 3, p + 1, "req"), 1);
      std::string text = "part " + std::to_string(p + 1);
      ASSERT_EQ(WriteAll(parts[p].File.fd, text.data(), text.size()), 1);
      files[p] = &parts[p];
      outs[p] = paths[p];
    }
    if (c.leave_one_unwritten) {
      // A writer that lost the part's file (its descriptor closed) hands it
      // in all the same.
      close(parts[1].File.fd);
      parts[1].File.fd = -1;
    }
    EXPECT_EQ(CommitQueueFileGroup(files, outs, 3), c.result);
    std::set<std::string> after = Names(folder);
    if (c.result) {
      EXPECT_EQ(after.size(), before.size() + 3);
      for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ(Read(paths[p]), "part " + std::to_string(p + 1));
    } else {
      // Neither a named part nor a hidden temporary file is left, and the
      // other message's part is untouched.
      EXPECT_EQ(after, before);
    }
  }
  EXPECT_EQ(Read(taken_path), "old");
}

// The file system's flush that a writer of many files leaves to the round
// fails here while g_syncfs_fails is set (the test program's own syncfs is
// the one the store calls); while g_syncfs_held is set it waits until it is
// cleared, saying so in g_syncfs_waiting.
std::atomic<bool> g_syncfs_fails{false};
std::mutex g_syncfs_mutex;
std::condition_variable g_syncfs_changed;
bool g_syncfs_held = false;
bool g_syncfs_waiting = false;

}  // namespace

extern "C" int syncfs(int fd) {
  {
    std::unique_lock<std::mutex> lock(g_syncfs_mutex);
    g_syncfs_waiting = g_syncfs_held;
    g_syncfs_changed.notify_all();
    g_syncfs_changed.wait(lock, [] { return !g_syncfs_held; });
    g_syncfs_waiting = false;
  }
  if (g_syncfs_fails.load()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

namespace {

// A writer of a window of files: a failed flush of the file system fails
// every one of them and leaves none, neither named nor hidden; once the disk
// works again the same window is queued whole.
TEST_F(GroupCommitTest, AWindowOfFilesIsQueuedWholeOrFailsWhenTheFlushFails) {
  const std::string folder = Data("Q/");
  constexpr size_t kWindow = 8;
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "flush fails" : "flush works");
    g_syncfs_fails = fails;
    std::vector<NewQueueFile> files(kWindow);
    std::vector<std::array<char, kQueueFolderSize>> paths(kWindow);
    std::vector<NewQueueFile*> handed;
    std::vector<char*> path_outs;
    for (size_t i = 0; i < kWindow; ++i) {
      std::string text = "[SMS]\r\nPhoneNumber=" + std::to_string(i) + "\r\n";
      ASSERT_TRUE(BeginUniqueFile(&files[i], folder.c_str(), "req", true));
      ASSERT_TRUE(WriteAll(files[i].File.fd, text.data(), text.size()));
      paths[i][0] = '\0';
      handed.push_back(&files[i]);
      path_outs.push_back(paths[i].data());
    }
    std::vector<int> results(kWindow, -1), errors(kWindow, 0);
    CommitQueueFiles(handed.data(), path_outs.data(), results.data(), errors.data(), kWindow);
    g_syncfs_fails = false;
    for (size_t i = 0; i < kWindow; ++i) {
      EXPECT_EQ(results[i], fails ? 0 : 1) << i;
      if (fails) {
        EXPECT_EQ(errors[i], EIO) << i;
        EXPECT_EQ(files[i].File.fd, -1) << i;
      } else {
        EXPECT_EQ(Read(paths[i].data()), "[SMS]\r\nPhoneNumber=" + std::to_string(i) + "\r\n");
      }
    }
    EXPECT_EQ(Names(folder).size(), fails ? 0u : kWindow);
  }
}

// A round does not wait for another round's flush: while a window's round
// is held in its file system flush, a writer of one file gets its file
// durable under its name, and the window is queued once the flush ends.
TEST_F(GroupCommitTest, ARoundDoesNotWaitForTheFlushOfAnother) {
  const std::string folder = Data("Q/");
  constexpr size_t kWindow = 4;
  std::vector<NewQueueFile> files(kWindow);
  std::vector<std::array<char, kQueueFolderSize>> paths(kWindow);
  std::vector<NewQueueFile*> handed;
  std::vector<char*> path_outs;
  for (size_t i = 0; i < kWindow; ++i) {
    ASSERT_TRUE(BeginUniqueFile(&files[i], folder.c_str(), "req", true));
    ASSERT_TRUE(WriteAll(files[i].File.fd, "window", 6));
    paths[i][0] = '\0';
    handed.push_back(&files[i]);
    path_outs.push_back(paths[i].data());
  }
  std::vector<int> results(kWindow, -1), errors(kWindow, 0);
  {
    std::lock_guard<std::mutex> lock(g_syncfs_mutex);
    g_syncfs_held = true;
  }
  std::thread window([&] {
    CommitQueueFiles(handed.data(), path_outs.data(), results.data(), errors.data(), kWindow);
  });
  {
    std::unique_lock<std::mutex> lock(g_syncfs_mutex);
    g_syncfs_changed.wait(lock, [] { return g_syncfs_waiting; });
  }
  // No ASSERT while the window's thread waits: it is released and joined
  // whatever this writer gets.
  NewQueueFile single;
  char single_path[kQueueFolderSize] = "";
  const bool begun = BeginUniqueFile(&single, folder.c_str(), "req", true) && WriteAll(single.File.fd, "single", 6);
  EXPECT_TRUE(begun);
  if (begun) {
    EXPECT_EQ(CommitQueueFile(&single, single_path), 1);
    EXPECT_EQ(Read(single_path), "single");
  }
  {
    std::lock_guard<std::mutex> lock(g_syncfs_mutex);
    g_syncfs_held = false;
    g_syncfs_changed.notify_all();
  }
  window.join();
  for (size_t i = 0; i < kWindow; ++i) {
    EXPECT_EQ(results[i], 1) << i;
    EXPECT_EQ(Read(paths[i].data()), "window");
  }
  EXPECT_EQ(Names(folder).size(), kWindow + 1);
}

}  // namespace
