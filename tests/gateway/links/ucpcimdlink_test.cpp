// The UCP and CIMD branches run pass by pass on a scripted stand-in of the
// client libraries' entries: the options text, the sender and recipient,
// results by reject list and attempts with their receipt codes, the link
// status after a failure, the wait after a pass, a window of ten answered
// out of order, settings re-checks, a missing library and the receive
// callbacks.

#include "gateway/links/ucpcimdlink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "gateway/links/linkkinds.h"
#include "gateway/links/linksender.h"
#include "gateway/links/ucpcimddriver.h"
#include "platform/files.h"
#include "store/binders.h"
#include "store/trafficlog.h"
#include "tests/gateway/links/links_fixture.h"

namespace {

// ---- The scripted library ---------------------------------------------------------------

struct Submitted {
  std::string sender, options, recipient, data;
  int flags, binary;
};

// The library entries are plain function pointers and carry no state of their own, so everything
// they script or record lives in one global. Assigning a fresh FakeLibrary{} resets the script,
// the counters and the result callback together.
struct FakeLibrary {
  std::deque<int> results;  // synchronous submit results in turn; 0 when empty
  std::vector<Submitted> submits;
  std::string user, password;
  int bind_result = 0;
  // FakeStatus hands this out as the link's state: 1 is a usable connection, 0 one that has to be
  // made again.
  int link_open = 1;
  int enquires = 0;
  // Windowed: the keys handed out and not answered yet, answered in
  // reverse order at the next yield; after they are answered the link
  // closes when close_after_answers is set.
  std::vector<int> open_keys;
  // Keys count up from 0, so 0 is a valid key. The value stays 0 as long as FakeSubmitAsync has
  // not accepted a message, which shows whether the window was used.
  int next_key = 0;
  int async_result_for_key3 = 0;
  bool close_after_answers = false;
  int answered = 0;
  // FakeYield calls this without checking it, so a windowed test must not replace g_lib once the
  // driver has installed its callback.
  SmscSubmitResult result_callback = nullptr;
};
FakeLibrary g_lib;

int FakeConnect(int, const char*, const char*, int) { return 0; }
int FakeBind(int, const char*, const char* user, const char* password) {
  g_lib.user = user;
  g_lib.password = password;
  return g_lib.bind_result;
}
int FakeSubmit(int, const char*, const char* sender, const char* options, const char* recipient, int, int, const char*,
               const char* data, int flags, int binary) {
  // Recorded before the result is looked up, so a failed submit counts in submits just like an
  // accepted one.
  g_lib.submits.push_back({sender, options, recipient, data, flags, binary});
  int r = 0;
  if (!g_lib.results.empty()) {
    r = g_lib.results.front();
    g_lib.results.pop_front();
  }
  return r;
}
int FakeSubmitAsync(int s, const char* link, const char* sender, const char* options, const char* recipient, int pid,
                    int dcs, const char* udh, const char* data, int flags, int binary) {
  // A full window refuses before anything is recorded or a key is used up, so submits holds
  // accepted messages only.
  if (g_lib.open_keys.size() >= 10) return kSmscWindowFull;
  // Used here for its record alone. The return value is dropped, because the outcome of a windowed
  // message arrives later through the result callback.
  FakeSubmit(s, link, sender, options, recipient, pid, dcs, udh, data, flags, binary);
  int key = g_lib.next_key++;
  g_lib.open_keys.push_back(key);
  return key;
}
void FakeSetResult(SmscSubmitResult callback) { g_lib.result_callback = callback; }
const char* FakeErrorText(int code) {
  // The returned pointer has to outlive the call. The text stays valid until the same thread asks
  // for another one.
  static thread_local char text[64];
  std::snprintf(text, sizeof text, "SMSC error %d", code);
  return text;
}
int FakeEnquire(int, const char*, const char*) {
  ++g_lib.enquires;
  return 0;
}
int FakeStatus(int, const char*) { return g_lib.link_open; }
int FakeYield(int s, const char*, int) {
  // Built from the reverse iterators: keys 0 to 9 are answered as 9, 8, down to 0, so code that
  // pairs answers with messages by arrival order would fail.
  std::vector<int> keys(g_lib.open_keys.rbegin(), g_lib.open_keys.rend());
  // Emptied before the callbacks run, so a message submitted from inside a callback goes into the
  // next batch and does not disturb this loop.
  g_lib.open_keys.clear();
  for (int key : keys) {
    char id[32];
    std::snprintf(id, sizeof id, "4477:%d", key);
    int result = key == 3 ? g_lib.async_result_for_key3 : 0;
    ++g_lib.answered;
    // Only a successful answer carries a message id; a failed one gets an empty string.
    g_lib.result_callback(s, key, result, result == 0 ? id : "");
  }
  // A yield that had nothing to answer leaves the link open. The close therefore comes only after
  // messages have been submitted and answered, and it gives SendingLoop a reason to return.
  if (!keys.empty() && g_lib.close_after_answers) g_lib.link_open = 0;
  return 0;
}
void FakeRegister() {}

// The entries are filled by position, so their order has to follow the members of SmscEntries.
const SmscEntries kFake = {FakeConnect,   FakeBind,    FakeSubmit, FakeSubmitAsync, FakeSetResult,
                           FakeErrorText, FakeEnquire, FakeStatus, FakeYield,       FakeRegister};
// The same library with the two windowed entries, the asynchronous submit and the result callback
// setter, left null.
const SmscEntries kFakeWithoutWindow = {FakeConnect,   FakeBind,    FakeSubmit, nullptr,   nullptr,
                                        FakeErrorText, FakeEnquire, FakeStatus, FakeYield, FakeRegister};

// Each TEST_P runs twice, once with the UCP kind and once with the CIMD kind. Expectations that
// differ between the two ask GetParam().
class SmscLinkTest : public LinkRulesTest, public ::testing::WithParamInterface<SmscKindId> {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    // The global outlives a test, so calls and scripted results left by the previous one are
    // dropped here.
    g_lib = FakeLibrary{};
    SetSmscEntriesForTest(SmscKindId::Ucp, &kFake);
    SetSmscEntriesForTest(SmscKindId::Cimd, &kFake);
  }
  void TearDown() override {
    SetSmscEntriesForTest(SmscKindId::Ucp, nullptr);
    SetSmscEntriesForTest(SmscKindId::Cimd, nullptr);
    branch_.reset();
    // The skip list hangs off state_ and is freed by hand; the base class is torn down last, in
    // the reverse order of SetUp.
    SkipQFree(&state_.Skip);
    CloseSMSOutLog();
    CloseSMSInLog();
    LinkRulesTest::TearDown();
  }

