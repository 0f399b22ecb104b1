// Phone notification: the stored m-retrieve-conf and the m-notification-ind
// variants read back by tshark's mmse dissector and the independent PDU
// reader, the message links, the SMS segments of a push, and the whole
// phase through the delivery call on a fresh data folder with each of the
// three roads.
#include "mmsc/delivery/phonenotify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

// Day, hour and eight hex digits; the tests find the day and number again in message ids, links
// and file names under MMSCDATA.
const char kStoreName[] = "20261217/15/0A1B2C3D";

// The extra headers are a piece of JSON put in before Content-Type, so a non-empty piece must end
// with a comma. From is null, so a sender seen in a result comes from the sender argument of the
// call and not from this PDU.
std::vector<uint8_t> SendReq(const std::string& extra_headers) {
  return BuildMmsPdu(R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
                     R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+15550002/TYPE=PLMN"],)" +
                     extra_headers + R"(["Content-Type","text/plain"]],"body":"6869"})");
}

// Wireshark's view of a PDU (fails the test when it marks it malformed).
std::string Tshark(const std::vector<uint8_t>& pdu) {
  testsupport::TempDir dir;
  std::string file = dir.File("pdu.mms");
  EXPECT_TRUE(testsupport::WriteFileText(file, std::string(pdu.begin(), pdu.end())));
  testsupport::ProcessResult c =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", file});
  // An EXPECT, because a fatal ASSERT cannot be used in a function that returns a value. The
  // output is returned even after a failure, and some callers drop it and call this for the check
  // alone.
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  return c.out;
}

// The decoded header list as "name=value" lines (values as JSON).
std::string Fields(const std::vector<uint8_t>& pdu) {
  // Strings come out in quotes and objects with sorted keys, so a whole listing can be compared as
  // text, for instance {"relative": 604800}. Header order is kept, which makes the order part of
  // what is tested.
  return Python(
      "import json, sys\n"
      "d = json.load(sys.stdin)\n"
      "for n, v in d['headers']:\n"
      "  print(n + '=' + json.dumps(v, sort_keys=True))\n"
      "print('body=' + d.get('body', ''))\n",
      {}, ReadMmsPdu(pdu));
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::string s = FromHexText(hex);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The entries are taken by value, giving the call writable strings that live until it returns. The
// recipient count is passed apart from the list, so a test can claim ten recipients while listing
// one.
int Store(const std::vector<uint8_t>& pdu, const PhoneNotifySettings& s, std::vector<std::string> entries,
          uint32_t counted, std::vector<uint8_t>* out) {
  std::vector<char*> list;
  for (std::string& e : entries) list.push_back(e.data());
  return BuildStoredMessage(pdu.data(), static_cast<uint32_t>(pdu.size()), s, 0x1234ABCD, kStoreName,
                            "+15550001/TYPE=PLMN", list.data(), static_cast<int>(list.size()), counted, 1700000000,
                            out);
}

}  // namespace

