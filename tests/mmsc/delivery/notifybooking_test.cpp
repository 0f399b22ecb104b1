// The bookkeeping of phone notifications through the whole delivery call:
// what an "SMS:" account is charged per job file (its SMS log, SMS
// accounting events, credits), the MMS accounting events per recipient and
// for mail, the national form of the stored message's addresses, and a call
// that fails after the stored message was written leaving nothing behind
// and charging nobody. The accounting server is the Python peer of the
// accounting tests; the stored message is read by the independent PDU
// reader.
#include "mmsc/delivery/notifybooking.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/phonenotify.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/credits.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

const char kStoreName[] = "20261217/15/0B1C2D3E";

// The query items of a request head, one "key=value" a line.
std::string QueryOf(const std::string& head) {
  return Python(
      "import sys, urllib.parse\n"
      "line = sys.stdin.read().split('\\r\\n')[0]\n"
      "for k, v in urllib.parse.parse_qsl(urllib.parse.urlsplit(line.split(' ')[1]).query):\n"
      "    print(k + '=' + v)\n",
      {}, head);
}

class NotifyBookingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    sqlSMSCMessageIdCloseAll();
    UsePhoneNotificationPhase();
    ASSERT_TRUE(peer_.Start("accounting_peer.py"));
  }
  void TearDown() override {
    SetMmsDeliveryPhase(MmsRecipientKind::Phone, nullptr);
    SetMmsDeliveryPhase(MmsRecipientKind::Mail, nullptr);
    ResetMmsRoutingCaches();
    ResetMmscCachedTexts();
    sqlSMSCMessageIdCloseAll();
  }
  void Configure(const std::string& mmsc, const std::string& smsgw = "") {
    ASSERT_TRUE(testsupport::WriteFileText(
        dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.example.com\r\nWebPort=8002\r\nNokia3510Compatible=No\r\n"
                               "MMSAccountingURL=" + peer_.Url("/mms") + "\r\n" + mmsc));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"),
                                           "[SMSGW]\r\nSMSAccountingURL=" + peer_.Url("/sms") + "\r\n" + smsgw));
    ReloadMmscSettings();
    ReloadStoreSettings();
    ResetMmsRoutingCaches();
    ResetMmscCachedTexts();
  }
  int Deliver(const std::vector<std::string>& entries, const char* submitter, bool mail = false,
              const std::string& subject = "Hi") {
    std::vector<char*> list;
    for (const std::string& e : entries) {
      char* block = static_cast<char*>(GWmalloc(e.size() + 1));
      memcpy(block, e.c_str(), e.size() + 1);
      list.push_back(block);
    }
    std::vector<uint8_t> pdu = BuildMmsPdu(
        R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
        R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+15550002/TYPE=PLMN"],["Subject",")" +
        subject + R"("],["Content-Type","text/plain"]],"body":"6869"})");
    char error[kDeliverErrorTextSize];
    int r = DeliverMMSMessage(list.data(), static_cast<int>(list.size()), submitter, submitter, "Sender", "127.0.0.1",
                              "test", 7, kStoreName, "id-1", 0, mail ? 1 : 0, pdu.data(), static_cast<int>(pdu.size()),
                              nullptr, error, nullptr, nullptr);
    for (char* block : list) GWfree(block);
    return r;
  }
  // The accounting queries so far, each as "key=value" lines.
  std::vector<std::string> Queries() {
    std::vector<std::string> out;
    for (const std::string& head : peer_.Requests()) out.push_back(QueryOf(head));
    return out;
  }
  // Every file below the data folder whose name matches pattern.
  std::vector<std::string> FilesNamed(const std::string& pattern) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path())) {
      if (e.is_regular_file() && NameMatchesNoCase(e.path().filename().c_str(), pattern.c_str()))
        out.push_back(e.path().string());
    }
    return out;
  }
  // The stored message's header fields, one "name=value" (JSON) a line.
  std::string StoredFields() {
    std::string text;
    testsupport::ReadFileText(dir_.File(std::string("MMSCDATA/") + kStoreName + ".MMS"), &text);
    return Python(
        "import json, sys\n"
        "for n, v in json.load(sys.stdin)['headers']:\n"
        "  print(n + '=' + json.dumps(v))\n",
        {}, ReadMmsPdu(std::vector<uint8_t>(text.begin(), text.end())));
  }

  testsupport::TempDir dir_;
  testsupport::PeerScript peer_;
};

}  // namespace

