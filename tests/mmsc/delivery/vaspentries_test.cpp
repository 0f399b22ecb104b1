// Service-provider queue entries written by the delivery call: the control
// file read by Python's configparser, the message file by tshark's mmse
// dissector and the independent PDU reader, on a fresh data folder.
#include "mmsc/delivery/vaspentries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/phonenotify.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_call_fixture.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

// RecordNamed is handed nothing but the path, so what it collects has to be global. The lock
// covers the hook's appends; the test reads the list without it, after taking the hook off.
std::mutex g_named_mutex;
std::vector<std::string> g_named;
void RecordNamed(const char* path) {
  std::lock_guard<std::mutex> lock(g_named_mutex);
  g_named.push_back(path);
}

// The extra headers are spliced into a JSON array, so each must be a complete name and value pair
// followed by a comma, and an empty string adds none.
std::vector<uint8_t> Pdu(const std::string& type, const std::string& extra_headers) {
  return BuildMmsPdu(R"({"headers":[["X-Mms-Message-Type",")" + type + R"("],)" + extra_headers +
                     R"(["X-Mms-MMS-Version","1.2"],["From",null],["Content-Type","text/plain"]],"body":"6869"})");
}

// The id T1 is there to be replaced: a queued message carries the transaction id that Deliver
// passes instead.
std::vector<uint8_t> SendReq(const std::string& extra_headers) {
  return Pdu("m-send-req", R"(["X-Mms-Transaction-Id","T1"],)" + extra_headers);
}

class VaspEntriesTest : public DeliveryCallTest {
 protected:
  void Configure(const std::string& mmsc) { WriteSettings(mmsc); }
  // The 0x77 turns up in the queued message as X-Mms-Transaction-Id "00000077". The number fixed
  // as the fourth argument is the one the tests find as the sender's address, even where submitter
  // is another number.
  int Deliver(const std::vector<std::string>& entries, const std::vector<uint8_t>& pdu,
              const char* submitter = "+15550001", const char* message_id = "id-1") {
    return DeliverEntries(entries, pdu, submitter, "+15550001", message_id, 0x77);
  }
  // The entries' names (without extension) in the queue, sorted.
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (const std::string& n : ListFolder(dir_.File("VASPQ").c_str(), "*.MMS", EntryKind::Files))
      out.push_back(n.substr(0, n.size() - 4));
    // The tests that split a list compare entries by position, so they rely on later entries
    // having names that sort after earlier ones.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string ControlOf(const std::string& id) { return IniFileView(dir_.File("VASPQ/" + id + ".INI")); }
  std::vector<uint8_t> MessageOf(const std::string& id) {
    // This is an EXPECT because gtest's ASSERT macros need a function that returns void. After a
    // failed read the caller still gets the bytes of whatever text was filled in.
    std::string text;
    EXPECT_TRUE(testsupport::ReadFileText(dir_.File("VASPQ/" + id + ".MMS"), &text));
    return std::vector<uint8_t>(text.begin(), text.end());
  }
};

}  // namespace

// The prefix and the blanks after it are cut off, while the address keeps its route as it was
// written. D-TO entries are left out, as are addresses with another type such as PLMN, and the
// word VASP matches in any case.
TEST(VaspEntries, RouteRecipientsAndBatches) {
  std::string e[] = {"TO: +1/TYPE=VASP:a", "D-TO: +2/TYPE=VASP:a", "CC:  +3/type=vasp:b", "+4/TYPE=PLMN",
                     "BCC: x@y/TYPE=VASP:m"};
  // The call takes plain char pointers into the strings of e, so that array has to outlive it.
  char* list[] = {e[0].data(), e[1].data(), e[2].data(), e[3].data(), e[4].data()};
  std::vector<std::string> r = VaspRouteRecipients(list, 5);
  EXPECT_EQ(r, (std::vector<std::string>{"+1/TYPE=VASP:a", "+3/type=vasp:b", "x@y/TYPE=VASP:m"}));
  std::vector<std::string> five = {"1", "2", "3", "4", "5"};
  auto sizes = [](const std::vector<std::vector<std::string>>& b) {
    std::vector<size_t> s;
    for (const auto& x : b) s.push_back(x.size());
    return s;
  };
  EXPECT_EQ(sizes(SplitVaspRecipients(five, 2)), (std::vector<size_t>{2, 2, 1}));
  // A boundary on the last recipient leaves no empty entry.
  EXPECT_EQ(sizes(SplitVaspRecipients({"1", "2", "3", "4"}, 2)), (std::vector<size_t>{2, 2}));
  // A limit of 0 means no limit: all five go into one batch. An empty list gives no batch at all,
  // so no queue entry would be written without recipients.
  EXPECT_EQ(sizes(SplitVaspRecipients(five, 0)), (std::vector<size_t>{5}));
  EXPECT_TRUE(SplitVaspRecipients({}, 2).empty());
}