TEST(PhoneNotify, StoredMessageIsTheRetrieveConfAPhoneIsSent) {
  PhoneNotifySettings s;
  s.HostName = "mmsc.example.com";
  // The low digit is the minor version, so 0x92 is read back as "1.2".
  s.DefaultMMSVersion = 0x92;
  std::vector<uint8_t> pdu = SendReq(R"(["Subject","Hello"],["X-Mms-Delivery-Report","Yes"],)");
  std::vector<uint8_t> stored;
  ASSERT_TRUE(Store(pdu, s, {"TO: +15550002/TYPE=PLMN", "TO: a@b.example", "BCC: +15550009/TYPE=PLMN",
                             "CC: +15550003/TYPE=WAPP:x", "CC: +15550002/TYPE=PLMN"},
                    5, &stored));
  std::string view = Tshark(stored);
  EXPECT_NE(view.find("m-retrieve-conf"), std::string::npos) << view;
  // A recipient given as "TO:" and again as "CC:" is one Cc; Bcc is never
  // shown; push users' suffixes are made phone ones.
  EXPECT_EQ(Fields(stored),
            "X-Mms-Message-Type=\"m-retrieve-conf\"\n"
            "X-Mms-Transaction-Id=\"1234ABCD\"\n"
            "X-Mms-MMS-Version=\"1.2\"\n"
            "Message-ID=\"20261217/15/0A1B2C3D@mmsc.example.com\"\n"
            "Date=1700000000\n"
            "From=\"+15550001/TYPE=PLMN\"\n"
            "To=\"a@b.example\"\n"
            "Cc=\"+15550003/TYPE=PLMN\"\n"
            "Cc=\"+15550002/TYPE=PLMN\"\n"
            "Subject=\"Hello\"\n"
            "X-Mms-Delivery-Report=\"Yes\"\n"
            "Content-Type=\"text/plain\"\n"
            "body=6869\n");

  // Ten counted recipients: no To or Cc; no transaction id when disabled;
  // an empty subject is dropped.
  s.DisableTransactionID = true;
  std::vector<uint8_t> empty_subject = SendReq(R"(["Subject",""],)");
  // The list has one entry, yet the count of 10 is what suppresses the address headers.
  ASSERT_TRUE(Store(empty_subject, s, {"TO: +15550002/TYPE=PLMN"}, 10, &stored));
  // Called for its built-in check that the PDU is still well formed with those headers gone.
  Tshark(stored);
  std::string fields = Fields(stored);
  EXPECT_EQ(fields.find("X-Mms-Transaction-Id"), std::string::npos) << fields;
  EXPECT_EQ(fields.find("To="), std::string::npos) << fields;
  EXPECT_EQ(fields.find("Subject"), std::string::npos) << fields;
}

// Builds the same message for versions 1.0 to 1.3 and checks which headers a version may carry:
// the delivery report from 1.1 on, the priority from 1.2 on. A header sent to too old a version,
// or missing in a newer one, fails the test.
TEST(PhoneNotify, FourNotificationVariantsReadByTshark) {
  PhoneNotifySettings s;
  std::vector<uint8_t> pdu =
      SendReq(R"(["Subject","Hi"],["X-Mms-Priority","High"],["X-Mms-Delivery-Report","Yes"],)");
  const char* const versions[] = {"1.0", "1.1", "1.2", "1.3"};
  for (int v = 0; v < 4; ++v) {
    SCOPED_TRACE(versions[v]);
    // The version octet is 0x90 plus the index, giving 0x90 to 0x93 in step with the names. The
    // 4321 is passed in as the message size and is not the length of this small PDU.
    std::vector<uint8_t> n = BuildNotificationVariant(pdu.data(), static_cast<uint32_t>(pdu.size()), s,
                                                      static_cast<uint8_t>(0x90 + v), 0x1234ABCD,
                                                      "+15550001/TYPE=PLMN", 4321);
    // The built variant stops short of the content location, since that holds the recipient's own
    // id. Appending it here completes the notification; without it the PDU would lack its link.
    std::vector<uint8_t> link = FromHex(ContentLocationHex("http://h/20261217/15/0A1B2C3D.MMS?id=%2b1"));
    n.insert(n.end(), link.begin(), link.end());
    std::string view = Tshark(n);
    EXPECT_NE(view.find("m-notification-ind"), std::string::npos) << view;
    std::string f = Fields(n);
    EXPECT_NE(f.find(std::string("X-Mms-MMS-Version=\"") + versions[v] + "\""), std::string::npos) << f;
    EXPECT_NE(f.find("X-Mms-Transaction-Id=\"1234ABCD\""), std::string::npos) << f;
    EXPECT_NE(f.find("X-Mms-Message-Class=\"Personal\""), std::string::npos) << f;
    EXPECT_NE(f.find("X-Mms-Message-Size=4321"), std::string::npos) << f;
    // The relative expiry is in seconds: 7 * 86400 = 604800, one week.
    EXPECT_NE(f.find("X-Mms-Expiry={\"relative\": 604800}"), std::string::npos) << f;
    EXPECT_NE(f.find("X-Mms-Content-Location=\"http://h/20261217/15/0A1B2C3D.MMS?id=%2b1\""), std::string::npos)
        << f;
    EXPECT_EQ(f.find("X-Mms-Delivery-Report") != std::string::npos, v >= 1) << f;
    EXPECT_EQ(f.find("X-Mms-Priority") != std::string::npos, v >= 2) << f;
  }
  // Short notifications carry neither sender nor subject; compact ones a
  // three-digit transaction id.
  s.ShortMMSNotification = true;
  s.CompactMMSURL = true;
  std::string f = Fields(
      BuildNotificationVariant(pdu.data(), static_cast<uint32_t>(pdu.size()), s, 0x90, 0x1234ABCD, "x", 1));
  EXPECT_EQ(f.find("From"), std::string::npos) << f;
  EXPECT_EQ(f.find("Subject"), std::string::npos) << f;
  // The compact id is the last three digits of 1234ABCD.
  EXPECT_NE(f.find("X-Mms-Transaction-Id=\"BCD\""), std::string::npos) << f;
}