// An "SMS:" account pays per SMS: a notification of two segments gives two
// lines in its SMS log, two SMSSend events naming the segment files, and
// takes two credits.
TEST_F(NotifyBookingTest, SmsAccountIsChargedPerSegmentFile) {
  Configure("");
  ASSERT_EQ(CreateSMSCreditFile("acct"), 1);
  char credits[kQueueFolderSize];
  ASSERT_EQ(GetSMSCreditFileName("acct", credits, sizeof credits), 1);
  const char ten[4] = {10, 0, 0, 0};
  ASSERT_TRUE(testsupport::WriteFileText(credits, std::string(ten, 4)));
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, "SMS:acct", false, std::string(120, 'S')), 1);

  std::vector<std::string> segments = ListFolder(dir_.File("Q/MMSQ__").c_str(), "SAR-*", EntryKind::Files);
  ASSERT_EQ(segments.size(), 2u);
  std::vector<std::string> queries = Queries();
  ASSERT_EQ(queries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(queries[i].find("Type=SMSSend\nFrom=acct\nTo=+15550002\nMessageID=SAR-"), std::string::npos)
        << queries[i];
  }
  EXPECT_EQ(ChargeSMSCredits("acct", nullptr, 0, 0, 1), 8000);
  std::vector<std::string> logs = FilesNamed("SMS-*.LOG");
  ASSERT_EQ(logs.size(), 1u);
  std::string log;
  ASSERT_TRUE(testsupport::ReadFileText(logs[0], &log));
  size_t lines = 0;
  for (size_t at = log.find("SMSSubmit"); at != std::string::npos; at = log.find("SMSSubmit", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find("0B05040B8423F00003"), std::string::npos) << log;
}