  const SmscKind& Kind() const { return GetParam() == SmscKindId::Ucp ? UcpKind() : CimdKind(); }
  std::string Link() const { return std::string(Kind().Prefix) + "127.0.0.1:5000"; }

  // Writes the configuration and logs in. smsgw is spliced in before the link's section header and
  // link_section at the very end, so each lands in its own section and needs its own line ending.
  void StartLink(const std::string& link_section = "", const std::string& smsgw = "") {
    Configure("[SMSGW]\nModem1=" + Link() + "\nRetryMaxAttempts=5\nAlertEMailRecip=ops@example.com\n" + smsgw + "[" +
              Link() + "]\nUserName=gw\nPassword=Secret\nSenderAddress=12345,777\n" + link_section);
    state_ = LinkSenderState{};
    state_.N = 1;
    std::strcpy(state_.LinkName, Link().c_str());
    std::strcpy(state_.LinkSection, Link().c_str());
    state_.RetryLimit = 5;
    branch_ = MakeLinkBranch(state_.LinkName);
    branch_->LoadSettings(state_);
    char error[600] = "";
    // A fatal assertion in a helper leaves only the helper: after a failed login the calling test
    // still runs on.
    ASSERT_EQ(branch_->Connect(state_, error, sizeof error), 0) << error;
  }
  void Pass() {
    // Cleared first, so the LinkDown a test reads afterwards was set by this pass and not by an
    // earlier one.
    state_.LinkDown = 0;
    RunSendingPass(state_, *branch_);
  }
  // Returns the full path, so the test can check later whether the sender removed the file or
  // wrote a retry count into it.
  std::string Queue(const std::string& name, const std::string& body) {
    std::string path = Data("Q/" + name);
    Put(path, "[SMS]\r\n" + body);
    return path;
  }
  // Gives the first matching log, or an empty text when there is none. A search in the empty text
  // then fails its expectation instead of reading a missing file.
  std::string Log(const char* pattern) {
    std::vector<std::string> logs = ListFolder(Data("LOGS").c_str(), pattern, EntryKind::Files);
    return logs.empty() ? "" : Read(Data("LOGS/" + logs[0]));
  }

