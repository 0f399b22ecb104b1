// The compile-and-deliver step of mail to MMS: hand-written header files and
// part files in a temporary MMSCIN, compiled by the real oxelpack; the
// delivered PDU read by tests/peers/mms_pdu.py and by Wireshark's mmse
// dissector; delivery seen through the delivery engine's phases. Also
// FixMMSHeader over a table of PDUs, and the router's handling of mail that
// gives no compiled message (BAD folder, acknowledgement, alert).
#include "mmsc/connections/mailtommsdeliver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/connections/mailtommsfix.h"
#include "mmsc/connections/newstorename.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/mailqueuefile.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using Lines = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the delivery engine was handed.
struct Delivered {
  Lines Recipients;
  std::string Submitter, From, FullName, ClientInfo, SubmittedBy, StoreName, MessageID, SMSSender;
  bool MailOrigin = false;
  uint32_t Number = 0;
  std::vector<uint8_t> Pdu;
};
// Filled by RecordingPhase, which the engine calls as a plain function pointer, so the record has
// to live outside the fixture. SetUp empties it, and tests that loop over cases empty it again
// before each delivery so that index 0 is the current one.
std::vector<Delivered> g_delivered;

// Stands in for the real delivery of every recipient kind: SetUp registers this one function for
// each kind, so a call with mixed recipients can reach it more than once. The store name tells a
// repeat from a new message, and only the last record is compared. Returning 1 reports success to
// the engine.
int RecordingPhase(MmsDeliveryCall* call) {
  // One record per call, whichever kinds it has.
  if (!g_delivered.empty() && g_delivered.back().StoreName == call->StoreName) return 1;
  Delivered d;
  for (int i = 0; i < call->Count; ++i) d.Recipients.push_back(call->Recipients[i]);
  d.Submitter = call->Submitter;
  d.From = call->From;
  d.FullName = call->FullName;
  d.ClientInfo = call->ClientInfo;
  d.SubmittedBy = call->SubmittedBy;
  d.StoreName = call->StoreName;
  d.MessageID = call->MessageID;
  // A null sender is recorded as "(none)" so that a test can tell it from an empty string, and so
  // that no std::string is built from a null pointer.
  d.SMSSender = call->SMSSender ? call->SMSSender : "(none)";
  d.MailOrigin = call->MailOrigin;
  d.Number = call->MessageNumber;
  // The octets are copied out, so the tests can parse the PDU after the step has returned and its
  // scratch files are gone.
  d.Pdu.assign(call->Pdu, call->Pdu + call->PduSize);
  g_delivered.push_back(d);
  return 1;
}

// An m-send-req as a phone sends it, without a Date.
std::vector<uint8_t> SendReq(bool with_date) {
  // With with_date set, a Date of 1700000000 goes in ahead of From; otherwise the field is absent
  // and the step has to supply one. The two values lie far enough apart from the fake clock's
  // 1800000000 to show which source a delivered Date came from.
  std::string date = with_date ? R"(["Date",1700000000],)" : "";
  return BuildMmsPdu(R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","t1"],)"
                     R"(["X-Mms-MMS-Version","1.2"],)" + date +
                     R"(["From",null],["To","+4470000009/TYPE=PLMN"],["Subject","attached"],)"
                     R"(["Content-Type","text/plain"]],"body":"6869"})");
}