TEST(PhoneNotify, PushHeaderAndLinks) {
  // The argument 2A is the push's transaction number and comes first. The 03 counts the octets
  // that follow it, BE, AF and 84.
  EXPECT_EQ(NotificationPushHeaderHex(0x2A, false), "2A0603BEAF84");
  // The long form spells out the content type as text. Its length octet 22 is 34: 31 characters, a
  // closing zero, and the two octets AF84.
  EXPECT_EQ(NotificationPushHeaderHex(0x01, true),
            "010622" "6170706C69636174696F6E2F766E642E7761702E6D6D732D6D65737361676500" "AF84");
  PhoneNotifySettings s;
  struct Case {
    bool compact;
    int port;
    const char* store;
    const char* key;
    const char* link;
  } cases[] = {
      {true, 80, "20250314/09/0A1B2C3D", "+4470000", "http://h/193E90A1B2C3D?I4470000"},
      {false, 80, "20250314/09/0A1B2C3D", "+4470000", "http://h/20250314/09/0A1B2C3D.MMS?id=%2b4470000"},
      {true, 8080, "20251231/23/FFFFFFFF", "a.b", "http://h:8080/19CVNFFFFFFFF?a%2eb"},
      // Names not of the compact form keep the normal one.
      {true, 80, "30250314/09/0A1B2C3D", "1", "http://h/30250314/09/0A1B2C3D.MMS?id=1"},
  };
  for (const Case& c : cases) {
    s.CompactMMSURL = c.compact;
    s.WebPort = c.port;
    EXPECT_EQ(NotificationMessageLink("h", c.store, c.key, s), c.link);
  }
  // The prefix, the run of spaces after it and the type suffix all go, leaving the bare number
  // that serves as id in the links.
  EXPECT_EQ(NotificationRecipientKey("CC:   +4470000/TYPE=PLMN"), "+4470000");
}

TEST(PhoneNotify, PushTextsBecomeWholeSmsSegments) {
  PhoneNotifySettings s;
  // Two lengths on either side of the limit: 266 digits are 133 octets, which with the 7-octet
  // header fill the 140 octets of an SMS. Two digits more no longer fit.
  std::string t266(266, 'A'), t268(268, 'B');
  auto one = SplitPushText(t266, 0x11, s);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].UDH, "0605040B8423F0");
  EXPECT_EQ(one[0].Data, t266);
  auto two = SplitPushText(t268, 0x11, s);
  ASSERT_EQ(two.size(), 2u);
  // The longer header with its reference takes 12 octets, leaving 128 for data, which is 256
  // digits; the other 12 digits go into the second part.
  EXPECT_EQ(two[0].Data.size(), 256u);
  EXPECT_EQ(two[1].Data.size(), 12u);
  EXPECT_EQ(two[0].UDH, "0B05040B8423F00003110201");
  EXPECT_EQ(two[1].UDH, "0B05040B8423F00003110202");
  s.ConcatRef16Bit = true;
  two = SplitPushText(t268, 0x11, s);
  ASSERT_EQ(two.size(), 2u);
  // The 16-bit reference makes the header 13 octets, so 127 are left, or 254 digits, and 14 remain
  // for the second part.
  EXPECT_EQ(two[0].Data.size(), 254u);
  EXPECT_EQ(two[1].Data.size(), 14u);
  EXPECT_EQ(two[1].UDH, "0C05040B8423F0080400110202");
  // Sent as it is, the one SMS never ends inside a byte.
  s.SendLongMessagesAsIs = true;
  // The 16-bit reference is still switched on here, so this also shows that sending as it is takes
  // precedence over splitting.
  one = SplitPushText(std::string(2000, 'C'), 1, s);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Data.size(), 1022u);
  // An odd length is rounded down: 301 digits become 300, so that the last digit is not half an
  // octet.
  EXPECT_EQ(SplitPushText(std::string(301, 'D'), 1, s)[0].Data.size(), 300u);
}

