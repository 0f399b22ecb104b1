// Long SMS in a mailbox account's queue folder: segments named by their
// set, sets joined with and without force, MMS notifications passed on to
// SMS-IN, sets that wait and then stop waiting (in virtual time), and the
// scan marker. The joined texts are checked against the independent decoder
// of tests/peers/sms_parts.py where 7-bit data is involved.
#include "mmsc/connections/sarrecombine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/queuedirs.h"
#include "tests/support/testsupport.h"

namespace {

using Names = std::vector<std::string>;

// Segments of "Hello wide world\n.end" in the 7-bit alphabet, reference A3.
const char* const kTextUdh[] = {"050003A30301", "050003A30302", "050003A30303"};
const char* const kTextData[] = {"906536FB0D02", "EE69721904", "EE6F399BAC7095DD64"};
// A WAP push of an MMS notification to port 2948 in two segments.
const char* const kPushUdh[] = {"0B05040B8423F00003B70201", "0B05040B8423F00003B70202"};
const char* const kPushData[] = {"010603BEAF84", "8C829841424300"};

class SarRecombineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlSMSCMessageIdCloseAll();
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\n"));
    ReloadMmscSettings();
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    char folder[kQueueFolderSize];
    GetUserQueueDir(folder, "alice");
    queue_ = folder;
    CreateFolders(queue_.c_str(), false);
  }
  void TearDown() override {
    SetClockSource(nullptr);
    Runtime.Debug = false;
    CloseDebugLog();
    sqlSMSCMessageIdCloseAll();
  }

  // A received segment as the gateway writes it into an account's queue.
  void Put(const std::string& name, const std::string& sender, const std::string& udh, const std::string& data,
           const std::string& extra = "") {
    std::string text = "[SMS]\r\nModemName=" + modem_ + "\r\nSender=" + sender +
                       "\r\nPhoneNumber=+447700900999\r\nUDH=" + udh + "\r\npid=0\r\ndcs=" + dcs_ + "\r\nData=" +
                       data + "\r\nBinary=1\r\n" + extra;
    ASSERT_TRUE(testsupport::WriteFileText(queue_ + name, text));
  }
  Names Files(const char* pattern = "*") const { return Sorted(ListFolder(queue_.c_str(), pattern, EntryKind::Files)); }
  static Names Sorted(Names n) {
    std::sort(n.begin(), n.end());
    return n;
  }
  std::string Read(const std::string& path) const {
    std::string text;
    testsupport::ReadFileText(path, &text);
    return text;
  }
  // The one joined queue file (not a segment, not the marker).
  std::string Joined() const {
    Names joined;
    for (const std::string& n : Files("*.req")) {
      if (n.rfind("SAR-", 0) != 0) joined.push_back(n);
    }
    return joined.size() == 1 ? Read(queue_ + joined[0]) : "";
  }
  std::string DebugText() const { return Read(dir_.File("MMSCDEBUG.LOG")); }

  testsupport::TempDir dir_;
  std::string queue_;
  std::string modem_;
  std::string dcs_ = "0";
};

TEST_F(SarRecombineTest, TextSegmentsAreNamedThenJoinedWithForce) {
  modem_ = "SMPP - 127.0.0.1:2775";
  for (int i = 0; i < 3; ++i) Put("0000000" + std::to_string(i) + ".req", "+447700900123", kTextUdh[i], kTextData[i]);
  Put("00000009.req", "+447700900555", "", "plain text");

  RecombineSARMessages(queue_.c_str(), false);
  // Named, not joined: text is no MMS notification.
  EXPECT_EQ(Files(), (Names{"00000009.req", "SAR-+447700900123-A3-3-1.REQ", "SAR-+447700900123-A3-3-2.REQ",
                            "SAR-+447700900123-A3-3-3.REQ", "SCAN.FLG"}));
  EXPECT_NE(DebugText().find("SAR Segment Reference = A3, Count = 3, Current = 2"), std::string::npos);

  RecombineSARMessages(queue_.c_str(), true);
  EXPECT_EQ(Files("SAR-*"), Names{});
  std::string joined = Joined();
  ASSERT_EQ(Files("*.req").size(), 2u);
  // The joined file is the one that is not the plain message.
  if (joined.empty() || joined.find("plain text") != std::string::npos) {
    for (const std::string& n : Files("*.req")) {
      if (n != "00000009.req") joined = Read(queue_ + n);
    }
  }
  EXPECT_EQ(joined,
            "[SMS]\r\nSender=+447700900123\r\nPhoneNumber=+447700900999\r\nModemName=SMPP - 127.0.0.1:2775\r\n"
            "Binary=0\r\nData=Hello wide world\\n.end\r\n");
  // The same text as the independent decoder reads from the segments.
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", testsupport::PeersDir() + "/sms_parts.py", "00", kTextUdh[0], kTextData[0], kTextUdh[1], kTextData[1],
       kTextUdh[2], kTextData[2]},
      "", 30000);
  EXPECT_NE(r.out.find("TEXT \"Hello wide world\\n.end\""), std::string::npos) << r.out;
}