class MailMmsDeliver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before the data directory moves to this test's folder, and again in TearDown, so that
    // no message id database stays open from one test's directory into the next.
    sqlSMSCMessageIdCloseAll();
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    // The alert recipient set here is the address that the BAD folder test later looks for in
    // MMSCOUT.
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\nAlertEMailRecip=ops@mmsc.test\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"),
                                           "[MMSC]\r\nHostName=mmsc.example.test\r\nDomainName=mmsc.test\r\n"));
    // Settings, cached texts and routing caches are process-wide. They are refreshed only after
    // both INI files are written, since an earlier reload would not see this test's values.
    ReloadMmscSettings();
    ResetMmscCachedTexts();
    ResetMmsRoutingCaches();
    // Many checks look for lines in the debug log, so debugging has to be on and the log has to
    // point into the temporary directory before a step runs.
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    SetClockSource(&clock_);
    g_delivered.clear();
    // Covers every recipient kind, because the engine refuses a call that has a kind without a
    // phase; the circular routing test relies on that by removing one.
    for (int k = 0; k < static_cast<int>(kMmsRecipientKinds); ++k) {
      SetMmsDeliveryPhase(static_cast<MmsRecipientKind>(k), RecordingPhase);
    }
  }
  // Puts back the process-wide state that SetUp and the tests changed, so the next test starts
  // from the defaults even when this one stopped at a failed ASSERT.
  void TearDown() override {
    for (int k = 0; k < static_cast<int>(kMmsRecipientKinds); ++k) {
      SetMmsDeliveryPhase(static_cast<MmsRecipientKind>(k), nullptr);
    }
    // The steps installed by the router tests capture the fixture and, in one case, a local
    // variable of the test body. They must be dropped here, before the fixture is destroyed.
    SetInboundMailSteps(nullptr);
    // The clock source is a pointer to the clock_ member, which dies with the fixture.
    SetClockSource(nullptr);
    ResetMmsRoutingCaches();
    sqlSMSCMessageIdCloseAll();
    Runtime.Debug = false;
    CloseDebugLog();
    ResetMmscCachedTexts();
  }

  // The scratch files of mail "<stem>.RFC" as the header-file step leaves
  // them: the header text (its "X-QorMMS-Content-Location:" lines name
  // "<stem>/<file>") and the part files.
  MailMmsHeaderResult Scratch(const std::string& stem, const std::string& header,
                              const std::vector<std::pair<std::string, std::string>>& parts) {
    MailMmsHeaderResult h;
    std::string decode = dir_.File("MMSCIN/DECODE/");
    h.HeaderPath = decode + stem + ".HDR";
    h.PartFolder = decode + stem;
    // EXPECT is used throughout this helper because the ASSERT macros return without a value and
    // do not compile in a function that returns a result.
    EXPECT_EQ(CreateFolders(h.PartFolder.c_str(), false), 1);
    EXPECT_TRUE(testsupport::WriteFileText(h.HeaderPath, header));
    for (const auto& [name, data] : parts) EXPECT_TRUE(testsupport::WriteFileText(h.PartFolder + "/" + name, data));
    // Takes the store name and its number together, as the tests expect both to arrive unchanged
    // in the delivery call.
    h.StoreName = NewMmsStoreName(&h.Number);
    EXPECT_FALSE(h.StoreName.empty());
    h.Ok = true;
    return h;
  }
  // A mail without any login: VaspSubmitter, AuthUser, SenderOverride and MessageId stay at their
  // defaults, and a test sets those it needs. No file is written at MailPath, so tests that call
  // the step directly work without the mail itself.
  InboundMailContext Context(const Lines& recipients) {
    InboundMailContext c;
    c.MmsRecipients = recipients;
    c.From = "alice@mail.test";
    c.ReceivedFrom = "10.0.0.9";
    c.MailPath = dir_.File("MMSCIN/m1.RFC");
    return c;
  }
  // True only when the header file, the compiled message beside it and the part folder have all
  // been removed. The step is expected to clean up after a failure as well as after a delivery.
  bool ScratchGone(const MailMmsHeaderResult& h) const {
    return !PathIsFile(h.HeaderPath.c_str()) && !PathIsFile(CompiledMessagePath(h.HeaderPath).c_str()) &&
           !PathIsFolder(h.PartFolder.c_str());
  }
  // Reads the whole log so far. In a test that runs the step several times, a line found here may
  // come from an earlier run.
  std::string DebugText() const {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &text);
    return text;
  }
  // Lists plain files only, so subfolders such as BAD and DECODE do not count when a test expects
  // MMSCIN to hold no mail.
  Lines Files(const std::string& folder, const char* pattern = "*") const {
    return ListFolder(dir_.File(folder).c_str(), pattern, EntryKind::Files);
  }

  testsupport::TempDir dir_;
  // The clock counts milliseconds while a PDU Date counts seconds: 1800000000000 / 1000 gives the
  // 1800000000 expected for an inserted Date.
  FakeClock clock_{1800000000000LL};
};