// Runs the whole delivery call on a fresh data folder, with the real phone phase in place. Which
// road is taken depends on the sections a test hands to Configure; the results are read from the
// queue folders and the status file.
class PhoneNotifyDeliverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    sqlSMSCMessageIdCloseAll();
    UsePhoneNotificationPhase();
  }
  // The phase, the caches and the open message id databases belong to the process, not to the
  // fixture, and would otherwise reach into the next test with a folder that is gone.
  void TearDown() override {
    SetMmsDeliveryPhase(MmsRecipientKind::Phone, nullptr);
    ResetMmsRoutingCaches();
    sqlSMSCMessageIdCloseAll();
  }
  // The text goes right behind the [MMSC] keys. A plain key therefore still belongs to [MMSC],
  // while a text starting with a bracketed name opens a section of its own.
  void Configure(const std::string& sections) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"),
                                           "[MMSC]\r\nHostName=mmsc.example.com\r\nWebPort=8002\r\nNokia3510Compatible=No\r\n" + sections));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ReloadMmscSettings();
    ReloadStoreSettings();
    ResetMmsRoutingCaches();
  }
  // Returns the result instead of asserting it, so the test itself stops when delivery fails. The
  // entries go in as given, with or without a TO: prefix.
  int Deliver(const std::vector<std::string>& entries) {
    std::vector<char*> list;
    for (const std::string& e : entries) {
      char* block = static_cast<char*>(GWmalloc(e.size() + 1));
      memcpy(block, e.c_str(), e.size() + 1);
      list.push_back(block);
    }
    std::vector<uint8_t> pdu = SendReq(R"(["Subject","Hi"],)");
    char error[kDeliverErrorTextSize];
    int r = DeliverMMSMessage(list.data(), static_cast<int>(list.size()), "+15550001", "+15550001/TYPE=PLMN",
                              "Sender", "127.0.0.1", "test", 7, kStoreName, "id-1", 0, 0, pdu.data(),
                              static_cast<int>(pdu.size()), nullptr, error, nullptr, nullptr);
    for (char* block : list) GWfree(block);
    return r;
  }
  // The lines of the only file of a folder.
  std::string OnlyFile(const std::string& folder) {
    std::vector<std::string> names = ListFolder(dir_.File(folder).c_str(), nullptr, EntryKind::Files);
    EXPECT_EQ(names.size(), 1u) << folder;
    std::string text;
    // With no file or several, the count check has already failed, and the empty string makes the
    // checks that follow fail too instead of reading some arbitrary file.
    if (names.size() == 1) testsupport::ReadFileText(dir_.File(folder + "/" + names[0]), &text);
    return text;
  }
  // The notification a job carries, after the prefix, decoded.
  std::string Value(const std::string& text, const std::string& key) {
    // The search text has a line break in front and an equals sign behind, three characters beside
    // the key. A key on the very first line is not found, which does no harm where a section
    // header comes first.
    size_t at = text.find("\r\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 3;
    return text.substr(at, text.find("\r\n", at) - at);
  }
  std::string Status() {
    std::string text;
    testsupport::ReadFileText(dir_.File(std::string("MMSCDATA/") + kStoreName + ".INI"), &text);
    return text;
  }

  testsupport::TempDir dir_;
};

