/*
 * Checks the statistics and route counters in a temporary folder, under a fake clock that fixes
 * the local date. A count goes to the slot of the current day in a file named by type or route and
 * by year; the queue sizes have files without a year and use slot 0. Counts gather in memory and
 * reach the disk at a flush, a close or a change of year, while the MMSC's statistics counters are
 * written at once. The tests therefore count, force one of these steps and then decode the file
 * themselves. The fixture sets the clock before it opens the counters and closes them before the
 * base class tears down.
 */
#include "store/counters.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/store/localdate.h"
#include "tests/store/store_fixture.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {


// The counters of a file on disk, and its size.
struct DiskCounters {
  // Stays false for a file that cannot be read, with size and counters at 0, so a test checks this
  // before it trusts a zero counter.
  bool exists = false;
  size_t size = 0;
  uint32_t c[kDayCounterSlots] = {};
};

// Decodes the bytes without ReadDayCounters, so what the writers put on disk is judged
// independently of the store's own reader.
DiskCounters ReadDisk(const std::string& path) {
  DiskCounters d;
  std::string bytes;
  if (!testsupport::ReadFileText(path, &bytes)) return d;
  d.exists = true;
  d.size = bytes.size();
  // Takes whole counters only: a 6-byte file fills c[0] and leaves c[1] at 0, and a 2000-byte file
  // stops at the last slot.
  for (size_t i = 0; i < kDayCounterSlots && 4 * i + 3 < bytes.size(); ++i) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
    // The top byte is widened to unsigned first, because a value of 0x80 or more shifted by 24
    // would not fit an int.
    d.c[i] = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  return d;
}

class CountersTest : public StoreTest {
 protected:
  void SetUp() override {
    // Without a mask the files show the mode they were created with.
    old_mask_ = umask(0);
    StoreTest::SetUp();
    SetClockSource(&clock_);
    // The date must stand before InitStatsCounters, or the counters would start under whatever
    // time the clock held until then.
    At(LocalDate(2026, 3, 10));
    InitStatsCounters();
  }
  void TearDown() override {
    // Closing writes the counts still in memory, so it comes before the base class takes down its
    // part. The mask belongs to the whole process and is put back last.
    CloseStatsCounters();
    StoreTest::TearDown();
    umask(old_mask_);
  }
  // Takes local calendar parts because the day slot follows the local date.
  void At(const LocalTime& t) { clock_.Set(FromLocalTime(t)); }
  // Statistics files lie in STATS/, while route counter files lie directly in the test's folder.
  std::string Stats(const std::string& name) const { return dir_.File("STATS/" + name); }

  FakeClock clock_;
  mode_t old_mask_ = 0;
};

// The slot is the zero-based day of the year. 1 March is 31 + 29 = 60 in 2024 but 31 + 28 = 59 in
// 2023, so slot 59 means 29 February in one year and 1 March in the other.
TEST(DayCounterSlot, FollowsTheCalendarWithEveryFourthYearLeap) {
  struct Case {
    unsigned y, m, d;
    int slot;
  } cases[] = {
      {2023, 1, 1, 0},    {2024, 1, 1, 0},    {2024, 1, 31, 30},  {2024, 2, 1, 31},
      {2024, 2, 29, 59},  {2023, 2, 28, 58},  {2023, 3, 1, 59},   {2024, 3, 1, 60},
      {2023, 12, 31, 364}, {2024, 12, 31, 365}, {2100, 3, 1, 60},  // no century rule
      {2023, 7, 4, 184},  {2024, 7, 4, 185},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDayCounterSlot(c.y, c.m, c.d), c.slot) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(GetDayCounterSlot(LocalDate(c.y, c.m, c.d)), c.slot);
  }
  // Out-of-range parts never leave the table.
  EXPECT_EQ(GetDayCounterSlot(2024, 0, 0), 0);
  // Parts too large end in the last slot, 365, and parts too small in slot 0.
  EXPECT_EQ(GetDayCounterSlot(2024, 13, 40), 365);
}

