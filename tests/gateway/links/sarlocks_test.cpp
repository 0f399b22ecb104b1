#include "gateway/links/sarlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/gateway/links/links_fixture.h"

namespace {

TEST(SarLockNameTest, CutBeforeTheReferencesClosingDash) {
  struct Case {
    const char* file;
    const char* lock;  // null: no lock
  } cases[] = {
      {"SAR-GW447700900123-1a-3-1.req", "SAR-GW447700900123-1A"},
      {"SAR-GW447700900123-1A-3-2.REQ", "SAR-GW447700900123-1A"},
      {"sar-447700-ff-2-2.req", "SAR-447700-FF"},
      {"SAR-GW-1447700-1a-3-1.req", "SAR-GW-1447700-1A"},  // a prefix with a dash
      {"SAR-A-B-C447-7-3-1.req", "SAR-A-B-C447-7"},
      {"SAR-447-1a-3.req", "SAR-447-1A"},
      {"SAR-447-1a.req", nullptr},  // no second dash
      {"SAR-447.req", nullptr},
      {"SAR-", nullptr},
      {"GW447700-1a-3-1.req", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[260];
    int r = SarLockName(c.file, out, sizeof out);
    EXPECT_EQ(r, c.lock ? 1 : 0) << c.file;
    EXPECT_STREQ(out, c.lock ? c.lock : "") << c.file;
  }
  char small[8];
  EXPECT_EQ(SarLockName("SAR-GW447700900123-1a-3-1.req", small, sizeof small), 0);
}

class SarLockTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    Configure("[SMSGW]\nModem1=SMPP - A\nModem2=SMPP - B\nModem3=SMPP - C\n");
    // Three parts of one message with the reference 1a, written the way the
    // queue store names them.
    for (int n = 1; n <= 3; ++n) Put(Part(n), "[SMS]\nPhoneNumber=+447700900123\n");
  }
  void TearDown() override {
    CleanupSARLocks(1);
    LinkRulesTest::TearDown();
  }
  static std::string PartName(int n) { return "SAR-GW447700900123-1a-3-" + std::to_string(n) + ".req"; }
  std::string Part(int n, const std::string& sub = "") {
    return Data("Q/") + (sub.empty() ? "" : sub + "/") + PartName(n);
  }
  std::string LockPath(const std::string& sub = "") {
    return Data("Q/") + (sub.empty() ? "" : sub + "/") + "SAR-GW447700900123-1A.LCK";
  }
  // The lock's text up to its NUL.
  std::string LockText(const std::string& sub = "") { return Read(LockPath(sub)).c_str(); }

  int Claim(int part, const char* link, int32_t* handle, const char* sub = "") {
    return ClaimSarLock(PartName(part).c_str(), sub, link, handle);
  }
};

TEST_F(SarLockTest, FilesWithoutAPartNameTakeNoLock) {
  int32_t handle = 7;
  EXPECT_EQ(ClaimSarLock("GW0000001A.req", "", "SMPP - A", &handle), 1);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(ClaimSarLock("SAR-447-1a.req", "", "SMPP - A", &handle), 1);
  EXPECT_EQ(handle, -1);
  ReleaseSarLock("SAR-447-1a.req", "", "SMPP - A", 0, handle);
  EXPECT_EQ(ListFolder(Data("Q").c_str(), "*.LCK").size(), 0u);
}

TEST_F(SarLockTest, TheCheckCanBeSwitchedOff) {
  Configure("[SMSGW]\nModem1=SMPP - A\nDisableLongMessageSMSCCheck=Yes\n");
  int32_t handle = 7;
  EXPECT_EQ(Claim(1, "SMPP - A", &handle), 1);
  EXPECT_EQ(handle, -1);
  EXPECT_FALSE(testsupport::FileExists(LockPath()));
}

