// The inbound mail router: the header pass and its recipient kinds, the
// From rule, the MM4 report rules, the acknowledgement and the copies, and
// passes over MMSCIN with the steps stubbed (what reaches them, what is
// kept, what is not written twice).
#include "mmsc/connections/mailrouter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/mailheaderblock.h"
#include "store/mailqueuefile.h"
#include "store/queuedirs.h"
#include "tests/support/testsupport.h"

namespace {

using Lines = std::vector<std::string>;

// Built in memory, so the header tests need no INI file and no data folder. The relay list is a
// function that knows one host, and the system user is stored in lower case, which lets a test
// that writes Operator show that the match ignores case.
InboundMailSettings Settings() {
  InboundMailSettings s;
  s.DomainName = "mmsc.test";
  s.HostName = "mmsc.example.test";
  s.SystemUsers = {"operator"};
  s.ClientOnRelayList = [](const char* address) { return std::string(address) == "10.0.0.1"; };
  return s;
}

// Runs the header pass alone. The report rules and the sender rules are separate steps, so a test
// sees the values as the header gave them. The text needs its empty line, because that is where
// reading stops.
InboundMailContext Read(const std::string& text) {
  InboundMailContext c;
  ReadInboundMailHeader(MailHeaderLines(text), Settings(), &c);
  return c;
}

// One header with each spelling of a recipient. The order matters: the private lines come first
// and name the system user last, and this is what opens To and Cc for reading. The To after the
// empty line is body text and must add nothing.
TEST(InboundMailHeader, EnvelopeKindsAndTheSystemUser) {
  InboundMailContext c = Read(
      "X-MMSC-RCPT-TO: SMS:+111\r\n"
      "X-MMSC-RCPT-TO: localemail:alice\r\n"
      "X-MMSC-RCPT-TO: REMOTEEMAIL:bob@else.test\r\n"
      "X-MMSC-RCPT-TO: WAPP:+222\r\n"
      "X-MMSC-RCPT-TO: SMSP:+333\r\n"
      "X-MMSC-RCPT-TO: +444/TYPE=IPv4\r\n"
      "X-MMSC-RCPT-TO: +555/TYPE=VASP:partner\r\n"
      "X-MMSC-RCPT-TO: BCC: archive@mmsc.test\r\n"
      "X-MMSC-RCPT-TO: Operator/TYPE=PLMN\r\n"
      "To: +666, \r\n"
      " REMOTEEMAIL:victim@else.test,\r\n"
      " <+777@mmsc.test>\r\n"
      "Cc: SMS:+888\r\n"
      "\r\n"
      "To: +999\r\n");
  // Prefixes match in either case and are cut off. The folded To also holds a REMOTEEMAIL entry
  // and the Cc an SMS one. Neither may show up in these three lists, or a sender could reach the
  // private routes through a public header.
  EXPECT_EQ(c.SmsRecipients, Lines{"+111"});
  EXPECT_EQ(c.LocalUsers, Lines{"alice"});
  EXPECT_EQ(c.RemoteRecipients, Lines{"bob@else.test"});
  // After the system user the To and Cc values are phones only: the
  // private prefixes count on the server's own lines alone.
  EXPECT_EQ(c.MmsRecipients, (Lines{"+222/TYPE=WAPP", "+333/TYPE=SMSP", "+444/TYPE=PLMN", "+555/TYPE=VASP:partner",
                                    "BCC: archive@mmsc.test/TYPE=PLMN", "+666/TYPE=PLMN", "+777@mmsc.test/TYPE=PLMN"}));
  // The system user is a switch, not a recipient: Operator sets this flag and appears in none of
  // the lists above.
  EXPECT_TRUE(c.SystemUserSeen);

  // Without a system user among the private lines, To is not a source of recipients. The two
  // numbers are ignored, and the one private recipient is taken as an MMS recipient with
  // /TYPE=PLMN added, although it looks like a mail address.
  InboundMailContext plain = Read("X-MMSC-RCPT-TO: alice@x.test\r\nTo: +111, +222\r\n\r\n");
  EXPECT_EQ(plain.MmsRecipients, Lines{"alice@x.test/TYPE=PLMN"});
}

TEST(InboundMailHeader, ValuesAndFlags) {
  InboundMailContext c = Read(
      "X-MMSC-Auth-User: VASP:partner\r\n"
      "X-MMSC-ENV-MAIL-FROM: <env@x.test>\r\n"
      "X-Mms-Message-ID: \"20261217.18.0000ABCD\"\r\n"
      "X-Mms-Status: Retrieved\r\n"
      "X-Mms-MM-Status-Code: Expired\r\n"
      "X-Mms-Message-Type: mm4_read_reply_report.req\r\n"
      "X-Mms-Acq-Request: Yes\r\n"
      "Disposition-Notification-To: no\r\n"
      "Sender: Sys <sys@peer.test>\r\n"
      "\r\n");
  // A login that starts with VASP: fills VaspSubmitter, prefix included, and leaves AuthUser
  // empty. Later rules tell a service provider from a mailbox user by which of the two is set.
  EXPECT_EQ(c.VaspSubmitter, "VASP:partner");
  EXPECT_EQ(c.AuthUser, "");
  EXPECT_EQ(c.EnvelopeSender, "env@x.test");
  EXPECT_EQ(c.MessageId, "20261217.18.0000ABCD");
  // Two headers feed this one field. The input gives Retrieved in the first and Expired in the
  // second, and the second stands.
  EXPECT_EQ(c.Status, "Expired");
  EXPECT_TRUE(c.ReadReport);
  // The header is spelt Acq here and Ack in the pass tests below. Both spellings have to raise the
  // flag.
  EXPECT_TRUE(c.AckRequested);
  // The presence of the header counts, not its value: even "no" asks for a report.
  EXPECT_TRUE(c.DeliveryReportRequested);
  EXPECT_EQ(c.Sender, "sys@peer.test");
}

// A From in the MMSC's own domain is cut to the bare number if the mail has a login, came from a
// listed relay host or has no receiving host at all. The first case has an unlisted host and no
// login, so its address stays whole. The last has a login, but joe is no phone number. The second
// case also shows that the domain is compared without regard to case.
TEST(InboundMailHeader, FromBecomesThePhoneOnlyForVouchedMail) {
  struct Case {
    const char* lines;
    const char* from;
  } cases[] = {
      {"X-MMSC-Received-From: 10.9.9.9\r\nFrom: +4470000001@mmsc.test\r\n", "+4470000001@mmsc.test"},
      {"X-MMSC-Received-From: 10.0.0.1\r\nFrom: +4470000001@MMSC.TEST\r\n", "+4470000001"},
      {"X-MMSC-Auth-User: alice\r\nX-MMSC-Received-From: 10.9.9.9\r\nFrom: <4470000001@mmsc.test>\r\n",
       "4470000001"},
      {"From: 4470000001@mmsc.test\r\n", "4470000001"},  // the MMSC's own file
      {"X-MMSC-Auth-User: alice\r\nFrom: joe@mmsc.test\r\n", "joe@mmsc.test"},
  };
  // The cases leave out the empty line that ends a header, so it is added here. The header text is
  // printed on failure to tell the cases apart.
  for (const Case& k : cases) EXPECT_EQ(Read(std::string(k.lines) + "\r\n").From, k.from) << k.lines;
}

TEST(InboundReportRules, ForwardResponses) {
  // Header pass first, then the report rules, with the lookup of the original sender replaced by a
  // stub. The stub notes that it was called, so a test can tell "not found" from "never looked
  // up".
  auto rules = [](const std::string& text, bool* asked) {
    InboundMailContext c = Read(text);
    ApplyInboundReportRules(&c, "mmsc.example.test", [asked](const std::string& store, std::string* sender) {
      *asked = true;
      // The lookup receives the store name with slashes, not the dotted id from the header, so the
      // id must have been converted and cut at the @ before this call.
      if (store != "20261217/18/0000ABCD") return false;
      *sender = "+4470000009/TYPE=PLMN";
      return true;
    });
    return c;
  };
  bool asked = false;
  // A positive answer to a forward ends here. Even the recipient named in the header is dropped,
  // no report is made and the sender lookup is not called.
  InboundMailContext ok = rules(
      "X-MMSC-RCPT-TO: +111\r\nX-Mms-Message-Type: MM4_forward.RES\r\nX-Mms-Transaction-ID: t-p4470000001\r\n"
      "X-Mms-Message-ID: 20261217.18.0000ABCD@mmsc.example.test.x3\r\nX-Mms-Request-Status-Code: Ok\r\n\r\n",
      &asked);
  EXPECT_TRUE(ok.MmsRecipients.empty());
  EXPECT_FALSE(ok.DeliveryReport);
  EXPECT_FALSE(asked);

  // A refusal is turned into a delivery report for the original sender. The mail names no
  // recipient, so the one expected below can only come from the lookup.
  InboundMailContext refused = rules(
      "X-Mms-Message-Type: MM4_forward.RES\r\nX-Mms-Transaction-ID: t-p4470000001\r\n"
      "X-Mms-Message-ID: 20261217.18.0000ABCD@mmsc.example.test.x3\r\n"
      "X-Mms-Request-Status-Code: Error-service-denied\r\n\r\n",
      &asked);
  // The dots of the store name become slashes and the trailing .x3 is dropped:
  // 20261217.18.0000ABCD with its host and .x3 becomes 20261217/18/0000ABCD with the host alone.
  EXPECT_EQ(refused.MessageId, "20261217/18/0000ABCD@mmsc.example.test");
  EXPECT_TRUE(refused.DeliveryReport);
  EXPECT_EQ(refused.Status, "Rejected");
  EXPECT_EQ(refused.MmsRecipients, Lines{"+4470000009/TYPE=PLMN"});
  // The number comes from the transaction id: the digits after "-p" in t-p4470000001, with a plus
  // in front.
  EXPECT_EQ(refused.From, "+4470000001");

  // An id that is no store name opens no status file.
  asked = false;
  InboundMailContext path = rules(
      "X-Mms-Message-Type: MM4_forward.RES\r\nX-Mms-Transaction-ID: t-p1\r\n"
      "X-Mms-Message-ID: ../../MMSC@mmsc.example.test\r\nX-Mms-Request-Status-Code: Error\r\n\r\n",
      &asked);
  // The refused case set the flag, so it was cleared before this one. The id has the right host
  // but no date, hour and number, so it is dropped before the lookup and leaves no recipient.
  EXPECT_FALSE(asked);
  EXPECT_TRUE(path.MmsRecipients.empty());

  // A delivery report without a request header keeps its id as received.
  InboundMailContext report = rules(
      "X-Mms-Message-Type: MM4_delivery_report.REQ\r\nX-Mms-Message-ID: 20261217.18.0000ABCD@mmsc.example.test.x1\r\n\r\n",
      &asked);
  // Unlike the id of a forward response, this one keeps its dots and its .x1 ending.
  EXPECT_EQ(report.MessageId, "20261217.18.0000ABCD@mmsc.example.test.x1");
  EXPECT_TRUE(report.DeliveryReport);
}

TEST(InboundAcknowledgement, TypesAddressesAndStatus) {
  InboundAckRoute route;
  route.SystemSender = "system-user@mmsc.test";
  InboundMailContext c;
  c.MessageType = "MM4_read_reply_report.REQ";
  c.OriginatorSystem = "peer.test";
  c.TransactionId = "t1";
  // The whole text is compared, which fixes the order of the lines too. REQ becomes RES, and an
  // originator system without an @ gets system-user in front. The number 0xAB is written as eight
  // hex digits, 000000AB. With no relay host in the route there is no route line, and the version
  // is the default one.
  EXPECT_EQ(FormatInboundAcknowledgement(c, route, "mmsc.example.test", "DATE", 0xAB, false),
            "X-Mms-3GPP-MMS-Version: 5.3.0\r\n"
            "X-Mms-Message-Type: MM4_read_reply_report.RES\r\n"
            "Date: DATE\r\n"
            "To: system-user@peer.test\r\n"
            "Sender: system-user@mmsc.test\r\n"
            "From: system-user@mmsc.test\r\n"
            "X-Mms-Transaction-ID: \"t1\"\r\n"
            "X-Mms-Request-Status-Code: Ok\r\n"
            "Subject: MM4 Acknowledgement\r\n"
            "Message-ID: 000000AB@mmsc.example.test\r\n"
            "\r\n");
  // A message type that is no MM4 request is answered as a forward, MM4_forward.RES. The
  // originator system now holds an @ and is used unchanged.
  c.MessageType = "m-delivery-ind";
  c.OriginatorSystem = "ops@peer.test";
  c.Circular = true;
  route.RelayHost = "10.1.1.1";
  route.RouteName = "back";
  route.Version = "6.3.0";
  std::string text = FormatInboundAcknowledgement(c, route, "mmsc.example.test", "DATE", 1, true);
  // The route line has to come first. The 48 characters compared are 23 for the header name and
  // blank, 17 for the host, one comma and 7 of the relay host, so they stop just before its last
  // digit.
  EXPECT_EQ(text.substr(0, 48), "X-MMSC-MM4-Route-Info: mmsc.example.test,10.1.1.");
  EXPECT_NE(text.find("X-Mms-3GPP-MMS-Version: 6.3.0\r\nX-Mms-Message-Type: MM4_forward.RES\r\n"), std::string::npos);
  EXPECT_NE(text.find("To: ops@peer.test\r\n"), std::string::npos);
  // The last argument marks the failure, and the Circular flag chooses the text that explains it.
  // A failure without that flag gives a different text, as the pass test for acknowledgements
  // shows.
  EXPECT_NE(text.find("X-Mms-Request-Status-Code: Error-unspecified\r\n"
                      "X-Mms-Status-Text: Recipient is not local, circular routing\r\n"),
            std::string::npos);
}

TEST(InboundCopies, RemoteAndMailboxCopiesLeaveThePrivateLinesOut) {
  const std::string mail =
      "Received: from a [10.0.0.9] (<x@y>) by h; DATE\r\n"
      "X-MMSC-RCPT-TO: REMOTEEMAIL:bob@else.test\r\n"
      "X-MMSC-Received-From: 10.0.0.9\r\n"
      "Subject: hi\r\n"
      "\r\n"
      "X-MMSC-Body: stays\r\n.dot\r\n";
  // The recipients come from the list and not from the mail, one line each, placed before
  // everything else. Removal of private lines ends at the empty line, so X-MMSC-Body survives as
  // body text. The body line with a leading dot is copied as it is.
  EXPECT_EQ(FormatRemoteMailCopy({"bob@else.test", "c@d.test"}, mail),
            "X-MMSCSMTP-RCPT-TO: bob@else.test\r\nX-MMSCSMTP-RCPT-TO: c@d.test\r\n"
            "Received: from a [10.0.0.9] (<x@y>) by h; DATE\r\nSubject: hi\r\n\r\n"
            "X-MMSC-Body: stays\r\n.dot\r\n");
  // The mailbox copy doubles a dot at the start of a line, .dot to ..dot, which the remote copy
  // does not do. With a null second argument the remaining header lines stay unchanged.
  EXPECT_EQ(FormatMailboxCopy(mail, nullptr),
            "Received: from a [10.0.0.9] (<x@y>) by h; DATE\r\nSubject: hi\r\n\r\nX-MMSC-Body: stays\r\n..dot\r\n");
}

TEST(InboundIds, MM7FormsBecomeStoreNames) {
  // Two conversions in one: -x40x- is the hex form of @, and the dots of the store name turn into
  // slashes.
  EXPECT_EQ(MM7IdToLocalId("20261217.18.0000ABCD-x40x-mmsc"), "20261217/18/0000ABCD@mmsc");
  // The date part has seven digits instead of eight, so this is no store name and the dots stay.
  EXPECT_EQ(MM7IdToLocalId("2026121.18.0000ABCD"), "2026121.18.0000ABCD");
  // 2F is hex for a slash and is replaced. ZZ is not hex, so that group stays as text.
  EXPECT_EQ(MM7IdToLocalId("a-x2Fx-b-xZZx-"), "a/b-xZZx-");
}

// Passes over a data folder with the steps stubbed.
class InboundMailPass : public ::testing::Test {
 protected:
  // The order counts. Open store connections are closed before the data folder changes, and the
  // INI files are written before the settings are reloaded from them. The debug log is switched on
  // because tests read it, and the fake clock lets a minute pass without waiting.
  void SetUp() override {
    sqlSMSCMessageIdCloseAll();
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"),
                                           "[MMSC]\r\nHostName=mmsc.example.test\r\nDomainName=mmsc.test\r\n"));
    ReloadMmscSettings();
    ResetMmscCachedTexts();
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    SetClockSource(&clock_);
  }
  // Steps, clock source, debug flag and log file are process-wide and would leak into the next
  // test. Steps set by a test hold references to its local variables, so they are removed here.
  void TearDown() override {
    SetInboundMailSteps(nullptr);
    SetClockSource(nullptr);
    sqlSMSCMessageIdCloseAll();
    Runtime.Debug = false;
    CloseDebugLog();
    ResetMmscCachedTexts();
  }
  std::string Queue(const std::string& text) {
    char path[260] = "";
    EXPECT_EQ(WriteMailQueueFile("MMSCIN", text, path), 1);
    return path;
  }
  // Returns bare names, so callers put the folder in front again before they read a file.
  Lines Files(const std::string& folder, const char* pattern = "*") const {
    return ListFolder(dir_.File(folder).c_str(), pattern, EntryKind::Files);
  }
  std::string DebugText() const {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &text);
    return text;
  }
  // A gateway account with a mailbox.
  static bool AddMailbox(const char* name) {
    // The handle is closed whether or not the account was added. The result is false both when the
    // store cannot be opened and when the add fails.
    SMSUserFileHandle h = nullptr;
    if (!SMSOpenUserFile(&h, SMS_GENERIC_READ | SMS_GENERIC_WRITE)) return false;
    SMSAccountRecord account{};
    std::snprintf(account.UserName, sizeof account.UserName, "%s", name);
    account.EnableSmtpLogin = 1;
    bool added = SMSAddUser(h, &account) != 0;
    SMSCloseUserFile(h);
    return added;
  }
  // The search resumes one character after each hit, so overlapping hits would count as well.
  size_t Count(const std::string& text, const std::string& what) const {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  testsupport::TempDir dir_;
  FakeClock clock_;
};

