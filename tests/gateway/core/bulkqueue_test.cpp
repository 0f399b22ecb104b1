// The bulk queue: jobs written with the job writer (or by hand, as another
// writer would leave them) expanded by the single-pass entry of the bulk
// threads, on a temporary data folder with the clock replaced.

#include "gateway/core/bulkqueue.h"

#include <atomic>
#include <map>
#include <thread>

#include "common/fileutil.h"
#include "store/counters.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "platform/names.h"
#include "tests/gateway/core/queue_fixture.h"
#include "tests/store/golden.h"

namespace {

using testsupport::RemoveTree;

class BulkQueueTest : public QueueTest {
 protected:
  static std::string Template(uint32_t part) {
    return "[SMS]\r\nSubmittedBy=bulk test\r\nData=part " + std::to_string(part) + "\r\n";
  }

  static std::string Recipient(int i) { return "+44700" + std::to_string(900000 + i); }

  // Writes a job of n recipients and the given number of parts through the
  // writer; odd recipients get the route "LinkA". Returns the job folder.
  std::string WriteJob(int n, uint32_t parts, const LocalTime* schedule = nullptr) {
    BulkJobWriter job;
    EXPECT_EQ(BeginBulkJob(&job, schedule), 1);
    for (uint32_t k = 1; k <= parts; ++k) {
      std::string t = Template(k);
      EXPECT_EQ(AddBulkJobTemplate(&job, k, t.data(), t.size()), 1);
    }
    for (int i = 0; i < n; ++i) {
      char name[kQueueFolderSize];
      std::string r = Recipient(i);
      if (parts == 1) {
        BulkSingleFileName(name, sizeof name);
      } else {
        BulkSegmentFileName(name, sizeof name, r.c_str(), NextUniqueId(), parts);
      }
      names_[r] = name;
      EXPECT_EQ(AddBulkJobRecipient(&job, name, r.c_str(), i % 2 ? "LinkA" : ""), 1);
    }
    EXPECT_EQ(EndBulkJob(&job), 1);
    return job.Folder;
  }

  // Writes a job by hand, as a writer leaves it: M1.REQ .. Mparts.REQ and the
  // lists' texts as they are.
  std::string HandJob(uint32_t parts, const std::vector<std::string>& lists) {
    std::string job = Data("BULKQ/HAND0001/");
    for (uint32_t k = 1; k <= parts; ++k) Put(job + "M" + std::to_string(k) + ".REQ", Template(k));
    for (size_t i = 0; i < lists.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, kBulkListFileFormat, static_cast<unsigned>(i + 1));
      Put(job + name, lists[i]);
    }
    return job;
  }

  // Every queue file below the output folders "####....": relative path ->
  // content.
  std::map<std::string, std::string> Output() {
    std::map<std::string, std::string> files;
    for (const std::string& folder : Names(Data("Q"), EntryKind::Folders, "####*")) {
      for (const std::string& name : Names(Data("Q/" + folder))) {
        files[folder + "/" + name] = Read(Data("Q/" + folder + "/" + name));
      }
    }
    return files;
  }

  static std::string Expected(uint32_t part, const std::string& recipient, const char* route) {
    std::string text = Template(part) + "PhoneNumber=" + recipient + "\r\n";
    if (route && *route) text += std::string("SMSCRoute=") + route + "\r\n";
    return text;
  }

  // The name of part k of a list name.
  static std::string PartOf(std::string name, uint32_t k) {
    size_t at = name.find(kBulkPartPlaceholder);
    if (at != std::string::npos) name.replace(at, 7, std::to_string(k));
    return name;
  }

  std::map<std::string, std::string> names_;  // recipient -> list name
};

TEST_F(BulkQueueTest, EachRecipientGetsOneFilePerPart) {
  for (uint32_t parts : {1u, 3u}) {
    SCOPED_TRACE(parts);
    RemoveTree(Data("Q"));
    names_.clear();
    uint32_t before = GetStatsCounter(SMSQSIZE);
    std::string job = WriteJob(5, parts);
    EXPECT_EQ(ProcessBulkQueuePass(), 1);
    EXPECT_FALSE(PathIsFolder(job.c_str()));

    std::vector<std::string> folders = Names(Data("Q"), EntryKind::Folders);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(NameMatchesNoCase(folders[0].c_str(), "####????"));
    std::map<std::string, std::string> files = Output();
    EXPECT_EQ(files.size(), 5 * parts);
    for (int i = 0; i < 5; ++i) {
      std::string r = Recipient(i);
      for (uint32_t k = 1; k <= parts; ++k) {
        std::string path = folders[0] + "/" + PartOf(names_[r], k);
        ASSERT_EQ(files.count(path), 1u) << path;
        EXPECT_EQ(files[path], Expected(k, r, i % 2 ? "LinkA" : ""));
      }
    }
    EXPECT_EQ(GetStatsCounter(SMSQSIZE) - before, 5 * parts);
  }
}