TEST(DayCounterFile, IsLittleEndianAndShortFilesReadOverTheCounters) {
  testsupport::TempDir dir;
  std::string path = dir.File("X-2026.CTR");
  mode_t old_mask = umask(0);  // the mode asked for shows unchanged
  uint32_t c[kDayCounterSlots] = {};
  // Four different bytes make a wrong byte order visible; slot 365 is the last one and starts at
  // byte 4 * 365 = 1460.
  c[0] = 0x04030201;
  c[365] = 7;
  int fd = OpenDayCounterFile(path.c_str());
  umask(old_mask);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteDayCounters(fd, c), 1);
  close(fd);
  std::string bytes;
  ASSERT_TRUE(testsupport::ReadFileText(path, &bytes));
  ASSERT_EQ(bytes.size(), kDayCounterFileSize);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(bytes[1460], 7);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  uint32_t back[kDayCounterSlots];
  ASSERT_EQ(ReadDayCounterFile(path.c_str(), back), 1);
  EXPECT_EQ(back[0], 0x04030201u);
  EXPECT_EQ(back[365], 7u);

  // A short file supplies only its own bytes: the rest keep their value, or
  // read as zero through ReadDayCounterFile.
  ASSERT_TRUE(testsupport::WriteFileText(path, std::string("\x05\0\0\0\x06\0", 6)));
  uint32_t over[kDayCounterSlots];
  // The pattern shows which bytes the read touched. Six bytes replace all of slot 0 and the low
  // half of slot 1, which gives 0xAAAA0006.
  for (uint32_t& v : over) v = 0xAAAAAAAA;
  fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(ReadDayCounters(fd, over), 6u);
  close(fd);
  EXPECT_EQ(over[0], 5u);
  EXPECT_EQ(over[1], 0xAAAA0006u);
  EXPECT_EQ(over[2], 0xAAAAAAAAu);
  ASSERT_EQ(ReadDayCounterFile(path.c_str(), back), 1);
  EXPECT_EQ(back[0], 5u);
  EXPECT_EQ(back[1], 6u);
  EXPECT_EQ(back[2], 0u);
  EXPECT_EQ(ReadDayCounterFile(dir.File("missing.CTR").c_str(), back), 0);
  // A missing file clears the caller's array as well: back[0] still held 5 from the read before.
  EXPECT_EQ(back[0], 0u);
}