// One call serves both kinds of recipient: the PLMN address leads to a stored message under
// MMSCDATA, and the two addresses at the same provider share one queue entry.
TEST_F(VaspEntriesTest, TwoRouteRecipientsAndAPhoneGiveOneEntryAndAStoredMessage) {
  Configure("");
  g_named.clear();
  // The hook is set just around the call, so g_named holds this delivery's files and nothing from
  // other tests.
  SetQueueFilePublishedHook(RecordNamed);
  std::vector<uint8_t> pdu = SendReq(R"(["Subject","Hello"],["X-Mms-Delivery-Report","Yes"],)");
  ASSERT_EQ(Deliver({"TO: +15550007/TYPE=VASP:acme", "TO: +15550002/TYPE=PLMN", "CC: +15550008/TYPE=VASP:acme"},
                    pdu),
            1);
  SetQueueFilePublishedHook(nullptr);
  EXPECT_TRUE(testsupport::FileExists(dir_.File(std::string("MMSCDATA/") + kStoreName + ".MMS")));
  std::vector<std::string> ids = Entries();
  ASSERT_EQ(ids.size(), 1u);
  // The routing id is built from the store name and the host name, not from "id-1". That id
  // appears in the message file below, so the two files of an entry can carry different ids.
  EXPECT_EQ(ControlOf(ids[0]),
            "Routing.MessageID=20261217/15/0A1B2C3D@mmsc.example.com\n"
            "Routing.SenderAddress=+15550001/TYPE=PLMN\n"
            "Recipients.Recip1=+15550007/TYPE=VASP:acme\n"
            "Recipients.Recip2=+15550008/TYPE=VASP:acme\n");
  // The control file is named before the message file.
  std::vector<std::string> order;
  // The stored message may be reported through the same hook, so paths outside the queue folder
  // are passed over. Since the .INI comes first, whoever finds an .MMS file in the queue can count
  // on its control file being there.
  for (const std::string& p : g_named)
    if (p.find("/VASPQ/") != std::string::npos) order.push_back(p.substr(p.size() - 4));
  EXPECT_EQ(order, (std::vector<std::string>{".INI", ".MMS"}));

  std::vector<uint8_t> sent = MessageOf(ids[0]);
  std::string f = MmsPduFieldLines(sent);
  // The whole text is compared, so an extra, missing or reordered header fails the test. The date
  // changes from run to run and is copied out of the result itself; the 5 is the length of
  // "Date=". The provider's route is not shown in the message: +15550007/TYPE=VASP:acme is written
  // as +15550007/TYPE=PLMN. The version falls from the submitted 1.2 to 1.0.
  EXPECT_EQ(f,
            "X-Mms-Message-Type=\"m-send-req\"\n"
            "X-Mms-Transaction-Id=\"00000077\"\n"
            "X-Mms-MMS-Version=\"1.0\"\n"
            "Message-ID=\"id-1\"\n"
            "Date=" + f.substr(f.find("Date=") + 5, f.find('\n', f.find("Date=")) - f.find("Date=") - 5) + "\n"
            "From=\"+15550001/TYPE=PLMN\"\n"
            "To=\"+15550007/TYPE=PLMN\"\n"
            "To=\"+15550002/TYPE=PLMN\"\n"
            "Cc=\"+15550008/TYPE=PLMN\"\n"
            "Subject=\"Hello\"\n"
            "X-Mms-Delivery-Report=\"Yes\"\n"
            "Content-Type=\"text/plain\"\n"
            "body=6869\n");
  // A second, independent reader guards against a mistake that the PDU reader and the writer might
  // share.
  EXPECT_NE(MmsPduTsharkView(sent).find("m-send-req"), std::string::npos);
}