  LinkSenderState state_;
  std::unique_ptr<LinkBranch> branch_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, SmscLinkTest, ::testing::Values(SmscKindId::Ucp, SmscKindId::Cimd),
                         [](const auto& info) { return info.param == SmscKindId::Ucp ? "Ucp" : "Cimd"; });

TEST(SmscOptionsTest, OptionsTextHasItsItemsInOrderAndFitsTheLibrariesBuffer) {
  // An empty item vanishes together with its separator: with only a user and an id the text starts
  // at LocalUser, and with nothing set it is empty.
  struct {
    const char *billing, *user, *id, *expected;
  } kCases[] = {
      {"", "", "ABC", "OurMsgId=ABC"},
      {"", "web", "ABC", "LocalUser=web; OurMsgId=ABC"},
      {"cc42", "web", "GW1", "BillingInfo=cc42; LocalUser=web; OurMsgId=GW1"},
      {"cc42", "", "", "BillingInfo=cc42"},
      {"", "", "", ""},
  };
  for (const auto& c : kCases) {
    SMSMessageRecord m{};
    std::strcpy(m.BillingInfo, c.billing);
    std::strcpy(m.SubmitUser, c.user);
    char options[kSmscOptionsSize];
    BuildSmscSubmitOptions(m, c.id, options, sizeof options);
    EXPECT_STREQ(options, c.expected);
  }
  SMSMessageRecord m{};
  // The record starts out zeroed and its last byte is left alone, so the user name has the
  // greatest length that still ends in a null.
  std::memset(m.SubmitUser, 'u', sizeof m.SubmitUser - 1);
  std::string id(800, 'i');
  char options[kSmscOptionsSize];
  BuildSmscSubmitOptions(m, id.c_str(), options, sizeof options);
  // The text is cut to fill the buffer exactly, with one byte kept for the terminating null.
  EXPECT_EQ(std::strlen(options), kSmscOptionsSize - 1);
  // The id part must not stand at the start, but it must occur further on: the cut takes the tail
  // of the id and leaves the user before it whole.
  EXPECT_EQ(std::string(options).rfind("; OurMsgId=iii", 0), std::string::npos);
  EXPECT_NE(std::string(options).find("; OurMsgId=iii"), std::string::npos);
}

TEST(SmscYieldTest, WaitAfterAPassFollowsTheSkipListAndTheKeepAlive) {
  // The wait is the smaller of two limits, one from the skip list and one from the time left until
  // the keep-alive. For kind 1, a skip of 30000 alone gives 3 seconds; with a keep-alive of 60 and
  // 58 seconds idle only 2 are left, so 2 wins. An overdue keep-alive (61 of 60) gives 0, and a
  // keep-alive of 0 sets no limit.
  struct {
    int kind;
    size_t skip;
    int32_t keep_alive;
    uint32_t idle;
    int expected;
  } kCases[] = {
      {1, 50000, 0, 0, 5}, {2, 90000, 0, 0, 5}, {1, 30000, 0, 0, 3}, {1, 20000, 0, 0, 1}, {2, 20000, 0, 0, 2},
      {1, 0, 60, 59, 1},   {2, 0, 60, 59, 1},   {2, 0, 60, 61, 0},   {2, 0, 60, 0, 2},    {1, 30000, 60, 58, 2},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SmscYieldSeconds(c.kind, c.skip, c.keep_alive, c.idle), c.expected)
        << c.kind << " " << c.skip << " " << c.keep_alive << " " << c.idle;
  }
}

