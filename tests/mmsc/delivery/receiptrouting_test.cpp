// Receipt routing and routing overrides through the delivery call, with the
// SQL store on a temporary data folder: reports sent back to the recorded
// sender, acknowledgement routes, the overrides of a service provider's
// account, and the hand-over to the gateway ("~MMSIN") with its receive
// callback to Python's http.server and its report mails read by Python's
// email package.
#include "mmsc/delivery/receiptrouting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/phonenotify.h"
#include "mmsc/delivery/vaspentries.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/binders.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_call_fixture.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

// Each test writes settings and provider files, makes one or more delivery calls, and then reads
// the outcome from the folders: IPNOTIFY for phones, VASPQ for messages queued to a provider,
// MMS-IN and MMSCIN for the hand-over. The folders are not emptied between calls in one test, so
// later counts include earlier results.
class ReceiptRoutingTest : public DeliveryCallTest {
 protected:
  // Phones +15550005 and +15550002 get IP pushes.
  void Configure(const std::string& mmsc = "", const std::string& smsgw = "") {
    // The extra MMSC text stands before the [IPNotify] header, so its keys do not fall into that
    // section. Both phones are listed there so that a delivery to them leaves a job file which
    // PushedPhones can count.
    WriteSettings(mmsc + "[IPNotify]\r\n+15550005=127.0.0.1\r\n+15550002=127.0.0.1\r\n", smsgw);
  }
  // The kind is the folder, VASPIN for a provider's inbound settings or VASPOUT for its outbound
  // ones. The text given must be whole lines, each with its own line end, since it is appended as
  // it stands below [VASP].
  void WriteVaspIni(const std::string& kind, const std::string& name, const std::string& text) {
    std::string path = dir_.File(kind + "/" + name + "/VASP.INI");
    ASSERT_TRUE(CreateDirectoryPath(path.c_str()));
    ASSERT_TRUE(testsupport::WriteFileText(path, "[VASP]\r\n" + text));
  }
  // Every message here is from +15550001, whoever submits it. That is why this number turns up as
  // the recorded sender and as the addressee of the report mails, even when the submitter is a
  // provider's account.
  int Deliver(const std::vector<std::string>& entries, const std::vector<uint8_t>& pdu, const char* submitter,
              const char* message_id) {
    return DeliverEntries(entries, pdu, submitter, "+15550001", message_id);
  }
  // The phone numbers of the IP push jobs.
  std::vector<std::string> PushedPhones() {
    std::vector<std::string> out;
    for (const std::string& n : ListFolder(dir_.File("IPNOTIFY").c_str(), "*.ipn", EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(dir_.File("IPNOTIFY/" + n), &text);
      size_t at = text.find("PhoneNumber=");
      // 12 is the length of "PhoneNumber=". With "PhoneNumber=+15550005" and a line end, the line
      // end lies 21 characters after the start of the key, so 21 - 12 = 9 characters are taken,
      // the number alone.
      out.push_back(text.substr(at + 12, text.find("\r\n", at) - at - 12));
    }
    // Sorted so that the tests do not depend on the order of the job files in the folder.
    // Duplicates stay, because two jobs for one phone are a result the tests check.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives the full text of each control file in folder order, unsorted, so a caller that expects
  // more than one must not rely on positions.
  std::vector<std::string> QueueControls() {
    std::vector<std::string> out;
    for (const std::string& n : ListFolder(dir_.File("VASPQ").c_str(), "*.INI", EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(dir_.File("VASPQ/" + n), &text);
      out.push_back(text);
    }
    return out;
  }
};

// The report names "mid-1", the id under which the tests record a sender beforehand, and the same
// id is passed to the delivery call.
std::vector<uint8_t> DeliveryReport() {
  return BuildMmsPdu(R"({"headers":[["X-Mms-Message-Type","m-delivery-ind"],["X-Mms-MMS-Version","1.2"],)"
                     R"(["Message-ID","mid-1"],["X-Mms-Status","Retrieved"]]})");
}

// The extra text is spliced into a JSON list ahead of Content-Type, so it must be empty or consist
// of whole header pairs that end in a comma, as the delivery report request below does.
std::vector<uint8_t> SendReq(const std::string& extra) {
  return BuildMmsPdu(R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
                     R"(["X-Mms-MMS-Version","1.2"],["From",null],)" +
                     extra + R"(["Content-Type","text/plain"]],"body":"6869"})");
}

}  // namespace

// The prefix ("TO:", "CC:", "D-TO:") is kept and the type is replaced, or added where there is
// none, and an empty entry stays empty. The words for direct, WAP push and SMS push are matched in
// either case; a route such as "acme" is taken as a provider's name, and one with "@" as a mail
// address.
TEST(RouteOverride, EntriesRewrittenForEachKindOfRoute) {
  struct Case {
    const char* route;
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {"Direct", {"TO: +1/TYPE=VASP:a", "CC: +2", "BCC: +3/type=wapp:x", ""},
       {"TO: +1/TYPE=PLMN", "CC: +2/TYPE=PLMN", "BCC: +3/TYPE=PLMN", ""}},
      {"wappush", {"+1/TYPE=PLMN"}, {"+1/TYPE=WAPP"}},
      {"SMSPUSH", {"+1/TYPE=PLMN"}, {"+1/TYPE=SMSP"}},
      {"acme", {"TO: +1/TYPE=PLMN", "D-TO: x@y"}, {"TO: +1/TYPE=VASP:acme", "D-TO: x@y/TYPE=VASP:acme"}},
      // A mail address keeps the first entry only.
      {"box@example.test", {"TO: +1/TYPE=PLMN", "CC: +2/TYPE=PLMN"}, {"TO: box@example.test", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    std::vector<char*> list = GwEntryBlocks(c.in);
    ASSERT_EQ(ApplyRouteOverride(list.data(), static_cast<int>(list.size()), c.route), 1);
    // The texts are read from the list that was passed in, so the override works in place and the
    // number of entries stays the same. With a mail address the second entry becomes empty and is
    // not removed.
    EXPECT_EQ(TakeEntryTexts(list), c.out);
  }
}

TEST(RouteOverride, ReportMailHeaderValuesHoldNoControlCharacters) {
  HandOverReportMail m;
  m.ServiceProvider = true;
  // CR and LF each become a blank, so the text after them stays inside the To value, with two
  // blanks before it, and no Bcc header comes into being. The mail domain is appended after the
  // whole value.
  m.To = "+15550001\r\nBcc: evil@example.test";
  // The tab shows the difference between the two places this value is used: it becomes a blank in
  // From but stays a tab in the body, where it cannot end a header.
  m.Recipient = "+15550002\tx";
  m.MessageID = "id\n1";
  m.Domain = "mmsc.example.com";
  m.MailDate = "Thu, 17 Dec 2026 18:00:00 +0000";
  m.SenderAddress = "system-user@mmsc.example.com";
  m.LongDate = "December 17, 2026";
  m.ShortTime = "18:00";
  std::string text = FormatHandOverReportMail(m);
  // Python lists the headers in the order they stand in the mail, so the comparison also fixes
  // their order and shows that no other header is present.
  std::string view = Python(
      "import email, sys\n"
      "m = email.message_from_string(sys.stdin.read())\n"
      "for k, v in m.items(): print(k + '=' + v)\n"
      "print('body=' + m.get_payload())\n",
      {}, text);
  EXPECT_EQ(view,
            "X-Mms-3GPP-MMS-Version=5.3.0\n"
            "X-Mms-Message-Type=MM4_delivery_report.REQ\n"
            "X-MMSC-RCPT-TO=+15550001  Bcc: evil@example.test\n"
            "To=+15550001  Bcc: evil@example.test@mmsc.example.com\n"
            "X-Mms-Message-ID=\"id 1\"\n"
            "X-Mms-MM-Status-Code=retrieved\n"
            "X-Mms-Status=retrieved\n"
            "X-MMSC-Auth-User=localsystem\n"
            "Date=Thu, 17 Dec 2026 18:00:00 +0000\n"
            "Sender=system-user@mmsc.example.com\n"
            "From=+15550002 x\n"
            "Subject=Message Delivered\n"
            "body=The MMS message that you sent to \"+15550002\tx\" was delivered to the recipient on "
            "December 17, 2026 @ 18:00\n");
}

TEST_F(ReceiptRoutingTest, ANewMessageRecordsItsIdAndSourceAccount) {
  Configure();
  ASSERT_NE(LoadSQLLibrary(), nullptr);
  // The submitter decides the source account: "VASP:acme" is recorded as "acme", while a phone
  // number as submitter leaves the source empty. The sender comes from the message's From number
  // in both cases.
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, SendReq(""), "VASP:acme", "mid-acme"), 1);
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, SendReq(""), "+15550001", "mid-phone"), 1);
  char sender[OXELDB_TEXT_SIZE] = "", source[OXELDB_TEXT_SIZE] = "";
  ASSERT_NE(Oxeldb.sqlMMSLocalIDGet("mid-acme", sender, source), 0);
  EXPECT_STREQ(sender, "+15550001");
  EXPECT_STREQ(source, "acme");
  // The buffer still holds the first answer, now altered, so the empty text expected below can
  // only come from the second lookup writing it.
  source[0] = 'x';
  ASSERT_NE(Oxeldb.sqlMMSLocalIDGet("mid-phone", sender, source), 0);
  EXPECT_STREQ(source, "");
}