// No attachment is set here, so the message has to come from the header file and both parts by way
// of the compiler. The two recipients have different types but must arrive in one call, in their
// original order.
TEST_F(MailMmsDeliver, CompiledByOxelpackAndDelivered) {
  MailMmsHeaderResult h = Scratch(
      "m1",
      "X-Mms-Message-Type: m-retrieve-conf\r\nX-Mms-Transaction-ID: 0000ABCD\r\nX-Mms-Mms-Version: Auto\r\n"
      "X-Mms-Message-ID: 20570115/08/0000ABCD\r\nTo: +4470000001/TYPE=PLMN\r\nTo: +4470000002/TYPE=WAPP\r\n"
      "From: alice@mail.test\r\nSubject: Holiday\r\n"
      "X-QorMMS-Content-Location: m1\\body.txt;text/plain;charset=utf-8\r\n"
      "X-QorMMS-Content-Location: m1\\qorsms.smil;application/smil;charset=utf-8\r\n",
      {{"body.txt", "Sunny \xC3\xA9t\xC3\xA9"},
       {"qorsms.smil", "<smil><body><par dur=\"3s\"><text src=\"body.txt\"/></par></body></smil>"}});
  InboundMailContext c = Context({"+4470000001/TYPE=PLMN", "+4470000002/TYPE=WAPP"});
  // The context carries the store name as message id, and SenderOverride is the value that must
  // come out as SMSSender; both are checked below.
  c.MessageId = h.StoreName;
  c.SenderOverride = "+4479999";

  EXPECT_EQ(RunMailMmsDeliverStep(&c, h), InboundMmsOutcome::Delivered) << DebugText();
  EXPECT_FALSE(c.Error || c.Keep || c.Bad || c.Circular);
  // An ASSERT, because the next line indexes the vector and would read past its end if nothing had
  // been delivered.
  ASSERT_EQ(g_delivered.size(), 1u) << DebugText();
  const Delivered& d = g_delivered[0];
  // Mail without a login: no submitter, the mail-origin flag.
  EXPECT_EQ(d.Submitter, "");
  EXPECT_TRUE(d.MailOrigin);
  EXPECT_EQ(d.From, "alice@mail.test");
  EXPECT_EQ(d.SubmittedBy, "alice@mail.test");
  EXPECT_EQ(d.FullName, "");
  EXPECT_EQ(d.ClientInfo, "10.0.0.9");
  EXPECT_EQ(d.StoreName, h.StoreName);
  EXPECT_EQ(d.MessageID, h.StoreName);
  EXPECT_EQ(d.Number, h.Number);
  EXPECT_EQ(d.SMSSender, "+4479999");
  // The push recipient keeps the kind the mail asked for.
  EXPECT_EQ(d.Recipients, (Lines{"+4470000001/TYPE=PLMN", "+4470000002/TYPE=WAPP"}));

  // The PDU is decoded by two separate readers, so an encoding error that one of them tolerates
  // can still show up in the other. The first gives Name="value" lines, which allow exact checks;
  // the second is only searched for loose words.
  std::string fields = MmsPduFieldLines(d.Pdu);
  EXPECT_TRUE(Has(fields, "X-Mms-Message-Type=\"m-retrieve-conf\"")) << fields;
  EXPECT_TRUE(Has(fields, "Subject=\"Holiday\"")) << fields;
  EXPECT_TRUE(Has(fields, "\"text/plain\"")) << fields;
  EXPECT_TRUE(Has(fields, "\"application/smil\"")) << fields;
  std::string shark = MmsPduTsharkView(d.Pdu);
  EXPECT_TRUE(Has(shark, "m-retrieve-conf")) << shark;
  EXPECT_TRUE(Has(shark, "Holiday")) << shark;
  EXPECT_TRUE(ScratchGone(h));
}

