// The per-minute pursuit of undelivered recipients, each pass run under a
// fake clock on a fresh data folder: status files written by delivery
// itself or by Python's configparser (ages set with os.utime), the retried
// notifications read back by tshark, the reports by Python's email.
#include "mmsc/delivery/notifyretry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/runtime.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/phonenotify.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/mmsstatusfile.h"
#include "store/queuedirs.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

using testsupport::FileExists;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

namespace {

// 2026-06-15 12:00:00 UTC
constexpr int64_t kT0 = 1781524800000LL;
// The fake clock counts milliseconds, so a minute count times kMinute can be added straight to
// kT0.
constexpr int64_t kMinute = 60000;
// Day, hour and eight hex digits of a message, relative to MMSCDATA and without an extension; the
// status file is this path plus .INI, the stored message this path plus .MMS. The hour 12 matches
// kT0.
const char kStore[] = "20260615/12/0A1B2C3D";

// What the stand-in for the MMS-as-SMS branch was handed.
struct LegacyCall {
  std::string Entry, Submitter, From, StoreName, MessageID;
  uint32_t Number;
};
// A global, since the delivery phase is registered as a plain function that gets no context of
// ours. SetUp empties it, so calls do not carry over between tests.
std::vector<LegacyCall> g_legacy_calls;

// Copies the fields into strings, so the tests can still compare them after the delivery call has
// returned. It keeps the first recipient of a call, so the two entries expected later also show
// that the conversion makes one call per recipient.
int RecordLegacyCall(MmsDeliveryCall* call) {
  g_legacy_calls.push_back({call->Recipients[0], call->Submitter, call->From, call->StoreName, call->MessageID,
                            call->MessageNumber});
  return 1;
}

// Gives a test its own data folder, INI files and clock. The settings, delivery phases and clock
// source are process-wide, so what SetUp installs TearDown has to take back.
class NotifyRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Status files hold times as plain digits, and the tests compare them as text: kT0 must read
    // 20260615120000. In another time zone the hour would differ.
    setenv("TZ", "UTC", 1);
    tzset();
    SetClockSource(&clock_);
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    sqlSMSCMessageIdCloseAll();
    // Puts the real phone notification in place, so Deliver writes a true status file and a true
    // SMS for the retry pass to work from.
    UsePhoneNotificationPhase();
    Runtime.ShutdownRequested.store(0);
    g_legacy_calls.clear();
  }
  // Unhooks the clock before clock_ is destroyed with the fixture; otherwise the process would
  // keep a pointer to a dead object.
  void TearDown() override {
    SetMmsDeliveryPhase(MmsRecipientKind::Phone, nullptr);
    SetMmsDeliveryPhase(MmsRecipientKind::Legacy, nullptr);
    ResetMmsRoutingCaches();
    sqlSMSCMessageIdCloseAll();
    SetClockSource(nullptr);
  }
  // Rewrites both INI files whole and reloads them, so a key given in an earlier call is gone
  // unless it is given again. Tests use this to change settings in midstream. The mmsc text lands
  // inside the [MMSC] section and smsgw inside [SMSGW].
  void Configure(const std::string& mmsc, const std::string& smsgw = "") {
    ASSERT_TRUE(WriteFileText(dir_.File("MMSC.INI"),
                              "[MMSC]\r\nHostName=mmsc.example.com\r\nWebPort=8002\r\nNokia3510Compatible=No\r\n" +
                                  mmsc));
    ASSERT_TRUE(WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n" + smsgw));
    // The MMSC's snapshot copies the store's queue keys.
    ReloadStoreSettings();
    ReloadMmscSettings();
    ResetMmsRoutingCaches();
  }
  // A message to the phones, stored and notified by SMS now.
  void Deliver(const std::vector<std::string>& phones, const char* store = kStore) {
    std::vector<char*> list;
    for (const std::string& p : phones) {
      std::string e = "TO: " + p + "/TYPE=PLMN";
      // The delivery call takes writable char pointers, so an entry gets its own block, with room
      // for the closing zero: "TO: +15550002/TYPE=PLMN" is 23 characters and takes 24 bytes.
      char* block = static_cast<char*>(GWmalloc(e.size() + 1));
      memcpy(block, e.c_str(), e.size() + 1);
      list.push_back(block);
    }
    // The To header is fixed, whatever phones were given; who is notified comes from the entry
    // list. The body is hex for the two letters "hi".
    std::vector<uint8_t> pdu = BuildMmsPdu(
        R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
        R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+15550002/TYPE=PLMN"],["Subject","Hi"],)"
        R"(["Content-Type","text/plain"]],"body":"6869"})");
    char error[kDeliverErrorTextSize] = "";
    int r = DeliverMMSMessage(list.data(), static_cast<int>(list.size()), "+15550001", "+15550001/TYPE=PLMN", "",
                              "127.0.0.1", "test", 7, store, "id-1", 0, 0, pdu.data(), static_cast<int>(pdu.size()),
                              nullptr, error, nullptr, nullptr);
    // Freed before the assertion, which would leave the function on failure and skip the cleanup.
    for (char* block : list) GWfree(block);
    ASSERT_EQ(r, 1) << error;
  }
  // A status file written by Python's configparser: sections as
  // [[name, [[key, value], ...]], ...] in JSON; the stored message beside it
  // too when with_message. Both get the given last write time.
  void WriteStatus(const std::string& store, const std::string& sections_json, int64_t written_ms,
                   bool with_message = true) {
    // An independent writer checks that the status reader does not depend on files of its own
    // making. The optionxform line keeps the case of the keys, which configparser would otherwise
    // turn to lower case, and interpolation is off so that a percent sign stays plain. The times
    // are divided by 1000 because os.utime takes seconds. An existing file is overwritten whole,
    // so a [Retry] section from an earlier case does not survive.
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", "-c",
         "import configparser, json, os, sys\n"
         "path, ms, mms = sys.argv[1], int(sys.argv[2]) / 1000.0, sys.argv[3] == '1'\n"
         "os.makedirs(os.path.dirname(path), exist_ok=True)\n"
         "c = configparser.ConfigParser(interpolation=None)\n"
         "c.optionxform = str\n"
         "for name, entries in json.load(sys.stdin):\n"
         "  c.add_section(name)\n"
         "  for k, v in entries: c.set(name, k, v)\n"
         "with open(path + '.INI', 'w') as f: c.write(f, space_around_delimiters=False)\n"
         "os.utime(path + '.INI', (ms, ms))\n"
         "if mms:\n"
         "  open(path + '.MMS', 'wb').write(bytes.fromhex('8c84'))\n"
         "  os.utime(path + '.MMS', (ms, ms))\n",
         dir_.File("MMSCDATA/" + store), std::to_string(written_ms), with_message ? "1" : "0"},
        sections_json);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string Status(const char* store = kStore) {
    std::string text;
    ReadFileText(dir_.File(std::string("MMSCDATA/") + store + ".INI"), &text);
    return text;
  }
  // Every file of a queue folder, read and then removed.
  std::vector<std::string> TakeQueued(const std::string& folder = "Q/MMSQ__") {
    // Taking the files away lets the next call show just what was queued since. A folder that does
    // not exist yet gives an empty list.
    std::vector<std::string> out;
    for (const std::string& name : ListFolder(dir_.File(folder).c_str(), nullptr, EntryKind::Files)) {
      std::string text;
      ReadFileText(dir_.File(folder + "/" + name), &text);
      // The file name becomes the first line, so a test can check its prefix, and the newline
      // after it lets Value find a key even on the file's first line.
      out.push_back(name + "\n" + text);
      unlink(dir_.File(folder + "/" + name).c_str());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Looks for the key at the start of a line, so "Data" is not found inside a longer key. The skip
  // of key size plus 2 covers the newline and the equals sign: a match of "Data" at offset 100
  // puts the value at 106. A missing key gives an empty string, the same as a key with no value.
  static std::string Value(const std::string& text, const std::string& key) {
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return text.substr(at, text.find("\r\n", at) - at);
  }

  FakeClock clock_{kT0};
  testsupport::TempDir dir_;
};

// The expected result is delay times (count + 1) times multiplier: 15, 2, 2 gives 15 * 3 * 2 = 90,
// and a maximum of 60 cuts that to 60. A maximum of 0 means no cap. A zero or negative factor
// gives 0, and a product past 64 bits stops at INT64_MAX before the maximum is applied, which is
// why the last case yields 90.
TEST(NotifyRetryDelay, GrowsWithTheCountAndIsCappedNeverWrapped) {
  struct Case {
    int64_t delay;
    uint32_t count;
    int64_t multiplier, max, minutes;
  } cases[] = {
      {15, 0, 1, 0, 15},  {15, 1, 1, 0, 30},   {15, 2, 1, 0, 45},
      {15, 0, 2, 0, 30},  {15, 2, 2, 0, 90},   {15, 2, 2, 60, 60},
      {0, 5, 1, 0, 0},    {-5, 1, 1, 0, 0},    {15, 1, -1, 0, 0},
      {INT32_MAX, UINT32_MAX, INT32_MAX, 0, INT64_MAX},
      {INT64_MAX, 1, 1, 0, INT64_MAX},
      {INT32_MAX, UINT32_MAX, INT32_MAX, 90, 90},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotifyRetryDelayMinutes(c.delay, c.count, c.multiplier, c.max), c.minutes)
        << c.delay << " " << c.count << " " << c.multiplier << " " << c.max;
  }
}

