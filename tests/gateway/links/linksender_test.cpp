// The link sender skeleton and the SMPP branch, run pass by pass on a
// scripted stand-in of the SMPP library's entries: results, the queue file
// afterwards, logs, error copies and receipts.

#include "gateway/links/linksender.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "store/counters.h"
#include "gateway/links/linkkinds.h"
#include "gateway/links/smppdriver.h"
#include "gateway/links/smpplink.h"
#include "platform/files.h"
#include "tests/gateway/links/links_fixture.h"

namespace {

// The tests run the sending side of a link in the test's own thread, with no SMSC behind it.
// StartLink writes the settings and connects a branch, Queue puts message files into the queue
// folder, and Pass runs one sending pass, whose submits end in FakeSubmit. That function records
// its arguments in g_smsc and answers with the next scripted result, so a test sets the results
// before the pass and reads files, logs, mails and counters after it. Further tests cover
// settings, link kinds, the receive callback, receive threads and ConnectToHost, mostly without a
// pass.
constexpr char kLink[] = "SMPP - 127.0.0.1:2775";

// ---- The scripted library ---------------------------------------------------------------

struct Submitted {
  std::string sender, recipient, udh, data, gateway_id, options;
  int pid, dcs, flags, binary;
};

// The library's entries are plain function pointers with no context argument, so the script and
// the records have to live in one global object. SetUp replaces it with a fresh one, which keeps
// results and submits from leaking between tests.
struct FakeSmsc {
  std::deque<int> results;  // submit results in turn; 0 when empty
  std::vector<Submitted> submits;
  int link_open = 1;
  int enquire_result = 0;
  int bind_result = 0;
  SmppReceiveCallbackArgs callback = nullptr;
};
FakeSmsc g_smsc;

// Hands back the callback that was set before, so a caller can restore it.
SmppReceiveCallbackArgs FakeSetCallback(SmppReceiveCallbackArgs cb) {
  SmppReceiveCallbackArgs old = g_smsc.callback;
  g_smsc.callback = cb;
  return old;
}
int FakeConnect(SmppSocket, const char*, const char*, int) { return 0; }
int FakeBind(SmppSocket, SmppTlsSession, const char*, int, int, const char*, const char*, const char*) {
  return g_smsc.bind_result;
}
int FakeSubmit(SmppSocket, SmppTlsSession, const char*, int, const char* sender, const char* recipient,
               int pid, int dcs, const char* udh, char* data, int flags, int binary, char* message_id,
               const char* gateway_message_id, const char* options) {
  // The submit is recorded before its result is chosen, so a rejected message also counts as
  // submitted. Tests that expect no submit at all can therefore rely on an empty list.
  g_smsc.submits.push_back({sender, recipient, udh, data, gateway_message_id, options, pid, dcs, flags, binary});
  int r = 0;
  if (!g_smsc.results.empty()) {
    r = g_smsc.results.front();
    g_smsc.results.pop_front();
  }
  // The id is numbered by the submits so far, this one included: the first success yields SMSC1. A
  // failure leaves the id empty, and the format then simply ignores the extra argument.
  std::snprintf(message_id, SMPP_MESSAGE_ID_SIZE, r == 0 ? "SMSC%zu" : "", g_smsc.submits.size());
  return r;
}
void FakeYield(SmppSocket, SmppTlsSession, const char*, int, int, int*) {}
int FakeStatus(SmppSocket, SmppTlsSession, const char*) { return g_smsc.link_open; }
int FakeEnquire(SmppSocket, SmppTlsSession, const char*, int) { return g_smsc.enquire_result; }
int FakeUnbind(SmppSocket, SmppTlsSession, const char*, int) { return 0; }
const char* FakeErrorText(int code) {
  // The text must outlive the call, hence the static buffer. It is one per thread, and the next
  // call on the same thread overwrites it.
  static thread_local char text[64];
  std::snprintf(text, sizeof text, "SMPP error 0x%X", static_cast<unsigned>(code));
  return text;
}
int FakeReceiveFromAsyncQ(const char*) { return 0; }

// The entries are matched by position, so their order here must follow the order of the fields in
// SmppEntries.
const SmppEntries kFakeEntries = {FakeSetCallback, FakeConnect, FakeBind,     FakeSubmit,
                                  FakeYield,       FakeStatus,  FakeEnquire,  FakeUnbind,
                                  FakeErrorText,   FakeReceiveFromAsyncQ};

class LinkSenderTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    // The script is cleared before the entries are installed, so the first call through them
    // already finds a fresh state.
    g_smsc = FakeSmsc{};
    SetSmppEntriesForTest(&kFakeEntries);
  }
  void TearDown() override {
    SetSmppEntriesForTest(nullptr);
    branch_.reset();  // closes the connection it opened
    // The skip list belongs to state_ and is not released by the branch, so it is freed here by
    // hand.
    SkipQFree(&state_.Skip);
    LinkRulesTest::TearDown();
  }

  // SMSGW.INI with the one link and extra settings; the branch connected.
  void StartLink(const std::string& link_section = "", const std::string& smsgw = "") {
    // The text in smsgw lands inside the [SMSGW] section and link_section at the end of the link's
    // own section. Each extra setting needs its own line end, or the next line would run into it.
    Configure(std::string("[SMSGW]\nModem1=") + kLink + "\nRetryMaxAttempts=5\nAlertEMailRecip=ops@example.com\n" + smsgw + "[" + kLink +
              "]\nSenderAddress=12345\nKeepAlive=0\n" + link_section);
    state_ = LinkSenderState{};
    state_.N = 1;
    std::strcpy(state_.LinkName, kLink);
    std::strcpy(state_.LinkSection, kLink);
    // Set by hand to the same 5 as RetryMaxAttempts above, as the state is filled here directly
    // instead of by the link thread.
    state_.RetryLimit = 5;
    branch_ = MakeLinkBranch(kLink);
    branch_->LoadSettings(state_);
    char error[600] = "";
    // The fake library connects nothing: the socket only has to exist.
    ASSERT_EQ(branch_->Connect(state_, error, sizeof error), 0) << error;
  }
  void Pass() {
    // A mark left by an earlier pass must not carry over into this one.
    state_.LinkDown = 0;
    RunSendingPass(state_, *branch_);
  }
  std::string Queue(const std::string& name, const std::string& body) {
    std::string path = Data("Q/" + name);
    Put(path, "[SMS]\r\n" + body);
    return path;
  }
  // Returns the first file that matches, or an empty text if there is none. A check that something
  // is absent would pass on a missing log too, so such a test should first prove that the log
  // exists.
  std::string Log(const char* pattern) {
    std::vector<std::string> logs = ListFolder(Data("LOGS").c_str(), pattern, EntryKind::Files);
    return logs.empty() ? "" : Read(Data("LOGS/" + logs[0]));
  }
  // Counts every mail in the outgoing folder. Nothing removes them during a test, so the number
  // only grows and must be compared with an earlier count when several cases run.
  int Mails() { return static_cast<int>(ListFolder(Data("MMSCOUT").c_str(), "*.RFC", EntryKind::Files).size()); }

  LinkSenderState state_;
  std::unique_ptr<LinkBranch> branch_;
};

