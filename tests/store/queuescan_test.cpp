// Scanning a queue folder and its sub-folders, and the start-up count of the
// waiting files.

#include "store/queuescan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/counters.h"
#include "store/queuecounts.h"
#include "tests/store/store_fixture.h"

namespace {

// Scan runs a whole search and returns the names relative to the folder, in the order found. The
// state is closed even if nothing was found.
class QueueScanTest : public StoreTest {
 protected:
  std::vector<std::string> Scan(const std::string& folder, const char* pattern) {
    std::vector<std::string> found;
    QueueScanState s;
    if (FindFirstQueueFile(&s, folder.c_str(), pattern)) {
      do found.emplace_back(s.Result);
      while (FindNextQueueFile(&s));
    }
    CloseQueueFind(&s);
    return found;
  }
  // Sets a folder's last write to seconds_ago before now.
  static void Age(const std::string& path, int seconds_ago) {
    struct timespec times[2];
    // UTIME_OMIT leaves the access time unchanged, and the seconds beside it are then ignored. The
    // age is measured from the store's clock.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = ClockNowSeconds() - seconds_ago;
    times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(QueueScanTest, BaseFolderFirstThenOneLevelOfSubFolders) {
  std::string q = Data("Q");
  Put(q + "/a.req", "");
  Put(q + "/B.REQ", "");
  Put(q + "/note.txt", "");
  Put(q + "/.~123-tmp.req", "");  // still being written
  Put(q + "/alice/c.Req", "");
  Put(q + "/alice/deep/d.req", "");  // two levels down: never
  Put(q + "/MMSQ__x/e.req", "");
  mkdir((q + "/dir.req").c_str(), 0770);  // a folder that matches the pattern
  // Case does not matter in the pattern. Files of the base folder must come first, but the order
  // within a folder is not fixed, so the two halves are sorted separately before comparing.
  // Sorting the whole list would hide a wrong order.
  std::vector<std::string> found = Scan(q, "*.REQ");
  ASSERT_EQ(found.size(), 4u);
  std::vector<std::string> base(found.begin(), found.begin() + 2);
  std::sort(base.begin(), base.end());
  EXPECT_EQ(base, (std::vector<std::string>{"B.REQ", "a.req"}));
  std::vector<std::string> subs(found.begin() + 2, found.end());
  std::sort(subs.begin(), subs.end());
  EXPECT_EQ(subs, (std::vector<std::string>{"MMSQ__x/e.req", "alice/c.Req"}));
}

TEST_F(QueueScanTest, ScanEndsAndStartsOverAndMissingFolderGivesNothing) {
  QueueScanState s;
  EXPECT_EQ(FindFirstQueueFile(&s, Data("none").c_str(), "*.REQ"), 0);
  Put(Data("Q/only.req"), "");
  ASSERT_EQ(FindFirstQueueFile(&s, Data("Q").c_str(), "*.req"), 1);
  EXPECT_STREQ(s.Result, "only.req");
  EXPECT_STREQ(s.SubFolder, "");
  // The end of the scan is reported once, with 0. A loop has to stop there, because another call
  // begins again at the first file.
  EXPECT_EQ(FindNextQueueFile(&s), 0);
  // A state whose scan has ended starts over.
  EXPECT_EQ(FindNextQueueFile(&s), 1);
  EXPECT_STREQ(s.Result, "only.req");
  CloseQueueFind(&s);
}

TEST_F(QueueScanTest, FilesDeletedDuringTheScanDoNotDisturbIt) {
  for (int i = 0; i < 50; ++i) Put(Data("Q/f" + std::to_string(i) + ".req"), "");
  QueueScanState s;
  int seen = 0;
  if (FindFirstQueueFile(&s, Data("Q").c_str(), "*.req")) {
    do {
      ++seen;
      // Result is relative to the scanned folder, so it is joined to "Q/" again. Deleting the
      // current file must not make the scan skip others, hence the count of 50.
      unlink(Data("Q/" + std::string(s.Result)).c_str());
    } while (FindNextQueueFile(&s));
  }
  CloseQueueFind(&s);
  EXPECT_EQ(seen, 50);
}

TEST_F(QueueScanTest, OnlyEmptySubFoldersUntouchedForAMinuteAreRemoved) {
  std::string q = Data("Q");
  mkdir(q.c_str(), 0770);
  for (const char* name : {"recent", "stale", "busy"}) mkdir((q + "/" + name).c_str(), 0770);
  Put(q + "/busy/x.txt", "");
  // The ages are set last, because creating the file in busy renews that folder's last write. The
  // scan itself does the removal: 120 seconds is old enough and 30 is not. In busy, a file that
  // does not match the pattern is enough to keep the folder.
  Age(q + "/recent", 30);
  Age(q + "/stale", 120);
  Age(q + "/busy", 120);
  EXPECT_TRUE(Scan(q, "*.REQ").empty());
  EXPECT_TRUE(PathIsFolder((q + "/recent").c_str()));
  EXPECT_FALSE(PathIsFolder((q + "/stale").c_str()));
  EXPECT_TRUE(PathIsFolder((q + "/busy").c_str()));
  EXPECT_TRUE(PathIsFolder(q.c_str()));  // the base folder itself stays
}

TEST_F(QueueScanTest, ASubFolderHoldingOnlySpareSentFilesIsRemoved) {
  std::string q = Data("Q");
  mkdir(q.c_str(), 0770);
  mkdir((q + "/alice").c_str(), 0770);
  const std::string sent = q + "/alice/GW1.req";
  std::string temp;
  ASSERT_EQ(TakeSpareFile(q + "/alice", &temp), -1);  // the folder gets new files of ours
  ASSERT_EQ(WriteFileCreateNew(sent.c_str(), "[SMS]\r\n", 7), 1);
  FileClaim claim;
  ASSERT_EQ(ClaimFile(sent.c_str(), O_RDWR, &claim), ClaimOk);
  // The file is retired through its claim instead of being unlinked, which leaves a spare in the
  // folder. The folder is aged only after this, since these steps change its last write.
  ASSERT_EQ(RetireClaimedFile(sent.c_str(), &claim), 1);
  Age(q + "/alice", 120);
  EXPECT_TRUE(Scan(q, "*.REQ").empty());
  EXPECT_FALSE(PathIsFolder((q + "/alice").c_str()));
  // No spare of the removed folder is handed out any more.
  EXPECT_EQ(TakeSpareFile(q + "/alice", &temp), -1);
}

TEST_F(QueueScanTest, StartUpCountFillsTheQueueSizes) {
  Put(Data("Q/a.req"), "");
  Put(Data("Q/alice/b.REQ"), "");
  Put(Data("Q/alice/c.req"), "");
  Put(Data("Q/mmsq__notify/d.req"), "");  // the MMSC's queue
  Put(Data("Q/x.in"), "");
  Put(Data("SMS-IN/1.in"), "");
  Put(Data("SMS-IN/0001/2.IN"), "");
  Put(Data("SMS-IN/3.rec"), "");
  Put(Data("SMS-IN/4.rct"), "");
  Put(Data("SMS-IN/5.rct"), "");
  Put(Data("SMS-IN/6.ext"), "");
  InitStatsCounters();
  CountQueuedFiles();
  // The three are a.req, b.REQ and c.req. The file in mmsq__notify is left out, though a normal
  // scan does return files from such folders, and x.in has the wrong ending for this queue.
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), 3u);
  // Files ending in .in and .rec count as inbound messages, including the one in the sub-folder.
  // The .rct files have their own counter, and 6.ext is counted in neither.
  EXPECT_EQ(GetStatsCounter(SMSINQSIZE), 3u);
  EXPECT_EQ(GetStatsCounter(SMSRCPTQSIZE), 2u);
  CloseStatsCounters();
}

}  // namespace