// The first wait runs from the creation and later ones from the last retry, so the waits add up.
// With 15 and multiplier 1 they are 15, 30 and 45, hence minutes 15, 45 and 90. With multiplier 2
// they are 30, 60 and 90, hence 30, 90 and 180; a cap of 60 shortens the last wait, hence 150.
TEST_F(NotifyRetryTest, RetriesFallOnTheScheduleFromTheMessagesCreation) {
  struct Case {
    const char* settings;
    std::vector<int> minutes;  // when the three retries go
  } cases[] = {
      {"NotifyRetryDelay=15\r\nNotifyRetryDelayMultiplier=1\r\n", {15, 45, 90}},
      {"NotifyRetryDelay=15\r\nNotifyRetryDelayMultiplier=2\r\n", {30, 90, 180}},
      {"NotifyRetryDelay=15\r\nNotifyRetryDelayMultiplier=2\r\nNotifyRetryDelayMax=60\r\n", {30, 90, 150}},
  };
  for (const Case& c : cases) {
    // The cases share one store name, so the status file of the case before, with its RetryCount
    // of 3, has to go or no retry would be due.
    testsupport::RemoveTree(dir_.File("MMSCDATA"));
    testsupport::RemoveTree(dir_.File("Q"));
    // Set back before Deliver, because the creation time is stamped there and the whole schedule
    // counts from it.
    clock_.Set(kT0);
    Configure(std::string("NotifyRetryAttempts=3\r\n") + c.settings);
    Deliver({"+15550002"});
    // Takes out the first notification, which is not a retry, and keeps its push to compare with
    // the retried ones.
    std::vector<std::string> first = TakeQueued();
    ASSERT_EQ(first.size(), 1u);
    std::string push = Value(first[0], "Data");
    std::vector<int> seen;
    // One pass per minute, up to minute 240, runs beyond the third retry. In the first case a
    // fourth would fall due at 90 + 60 = 150, so its absence shows that the limit of three
    // attempts holds.
    for (int minute = 0; minute <= 240; ++minute) {
      clock_.Set(kT0 + minute * kMinute);
      RetryMMSNotifications();
      std::vector<std::string> files = TakeQueued();
      if (files.empty()) continue;
      seen.push_back(minute);
      ASSERT_EQ(files.size(), 1u);
      // The same push, as a binary SMS of the local system.
      EXPECT_EQ(Value(files[0], "Data"), push);
      EXPECT_EQ(files[0].find("SubmittedBy="), std::string::npos) << files[0];
      EXPECT_NE(files[0].find("\r\nSubmitUser=localsystem-mmsc\r\nPhoneNumber=+15550002\r\n"), std::string::npos)
          << files[0];
      EXPECT_NE(files[0].find("\r\nUDH=0605040B8423F0\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n"), std::string::npos)
          << files[0];
    }
    EXPECT_EQ(seen, c.minutes) << c.settings;
    EXPECT_NE(Status().find("[Retry]\r\nLastRetry="), std::string::npos) << Status();
    EXPECT_EQ(Value(Status(), "RetryCount"), "3");
  }
}

