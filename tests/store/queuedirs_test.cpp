// Queue folders, unique ids and the names of new queue files.

#include "store/queuedirs.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/counters.h"
#include "store/storesettings.h"
#include "platform/files.h"
#include "tests/store/store_fixture.h"

namespace {

// The helpers here turn the char buffer results into strings that can be compared. Expected paths
// are built with Data(), which puts a relative path under the test's own folder, so the same texts
// hold wherever that folder lies.
class QueueDirsTest : public StoreTest {
 protected:
  std::string QueueDir(const char* sub, uint32_t count, const LocalTime* schedule = nullptr) {
    char out[kQueueFolderSize];
    // The buffer starts without a terminator or an empty string in it, so a call that leaves it
    // untouched cannot pass for one that answered with an empty path.
    std::memset(out, 'x', sizeof out);
    int ok = GetQueueDir(out, sub, count, schedule);
    // The return value and the text have to agree in each case: 1 comes with a path, 0 with an
    // empty string. Tests that expect "" therefore check the failure code as well.
    EXPECT_EQ(ok, out[0] ? 1 : 0);
    return out;
  }
  // The names in a folder, hidden ones too.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    // readdir gives names in no fixed order, so they are sorted before a test compares the list. A
    // folder that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(QueueDirsTest, QueueFolderAndAccountSubFolders) {
  // Without an account, given as null or as an empty string, the queue folder itself is the
  // answer. Separators in an account name become '-', and the name ".." becomes "--", so an
  // account name cannot lead out of the queue folder.
  EXPECT_EQ(QueueDir(nullptr, 0), Data("Q/"));
  EXPECT_EQ(QueueDir("", 5), Data("Q/"));
  EXPECT_EQ(QueueDir("alice", 1), Data("Q/alice/"));
  EXPECT_EQ(QueueDir("a/b:c", 1), Data("Q/a-b-c/"));
  EXPECT_EQ(QueueDir("..", 1), Data("Q/--/"));
  EXPECT_FALSE(PathIsFolder(Data("Q/alice").c_str()));  // created by the file, not here
  SetIni("SMSGW", "QDir", (dir_.Path() + "/elsewhere").c_str());
  EXPECT_EQ(QueueDir(nullptr, 0), Data("elsewhere/"));
}

// The number in the folder name is count divided by MaxQDirEntries, and it is used only while the
// whole queue holds more than that limit. 25000 / 10000 gives 0002 and 9999 / 10000 gives 0, which
// means no suffix. At exactly 10000 an account already moves to 0001, whereas the queue folder
// without an account still stays plain.
TEST_F(QueueDirsTest, NumberedSubFoldersWhenTheQueueIsFull) {
  QueueStoreSettings.MaxQDirEntries = 10000;
  InitStatsCounters();
  struct {
    const char* sub;
    uint32_t count;
    uint32_t queue_size;
    const char* expected;
  } kCases[] = {
      {"alice", 25000, 12000, "Q/alice###0002/"},
      {"alice", 10000, 12000, "Q/alice###0001/"},
      {"alice", 10000, 10000, "Q/alice/"},  // the queue is not over the limit
      {"alice", 9999, 12000, "Q/alice/"},
      {nullptr, 10000, 12000, "Q/"},
      {nullptr, 15000, 12000, "Q/###0001/"},
      {nullptr, 15000, 5000, "Q/"},
      {"bob", 50000, 12000, "Q/bob###0005/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    // The counter is a running total without a set operation here, so it is first brought to zero
    // by subtracting its own value. Otherwise the sizes of the earlier cases would add up and push
    // the later ones over the limit.
    SubtractStatsCounter(SMSQSIZE, GetStatsCounter(SMSQSIZE));
    AddStatsCounter(SMSQSIZE, c.queue_size);
    EXPECT_EQ(QueueDir(c.sub, c.count), Data(c.expected));
  }
  CloseStatsCounters();
}

TEST_F(QueueDirsTest, ScheduledMessagesGoIntoTheDelayFolder) {
  // The clock stands at 15:09:30 on 14 March 2026. A schedule is compared by the minute: 15:09:59
  // is 29 seconds ahead but still counts as now, so it gets the normal folder. A year of 0 means
  // that no schedule is set, whatever the other fields hold.
  FakeClock clock(FromLocalTime(LocalTime{2026, 3, 14, 0, 15, 9, 30, 0, 0}));
  SetClockSource(&clock);
  LocalTime same_minute{2026, 3, 14, 0, 15, 9, 59, 0, 0};
  LocalTime earlier{2026, 3, 13, 0, 23, 0, 0, 0, 0};
  LocalTime unset{0, 3, 15, 0, 8, 5, 0, 0, 0};
  LocalTime tomorrow{2026, 3, 15, 0, 8, 5, 0, 0, 0};
  EXPECT_EQ(QueueDir(nullptr, 0, &same_minute), Data("Q/"));
  EXPECT_EQ(QueueDir(nullptr, 0, &earlier), Data("Q/"));
  EXPECT_EQ(QueueDir(nullptr, 0, &unset), Data("Q/"));
  EXPECT_EQ(QueueDir(nullptr, 0, &tomorrow), Data("Q/DELAYQ/20260315/0805/"));
  // Asking for a delay folder also creates it, down to the level of the minute, unlike the plain
  // account folder in the first test.
  EXPECT_TRUE(PathIsFolder(Data("Q/DELAYQ/20260315/0805").c_str()));
  EXPECT_EQ(QueueDir("alice", 1, &tomorrow), Data("Q/DELAYQ/20260315/0805/alice/"));

  // A delay folder that cannot be made fails the message instead of sending
  // it at once.
  Put(Data("blocked"), "a file where the queue folder should be");
  SetIni("SMSGW", "QDir", Data("blocked").c_str());
  // With a file at that path no folder can be made below it, so the scheduled call reports
  // failure. The unscheduled call still succeeds because it only builds the path and creates
  // nothing.
  EXPECT_EQ(QueueDir(nullptr, 0, &tomorrow), "");
  EXPECT_EQ(QueueDir(nullptr, 0), Data("blocked/"));
}

// The getters differ in whether they create their folder. The default bulk, MMS-IN and MMSCDATA
// folders exist after the call, but SMS-IN does not. A caller that writes there must not take the
// folder for granted.
TEST_F(QueueDirsTest, FolderGetters) {
  char out[kQueueFolderSize];
  GetBulkQueueDir(out);
  EXPECT_EQ(std::string(out), Data("BULKQ/"));
  EXPECT_TRUE(PathIsFolder(out));
  GetMMSInDir(out);
  EXPECT_EQ(std::string(out), Data("MMS-IN/"));
  EXPECT_TRUE(PathIsFolder(out));
  GetMMSCDataDir(out);
  EXPECT_EQ(std::string(out), Data("MMSCDATA/"));
  EXPECT_TRUE(PathIsFolder(out));
  GetSMSInDir(out);
  EXPECT_EQ(std::string(out), Data("SMS-IN/"));
  EXPECT_FALSE(PathIsFolder(out));
  GetUsersDir(out, nullptr);
  EXPECT_EQ(std::string(out), Data("USERS/"));
  GetUsersDir(out, "a/b:c");
  EXPECT_EQ(std::string(out), Data("USERS/a-b-c/"));
  GetUserQueueDir(out, "alice");
  EXPECT_EQ(std::string(out), Data("USERS/alice/Q/"));

  SetIni("SMSGW", "UsersQDir", Data("uq").c_str());
  SetIni("SMSGW", "SmsInDir", Data("in").c_str());
  SetIni("SMSGW", "BulkQDir", Data("bulk").c_str());
  // This key is kept in MMSC.INI, so it is written straight to that file, and SettingsChanged() is
  // called before the getters are asked again.
  ASSERT_EQ(IniWriteString("MMSC", "DataDir", Data("mmscdata").c_str(), Data("MMSC.INI").c_str()), 1);
  SettingsChanged();
  GetUserQueueDir(out, "alice");
  EXPECT_EQ(std::string(out), Data("uq/alice/Q/"));
  GetSMSInDir(out);
  EXPECT_EQ(std::string(out), Data("in/"));
  GetBulkQueueDir(out);
  EXPECT_EQ(std::string(out), Data("bulk/"));
  EXPECT_FALSE(PathIsFolder(out));  // a configured folder is not created here
  GetMMSCDataDir(out);
  EXPECT_EQ(std::string(out), Data("mmscdata/"));

  // A path that does not fit is not handed out.
  SetIni("SMSGW", "SmsInDir", ("/" + std::string(258, 'x')).c_str());
  GetSMSInDir(out);
  EXPECT_STREQ(out, "");
}

TEST_F(QueueDirsTest, BulkSubFoldersTakeMaxQDirEntriesFilesEach) {
  // The sub-folder name is the time in seconds as eight hex digits: 1767225600 is 6955B900. The
  // clock is not advanced, so 6955B901 and 6955B902 come from adding one after each three files,
  // not from reading a later time.
  FakeClock clock(1767225600000LL);
  SetClockSource(&clock);
  QueueStoreSettings.MaxQDirEntries = 3;
  InitStatsCounters();
  char out[kQueueFolderSize];
  std::vector<std::string> seen;
  for (int i = 0; i < 7; ++i) {
    GetUserQueueWriteDir(out, "alice");
    seen.push_back(out);
  }
  std::string base = Data("USERS/alice/Q/");
  std::vector<std::string> expected = {"6955B900/", "6955B900/", "6955B900/", "6955B901/",
                                       "6955B901/", "6955B901/", "6955B902/"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], base + expected[i]) << i;

  // The inbound folder spreads only while more than MaxQDirEntries wait.
  GetSMSInWriteDir(out);
  EXPECT_EQ(std::string(out), Data("SMS-IN/"));
  // Messages and receipts are counted together: 2 + 2 = 4 is over the limit of 3, though neither
  // is on its own. The inbound folder starts at 6955B900 although alice's queue has reached
  // 6955B902, so each keeps its own sequence.
  AddStatsCounter(SMSINQSIZE, 2);
  AddStatsCounter(SMSRCPTQSIZE, 2);
  GetSMSInWriteDir(out);
  EXPECT_EQ(std::string(out), Data("SMS-IN/6955B900/"));

  // This one switch turns off the spreading for the user queues as well as for the inbound folder,
  // even though the inbound counters are still over the limit.
  SetIni("SMSGW", "EnableBulkSmsIn", "No");
  GetUserQueueWriteDir(out, "alice");
  EXPECT_EQ(std::string(out), base);
  GetSMSInWriteDir(out);
  EXPECT_EQ(std::string(out), Data("SMS-IN/"));
  CloseStatsCounters();
}

TEST_F(QueueDirsTest, UniqueFilesAreNewAndComplete) {
  QueueStoreSettings.MessageIDPrefix[0] = 'G';
  QueueStoreSettings.MessageIDPrefix[1] = 'W';
  std::string q = Data("Q/alice/");  // missing folders are made
  char path[kQueueFolderSize] = "";
  ASSERT_EQ(CreateUniqueFile(path, q.c_str(), "req", "[SMS]\r\n", 7), 1);
  std::string name = std::string(path).substr(q.size());
  // Two characters of prefix, eight hex digits of id and ".req" make 14 characters.
  ASSERT_EQ(name.size(), 2u + 8 + 4);
  EXPECT_EQ(name.substr(0, 2), "GW");
  EXPECT_EQ(name.substr(10), ".req");
  EXPECT_EQ(name.find_first_not_of("GW0123456789ABCDEF.req"), std::string::npos);
  EXPECT_EQ(Read(path), "[SMS]\r\n");
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // The id goes on by one; a file that already holds the next name is
  // passed over and kept as it was.
  unsigned long id = std::stoul(name.substr(2, 8), nullptr, 16);
  char next[16];
  std::snprintf(next, sizeof next, "%08lX", id + 1);
  Put(q + next, "someone else's");
  char path2[kQueueFolderSize] = "";
  ASSERT_EQ(CreateUniqueFileNoPrefix(path2, q.c_str(), "", "x", 1), 1);
  std::snprintf(next, sizeof next, "%08lX", id + 2);
  EXPECT_EQ(std::string(path2), q + next);  // no prefix, no dot
  EXPECT_EQ(Read(q + next), "x");
  std::snprintf(next, sizeof next, "%08lX", id + 1);
  EXPECT_EQ(Read(q + next), "someone else's");
  // Names() lists hidden files too, so a temporary file that was not renamed or removed would show
  // up here.
  for (const std::string& n : Names(q)) EXPECT_NE(n[0], '.') << "left behind: " << n;
}

// The three steps are Begin, which plans a name, writing to the open descriptor, and Publish,
// which makes the file visible. The planned name is not reserved in between, so Publish has to
// cope with another writer taking it, and callers must use the path that Publish returns instead
// of the planned one.
TEST_F(QueueDirsTest, NameTakenWhileWritingGetsTheNextId) {
  std::string q = Data("Q/");
  NewQueueFile file;
  ASSERT_EQ(BeginUniqueFile(&file, q.c_str(), "req", false), 1);
  std::string planned = file.Path;
  // Not visible under its name while it is written.
  EXPECT_FALSE(PathIsFile(planned.c_str()));
  ASSERT_EQ(WriteAll(file.File.fd, "mine", 4), 1);
  Put(planned, "theirs");
  char path[kQueueFolderSize] = "";
  ASSERT_EQ(PublishQueueFile(&file, path), 1);
  EXPECT_NE(std::string(path), planned);
  EXPECT_EQ(Read(path), "mine");
  EXPECT_EQ(Read(planned), "theirs");

  NewQueueFile dropped;
  ASSERT_EQ(BeginUniqueFile(&dropped, q.c_str(), "req", false), 1);
  AbandonQueueFile(&dropped);
  // Only "theirs" and "mine" remain. The abandoned file leaves neither a visible nor a hidden
  // name.
  EXPECT_EQ(Names(q).size(), 2u);
}

// A segment's name is built from the recipient, the reference in lower-case hex, the part count
// and the part number. It identifies the part, so a clash cannot be solved by moving on to another
// id as with unique files, and the call fails instead.
TEST_F(QueueDirsTest, SegmentFilesAreNeverReplaced) {
  QueueStoreSettings.MessageIDPrefix[0] = 'G';
  QueueStoreSettings.MessageIDPrefix[1] = 'W';
  std::string q = Data("Q/");
  char path[kQueueFolderSize] = "";
  ASSERT_EQ(CreateSARSegmentFileEx(path, q.c_str(), "447", 0x1A, 3, 2, "req", "one", 3), 1);
  EXPECT_EQ(std::string(path), q + "SAR-GW447-1a-3-2.req");
  // The same name again: the queued part stays, the new one fails clearly.
  char again[kQueueFolderSize] = "unchanged";
  // errno is cleared first so that an EEXIST left by an earlier call cannot satisfy the check
  // below.
  errno = 0;
  EXPECT_EQ(CreateSARSegmentFileEx(again, q.c_str(), "447", 0x1A, 3, 2, "req", "two", 3), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_STREQ(again, "unchanged");
  EXPECT_EQ(Read(q + "SAR-GW447-1a-3-2.req"), "one");
  // Counts and numbers keep their low 8 bits; the recipient is made safe.
  ASSERT_EQ(CreateSARSegmentFileEx(path, q.c_str(), "../etc/x", 0x1A3, 0x103, 0x102, "req", "", 0), 1);
  // The reference 0x1A3 is kept whole, while 0x103 and 0x102 shrink to 3 and 2. The dots of the
  // recipient may stay, because once the slashes are '-' the text is part of a single file name.
  EXPECT_EQ(std::string(path), q + "SAR-GW..-etc-x-1a3-3-2.req");
  EXPECT_EQ(Names(q), (std::vector<std::string>{"SAR-GW..-etc-x-1a3-3-2.req", "SAR-GW447-1a-3-2.req"}));
}

TEST_F(QueueDirsTest, PushTransactionIdsCountOnFromTheTime) {
  FakeClock clock(1767225600000LL + 254 * 1000);  // seconds end in 0xFE
  SetClockSource(&clock);
  uint8_t first = NextPushTransactionId();
  // first + 1 is computed as an int, so the cast is needed to follow the wrap: after 0xFF the next
  // id is 0, not 256. The clock is set close to that point for this reason.
  EXPECT_EQ(NextPushTransactionId(), static_cast<uint8_t>(first + 1));
  EXPECT_EQ(NextPushTransactionId(), static_cast<uint8_t>(first + 2));
}

TEST_F(QueueDirsTest, FilesInUseAreOpenedWhenFree) {
  FakeClock clock;
  SetClockSource(&clock);
  std::string path = Data("USERS/alice/QUOTA.QTA");
  EXPECT_EQ(CreateFileWithRetry(path.c_str(), O_RDWR, 1000), -1);  // missing: nothing to wait for
  int fd = CreateFileWithRetry(path.c_str(), O_RDWR | O_CREAT, 1000);
  ASSERT_GE(fd, 0);
  // Held: the second open waits out its time (virtual) and fails.
  EXPECT_EQ(CreateFileWithRetry(path.c_str(), O_RDWR, 30000), -1);
  close(fd);
  fd = CreateFileWithRetry(path.c_str(), O_RDWR, 0);
  EXPECT_GE(fd, 0);
  close(fd);
}

// ---- Unique ids across runs (each run is its own process) --------------------

std::vector<uint32_t> ReadIds(const std::string& path) {
  std::vector<uint32_t> ids;
  std::string text;
  testsupport::ReadFileText(path, &text);
  std::istringstream in(text);
  // The child writes one decimal id per line. A line that is not a number makes stoul throw, which
  // fails the test.
  for (std::string line; std::getline(in, line);) ids.push_back(static_cast<uint32_t>(std::stoul(line)));
  return ids;
}

uint32_t StoredId(const std::string& path) {
  std::string bytes;
  testsupport::ReadFileText(path, &bytes);
  EXPECT_EQ(bytes.size(), 4u);
  if (bytes.size() != 4) return 0;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // UID.DAT holds four bytes, lowest first: 01 02 00 00 reads as 513. The bytes are taken as
  // unsigned to avoid sign extension, and the top one is widened before the shift because a value
  // of 0x80 or more would not fit an int.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

TEST_F(QueueDirsTest, IdsAreNeverReusedAfterARestartOrACrash) {
  std::string uid = Data("UID.DAT");
  std::string out = Data("ids.txt");
  uint32_t before = static_cast<uint32_t>(time(nullptr));
  // First run, no UID.DAT: the ids start at the time in seconds, and the
  // block is saved before the first one is handed out.
  RunStoreChild("ids", {"OXEL_STORE_COUNT=5", "OXEL_STORE_OUT=" + out, "OXEL_STORE_CRASH=1"});
  std::vector<uint32_t> run1 = ReadIds(out);
  ASSERT_EQ(run1.size(), 5u);
  EXPECT_GE(run1[0], before);
  EXPECT_LE(run1[0], static_cast<uint32_t>(time(nullptr)));
  for (size_t i = 1; i < run1.size(); ++i) EXPECT_EQ(run1[i], run1[0] + i);
  // Ids are reserved in blocks of 1000 and the last id of the block is saved. A run that starts at
  // 5000 stores 5999, even if it hands out only five ids before it dies.
  EXPECT_EQ(StoredId(uid), run1[0] + 999);

  // After the crash: the saved value + 1000. 2500 ids reach into further
  // blocks, each saved ahead.
  unlink(out.c_str());
  RunStoreChild("ids", {"OXEL_STORE_COUNT=2500", "OXEL_STORE_OUT=" + out, "OXEL_STORE_CRASH=1"});
  std::vector<uint32_t> run2 = ReadIds(out);
  ASSERT_EQ(run2.size(), 2500u);
  // A restart adds 1000 to the stored value: 5999 leads to 6999. The unused ids are skipped, which
  // is the price for never giving one out twice.
  EXPECT_EQ(run2[0], run1[0] + 999 + 1000);
  for (size_t i = 1; i < run2.size(); ++i) ASSERT_EQ(run2[i], run2[i - 1] + 1);
  EXPECT_GE(StoredId(uid), run2.back());

  // A clean end leaves UID.DAT ahead too; an operator's deleted UID.DAT is
  // written again by the save.
  unlink(out.c_str());
  RunStoreChild("ids", {"OXEL_STORE_COUNT=1", "OXEL_STORE_OUT=" + out, "OXEL_STORE_SAVE=1"});
  std::vector<uint32_t> run3 = ReadIds(out);
  ASSERT_EQ(run3.size(), 1u);
  EXPECT_GT(run3[0], run2.back());
  // The save at the end must not lower the stored value to the last id used. It still names the
  // end of the reserved block.
  EXPECT_EQ(StoredId(uid), run3[0] + 999);
}

TEST_F(QueueDirsTest, TwoProcessesNeverHandOutTheSameId) {
  std::string out1 = Data("ids1.txt"), out2 = Data("ids2.txt");
  testsupport::BackgroundProcess a, b;
  // Both children are started before either is waited for, so that they can compete for UID.DAT.
  // Each writes its own list, and the joined list must contain no duplicate.
  ASSERT_TRUE(StartStoreChild(&a, "ids", {"OXEL_STORE_COUNT=5000", "OXEL_STORE_OUT=" + out1}));
  ASSERT_TRUE(StartStoreChild(&b, "ids", {"OXEL_STORE_COUNT=5000", "OXEL_STORE_OUT=" + out2}));
  EXPECT_EQ(a.Wait(120000), 0) << a.Output();
  EXPECT_EQ(b.Wait(120000), 0) << b.Output();
  std::vector<uint32_t> ids = ReadIds(out1);
  std::vector<uint32_t> more = ReadIds(out2);
  ASSERT_EQ(ids.size(), 5000u);
  ASSERT_EQ(more.size(), 5000u);
  ids.insert(ids.end(), more.begin(), more.end());
  std::set<uint32_t> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
  EXPECT_GE(StoredId(Data("UID.DAT")), *unique.rbegin());
}

}  // namespace