TEST_F(MailMmsDeliver, AnAttachedSendRequestIsDeliveredAsARetrieveConfWithoutTheCompiler) {
  for (bool with_date : {false, true}) {
    SCOPED_TRACE(with_date);
    g_delivered.clear();
    std::vector<uint8_t> req = SendReq(with_date);
    // The header file names a part that is not there: a compiler run would
    // give no message at all.
    MailMmsHeaderResult h = Scratch("m2",
                                    "X-Mms-Message-Type: m-retrieve-conf\r\nTo: +4470000001/TYPE=PLMN\r\n"
                                    "X-QorMMS-Content-Location: m2\\gone.txt;text/plain\r\n",
                                    {{"phone.mms", std::string(req.begin(), req.end())}});
    // Naming a PDU inside the part folder makes the step deliver that file, with its header fixed,
    // in place of compiling the header file.
    h.MmsAttachment = h.PartFolder + "/phone.mms";
    InboundMailContext c = Context({"+4470000001/TYPE=PLMN"});
    EXPECT_EQ(RunMailMmsDeliverStep(&c, h), InboundMmsOutcome::Delivered) << DebugText();
    ASSERT_EQ(g_delivered.size(), 1u);
    std::string fields = MmsPduFieldLines(g_delivered[0].Pdu);
    EXPECT_TRUE(Has(fields, "X-Mms-Message-Type=\"m-retrieve-conf\"")) << fields;
    // A Date the phone sent is kept, 1700000000; a missing one is filled from the fake clock,
    // 1800000000.
    EXPECT_TRUE(Has(fields, with_date ? "Date=1700000000" : "Date=1800000000")) << fields;
    // Date stands before Content-Type, which ends the header block.
    EXPECT_LT(fields.find("Date="), fields.find("Content-Type=")) << fields;
    EXPECT_TRUE(Has(fields, "body=6869")) << fields;
    std::string shark = MmsPduTsharkView(g_delivered[0].Pdu);
    EXPECT_TRUE(Has(shark, "m-retrieve-conf")) << shark;
    EXPECT_TRUE(ScratchGone(h));
  }
  // Checked once after both rounds, since the log accumulates: the type is changed in each round,
  // but a Date is inserted only in the first, where the request has none.
  EXPECT_TRUE(Has(DebugText(), "Changed MMS Message type to m-retrieve-conf"));
  EXPECT_TRUE(Has(DebugText(), "Inserted Date header into MMS file"));
}

// Three sources of the submitter: a VASP submitter is passed on as it stands, "bob" becomes
// "SMS:bob", and with neither the submitter is empty and the mail-origin flag is set. The flag
// must be false whenever a login is known.
TEST_F(MailMmsDeliver, SubmitterAndMailOriginFollowTheLogin) {
  // Takes the path of the file, not of its folder, and creates the folders above it so that the
  // write on the next line can succeed.
  ASSERT_EQ(CreateDirectoryPath(dir_.File("VASPIN/partner/VASP.INI").c_str()), 1);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPIN/partner/VASP.INI"), "[VASP]\r\nPassword=pw\r\n"));
  struct Case {
    const char* vasp;
    const char* user;
    const char* submitter;
    bool mail_origin;
  };
  const Case cases[] = {
      {"VASP:partner", "", "VASP:partner", false},
      {"", "bob", "SMS:bob", false},
      {"", "", "", true},
  };
  std::vector<uint8_t> req = SendReq(true);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.submitter);
    g_delivered.clear();
    MailMmsHeaderResult h = Scratch("m3", "X-Mms-Message-Type: m-retrieve-conf\r\n",
                                    {{"p.mms", std::string(req.begin(), req.end())}});
    h.MmsAttachment = h.PartFolder + "/p.mms";
    InboundMailContext c = Context({"+4470000001/TYPE=PLMN"});
    c.VaspSubmitter = k.vasp;
    c.AuthUser = k.user;
    EXPECT_EQ(RunMailMmsDeliverStep(&c, h), InboundMmsOutcome::Delivered) << DebugText();
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].Submitter, k.submitter);
    EXPECT_EQ(g_delivered[0].MailOrigin, k.mail_origin);
    // No case sets SenderOverride, so the engine must get a null sender here and not an empty
    // string.
    EXPECT_EQ(g_delivered[0].SMSSender, "(none)");
  }
}