TEST_F(LinkSenderTest, ASentMessageIsDeletedCountedAndLogged) {
  StartLink("Validity=2d\n");
  std::string path = Queue("GW00000001.req",
                           "PhoneNumber=+44 7700-900123\r\nData=hello\r\nSubmitUser=alice\r\n"
                           "SubmittedBy=1.2.3.4\r\nServiceType=svc\r\nSMPPOptions=SMPPOption_x=1\r\n");
  // The queue size starts at one for this file, so that the send can bring it back to zero.
  AddStatsCounter(SMSQSIZE, 1);
  Pass();
  EXPECT_FALSE(testsupport::FileExists(path));
  ASSERT_EQ(g_smsc.submits.size(), 1u);
  const Submitted& s = g_smsc.submits[0];
  EXPECT_EQ(s.recipient, "+447700900123");  // cleaned
  EXPECT_EQ(s.sender, "12345");             // the link's first sender address
  EXPECT_EQ(s.gateway_id, "GW00000001");
  // The order matters in this comparison: the message's own SMPPOptions come first, then its user
  // and service type, and last the validity, which is taken from the link's section since the
  // message has none.
  EXPECT_EQ(s.options, "SMPPOption_x=1; LocalUser=alice; ServiceType=svc; Validity=2d");
  std::string out = Log("SMSOUT-*.LOG");
  EXPECT_NE(out.find("GW00000001.req,1.2.3.4,+447700900123,OK -- SMPP - 127.0.0.1:2775"), std::string::npos)
      << out;
  EXPECT_NE(out.find("SMSCMsgId=SMSC1"), std::string::npos) << out;
  EXPECT_EQ(GetStatsCounter(SMSSENT), 1u);
  EXPECT_EQ(GetStatsCounter(SMSQSIZE), 0u);
}