TEST_F(SarRecombineTest, MmsNotificationGoesOnToSmsInWithoutForce) {
  modem_ = "GSM1";
  dcs_ = "F5";
  Put("00000002.req", "+447700900123", kPushUdh[1], kPushData[1]);
  Put("00000001.req", "+447700900123", kPushUdh[0], kPushData[0], "ReceiptRequested=Yes\r\n");
  RecombineSARMessages(queue_.c_str(), false);
  EXPECT_EQ(Files("*.req"), Names{});
  char sms_in[kQueueFolderSize];
  GetSMSInDir(sms_in);
  Names in = ListFolder(sms_in, "*.in", EntryKind::Files);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(Read(std::string(sms_in) + in[0]),
            "[SMS-IN]\r\nSender=+447700900123\r\nPhoneNumber=+447700900999\r\nModemName=GSM1\r\n"
            "UDH=0605040B8423F0\r\ndcs=F5\r\nBinary=1\r\nReceiptRequested=Yes\r\nData=010603BEAF848C829841424300\r\n");
}

TEST_F(SarRecombineTest, PushWithoutModemStaysJoinedInTheMailbox) {
  dcs_ = "F5";
  Put("00000001.req", "+447700900123", kPushUdh[0], kPushData[0]);
  Put("00000002.req", "+447700900123", kPushUdh[1], kPushData[1]);
  RecombineSARMessages(queue_.c_str(), false);
  EXPECT_EQ(Joined(), "[SMS]\r\nSender=+447700900123\r\nPhoneNumber=+447700900999\r\nUDH=0605040B8423F0\r\n"
                      "dcs=F5\r\nBinary=1\r\nData=010603BEAF848C829841424300\r\n");
}

TEST_F(SarRecombineTest, OtherPushesAndPortsWaitForForce) {
  dcs_ = "F5";
  struct Case {
    const char* udh1;
    const char* udh2;
    const char* data1;
    const char* log;
  } cases[] = {
      {"0B05040B8423F00003B70201", "0B05040B8423F00003B70202", "010603B0AF84", "Got WAP Push PDU"},
      {"0B05040B8423F00003B70201", "0B05040B8423F00003B70202", "010703BEAF84", "Missing WAP Push PDU header"},
      {"0B0504C35000000003B70201", "0B0504C35000000003B70202", "010603BEAF84", "Destination port = 50000"},
  };
  for (const Case& c : cases) {
    for (const std::string& n : Files()) unlink((queue_ + n).c_str());
    Put("00000001.req", "+447700900123", c.udh1, c.data1);
    Put("00000002.req", "+447700900123", c.udh2, "00");
    RecombineSARMessages(queue_.c_str(), false);
    EXPECT_EQ(Files("SAR-*").size(), 2u) << c.log;
    EXPECT_NE(DebugText().find(c.log), std::string::npos) << c.log;
    RecombineSARMessages(queue_.c_str(), true);
    EXPECT_EQ(Files("SAR-*").size(), 0u) << c.log;
    EXPECT_EQ(Files("*.req").size(), 1u) << c.log;
  }
}

TEST_F(SarRecombineTest, MissingSegmentWaitsThirtyMinutes) {
  Put("00000001.req", "Info-Line", kTextUdh[0], kTextData[0]);
  Put("00000003.req", "Info-Line", kTextUdh[2], kTextData[2]);
  RecombineSARMessages(queue_.c_str(), true);
  EXPECT_EQ(Files("SAR-*"), (Names{"SAR-Info-Line-A3-3-1.REQ", "SAR-Info-Line-A3-3-3.REQ"}));
  EXPECT_NE(DebugText().find("Waiting for SAR-Info-Line-A3-3-2.REQ"), std::string::npos);

  FakeClock clock(ClockNowMs() + 29 * 60 * 1000);
  SetClockSource(&clock);
  RecombineSARMessages(queue_.c_str(), true);
  EXPECT_EQ(Files("SAR-*").size(), 2u);
  clock.Advance(2 * 60 * 1000);
  RecombineSARMessages(queue_.c_str(), true);
  EXPECT_NE(DebugText().find("Stopped waiting for SAR-Info-Line-A3-3-2.REQ"), std::string::npos);
  EXPECT_EQ(Files("SAR-*"), Names{});
  EXPECT_EQ(Joined(), "[SMS]\r\nSender=Info-Line\r\nPhoneNumber=+447700900999\r\nBinary=0\r\n"
                      "Data=Hello world\\n.end\r\n");
}

TEST_F(SarRecombineTest, SixteenBitReferenceAndFilesLeftAlone) {
  Put("00000001.req", "+1", "06080412340200", "00");    // number 0: no segment
  Put("00000002.req", "+2", "0608041234020101", "00");
  Put("00000003.req", "+3", "0504020B84", "00");        // ports only
  Put("00000004.req", "a/b", "050003A30201", "00");     // a sender that cannot be a name
  Put("00000005.req", "+5", "", "00");
  RecombineSARMessages(queue_.c_str(), false);
  EXPECT_EQ(Files("*.req"),
            (Names{"00000001.req", "00000003.req", "00000004.req", "00000005.req", "SAR-+2-1234-2-1.REQ"}));
}