// Runs three mails in turn with the same stem. Each run removes its scratch files, so they are
// built again before the next, and a fresh Context clears the flags that the previous run set.
TEST_F(MailMmsDeliver, CircularRoutingIsRefusedAndADeliveryErrorFails) {
  ASSERT_EQ(CreateDirectoryPath(dir_.File("VASPIN/partner/VASP.INI").c_str()), 1);
  ASSERT_TRUE(
      testsupport::WriteFileText(dir_.File("VASPIN/partner/VASP.INI"), "[VASP]\r\nPassword=pw\r\nMM4AckRoute=back\r\n"));
  std::vector<uint8_t> req = SendReq(true);
  MailMmsHeaderResult h = Scratch("m4", "X-Mms-Message-Type: m-retrieve-conf\r\n",
                                  {{"p.mms", std::string(req.begin(), req.end())}});
  h.MmsAttachment = h.PartFolder + "/p.mms";
  // The partner's MM4AckRoute is "back", so the second recipient would send the mail back over the
  // submitter's own route. One such recipient refuses the whole mail: the phone recipient beside
  // it gets nothing either.
  InboundMailContext c = Context({"+4470000001/TYPE=PLMN", "+4470000002/TYPE=VASP:back"});
  c.VaspSubmitter = "VASP:partner";
  EXPECT_EQ(RunMailMmsDeliverStep(&c, h), InboundMmsOutcome::Failed);
  // Circular comes together with Error. The router needs the extra flag to choose the status text
  // of its acknowledgement, and Bad stays false because the mail itself is not damaged.
  EXPECT_TRUE(c.Error && c.Circular);
  EXPECT_FALSE(c.Keep || c.Bad);
  EXPECT_TRUE(g_delivered.empty());
  EXPECT_TRUE(Has(DebugText(), "Message rejected for circular routing"));
  EXPECT_TRUE(ScratchGone(h));

  // The same mail from another account goes out over that route.
  h = Scratch("m4", "X-Mms-Message-Type: m-retrieve-conf\r\n", {{"p.mms", std::string(req.begin(), req.end())}});
  h.MmsAttachment = h.PartFolder + "/p.mms";
  // VaspSubmitter is empty again in this context, so the recipient that was refused above is now
  // an ordinary route.
  c = Context({"+4470000002/TYPE=VASP:back"});
  EXPECT_EQ(RunMailMmsDeliverStep(&c, h), InboundMmsOutcome::Delivered) << DebugText();
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].Recipients, Lines{"+4470000002/TYPE=VASP:back"});

  // A recipient kind that nobody delivers: the engine refuses the call.
  SetMmsDeliveryPhase(MmsRecipientKind::Phone, nullptr);
  h = Scratch("m4", "X-Mms-Message-Type: m-retrieve-conf\r\n", {{"p.mms", std::string(req.begin(), req.end())}});
  h.MmsAttachment = h.PartFolder + "/p.mms";
  c = Context({"+4470000001/TYPE=PLMN"});
  EXPECT_EQ(RunMailMmsDeliverStep(&c, h), InboundMmsOutcome::Failed);
  EXPECT_TRUE(c.Error);
  // Circular must stay false here, as this is what separates an engine error from a routing
  // refusal.
  EXPECT_FALSE(c.Circular || c.Keep || c.Bad);
  EXPECT_TRUE(Has(DebugText(), "DeliverMMSMessage error"));
  EXPECT_TRUE(ScratchGone(h));
}

// The attachment path is honoured only inside the mail's own part folder. For one elsewhere, the
// step falls back to compiling the header file, and the outside file must be neither delivered,
// rewritten nor deleted.
TEST_F(MailMmsDeliver, AnAttachmentOutsideThePartFolderIsNotTaken) {
  std::vector<uint8_t> req = SendReq(true);
  MailMmsHeaderResult h = Scratch("m5",
                                  "X-Mms-Message-Type: m-retrieve-conf\r\nTo: +4470000001/TYPE=PLMN\r\n"
                                  "Subject: own\r\nX-QorMMS-Content-Location: m5\\a.txt;text/plain\r\n",
                                  {{"a.txt", "own text"}});
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("elsewhere.mms"), std::string(req.begin(), req.end())));
  h.MmsAttachment = dir_.File("elsewhere.mms");
  InboundMailContext c = Context({"+4470000001/TYPE=PLMN"});
  EXPECT_EQ(RunMailMmsDeliverStep(&c, h), InboundMmsOutcome::Delivered) << DebugText();
  ASSERT_EQ(g_delivered.size(), 1u);
  // The subject shows which source was used: "own" comes from the header file, while the request
  // built by SendReq says "attached".
  EXPECT_TRUE(Has(MmsPduFieldLines(g_delivered[0].Pdu), "Subject=\"own\""));
  std::string kept;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("elsewhere.mms"), &kept));
  // The request is an m-send-req, so a header fix run on this file would have changed at least its
  // type octet. Equal content proves it was left alone.
  EXPECT_EQ(kept, std::string(req.begin(), req.end()));
}