// No steps are set at first, so the MMS recipient cannot be served and the mail is kept with a
// control file beside it. The remote recipient is served in the first pass, and the control file
// must stop later passes from doing that again.
TEST_F(InboundMailPass, KeptMailWaitsAMinuteAndWritesItsCopiesOnce) {
  Queue("X-MMSC-RCPT-TO: +4470000001/TYPE=PLMN\r\nX-MMSC-RCPT-TO: REMOTEEMAIL:bob@else.test\r\n"
        "X-MMSC-Received-From: 10.0.0.9\r\nSubject: hi\r\n\r\nbody\r\n");
  RunInboundMailPass();
  EXPECT_EQ(Files("MMSCIN", "*.RFC").size(), 1u);
  EXPECT_EQ(Files("MMSCIN", "*.INI").size(), 1u);
  EXPECT_EQ(Files("MMSCOUT").size(), 1u);
  // The passes run at 0, 30 and 61 seconds. The second comes too early and the third is past the
  // minute, yet there is still one remote copy and one "not handled yet" line in the log.
  clock_.Advance(30000);
  RunInboundMailPass();
  clock_.Advance(31000);
  RunInboundMailPass();
  EXPECT_EQ(Files("MMSCOUT").size(), 1u);
  EXPECT_EQ(Count(DebugText(), "not handled yet"), 1u) << DebugText();

  // Once the steps are there the file goes; the copy is not written again,
  // and the scratch files a failed pass left are gone before the steps run.
  std::string stem = Files("MMSCIN", "*.RFC")[0];
  // Cuts the four characters of .RFC. The scratch names are built from what remains.
  stem.resize(stem.size() - 4);
  // The path ends in the name of a file, and the call creates the folders above it. That is why
  // part.txt can be written as a file two lines further down.
  ASSERT_EQ(CreateDirectoryPath(dir_.File("MMSCIN/DECODE/" + stem + "/part.txt").c_str()), 1);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCIN/DECODE/" + stem + ".HDR"), "old"));
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCIN/DECODE/" + stem + "/part.txt"), "old"));
  std::vector<InboundMailContext> seen;
  // The checks run inside the step, the one moment that shows the old scratch files were cleared
  // before the steps and not after them.
  SetInboundMailSteps([&seen, this, stem](InboundMailContext* c) {
    EXPECT_FALSE(PathIsFile(dir_.File("MMSCIN/DECODE/" + stem + ".HDR").c_str()));
    EXPECT_FALSE(PathIsFolder(dir_.File("MMSCIN/DECODE/" + stem).c_str()));
    seen.push_back(*c);
    return InboundMmsOutcome::Delivered;
  });
  // The last pass was at 61 seconds, so another 61 makes the file due again.
  clock_.Advance(61000);
  RunInboundMailPass();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].MmsRecipients, Lines{"+4470000001/TYPE=PLMN"});
  EXPECT_TRUE(Files("MMSCIN", "*.RFC").empty());
  EXPECT_TRUE(Files("MMSCIN", "*.INI").empty());
  EXPECT_EQ(Files("MMSCOUT").size(), 1u);
}