TEST_F(BulkQueueTest, ScheduledJobWaitsForItsMinute) {
  FakeClock* clock = ClockAt(2026, 3, 14, 9, 15, 30);
  LocalTime at{2026, 3, 14, 0, 9, 17, 0, 0, 0};
  std::string job = WriteJob(3, 1, &at);
  EXPECT_TRUE(PathIsFile((job + "QDelay-202603140917.FLG").c_str()));

  clock->Advance(89 * 1000);  // 09:16:59
  EXPECT_EQ(ProcessBulkQueuePass(), 0);
  EXPECT_TRUE(PathIsFile((job + "R0000001.BLK").c_str()));
  EXPECT_TRUE(Output().empty());

  clock->Advance(1000);  // 09:17:00
  EXPECT_EQ(ProcessBulkQueuePass(), 1);
  EXPECT_FALSE(PathIsFolder(job.c_str()));
  EXPECT_EQ(Output().size(), 3u);
}

// Records the output folders in the order the expansion fills them, and
// whether a folder was begun while the one before still held half a folder's
// worth of files or more.
std::vector<std::string> g_folders_begun;
std::atomic<bool> g_begun_too_early{false};

void WatchFolders(const char* path) {
  std::string p = path;
  std::string folder = p.substr(0, p.rfind('/') + 1);
  if (!g_folders_begun.empty() && g_folders_begun.back() == folder) return;
  if (!g_folders_begun.empty() &&
      CountFiles((g_folders_begun.back() + "*.REQ").c_str()) >= QueueStoreSettings.MaxQDirEntries / 2) {
    g_begun_too_early = true;
  }
  g_folders_begun.push_back(folder);
}

TEST_F(BulkQueueTest, NextListWaitsUntilLessThanHalfOfTheLastRemains) {
  QueueStoreSettings.MaxQDirEntries = 4;
  FakeClock* clock = ClockAt(2026, 3, 14, 9, 0, 0);
  std::string job = WriteJob(10, 1);  // lists of 4, 4 and 2
  EXPECT_EQ(Names(job, EntryKind::Files, "R*.BLK").size(), 3u);
  g_folders_begun.clear();
  g_begun_too_early = false;
  SetBulkFilePublishedHookForTest(WatchFolders);

  std::atomic<bool> done{false};
  std::thread pass([&] {
    ProcessBulkQueuePass();
    done = true;
  });
  // A link thread stand-in: takes one file whenever the pass has slept (the
  // fake clock moved), so each folder drains slowly.
  int64_t seen = clock->NowMs();
  int taken = 0;
  while (!done) {
    int64_t now = clock->NowMs();
    if (now == seen) {
      std::this_thread::yield();
      continue;
    }
    seen = now;
    for (const std::string& folder : Names(Data("Q"), EntryKind::Folders, "####*")) {
      std::vector<std::string> files = Names(Data("Q/" + folder));
      if (!files.empty()) {
        unlink(Data("Q/" + folder + "/" + files[0]).c_str());
        ++taken;
        break;
      }
    }
  }
  pass.join();
  SetBulkFilePublishedHookForTest(nullptr);

  EXPECT_FALSE(PathIsFolder(job.c_str()));
  EXPECT_EQ(g_folders_begun.size(), 3u);
  EXPECT_FALSE(g_begun_too_early);
  std::map<std::string, std::string> left = Output();
  EXPECT_EQ(taken + static_cast<int>(left.size()), 10);
}