// Router passes with a steps function that leaves a header file the
// compiler cannot compile (its part is missing).
TEST_F(MailMmsDeliver, NoCompiledMessageMovesTheMailToBadAndAcknowledgesAnError) {
  // Takes the place of the earlier steps of the inbound pass: it builds scratch files for the mail
  // the router picked up and hands the step's outcome back to the router.
  SetInboundMailSteps([this](InboundMailContext* c) {
    std::string stem = c->MailPath.substr(c->MailPath.rfind('/') + 1);
    // Drops the four characters of ".RFC", so that the scratch names follow the mail's own name.
    stem.resize(stem.size() - 4);
    MailMmsHeaderResult h = Scratch(stem,
                                    "X-Mms-Message-Type: m-retrieve-conf\r\nTo: +4470000001/TYPE=PLMN\r\n"
                                    "X-QorMMS-Content-Location: " + stem + "\\missing.jpg;image/jpeg\r\n",
                                    {});
    return RunMailMmsDeliverStep(c, h);
  });
  // The forward type together with the Ack-Request line is what asks for an acknowledgement, and
  // the envelope sender is the address it must go to.
  const std::string mail =
      "X-MMSC-RCPT-TO: +4470000001/TYPE=PLMN\r\nX-MMSC-ENV-MAIL-FROM: <peer@other.test>\r\n"
      "X-Mms-Message-Type: MM4_forward.REQ\r\nX-Mms-Ack-Request: Yes\r\nSubject: pic\r\n\r\nbody\r\n";
  char path[260] = "";
  ASSERT_EQ(WriteMailQueueFile("MMSCIN", mail, path), 1);
  std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
  // A mail of that name in BAD already is never overwritten.
  ASSERT_EQ(CreateDirectoryPath(dir_.File("MMSCIN/BAD/" + name).c_str()), 1);
  // Occupies the target name in advance. The router then has to pick another: for a mail X.RFC the
  // expected file is X-1.RFC.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCIN/BAD/" + name), "earlier"));

  RunInboundMailPass();
  EXPECT_TRUE(Files("MMSCIN", "*.RFC").empty());
  EXPECT_TRUE(Files("MMSCIN", "*.INI").empty());
  EXPECT_TRUE(g_delivered.empty());
  std::string earlier, moved;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCIN/BAD/" + name), &earlier));
  EXPECT_EQ(earlier, "earlier");
  std::string second = name.substr(0, name.size() - 4) + "-1.RFC";
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCIN/BAD/" + second), &moved)) << DebugText();
  EXPECT_EQ(moved, mail);
  // The scratch files are gone.
  EXPECT_TRUE(Files("MMSCIN/DECODE").empty());
  EXPECT_TRUE(ListFolder(dir_.File("MMSCIN/DECODE").c_str(), "*", EntryKind::Folders).empty());
  // The sender hears of the failure.
  Lines acks = Files("MMSCACK");
  ASSERT_EQ(acks.size(), 1u);
  std::string ack;
  testsupport::ReadFileText(dir_.File("MMSCACK/" + acks[0]), &ack);
  EXPECT_TRUE(Has(ack, "X-Mms-Request-Status-Code: Error-unspecified\r\n")) << ack;
  EXPECT_TRUE(Has(ack, "To: peer@other.test\r\n")) << ack;
  // The operator too: a debug line and an alert mail.
  EXPECT_TRUE(Has(DebugText(), "No compiled MMS message for")) << DebugText();
  std::string alerts;
  // The name of the alert's queue file is not known to the test, so the text of all outgoing mails
  // is joined and searched as one.
  for (const std::string& f : Files("MMSCOUT")) {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCOUT/" + f), &text);
    alerts += text;
  }
  EXPECT_TRUE(Has(alerts, "X-MMSC-RCPT-TO: ops@mmsc.test")) << alerts;
  // The alert must give the name actually used, with the -1 suffix, or the operator would open the
  // earlier mail of the same name.
  EXPECT_TRUE(Has(alerts, "moved to " + dir_.File("MMSCIN/BAD/" + second))) << alerts;
}