TEST_F(InboundMailPass, AcknowledgementAndMailboxCopy) {
  ASSERT_TRUE(AddMailbox("alice"));
  // Failed is a final result, unlike missing steps: the mail leaves MMSCIN and the failure is told
  // in the acknowledgement. The mailbox copy is still delivered.
  SetInboundMailSteps([](InboundMailContext*) { return InboundMmsOutcome::Failed; });
  Queue("X-MMSC-RCPT-TO: +4470000001\r\nX-MMSC-RCPT-TO: LOCALEMAIL:alice\r\n"
        "X-MMSC-ENV-MAIL-FROM: <peer@other.test>\r\nX-Mms-Message-Type: MM4_forward.REQ\r\n"
        "X-Mms-Ack-Request: Yes\r\nX-Mms-Transaction-ID: \"tx-1\"\r\nSubject: hi\r\n\r\nbody\r\n");
  RunInboundMailPass();
  EXPECT_TRUE(Files("MMSCIN").empty());
  Lines acks = Files("MMSCACK");
  ASSERT_EQ(acks.size(), 1u);
  std::string ack;
  testsupport::ReadFileText(dir_.File("MMSCACK/" + acks[0]), &ack);
  EXPECT_NE(ack.find("X-Mms-Message-Type: MM4_forward.RES\r\n"), std::string::npos) << ack;
  // The request names no originator system, so the acknowledgement goes to the envelope sender,
  // without its angle brackets.
  EXPECT_NE(ack.find("To: peer@other.test\r\n"), std::string::npos) << ack;
  EXPECT_NE(ack.find("X-Mms-Status-Text: Unknown error occurred processing message\r\n"), std::string::npos) << ack;
  std::string box = GetUserMMSQDir("alice");
  Lines copies = ListFolder(box.c_str(), "*.RFC", EntryKind::Files);
  ASSERT_EQ(copies.size(), 1u);
  std::string copy;
  testsupport::ReadFileText(box + copies[0], &copy);
  // Covers all private lines at once, the envelope sender and the recipients included.
  EXPECT_EQ(copy.find("X-MMSC"), std::string::npos) << copy;
  EXPECT_NE(copy.find("Subject: hi\r\n\r\nbody\r\n"), std::string::npos) << copy;
}