// Two of three recipients fetch the message before the first retry, so one SMS must go, and
// RetryCount, which belongs to the file and not to a recipient, rises by one.
TEST_F(NotifyRetryTest, OnlyTheUndeliveredRecipientIsNotifiedAgainOncePerPass) {
  Configure("NotifyRetryAttempts=5\r\nNotifyRetryDelay=15\r\n");
  Deliver({"+15550002", "+15550003", "+15550004"});
  TakeQueued();
  std::string path = MessageStatusFilePath(kStore);
  ASSERT_EQ(MarkStatusFileDelivered(path, "+15550002"), RetrievalMark::Marked);
  ASSERT_EQ(MarkStatusFileDelivered(path, "+15550004"), RetrievalMark::Marked);
  clock_.Set(kT0 + 15 * kMinute);
  RetryMMSNotifications();
  std::vector<std::string> files = TakeQueued();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Value(files[0], "PhoneNumber"), "+15550003");
  // The data is the push: header, then a notification tshark reads.
  std::string data = Value(files[0], "Data");
  // The first two digits are the push's own transaction number and may vary, so the comparison
  // starts after them. The header takes 12 digits in all, and the notification begins at digit 12.
  ASSERT_EQ(data.substr(2, 10), "0603BEAF84") << data;
  std::string view = testsupport::RunProcess({"python3", "-c",
                                              "import sys\n"
                                              "open(sys.argv[1], 'wb').write(bytes.fromhex(sys.argv[2]))\n",
                                              dir_.File("n.mms"), data.substr(12)})
                         .err;
  // This is the error output of the script that writes the file; empty means the digits were valid
  // hex and the file was written.
  EXPECT_EQ(view, "");
  testsupport::ProcessResult c =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", dir_.File("n.mms")});
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  EXPECT_NE(c.out.find("m-notification-ind"), std::string::npos) << c.out;
  EXPECT_EQ(Value(Status(), "RetryCount"), "1");
  // Everyone fetched it: the next due pass ends the file's retries.
  ASSERT_EQ(MarkStatusFileDelivered(path, "+15550003"), RetrievalMark::Marked);
  // With one retry done the wait is 15 * 2 = 30 minutes, counted from the retry at minute 15, so
  // the file is due again at minute 45.
  clock_.Set(kT0 + 45 * kMinute);
  RetryMMSNotifications();
  EXPECT_TRUE(TakeQueued().empty());
  EXPECT_NE(Status().find("[UndeliveredScan]\r\nScanned=Yes\r\n"), std::string::npos) << Status();
  EXPECT_NE(Status().find("+15550003=Delivered"), std::string::npos);
  // Long after any wait has run out the count is still 1: the Scanned mark keeps the file out of
  // later passes.
  clock_.Set(kT0 + 500 * kMinute);
  RetryMMSNotifications();
  EXPECT_EQ(Value(Status(), "RetryCount"), "1");
}