// The router's acknowledgements follow the step's outcome: Ok for a
// delivered message, the circular-routing text for a refused one.
TEST_F(MailMmsDeliver, AcknowledgementsFollowTheOutcome) {
  ASSERT_EQ(CreateDirectoryPath(dir_.File("VASPIN/partner/VASP.INI").c_str()), 1);
  ASSERT_TRUE(
      testsupport::WriteFileText(dir_.File("VASPIN/partner/VASP.INI"), "[VASP]\r\nPassword=pw\r\nMM4AckRoute=back\r\n"));
  std::vector<uint8_t> req = SendReq(true);
  // Here req is captured by reference. That holds because the router passes run inside this test
  // body, while the vector is alive.
  SetInboundMailSteps([this, &req](InboundMailContext* c) {
    std::string stem = c->MailPath.substr(c->MailPath.rfind('/') + 1);
    stem.resize(stem.size() - 4);
    MailMmsHeaderResult h = Scratch(stem, "X-Mms-Message-Type: m-retrieve-conf\r\n",
                                    {{"p.mms", std::string(req.begin(), req.end())}});
    h.MmsAttachment = h.PartFolder + "/p.mms";
    return RunMailMmsDeliverStep(c, h);
  });
  // The Auth-User line makes both mails come from the partner account, whose MM4AckRoute makes the
  // second recipient circular.
  const std::string head =
      "X-MMSC-ENV-MAIL-FROM: <peer@other.test>\r\nX-MMSC-Auth-User: VASP:partner\r\n"
      "X-Mms-Message-Type: MM4_forward.REQ\r\nX-Mms-Ack-Request: Yes\r\n";
  struct Case {
    const char* recipient;
    const char* status;
  };
  const Case cases[] = {
      {"+4470000001/TYPE=PLMN", "X-Mms-Request-Status-Code: Ok\r\n"},
      {"+4470000002/TYPE=VASP:back",
       "X-Mms-Request-Status-Code: Error-unspecified\r\nX-Mms-Status-Text: Recipient is not local, circular "
       "routing\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.recipient);
    char path[260] = "";
    ASSERT_EQ(WriteMailQueueFile("MMSCIN", "X-MMSC-RCPT-TO: " + std::string(k.recipient) + "\r\n" + head +
                                               "Subject: s\r\n\r\nbody\r\n",
                                 path),
              1);
    RunInboundMailPass();
    EXPECT_TRUE(Files("MMSCIN", "*.RFC").empty());
    // A circular refusal is answered but not filed as a bad mail, so the BAD folder must not even
    // be created.
    EXPECT_FALSE(PathIsFolder(dir_.File("MMSCIN/BAD").c_str()));
    Lines acks = Files("MMSCACK");
    ASSERT_EQ(acks.size(), 1u);
    std::string ack;
    testsupport::ReadFileText(dir_.File("MMSCACK/" + acks[0]), &ack);
    EXPECT_TRUE(Has(ack, k.status)) << ack;
    // Removed so that the next round again finds exactly one acknowledgement, its own.
    unlink(dir_.File("MMSCACK/" + acks[0]).c_str());
  }
  // The list is not cleared between the rounds, so a size of 1 means that the first mail was
  // delivered and the refused one was not.
  EXPECT_EQ(g_delivered.size(), 1u);
}

// ---- FixMMSHeader ---------------------------------------------------------------

std::vector<uint8_t> Octets(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int o : list) v.push_back(static_cast<uint8_t>(o));
  return v;
}