TEST_F(VaspEntriesTest, LongListsSplitIntoEntriesThatEachCarryTheWholeMessage) {
  // With a limit of 2, the five TO recipients fall into batches of 2, 2 and 1, hence three
  // entries. The six D-TO entries raise the number of entries but never appear as a Recip in a
  // control file.
  Configure("MaxRecipsPerMMS=2\r\n");
  std::vector<std::string> entries;
  for (int i = 1; i <= 5; ++i) entries.push_back("TO: +1555000" + std::to_string(i) + "/TYPE=VASP:acme");
  // Eleven entries in all: no To or Cc in the queued message.
  for (int i = 0; i < 6; ++i) entries.push_back("D-TO: +1555009" + std::to_string(i) + "/TYPE=VASP:acme");
  std::vector<uint8_t> pdu = SendReq(R"(["Subject","Hello"],)");
  // A message id that begins with the store name gives way to the store
  // name and host.
  ASSERT_EQ(Deliver(entries, pdu, "+15550001", "20261217/15/0A1B2C3D@elsewhere"), 1);
  std::vector<std::string> ids = Entries();
  ASSERT_EQ(ids.size(), 3u);
  std::vector<std::string> controls;
  for (const std::string& id : ids) controls.push_back(ControlOf(id));
  const char* head =
      "Routing.MessageID=20261217/15/0A1B2C3D@mmsc.example.com\n"
      "Routing.SenderAddress=+15550001/TYPE=PLMN\n";
  EXPECT_EQ(controls[0], std::string(head) + "Recipients.Recip1=+15550001/TYPE=VASP:acme\n"
                                              "Recipients.Recip2=+15550002/TYPE=VASP:acme\n");
  EXPECT_EQ(controls[1], std::string(head) + "Recipients.Recip1=+15550003/TYPE=VASP:acme\n"
                                              "Recipients.Recip2=+15550004/TYPE=VASP:acme\n");
  EXPECT_EQ(controls[2], std::string(head) + "Recipients.Recip1=+15550005/TYPE=VASP:acme\n");
  std::vector<uint8_t> first = MessageOf(ids[0]);
  // The split affects the control files alone: the messages are equal byte for byte, ids and date
  // included.
  EXPECT_EQ(MessageOf(ids[1]), first);
  EXPECT_EQ(MessageOf(ids[2]), first);
  std::string f = MmsPduFieldLines(first);
  EXPECT_NE(f.find("Message-ID=\"20261217/15/0A1B2C3D@mmsc.example.com\""), std::string::npos) << f;
  // The search covers the whole text, so it would find a To header on any line.
  EXPECT_EQ(f.find("To="), std::string::npos) << f;
  EXPECT_NE(f.find("body=6869"), std::string::npos) << f;
  MmsPduTsharkView(first);
}

TEST_F(VaspEntriesTest, NoLimitPutsAllRecipientsIntoOneEntry) {
  Configure("MaxRecipsPerMMS=0\r\n");
  std::vector<std::string> entries;
  for (int i = 1; i <= 5; ++i) entries.push_back("TO: +1555000" + std::to_string(i) + "/TYPE=VASP:acme");
  // The number 0 must reach the splitter as "no limit" and not be replaced by a default; Recip5 in
  // the single control file shows that it does.
  ASSERT_EQ(Deliver(entries, SendReq("")), 1);
  std::vector<std::string> ids = Entries();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ControlOf(ids[0]).find("Recipients.Recip5=+15550005/TYPE=VASP:acme\n"), std::string::npos);
}

