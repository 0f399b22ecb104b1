// Delivery and read reports to phones through the delivery call on a fresh
// data folder: the pushed PDUs read back by tshark's mmse dissector and the
// independent PDU reader, the stored read-report message of an MMS 1.0
// phone and its own status file read by Python's configparser.
#include "mmsc/delivery/phonereports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/phonenotify.h"
#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_call_fixture.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

// The headers argument is a JSON fragment spliced in before the closing From pair, so each pair in
// it must end with a comma. With "" the array still closes properly, as the version pair already
// brings its own comma.
std::vector<uint8_t> Report(const std::string& type, const std::string& headers) {
  return BuildMmsPdu(R"({"headers":[["X-Mms-Message-Type",")" + type + R"("],["X-Mms-MMS-Version","1.2"],)" +
                     headers + R"(["From",null]]})");
}

// FromHexText hands back a string holding raw bytes; copying by iterators keeps zero bytes, which
// PDUs use as text terminators.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::string s = FromHexText(hex);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Each test writes settings with Configure, adds users where the phone's MMS version matters, runs
// one or more deliveries and then reads back the job files left in the data folder.
class PhoneReportsTest : public DeliveryCallTest {
 protected:
  // Phones +15550002 and +15550003 get IP pushes, so each job holds its
  // whole push.
  void Configure(const std::string& mmsc = "") {
    // Extra settings go in ahead of the [IPNotify] header, so they must end with CRLF; otherwise
    // the header would run on from their last line and the two phones would lose their IP push
    // entries.
    WriteSettings("Nokia3510Compatible=No\r\nDefaultMMSVersion=1.2\r\n" + mmsc +
                  "[IPNotify]\r\n+15550002=127.0.0.1\r\n+15550003=127.0.0.1\r\n");
  }
  // The version is the MMS header byte: high bit set, major number in the next three bits, minor
  // in the low four. So 0x90 is 1.0 and 0x92 is 0x80 + 0x10 + 2, that is 1.2.
  void AddUser(const char* number, uint8_t version) {
    MmscUserRecord r{};
    snprintf(r.PhoneNumber, sizeof r.PhoneNumber, "%s", number);
    r.VersionMarker = MMSC_USER_VERSION_MARKER;
    r.MMSVersion = version;
    ASSERT_EQ(MMSCAddUser(&r), 1);
  }
  int Deliver(const std::vector<std::string>& entries, const std::vector<uint8_t>& pdu, const char* from,
              const char* message_id) {
    // The fixed +15550009 is the address that shows up as the report's From when a test passes an
    // empty from.
    return DeliverEntries(entries, pdu, "+15550009", from, message_id);
  }
  // The pushes of the IP jobs, in name order.
  std::vector<std::string> Pushes() {
    std::vector<std::string> names = ListFolder(dir_.File("IPNOTIFY").c_str(), "*.ipn", EntryKind::Files);
    // Sorting by name makes the result independent of the order in which the folder is listed.
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& n : names) {
      std::string text;
      testsupport::ReadFileText(dir_.File("IPNOTIFY/" + n), &text);
      // Holds for reports and also for the notification that stands in for a read report on a 1.0
      // phone.
      EXPECT_EQ(text.find("MessageID="), std::string::npos) << text;
      size_t at = text.find("PushData=");
      // Nine is the length of "PushData=". For "PushData=AB" starting at 0 the line end is found
      // at 11, and 11 - 0 - 9 leaves the two digits. A job without the line adds an empty string,
      // so the result still has one entry per job file.
      out.push_back(at == std::string::npos ? "" : text.substr(at + 9, text.find("\r\n", at) - at - 9));
    }
    return out;
  }
  void WriteReportedStatus(const std::string& subject) {
    ASSERT_TRUE(CreateDirectoryPath(dir_.File("MMSCDATA/20261201/10/00000001.INI").c_str()));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCDATA/20261201/10/00000001.INI"),
                                           "[Message]\r\nSender=+15550002\r\nSubject=" + subject + "\r\n"));
  }
};

}  // namespace