// Feeds stored pushes of chosen lengths to the retry pass and checks the cutting, the headers and
// the queue folder. An SMS holds 140 octets: 266 digits are 133 octets, plus 7 of header makes
// 140, so one SMS will do; 268 digits would make 141 and need two.
TEST_F(NotifyRetryTest, LongNotificationsGoAsSegmentsIntoTheAccountsQueue) {
  // Builds the sections as JSON for WriteStatus. The NotifyID of 300 is 0x12C, and its low octet
  // 2C is the reference seen in the expected headers, also in the 16-bit form, where it stands as
  // 002C. Without a user the NotifySubmitUser section is left out.
  auto status = [](const std::string& hex, const char* user) {
    std::string s = R"([["Message",[["Sender","+15550001"],["Created","20260615115000"]]],)"
                    R"(["Recipient Status",[["+15550002","Pending"]]],)"
                    R"(["NotifyID",[["+15550002","300"]]],["NotifyPDU",[["+15550002",")" + hex + R"("]]])";
    if (user) s += std::string(R"(,["NotifySubmitUser",[["+15550002",")") + user + R"("]]])";
    return s + "]";
  };
  struct Case {
    size_t digits;
    const char* user;
    const char* mmsc;
    const char* smsgw;
    const char* folder;
    // One header per expected SMS, in order. In 0B05040B8423F000032C0201 the last three octets are
    // the reference 2C, the total 02 and the part number 01. Since a part carries 256 digits, 2560
    // digits make ten, or 0A. The 16-bit reference costs one octet more, leaving 254 digits a
    // part, so 600 digits take three.
    std::vector<std::string> udh;
  } cases[] = {
      {266, nullptr, "", "", "Q/MMSQ__", {"0605040B8423F0"}},
      {268, nullptr, "", "", "Q/MMSQ__", {"0B05040B8423F000032C0201", "0B05040B8423F000032C0202"}},
      {600, nullptr, "", "ConcatRef16Bit=Yes\r\n", "Q/MMSQ__",
       {"0C05040B8423F00804002C0301", "0C05040B8423F00804002C0302", "0C05040B8423F00804002C0303"}},
      {600, nullptr, "", "SendLongMessagesAsIs=Yes\r\n", "Q/MMSQ__", {"0605040B8423F0"}},
      // Read whole, past the 2047 characters of a profile read.
      {2560, nullptr, "", "", "Q/MMSQ__",
       {"0B05040B8423F000032C0A01", "0B05040B8423F000032C0A02", "0B05040B8423F000032C0A03",
        "0B05040B8423F000032C0A04", "0B05040B8423F000032C0A05", "0B05040B8423F000032C0A06",
        "0B05040B8423F000032C0A07", "0B05040B8423F000032C0A08", "0B05040B8423F000032C0A09",
        "0B05040B8423F000032C0A0A"}},
      {266, "VASP:acme", "", "SeparateUserQueues=Yes\r\n", "Q/MMSQ__VASP-acme", {"0605040B8423F0"}},
      {266, "VASP:acme", "", "SeparateUserQueues=No\r\n", "Q/MMSQ__", {"0605040B8423F0"}},
      {266, "alice", "", "SeparateUserQueues=Yes\r\n", "Q/MMSQ__", {"0605040B8423F0"}},
  };
  for (const Case& c : cases) {
    testsupport::RemoveTree(dir_.File("Q"));
    std::string hex;
    // A running pattern instead of one repeated digit, so most lost or swapped pieces would show
    // when the parts are joined.
    for (size_t i = 0; i < c.digits; ++i) hex += "0123456789ABCDEF"[i % 16];
    WriteStatus(kStore, status(hex, c.user), kT0);
    Configure(std::string("NotifyRetryAttempts=1\r\n") + c.mmsc, c.smsgw);
    // This is 12:05, fifteen minutes after the Created time of 11:50. No delay is configured here,
    // so the default one must have run out by then.
    clock_.Set(kT0 + 5 * kMinute);
    RetryMMSNotifications();
    std::vector<std::string> files = TakeQueued(c.folder);
    // Must stop on a mismatch, because the loop below indexes the expected headers by file number.
    ASSERT_EQ(files.size(), c.udh.size()) << c.digits << " " << c.smsgw;
    // In segment order (the headers have fixed widths).
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return Value(a, "UDH") < Value(b, "UDH"); });
    std::string joined;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(Value(files[i], "UDH"), c.udh[i]) << files[i];
      if (c.udh.size() > 1) {
        // The text starts with the file name, so a match at position 0 means that the name begins
        // with SAR-. A single SMS is not checked for this.
        EXPECT_EQ(files[i].rfind("SAR-", 0), 0u) << files[i];
      }
      joined += Value(files[i], "Data");
    }
    // Never cut inside an octet; sent as it is, at most 1022 digits.
    bool as_is = std::string(c.smsgw).find("SendLongMessagesAsIs") != std::string::npos;
    // The 600-digit case sent as it is stays below the 1022 limit and is expected whole.
    EXPECT_EQ(joined, as_is ? hex.substr(0, std::min<size_t>(hex.size(), 1022)) : hex) << c.digits;
  }
}