TEST_F(LinkSenderTest, FailuresAreTemporaryOrPermanentByCodeAndAttempts) {
  struct {
    int result;
    int retry_count;
    bool permanent;
  } kCases[] = {
      {0x45, 0, true},   // on the reject list
      {0x58, 4, false},  // throttled: retried whatever the count
      {0x14, 7, false},  // message queue full, likewise
      {0x0B, 0, true},   // bad destination
      {0x0A, 0, true},
      {0x66, 0, true},
      {-3, 0, false},    // no answer
      {-2, 4, false},    // the fifth failure of five may still be retried
      {-2, 5, true},     // the sixth may not
      {0x08, 1, false},
  };
  StartLink("", "SMPPRejectErrorCodes=0x45\nSMPPThrottleErrorDelay=0\n");
  int alerts = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.result);
    std::string body = "PhoneNumber=+1555\r\nData=x\r\n";
    if (c.retry_count) {
      // The year 2000 makes the retry long overdue, so the pass takes the file at once.
      body += "[ErrorDetail]\r\nRetryCount=" + std::to_string(c.retry_count) +
              "\r\nLastRetryTime=20000101000000\r\n";
    }
    std::string path = Queue("GW0000000A.req", body);
    // Exactly one result is scripted for the one submit of this pass.
    g_smsc.results = {c.result};
    Pass();
    if (c.permanent) {
      EXPECT_FALSE(testsupport::FileExists(path));
      // The error copy carries no [ErrorDetail] section, even in the case -2 with 5 attempts,
      // whose queue file had one.
      EXPECT_EQ(Read(Data("Q/GW0000000A.ERR")), "[SMS]\r\nPhoneNumber=+1555\r\nData=x\r\n");
      unlink(Data("Q/GW0000000A.ERR").c_str());
      // The mails of earlier cases are still there, so the expected count climbs by one for each
      // permanent failure. A mail wrongly sent for a temporary failure would be noticed at the
      // next permanent one.
      EXPECT_EQ(Mails(), ++alerts);
    } else {
      std::string text = Read(path);
      EXPECT_NE(text.find("[ErrorDetail]\r\nRetryCount=" + std::to_string(c.retry_count + 1) + "\r\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("LastErrorInfo=SMPP error"), std::string::npos) << text;
      // The first and the last match being the same position proves that the old section was
      // replaced and not followed by a second one.
      EXPECT_EQ(text.find("[ErrorDetail]"), text.rfind("[ErrorDetail]"));  // exactly one
      unlink(path.c_str());
    }
  }
  std::string out = Log("SMSOUT-*.LOG");
  // The result -3 is printed as an unsigned 32-bit hexadecimal number, which gives 0xFFFFFFFD.
  EXPECT_NE(out.find("Retry Pending - SMPP error 0xFFFFFFFD -- " + std::string(kLink)), std::string::npos);
  EXPECT_NE(out.find("SMPP error 0x45 -- " + std::string(kLink)), std::string::npos);
}

TEST_F(LinkSenderTest, APermanentFailureWritesTheRejectionReceiptWhenOneWasAsked) {
  // The code is written without 0x here, and the result 0x45 must still match it.
  StartLink("", "SMPPRejectErrorCodes=45\n");
  Queue("GW0000000B.req", "PhoneNumber=+1555\r\nSender=+1999\r\nData=hello\r\nReceiptRequested=Yes\r\n"
                          "SubmitUser=alice\r\n");
  g_smsc.results = {0x45};
  Pass();
  std::vector<std::string> receipts = ListFolder(Data("SMS-IN").c_str(), "*.REC", EntryKind::Files);
  ASSERT_EQ(receipts.size(), 1u);
  std::string text = Read(Data("SMS-IN/" + receipts[0]));
  // The receipt travels the other way, so the two numbers change places: +1555, the recipient,
  // becomes the sender, and +1999 becomes the recipient. It is routed to the user who submitted
  // the message.
  EXPECT_NE(text.find("RouteToLocalUser=alice\r\nSender=+1555\r\nPhoneNumber=+1999\r\n"), std::string::npos);
  // The error is given in its hexadecimal digits, filled up to three: 0x45 becomes 045 and not the
  // decimal 069.
  EXPECT_NE(text.find("stat:REJECTD err:045 text:hello"), std::string::npos) << text;
  EXPECT_NE(text.find("ReceiptMessageId=GW0000000B\r\n"), std::string::npos);
}

TEST_F(LinkSenderTest, AMessageWhoseLinkGoesDownWhilePacedIsKeptUnsentAndUncounted) {
  // On the reject list with "All" or at its last attempt, a failed submit
  // would fail the message for good: one never submitted must not.
  const char* kBodies[] = {
      "PhoneNumber=+1555\r\nData=x\r\n",
      "PhoneNumber=+1555\r\nData=x\r\n[ErrorDetail]\r\nRetryCount=5\r\nLastRetryTime=20000101000000\r\n",
  };
  StartLink("", "SMPPRejectErrorCodes=All\n");
  for (const char* body : kBodies) {
    SCOPED_TRACE(body);
    std::string path = Queue("GW0000000C.req", body);
    state_.SendInterval = 60000;
    // The last send is set to this moment and the interval to a minute, so the message is held
    // back by pacing. With link_open at 0 the branch learns during that wait that the link is
    // gone, and the pass can end without sitting out the minute.
    state_.LastPacedSendTick = GetTickCount32();
    g_smsc.link_open = 0;
    // The baselines are read anew for each body, so the checks compare only what this one pass
    // changed.
    const uint32_t retries = GetStatsCounter(SMSRETRY), failed = GetStatsCounter(SMSFAILED);
    const int mails = Mails();
    Pass();
    EXPECT_TRUE(g_smsc.submits.empty());
    // The file must be the same to the byte. The second body already stands at 5 of 5 attempts, so
    // even one more counted attempt would be its last.
    EXPECT_EQ(Read(path), std::string("[SMS]\r\n") + body);
    EXPECT_FALSE(testsupport::FileExists(Data("Q/GW0000000C.ERR")));
    EXPECT_EQ(Mails(), mails);
    EXPECT_EQ(GetStatsCounter(SMSRETRY), retries);
    EXPECT_EQ(GetStatsCounter(SMSFAILED), failed);
  }
}