TEST_F(BulkQueueTest, RunKilledHalfwayIsResumedWithoutLossOrDuplicates) {
  struct Case {
    uint32_t parts;
    int kill_after;  // queue files published before the kill
  } cases[] = {{1, 500}, {3, 1501}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parts);
    RemoveTree(Data("Q"));
    names_.clear();
    std::string job = WriteJob(1000, c.parts);

    EXPECT_EQ(RunCoreChild("bulk", {"OXEL_CORE_DATA=" + dir_.Path(),
                                    "OXEL_CORE_KILL_AFTER=" + std::to_string(c.kill_after)}),
              128 + SIGKILL);
    EXPECT_EQ(Output().size(), static_cast<size_t>(c.kill_after));
    EXPECT_TRUE(PathIsFolder(job.c_str()));

    EXPECT_EQ(ProcessBulkQueuePass(), 1);
    EXPECT_FALSE(PathIsFolder(job.c_str()));
    std::map<std::string, std::string> files = Output();
    EXPECT_EQ(files.size(), 1000 * c.parts);
    std::map<std::string, int> per_recipient;
    for (const auto& [path, text] : files) {
      size_t at = text.find("PhoneNumber=");
      ASSERT_NE(at, std::string::npos) << path;
      ++per_recipient[text.substr(at + 12, text.find('\r', at) - at - 12)];
    }
    EXPECT_EQ(per_recipient.size(), 1000u);
    for (const auto& [recipient, count] : per_recipient) {
      EXPECT_EQ(count, static_cast<int>(c.parts)) << recipient;
    }
  }
}

TEST_F(BulkQueueTest, JobHeldByAnotherProcessIsLeftAlone) {
  std::string list1 = "A1.req=111\r\nA2.req=222\r\n";
  std::string list2 = "B1.req=333\r\n";
  std::string job = HandJob(1, {list1, list2});

  {
    // Another bulk thread's work lock: nothing is touched.
    FlockHolder other(Data("stop1"), {job + "LOCK.LCK"});
    ASSERT_TRUE(other.Holding());
    EXPECT_EQ(ProcessBulkQueuePass(), 0);
    EXPECT_EQ(Read(job + "R0000001.BLK"), list1);
    EXPECT_EQ(Read(job + "R0000002.BLK"), list2);
    EXPECT_TRUE(Output().empty());
  }

  {
    // A writer still building the job, with its second list open: the first
    // list is expanded, the second and the job stay.
    FlockHolder writer(Data("stop2"), {job + "BUILD.LCK", job + "R0000002.BLK"});
    ASSERT_TRUE(writer.Holding());
    EXPECT_EQ(ProcessBulkQueuePass(), 1);
    EXPECT_FALSE(PathIsFile((job + "R0000001.BLK").c_str()));
    EXPECT_EQ(Read(job + "R0000002.BLK"), list2);
    EXPECT_TRUE(PathIsFile((job + "BUILD.LCK").c_str()));
    EXPECT_EQ(Output().size(), 2u);
  }

  {
    // The writer has closed its last list but still holds the build marker:
    // the list goes out, the job waits for the writer.
    FlockHolder writer(Data("stop3"), {job + "BUILD.LCK"});
    ASSERT_TRUE(writer.Holding());
    EXPECT_EQ(ProcessBulkQueuePass(), 1);
    EXPECT_EQ(Output().size(), 3u);
    EXPECT_TRUE(PathIsFolder(job.c_str()));
    EXPECT_TRUE(PathIsFile((job + "M1.REQ").c_str()));
  }
  // The writer is gone: the finished job is removed.
  EXPECT_EQ(ProcessBulkQueuePass(), 1);
  EXPECT_FALSE(PathIsFolder(job.c_str()));
  EXPECT_EQ(Output().size(), 3u);
}

TEST_F(BulkQueueTest, JobWithoutFirstTemplateIsKeptAndReportedOnce) {
  std::string list = "A1.req=111\r\n";
  std::string job = HandJob(0, {list});
  Put(job + "M2.REQ", Template(2));
  testing::internal::CaptureStderr();
  ProcessBulkQueuePass();
  ProcessBulkQueuePass();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Read(job + "R0000001.BLK"), list);
  EXPECT_TRUE(PathIsFile((job + "M2.REQ").c_str()));
  EXPECT_FALSE(PathIsFile((job + "LOCK.LCK").c_str()));
  EXPECT_TRUE(Output().empty());
  size_t first = err.find("has no M1.REQ");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("has no M1.REQ", first + 1), std::string::npos) << err;
}