TEST_F(SarLockTest, TheFirstLinkOwnsTheMessageOnceAPartIsDone) {
  int32_t a = -1;
  ASSERT_EQ(Claim(1, "SMPP - A", &a), 1);
  ASSERT_GE(a, 0);
  std::string raw = Read(LockPath());
  EXPECT_EQ(raw, std::string("Pending:SMPP - A") + '\0');

  // While A sends part 1, B may not take the pending claim over.
  int32_t b = -1;
  EXPECT_EQ(Claim(2, "SMPP - B", &b), 0);
  EXPECT_EQ(b, -1);

  // Part 1 is sent and deleted: A owns the message.
  ASSERT_EQ(unlink(Part(1).c_str()), 0);
  ReleaseSarLock(PartName(1).c_str(), "", "SMPP - A", 0, a);
  EXPECT_EQ(Read(LockPath()), std::string("SMPP - A") + '\0');
  EXPECT_EQ(Claim(2, "SMPP - B", &b), 0);
  EXPECT_EQ(Claim(3, "SMPP - C", &b), 0);

  // A's threads go on with the other parts, two at a time.
  int32_t a2 = -1, a3 = -1;
  EXPECT_EQ(Claim(2, "smpp - a", &a2), 1);
  EXPECT_EQ(Claim(3, "SMPP - A", &a3), 1);
  EXPECT_EQ(LockText(), "SMPP - A");
  ReleaseSarLock(PartName(2).c_str(), "", "SMPP - A", 0, a2);
  ReleaseSarLock(PartName(3).c_str(), "", "SMPP - A", 0, a3);
  EXPECT_EQ(LockText(), "SMPP - A");
}

TEST_F(SarLockTest, APendingClaimIsTakenOverByTheNextLink) {
  int32_t a = -1;
  ASSERT_EQ(Claim(1, "SMPP - A", &a), 1);
  ReleaseSarLock(PartName(1).c_str(), "", "SMPP - A", 1, a);  // temporary failure
  EXPECT_EQ(LockText(), "Pending:SMPP - A");

  int32_t b = -1;
  ASSERT_EQ(Claim(2, "SMPP - B", &b), 1);
  EXPECT_EQ(LockText(), "Pending:SMPP - B");
  // A's retry of part 1 must now wait for B.
  EXPECT_EQ(Claim(1, "SMPP - A", &a), 0);
  ReleaseSarLock(PartName(2).c_str(), "", "SMPP - B", 0, b);
  EXPECT_EQ(LockText(), "SMPP - B");
  EXPECT_EQ(Claim(1, "SMPP - A", &a), 0);
}

TEST_F(SarLockTest, LocksOfLinksThatAreGoneOrTooOldAreTakenOver) {
  // An owner that is no longer configured, and content that names no link.
  for (const char* content : {"SMPP - Removed", "\x01garbage"}) {
    std::string text = std::string(content) + '\0';
    ASSERT_TRUE(WriteFileAtomic(LockPath().c_str(), text.data(), text.size()));
    testing::internal::CaptureStderr();
    int32_t b = -1;
    EXPECT_EQ(Claim(2, "SMPP - B", &b), 1) << content;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("taken over by SMPP - B"), std::string::npos) << log;
    EXPECT_EQ(LockText(), "Pending:SMPP - B");
    ReleaseSarLock(PartName(2).c_str(), "", "SMPP - B", 1, b);
  }

  // An owner that is configured keeps its lock until the lock is older than
  // the message age limit of the claiming link.
  std::string owned = std::string("SMPP - A") + '\0';
  ASSERT_TRUE(WriteFileAtomic(LockPath().c_str(), owned.data(), owned.size()));
  FakeClock& clock = UseFakeClock(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  int32_t b = -1;
  EXPECT_EQ(Claim(2, "SMPP - B", &b), 0);
  clock.Advance(1441LL * 60 * 1000);
  EXPECT_EQ(Claim(2, "SMPP - B", &b), 1);
  EXPECT_EQ(LockText(), "Pending:SMPP - B");
  ReleaseSarLock(PartName(2).c_str(), "", "SMPP - B", 0, b);
}

TEST_F(SarLockTest, LocksLieBesideTheirPartsInSubFolders) {
  Put(Part(1, "acct"), "[SMS]\n");
  int32_t a = -1;
  ASSERT_EQ(Claim(1, "SMPP - A", &a, "acct"), 1);
  EXPECT_TRUE(testsupport::FileExists(LockPath("acct")));
  EXPECT_FALSE(testsupport::FileExists(LockPath()));
  ReleaseSarLock(PartName(1).c_str(), "acct", "SMPP - A", 0, a);
  // The parts in Q itself are another message's.
  int32_t b = -1;
  EXPECT_EQ(Claim(1, "SMPP - B", &b), 1);
  ReleaseSarLock(PartName(1).c_str(), "", "SMPP - B", 1, b);
}

