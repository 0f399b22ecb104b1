/*
 * Checks a growing array of file names that can be searched only as far as it was last sorted. A
 * pass over a folder unmarks the entries, looks up or adds the files it sees, cleans and sorts
 * again. A lookup that hits also marks its entry, so the order of unmark, lookups and clean
 * decides which names stay. The OldRoutingLogic setting is shared by the process, so the fixture
 * switches it off for the test and puts the saved value back.
 */
#include "gateway/links/skipqueue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gateway/core/settings.h"

namespace {

// Multiplying by 7919 modulo the prime 100003 gives distinct names for the n used here, but not in
// sorted order: n = 1 gives 00001EEF and n = 13 gives 00000B80. The lookups therefore depend on a
// real sort.
std::string Name(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "Q/GW%08X.req", n * 7919 % 100003);
  return name;
}

class SkipQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Settings.OldRoutingLogic; Settings.OldRoutingLogic = false; }
  void TearDown() override {
    SkipQFree(&queue_);
    Settings.OldRoutingLogic = saved_;
  }
  SkipQueue queue_{};
  bool saved_ = false;
};

TEST_F(SkipQueueTest, NamesAreFoundAfterTheNextSort) {
  SkipQAdd(&queue_, "Q/b.req");
  SkipQAdd(&queue_, "Q/a.req");
  EXPECT_EQ(SkipQFind(&queue_, "Q/a.req"), nullptr);
  SkipQSort(&queue_);
  // An add after a sort leaves the sorted entries searchable; only the new one waits for the next
  // sort.
  SkipQAdd(&queue_, "Q/c.req");
  ASSERT_NE(SkipQFind(&queue_, "Q/a.req"), nullptr);
  EXPECT_STREQ(SkipQFind(&queue_, "Q/b.req")->Name, "Q/b.req");
  EXPECT_EQ(SkipQFind(&queue_, "Q/c.req"), nullptr);
  EXPECT_EQ(SkipQFind(&queue_, "Q/A.req"), nullptr);  // bytes compared as they are
  SkipQSort(&queue_);
  EXPECT_NE(SkipQFind(&queue_, "Q/c.req"), nullptr);
  EXPECT_EQ(queue_.Count, 3u);
  EXPECT_EQ(queue_.Searchable, 3u);
}

TEST_F(SkipQueueTest, EntriesStayWhileTheirFilesAreSeen) {
  for (int i = 0; i < 10; ++i) SkipQAdd(&queue_, Name(i).c_str());
  SkipQSort(&queue_);
  // The next pass sees only the even files again.
  SkipQUnmark(&queue_);
  // The lookup itself marks the entry as seen; without it the clean would drop the even names too.
  for (int i = 0; i < 10; i += 2) ASSERT_NE(SkipQFind(&queue_, Name(i).c_str()), nullptr);
  SkipQAdd(&queue_, "Q/new.req");
  SkipQClean(&queue_);
  EXPECT_EQ(SkipQFind(&queue_, Name(0).c_str()), nullptr);  // nothing until sorted
  SkipQSort(&queue_);
  EXPECT_EQ(queue_.Count, 6u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(SkipQFind(&queue_, Name(i).c_str()) != nullptr, i % 2 == 0) << i;
  }
  EXPECT_NE(SkipQFind(&queue_, "Q/new.req"), nullptr);
}

TEST_F(SkipQueueTest, TheArrayGrowsAndShrinksInStepsOf1000) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) SkipQAdd(&queue_, Name(i).c_str());
  EXPECT_EQ(queue_.Capacity, 1000u);
  SkipQAdd(&queue_, Name(1000).c_str());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(queue_.Capacity, 2000u);
  EXPECT_EQ(queue_.Count, 1001u);
  EXPECT_NE(log.find("SkipQAdd: Debug:  SkipQSize = 1000, SkipQCount = 0"), std::string::npos) << log;
  // The line carries the new size but the count before the entry goes in, so the 1001st add logs
  // 2000 and 1000.
  EXPECT_NE(log.find("SkipQAdd: Debug:  SkipQSize = 2000, SkipQCount = 1000"), std::string::npos) << log;

  for (int i = 1001; i < 2500; ++i) SkipQAdd(&queue_, Name(i).c_str());
  EXPECT_EQ(queue_.Capacity, 3000u);
  SkipQSort(&queue_);
  for (int i = 0; i < 2500; i += 97) ASSERT_NE(SkipQFind(&queue_, Name(i).c_str()), nullptr) << i;

  // A pass that sees 10 of them: 1010 entries are enough.
  SkipQUnmark(&queue_);
  for (int i = 0; i < 10; ++i) SkipQFind(&queue_, Name(i).c_str());
  testing::internal::CaptureStderr();
  SkipQClean(&queue_);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(queue_.Count, 10u);
  EXPECT_EQ(queue_.Capacity, 1010u);
  EXPECT_NE(log.find("SkipQClean: Debug:  SkipQSize = 1010, SkipQCount = 10"), std::string::npos) << log;
  SkipQSort(&queue_);
  for (int i = 0; i < 10; ++i) EXPECT_NE(SkipQFind(&queue_, Name(i).c_str()), nullptr);

  testing::internal::CaptureStderr();
  // TearDown frees the same queue again, so the free has to leave it zeroed.
  SkipQFree(&queue_);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("SkipQFree: Enter"), std::string::npos);
  EXPECT_NE(log.find("SkipQFree: Exit"), std::string::npos);
  EXPECT_EQ(queue_.Entries, nullptr);
  EXPECT_EQ(queue_.Capacity + queue_.Count + queue_.Searchable, 0u);
}

TEST_F(SkipQueueTest, LongNamesAndTheOldRoutingLogicAddNothing) {
  std::string name(123, 'n');
  SkipQAdd(&queue_, name.c_str());
  // At 124 characters this name is one too long and is dropped; 123 is the longest taken.
  SkipQAdd(&queue_, (name + "x").c_str());
  SkipQSort(&queue_);
  EXPECT_EQ(queue_.Count, 1u);
  EXPECT_NE(SkipQFind(&queue_, name.c_str()), nullptr);

  Settings.OldRoutingLogic = true;
  SkipQAdd(&queue_, "Q/a.req");
  EXPECT_EQ(queue_.Count, 1u);

  SkipQueue empty{};
  EXPECT_EQ(SkipQFind(&empty, "x"), nullptr);
  SkipQUnmark(&empty);
  SkipQClean(&empty);
  SkipQSort(&empty);
  SkipQFree(&empty);
}

}  // namespace