TEST_F(BulkQueueTest, ListLinesAreReadSafely) {
  std::string job = HandJob(1, {"  A1.req=111\r\n"
                                "\r\n"
                                "no equals sign\r\n"
                                "A2.req= 222;LinkB\r\n"
                                "A3.req=333\n"
                                "../A4.req=444\r\n"
                                ".A5.req=555\r\n"
                                "A6.req=666"});
  ProcessBulkQueuePass();
  EXPECT_FALSE(PathIsFolder(job.c_str()));
  std::map<std::string, std::string> files = Output();
  std::map<std::string, std::string> by_name;
  for (const auto& [path, text] : files) by_name[path.substr(path.find('/') + 1)] = text;
  std::map<std::string, std::string> expected = {
      {"A1.req", Expected(1, "111", "")},
      {"A2.req", Expected(1, "222", "LinkB")},
      {"A3.req", Expected(1, "333", "")},
      // Out of a path nothing escapes its folder, and no name is hidden from
      // the link threads.
      {"---A4.req", Expected(1, "444", "")},
      {"-A5.req", Expected(1, "555", "")},
  };
  EXPECT_EQ(by_name, expected);
  EXPECT_FALSE(PathIsFile(Data("Q/A4.req").c_str()));
}

TEST_F(BulkQueueTest, NameTakenByAnotherMessageGetsANewOne) {
  struct Case {
    uint32_t parts;
    std::string line, taken;
  } cases[] = {
      {1, "PFX0000A001.req=111\r\n", "PFX0000A001.req"},
      {3, "SAR-447-1a-3-@@CTR@@.req=447\r\n", "SAR-447-1a-3-1.req"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parts);
    RemoveTree(Data("Q"));
    RemoveTree(Data("BULKQ"));
    std::string job = HandJob(c.parts, {c.line});
    // A run that had begun the list into ####0ABC, where another message
    // already holds the name.
    Put(job + "R0000001.POS", "Folder=####0ABC\r\nNext=00000000000000000000\r\n");
    std::string other = "[SMS]\r\nPhoneNumber=999\r\nData=another message\r\n";
    Put(Data("Q/####0ABC/" + c.taken), other);

    ProcessBulkQueuePass();
    EXPECT_FALSE(PathIsFolder(job.c_str()));
    std::map<std::string, std::string> files = Output();
    EXPECT_EQ(files["####0ABC/" + c.taken], other);
    files.erase("####0ABC/" + c.taken);
    ASSERT_EQ(files.size(), c.parts);
    std::string reference;
    uint32_t k = 1;
    for (const auto& [path, text] : files) {
      EXPECT_EQ(path.rfind("####0ABC/", 0), 0u) << path;
      std::string recipient = c.parts == 1 ? "111" : "447";
      if (c.parts == 3) {
        // All parts move to one new reference, so they still belong together.
        ASSERT_EQ(path.rfind("####0ABC/SAR-447-", 0), 0u) << path;
        std::string ref = path.substr(17, path.find('-', 17) - 17);
        EXPECT_NE(ref, "1a");
        if (reference.empty()) reference = ref;
        EXPECT_EQ(ref, reference);
        EXPECT_EQ(path.substr(path.size() - 8), "-3-" + std::to_string(k) + ".req");
      }
      EXPECT_EQ(text, Expected(k, recipient, ""));
      ++k;
    }
  }
}

// The job's list and the file a recipient line becomes, against their golden
// files; the template is the send API's head with an extra argument.
TEST_F(BulkQueueTest, ListAndExpandedFileMatchTheirGoldenFiles) {
  std::string head = GoldenText("sms-sendapi-head.req");
  ASSERT_FALSE(head.empty());
  std::string t = head + "Custom=1\r\n";
  BulkJobWriter job;
  ASSERT_EQ(BeginBulkJob(&job, nullptr), 1);
  ASSERT_EQ(AddBulkJobTemplate(&job, 1, t.data(), t.size()), 1);
  ASSERT_EQ(AddBulkJobRecipient(&job, "GW0000F001.req", "+447700900001", "SMPP - smsc1"), 1);
  ASSERT_EQ(AddBulkJobRecipient(&job, "GW0000F002.req", "+447700900002\r\nSMSCRoute=evil", ""), 1);
  std::string folder = job.Folder;
  ASSERT_EQ(EndBulkJob(&job), 1);
  std::string list = Read(folder + "R0000001.BLK");
  EXPECT_TRUE(MatchesGolden("bulk-list.blk", list));
  EXPECT_EQ(Read(folder + "M1.REQ"), t);
  EXPECT_EQ(ProcessBulkQueuePass(), 1);
  std::map<std::string, std::string> files = Output();
  ASSERT_EQ(files.size(), 2u);
  auto it = files.begin();
  EXPECT_TRUE(MatchesGolden("bulk-expanded.req", it->second));
  EXPECT_TRUE(MatchesGolden("bulk-expanded-no-route.req", (++it)->second));
}

}  // namespace