TEST_F(LinkSenderTest, FilesThatNoLinkCanTakeFailInsteadOfWaitingForever) {
  StartLink();
  // The configuration is replaced after the branch has connected, which adds a second link with
  // the route OTHER while the state and branch of the first stay in use.
  Configure(std::string("[SMSGW]\nAlertEMailRecip=ops@example.com\nModem1=") + kLink + "\nModem2=SMPP - other:1\n[" + kLink +
            "]\nKeepAlive=0\n[SMPP - other:1]\nRouteName=OTHER\n");
  std::string empty = Queue("GW00000001.req", "Data=nobody\r\n");
  std::string other = Queue("GW00000002.req", "PhoneNumber=+1\r\nSMSCRoute=other\r\n");
  std::string unknown = Queue("GW00000003.req", "PhoneNumber=+1\r\nSMSCRoute=nowhere\r\nData=lost?\r\n");
  Pass();
  EXPECT_FALSE(testsupport::FileExists(empty));    // deleted, as its recipient is empty
  // The message names the route in lower case and the settings in upper case, so leaving the file
  // in place also shows that route names are compared without regard to case.
  EXPECT_TRUE(testsupport::FileExists(other));     // left for the link of that route
  EXPECT_FALSE(testsupport::FileExists(unknown));  // no link will ever take it
  EXPECT_NE(Read(Data("Q/GW00000003.ERR")).find("Data=lost?"), std::string::npos);
  // Only the unknown route raises an alert; the file without a recipient is deleted without one.
  EXPECT_EQ(Mails(), 1);
  EXPECT_TRUE(g_smsc.submits.empty());
  EXPECT_NE(Log("SMSOUT-*.LOG").find("Error:  No SMSC defined to route message (SMSCRoute=nowhere)"),
            std::string::npos);
}

TEST_F(LinkSenderTest, MessagesForLocalAccountsMoveIntoTheirQueue) {
  StartLink();
  // Writing the flag file also creates the folder of the account bob, which is how this test makes
  // the account exist.
  Put(Data("USERS/bob/RECV.FLG"), "");
  std::string path = Queue("GW00000004.req", "PhoneNumber=+1\r\nRouteToLocalUser=bob\r\nData=local\r\n");
  Pass();
  EXPECT_FALSE(testsupport::FileExists(path));
  EXPECT_TRUE(g_smsc.submits.empty());
  EXPECT_NE(Log("SMSOUT-*.LOG").find("OK -- LocalUser:bob"), std::string::npos);
}

TEST_F(LinkSenderTest, ARetryThatIsNotDueIsLeftUntouched) {
  StartLink();
  // The last attempt lies in the year 2999, so whatever the waiting time is, it cannot have passed
  // yet.
  std::string body = "PhoneNumber=+1\r\n[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=29991231000000\r\n";
  std::string path = Queue("GW00000005.req", body);
  Pass();
  EXPECT_EQ(Read(path), "[SMS]\r\n" + body);
  EXPECT_TRUE(g_smsc.submits.empty());
}

// ---- Long messages joined by the link ----------------------------------------------------------

class JoinedMessageTest : public LinkSenderTest {
 protected:
  // Part n of 4 of "hello world, this is it" split in text parts.
  std::string Part(int n, const char* data) {
    // The file name and the UDH carry the same reference 1a, total 4 and part number n. The single
    // zero before n keeps two digits, so n must stay below 10.
    return Queue("SAR-+1555-1a-4-" + std::to_string(n) + ".req",
                 std::string("PhoneNumber=+1555\r\nUDH=050003") + "1A04" + "0" + std::to_string(n) +
                     "\r\nData=" + data + "\r\nBinary=0\r\nDCS=F5\r\n");
  }
};

TEST_F(JoinedMessageTest, AllPartsGoOutAsOneSubmitOnceAllCanBeOpened) {
  StartLink("WDPAdaptation=Yes\n");
  const char* pieces[] = {"one ", "two ", "three ", "four"};
  std::vector<std::string> paths;
  for (int n = 1; n <= 4; ++n) paths.push_back(Part(n, pieces[n - 1]));
  FileClaim held;
  // Index 2 is part 3. A claim held by the test stands for another process or thread working on
  // that file.
  ASSERT_EQ(ClaimFile(paths[2].c_str(), O_RDWR, &held), ClaimOk);
  Pass();
  EXPECT_TRUE(g_smsc.submits.empty());  // part 3 is busy: the message waits
  for (const std::string& p : paths) EXPECT_TRUE(testsupport::FileExists(p));
  ReleaseClaim(&held);

  // Success here also shows that the first pass gave back the claims it could get, as parts 1, 2
  // and 4 would otherwise still be busy.
  Pass();
  ASSERT_EQ(g_smsc.submits.size(), 1u);
  EXPECT_EQ(g_smsc.submits[0].data, "one two three four");
  EXPECT_EQ(g_smsc.submits[0].udh, "");  // the concatenation element is gone
  for (const std::string& p : paths) EXPECT_FALSE(testsupport::FileExists(p));
  std::string out = Log("SMSOUT-*.LOG");
  for (int n = 1; n <= 4; ++n) {
    EXPECT_NE(out.find("SAR-+1555-1a-4-" + std::to_string(n) + ".req,"), std::string::npos) << n;
  }
  // The counter goes by parts and not by submits: one submit, four messages sent.
  EXPECT_EQ(GetStatsCounter(SMSSENT), 4u);
}