TEST_F(InboundMailPass, AFileHeldElsewhereWaitsForTheNextPass) {
  std::string path = Queue("X-MMSC-RCPT-TO: REMOTEEMAIL:bob@else.test\r\n\r\nbody\r\n");
  FileClaim claim;
  // The test holds the file through the same claim the router uses, which stands in for another
  // worker that is busy with it.
  ASSERT_EQ(ClaimFile(path.c_str(), O_RDWR, &claim), ClaimOk);
  RunInboundMailPass();
  // One file means that no control file was written either: a file that cannot be claimed is
  // passed over, not marked as tried.
  EXPECT_EQ(Files("MMSCIN").size(), 1u);
  EXPECT_TRUE(Files("MMSCOUT").empty());
  ReleaseClaim(&claim);
  // The clock has not moved, so a held file does not have to wait the minute that a kept one does.
  RunInboundMailPass();
  EXPECT_TRUE(Files("MMSCIN").empty());
  EXPECT_EQ(Files("MMSCOUT").size(), 1u);
}

TEST_F(InboundMailPass, CircularRoutingGuardsTheAcknowledgementRoute) {
  ASSERT_EQ(CreateDirectoryPath(dir_.File("VASPIN/partner/VASP.INI").c_str()), 1);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPIN/partner/VASP.INI"), "[VASP]\r\nMM4AckRoute=back\r\n"));
  // The route settings are cached, so the cache is dropped to make the new VASP.INI count.
  ResetMmsRoutingCaches();
  // The partner's acknowledgement route is "back", and one recipient on that route is enough, in
  // whatever case it is written. The next two lines show that "backup" is no match, since whole
  // names are compared, and that mail without a submitter is never circular.
  EXPECT_TRUE(CheckCircularRouting("VASP:partner", {"+1/TYPE=PLMN", "+2/TYPE=VASP:BACK"}));
  EXPECT_FALSE(CheckCircularRouting("VASP:partner", {"+2/TYPE=VASP:backup"}));
  EXPECT_FALSE(CheckCircularRouting("", {"+2/TYPE=VASP:back"}));
}