// The push proxy road names the key and "unknown" for an "SMS:" account;
// any other account gets one MMSSend per recipient with the store name; a
// message by mail charges the recipient and reports MMSEMail.
TEST_F(NotifyBookingTest, AccountingEventsOfEachKindOfSubmitter) {
  Configure("[WAPPPG]\r\nURL=http://127.0.0.1:1/pap\r\n");
  struct Case {
    const char* submitter;
    bool mail;
    std::vector<std::string> queries;
  } cases[] = {
      {"SMS:acct", false,
       {"Type=SMSSend\nFrom=acct\nTo=+15550002\nMessageID=unknown\n",
        "Type=SMSSend\nFrom=acct\nTo=+15550003\nMessageID=unknown\n"}},
      {"+15550001", false,
       {"Type=MMSSend\nFrom=+15550001\nTo=+15550002\nMessageID=" + std::string(kStoreName) + "\nSize=",
        "Type=MMSSend\nFrom=+15550001\nTo=+15550003\nMessageID=" + std::string(kStoreName) + "\nSize="}},
      {"localsystem-mmsc", false, {}},
      {"+15550001", true,
       {"Type=MMSEMail\nFrom=+15550001\nTo=+15550002\nMessageID=" + std::string(kStoreName) + "\nSize=",
        "Type=MMSEMail\nFrom=+15550001\nTo=+15550003\nMessageID=" + std::string(kStoreName) + "\nSize="}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(Deliver({"+15550002/TYPE=PLMN", "+15550003/TYPE=PLMN"}, c.submitter, c.mail), 1) << c.submitter;
    std::vector<std::string> queries = Queries();
    ASSERT_EQ(queries.size(), seen + c.queries.size()) << c.submitter;
    for (size_t i = 0; i < c.queries.size(); ++i) {
      EXPECT_EQ(queries[seen + i].substr(0, c.queries[i].size()), c.queries[i]) << c.submitter;
    }
    seen = queries.size();
  }
}

// With the national form on, a message between numbers of the default
// country names them in national form; one foreign phone keeps them all
// international.
TEST_F(NotifyBookingTest, StoredMessageNamesNumbersInNationalForm) {
  Configure("MSISDNHeaderConvertToLocalNumber=Yes\r\nMSISDNHeaderDefaultCountryCode=+44\r\n"
            "MSISDNHeaderLocalPrefix=0\r\n");
  ASSERT_EQ(Deliver({"TO: +447700900002/TYPE=PLMN", "CC: +447700900003/TYPE=PLMN"}, "+447700900001"), 1);
  std::string fields = StoredFields();
  EXPECT_NE(fields.find("From=\"07700900001/TYPE=PLMN\"\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("To=\"07700900002/TYPE=PLMN\"\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("Cc=\"07700900003/TYPE=PLMN\"\n"), std::string::npos) << fields;
  // The phones are still notified at their international numbers.
  std::vector<std::string> sms = ListFolder(dir_.File("Q/MMSQ__").c_str(), "*.req", EntryKind::Files);
  ASSERT_FALSE(sms.empty());
  for (const std::string& name : sms) {
    std::string job;
    ASSERT_TRUE(testsupport::ReadFileText(dir_.File("Q/MMSQ__/" + name), &job));
    EXPECT_NE(job.find("PhoneNumber=+4477009000"), std::string::npos) << job;
  }

  std::filesystem::remove_all(dir_.File("MMSCDATA"));
  ASSERT_EQ(Deliver({"TO: +447700900002/TYPE=PLMN", "TO: +15550009/TYPE=PLMN"}, "+447700900001"), 1);
  fields = StoredFields();
  EXPECT_NE(fields.find("From=\"+447700900001/TYPE=PLMN\"\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("To=\"+447700900002/TYPE=PLMN\"\n"), std::string::npos) << fields;
}

// A call that fails after the stored message and its [Message] section were
// written takes them back, queues no job and charges nobody; the same call
// then succeeds.
TEST_F(NotifyBookingTest, FailedCallLeavesNoStoredMessageAndChargesNothing) {
  Configure("");
  SetMmsDeliveryPhase(MmsRecipientKind::Mail, [](MmsDeliveryCall*) { return 0; });
  std::vector<std::string> entries = {"TO: +15550002/TYPE=PLMN", "TO: someone@example.com"};
  ASSERT_EQ(Deliver(entries, "+15550001"), 0);
  EXPECT_FALSE(testsupport::FileExists(dir_.File(std::string("MMSCDATA/") + kStoreName + ".MMS")));
  EXPECT_FALSE(testsupport::FileExists(dir_.File(std::string("MMSCDATA/") + kStoreName + ".INI")));
  EXPECT_TRUE(ListFolder(dir_.File("Q/MMSQ__").c_str(), "*", EntryKind::Files).empty());

  SetMmsDeliveryPhase(MmsRecipientKind::Mail, [](MmsDeliveryCall*) { return 1; });
  ASSERT_EQ(Deliver(entries, "+15550001"), 1);
  EXPECT_TRUE(testsupport::FileExists(dir_.File(std::string("MMSCDATA/") + kStoreName + ".MMS")));
  std::vector<std::string> queries = Queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].find("Type=MMSSend\nFrom=+15550001\nTo=+15550002\n"), 0u) << queries[0];
}

// The same when the phone's own job cannot be begun (the push proxy queue's
// folder is taken by a file): the stored message and its status file go.
TEST_F(NotifyBookingTest, JobThatCannotBeBegunTakesTheStoredMessageBack) {
  Configure("[WAPPPG]\r\nURL=http://127.0.0.1:1/pap\r\n");
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("OUTPPGQ"), "not a folder"));
  ASSERT_EQ(Deliver({"+15550002/TYPE=PLMN"}, "+15550001"), 0);
  EXPECT_FALSE(testsupport::FileExists(dir_.File(std::string("MMSCDATA/") + kStoreName + ".MMS")));
  EXPECT_FALSE(testsupport::FileExists(dir_.File(std::string("MMSCDATA/") + kStoreName + ".INI")));
  EXPECT_TRUE(peer_.Requests().empty());
}