TEST_P(SmscLinkTest, ASentMessageGoesWithItsOptionsSenderAndCleanedRecipient) {
  // The link setting wins over the file's own ReceiptRequested=Yes, which is why the flags are
  // checked for unset bits further down.
  StartLink("DisableDeliveryReceipt=Yes\n");
  EXPECT_EQ(g_lib.user, "gw");
  EXPECT_EQ(g_lib.password, "Secret");
  std::string path = Queue("GW00000001.req",
                           "PhoneNumber=+44 7700-900123:5\r\nData=hello\r\nSubmitUser=alice\r\nBillingInfo=b7\r\n"
                           "Sender=999\r\nReceiptRequested=Yes\r\n");
  Pass();
  ASSERT_EQ(g_lib.submits.size(), 1u);
  const Submitted& s = g_lib.submits[0];
  // The space, the hyphen and the ":5" at the end are gone, while the leading plus is kept.
  EXPECT_EQ(s.recipient, "+447700900123");
  // The message id is the queue file's name without its extension.
  EXPECT_EQ(s.options, "BillingInfo=b7; LocalUser=alice; OurMsgId=GW00000001");
  EXPECT_EQ(s.sender, "999");  // SenderAddressOverride is on by default
  EXPECT_EQ(s.flags & 0x42, 0);
  EXPECT_FALSE(testsupport::FileExists(path));
  EXPECT_NE(Log("SMSOUT-*.LOG").find("OK -- " + Link()), std::string::npos);

  // Without the override only a listed sender is kept.
  Configure("[SMSGW]\nModem1=" + Link() + "\n[" + Link() +
            "]\nUserName=gw\nPassword=Secret\nSenderAddress=12345,777\nSenderAddressOverride=No\n");
  // 0 means that no reconnect is needed: the same branch goes on with the new sender rule.
  EXPECT_EQ(branch_->CheckReload(state_), 0);
  Queue("GW00000002.req", "PhoneNumber=2\r\nData=x\r\nSender=999\r\n");
  Queue("GW00000003.req", "PhoneNumber=3\r\nData=x\r\nSender=777\r\n");
  Pass();
  ASSERT_EQ(g_lib.submits.size(), 3u);
  // Starts at 1 because the first pass left its submit at 0. The sender is chosen by recipient, so
  // the test does not depend on the order in which the two files are scanned. The unlisted 999
  // becomes 12345, the first listed address, and the listed 777 stays.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(g_lib.submits[i].sender, g_lib.submits[i].recipient == "2" ? "12345" : "777");
  }
}

TEST_P(SmscLinkTest, FailuresArePermanentByRejectListAgeOrAttemptsWithTheKindsReceiptCode) {
  // The two kinds separate their codes differently here, UCP with a semicolon and CIMD with a
  // comma.
  std::string list = GetParam() == SmscKindId::Ucp ? "UCPRejectErrorCodes=5;9\n" : "CIMDRejectErrorCodes=5,9\n";
  StartLink("", list);
  // A listed code (5 or 9) is final on the first attempt, and 7 is not listed and is retried. With
  // a limit of 5, the unlisted -3 after 4 retries is still put back with RetryCount=5, and after 5
  // retries it is final.
  struct {
    int result;
    int retry_count;
    bool permanent;
  } kCases[] = {
      {5, 0, true}, {9, 0, true}, {7, 0, false}, {-3, 4, false}, {-3, 5, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.result);
    std::string body =
        "PhoneNumber=+1555\r\nSender=+1999\r\nData=hello\r\nReceiptRequested=Yes\r\nSubmitUser=alice\r\n";
    if (c.retry_count) {
      // The last attempt is dated far in the past, so the file is due and this pass really submits
      // it.
      body += "[ErrorDetail]\r\nRetryCount=" + std::to_string(c.retry_count) + "\r\nLastRetryTime=20000101000000\r\n";
    }
    std::string path = Queue("GW0000000A.req", body);
    g_lib.results = {c.result};
    Pass();
    std::vector<std::string> receipts = ListFolder(Data("SMS-IN").c_str(), "*.REC", EntryKind::Files);
    if (c.permanent) {
      EXPECT_FALSE(testsupport::FileExists(path));
      EXPECT_TRUE(testsupport::FileExists(Data("Q/GW0000000A.ERR")));
      // Each case uses the same file name, so whatever the case leaves behind is deleted before
      // the next one queues its file.
      unlink(Data("Q/GW0000000A.ERR").c_str());
      ASSERT_EQ(receipts.size(), 1u);
      std::string text = Read(Data("SMS-IN/" + receipts[0]));
      // The receipt's code depends on the kind and not on the result: 5, 9 and -3 end in the same
      // text.
      EXPECT_NE(text.find(GetParam() == SmscKindId::Ucp ? "err:00B" : "err:045"), std::string::npos) << text;
      unlink(Data("SMS-IN/" + receipts[0]).c_str());
    } else {
      // A failure that will be retried sends no receipt yet; the file stays in the queue with its
      // count raised by one.
      EXPECT_TRUE(receipts.empty());
      std::string text = Read(path);
      EXPECT_NE(text.find("RetryCount=" + std::to_string(c.retry_count + 1)), std::string::npos) << text;
      unlink(path.c_str());
    }
  }
  EXPECT_NE(Log("SMSOUT-*.LOG").find("Retry Pending - SMSC error 7 -- " + Link()), std::string::npos);
}