TEST_F(SarRecombineTest, ScanMarkerFollowsTheFolder) {
  Put("00000005.req", "+5", "", "00");
  RecombineSARMessages(queue_.c_str(), false);
  EXPECT_TRUE(PathIsFile((queue_ + "SCAN.FLG").c_str()));
  unlink((queue_ + "00000005.req").c_str());
  RecombineSARMessages(queue_.c_str(), false);
  EXPECT_FALSE(PathIsFile((queue_ + "SCAN.FLG").c_str()));
}

TEST_F(SarRecombineTest, SubFoldersAndHeldSegments) {
  std::string sub = queue_ + "00000001/";
  CreateFolders(sub.c_str(), false);
  std::string saved = queue_;
  queue_ = sub;
  for (int i = 0; i < 3; ++i) Put("0000000" + std::to_string(i) + ".req", "+4477", kTextUdh[i], kTextData[i]);
  queue_ = saved;
  RecombineSARMessagesInTree(queue_.c_str(), false);
  Names named = Sorted(ListFolder(sub.c_str(), "SAR-*", EntryKind::Files));
  ASSERT_EQ(named.size(), 3u);
  // A segment that another scan holds keeps its set waiting.
  FileClaim claim;
  ASSERT_EQ(ClaimFile((sub + named[1]).c_str(), O_RDWR, &claim), ClaimOk);
  RecombineSARMessagesInTree(queue_.c_str(), true);
  EXPECT_EQ(ListFolder(sub.c_str(), "SAR-*", EntryKind::Files).size(), 3u);
  ReleaseClaim(&claim);
  RecombineSARMessagesInTree(queue_.c_str(), true);
  EXPECT_EQ(ListFolder(sub.c_str(), "SAR-*", EntryKind::Files).size(), 0u);
  EXPECT_EQ(ListFolder(sub.c_str(), "*.req", EntryKind::Files).size(), 1u);
}


// A login's scan and the thread's scan on one folder at the same time (here
// two forced scans): while one names or joins a set the other finds some of
// its segments gone or held, and every set is still joined exactly once and
// whole.
TEST_F(SarRecombineTest, TwoScansAtOnceJoinEachSetOnce) {
  const int kSets = 30;
  for (int set = 0; set < kSets; ++set) {
    for (int i = 0; i < 3; ++i) {
      char udh[40];
      std::snprintf(udh, sizeof udh, "0500037%X030%d", set % 16, i + 1);
      std::string sender = "+44" + std::to_string(100 + set / 16);
      if (set % 2) {
        Put("S" + std::to_string(set) + "-" + std::to_string(i) + ".req", sender, udh, kTextData[i]);
        continue;
      }
      // Every other set was named 40 minutes ago: a segment that the other
      // scan took must not pass for a missing one.
      char name[80];
      std::snprintf(name, sizeof name, "SAR-%s-%X-3-%d.REQ", sender.c_str(), 0x70 + set % 16, i + 1);
      Put(name, sender, udh, kTextData[i]);
      timespec old[2] = {{time(nullptr) - 2400, 0}, {time(nullptr) - 2400, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (queue_ + name).c_str(), old, 0), 0);
    }
  }
  std::thread other([&] {
    for (int pass = 0; pass < 5; ++pass) RecombineSARMessages(queue_.c_str(), true);
  });
  for (int pass = 0; pass < 5; ++pass) RecombineSARMessages(queue_.c_str(), true);
  other.join();
  RecombineSARMessages(queue_.c_str(), true);
  EXPECT_EQ(Files("SAR-*"), Names{});
  Names joined = Files("*.req");
  ASSERT_EQ(joined.size(), static_cast<size_t>(kSets));
  for (const std::string& name : joined) {
    EXPECT_NE(Read(queue_ + name).find("Data=Hello wide world\\n.end\r\n"), std::string::npos) << Read(queue_ + name);
  }
}


// A set whose header cannot be read past its concatenation element is joined
// without a header, so the joined message is never taken for a segment again.
TEST_F(SarRecombineTest, UnreadableHeaderIsNotCarriedOn) {
  dcs_ = "F5";
  Put("00000001.req", "+4477", "0B0003A30201050900000000", "AA");
  Put("00000002.req", "+4477", "0B0003A30202050900000000", "BB");
  RecombineSARMessages(queue_.c_str(), true);
  std::string joined = Joined();
  EXPECT_EQ(joined, "[SMS]\r\nSender=+4477\r\nPhoneNumber=+447700900999\r\ndcs=F5\r\nBinary=1\r\nData=AABB\r\n") << joined;
  RecombineSARMessages(queue_.c_str(), true);
  RecombineSARMessages(queue_.c_str(), true);
  EXPECT_EQ(Files("SAR-*"), Names{});
  EXPECT_EQ(Joined(), joined);
}

}  // namespace