TEST_F(PhoneNotifyDeliverTest, SmsRoadQueuesThePushForTheGateway) {
  // With neither an [IPNotify] entry nor a [WAPPPG] section the notification goes by SMS.
  Configure("");
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}), 1);
  // The stored message is the retrieve-conf.
  std::string stored;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File(std::string("MMSCDATA/") + kStoreName + ".MMS"), &stored));
  EXPECT_NE(Tshark(std::vector<uint8_t>(stored.begin(), stored.end())).find("m-retrieve-conf"), std::string::npos);
  std::string status = Status();
  EXPECT_NE(status.find("Subject=Hi\r\n"), std::string::npos) << status;
  EXPECT_NE(status.find("[Recipient Status]\r\n+15550002=Pending\r\n"), std::string::npos) << status;
  // The push is kept in the status file for this road; the retry pass sends a notification again
  // from this entry.
  EXPECT_NE(status.find("[NotifyPDU]\r\n+15550002="), std::string::npos) << status;
  std::string sms = OnlyFile("Q/MMSQ__");
  EXPECT_NE(sms.find("PhoneNumber=+15550002\r\n"), std::string::npos) << sms;
  EXPECT_NE(sms.find("UDH=0605040B8423F0\r\n"), std::string::npos) << sms;
  EXPECT_NE(sms.find("dcs=F5\r\nBinary=1\r\n"), std::string::npos) << sms;
  // The data is the push: header, then a notification tshark reads.
  std::string data = Value(sms, "Data");
  // The check starts after the two digits of the transaction number, which are not fixed. The
  // notification itself begins at digit 12.
  ASSERT_EQ(data.substr(2, 10), "0603BEAF84") << data;
  std::vector<uint8_t> n = FromHex(data.substr(12));
  std::string f = Fields(n);
  // The link carries the configured port 8002, and the phone's number as id with its plus sign
  // escaped.
  EXPECT_NE(f.find("X-Mms-Content-Location=\"http://mmsc.example.com:8002/20261217/15/0A1B2C3D.MMS?id=%2b15550002\""),
            std::string::npos)
      << f;
  Tshark(n);
}

// A second long notification of the same phone while the first one's
// segments still wait takes another reference, so neither is lost.
TEST_F(PhoneNotifyDeliverTest, SegmentsOfTwoNotificationsNeverShareAName) {
  Configure("");
  for (int round = 0; round < 2; ++round) {
    std::string entry = "TO: +15550002/TYPE=PLMN";
    char* list[] = {entry.data()};
    // The 120-letter subject makes the push too long for one SMS, so a round yields two segments.
    // Both rounds use the same phone and message number 7, the conditions under which equal
    // references could arise.
    std::vector<uint8_t> pdu = SendReq(R"(["Subject",")" + std::string(120, 'S') + R"("],)");
    char store[32];
    snprintf(store, sizeof store, "20261217/15/0A1B2C3%d", round);
    char error[kDeliverErrorTextSize];
    ASSERT_EQ(DeliverMMSMessage(list, 1, "+15550001", "+15550001/TYPE=PLMN", "", "127.0.0.1", "test", 7, store, "",
                                0, 0, pdu.data(), static_cast<int>(pdu.size()), nullptr, error, nullptr, nullptr),
              1);
  }
  std::vector<std::string> names = ListFolder(dir_.File("Q/MMSQ__").c_str(), "SAR-*", EntryKind::Files);
  // Two rounds of two segments. Had the second round used the same reference, its files would have
  // taken the names of the first and two would be left.
  ASSERT_EQ(names.size(), 4u);
}