TEST_P(SmscLinkTest, AfterAFailedMessageTheLinkStatusDecidesBetweenGoingOnAndReconnecting) {
  StartLink();
  Queue("GW00000001.req", "PhoneNumber=1\r\nData=a\r\n");
  Queue("GW00000002.req", "PhoneNumber=2\r\nData=b\r\n");
  // Only the first submit fails. The list is empty after that, so the second message succeeds.
  g_lib.results = {7};
  Pass();
  EXPECT_EQ(g_lib.submits.size(), 2u);  // the connection was still usable
  EXPECT_EQ(state_.LinkDown, 0);
  EXPECT_EQ(g_lib.enquires, 0);  // no keep-alive without KeepAlive

  // Clears the recorded submits so the counts start again at zero. This also sets link_open back
  // to 1, so it has to come before the link is closed below.
  g_lib = FakeLibrary{};
  Queue("GW00000003.req", "PhoneNumber=3\r\nData=c\r\n");
  Queue("GW00000004.req", "PhoneNumber=4\r\nData=d\r\n");
  // The message that failed in the first pass is still queued for its retry. It is removed so that
  // only the two new files can be submitted.
  unlink(Data("Q/GW00000001.req").c_str());
  g_lib.results = {7};
  g_lib.link_open = 0;
  Pass();
  EXPECT_EQ(g_lib.submits.size(), 1u);  // the scan ended: the link reconnects
  EXPECT_EQ(state_.LinkDown, 1);
}

TEST_P(SmscLinkTest, AWindowOfTenAnsweredOutOfOrderSendsEveryFileOnce) {
  // The same text serves both kinds, so both reject lists are set.
  StartLink("WindowSize=10\n", "UCPRejectErrorCodes=5\nCIMDRejectErrorCodes=5\n");
  for (int i = 0; i < 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "GW%08d.req", i);
    Queue(name, "PhoneNumber=+1555" + std::to_string(i) + "\r\nData=m" + std::to_string(i) +
                    "\r\nReceiptRequested=Yes\r\nSubmitUser=alice\r\n");
  }
  // Key 3 is the fourth message submitted, whichever file that was. The checks below count
  // outcomes and do not name the file.
  g_lib.async_result_for_key3 = 5;  // on the reject list: fails for good
  g_lib.close_after_answers = true;
  // Runs the whole loop instead of a single pass, because the answers arrive only when the fake is
  // asked to yield.
  branch_->SendingLoop(state_);
  EXPECT_EQ(g_lib.submits.size(), 10u);
  EXPECT_EQ(g_lib.answered, 10);
  EXPECT_TRUE(ListFolder(Data("Q").c_str(), "*.req", EntryKind::Files).empty());
  std::string out = Log("SMSOUT-*.LOG");
  size_t oks = 0;
  // Moving on by one after each hit keeps the search from finding the same place again.
  for (size_t at = 0; (at = out.find("OK -- " + Link(), at)) != std::string::npos; ++at) ++oks;
  EXPECT_EQ(oks, 9u) << out;
  EXPECT_EQ(ListFolder(Data("Q").c_str(), "*.ERR", EntryKind::Files).size(), 1u);
  std::vector<std::string> receipts = ListFolder(Data("SMS-IN").c_str(), "*.REC", EntryKind::Files);
  // All ten files asked for a receipt, but only the rejected message produces one at this point.
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_NE(Read(Data("SMS-IN/" + receipts[0])).find(GetParam() == SmscKindId::Ucp ? "err:00B" : "err:045"),
            std::string::npos);
  EXPECT_EQ(state_.LinkDown, 1);  // the fake closed after its answers
}