TEST_F(VaspEntriesTest, ReportsAreQueuedInTheFormsAServiceProviderReads) {
  Configure("");
  // A delivery report without X-Mms-Status is queued as retrieved.
  std::vector<uint8_t> report = Pdu("m-delivery-ind", R"(["Message-ID","orig-7"],)");
  // The submitter +15550003 differs from the fixed fourth argument +15550001, so the checks can
  // tell which of the two ends up as the sender. An empty message id leaves the routing id to the
  // store and host name, and the reported orig-7 is not used for it.
  ASSERT_EQ(Deliver({"TO: +15550007/TYPE=VASP:acme"}, report, "+15550003", ""), 1);
  std::vector<std::string> ids = Entries();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ControlOf(ids[0]),
            "Routing.MessageID=20261217/15/0A1B2C3D@mmsc.example.com\n"
            "Routing.SenderAddress=+15550001/TYPE=PLMN\n"
            "Recipients.Recip1=+15550007/TYPE=VASP:acme\n");
  std::vector<uint8_t> sent = MessageOf(ids[0]);
  std::string view = MmsPduTsharkView(sent);
  EXPECT_NE(view.find("m-delivery-ind"), std::string::npos) << view;
  std::string f = MmsPduFieldLines(sent);
  EXPECT_NE(f.find("X-Mms-Status=\"Retrieved\""), std::string::npos) << f;
  // To names the phone +15550001, not the provider that the report is queued for. It is written
  // with an explicit charset, which the reader shows as an object instead of a plain string.
  EXPECT_NE(f.find("To={\"charset\": \"utf-8\", \"text\": \"+15550001/TYPE=PLMN\"}"), std::string::npos) << f;
  EXPECT_NE(f.find("X-Mms-MMS-Version=\"1.0\""), std::string::npos) << f;
  // Both files of the first entry are removed so that the next look at the queue finds just the
  // read report.
  std::remove(dir_.File("VASPQ/" + ids[0] + ".MMS").c_str());
  std::remove(dir_.File("VASPQ/" + ids[0] + ".INI").c_str());

  // A read report keeps the reported id and names every To and Cc.
  std::vector<uint8_t> read = Pdu("m-read-rec-ind", R"(["Message-ID","orig-8@peer"],)");
  ASSERT_EQ(Deliver({"TO: +15550007/TYPE=VASP:acme", "CC: a@b.example/TYPE=VASP:mm4"}, read, "+15550003", ""), 1);
  ids = Entries();
  ASSERT_EQ(ids.size(), 1u);
  // Unlike the delivery report above, a read report is routed under the id it reports on.
  EXPECT_NE(ControlOf(ids[0]).find("Routing.MessageID=orig-8@peer\n"), std::string::npos);
  sent = MessageOf(ids[0]);
  view = MmsPduTsharkView(sent);
  // The type changes on the way: it is submitted as m-read-rec-ind, the form a phone sends, and
  // queued as m-read-orig-ind, the form the original sender receives.
  EXPECT_NE(view.find("m-read-orig-ind"), std::string::npos) << view;
  f = MmsPduFieldLines(sent);
  EXPECT_NE(f.find("Message-ID=\"orig-8@peer\""), std::string::npos) << f;
  EXPECT_NE(f.find("To=\"+15550007/TYPE=PLMN\""), std::string::npos) << f;
  // A mail address loses its route altogether, while the phone number gets TYPE=PLMN in its place.
  EXPECT_NE(f.find("Cc=\"a@b.example\""), std::string::npos) << f;
  // The submitted report has no read status, so Read is filled in, much as Retrieved is for a
  // delivery report.
  EXPECT_NE(f.find("X-Mms-Read-Status=\"Read\""), std::string::npos) << f;
  EXPECT_NE(f.find("X-Mms-MMS-Version=\"1.2\""), std::string::npos) << f;
}

TEST_F(VaspEntriesTest, ApplicationIdsOfTheStatusFile) {
  Configure("");
  std::vector<uint8_t> pdu = SendReq(R"(["X-Mms-Applic-ID","app.to"],["X-Mms-Reply-Applic-ID","app.back"],)");
  ASSERT_EQ(Deliver({"TO: +15550007/TYPE=VASP:acme"}, pdu), 1);
  // A status file is written even though the one recipient is a provider and not a phone. It takes
  // the id that the message is meant for, while the reply id is not stored as the sender's, and a
  // message without a subject gets a standard one.
  std::string status = IniFileView(dir_.File(std::string("MMSCDATA/") + kStoreName + ".INI"));
  EXPECT_NE(status.find("Message.RecipApplicID=app.to\n"), std::string::npos) << status;
  EXPECT_EQ(status.find("SenderApplicID"), std::string::npos) << status;
  EXPECT_NE(status.find("Message.Subject=Multimedia Message\n"), std::string::npos) << status;
  // The queued message says it carries application ids.
  std::vector<std::string> ids = Entries();
  ASSERT_EQ(ids.size(), 1u);
  // The first test shows 1.0 for a message without these ids, so it is their presence that raises
  // the version.
  EXPECT_NE(MmsPduFieldLines(MessageOf(ids[0])).find("X-Mms-MMS-Version=\"1.3\""), std::string::npos);
}

TEST_F(VaspEntriesTest, AQueueThatCannotBeWrittenFailsTheCall) {
  Configure("");
  // A plain file stands where the queue's parent folder should be, so "blocked/q" cannot be
  // created. Unlike a folder without write permission, this also fails for root.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("blocked"), "x"));
  ASSERT_TRUE(testsupport::WriteFileText(
      dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=h\r\nEnableBulkVASPQ=No\r\nVASPQDir=" + dir_.File("blocked/q") + "\r\n"));
  // Configure has already had settings written, and MMSC.INI has been replaced since then. Both
  // settings modules are reloaded so that the call sees the new VASPQDir.
  ReloadMmscSettings();
  ReloadStoreSettings();
  EXPECT_EQ(Deliver({"TO: +15550007/TYPE=VASP:acme"}, SendReq("")), 0);
}