TEST_F(NotifyRetryTest, BadStatusFilesAreSkippedWithoutHarm) {
  Configure("NotifyRetryAttempts=3\r\nNotifyRetryDelay=15\r\n");
  // The flag retried means that the pass counted an attempt in the file, not that an SMS was
  // queued; the two differ for an unusable NotifyPDU.
  struct Case {
    const char* store;
    std::string sections;
    bool retried;
  } cases[] = {
      // An odd count of digits, or letters, is no notification (the
      // recipient still counts as pursued).
      {"20260615/12/00000001", R"([["Recipient Status",[["+1","Pending"]]],["NotifyPDU",[["+1","0123456"]]]])",
       true},
      {"20260615/12/00000002", R"([["Recipient Status",[["+1","Pending"]]],["NotifyPDU",[["+1","01zz"]]]])",
       true},
      // A LastRetry that is no time counts from the creation.
      {"20260615/12/00000003",
       R"([["Recipient Status",[["+1","Pending"]]],["NotifyPDU",[["+1","0102"]]],["Retry",[["LastRetry","2026ab"]]]])",
       true},
      {"20260615/12/00000004",
       R"([["Recipient Status",[["+1","Pending"]]],["NotifyPDU",[["+1","0102"]]],)"
       R"(["Retry",[["LastRetry","20261315120000"]]]])",
       true},
      // Twenty digits: the first fourteen are the time (a minute ago).
      {"20260615/12/00000005",
       R"([["Recipient Status",[["+1","Pending"]]],["NotifyPDU",[["+1","0102"]]],)"
       R"(["Retry",[["LastRetry","20260615121900123456"]]]])",
       false},
      // A huge count is past every limit.
      {"20260615/12/00000006",
       R"([["Recipient Status",[["+1","Pending"]]],["NotifyPDU",[["+1","0102"]]],)"
       R"(["Retry",[["RetryCount","99999999999999999999999"]]]])",
       false},
      {"20260615/12/00000007", R"([["Recipient Status",[["+1","Pending"]]],["NotifyPDU",[["+1",""]]]])", true},
  };
  // None of these files has a Created entry. Their write time and the hour of their folder both
  // say 12:00, so a retry with no usable LastRetry is due at 12:15.
  for (const Case& c : cases) WriteStatus(c.store, c.sections, kT0);
  // An .INI that is a folder, and one that is a link to a file outside.
  ASSERT_EQ(mkdir(dir_.File("MMSCDATA/20260615/12/FOLDER.INI").c_str(), 0770), 0);
  ASSERT_TRUE(WriteFileText(dir_.File("outside.txt"), "[Recipient Status]\r\n+1=Pending\r\n"));
  // The target holds a pending recipient, so a pass that followed the link would have a reason to
  // write to it. The comparison further down shows that its text is unchanged.
  ASSERT_EQ(symlink(dir_.File("outside.txt").c_str(), dir_.File("MMSCDATA/20260615/12/00000008.INI").c_str()), 0);
  // At 12:20 the wait of 15 minutes has passed for the files counted from 12:00, but not for the
  // one whose LastRetry reads 12:19.
  clock_.Set(kT0 + 20 * kMinute);
  RetryMMSNotifications();
  std::vector<std::string> files = TakeQueued();
  // The two files are those with the usable push 0102 and a broken LastRetry. The odd-length,
  // lettered and empty pushes are counted as attempts without queueing anything.
  EXPECT_EQ(files.size(), 2u);
  for (const Case& c : cases) {
    std::string status = Status(c.store);
    EXPECT_EQ(status.find("RetryCount=1") != std::string::npos, c.retried) << c.store << "\n" << status;
  }
  std::string outside;
  ReadFileText(dir_.File("outside.txt"), &outside);
  EXPECT_EQ(outside, "[Recipient Status]\r\n+1=Pending\r\n");
  EXPECT_TRUE(FileExists(dir_.File("MMSCDATA/20260615/12/FOLDER.INI")));

  // A delay past 32 bits is capped and never comes due.
  Configure("NotifyRetryAttempts=3\r\nNotifyRetryDelay=99999999999\r\n");
  // The configured 99999999999 exceeds 2147483647. Cut to that limit in minutes, the wait is far
  // longer than the 100000 minutes the clock moves below.
  EXPECT_EQ(CurrentMmscConfig()->Values.NotifyRetryDelay, INT32_MAX);
  clock_.Set(kT0 + 100000 * kMinute);
  RetryMMSNotifications();
  EXPECT_TRUE(TakeQueued().empty());
}