TEST_P(SmscLinkTest, WithoutTheWindowedEntriesMessagesGoOneAtATime) {
  // Set before StartLink, so the login already finds the table without the windowed entries.
  SetSmscEntriesForTest(GetParam(), &kFakeWithoutWindow);
  StartLink("WindowSize=10\n");
  Queue("GW00000001.req", "PhoneNumber=1\r\nData=a\r\n");
  Pass();
  EXPECT_EQ(g_lib.submits.size(), 1u);
  // No key was handed out, so the one recorded submit came through the synchronous entry although
  // WindowSize is 10.
  EXPECT_EQ(g_lib.next_key, 0);
  SmscLinkSettings settings{};
  settings.WindowSize = 10;
  // The window needs both a library with the windowed entries and a WindowSize above one; either
  // one missing means one message at a time.
  EXPECT_FALSE(SmscDriver::Applies(kFakeWithoutWindow, settings));
  EXPECT_TRUE(SmscDriver::Applies(kFake, settings));
  settings.WindowSize = 1;
  EXPECT_FALSE(SmscDriver::Applies(kFake, settings));
}

TEST_P(SmscLinkTest, ConnectionSettingsReconnectAndTheRestIsTakenOverInPlace) {
  StartLink();
  // The first of two equal keys counts, so a change comes before the login.
  const std::string head = "[SMSGW]\nModem1=" + Link() + "\n[" + Link() + "]\n";
  const std::string login = "UserName=gw\nPassword=Secret\n";
  // UserName=GW differs from the base only in case and does not reconnect, while Password=secret
  // does. A WindowSize of 1 leaves the link unwindowed and is taken over in place; 4 switches to
  // the window and needs a new login.
  struct {
    const char* change;
    int reconnect;
  } kCases[] = {
      {"", 0},
      {"UserName=GW\nRouteName=r1\nKeepAlive=30\nSenderAddress=1\nWindowSize=1\n", 0},
      {"Password=secret\n", 1},  // the password is compared exactly
      {"ReceivePort=7000\n", 1},
      {"LocalPort=7001\n", 1},
      {"BindIP=127.0.0.1\n", 1},
      {"Receive=Yes\n", 1},
      {"ReceiveAllowIP=10.*.*.*\n", 1},
      {"WindowSize=4\n", 1},  // the window turns on
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.change);
    Configure(head + login);
    // Goes back to the base settings, so each change is compared with the same starting point and
    // not with the case before.
    branch_->LoadSettings(state_);
    Configure(head + c.change + login);
    EXPECT_EQ(branch_->CheckReload(state_), c.reconnect);
    // Only the second case gets here. Its new route name shows that a reload without a reconnect
    // still takes the other settings over.
    if (c.change[0] && !c.reconnect) {
      EXPECT_STREQ(branch_->RouteName(), "r1");
    }
  }
}