TEST_F(CountersTest, CountsGoToTodaysSlotOfTheYearsFile) {
  struct Case {
    LocalTime day;
    const char* file;
    int slot;
  } cases[] = {
      {LocalDate(2024, 2, 29), "SMSSENT-2024.CTR", 59},
      {LocalDate(2024, 3, 1), "SMSSENT-2024.CTR", 60},
      {LocalDate(2023, 3, 1), "SMSSENT-2023.CTR", 59},
      {LocalDate(2023, 12, 31), "SMSSENT-2023.CTR", 364},
      {LocalDate(2024, 12, 31), "SMSSENT-2024.CTR", 365},
  };
  // The cases go from 2024 to 2023 and back, so the open file has to follow the clock in both
  // directions. Each day starts from an empty slot, which is why the sum is 3 every time and
  // earlier days do not add to it.
  for (const Case& c : cases) {
    At(c.day);
    AddStatsCounter(SMSSENT, 2);
    AddStatsCounter(SMSSENT, 1);
    FlushStatsCounters();
    DiskCounters d = ReadDisk(Stats(c.file));
    ASSERT_TRUE(d.exists) << c.file;
    EXPECT_EQ(d.size, kDayCounterFileSize);
    EXPECT_EQ(d.c[c.slot], 3u) << c.file << " slot " << c.slot;
    EXPECT_EQ(GetStatsCounter(SMSSENT), 3u);
  }
  // Each type has its own file; the names are the system's.
  At(LocalDate(2026, 5, 1));
  for (int t = 0; t < kStatsCounterTypes; ++t) AddStatsCounter(static_cast<StatsCounterType>(t), 1);
  FlushStatsCounters();
  for (const char* name : {"SMSSUBMIT-2026.CTR", "SMSSENT-2026.CTR", "SMSRECEIVED-2026.CTR",
                           "SMSFAILED-2026.CTR", "SMSRETRY-2026.CTR", "MMSIN-MODEM-2026.CTR",
                           "SMSQSIZE.CTR", "SMSINQSIZE.CTR", "SMSRCPTQSIZE.CTR"}) {
    EXPECT_TRUE(testsupport::FileExists(Stats(name))) << name;
  }
  // A queue size is one running value, kept in slot 0 whatever the date.
  EXPECT_EQ(ReadDisk(Stats("SMSQSIZE.CTR")).c[0], 1u);
  struct stat st;
  ASSERT_EQ(stat(Stats("SMSSUBMIT-2026.CTR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(CountersTest, CountsReachTheDiskAtTheFlush) {
  AddStatsCounter(SMSSUBMIT, 5);
  int slot = GetDayCounterSlot(LocalDate(2026, 3, 10));
  // The file is made at the first count, the count itself waits for the flush.
  DiskCounters before = ReadDisk(Stats("SMSSUBMIT-2026.CTR"));
  ASSERT_TRUE(before.exists);
  EXPECT_EQ(before.size, kDayCounterFileSize);
  EXPECT_EQ(before.c[slot], 0u);
  FlushStatsCounters();
  EXPECT_EQ(ReadDisk(Stats("SMSSUBMIT-2026.CTR")).c[slot], 5u);

  // A restart carries the counts on from the file; the queue sizes do not
  // survive it (they are recounted from the folders).
  AddStatsCounter(SMSQSIZE, 4);
  AddStatsCounter(SMSSUBMIT, 1);
  // Closing writes what no flush has written yet: 5 from the file plus 1 gives 6.
  CloseStatsCounters();
  EXPECT_EQ(ReadDisk(Stats("SMSSUBMIT-2026.CTR")).c[slot], 6u);
  EXPECT_EQ(ReadDisk(Stats("SMSQSIZE.CTR")).c[0], 4u);
  // Opening again removes the queue size file but keeps the day counters, so the next submit count
  // continues from 6 to 7.
  InitStatsCounters();
  EXPECT_FALSE(testsupport::FileExists(Stats("SMSQSIZE.CTR")));
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), 0u);
  AddStatsCounter(SMSSUBMIT, 1);
  EXPECT_EQ(GetStatsCounter(SMSSUBMIT), 7u);
}

TEST_F(CountersTest, TheFirstCountOfANewYearClosesTheOldYearsFiles) {
  At(LocalDate(2025, 12, 31, 23, 59, 59));
  AddStatsCounter(SMSSENT, 2);
  AddStatsCounter(SMSFAILED, 1);
  AddStatsCounter(SMSQSIZE, 3);
  // No flush before midnight: the change of year writes what was counted.
  At(LocalDate(2026, 1, 1, 0, 0, 0));
  // One count of a single type is enough to finish the old year for the others too: SMSFAILED gets
  // no count in 2026, yet its 2025 file is written. 2025 has 365 days, so 31 December is slot 364.
  AddStatsCounter(SMSSENT, 1);
  DiskCounters old_sent = ReadDisk(Stats("SMSSENT-2025.CTR"));
  EXPECT_EQ(old_sent.c[364], 2u);
  EXPECT_EQ(ReadDisk(Stats("SMSFAILED-2025.CTR")).c[364], 1u);
  EXPECT_EQ(GetStatsCounter(SMSSENT), 1u);
  EXPECT_EQ(GetStatsCounter(SMSFAILED), 0u);
  // The queue size has no year: it carries on across the change.
  AddStatsCounter(SMSQSIZE, 1);
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), 4u);
  FlushStatsCounters();
  DiskCounters new_sent = ReadDisk(Stats("SMSSENT-2026.CTR"));
  EXPECT_EQ(new_sent.c[0], 1u);
  // The new year's file must not inherit the old year's array, in which slot 364 held 2.
  EXPECT_EQ(new_sent.c[364], 0u);
  EXPECT_EQ(ReadDisk(Stats("SMSSENT-2025.CTR")).c[364], 2u);
  EXPECT_EQ(ReadDisk(Stats("SMSQSIZE.CTR")).c[0], 4u);
}

TEST_F(CountersTest, SubtractionStopsAtZero) {
  AddStatsCounter(SMSQSIZE, 3);
  // The counters are unsigned, so 3 - 5 without the stop would wrap to 4294967294.
  SubtractStatsCounter(SMSQSIZE, 5);
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), 0u);
  AddStatsCounter(SMSQSIZE, 2);
  SubtractStatsCounter(SMSQSIZE, 1);
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), 1u);
  // On a day counter the same: today's slot only.
  AddStatsCounter(SMSRETRY, 1);
  SubtractStatsCounter(SMSRETRY, 9);
  EXPECT_EQ(GetStatsCounter(SMSRETRY), 0u);
}