TEST_F(PhoneReportsTest, DeliveryReportCarriesTheStoreNameAndTheReportedParty) {
  Configure();
  std::vector<uint8_t> report = Report("m-delivery-ind", R"(["X-Mms-Status","Retrieved"],)");
  // The message id is left empty here, which makes the report fall back to the store name joined
  // to the host name. The from number is the party reported on and comes out in the To field.
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN", "TO: +15550003/TYPE=PLMN"}, report, "+4470000", ""), 1);
  std::vector<std::string> pushes = Pushes();
  ASSERT_EQ(pushes.size(), 2u);
  // One transaction id per phone.
  EXPECT_NE(pushes[0].substr(0, 2), pushes[1].substr(0, 2));
  for (const std::string& push : pushes) {
    // The first two digits are the transaction id. Then come 06 for a WSP push, 03 for the length
    // of the headers and the three header bytes, so the MMS PDU starts at digit 12.
    ASSERT_EQ(push.substr(2, 10), "0603BEAF84") << push;
    std::vector<uint8_t> pdu = FromHex(push.substr(12));
    EXPECT_NE(MmsPduTsharkView(pdu).find("m-delivery-ind"), std::string::npos);
    std::string f = MmsPduFieldLines(pdu);
    EXPECT_NE(f.find("X-Mms-MMS-Version=\"1.2\""), std::string::npos) << f;
    EXPECT_NE(f.find("Message-ID=\"20261217/15/0A1B2C3D@mmsc.example.com\""), std::string::npos) << f;
    EXPECT_NE(f.find("To=\"+4470000/TYPE=PLMN\""), std::string::npos) << f;
    EXPECT_NE(f.find("X-Mms-Status=\"Retrieved\""), std::string::npos) << f;
  }
  // The report names the store name alone in the books.
  MmsDeliveryCall call;
  call.Kind = MmsMessageKind::DeliveryReport;
  call.StoreName = kStoreName;
  EXPECT_EQ(ReportReference(&call, "mmsc.example.com"), kStoreName);
  // The service's own host is cut off without regard to case; a foreign host, as in abc@peer
  // below, stays because the id belongs to another system.
  call.MessageID = "abc@MMSC.example.com";
  EXPECT_EQ(ReportReference(&call, "mmsc.example.com"), "abc");
  call.MessageID = "abc@peer";
  EXPECT_EQ(ReportReference(&call, "mmsc.example.com"), "abc@peer");
}

TEST_F(PhoneReportsTest, ReadReportForAPhoneOfVersion12) {
  Configure();
  AddUser("+15550002", 0x92);
  // The incoming m-read-rec-ind must leave as m-read-orig-ind, the form a 1.2 phone understands.
  // No read status is given, which exercises the default.
  std::vector<uint8_t> report = Report("m-read-rec-ind", R"(["Message-ID","20261201/10/00000001@mmsc.example.com"],)");
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, report, "+15550004", "20261201/10/00000001@mmsc.example.com"), 1);
  std::vector<std::string> pushes = Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  ASSERT_EQ(pushes[0].substr(2, 10), "0603BEAF84") << pushes[0];
  std::vector<uint8_t> pdu = FromHex(pushes[0].substr(12));
  EXPECT_NE(MmsPduTsharkView(pdu).find("m-read-orig-ind"), std::string::npos);
  std::string f = MmsPduFieldLines(pdu);
  EXPECT_NE(f.find("Message-ID=\"20261201/10/00000001@mmsc.example.com\""), std::string::npos) << f;
  // Unlike a delivery report, To names the phone receiving the report, and From names the one who
  // read the message.
  EXPECT_NE(f.find("To=\"+15550002/TYPE=PLMN\""), std::string::npos) << f;
  EXPECT_NE(f.find("From=\"+15550004/TYPE=PLMN\""), std::string::npos) << f;
  // Read when the report said nothing.
  EXPECT_NE(f.find("X-Mms-Read-Status=\"Read\""), std::string::npos) << f;
}