TEST_P(SmscLinkTest, LoginFailuresAndAMissingLibraryHaveTheirTexts) {
  // Configured by hand, since StartLink asserts that the login succeeds.
  Configure("[SMSGW]\nModem1=" + Link() + "\n[" + Link() + "]\nUserName=gw\nPassword=bad\n");
  state_ = LinkSenderState{};
  std::strcpy(state_.LinkName, Link().c_str());
  branch_ = MakeLinkBranch(state_.LinkName);
  branch_->LoadSettings(state_);
  g_lib.bind_result = 7;
  char error[600] = "";
  EXPECT_EQ(branch_->Connect(state_, error, sizeof error), 1);
  // The library's own error text for code 7 is appended to the message, after two spaces.
  EXPECT_EQ(std::string(error), std::string(Kind().Name) + " Failure -- Unable to login to " + Kind().Name +
                                    " server with specified parameters:  SMSC error 7");

  // A library that cannot be bound whole counts as absent.
  SetSmscEntriesForTest(GetParam(), nullptr);
  OutsideLibrary library = GetParam() == SmscKindId::Ucp ? OutsideLibrary::Oxelemi : OutsideLibrary::Oxelnk;
  // Forgets what was loaded earlier, so that the module named next is the one tried.
  ResetOutsideLibrariesForTest();
  SetOutsideLibraryModuleForTest(library, "oxeltestlinkbroken");
  EXPECT_EQ(branch_->Connect(state_, error, sizeof error), 1);
  EXPECT_STREQ(error, Kind().LibraryFailure);
  // The module override is shared by the whole process and has to be undone, or later tests would
  // find the broken library.
  SetOutsideLibraryModuleForTest(library, nullptr);
  ResetOutsideLibrariesForTest();
}

TEST_F(LinkRulesTest, UcpAndCimdMessagesAndReceiptsReachTheInboundStore) {
  Configure("[SMSGW]\n");
  EXPECT_EQ(UCPReceiveMessageCallback("UCP - 127.0.0.1:1", "+4477", "1234", 0, 0, "", "hi", 0, 0, "", nullptr), 1);
  EXPECT_EQ(CIMDReceiveMessageCallback("CIMD - 127.0.0.1:2", "+4478", "1234", 0, 0, "", "hello", 0), 1);
  // Delivered as a receipt with the id of the message it belongs to. It is accepted with 1 like
  // the messages, but adds no .in file, so the count below stays at two.
  EXPECT_EQ(CIMDReceiveMessageCallbackEx("CIMD - 127.0.0.1:2", "+4479", "1234", 0, 0, "", "id:X1 stat:DELIVRD", 0x0C, 0,
                                         "GW0000000A", "RouteToLocalUser=alice"),
            1);
  std::vector<std::string> logs = ListFolder(Data("LOGS").c_str(), "SMSIN-*.LOG", EntryKind::Files);
  ASSERT_EQ(logs.size(), 1u);
  std::string in = Read(Data("LOGS/" + logs[0]));
  EXPECT_NE(in.find("+4477,UCP - 127.0.0.1:1"), std::string::npos) << in;
  EXPECT_NE(in.find("+4478,CIMD - 127.0.0.1:2"), std::string::npos) << in;
  EXPECT_EQ(ListFolder(Data("SMS-IN").c_str(), "*.in", EntryKind::Files).size(), 2u);
  // Closed here because this test uses the base fixture, and the TearDown that closes the inbound
  // log belongs to SmscLinkTest.
  CloseSMSInLog();
}

TEST(SmscReceivePeerTest, OnlyListedAddressesOrTheSmscsOwnMayConnect) {
  EXPECT_TRUE(SmscReceivePeerAllowed("127.0.0.1", "", "127.0.0.1"));
  EXPECT_TRUE(SmscReceivePeerAllowed("127.0.0.1", "", "localhost"));
  EXPECT_FALSE(SmscReceivePeerAllowed("127.0.0.2", "", "127.0.0.1"));
  EXPECT_TRUE(SmscReceivePeerAllowed("10.1.2.3", "10.1.*.*", "127.0.0.1"));
  // A list replaces the default: once one is given, the SMSC's own address is refused unless it is
  // listed too.
  EXPECT_FALSE(SmscReceivePeerAllowed("127.0.0.1", "10.1.*.*", "127.0.0.1"));
  // A list of blanks with no SMSC host admits nobody.
  EXPECT_FALSE(SmscReceivePeerAllowed("127.0.0.1", "  ", ""));
}

}  // namespace