TEST_F(JoinedMessageTest, APermanentFailureKeepsAnErrorCopyOfEveryPart) {
  StartLink("WDPAdaptation=Yes\n", "SMPPRejectErrorCodes=All\n");
  for (int n = 1; n <= 4; ++n) Part(n, "x");
  // One result is enough for the four files, since they go out in a single submit and share its
  // outcome.
  g_smsc.results = {0x45};
  Pass();
  ASSERT_EQ(g_smsc.submits.size(), 1u);
  EXPECT_EQ(ListFolder(Data("Q").c_str(), "*.req", EntryKind::Files).size(), 0u);
  // Each part gets its own error copy, so the whole long message can still be recovered from the
  // queue folder.
  EXPECT_EQ(ListFolder(Data("Q").c_str(), "*.ERR", EntryKind::Files).size(), 4u);
  std::string out = Log("SMSOUT-*.LOG");
  for (int n = 1; n <= 4; ++n) {
    EXPECT_NE(out.find("SAR-+1555-1a-4-" + std::to_string(n) + ".req"), std::string::npos) << n;
  }
  EXPECT_EQ(GetStatsCounter(SMSFAILED), 4u);
}

TEST_F(JoinedMessageTest, MoreThan255PartsFailWithAClearText) {
  StartLink("WDPAdaptation=Yes\n");
  // Only part 1 of 300 is in the queue. The total in the file name already decides the failure, so
  // the pass must not wait for the other 299 files.
  std::string path = Queue("SAR-+1555-7-300-1.req", "PhoneNumber=+1555\r\nData=x\r\n");
  Pass();
  EXPECT_TRUE(g_smsc.submits.empty());
  EXPECT_FALSE(testsupport::FileExists(path));
  EXPECT_TRUE(testsupport::FileExists(Data("Q/SAR-+1555-7-300-1.ERR")));
  EXPECT_NE(Log("SMSOUT-*.LOG").find("Long message part 1 of 300 cannot be joined (at most 255 parts)"),
            std::string::npos);
}

// ---- Settings -----------------------------------------------------------------------------

TEST_F(LinkSenderTest, SettingsDefaultsAndReloads) {
  Configure(std::string("[SMSGW]\nModem1=") + kLink + "\n[" + kLink + "]\nSenderAddress=111,222\n");
  SmppLinkSettings s{};
  LoadSmppSet(1, kLink, &s);
  EXPECT_EQ(s.InterfaceVersion, 0x34);
  // The default of 58 seconds, held in milliseconds.
  EXPECT_EQ(s.KeepAliveMs, 58000);
  EXPECT_EQ(s.SenderAddressOverride, 1);
  EXPECT_EQ(s.CommandTimeout, 120);
  // The list 111,222 is cut at its first comma.
  EXPECT_STREQ(s.FirstSenderAddress, "111");

  struct {
    const char* section;
    int reconnect;
  } kCases[] = {
      {"SenderAddress=333\nKeepAlive=0\nValidity=1d\n", 0},  // taken over in place
      {"SenderAddress=111,222\nPassword=Secret\n", 1},
      {"SenderAddress=111,222\nSMPPVersion=V3.3\n", 1},
      {"SenderAddress=111,222\nSenderPort=5000:2776\n", 1},
      {"SenderAddress=111,222\nWindowSize=10\n", 1},
      {"SenderAddress=111,222\nReceive=Yes\nRoutePrefOnly=Yes\n", 1},  // now receive only
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.section);
    SmppLinkSettings r{};
    // The record is loaded from the base settings before the section is changed, so that the check
    // has an old and a new state to compare.
    LoadSmppSet(1, kLink, &r);
    Configure(std::string("[SMSGW]\nModem1=") + kLink + "\n[" + kLink + "]\n" + c.section);
    EXPECT_EQ(CheckReloadSmppSet(1, kLink, &r), c.reconnect);
    // Puts the base settings back, or the next case would load its record from the changed section
    // and find no difference.
    Configure(std::string("[SMSGW]\nModem1=") + kLink + "\n[" + kLink + "]\nSenderAddress=111,222\n");
  }
  // The password is compared exactly: a change of case reaches the login.
  Configure(std::string("[SMSGW]\nModem1=") + kLink + "\n[" + kLink + "]\nPassword=abc\n");
  // From here on s holds the password abc, and both checks below compare against that record.
  LoadSmppSet(1, kLink, &s);
  Configure(std::string("[SMSGW]\nModem1=") + kLink + "\n[" + kLink + "]\nPassword=ABC\n");
  EXPECT_EQ(CheckReloadSmppSet(1, kLink, &s), 1);
  // The ModemN key naming another link ends the branch.
  Configure("[SMSGW]\nModem1=SMPP - elsewhere:1\n");
  EXPECT_EQ(CheckReloadSmppSet(1, kLink, &s), 1);
}