// A retrieval that marks its recipient while a retry pass works on the same
// file is never undone by the pass's own write.
TEST_F(NotifyRetryTest, ARetrievalDuringThePassKeepsItsDelivered) {
  // The pass waits for the lock in real time (a fake clock would let its
  // wait run out at once).
  SetClockSource(nullptr);
  // With the real clock in use the test cannot jump ahead in time, so a delay of 0 makes the retry
  // due at once.
  Configure("NotifyRetryAttempts=3\r\nNotifyRetryDelay=0\r\n");
  Deliver({"+15550002"});
  // Emptying the queue matters here: the next file to appear in it is the signal that the pass has
  // got past reading the status.
  TakeQueued();
  std::string path = MessageStatusFilePath(kStore);
  // The test holds the file's lock as a retrieval does while the pass reads
  // the file, queues the SMS and then waits for the lock.
  int fd = CreateFileWithRetry(path.c_str(), O_RDWR, 1000);
  ASSERT_GE(fd, 0);
  // The pass runs on its own thread, since it will block on the lock that this thread holds until
  // close.
  std::thread pass(RetryMMSNotifications);
  // Once the SMS is queued, the pass has already seen the recipient as Pending. Marking it
  // Delivered from here on creates the very race under test.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return !ListFolder(dir_.File("Q/MMSQ__").c_str(), nullptr, EntryKind::Files).empty(); }, 20000));
  std::string text = Status();
  SetIniTextValue(&text, "Recipient Status", "+15550002", "Delivered");
  ASSERT_EQ(WriteFileAtomic(path.c_str(), text.data(), text.size()), 1);
  // Closing the descriptor gives up the lock and lets the pass do its own write, after the
  // Delivered mark is in the file.
  close(fd);
  pass.join();
  // Both changes must survive: the mark made by this thread and the count added by the pass.
  EXPECT_NE(Status().find("+15550002=Delivered"), std::string::npos) << Status();
  EXPECT_EQ(Value(Status(), "RetryCount"), "1");
}

