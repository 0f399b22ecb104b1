// Status files of stored messages on a fresh data folder: store names, the
// readers, the retrieval mark with its report mail (read by Python's email
// package), replies, and two threads marking one recipient at once.
#include "mmsc/delivery/statusfiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/mmsstatusfile.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

namespace {

// The form of a store name: eight digits, two digits and eight hex digits, parted by slashes.
const char kStore[] = "20261217/09/00C0FFEE";

class StatusFilesTest : public ::testing::Test {
 protected:
  // The data folder and the INI names are set before Configure, which writes those files and
  // reloads from them.
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    sqlSMSCMessageIdCloseAll();
    Configure("");
  }
  // Runs before dir_ is destroyed, so cached texts and open message id stores are let go while the
  // folder still exists.
  void TearDown() override {
    ResetMmsRoutingCaches();
    ResetMmscCachedTexts();
    sqlSMSCMessageIdCloseAll();
  }
  // Rewrites both INI files whole and drops what was cached from the old ones, so a test can call
  // it again midway. The extra lines land in the [MMSC] section.
  void Configure(const std::string& mmsc) {
    ASSERT_TRUE(testsupport::WriteFileText(
        dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.example.com\r\nDomainName=example.com\r\n" + mmsc));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ReloadMmscSettings();
    ReloadStoreSettings();
    ResetMmscCachedTexts();
    ResetMmsRoutingCaches();
  }
  std::string Path() { return dir_.File(std::string("MMSCDATA/") + kStore + ".INI"); }
  void Stored(const std::string& sender, bool report, const std::string& tail) {
    // The subject holds a control character so that the readers and the mails can be checked for
    // the blank that replaces it. The report flag says whether the sender asked for a delivery
    // report.
    ASSERT_EQ(WriteStatusMessageSection(kStore, sender.c_str(), "Hol\x01iday", "orig@peer", "app-s", "app-r", report),
              1);
    MmsStatusTail t;
    std::string line;
    for (size_t i = 0; i < tail.size(); ++i) {
      if (tail[i] != ';') line += tail[i];
      // Splits a list such as "+15550002=Pending;+15550003=Pending" into one entry for each
      // recipient. The last item has no ";" after it, so the end of the text closes it too.
      if (tail[i] == ';' || i + 1 == tail.size()) {
        size_t eq = line.find('=');
        t.Add(MmsStatusList::RecipientStatus, line.substr(0, eq), line.substr(eq + 1));
        line.clear();
      }
    }
    ASSERT_EQ(AppendStatusTail(Path(), t, nullptr), StatusFileResult::Written);
  }
  std::vector<std::string> Mails(const char* folder) {
    return ListFolder(dir_.File(folder).c_str(), "*.RFC", EntryKind::Files);
  }
  testsupport::TempDir dir_;
};

// A leading slash, backslashes and the endings .mms, .wml and .htm are tolerated and taken off,
// while the case of the hex digits is kept. Anything else gives an empty name, including
// "2026121/09/00C0FFEE1", which has the right length but its slashes in the wrong places.
TEST(MmsStoreName, OnlyNamesOfTheStoreNameAFile) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"20261217/09/00C0FFEE", "20261217/09/00C0FFEE"}, {"/20261217/09/00c0ffee.mms", "20261217/09/00c0ffee"},
      {"\\20261217\\09\\00C0FFEE.WML", "20261217/09/00C0FFEE"}, {"20261217/09/00C0FFEE.htm", "20261217/09/00C0FFEE"},
      {"../../../etc/passwd", ""}, {"20261217/09/../C0FFEE", ""}, {"20261217/09/00C0FFEG", ""},
      {"2026121/09/00C0FFEE1", ""}, {"", ""}, {"20261217/09/00C0FFEE.ini", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalMmsStoreName(c.in), c.want) << c.in;
}