// The one re-check rule of the skeleton, for a kind with settings of its
// own and for one without: nothing is re-read while the snapshot stays, a
// renamed ModemN key restarts the link, a changed connection setting
// restarts only the kind that has it.
TEST_F(LinkSenderTest, EveryKindIsRecheckedByOneRuleWhenTheSnapshotChanges) {
  struct Case {
    const char* link;
    std::string section;    // the link's section after the change
    const char* modem;      // Modem1 after the change
    // The expected RunAgain after the change: 1 means the link has to start over, 0 that it goes
    // on with the new settings.
    int32_t run_again;
  } cases[] = {
      {kLink, "SenderAddress=12345\nKeepAlive=0\n", kLink, 0},
      {kLink, "SenderAddress=12345\nKeepAlive=0\nUserName=other\n", kLink, 1},
      {kLink, "SenderAddress=12345\nKeepAlive=0\n", "SMPP - elsewhere:1", 1},
      {"UCP - 127.0.0.1:5000", "SenderAddress=12345\nKeepAlive=0\nRouteName=r\n", "UCP - 127.0.0.1:5000", 0},
      {"UCP - 127.0.0.1:5000", "UserName=other\n", "UCP - 127.0.0.1:5000", 1},
      {"UCP - 127.0.0.1:5000", "", "UCP - 127.0.0.1:6000", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + c.section + " " + c.modem);
    Configure(std::string("[SMSGW]\nModem1=") + c.link + "\n[" + c.link + "]\nSenderAddress=12345\nKeepAlive=0\n");
    LinkSenderState state{};
    state.N = 1;
    std::strcpy(state.LinkName, c.link);
    std::strcpy(state.LinkSection, c.link);
    std::unique_ptr<LinkBranch> branch = MakeLinkBranch(c.link);
    // The snapshot is noted before the settings are loaded. The first recheck then finds nothing
    // new and must leave RunAgain at 0, which separates an unchanged configuration from a changed
    // one.
    state.SettingsSeen = CurrentGatewayConfig();
    branch->LoadSettings(state);
    RecheckLinkSettings(state, *branch);
    EXPECT_EQ(state.RunAgain, 0);
    // Configure builds a new configuration even where the text is nearly the same, so the second
    // recheck really compares the settings. In the first case they are equal and the link runs on.
    Configure(std::string("[SMSGW]\nModem1=") + c.modem + "\n[" + c.link + "]\n" + c.section);
    RecheckLinkSettings(state, *branch);
    EXPECT_EQ(state.RunAgain, c.run_again);
    // This state is local to the loop, so TearDown, which knows only state_, would not free its
    // list.
    SkipQFree(&state.Skip);
  }
}

// One line of the link's section, and what the loaded record holds.
TEST_F(LinkSenderTest, SmppLinkKeysTheirDefaultsAndBadValues) {
  struct Case {
    std::string line;
    // Each case brings its own check, so it names just the fields that its line should influence.
    std::function<bool(const SmppLinkSettings&)> check;
  } cases[] = {
      {"", [](const SmppLinkSettings& s) {
         // The empty line gives the defaults that later cases fall back to. KeepAlive=3O, for
         // instance, ends in a letter and not a zero, so it yields 58 again, while KeepAlive=0 is
         // a real value and is kept.
         return s.InterfaceVersion == 0x34 && s.KeepAliveSeconds == 58 && s.CommandTimeout == 120 &&
                s.WindowSize == 0 && s.SenderAddressOverride == 1 && s.SenderLocalPort == 0;
       }},
      {"SMPPVersion=v3.3", [](const SmppLinkSettings& s) { return s.InterfaceVersion == 0x33; }},
      {"SMPPVersion=5", [](const SmppLinkSettings& s) { return s.InterfaceVersion == 0x34; }},
      {"KeepAlive=", [](const SmppLinkSettings& s) { return s.KeepAliveSeconds == 58; }},
      {"KeepAlive=0", [](const SmppLinkSettings& s) { return s.KeepAliveSeconds == 0 && s.KeepAliveMs == 0; }},
      {"KeepAlive=3O", [](const SmppLinkSettings& s) { return s.KeepAliveSeconds == 58; }},
      {"CommandTimeout=0", [](const SmppLinkSettings& s) { return s.CommandTimeout == 120; }},
      {"CommandTimeout=30", [](const SmppLinkSettings& s) { return s.CommandTimeout == 30; }},
      {"WindowSize=-1", [](const SmppLinkSettings& s) { return s.WindowSize == 0; }},
      {"SenderPort=5000:2776",
       [](const SmppLinkSettings& s) { return s.SenderLocalPort == 5000 && s.SenderRemotePort == 2776; }},
      {"SenderPort=5000", [](const SmppLinkSettings& s) { return s.SenderLocalPort == 5000 && s.SenderRemotePort == 0; }},
      {"ReceiverPort=:2777",
       [](const SmppLinkSettings& s) { return s.ReceiverLocalPort == 0 && s.ReceiverRemotePort == 2777; }},
      {"SenderPort=27a5:99999",
       [](const SmppLinkSettings& s) { return s.SenderLocalPort == 0 && s.SenderRemotePort == 0; }},
      {"SenderAddress=111,222", [](const SmppLinkSettings& s) {
         // The full list is kept next to its first entry.
         return std::string(s.FirstSenderAddress) == "111" && std::string(s.SenderAddressList) == "111,222";
       }},
      {"UserName=" + std::string(200, 'u'),
       [](const SmppLinkSettings& s) { return std::string(s.UserName) == std::string(149, 'u'); }},
  };
  // Lines whose value is not taken as written leave a debug line naming it.
  const char* reported[] = {"SMPPVersion=5", "KeepAlive=3O", "WindowSize=-1", "SenderPort=27a5:99999",
                            "UserName=uuuu"};
  // Debug lines are wanted only for this loop, and the log goes into the test's own folder where
  // it can be read back.
  Runtime.Debug = true;
  SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Configure(std::string("[SMSGW]\nModem1=") + kLink + "\n[" + kLink + "]\n" + c.line + "\n");
    SmppLinkSettings s{};
    LoadSmppSet(1, kLink, &s);
    EXPECT_TRUE(c.check(s));
  }
  // The log is closed before it is read, and the switch is turned off again because Runtime is
  // shared with the other tests.
  CloseDebugLog();
  Runtime.Debug = false;
  std::string debug = Read(Data("SMSDEBUG.LOG"));
  for (const char* r : reported) {
    // The search is for the start of the line's value, so the four letters of UserName=uuuu are
    // enough to find the report on the 200-character name.
    EXPECT_NE(debug.find(std::string("SMSGW.INI [") + kLink + "] " + r), std::string::npos) << r;
  }
  // A timeout of 0 falls back to 120 without a report, unlike the values listed above.
  EXPECT_EQ(debug.find("CommandTimeout=0"), std::string::npos);
}