TEST_F(InboundMailPass, SenderRulesReachTheSteps) {
  ASSERT_EQ(CreateDirectoryPath(dir_.File("VASPIN/partner/VASP.INI").c_str()), 1);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPIN/partner/VASP.INI"),
                                         "[VASP]\r\nPassword=pw\r\nAllowSMTP=Yes\r\nForceSenderAddress=Yes\r\n"
                                         "SenderAddress=+4471234\r\n"));
  SMSUserFileHandle h = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&h, SMS_GENERIC_READ | SMS_GENERIC_WRITE));
  SMSAccountRecord account{};
  std::snprintf(account.UserName, sizeof account.UserName, "bob");
  std::snprintf(account.ForcedSenderAddress, sizeof account.ForcedSenderAddress, "+4475555");
  ASSERT_TRUE(SMSAddUser(h, &account));
  SMSCloseUserFile(h);
  std::vector<InboundMailContext> seen;
  // Keeps a copy of each context for the checks below and leaves scratch files as real steps
  // would, so the clean-up after the steps has something to work on.
  SetInboundMailSteps([&seen, this](InboundMailContext* c) {
    seen.push_back(*c);
    // The steps' scratch files: those of SMS-only mail go after the steps.
    std::string stem = c->MailPath.substr(c->MailPath.rfind('/') + 1);
    stem.resize(stem.size() - 4);
    EXPECT_EQ(CreateDirectoryPath(dir_.File("MMSCIN/DECODE/" + stem + "/p.txt").c_str()), 1);
    EXPECT_TRUE(testsupport::WriteFileText(dir_.File("MMSCIN/DECODE/" + stem + ".HDR"), "h"));
    return InboundMmsOutcome::NoMessage;
  });
  // The two mails cover both sources of a forced sender: the VASP.INI of a service provider and
  // the account record of a login user. Both came from outside with a foreign From that has to be
  // replaced.
  Queue("X-MMSC-RCPT-TO: +4470000001/TYPE=PLMN\r\nX-MMSC-Auth-User: VASP:partner\r\n"
        "X-MMSC-Received-From: 10.0.0.9\r\nFrom: news@vasp.test\r\n\r\nbody\r\n");
  Queue("X-MMSC-RCPT-TO: SMS:+4470000002\r\nX-MMSC-Auth-User: bob\r\n"
        "X-MMSC-Received-From: 10.0.0.9\r\nFrom: bob@mail.test\r\n\r\nbody\r\n");
  RunInboundMailPass();
  ASSERT_EQ(seen.size(), 2u);
  // The order in which a pass takes the two files is not assumed. They are told apart by
  // VaspSubmitter.
  for (const InboundMailContext& c : seen) {
    if (!c.VaspSubmitter.empty()) {
      EXPECT_EQ(c.From, "+4471234");
      EXPECT_EQ(c.MmsRecipients, Lines{"+4470000001/TYPE=PLMN"});
    } else {
      EXPECT_EQ(c.From, "+4475555");
      EXPECT_EQ(c.SenderOverride, "+4475555");
      EXPECT_EQ(c.SmsRecipients, Lines{"+4470000002"});
    }
  }
  // No compiled message: no acknowledgement, and the files are done.
  EXPECT_TRUE(Files("MMSCIN").empty());
  // Both mails left scratch files, but one set remains, that of the mail with an MMS recipient.
  EXPECT_EQ(Files("MMSCIN/DECODE", "*.HDR").size(), 1u);
  EXPECT_EQ(ListFolder(dir_.File("MMSCIN/DECODE").c_str(), "*", EntryKind::Folders).size(), 1u);
  EXPECT_TRUE(Files("MMSCACK").empty());
}