TEST_F(ReceiptRoutingTest, AReportGoesToTheRecordedSender) {
  Configure();
  ASSERT_NE(LoadSQLLibrary(), nullptr);
  // The recorded sender +15550005 differs from the recipient in the entry, which makes it visible
  // that the report is redirected. The empty source account means that no provider's
  // acknowledgement route is involved.
  ASSERT_NE(Oxeldb.sqlMMSLocalIDAdd("mid-1", "+15550005", ""), 0);
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, DeliveryReport(), "+15550001", "mid-1"), 1);
  EXPECT_EQ(PushedPhones(), (std::vector<std::string>{"+15550005"}));
  // With two recipients the entries stay as they are.
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN", "TO: +15550002/TYPE=PLMN"}, DeliveryReport(), "+15550001", "mid-1"),
            1);
  // The folder still holds the job of the first report, so the total is one for +15550005 plus two
  // new ones for +15550002.
  EXPECT_EQ(PushedPhones(), (std::vector<std::string>{"+15550002", "+15550002", "+15550005"}));
}

TEST_F(ReceiptRoutingTest, AnAcknowledgementRouteNeedsOutboundSettings) {
  Configure();
  ASSERT_NE(LoadSQLLibrary(), nullptr);
  // The source account recorded with the id leads to VASPIN/acme, and the acknowledgement route is
  // named there.
  ASSERT_NE(Oxeldb.sqlMMSLocalIDAdd("mid-1", "+15550005", "acme"), 0);
  WriteVaspIni("VASPIN", "acme", "MM4AckRoute=ackroute\r\n");
  // No VASPOUT/ackroute: the route is dropped and the report goes to the
  // recorded sender as a phone.
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, DeliveryReport(), "+15550001", "mid-1"), 1);
  EXPECT_EQ(PushedPhones(), (std::vector<std::string>{"+15550005"}));
  EXPECT_TRUE(QueueControls().empty());
  // With its outbound settings the report is queued for that route.
  WriteVaspIni("VASPOUT", "ackroute", "Protocol=MM4\r\n");
  // The outbound settings were written after the first call and no cache was reset, so the route
  // that was dropped then has to be looked up afresh now.
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, DeliveryReport(), "+15550001", "mid-1"), 1);
  std::vector<std::string> controls = QueueControls();
  ASSERT_EQ(controls.size(), 1u);
  // The entry carries both halves of the decision: the number is the recorded sender's and not the
  // +15550002 of the call, and the type is the acknowledgement route.
  EXPECT_NE(controls[0].find("Recip1=+15550005/TYPE=VASP:ackroute\r\n"), std::string::npos) << controls[0];
  // The one push left over from the first report shows that the queued report was not sent to the
  // phone as well.
  EXPECT_EQ(PushedPhones().size(), 1u);
}

