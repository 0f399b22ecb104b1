// The delay queue: files written for a later minute (through the queue
// store's delay folders) reach the outbound queue in their minute, counted
// once, on a temporary data folder with the clock replaced.

#include "gateway/core/delayqueue.h"

#include "store/counters.h"
#include "store/queuedirs.h"
#include "tests/gateway/core/queue_fixture.h"

namespace {

class DelayQueueTest : public QueueTest {
 protected:
  // Queues a message for the given local time (and account sub-folder) the
  // way a writer does. Returns the file's name.
  std::string Delay(const LocalTime& when, const char* account, const std::string& text) {
    char folder[kQueueFolderSize], path[kQueueFolderSize];
    EXPECT_EQ(GetQueueDir(folder, account, 0, &when), 1);
    EXPECT_NE(std::string(folder).find("/DELAYQ/"), std::string::npos) << folder;
    EXPECT_EQ(CreateUniqueFile(path, folder, "req", text.data(), text.size()), 1);
    std::string p = path;
    return p.substr(p.rfind('/') + 1);
  }
};

TEST_F(DelayQueueTest, FileMovesInItsMinuteNotBeforeAndIsCountedOnce) {
  FakeClock* clock = ClockAt(2026, 3, 14, 14, 20, 0);
  LocalTime at{2026, 3, 14, 0, 14, 30, 0, 0, 0};
  std::string mine = Delay(at, "alice", "[SMS]\r\nPhoneNumber=111\r\n");
  std::string plain = Delay(at, nullptr, "[SMS]\r\nPhoneNumber=222\r\n");
  uint32_t before = GetStatsCounter(SMSQSIZE);

  clock->Set(FromLocalTime(LocalTime{2026, 3, 14, 0, 14, 29, 59, 999, 0}));
  EXPECT_EQ(ProcessDelayQueuePass(), 0);
  EXPECT_TRUE(PathIsFile(Data("Q/DELAYQ/20260314/1430/alice/" + mine).c_str()));
  EXPECT_FALSE(PathIsFile(Data("Q/alice/" + mine).c_str()));
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), before);

  clock->Advance(1);  // 14:30:00.000
  EXPECT_EQ(ProcessDelayQueuePass(), 2);
  EXPECT_EQ(Read(Data("Q/alice/" + mine)), "[SMS]\r\nPhoneNumber=111\r\n");
  EXPECT_EQ(Read(Data("Q/" + plain)), "[SMS]\r\nPhoneNumber=222\r\n");
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), before + 2);
  // The emptied minute and day folders are gone; nothing is counted twice.
  EXPECT_FALSE(PathIsFolder(Data("Q/DELAYQ/20260314").c_str()));
  EXPECT_EQ(ProcessDelayQueuePass(), 0);
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), before + 2);
}

TEST_F(DelayQueueTest, PastDaysGoWholeAndMalformedFoldersStay) {
  ClockAt(2026, 3, 14, 9, 0, 0);
  struct Case {
    const char* folder;  // below DELAYQ
    bool moves;
  } cases[] = {
      {"20260313/2359", true},        // yesterday, whatever its minute says
      {"20251231/0000", true},        // last year
      {"20260314/0900", true},        // this minute
      {"20260314/0859x", true},       // only the first four characters count
      {"20260314/0901", false},       // a minute later
      {"20260315/0000", false},       // tomorrow
      {"2026031/0000", false},        // seven digits
      {"2026O313/0000", false},       // a letter
      {"20261301/0000", false},       // month 13
      {"20260230/0000", false},       // no such day
      {"20260313/2460", false},       // hour 24
      {"20260313/12x0", false},       // a letter in the minute
      {"20260313/123", false},        // three characters
  };
  int n = 0;
  for (const Case& c : cases) {
    Put(Data("Q/DELAYQ/") + c.folder + "/F" + std::to_string(n++) + ".req", "[SMS]\r\n");
  }
  EXPECT_EQ(ProcessDelayQueuePass(), 4);
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string name = "F" + std::to_string(n++) + ".req";
    EXPECT_EQ(PathIsFile(Data("Q/" + name).c_str()), c.moves);
    EXPECT_EQ(PathIsFile((Data("Q/DELAYQ/") + c.folder + "/" + name).c_str()), !c.moves);
  }
  // A folder that is not a day folder is never removed, even when empty.
  Put(Data("Q/DELAYQ/notaday/keep"), "");
  unlink(Data("Q/DELAYQ/notaday/keep").c_str());
  ProcessDelayQueuePass();
  EXPECT_TRUE(PathIsFolder(Data("Q/DELAYQ/notaday").c_str()));
  EXPECT_TRUE(PathIsFolder(Data("Q/DELAYQ/20260314/0901").c_str()));
}

TEST_F(DelayQueueTest, NameTakenInTheQueueWaitsInTheDelayFolder) {
  FakeClock* clock = ClockAt(2026, 3, 14, 9, 0, 0);
  Put(Data("Q/DELAYQ/20260314/0859/bob/M1.req"), "[SMS]\r\nPhoneNumber=delayed\r\n");
  Put(Data("Q/bob/M1.req"), "[SMS]\r\nPhoneNumber=queued\r\n");
  uint32_t before = GetStatsCounter(SMSQSIZE);
  EXPECT_EQ(ProcessDelayQueuePass(), 0);
  EXPECT_EQ(Read(Data("Q/bob/M1.req")), "[SMS]\r\nPhoneNumber=queued\r\n");
  EXPECT_TRUE(PathIsFile(Data("Q/DELAYQ/20260314/0859/bob/M1.req").c_str()));
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), before);

  // Once the link thread has sent the other one, the delayed file follows.
  unlink(Data("Q/bob/M1.req").c_str());
  clock->Advance(1000);
  EXPECT_EQ(ProcessDelayQueuePass(), 1);
  EXPECT_EQ(Read(Data("Q/bob/M1.req")), "[SMS]\r\nPhoneNumber=delayed\r\n");
  EXPECT_FALSE(PathIsFolder(Data("Q/DELAYQ/20260314").c_str()));
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), before + 1);
}

}  // namespace