TEST_F(CountersTest, AStatisticsFileOfTheWrongSizeIsResetBeforeTheCount) {
  // The STATS folder has to exist before the test can put a damaged file there, ahead of the first
  // count.
  ASSERT_EQ(CreateFolders(Stats("").c_str(), false), 1);
  int slot = GetDayCounterSlot(LocalDate(2026, 3, 10));
  // 100 bytes: not a counter file; rewritten as 1464 zero bytes.
  ASSERT_TRUE(testsupport::WriteFileText(Stats("SMSSENT-2026.CTR"), std::string(100, '\x11')));
  // The first count opens the file and resets it on disk at once; the count itself stays in
  // memory, so all slots read 0 until the flush.
  AddStatsCounter(SMSSENT, 1);
  DiskCounters d = ReadDisk(Stats("SMSSENT-2026.CTR"));
  EXPECT_EQ(d.size, kDayCounterFileSize);
  for (int i = 0; i < kDayCounterSlots; ++i) ASSERT_EQ(d.c[i], 0u) << i;
  FlushStatsCounters();
  EXPECT_EQ(ReadDisk(Stats("SMSSENT-2026.CTR")).c[slot], 1u);
  EXPECT_EQ(GetStatsCounter(SMSSENT), 1u);

  // A longer file: its 1464 counter bytes are taken, the rest is left alone.
  std::string longer(2000, '\0');
  // The low byte comes first, so this sets the slot's counter to 9. 10 March 2026 is slot 31 + 28
  // + 9 = 68, at byte 272.
  longer[4 * slot] = 9;
  ASSERT_TRUE(testsupport::WriteFileText(Stats("SMSRETRY-2026.CTR"), longer));
  AddStatsCounter(SMSRETRY, 1);
  FlushStatsCounters();
  d = ReadDisk(Stats("SMSRETRY-2026.CTR"));
  EXPECT_EQ(d.size, 2000u);
  EXPECT_EQ(d.c[slot], 10u);
}

TEST_F(CountersTest, AFileThatCannotBeOpenedLosesOnlyTheCountsMadeMeanwhile) {
  // A folder in the file's place: the open fails, the count is lost, and the
  // next count tries again.
  ASSERT_EQ(CreateFolders(Stats("SMSSENT-2026.CTR").c_str(), false), 1);
  AddStatsCounter(SMSSENT, 4);
  EXPECT_EQ(GetStatsCounter(SMSSENT), 0u);
  ASSERT_EQ(rmdir(Stats("SMSSENT-2026.CTR").c_str()), 0);
  AddStatsCounter(SMSSENT, 1);
  // The result is 1 and not 5: the four counts made while the open failed are not caught up later.
  EXPECT_EQ(GetStatsCounter(SMSSENT), 1u);
}