TEST_F(ReceiptRoutingTest, AServiceProvidersRoutingMakesEveryEntryAPhone) {
  Configure();
  WriteVaspIni("VASPIN", "acme", "MMSRouting=Direct\r\n");
  // Both entries name a provider "other" that has no settings files here. The routing of the
  // submitting account takes precedence over the type in the entries, so both go out as phone
  // pushes and nothing is queued.
  ASSERT_EQ(Deliver({"TO: +15550005/TYPE=VASP:other", "TO: +15550002/TYPE=VASP:other"}, SendReq(""), "VASP:acme",
                    "mid-2"),
            1);
  EXPECT_EQ(PushedPhones(), (std::vector<std::string>{"+15550002", "+15550005"}));
  EXPECT_TRUE(QueueControls().empty());
}

// "~MMSIN": the message goes to the gateway's inbound MMS folder, the
// receive callback is fetched with the header file's name percent-encoded,
// and each recipient gives one "Message Delivered" mail.
TEST_F(ReceiptRoutingTest, HandOverToTheGatewayCallsBackAndWritesReportMails) {
  testsupport::PeerScript web;
  ASSERT_TRUE(web.Start("http_peer.py"));
  // The peer has to run before this line, since its port is part of the callback URL. The text
  // after the placeholder checks that only the placeholder is replaced and the rest of the query
  // is kept.
  Configure("", "ReceiveMMSCallback=" + web.Url("/plain?file=@@Filename@@&x=1") + "\r\n");
  WriteVaspIni("VASPIN", "acme", "MMSRouting=~mmsin\r\n");
  // Of the three entries, TO and CC each lead to a report mail below, and the D-TO number leads to
  // none. The mails are written because the message asks for a delivery report.
  ASSERT_EQ(Deliver({"TO: +15550005/TYPE=PLMN", "CC: +15550002/TYPE=PLMN", "D-TO: +15550003"},
                    SendReq(R"(["X-Mms-Delivery-Report","Yes"],)"), "VASP:acme", "mid-3"),
            1);
  // No status file and no notification: the gateway has the message.
  EXPECT_FALSE(testsupport::FileExists(dir_.File(std::string("MMSCDATA/") + kStoreName + ".INI")));
  EXPECT_TRUE(PushedPhones().empty());
  std::vector<std::string> headers = ListFolder(dir_.File("MMS-IN").c_str(), "*a.hdr", EntryKind::Files);
  // One header file for the whole message, not one for each recipient, and likewise a single
  // callback.
  ASSERT_EQ(headers.size(), 1u);
  std::vector<std::string> requests = web.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find(" HTTP/")), "GET /plain?file=" + headers[0] + "&x=1")
      << requests[0];
  std::vector<std::string> mails = ListFolder(dir_.File("MMSCIN").c_str(), "*.RFC", EntryKind::Files);
  ASSERT_EQ(mails.size(), 2u);
  std::vector<std::string> seen;
  for (const std::string& n : mails) {
    std::string view = Python(
        "import email, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "print(m['To'], m['X-MMSC-RCPT-TO'], m['From'], m['Subject'], m['X-Mms-Message-ID'], sep='|')\n",
        {dir_.File("MMSCIN/" + n)});
    seen.push_back(TrimEnd(view));
  }
  // The order of the mail files in the folder need not follow the order of the recipients, so the
  // views are sorted before they are compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "+15550001@mmsc.example.com|+15550001|+15550002|Message Delivered|\"mid-3\"",
                      "+15550001@mmsc.example.com|+15550001|+15550005|Message Delivered|\"mid-3\""}));
}