TEST_F(InboundMailPass, DisplayNamesLearntFromALoginNameBareSendersInMailboxes) {
  ASSERT_TRUE(AddMailbox("alice"));
  // alice writes to Bob under his name; a client without a login teaches nothing.
  Queue("X-MMSC-RCPT-TO: REMOTEEMAIL:bob@else.test\r\nX-MMSC-Auth-User: alice\r\n"
        "To: \"Bob Smith\" <bob@else.test>, \r\n carol@else.test (carol)\r\n\r\nhi\r\n");
  Queue("X-MMSC-RCPT-TO: REMOTEEMAIL:dave@else.test\r\nTo: Dave <dave@else.test>\r\n\r\nhi\r\n");
  // This pass has to finish first, because the names learnt from To lines here are what the next
  // three mails are checked against.
  RunInboundMailPass();
  Queue("X-MMSC-RCPT-TO: LOCALEMAIL:alice\r\nFrom: bob@else.test\r\nSubject: one\r\n\r\nx\r\n");
  Queue("X-MMSC-RCPT-TO: LOCALEMAIL:alice\r\nFrom: dave <dave@else.test>\r\nSubject: two\r\n\r\nx\r\n");
  Queue("X-MMSC-RCPT-TO: LOCALEMAIL:alice\r\nFrom: Robert <bob@else.test>\r\nSubject: three\r\n\r\nx\r\n");
  RunInboundMailPass();
  std::string box = GetUserMMSQDir("alice");
  std::string all;
  // The order of the copies does not matter, so they are joined into one text. Each check ties a
  // From to the Subject after it, which keeps the three mails apart.
  for (const std::string& name : ListFolder(box.c_str(), "*.RFC", EntryKind::Files)) {
    std::string copy;
    testsupport::ReadFileText(box + name, &copy);
    all += copy;
  }
  // The learnt name is added in brackets after the bare address. The third mail brings its own
  // name, Robert, and keeps it although Bob Smith is known for that address.
  EXPECT_NE(all.find("From: bob@else.test (Bob Smith)\r\nSubject: one"), std::string::npos) << all;
  EXPECT_NE(all.find("From: dave <dave@else.test>\r\nSubject: two"), std::string::npos) << all;
  EXPECT_NE(all.find("From: Robert <bob@else.test>\r\nSubject: three"), std::string::npos) << all;
}