// Checks the age limit, the protocol of the route and the once-only mark in turn on a single
// status file, so the order of the steps matters: the early passes must leave the file unmarked
// for the later one.
TEST_F(NotifyRetryTest, UndeliveredMessagesGoOnceToAnSmsRouteOnly) {
  SetMmsDeliveryPhase(MmsRecipientKind::Legacy, RecordLegacyCall);
  ASSERT_EQ(testsupport::RunProcess({"mkdir", "-p", dir_.File("VASPOUT/legacy"), dir_.File("VASPOUT/mm7")})
                .exit_code,
            0);
  // Written in lower case here and as SMS in the next test, so the protocol name has to be
  // compared without regard to case.
  ASSERT_TRUE(WriteFileText(dir_.File("VASPOUT/legacy/VASP.INI"), "[VASP]\r\nProtocol=sms\r\n"));
  ASSERT_TRUE(WriteFileText(dir_.File("VASPOUT/mm7/VASP.INI"), "[VASP]\r\nProtocol=MM7\r\n"));
  const std::string sections =
      R"([["Message",[["Sender","+15550001"],["OriginalMessageID","orig-7"],["Created","20260615110000"]]],)"
      R"(["Recipient Status",[["+15550002","Pending"],["+15550003","Delivered"],["+15550004","Pending"]]]])";
  WriteStatus(kStore, sections, kT0);
  // Younger than the time-out (120 minutes from 11:00): nothing.
  Configure("UndeliverableRouteToSMS=legacy\r\n");
  clock_.Set(kT0 + 1000);
  ConvertUndeliveredMessagesToSMS();
  EXPECT_TRUE(g_legacy_calls.empty());
  // A route of another protocol: nothing, and the file stays unscanned.
  Configure("UndeliverableRouteToSMS=mm7\r\n");
  // This is 13:01, or 121 minutes after the creation at 11:00, just past the default time-out.
  // What stops the conversion now is the MM7 protocol of the route alone.
  clock_.Set(kT0 + 61 * kMinute);
  ConvertUndeliveredMessagesToSMS();
  EXPECT_TRUE(g_legacy_calls.empty());
  EXPECT_EQ(Status().find("[UndeliveredScan]"), std::string::npos);

  Configure("UndeliverableRouteToSMS=legacy\r\n");
  ConvertUndeliveredMessagesToSMS();
  // Two of the three recipients; the delivered one is left out. The clock has not moved since the
  // pass with the wrong route, so correcting the setting was enough.
  ASSERT_EQ(g_legacy_calls.size(), 2u);
  EXPECT_EQ(g_legacy_calls[0].Entry, "+15550002/TYPE=SMS::legacy");
  EXPECT_EQ(g_legacy_calls[1].Entry, "+15550004/TYPE=SMS::legacy");
  for (const LegacyCall& call : g_legacy_calls) {
    EXPECT_EQ(call.Submitter, "localsystem-resend");
    EXPECT_EQ(call.From, "+15550001");
    EXPECT_EQ(call.MessageID, "orig-7");
    char number[16];
    snprintf(number, sizeof number, "%08X", call.Number);
    // A resent message is stored under a name of its own: the current hour 13 instead of the
    // original's 12, then its message number as eight hex digits. Reusing the old name would make
    // the two messages share files.
    EXPECT_EQ(call.StoreName, std::string("20260615/13/") + number);
    EXPECT_NE(call.StoreName, kStore);
  }
  EXPECT_NE(g_legacy_calls[0].Number, g_legacy_calls[1].Number);
  EXPECT_NE(Status().find("[UndeliveredScan]\r\nScanned=Yes"), std::string::npos) << Status();
  ConvertUndeliveredMessagesToSMS();
  EXPECT_EQ(g_legacy_calls.size(), 2u);
}