TEST_F(StatusFilesTest, ReadersGiveTheirDefaults) {
  EXPECT_EQ(GetRecipientMMSVersion(kStore, "+1"), 0x90);  // no file
  Stored("+15550001/TYPE=PLMN", false, "+1=Pending");
  MmsStatusTail t;
  t.Add(MmsStatusList::MMSVersion, "+1", "1.2");
  t.Add(MmsStatusList::MMSVersion, "+2", "2.0");
  ASSERT_EQ(AppendStatusTail(Path(), t, nullptr), StatusFileResult::Written);
  Configure("DefaultMMSVersion=1.3\r\n");
  // A version is one byte with the top bit set, then the major and the minor number: 1.2 gives
  // 0x80 + 0x10 + 2 = 0x92. For +2 the listed "2.0" is not taken and the configured 1.3 gives
  // 0x93. An unlisted recipient gets 0x90, not the configured version.
  EXPECT_EQ(GetRecipientMMSVersion(kStore, "+1"), 0x92);
  EXPECT_EQ(GetRecipientMMSVersion(kStore, "+2"), 0x93);
  EXPECT_EQ(GetRecipientMMSVersion(kStore, "+3"), 0x90);
  EXPECT_EQ(GetRecipientMMSVersion("../x", "+1"), 0x90);

  char out[kStatusTextSize] = "x";
  // The host after "@" must be this server's HostName, compared without regard to case. For
  // another host, or a name outside the store, the output is set to empty and does not keep the
  // text of the call before.
  GetOriginalMessageID((std::string(kStore) + "@MMSC.example.com").c_str(), out);
  EXPECT_STREQ(out, "orig@peer");
  GetOriginalMessageID((std::string(kStore) + "@other.example.com").c_str(), out);
  EXPECT_STREQ(out, "");
  GetOriginalMessageID("../../MMSC@mmsc.example.com", out);
  EXPECT_STREQ(out, "");
  // The sender is kept without its suffix, the subject without control characters.
  EXPECT_EQ(ReadStatusFileValue(Path(), "Message", "Sender", "", 250), "+15550001");
  EXPECT_EQ(ReadStatusFileValue(Path(), "Message", "Subject", "", 250), "Hol iday");
  // A status file that does not exist receives nothing and is not made.
  EXPECT_EQ(AppendStatusTail(dir_.File("MMSCDATA/20261217/09/00000001.INI"), t, nullptr), StatusFileResult::Missing);
  EXPECT_FALSE(testsupport::FileExists(dir_.File("MMSCDATA/20261217/09/00000001.INI")));
}

TEST_F(StatusFilesTest, RetrievalMarksDeliveredOnceAndQueuesOneReport) {
  Stored("+15550001", true, "+15550002=Pending;+15550003=Pending");
  char sender[kStatusTextSize] = "";
  // The name is given with its .mms ending, as a store name may be, and still finds the same
  // status file.
  MarkRecipientRetrieved((std::string(kStore) + ".mms").c_str(), "+15550002", sender, nullptr);
  EXPECT_EQ(ReadStatusFileValue(Path(), "Recipient Status", "+15550002", "", 250), "Delivered");
  EXPECT_EQ(ReadStatusFileValue(Path(), "Recipient Status", "+15550003", "", 250), "Pending");
  // Only the start is compared, so the sender may be followed by more text.
  EXPECT_EQ(std::string(sender).rfind("+15550001", 0), 0u) << sender;
  std::vector<std::string> mails = Mails("MMSCIN");
  ASSERT_EQ(mails.size(), 1u);
  // The body is cut at the first " on ", because the date and time after it change from run to
  // run.
  std::string out = Python(
      "import email, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
      "for k in m.keys(): print(k)\n"
      "print(m['Subject'])\n"
      "print(m['X-Mms-Message-ID'])\n"
      "print(m['From'])\n"
      "print(m.get_payload().split(' on ')[0])\n",
      {dir_.File("MMSCIN/") + mails[0]});
  // The report quotes the original message id that was stored with the message, not the store
  // name, and it carries the two application id headers because the message was stored with such
  // ids.
  EXPECT_EQ(out,
            "X-Mms-3GPP-MMS-Version\nX-Mms-Message-Type\nX-MMSC-RCPT-TO\nTo\nX-Mms-Message-ID\n"
            "X-Mms-MM-Status-Code\nX-Mms-Status\nX-MMSC-Auth-User\nX-Mms-Applic-ID\nX-Mms-Reply-Applic-ID\n"
            "Date\nSender\nFrom\nSubject\n"
            "Delivered: Hol iday\n\"orig@peer\"\n+15550002\n"
            "The MMS message that you sent to \"+15550002\" with subject \"Hol iday\" was delivered to the "
            "recipient's mobile phone\n");
  // The same retrieval again changes nothing.
  MarkRecipientRetrieved((std::string(kStore) + ".mms").c_str(), "+15550002", sender, nullptr);
  // The status already reads Delivered, so the second retrieval finds no change to make and writes
  // no mail.
  EXPECT_EQ(Mails("MMSCIN").size(), 1u);
  // A recipient that is not listed, and a name outside the store.
  MarkRecipientRetrieved((std::string(kStore) + ".mms").c_str(), "+19999", sender, nullptr);
  MarkRecipientRetrieved("../../MMSC.INI", "+15550003", sender, nullptr);
  EXPECT_EQ(Mails("MMSCIN").size(), 1u);
  EXPECT_EQ(ReadStatusFileValue(Path(), "Recipient Status", "+15550003", "", 250), "Pending");
}