TEST_F(PhoneNotifyDeliverTest, IpRoadWritesAJobWithTheWholePush) {
  // An entry for this number with an address is what selects the IP road for it.
  Configure("[IPNotify]\r\n+15550002=127.0.0.1\r\n");
  ASSERT_EQ(Deliver({"+15550002/TYPE=PLMN"}), 1);
  std::string job = OnlyFile("IPNOTIFY");
  // The section header with its line break is 12 characters; the thirteenth is the first letter of
  // the first key, so nothing stands between them.
  EXPECT_EQ(job.substr(0, 13), "[IPNotify]\r\nP") << job;
  EXPECT_EQ(Value(job, "PhoneNumber"), "+15550002");
  EXPECT_EQ(Value(job, "OriginalRecipient"), "+15550002");
  EXPECT_EQ(Value(job, "MessageID"), kStoreName);
  std::string data = Value(job, "PushData");
  // Guards the cut below, which needs more than the 12 digits of the push header.
  ASSERT_GT(data.size(), 12u);
  EXPECT_EQ(data.substr(2, 10), "0603BEAF84");
  Tshark(FromHex(data.substr(12)));
  // Unlike the SMS road, this one leaves no push in the status file.
  EXPECT_EQ(Status().find("[NotifyPDU]"), std::string::npos);
}

TEST_F(PhoneNotifyDeliverTest, PushProxyRoadWritesAJobWithoutThePushHeader) {
  Configure("[WAPPPG]\r\nURL=http://127.0.0.1:1/pap\r\n");
  // Two recipients must give two jobs, one file for one phone.
  ASSERT_EQ(Deliver({"+15550002/TYPE=PLMN", "+15550003/TYPE=PLMN"}), 1);
  std::vector<std::string> names = ListFolder(dir_.File("OUTPPGQ").c_str(), "*.req", EntryKind::Files);
  ASSERT_EQ(names.size(), 2u);
  std::string job;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("OUTPPGQ/" + names[0]), &job));
  EXPECT_NE(job.find("ContentType=application/vnd.wap.mms-message\r\n"), std::string::npos) << job;
  EXPECT_NE(job.find("XWapApplicationId=x-wap-application:mms.ua\r\n"), std::string::npos) << job;
  // Decoded from the first digit on: the push header is not part of this job's data, as its
  // content type and application id stand in the job as lines of text.
  std::string view = Tshark(FromHex(Value(job, "Data")));
  EXPECT_NE(view.find("m-notification-ind"), std::string::npos) << view;
}

TEST_F(PhoneNotifyDeliverTest, OnlyExternalPushUsersStoreTheMessageButNotifyNoPhone) {
  Configure("WAPPushToExternalUsers=Yes\r\n");
  SetMmsDeliveryPhase(MmsRecipientKind::ExternalPush, [](MmsDeliveryCall*) { return 1; });
  ASSERT_EQ(Deliver({"+15550002/TYPE=WAPP"}), 1);
  // Taken back here by hand, because TearDown resets the phone phase and not this one.
  SetMmsDeliveryPhase(MmsRecipientKind::ExternalPush, nullptr);
  EXPECT_TRUE(testsupport::FileExists(dir_.File(std::string("MMSCDATA/") + kStoreName + ".MMS")));
  EXPECT_NE(Status().find("[Message]"), std::string::npos);
  // The message itself is recorded, but with no phone among the recipients there is nobody whose
  // fetching would have to be tracked.
  EXPECT_EQ(Status().find("[Recipient Status]"), std::string::npos);
}

