// The IP push worker: its due and give-up rules as a table, the datagram of
// a push text, and passes over a real job folder under a fake clock with a
// Python UDP socket on 127.0.0.1:2948 receiving what the worker sends from
// port 9200.
#include "mmsc/delivery/ipnotifyqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/pushjobs.h"
#include "store/storesettings.h"
#include "tests/support/testsupport.h"

namespace {

// Fields not passed in keep the zeros of LocalTime t{}, so times built here compare cleanly field
// by field.
LocalTime At(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s = 0) {
  LocalTime t{};
  t.Year = y;
  t.Month = mo;
  t.Day = d;
  t.Hour = h;
  t.Minute = mi;
  t.Second = s;
  return t;
}

// Prints one line per datagram: the word dgram, the sender's port and the bytes in lower-case hex.
// Each print flushes, because output to a pipe is otherwise held back and the tests wait on these
// lines.
const char kReceiver[] =
    "import socket, sys\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.bind(('127.0.0.1', 2948))\n"
    "print('ready', flush=True)\n"
    "while True:\n"
    "  data, peer = s.recvfrom(65536)\n"
    "  print('dgram', peer[1], data.hex(), flush=True)\n";

}  // namespace

// The table pins two independent rules. A job is due once as many minutes have passed since the
// last try as it has retries, up to ten: with 4 retries, 11:57 is too recent at 12:00 and 11:56 is
// not, while 25 retries wait 10 minutes, not 25. A job with a message id is given up when its
// state is not Pending or its first attempt lies more than 24 hours back: 11:59 the day before is
// too old, 12:00 is not. A job without an id is given up after one send.
TEST(IPNotifyRules, DueAndGiveUp) {
  LocalTime now = At(2026, 3, 1, 12, 0);
  struct Case {
    uint32_t retries;
    LocalTime last;
    LocalTime first;
    const char* message_id;
    const char* state;
    bool due;
    bool given_up;
  } cases[] = {
      {0, {}, {}, "20260301/12/00000001", "Pending", true, false},
      {4, At(2026, 3, 1, 11, 57), At(2026, 3, 1, 11, 50), "m", "Pending", false, false},
      {4, At(2026, 3, 1, 11, 56), At(2026, 3, 1, 11, 50), "m", "Pending", true, false},
      {25, At(2026, 3, 1, 11, 51), At(2026, 3, 1, 8, 0), "m", "Pending", false, false},
      {25, At(2026, 3, 1, 11, 50), At(2026, 3, 1, 8, 0), "m", "Pending", true, false},
      {1, At(2026, 3, 1, 11, 0), At(2026, 3, 1, 11, 0), "m", "Delivered", true, true},
      {0, {}, {}, "m", "", true, true},  // not listed
      {0, {}, {}, "", "", true, false},  // a report, first send
      {1, At(2026, 3, 1, 11, 0), At(2026, 3, 1, 11, 0), "", "", true, true},
      {9, At(2026, 3, 1, 11, 0), At(2026, 2, 28, 11, 59), "m", "pending", true, true},
      {9, At(2026, 3, 1, 11, 0), At(2026, 2, 28, 12, 0), "m", "Pending", true, false},
      {9, At(2026, 3, 1, 11, 0), At(2000, 1, 1, 0, 0), "m", "Pending", true, false},
  };
  for (const Case& c : cases) {
    // An empty LastRetryTime goes with zero retries, so a new job is due at once. The row dated
    // 2000 expects a first attempt of 1 January 2000 not to expire the job, however old it looks.
    IPNotifyJob job;
    job.PhoneNumber = "+1";
    job.RetryCount = c.retries;
    job.LastRetryTime = c.last;
    job.FirstAttemptTime = c.first;
    job.MessageID = c.message_id;
    SCOPED_TRACE(std::to_string(c.retries) + " " + c.message_id + " " + c.state);
    EXPECT_EQ(IPNotifyJobDue(job, now), c.due);
    EXPECT_EQ(IPNotifyJobGivenUp(job, c.state, now), c.given_up);
  }
}

TEST(IPNotifyRules, JobLinesAndDatagram) {
  // The key phonenumber is matched without regard to case and the blank before its value is
  // dropped. RetryCount=9 stands after the blank line and must not override the 3.
  IPNotifyJob job = ReadIPNotifyJob(
      "[IPNotify]\r\nphonenumber= +15550002\r\nOriginalRecipient=+15550002\r\nPushData=0A0B\r\n"
      "MessageID=20260301/12/00000001\r\nRetryCount=3\r\nLastRetryTime=20260301115900\r\n\r\nRetryCount=9\r\n");
  EXPECT_EQ(job.PhoneNumber, "+15550002");
  EXPECT_EQ(job.RetryCount, 3u);
  EXPECT_EQ(job.LastRetryTime.Minute, 59);
  // The text has no FirstAttemptTime line; a missing time reads as year 0.
  EXPECT_EQ(job.FirstAttemptTime.Year, 0);
  // The old count is found despite its lower case and replaced by the three counter lines. X=1,
  // which followed it, is gone from the result too, so lines that must survive a retry have to
  // stand before RetryCount.
  std::string counted = CountIPNotifyJob("[IPNotify]\r\nPushData=00\r\nretrycount=3\r\nX=1\r\n", 4,
                                         At(2026, 3, 1, 12, 0, 5), At(2026, 3, 1, 11, 0));
  EXPECT_EQ(counted,
            "[IPNotify]\r\nPushData=00\r\nRetryCount=4\r\nLastRetryTime=20260301120005\r\n"
            "FirstAttemptTime=20260301110000\r\n");
  // 4100 hex digits would make 2050 bytes; the datagram is capped at 2000.
  EXPECT_EQ(IPNotifyDatagram(std::string(4100, 'F')).size(), 2000u);
  // A single digit left at the end becomes a byte of its own, A giving 0x0A.
  EXPECT_EQ(IPNotifyDatagram("0102A"), (std::vector<uint8_t>{1, 2, 0x0A}));
  // Decoding stops at the first character that is not hex, so the valid 03 after zz is dropped as
  // well.
  EXPECT_EQ(IPNotifyDatagram("0102zz03"), (std::vector<uint8_t>{1, 2}));
}