TEST_F(InboundMailPass, AcknowledgementRoutes) {
  ASSERT_EQ(CreateDirectoryPath(dir_.File("VASPIN/partner/VASP.INI").c_str()), 1);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPIN/partner/VASP.INI"), "[VASP]\r\nMM4AckRoute=back\r\n"));
  ASSERT_EQ(CreateDirectoryPath(dir_.File("VASPOUT/back/VASP.INI").c_str()), 1);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPOUT/back/VASP.INI"),
                                         "[VASP]\r\nServer=peer.example:2525\r\nUserName=u\r\nPassword=secret\r\n"
                                         "MM7Version=6.3.0\r\nMMSOriginatorSystem=mm4@mmsc.test\r\n"));
  // Replaces the INI file from SetUp, hence the reload below. It adds the switch for answering the
  // source host and the system user that signs when no route gives a sender.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.example.test\r\n"
                                                                "DomainName=mmsc.test\r\nMM4AckToSourceIP=Yes\r\n"
                                                                "SystemUser1=mmsc-system\r\n"));
  ReloadMmscSettings();
  ResetMmsRoutingCaches();
  SetInboundMailSteps([](InboundMailContext*) { return InboundMmsOutcome::Delivered; });
  // Has no empty line at its end, so each use can add header lines before it closes the header.
  const std::string request =
      "X-MMSC-RCPT-TO: +4470000001/TYPE=PLMN\r\nX-MMSC-Received-From: 10.7.7.7\r\n"
      "X-Mms-Message-Type: MM4_forward.REQ\r\nX-Mms-Ack-Request: Yes\r\n"
      "X-Mms-Originator-System: system-user@peer.example\r\n";
  Queue(request + "X-MMSC-Auth-User: VASP:partner\r\n\r\nbody\r\n");
  RunInboundMailPass();
  Lines acks = Files("MMSCACK");
  ASSERT_EQ(acks.size(), 1u);
  std::string ack;
  testsupport::ReadFileText(dir_.File("MMSCACK/" + acks[0]), &ack);
  // The partner's MM4AckRoute names the route "back", and that folder under VASPOUT supplies the
  // server, the version and the sender. The line gives our host, the server and the route name.
  EXPECT_EQ(ack.find("X-MMSC-MM4-Route-Info: mmsc.example.test,peer.example:2525,back\r\n"), 0u) << ack;
  EXPECT_NE(ack.find("X-Mms-3GPP-MMS-Version: 6.3.0\r\n"), std::string::npos) << ack;
  EXPECT_NE(ack.find("From: mm4@mmsc.test\r\n"), std::string::npos) << ack;
  EXPECT_NE(ack.find("To: system-user@peer.example\r\n"), std::string::npos) << ack;
  // The file names the route and not its login, so the password stays in VASP.INI.
  EXPECT_EQ(ack.find("secret"), std::string::npos) << ack;
  // Removed so that the count of one below refers to the second acknowledgement.
  unlink(dir_.File("MMSCACK/" + acks[0]).c_str());

  // Without a route the acknowledgement goes back to the sending host.
  Queue(request + "\r\nbody\r\n");
  RunInboundMailPass();
  acks = Files("MMSCACK");
  ASSERT_EQ(acks.size(), 1u);
  testsupport::ReadFileText(dir_.File("MMSCACK/" + acks[0]), &ack);
  // No third field this time, because there is no route to name. The host is the one the request
  // was received from, and the version falls back to the default.
  EXPECT_EQ(ack.find("X-MMSC-MM4-Route-Info: mmsc.example.test,10.7.7.7\r\nX-Mms-3GPP-MMS-Version: 5.3.0\r\n"), 0u)
      << ack;
  EXPECT_NE(ack.find("From: mmsc-system@mmsc.test\r\n"), std::string::npos) << ack;
}

}  // namespace