// The SMS road end to end: the real oxelhub takes the queued notification
// from its queue and sends it over SMPP to the npm smpp SMSC as a binary
// message to the WAP push port, which reads back as the push.
TEST(PhoneNotifyHub, NotificationReachesTheSmscAsAWapPush) {
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(&smsc));
  std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc.Port());
  HubRun hub;
  hub.WriteIni("Modem1=" + link + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\n",
               "[" + link + "]\r\nUserName=gwuser\r\nPassword=secret\r\nSenderAddress=12345\r\n");
  ASSERT_TRUE(testsupport::WriteFileText(hub.DataFile("MMSC.INI"),
                                         "[MMSC]\r\nHostName=mmsc.example.com\r\nNokia3510Compatible=No\r\n"));
  ASSERT_TRUE(hub.Start());
  // The test process now works on the hub's own data folder, so the SMS that delivery queues lands
  // where the running hub picks it up.
  ASSERT_EQ(SetDataDirectory(hub.data_.c_str()), 1);
  MMSCIniSetFilename(hub.DataFile("MMSC.INI").c_str());
  SMSIniSetFilename(hub.DataFile("SMSGW.INI").c_str());
  ReloadMmscSettings();
  ReloadStoreSettings();
  UsePhoneNotificationPhase();
  std::string entry = "TO: +15550002/TYPE=PLMN";
  char* list[] = {entry.data()};
  std::vector<uint8_t> pdu = SendReq(R"(["Subject","Hi"],)");
  char error[kDeliverErrorTextSize];
  ASSERT_EQ(DeliverMMSMessage(list, 1, "+15550001", "+15550001/TYPE=PLMN", "Sender", "127.0.0.1", "test", 7,
                              kStoreName, "id-1", 0, 0, pdu.data(), static_cast<int>(pdu.size()), nullptr, error,
                              nullptr, nullptr),
            1)
      << error;
  // The notification is already queued by now, and this test has no fixture to reset the phase for
  // it.
  SetMmsDeliveryPhase(MmsRecipientKind::Phone, nullptr);
  ASSERT_TRUE(smsc.WaitFor("RECV submit_sm", 60000)) << smsc.Output();
  // The submit_sm's fields as they stand on the wire.
  std::vector<uint8_t> submit = FromHex(smsc.HexOf("RECV submit_sm"));
  // An SMPP PDU starts with a header of four 4-octet fields, so the body begins at octet 16.
  size_t p = 16;
  // Steps over a text field that ends in a zero octet, and over the zero too. The bound keeps a
  // cut-off PDU from being read past its end.
  auto skip_text = [&] {
    while (p < submit.size() && submit[p]) ++p;
    ++p;
  };
  skip_text();  // service_type
  // Type and numbering plan of the source address, one octet each; the same pair precedes the
  // destination.
  p += 2;
  skip_text();  // source
  p += 2;
  std::string dest(reinterpret_cast<const char*>(&submit[p]));
  skip_text();
  // From here at least ten octets must follow: three fixed ones, two texts of one octet or more,
  // two fixed ones, then the data coding, the default message id and the length.
  ASSERT_LT(p + 9, submit.size());
  uint8_t esm_class = submit[p];
  // Passes the message class octet just read, the protocol id and the priority.
  p += 3;
  skip_text();  // schedule
  skip_text();  // validity
  p += 2;
  uint8_t data_coding = submit[p];
  // The octet between the data coding and the length is the default message id, hence the offset
  // of 2.
  size_t sm_length = submit[p + 2];
  p += 3;
  // The text must end exactly where the PDU does, so the length is right and no optional fields
  // follow.
  ASSERT_EQ(p + sm_length, submit.size());
  std::string msg = Hex(std::string(submit.begin() + static_cast<long>(p), submit.end()));
  EXPECT_NE(dest.find("15550002"), std::string::npos) << dest;
  // This bit says that the text starts with a user data header; without it a phone would take the
  // port numbers for content.
  EXPECT_EQ(esm_class & 0x40, 0x40);
  EXPECT_EQ(data_coding, 0xF5);
  // The user data header to ports 2948 from 9200, then the push.
  ASSERT_EQ(msg.substr(0, 14), "0605040b8423f0") << msg;
  // The user data header takes digits 0 to 13 and the transaction number 14 and 15, so the rest of
  // the push header is at 16 and the notification at 26. Hex writes small letters here, unlike the
  // queue file.
  ASSERT_EQ(msg.substr(16, 10), "0603beaf84") << msg;
  std::vector<uint8_t> notification = FromHex(msg.substr(26));
  EXPECT_NE(Tshark(notification).find("m-notification-ind"), std::string::npos);
  EXPECT_NE(Fields(notification).find("20261217/15/0A1B2C3D.MMS?id=%2b15550002"), std::string::npos);
  EXPECT_EQ(hub.Stop(), 0);
}