class IPNotifyQueueTest : public ::testing::Test {
 protected:
  // The settings files are written before the reloads that read them. The wait for ready matters
  // because UDP keeps nothing for a port that is not yet bound, and an early datagram would be
  // lost.
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"),
                                           "[MMSC]\r\n[IPNotify]\r\n+15550002=127.0.0.1\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ReloadMmscSettings();
    ReloadStoreSettings();
    SetClockSource(&clock_);
    ASSERT_TRUE(receiver_.Start({"python3", "-c", kReceiver}));
    ASSERT_TRUE(receiver_.WaitForOutput("ready"));
    ASSERT_EQ(CreateFolders(dir_.File("IPNOTIFY/x").c_str(), true), 1);
  }
  // The clock source points into this fixture, so it is taken back before clock_ is destroyed.
  void TearDown() override { SetClockSource(nullptr); }
  // Writes the state the worker looks up through MessageID: 20260301/12/00000001 becomes the path
  // below MMSCDATA. A second call replaces the state.
  void Status(const char* state) {
    std::string path = dir_.File("MMSCDATA/20260301/12/00000001.INI");
    ASSERT_EQ(CreateFolders(path.c_str(), true), 1);
    ASSERT_TRUE(testsupport::WriteFileText(path, std::string("[Recipient Status]\r\n+15550002=") + state + "\r\n"));
  }
  // With a message id the job is a notification that repeats; without one it is a report that goes
  // out once. No RetryCount is written, so either is due on the next pass.
  void Job(const char* name, bool with_message) {
    std::string text = "[IPNotify]\r\nPhoneNumber=+15550002\r\nOriginalRecipient=+15550002\r\nPushData=2A0603BEAF848C82\r\n";
    if (with_message) text += "MessageID=20260301/12/00000001\r\n";
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File(std::string("IPNOTIFY/") + name), text));
  }
  size_t Received() {
    size_t n = 0;
    for (size_t at = 0; (at = receiver_.Output().find("dgram", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  testsupport::TempDir dir_;
  FakeClock clock_;
  testsupport::BackgroundProcess receiver_;
};

TEST_F(IPNotifyQueueTest, NotificationRepeatsWhilePendingThenEnds) {
  Status("Pending");
  Job("00000001.ipn", true);
  // The result counts the jobs sent in this pass; a job that is only deleted adds nothing, as the
  // later zeros show.
  EXPECT_EQ(ProcessIPNotifyQueue(), 1);
  ASSERT_TRUE(receiver_.WaitForCount("dgram 9200 2a0603beaf848c82", 1));
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("IPNOTIFY/00000001.ipn"), &text));
  EXPECT_NE(text.find("RetryCount=1\r\n"), std::string::npos) << text;
  // Not due within the minute, due after it; then two minutes.
  clock_.Advance(59000);
  EXPECT_EQ(ProcessIPNotifyQueue(), 0);
  clock_.Advance(1000);
  EXPECT_EQ(ProcessIPNotifyQueue(), 1);
  ASSERT_TRUE(receiver_.WaitForCount("dgram", 2));
  // The count is now 2, so 60 seconds are too few and 120 are enough.
  clock_.Advance(60000);
  EXPECT_EQ(ProcessIPNotifyQueue(), 0);
  clock_.Advance(60000);
  EXPECT_EQ(ProcessIPNotifyQueue(), 1);
  ASSERT_TRUE(receiver_.WaitForCount("dgram", 3));
  // Fetched: the next due pass deletes the job unsent.
  Status("Delivered");
  // Three sends mean a wait of three minutes. The worker drops a finished job only when it is due,
  // so a shorter step would leave the file in place.
  clock_.Advance(180000);
  EXPECT_EQ(ProcessIPNotifyQueue(), 0);
  EXPECT_FALSE(testsupport::FileExists(dir_.File("IPNOTIFY/00000001.ipn")));
  // A report job: sent once, deleted at its next due pass.
  Job("00000002.IPN", false);
  // The upper-case extension is picked up just like .ipn.
  EXPECT_EQ(ProcessIPNotifyQueue(), 1);
  ASSERT_TRUE(receiver_.WaitForCount("dgram", 4));
  clock_.Advance(60000);
  EXPECT_EQ(ProcessIPNotifyQueue(), 0);
  EXPECT_FALSE(testsupport::FileExists(dir_.File("IPNOTIFY/00000002.IPN")));
  // A job without a phone number goes unsent.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("IPNOTIFY/00000003.ipn"), "[IPNotify]\r\nPushData=00\r\n"));
  EXPECT_EQ(ProcessIPNotifyQueue(), 0);
  EXPECT_FALSE(testsupport::FileExists(dir_.File("IPNOTIFY/00000003.ipn")));
  // Three sends of the notification and one of the report; the deletions and the job without a
  // number add none.
  EXPECT_EQ(Received(), 4u);
}