TEST_F(PhoneReportsTest, ReadReportForAPhoneOfVersion10BecomesAStoredMessage) {
  Configure();
  AddUser("+15550002", 0x90);
  WriteReportedStatus("Holiday");
  // Two subjects are in play: "Hi" from the report goes into the notification, while "Holiday"
  // from the reported message's status file goes into the stored text. The id-9 passed to the call
  // plays no part in finding that file.
  std::vector<uint8_t> report = Report("m-read-rec-ind",
                                       R"(["Message-ID","20261201/10/00000001@mmsc.example.com"],["Subject","Hi"],)");
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, report, "+15550004", "id-9"), 1);
  std::vector<std::string> pushes = Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  std::vector<uint8_t> n = FromHex(pushes[0].substr(12));
  EXPECT_NE(MmsPduTsharkView(n).find("m-notification-ind"), std::string::npos);
  std::string f = MmsPduFieldLines(n);
  EXPECT_NE(f.find("X-Mms-Message-Size=500"), std::string::npos) << f;
  EXPECT_NE(f.find("X-Mms-Message-Class=\"Auto\""), std::string::npos) << f;
  EXPECT_NE(f.find("Subject=\"Hi\""), std::string::npos) << f;
  const std::string location = "X-Mms-Content-Location=\"http://mmsc.example.com:8002/";
  size_t at = f.find(location);
  ASSERT_NE(at, std::string::npos) << f;
  // The link names the new stored message.
  std::string link = f.substr(at + location.size());
  // A store name is date, hour and eight hex digits with two slashes: 8 + 1 + 2 + 1 + 8 = 20
  // characters.
  std::string store = link.substr(0, link.find(".MMS"));
  ASSERT_EQ(store.size(), 20u) << link;
  std::string stored_text;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCDATA/" + store + ".MMS"), &stored_text));
  std::vector<uint8_t> stored(stored_text.begin(), stored_text.end());
  EXPECT_NE(MmsPduTsharkView(stored).find("m-retrieve-conf"), std::string::npos);
  std::string s = MmsPduFieldLines(stored);
  EXPECT_NE(s.find("Subject=\"Read: Holiday\""), std::string::npos) << s;
  // The stored message carries an id made from its own store name, not the id of the message that
  // was read.
  EXPECT_NE(s.find("Message-ID=\"" + store + "@mmsc.example.com\""), std::string::npos) << s;
  EXPECT_NE(s.find("To=\"+15550002/TYPE=PLMN\""), std::string::npos) << s;
  // The reader prints JSON, so the line break is matched as a literal backslash sequence. The
  // closing quote is left out because more text may follow.
  EXPECT_NE(s.find("\"data\": \"Message read:  Holiday\\r\\n"), std::string::npos) << s;
  // Its own status file lets it be retrieved and marked delivered.
  std::string status = IniFileView(dir_.File("MMSCDATA/" + store + ".INI"));
  EXPECT_NE(status.find("Message.Subject=Read: Holiday\n"), std::string::npos) << status;
  EXPECT_NE(status.find("Recipient Status.+15550002=Pending\n"), std::string::npos) << status;
  EXPECT_NE(status.find("Recipient MMS Version.+15550002=1.0\n"), std::string::npos) << status;
}

// Report PDUs from outside: whatever their Message-ID, nothing is read or
// written outside the store.
TEST_F(PhoneReportsTest, MessageIdsThatNameNoStoredMessageReadNothing) {
  Configure();
  AddUser("+15550002", 0x90);
  // The file sits beside the store folder, so "../secret" followed from MMSCDATA would reach it.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("secret.INI"), "[Message]\r\nSubject=leaked\r\n"));
  const std::string ids[] = {"../../secret", "../secret@mmsc.example.com", std::string(1000, 'A'), "", "x"};
  for (const std::string& id : ids) {
    // An empty id leaves the header out altogether, covering a report with no Message-ID.
    std::string headers = id.empty() ? "" : R"(["Message-ID",")" + id + R"("],)";
    std::vector<uint8_t> report = Report("m-read-rec-ind", headers);
    EXPECT_EQ(ReportedMessageSubject(report.data(), static_cast<uint32_t>(report.size())), "");
    // An unusable id costs only the subject; the phone still gets its message, which is why five
    // ids give five pushes at the end.
    ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, report, "+15550004", ""), 1);
  }
  // Two-byte fields (a code and an empty text) count as absent.
  const uint8_t two_byte[] = {0x8C, 0x87, 0x8D, 0x92, 0x8B, 0x00, 0x85, 0x00, 0x89, 0x01, 0x81};
  EXPECT_EQ(ReportedMessageSubject(two_byte, sizeof two_byte), "");
  // No stored message took the subject of the file outside the store.
  EXPECT_EQ(Python("import os, sys\n"
                   "for root, _, files in os.walk(sys.argv[1]):\n"
                   "  for f in files:\n"
                   "    p = os.path.join(root, f)\n"
                   "    if f != 'secret.INI' and b'leaked' in open(p, 'rb').read(): print(p)\n",
                   {dir_.Path()}),
            "");
  EXPECT_EQ(Pushes().size(), 5u);
}