TEST_F(CountersTest, RouteCounterFileNames) {
  struct Case {
    const char* link;
    const char* file;
  } cases[] = {
      {"SMPP - host:2775", "SMPP - host-2775-2026.CTR"},
      {"a/b\\c:d", "a-b-c-d-2026.CTR"},
      {"..", "---2026.CTR"},
      {"GSM Modem", "GSM Modem-2026.CTR"},
  };
  // Colon, slash, backslash and dot each become a hyphen, so a link name can neither leave the
  // folder nor form a path. The two dots give two hyphens, followed by the hyphen before the year.
  for (const Case& c : cases) {
    char path[260];
    ASSERT_EQ(GetRouteCounterFileName(c.link, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), dir_.File(c.file)) << c.link;
  }
  char tiny[20];
  // A path that does not fit yields 0 and an empty text, not a cut name that would point to
  // another file.
  EXPECT_EQ(GetRouteCounterFileName("x", tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
}

TEST_F(CountersTest, RouteCountersAreFlushedAndIdleFilesClosed) {
  At(LocalDate(2024, 3, 1));
  AddRouteCounter("SMPP - host:2775", 2);
  AddRouteCounter("SMPP - host:2775", 1);
  std::string file = dir_.File("SMPP - host-2775-2024.CTR");
  EXPECT_TRUE(testsupport::FileExists(file));
  EXPECT_EQ(ReadDisk(file).c[60], 0u);
  FlushStatsCounters();  // also flushes the link counters
  EXPECT_EQ(ReadDisk(file).c[60], 3u);

  char path[260];
  ASSERT_EQ(GetRouteCounterFileName("SMPP - host:2775", path, sizeof path), 1);
  // Acquiring marks the node as in use until the matching release. The pointer is used to the end
  // of the test, since closing the file leaves the node in place.
  RouteCounterFile* node = AcquireRouteCounter(path);
  ASSERT_NE(node, nullptr);
  EXPECT_GE(node->Handle, 0);
  EXPECT_EQ(node->Counters[60], 3u);
  // In use: never closed, however long it stays.
  clock_.Advance(600 * 1000);
  FlushRouteCounters();
  EXPECT_GE(node->Handle, 0);
  ReleaseRouteCounter(node);
  FlushRouteCounters();
  EXPECT_GE(node->Handle, 0);  // just used
  // After the release, 301 idle seconds are enough for the next flush to close the file. Handle is
  // then -1.
  clock_.Advance(301 * 1000);
  FlushRouteCounters();
  EXPECT_EQ(node->Handle, -1);

  // Reopened at the next count, reading the file back.
  AddRouteCounter("SMPP - host:2775", 1);
  EXPECT_GE(node->Handle, 0);
  CloseRouteCounters();
  EXPECT_EQ(node->Handle, -1);
  // The count of 3 is read back at the reopening, 1 is added, and the close writes 4 without a
  // flush.
  EXPECT_EQ(ReadDisk(file).c[60], 4u);
  ReleaseRouteCounter(node);  // an extra release keeps the use count at 0
  EXPECT_EQ(node->UseCount, 0);
}

TEST_F(CountersTest, AShortRouteCounterFileIsReadAsFarAsItGoes) {
  At(LocalDate(2026, 1, 2));
  std::string file = dir_.File("L-2026.CTR");
  // Slot 0 holds 7 and slot 1 holds 2. 2 January is slot 1, so it becomes 3, and the file grows to
  // full size. A statistics file this short would be reset instead.
  ASSERT_TRUE(testsupport::WriteFileText(file, std::string("\x07\0\0\0\x02\0\0\0", 8)));
  AddRouteCounter("L", 1);
  FlushRouteCounters();
  DiskCounters d = ReadDisk(file);
  EXPECT_EQ(d.size, kDayCounterFileSize);
  EXPECT_EQ(d.c[0], 7u);
  EXPECT_EQ(d.c[1], 3u);
}

TEST_F(CountersTest, ThreadsCountingAtOnceLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int k = 0; k < 500; ++k) {
        AddStatsCounter(SMSSENT, 1);
        // Each thread adds 2 before it takes 1 away, so the size cannot hit the stop at zero and
        // lose a step. The net gain is 1 a pass: 4 * 500 = 2000.
        AddStatsCounter(SMSQSIZE, 2);
        SubtractStatsCounter(SMSQSIZE, 1);
        AddRouteCounter("Link", 1);
      }
    });
  }
  // main's flush runs meanwhile
  for (int k = 0; k < 50; ++k) FlushStatsCounters();
  for (std::thread& t : threads) t.join();
  CloseStatsCounters();
  int slot = GetDayCounterSlot(LocalDate(2026, 3, 10));
  EXPECT_EQ(ReadDisk(Stats("SMSSENT-2026.CTR")).c[slot], 2000u);
  EXPECT_EQ(ReadDisk(Stats("SMSQSIZE.CTR")).c[0], 2000u);
  EXPECT_EQ(ReadDisk(dir_.File("Link-2026.CTR")).c[slot], 2000u);
}

// The MMSC's counters change the process's choice for good, so they are
// checked in a child process.
TEST_F(CountersTest, TheMMSCsCountersWriteThroughUnderTheirOwnNames) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Failed expectations in the child would not reach the parent's result, so each check sets its
    // own bit and the exit status carries them; 5, for example, means that the first and third
    // checks failed.
    int fail = 0;
    // The counters are closed before the switch and opened after it, so that they start under the
    // MMSC's names.
    CloseStatsCounters();
    UseMMSCCounters();
    InitStatsCounters();
    At(LocalDate(2024, 2, 29));
    AddStatsCounter(MMSOUT_VASP, 2);
    // Written at once, without a flush.
    if (ReadDisk(Stats("MMSOUT-VASP-2024.CTR")).c[59] != 2u) fail |= 1;
    if (std::string(GetStatsCounterName(MMSRETRIEVED)) != "MMSRETRIEVED") fail |= 2;
    char path[260];
    GetRouteCounterFileName("mm7:route", path, sizeof path);
    if (std::string(path) != dir_.File("MMSCROUTE--mm7-route-2024.CTR")) fail |= 4;
    AddRouteCounter("mm7:route", 1);
    CloseStatsCounters();
    if (ReadDisk(path).c[59] != 1u) fail |= 8;
    // Leaves at once, without the fixture's teardown, because the parent still uses the same
    // folder.
    _exit(fail);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