// A route to a local user works like a mail address: the first entry becomes the account's name at
// DomainName and the second is emptied. It needs an existing account with SMTP login enabled.
// Otherwise the entries stay as they were, as if no route had been set.
TEST_F(ReceiptRoutingTest, ALocalUserRouteNamesTheAccountsMailbox) {
  Configure("DomainName=mail.example.com\r\n");
  SMSUserFileHandle handle = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&handle, SMS_GENERIC_READ | SMS_GENERIC_WRITE));
  SMSAccountRecord record{};
  snprintf(record.UserName, sizeof record.UserName, "%s", "boxuser");
  record.EnableSmtpLogin = 1;
  ASSERT_TRUE(SMSAddUser(handle, &record));
  // The same record is used again, with the name and the login flag changed, so the two accounts
  // differ in nothing else.
  snprintf(record.UserName, sizeof record.UserName, "%s", "nobox");
  record.EnableSmtpLogin = 0;
  ASSERT_TRUE(SMSAddUser(handle, &record));
  SMSCloseUserFile(handle);
  struct Case {
    const char* routing;
    std::vector<std::string> out;
  } cases[] = {
      {"LocalUser:boxuser", {"TO: boxuser@mail.example.com", ""}},
      // No SMTP login, or no such account: the route is dropped.
      {"localuser:nobox", {"TO: +15550005/TYPE=PLMN", "TO: +15550002/TYPE=PLMN"}},
      {"localuser:ghost", {"TO: +15550005/TYPE=PLMN", "TO: +15550002/TYPE=PLMN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routing);
    WriteVaspIni("VASPIN", "acme", std::string("MMSRouting=") + c.routing + "\r\n");
    // Each case rewrites the same VASP.INI, so the routing caches are cleared to keep a case from
    // seeing the route of the one before it.
    ResetMmsRoutingCaches();
    std::vector<char*> list = GwEntryBlocks({"TO: +15550005/TYPE=PLMN", "TO: +15550002/TYPE=PLMN"});
    std::vector<uint8_t> pdu = SendReq("");
    MmsDeliveryCall call;
    // The call points into list and pdu and does not own them, so both must outlive it. Count has
    // to match the number of entries in the list.
    call.Recipients = list.data();
    call.Count = 2;
    call.Submitter = "VASP:acme";
    call.From = "+15550001";
    call.Pdu = pdu.data();
    call.PduSize = static_cast<uint32_t>(pdu.size());
    // The result is Continue for a route that is applied and for one that is dropped, so only the
    // entries tell the two apart.
    EXPECT_EQ(ApplyWholeMessageRouting(&call), WholeMessageRouting::Continue);
    EXPECT_EQ(TakeEntryTexts(list), c.out);
  }
}

// Files that cannot be written fail the call instead of being reported as
// delivered.
TEST_F(ReceiptRoutingTest, AHandOverWhoseHeaderFileCannotBeWrittenFails) {
  // A plain file named "blocked" stands where a folder would be needed, so "blocked/in" cannot be
  // created. This works whatever rights the test runs with, unlike a folder with its write
  // permission taken away.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("blocked"), "x"));
  Configure("", "MMSDir=" + dir_.File("blocked/in") + "\r\n");
  WriteVaspIni("VASPIN", "acme", "MMSRouting=~MMSIN\r\n");
  EXPECT_EQ(Deliver({"TO: +15550005/TYPE=PLMN"}, SendReq(""), "VASP:acme", "mid-4"), 0);
}

TEST_F(ReceiptRoutingTest, AHandOverWhoseReportMailCannotBeWrittenFails) {
  Configure();
  // A file where the mail folder belongs.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCIN"), "x"));
  WriteVaspIni("VASPIN", "acme", "MMSRouting=~MMSIN\r\n");
  // The message asks for a delivery report, so a report mail is due, and failing to write it must
  // turn the whole call into a failure.
  EXPECT_EQ(Deliver({"TO: +15550005/TYPE=PLMN"}, SendReq(R"(["X-Mms-Delivery-Report","Yes"],)"), "VASP:acme",
                    "mid-5"),
            0);
  // Without a report asked for, the hand-over succeeds.
  EXPECT_EQ(Deliver({"TO: +15550005/TYPE=PLMN"}, SendReq(""), "VASP:acme", "mid-6"), 1);
}