TEST_F(LinkSenderTest, LinkKindsByPrefix) {
  // A kind is named by its registered prefix; a name no kind claims is a modem.
  auto kind = [](const char* name) -> std::string {
    const LinkKindEntry* entry = FindLinkKind(name);
    return entry ? entry->Prefix : "modem";
  };
  // The lower-case name must still find the entry, whose prefix is in capitals.
  EXPECT_EQ(kind("smpp - x:1"), "SMPP - ");
  EXPECT_EQ(kind("UCP - x:1"), "UCP - ");
  EXPECT_EQ(kind("CIMD - x:1"), "CIMD - ");
  EXPECT_EQ(kind("HTTP - x"), "HTTP - ");
  EXPECT_EQ(kind(kVirtualSMSCName), "SDKLink - ");
  EXPECT_EQ(kind("COM3:"), "modem");
  EXPECT_EQ(kind("IPModem - 10.0.0.1:23"), "modem");
}

// ---- The receive callback ------------------------------------------------------------------

TEST_F(LinkSenderTest, ReceivedMessagesAreLoggedAndStored) {
  Configure("[SMSGW]\n");
  // The callback can write its answer into this buffer, so it must have the full agreed size even
  // when it starts empty.
  char extra[SMPP_EXTRA_PARAMETERS_SIZE] = "";
  EXPECT_EQ(SMPPReceiveMessageCallback(kLink, "+4477", "1234", 0, 0, "", "hi there", 0, 0, "", extra), 1);
  EXPECT_NE(Log("SMSIN-*.LOG").find("+4477," + std::string(kLink)), std::string::npos);
  EXPECT_EQ(ListFolder(Data("SMS-IN").c_str(), "*.in", EntryKind::Files).size(), 1u);

  // A receipt whose id is still to be resolved is stored but not logged.
  std::snprintf(extra, sizeof extra, "ReceiptMsgIdOrig=X1; ResolveReceiptID=Yes");
  SMPPReceiveMessageCallback(kLink, "+4477", "1234", 0, 0, "", "id:X1", SMSFlagReceipt, 0, "X1", extra);
  EXPECT_EQ(ListFolder(Data("SMS-IN").c_str(), "*.rct", EntryKind::Files).size(), 1u);
  std::string in = Log("SMSIN-*.LOG");
  // The log is known to exist from the first message above, so the missing X1 really means that
  // the receipt was left out.
  EXPECT_EQ(in.find("X1"), std::string::npos) << in;
}

// The events of a running driver, recording what they are handed.
struct RecordingEvents : LinkEvents {
  std::vector<InboundMessage> received;
  void Sent(LinkTicket, std::string_view) override {}
  void Failed(LinkTicket, FailureClass, int32_t, std::string_view) override {}
  void Received(InboundMessage&& m) override {
    // The message is copied before Extra is overwritten, so the record keeps what was handed in.
    // The new Extra is the answer, which the test expects to find in the callback's buffer
    // afterwards.
    received.push_back(m);
    m.Extra = "SMSCMsgId=answered";
  }
  void Up() override {}
  void Down(std::string_view) override {}
};