TEST_F(SarLockTest, TheLockGoesTwoMinutesAfterTheLastPart) {
  FakeClock& clock = UseFakeClock();
  int32_t h = -1;
  for (int n = 1; n <= 2; ++n) {
    ASSERT_EQ(Claim(n, "SMPP - A", &h), 1);
    ASSERT_EQ(unlink(Part(n).c_str()), 0);
    ReleaseSarLock(PartName(n).c_str(), "", "SMPP - A", 0, h);
  }
  // Part 3 (lower-case name, upper-case lock) is still there.
  clock.Advance(600000);
  CleanupSARLocks(0);
  EXPECT_TRUE(testsupport::FileExists(LockPath()));

  ASSERT_EQ(Claim(3, "SMPP - A", &h), 1);
  ASSERT_EQ(unlink(Part(3).c_str()), 0);
  ReleaseSarLock(PartName(3).c_str(), "", "SMPP - A", 0, h);
  clock.Advance(120000);
  CleanupSARLocks(0);
  EXPECT_TRUE(testsupport::FileExists(LockPath()));
  clock.Advance(1);
  CleanupSARLocks(0);
  EXPECT_FALSE(testsupport::FileExists(LockPath()));
  CleanupSARLocks(0);  // the entry is gone with its file
}

TEST_F(SarLockTest, ALockWhosePartsCameBackStays) {
  FakeClock& clock = UseFakeClock();
  AddSarLockEntry((Data("Q/") + "SAR-GW447700900123-1A-*.REQ").c_str(), LockPath().c_str());
  Put(LockPath(), std::string("SMPP - A") + '\0');
  clock.Advance(121000);
  CleanupSARLocks(0);  // parts 1 to 3 are there
  EXPECT_TRUE(testsupport::FileExists(LockPath()));
  for (int n = 1; n <= 3; ++n) unlink(Part(n).c_str());
  CleanupSARLocks(0);  // found in use a moment ago
  EXPECT_TRUE(testsupport::FileExists(LockPath()));
  CleanupSARLocks(1);  // shutdown: no waiting
  EXPECT_FALSE(testsupport::FileExists(LockPath()));
}

TEST_F(SarLockTest, ALockInUseIsNotDeleted) {
  int32_t a = -1;
  ASSERT_EQ(Claim(1, "SMPP - A", &a), 1);
  for (int n = 1; n <= 3; ++n) unlink(Part(n).c_str());
  AddSarLockEntry((Data("Q/") + "SAR-GW447700900123-1A-*.REQ").c_str(), LockPath().c_str());
  CleanupSARLocks(1);
  EXPECT_TRUE(testsupport::FileExists(LockPath()));
  ReleaseSarLock(PartName(1).c_str(), "", "SMPP - A", 0, a);
  CleanupSARLocks(1);
  EXPECT_FALSE(testsupport::FileExists(LockPath()));
}

TEST_F(SarLockTest, LinksRacingForTheSamePartsNeverSplitTheMessage) {
  // Three links, two threads each, claim and finish parts at once; once a
  // part is finished only one link may ever send.
  std::mutex lock;
  std::set<std::string> senders;
  std::vector<std::thread> threads;
  for (const char* link : {"SMPP - A", "SMPP - B", "SMPP - C", "SMPP - A", "SMPP - B", "SMPP - C"}) {
    threads.emplace_back([&, link] {
      for (int i = 0; i < 60; ++i) {
        int32_t handle = -1;
        int part = 1 + i % 3;
        if (ClaimSarLock(PartName(part).c_str(), "", link, &handle) == 1) {
          {
            std::lock_guard<std::mutex> guard(lock);
            senders.insert(link);
          }
          ReleaseSarLock(PartName(part).c_str(), "", link, 0, handle);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(LockText(), *senders.begin());
}

}  // namespace