TEST(MailMmsFixHeader, Table) {
  // Fields: type, transaction id "t", version 1.2, [Date], From (insert
  // token), Content-Type text/plain, body "hi".
  const std::vector<uint8_t> date = Octets({0x85, 0x04, 0x65, 0x53, 0xF1, 0x00});
  auto pdu = [&](int type, bool with_date) {
    std::vector<uint8_t> v = Octets({0x8C, type, 0x98, 't', 0x00, 0x8D, 0x92});
    if (with_date) v.insert(v.end(), date.begin(), date.end());
    for (int o : {0x89, 0x01, 0x81, 0x84, 0x83, int{'h'}, int{'i'}}) v.push_back(static_cast<uint8_t>(o));
    return v;
  };
  // now = 1800000000 = 0x6B49D200
  const std::vector<uint8_t> now_date = Octets({0x85, 0x04, 0x6B, 0x49, 0xD2, 0x00});
  auto with_inserted = [&](int type) {
    std::vector<uint8_t> v = pdu(type, false);
    // The last four octets are 0x84, 0x83, 'h' and 'i', so end() - 4 is the place just before
    // Content-Type, the last header field.
    v.insert(v.end() - 4, now_date.begin(), now_date.end());  // before 0x84
    return v;
  };
  std::vector<uint8_t> no_type = pdu(0x80, false);
  // Removes the field 0x8C and its value. The fix must not add a type of its own, but still
  // inserts the Date.
  no_type.erase(no_type.begin(), no_type.begin() + 2);
  std::vector<uint8_t> no_type_fixed = no_type;
  no_type_fixed.insert(no_type_fixed.end() - 4, now_date.begin(), now_date.end());

  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    bool changed;
    std::vector<uint8_t> out;
    bool type_changed;
    bool date_inserted;
  };
  // The expected result for the dated m-send-req: only the type octet goes from 0x80 to 0x84, and
  // the Date of 1700000000 stays.
  std::vector<uint8_t> send_dated = pdu(0x84, true);
  // The three damaged PDUs all start with type 0x80, which would normally be rewritten. They must
  // come back unchanged, so nothing may be altered until the header has been followed as far as
  // Content-Type. In the last of them the Date claims 0x1E, or 30, octets where only one follows.
  const std::vector<Case> cases = {
      {"m-send-req with Date", pdu(0x80, true), true, send_dated, true, false},
      {"m-send-req without Date", pdu(0x80, false), true, with_inserted(0x84), true, true},
      {"m-retrieve-conf without Date", pdu(0x84, false), true, with_inserted(0x84), false, true},
      {"m-retrieve-conf with Date", pdu(0x84, true), false, pdu(0x84, true), false, false},
      {"no message type field", no_type, true, no_type_fixed, false, true},
      {"cut before Content-Type", Octets({0x8C, 0x80, 0x98, 't', 0x00, 0x8D, 0x92}), false,
       Octets({0x8C, 0x80, 0x98, 't', 0x00, 0x8D, 0x92}), false, false},
      {"cut inside a value", Octets({0x8C, 0x80, 0x98, 't'}), false, Octets({0x8C, 0x80, 0x98, 't'}), false, false},
      {"Date value runs past the end", Octets({0x8C, 0x80, 0x85, 0x1E, 0x01}), false,
       Octets({0x8C, 0x80, 0x85, 0x1E, 0x01}), false, false},
      {"empty", {}, false, {}, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Works on a copy, since the fix edits the vector in place and the case table is const.
    std::vector<uint8_t> v = k.in;
    mailmms::MailMmsFix what;
    EXPECT_EQ(mailmms::FixMailMmsPdu(&v, 1800000000, &what), k.changed);
    EXPECT_EQ(v, k.out);
    // The flags must agree with the return value: where nothing changed, both have to be false.
    EXPECT_EQ(what.TypeChanged, k.type_changed);
    EXPECT_EQ(what.DateInserted, k.date_inserted);
  }
}

TEST(MailMmsFixHeader, TheFileIsRewrittenWholeOrLeftAlone) {
  testsupport::TempDir dir;
  FakeClock clock(1800000000000LL);
  // This test has no fixture, so it installs its own clock and must take it out again at the end,
  // before the local object goes out of scope.
  SetClockSource(&clock);
  const std::vector<uint8_t> in = Octets({0x8C, 0x80, 0x98, 't', 0x00, 0x8D, 0x92, 0x84, 0x83, 'h', 'i'});
  std::string path = dir.File("a.mms");
  ASSERT_TRUE(testsupport::WriteFileText(path, std::string(in.begin(), in.end())));
  mailmms::FixMMSHeader(path.c_str());
  std::string out;
  ASSERT_TRUE(testsupport::ReadFileText(path, &out));
  // The input has 11 octets and the inserted Date field 6, giving 17. The length is given
  // explicitly because the text holds zero octets, at which a plain C string would stop.
  EXPECT_EQ(out, std::string("\x8C\x84\x98t\x00\x8D\x92\x85\x04\x6B\x49\xD2\x00\x84\x83hi", 17));
  // No temporary file is left beside it.
  EXPECT_EQ(ListFolder(dir.Path().c_str(), "*", EntryKind::Files), Lines{"a.mms"});
  // The second listing looks for names that begin with a dot, in case the first pattern does not
  // match them.
  EXPECT_EQ(ListFolder(dir.Path().c_str(), ".*", EntryKind::Files).size(), 0u);

  // A truncated PDU stays byte for byte; a missing file is no fault.
  std::string cut("\x8C\x80\x98t", 4);
  ASSERT_TRUE(testsupport::WriteFileText(path, cut));
  mailmms::FixMMSHeader(path.c_str());
  ASSERT_TRUE(testsupport::ReadFileText(path, &out));
  EXPECT_EQ(out, cut);
  mailmms::FixMMSHeader(dir.File("none.mms").c_str());
  // A missing input must not be created as a side effect of the rewrite.
  EXPECT_FALSE(PathIsFile(dir.File("none.mms").c_str()));
  SetClockSource(nullptr);
}

}  // namespace