// With no stored message there is nothing to convert, but the file is still marked, so later
// passes do not come back to it.
TEST_F(NotifyRetryTest, ConversionThatCannotBeMadeIsStillMarkedDone) {
  ASSERT_EQ(testsupport::RunProcess({"mkdir", "-p", dir_.File("VASPOUT/legacy")}).exit_code, 0);
  ASSERT_TRUE(WriteFileText(dir_.File("VASPOUT/legacy/VASP.INI"), "[VASP]\r\nProtocol=SMS\r\n"));
  // No stored message beside the status file.
  WriteStatus(kStore, R"([["Message",[["Sender","+15550001"]]],["Recipient Status",[["+15550002","Pending"]]]])",
              kT0 - 200 * kMinute, false);
  // There is no Created entry, so the age comes from the write time, 200 minutes before the clock,
  // well over the 60 allowed.
  Configure("UndeliverableRouteToSMS=legacy\r\nUndeliverableRouteToSMSTimeout=60\r\n");
  ConvertUndeliveredMessagesToSMS();
  EXPECT_NE(Status().find("[UndeliveredScan]\r\nScanned=Yes"), std::string::npos) << Status();
}

TEST_F(NotifyRetryTest, EveryUndeliveredRecipientReportsExpiredOnce) {
  const std::string sections =
      R"([["Message",[["Sender","+15550001"],["Subject","Holiday"],["SenderApplicID","app-a"],)"
      R"(["RecipApplicID","app-b"],["Created","20260615110000"]]],)"
      R"(["Recipient Status",[["+15550002","Pending"],["+15550003","Delivered"],["+15550004","Pending"]]]])";
  WriteStatus(kStore, sections, kT0);
  Configure("");
  // It is now 14:00, which is 180 minutes after the Created time and 120 after the file was
  // written. Neither is more than 180, so that time-out does not fire, while 60 does.
  clock_.Set(kT0 + 120 * kMinute);
  SendNonDeliveryNotifications();  // off
  EXPECT_TRUE(ListFolder(dir_.File("MMSCIN").c_str(), nullptr, EntryKind::Files).empty());
  Configure("NonDeliveryNotificationTimeout=180\r\nDomainName=example.com\r\n");
  SendNonDeliveryNotifications();  // 180 minutes not yet passed
  EXPECT_TRUE(ListFolder(dir_.File("MMSCIN").c_str(), nullptr, EntryKind::Files).empty());
  Configure("NonDeliveryNotificationTimeout=60\r\nDomainName=example.com\r\n");
  SendNonDeliveryNotifications();
  // A second pass straight after the first: had the mark not been written, four reports would be
  // found below instead of two.
  SendNonDeliveryNotifications();
  std::vector<std::string> names = ListFolder(dir_.File("MMSCIN").c_str(), "*.RFC", EntryKind::Files);
  ASSERT_EQ(names.size(), 2u);
  // The reports are joined and searched as one text, since the order in which the folder lists
  // them is not fixed.
  std::string seen;
  for (const std::string& name : names) {
    seen += Python(
        "import email, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "print(m['X-MMSC-RCPT-TO'], m['To'], m['From'], m['X-Mms-Status'], m['X-Mms-Status-Text'],\n"
        "      m['X-Mms-Applic-ID'], m['X-Mms-Reply-Applic-ID'], m['X-Mms-Message-ID'], sep='|')\n",
        {dir_.File("MMSCIN/" + name)});
  }
  // The report travels back to the sender, so it is addressed to +15550001 and comes from the
  // recipient. The application ids follow suit: the sender's app-a is the one addressed and app-b
  // the one to reply to.
  EXPECT_NE(seen.find("+15550001|+15550001@example.com|+15550002|Expired|Message Expired without Delivery|app-a|"
                      "app-b|"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("|+15550004|Expired|"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("+15550003"), std::string::npos) << seen;
  EXPECT_NE(Status().find("[NonDeliveryNotification]\r\nScanned=Yes"), std::string::npos) << Status();
}

TEST_F(NotifyRetryTest, StoredMessagesCarryTheirCreationTime) {
  Configure("");
  Deliver({"+15550002"});
  EXPECT_NE(Status().find("\r\nCreated=20260615120000\r\n"), std::string::npos) << Status();
  // The section written again later keeps the first stamp.
  clock_.Set(kT0 + 90 * kMinute);
  MmsStatusMessageSection again;
  again.Sender = "+15550001";
  // This is the clock's present time, 13:30. It differs from the stamp in the file, so the next
  // check can tell which of the two was kept.
  again.Created = "20260615133000";
  ASSERT_EQ(WriteMessageStatusSection(MessageStatusFilePath(kStore), again), 1);
  EXPECT_NE(Status().find("\r\nCreated=20260615120000\r\n"), std::string::npos) << Status();
  // Rewriting the [Message] section must leave the other sections in place, or the pending
  // recipients would be lost.
  EXPECT_NE(Status().find("[Recipient Status]"), std::string::npos) << Status();
}

}  // namespace