TEST_F(PhoneReportsTest, ReportsToExternalPushUsersAloneProduceNothing) {
  Configure("WAPPushToExternalUsers=Yes\r\n");
  std::vector<uint8_t> report = Report("m-delivery-ind", "");
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=WAPP"}, report, "+4470000", "id"), 1);
  EXPECT_TRUE(Pushes().empty());
  // EntryKind::Any counts folders too, so not even an empty gateway queue folder may appear.
  EXPECT_TRUE(ListFolder(dir_.File("Q").c_str(), "*", EntryKind::Any).empty());
}

// A read-report message that cannot be stored fails the call rather than
// being reported as delivered.
TEST_F(PhoneReportsTest, AReadReportMessageThatCannotBeStoredFails) {
  // A plain file stands where DataDir needs a folder, so nothing below it can be created.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("blocked"), "x"));
  Configure("DataDir=" + dir_.File("blocked/store") + "\r\n");
  AddUser("+15550002", 0x90);
  std::vector<uint8_t> report = Report("m-read-rec-ind", R"(["Message-ID","x@y"],)");
  EXPECT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, report, "+15550004", ""), 0);
  // No notification may go out either, as its link would name a message that was never stored.
  EXPECT_TRUE(Pushes().empty());
}

// Phones of the default country read sender and recipient in national form.
TEST_F(PhoneReportsTest, ReadReportNamesNationalNumbersWhenAsked) {
  Configure("MSISDNHeaderConvertToLocalNumber=Yes\r\nMSISDNHeaderDefaultCountryCode=1\r\n"
            "MSISDNHeaderLocalPrefix=0\r\n");
  AddUser("+15550002", 0x92);
  std::vector<uint8_t> report = Report("m-read-rec-ind", R"(["Message-ID","abc@peer"],)");
  // With from empty, the sender is +15550009. Country code 1 is dropped and prefix 0 put in front,
  // giving 05550009, and +15550002 likewise becomes 05550002.
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, report, "", ""), 1);
  std::vector<std::string> pushes = Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  std::string f = MmsPduFieldLines(FromHex(pushes[0].substr(12)));
  EXPECT_NE(f.find("To=\"05550002/TYPE=PLMN\""), std::string::npos) << f;
  EXPECT_NE(f.find("From=\"05550009/TYPE=PLMN\""), std::string::npos) << f;
}

// A phone without a push proxy or IP push gets its report as binary SMS
// through the gateway's queue; reports leave no lines for notification
// retries.
TEST_F(PhoneReportsTest, DeliveryReportBySmsThroughTheGateway) {
  Configure();
  std::vector<uint8_t> report = Report("m-delivery-ind", R"(["X-Mms-Status","Rejected"],)");
  ASSERT_EQ(Deliver({"TO: +15550004/TYPE=PLMN"}, report, "+4470000", "id-5"), 1);
  std::vector<std::string> names = ListFolder(dir_.File("Q/MMSQ__").c_str(), "*", EntryKind::Files);
  ASSERT_EQ(names.size(), 1u);
  std::string sms;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("Q/MMSQ__/" + names[0]), &sms));
  EXPECT_NE(sms.find("PhoneNumber=+15550004\r\n"), std::string::npos) << sms;
  // Six header bytes follow: element 05 of length 04 holds the destination port 0B84, which is
  // 2948 for WAP push, and the source port 23F0, which is 9200.
  EXPECT_NE(sms.find("UDH=0605040B8423F0\r\n"), std::string::npos) << sms;
  size_t at = sms.find("\r\nData=");
  ASSERT_NE(at, std::string::npos);
  // The leading CRLF in the search ties Data= to the start of a line, and seven skips both. The
  // end search must start after them, or it would find that same CRLF again.
  std::string data = sms.substr(at + 7, sms.find("\r\n", at + 7) - at - 7);
  ASSERT_EQ(data.substr(2, 10), "0603BEAF84") << data;
  std::string f = MmsPduFieldLines(FromHex(data.substr(12)));
  // A message id handed to the call is used unchanged, without the store name or host.
  EXPECT_NE(f.find("Message-ID=\"id-5\""), std::string::npos) << f;
  EXPECT_NE(f.find("X-Mms-Status=\"Rejected\""), std::string::npos) << f;
  EXPECT_FALSE(testsupport::FileExists(dir_.File(std::string("MMSCDATA/") + kStoreName + ".INI")));
}