// A report needs both the sender's request and the setting. The first half leaves out the request,
// the second has the request but turns the setting off. The recipient is marked as delivered even
// when no report is due.
TEST_F(StatusFilesTest, NoReportUnlessAskedAndEnabled) {
  Stored("+15550001", false, "+15550002=Pending");
  MarkRecipientRetrieved(kStore, "+15550002", nullptr, nullptr);
  EXPECT_EQ(ReadStatusFileValue(Path(), "Recipient Status", "+15550002", "", 250), "Delivered");
  Configure("EnableDeliveryNotification=No\r\n");
  Stored("+15550001", true, "+15550003=Pending");
  MarkRecipientRetrieved(kStore, "+15550003", nullptr, nullptr);
  EXPECT_TRUE(Mails("MMSCIN").empty());
  // Both mail folders are checked, since this one is where mail to an address with "@" is put.
  EXPECT_TRUE(Mails("MMSCOUT").empty());
}

// Four threads race for one recipient. Exactly one of them may turn Pending into Delivered and
// write the report, so checking and changing the status must be one step.
TEST_F(StatusFilesTest, TwoRetrievalsAtOnceMakeOneReport) {
  Stored("+15550001", true, "+15550002=Pending");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] { MarkRecipientRetrieved(kStore, "+15550002", nullptr, nullptr); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Mails("MMSCIN").size(), 1u);
}

TEST_F(StatusFilesTest, RepliesGoOnlyFromListedRecipients) {
  Stored("someone@example.org", false, "+15550002=Pending");
  // The number is not in the recipient list, so the reply is refused and no mail is written.
  EXPECT_EQ(WriteReplyTextMessage(kStore, "+19999", "hi"), 0);
  EXPECT_TRUE(Mails("MMSCOUT").empty());
  EXPECT_EQ(WriteReplyTextMessage(kStore, "+15550002", "thanks\r\nbye"), 1);
  std::vector<std::string> mails = Mails("MMSCOUT");
  ASSERT_EQ(mails.size(), 1u);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCOUT/") + mails[0], &text));
  // The line break in the reply text is kept, the subject is the stored one with "RE: " before it,
  // and the replying number gets the phone type added.
  EXPECT_EQ(text, "To: someone@example.org\r\nFrom: +15550002/TYPE=PLMN\r\nSubject: RE: Hol iday\r\n\r\nthanks\r\nbye");
  // A sender without "@": the reply goes to the local mail router.
  Stored("+15550001", false, "+15550002=Pending");
  EXPECT_EQ(WriteReplyTextMessage(kStore, "+15550002", "x"), 1);
  mails = Mails("MMSCIN");
  ASSERT_EQ(mails.size(), 1u);
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCIN/") + mails[0], &text));
  // Only the part before From is compared. The bare number is kept in the first header, and To is
  // completed with DomainName, not with HostName.
  EXPECT_EQ(text.substr(0, text.find("From:")), "X-MMSC-RCPT-TO: +15550001\r\nTo: +15550001@example.com\r\n");
}

}  // namespace