TEST_F(LinkSenderTest, ReceivedMessagesGoToTheEventsOfTheLinksRunningDriver) {
  Configure("[SMSGW]\n");
  RecordingEvents events, other;
  // A second link with its own events is attached as well, to prove that a message is delivered by
  // link name and not to whichever driver came first or last.
  AttachSmppInbound("SMPP - elsewhere:1", &other);
  AttachSmppInbound(kLink, &events);
  char extra[SMPP_EXTRA_PARAMETERS_SIZE] = "ServiceType=svc";
  EXPECT_EQ(SMPPReceiveMessageCallback(kLink, "+4477", "1234", 0x40, 0xF5, "0500031A0201", "6869", 0, 1, "", extra),
            1);
  ASSERT_EQ(events.received.size(), 1u);
  EXPECT_TRUE(other.received.empty());
  const InboundMessage& m = events.received[0];
  EXPECT_EQ(m.Sender, "+4477");
  EXPECT_EQ(m.Recipient, "1234");
  EXPECT_EQ(m.Udh, "0500031A0201");
  EXPECT_EQ(m.Data, "6869");
  EXPECT_EQ(m.Extra, "ServiceType=svc");
  EXPECT_EQ(m.Pid, 0x40);
  EXPECT_EQ(m.Dcs, 0xF5);
  EXPECT_EQ(m.Binary, 1);
  EXPECT_STREQ(extra, "SMSCMsgId=answered");  // the answer reaches the library
  // Logged by the callback, stored only by the driver's events.
  EXPECT_NE(Log("SMSIN-*.LOG").find("+4477," + std::string(kLink)), std::string::npos);
  // With a driver attached, storing is left to its events. RecordingEvents writes no file, so the
  // folder has to stay empty.
  EXPECT_EQ(ListFolder(Data("SMS-IN").c_str(), "*.in", EntryKind::Files).size(), 0u);

  // Once the driver stopped, the link's messages reach the store again.
  DetachSmppInbound(kLink, &events);
  // Both event objects live on this function's stack, so they have to be detached before it
  // returns, or the registry would keep pointers to objects that are gone.
  DetachSmppInbound("SMPP - elsewhere:1", &other);
  SMPPReceiveMessageCallback(kLink, "+4477", "1234", 0, 0, "", "hi", 0, 0, "", extra);
  // The count is still 1, so the message after the detach went to the store and not to the old
  // events.
  EXPECT_EQ(events.received.size(), 1u);
  EXPECT_EQ(ListFolder(Data("SMS-IN").c_str(), "*.in", EntryKind::Files).size(), 1u);
}

// ---- Threads --------------------------------------------------------------------------------

TEST_F(LinkSenderTest, AThreadWhoseModemKeyIsEmptyEndsAtOnce) {
  Configure("[SMSGW]\nModem1=\n");
  // Called directly and not on a thread of its own, so the test gets past this line only if the
  // function returns.
  ThreadProcessModem(1);  // returns without connecting
  EXPECT_TRUE(g_smsc.submits.empty());
}

TEST_F(LinkSenderTest, ReceiveThreadsAreWaitedForBeforeTheirBlockGoes) {
  // The block is shared between the starter and the thread, so it stays alive until both have let
  // go of it.
  auto block = std::make_shared<ReceiveThreadBlock>();
  std::atomic<int> finished{0};
  ASSERT_EQ(StartReceiveThread("test", block,
                               [&](ReceiveThreadBlock& b) {
                                 while (!b.Stop.load()) SleepMs(10);
                                 // A StopReceiveThread that merely set the flag would return
                                 // during these 300 ms and find finished still at 0. The lambda
                                 // also refers to finished on the test's stack, which is a further
                                 // reason why the wait is needed.
                                 SleepMs(300);  // ends a while after the stop
                                 finished.store(1);
                               }),
            1);
  StopReceiveThread(block);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(block->Done.load(), 1);
}

// ---- ConnectToHost ---------------------------------------------------------------------------

TEST(ConnectToHostTest, ConnectsByAddressAndNameAndFailsClearly) {
  int port = 0;
  // The listener's port is handed back through the pointer, so the test depends on no fixed
  // number. Nothing accepts the connections, and nothing has to: TCP completes them for a
  // listening socket.
  int listener = testsupport::ListenOnLoopback(4, &port);
  ASSERT_GE(listener, 0);
  struct {
    std::string host;
    int result;
  } kCases[] = {
      {"127.0.0.1", 0},
      {"localhost", 0},
      {"127.0.0.1#12", 0},        // "#" and digits are cut
      {"127.0.0.1#x", 1},         // anything else is part of the name
      {"no-such-host.invalid", 1},
      {"", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    // Every case gets a new socket, as one that is already connected cannot be connected again.
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(ConnectToHost(sock, c.host.c_str(), static_cast<uint16_t>(port)), c.result);
    close(sock);
  }
  close(listener);
  // Nobody listens any more.
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  // The address and port are the ones that worked above, so the result 1 can only come from the
  // closed listener.
  EXPECT_EQ(ConnectToHost(sock, "127.0.0.1", static_cast<uint16_t>(port)), 1);
  close(sock);
}

}  // namespace
