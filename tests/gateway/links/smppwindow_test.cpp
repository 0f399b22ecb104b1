// Windowed submits of the SMPP link: the queue of outstanding records, its
// completion threads, and the windowed loop run against a scripted stand-in
// of the library that answers only when the link thread yields, in or out of
// order, with any status, or never.

#include "gateway/links/smppwindow.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime.h"
#include "store/counters.h"
#include "gateway/links/smpplink.h"
#include "platform/files.h"
#include "tests/gateway/links/links_fixture.h"

namespace {

constexpr char kLink[] = "SMPP - 127.0.0.1:2775";
constexpr int kNever = 1000;  // script: no answer at all

// Done and Abandon are plain integers in a record shared between the answering side and the
// completing threads, so the tests reach them through atomic_ref; plain access would be a data
// race.
int32_t Load(int32_t& flag) { return std::atomic_ref<int32_t>(flag).load(); }
void Store(int32_t& flag, int32_t v) { std::atomic_ref<int32_t>(flag).store(v); }

// ---- The queue on its own -------------------------------------------------------------

struct Counted {
  // The completion callback casts the record's address back to Counted, so the record has to stay
  // the first member.
  AsyncSubmitRecord record{};
  std::atomic<int> completions{0};
};

class QueueTest : public ::testing::Test {
 protected:
  // Complete only counts the call and notes the sequence number. It can run on several completion
  // threads at once, hence the atomic counter and the lock around order_. The records belong to
  // the test's vector, so nothing is freed here.
  void SetUp() override {
    queue_ = std::make_shared<SmppAsyncSubmitQueue>();
    queue_->Complete = [this](SmppAsyncSubmitQueue&, AsyncSubmitRecord* r) {
      Counted* c = reinterpret_cast<Counted*>(r);
      c->completions.fetch_add(1);
      order_mutex_.lock();
      order_.push_back(r->Sequence);
      order_mutex_.unlock();
    };
  }
  std::vector<Counted> Make(int n) {
    // The queue keeps pointers into this vector, so it gets its full size here and must not be
    // resized or destroyed while records are queued.
    std::vector<Counted> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)].record.Sequence = static_cast<uint32_t>(i + 1);
    return v;
  }
  std::shared_ptr<SmppAsyncSubmitQueue> queue_;
  std::mutex order_mutex_;
  std::vector<uint32_t> order_;
};

TEST_F(QueueTest, DoneRecordsCompleteInSubmitOrderWhateverTheOrderOfTheirAnswers) {
  std::vector<Counted> r = Make(5);
  for (Counted& c : r) EnqueueSmppAsyncSubmit(*queue_, &c.record);
  EXPECT_EQ(SmppAsyncSubmitDepth(*queue_), 5);
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), 0u);  // nothing answered yet

  Store(r[3].record.Done, 1);
  Store(r[1].record.Done, 1);
  // Record 4 was answered before record 2, but completion walks from the head, so 2 comes first.
  // Record 1 at the head is still unanswered and does not hold up the ones behind it.
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), 2u);
  EXPECT_EQ(order_, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(SmppAsyncSubmitDepth(*queue_), 3);

  // At most count + 1 per call; the tail moves back correctly.
  for (Counted& c : r) Store(c.record.Done, 1);
  // Records 1, 3 and 5 are left. With a count of 1 the first call takes two and the second the
  // remaining one, which has to reset both Head and Tail.
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 1), 2u);
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 1), 1u);
  EXPECT_EQ(SmppAsyncSubmitDepth(*queue_), 0);
  EXPECT_EQ(queue_->Head, nullptr);
  EXPECT_EQ(queue_->Tail, nullptr);
  Counted late{};
  // Appending to an emptied queue has to set Head again; a stale Tail would link the record behind
  // one already completed.
  EnqueueSmppAsyncSubmit(*queue_, &late.record);
  EXPECT_EQ(queue_->Head, &late.record);
  for (Counted& c : r) EXPECT_EQ(c.completions.load(), 1);
}

TEST_F(QueueTest, AbandonMarksEveryQueuedRecord) {
  std::vector<Counted> r = Make(3);
  for (Counted& c : r) EnqueueSmppAsyncSubmit(*queue_, &c.record);
  AbandonSmppAsyncSubmits(*queue_);
  for (Counted& c : r) EXPECT_EQ(Load(c.record.Abandon), 1);
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), 0u);  // abandoned is not done: the library completes it
}

TEST_F(QueueTest, ManyThreadsCompleteEachRecordExactlyOnce) {
  constexpr int kRecords = 4000;
  std::vector<Counted> r = Make(kRecords);
  std::atomic<bool> done_marking{false};
  std::vector<std::thread> completers;
  for (int t = 0; t < 4; ++t) {
    // A thread can find the queue empty while records are still being appended, so it ends only
    // when the marking is finished and the depth is 0.
    completers.emplace_back([&] {
      while (!done_marking.load() || SmppAsyncSubmitDepth(*queue_) != 0) CheckSmppSubmitAsyncQ(*queue_, 7);
    });
  }
  // The link thread appends and the answers come in while the others complete.
  for (int i = 0; i < kRecords; ++i) {
    EnqueueSmppAsyncSubmit(*queue_, &r[static_cast<size_t>(i)].record);
    // Answers trail the appends by three records, so entries are removed close to the tail while
    // new ones are linked there. Record 0 is marked once record 3 is queued, and the loop after
    // this one marks the last three.
    if (i >= 3) Store(r[static_cast<size_t>(i - 3)].record.Done, 1);
  }
  for (int i = kRecords - 3; i < kRecords; ++i) Store(r[static_cast<size_t>(i)].record.Done, 1);
  done_marking.store(true);
  for (std::thread& t : completers) t.join();
  for (Counted& c : r) ASSERT_EQ(c.completions.load(), 1);
  EXPECT_EQ(SmppAsyncSubmitDepth(*queue_), 0);
}

TEST_F(QueueTest, CompletionThreadsWorkOnSignalAndAreAllWaitedFor) {
  queue_->Event = CreateEventForInterface("SmppSubmitAsync", "queue-test");
  std::strcpy(queue_->LinkName, "queue-test");
  ASSERT_EQ(StartSmppSubmitAsyncHelpers(queue_, 4), 4);
  EXPECT_EQ(queue_->CompletionThreads, 4);
  std::vector<Counted> r = Make(20);
  for (Counted& c : r) EnqueueSmppAsyncSubmit(*queue_, &c.record);
  for (Counted& c : r) {
    // Done is stored before the event is signalled; the other way round a thread could wake, find
    // nothing to complete and go back to waiting.
    Store(c.record.Done, 1);
    SetEventForInterface("SmppSubmitAsync", "queue-test");
  }
  for (int i = 0; i < 1000 && SmppAsyncSubmitDepth(*queue_) != 0; ++i) SleepMs(10);
  EXPECT_EQ(SmppAsyncSubmitDepth(*queue_), 0);
  // The stop returns after the threads have ended, which is why the event is closed only later;
  // threads still waiting on it would lose it.
  StopSmppSubmitAsyncHelpers(*queue_);
  EXPECT_EQ(queue_->CompletionThreads, 0);
  for (Counted& c : r) EXPECT_EQ(c.completions.load(), 1);
  CloseEventForInterface(queue_->Event);
}

TEST_F(QueueTest, CompletionThreadsWithoutEventEndOnStopAndCompleteNothingTwice) {
  std::strcpy(queue_->LinkName, "queue-test-no-event");
  ASSERT_EQ(StartSmppSubmitAsyncHelpers(queue_, 3), 3);
  std::vector<Counted> r = Make(5);
  for (Counted& c : r) EnqueueSmppAsyncSubmit(*queue_, &c.record);
  for (Counted& c : r) Store(c.record.Done, 1);
  // The stop ends their waits (no event to signal); what they left is
  // completed by the caller afterwards, each record once.
  StopSmppSubmitAsyncHelpers(*queue_);
  EXPECT_EQ(queue_->CompletionThreads, 0);
  // How many records the threads got to before the stop is left open. This call finishes the rest,
  // and the counters show that no record was completed by both.
  CheckSmppSubmitAsyncQ(*queue_, 100);
  EXPECT_EQ(SmppAsyncSubmitDepth(*queue_), 0);
  for (Counted& c : r) EXPECT_EQ(c.completions.load(), 1);
}

// ---- The windowed loop against a scripted library ----------------------------------------------

struct FakeSmsc {
  // A submit enters submitted and, unless refused, pending. FakeYield answers it by its script
  // entry, and FakeStatus closes the connection after the expected number of submits. With
  // expected at 0 the fake never closes it.
  std::vector<std::string> submitted;            // gateway message ids, in order
  std::vector<AsyncSubmitRecord*> pending;       // sent, not answered
  std::map<std::string, int> script;             // gateway message id -> status (default 0)
  std::map<std::string, int> refuse;             // gateway message id -> immediate result
  size_t max_outstanding = 0;
  size_t expected = 0;                           // the link closes once this many went out
  bool reverse = false;                          // answer the newest first
  bool drop = false;                             // close once expected went out, answered or not
  int open = 1;
  uint32_t sequence = 0;
  std::vector<size_t> outstanding_at_answer;     // how many were out whenever answers came
  std::function<void()> on_answer;              // runs before each round of answers
};
// The library's entries are plain functions without a context argument, so they reach the test's
// script through this pointer. It has to be set before the link runs.
FakeSmsc* g_fake = nullptr;

SmppReceiveCallbackArgs FakeSetCallback(SmppReceiveCallbackArgs) { return nullptr; }
int FakeConnect(SmppSocket, const char*, const char*, int) { return 0; }
int FakeBind(SmppSocket, SmppTlsSession, const char*, int, int, const char*, const char*, const char*) { return 0; }
int FakeSubmit(SmppSocket, SmppTlsSession, const char*, int, const char*, const char*, int, int, const char*,
               char*, int, int, char*, const char*, const char*) {
  return -2;  // the windowed loop never submits synchronously
}
bool AllAnsweredOrNever(FakeSmsc& f) {
  for (AsyncSubmitRecord* r : f.pending) {
    // An id without a script entry counts as status 0, since the lookup adds that default.
    if (f.script[r->GatewayMessageId] != kNever) return false;
  }
  return true;
}
// The library reads answers only when the link thread yields (or submits).
void FakeYield(SmppSocket, SmppTlsSession, const char*, int, int, int* link_error) {
  FakeSmsc& f = *g_fake;
  if (f.on_answer) f.on_answer();
  // The round works on a copy and empties pending first; records scripted as kNever go back in,
  // and the others leave for good.
  std::vector<AsyncSubmitRecord*> now = f.pending;
  if (f.reverse) std::reverse(now.begin(), now.end());
  if (!now.empty()) f.outstanding_at_answer.push_back(now.size());
  f.pending.clear();
  for (AsyncSubmitRecord* r : now) {
    int status = f.script[r->GatewayMessageId];
    // Abandon is checked before the script, so even a record that would never be answered comes
    // back, with no response as its result. Without this, records outstanding at a drop would stay
    // in pending and never complete.
    if (Load(r->Abandon)) {
      status = SMPP_RESULT_NO_RESPONSE;
    } else if (status == kNever) {
      f.pending.push_back(r);
      continue;
    }
    r->Status = status;
    std::snprintf(r->MessageId, sizeof r->MessageId, "%s", status == 0 ? ("ID-" + std::string(r->GatewayMessageId)).c_str() : "");
    // The link name and the event flag are copied before Done is set, because from then on a
    // completion thread may finish with the record. Status and MessageId have to be in place
    // before Done for the same reason: whoever sees Done reads them.
    char link[sizeof r->LinkName];
    std::strcpy(link, r->LinkName);
    bool has_event = r->QueueEvent != nullptr;
    Store(r->Done, 1);  // the record is the gateway's from here
    if (has_event) SetEventForInterface("SmppSubmitAsync", link);
  }
  if (f.open == 0 && link_error) *link_error = 1;
}
int FakeStatus(SmppSocket, SmppTlsSession, const char*) {
  FakeSmsc& f = *g_fake;
  // Refused submits are in submitted and count towards expected. Unless drop is set, the close
  // also waits until only kNever records are outstanding.
  if (f.expected && f.submitted.size() >= f.expected && (f.drop || AllAnsweredOrNever(f))) f.open = 0;
  return f.open;
}
int FakeEnquire(SmppSocket, SmppTlsSession, const char*, int) { return g_fake->open ? 0 : -3; }
int FakeUnbind(SmppSocket, SmppTlsSession, const char*, int) { return 0; }
const char* FakeErrorText(int code) {
  // The buffer is per thread because completion threads can ask for a text at the same time; it
  // lasts until the next call on the same thread.
  static thread_local char text[64];
  std::snprintf(text, sizeof text, "SMPP error 0x%X", static_cast<unsigned>(code));
  return text;
}
int FakeReceiveFromAsyncQ(const char*) { return 0; }
int FakeSubmitAsync(SmppSocket socket, SmppTlsSession, const char*, int, const char*, const char*, int, int,
                    const char*, char*, int, int, char*, const char* gateway_message_id, const char*,
                    AsyncSubmitRecord* record) {
  FakeSmsc& f = *g_fake;
  f.submitted.push_back(gateway_message_id);
  auto refused = f.refuse.find(gateway_message_id);
  if (refused != f.refuse.end()) {
    // A refused submit is finished at once, with its status both in the record and as the return
    // value. It never enters pending and so does not count as outstanding.
    record->Status = refused->second;
    Store(record->Done, 1);
    return refused->second;
  }
  record->Sequence = ++f.sequence;
  record->Socket = socket;
  f.pending.push_back(record);
  f.max_outstanding = std::max(f.max_outstanding, f.pending.size());
  return 0;
}

const SmppEntries kFakeEntries = {FakeSetCallback, FakeConnect, FakeBind,     FakeSubmit,
                                  FakeYield,       FakeStatus,  FakeEnquire,  FakeUnbind,
                                  FakeErrorText,   FakeReceiveFromAsyncQ};

class WindowLoopTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    g_fake = &fake_;
    SetSmppEntriesForTest(&kFakeEntries);
    SetSmppSubmitAsyncForTest(FakeSubmitAsync);
  }
  void TearDown() override {
    SetSmppSubmitAsyncForTest(nullptr);
    SetSmppEntriesForTest(nullptr);
    branch_.reset();  // closes the connection it opened
    SkipQFree(&state_.Skip);
    // Cleared only once the branch is gone: a fake function called while it closes would still
    // read through this pointer.
    g_fake = nullptr;
    LinkRulesTest::TearDown();
  }

  std::string Ini(const std::string& link_section, const std::string& smsgw) {
    // smsgw is placed right before the link's section header, so it has to be empty or end with a
    // newline.
    return std::string("[SMSGW]\nModem1=") + kLink + "\nRetryMaxAttempts=5\nSMPPThrottleErrorDelay=0\n" + smsgw +
           "[" + kLink + "]\nSenderAddress=12345\nKeepAlive=0\n" + link_section;
  }
  // The link connected and its sending loop run until the scripted SMSC
  // closes the connection.
  void Run(const std::string& link_section, const std::string& smsgw = "", bool helpers = true) {
    Settings.SmppSubmitAsyncHelperThread = helpers;
    Settings.DebugAsyncSMPP = true;
    Settings.UserQueueThreshold = 1000;  // a sub-folder is sent whole in one pass
    Configure(Ini(link_section, smsgw));
    state_ = LinkSenderState{};
    state_.N = 1;
    std::strcpy(state_.LinkName, kLink);
    std::strcpy(state_.LinkSection, kLink);
    state_.RetryLimit = 5;
    branch_ = MakeLinkBranch(kLink);
    branch_->LoadSettings(state_);
    char error[600] = "";
    // A failure here leaves only Run; the test that called it goes on to its own checks.
    ASSERT_EQ(branch_->Connect(state_, error, sizeof error), 0) << error;
    // The loop runs on the test's own thread, so its results can be checked as soon as Run
    // returns.
    branch_->SendingLoop(state_);
  }
  std::vector<std::string> QueueFiles(const std::string& sub = "") {
    std::vector<std::string> v = ListFolder(Data("Q/" + sub).c_str(), "*.req", EntryKind::Files);
    std::sort(v.begin(), v.end());
    return v;
  }
  void QueueMessages(int n, const std::string& sub = "", int first = 1) {
    for (int i = first; i < first + n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "GW%05d.req", i);
      // Message 7 becomes GW00007.req, addressed to +15557 with the text m7, so a log line can be
      // matched to its file.
      Put(Data("Q/" + (sub.empty() ? "" : sub + "/") + name), "[SMS]\r\nPhoneNumber=+1555" + std::to_string(i) +
                                                                   "\r\nData=m" + std::to_string(i) + "\r\n");
    }
  }
  std::string Log(const char* pattern) {
    std::vector<std::string> logs = ListFolder(Data("LOGS").c_str(), pattern, EntryKind::Files);
    return logs.empty() ? "" : Read(Data("LOGS/" + logs[0]));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  FakeSmsc fake_;
  LinkSenderState state_;
  std::unique_ptr<LinkBranch> branch_;
};

TEST_F(WindowLoopTest, AtMostWindowSizeOutstandingAndEveryMessageSentOnce) {
  struct {
    const char* name;
    int window;
    bool helpers;
    const char* threads;
    bool reverse;
  } kCases[] = {
      {"window 1, one completion thread", 1, true, "", false},
      {"window 5, four completion threads, answers out of order", 5, true, "AsyncCallbackThreads=4\n", true},
      {"window 7, completed on the link thread", 7, false, "", false},
  };
  int first = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fake_ = FakeSmsc{};
    fake_.expected = 40;
    fake_.reverse = c.reverse;
    QueueMessages(40, "", first);
    char id_text[16];
    // Each case starts 100 numbers higher, so log lines of an earlier case can't be taken for its
    // own: the seventh id is GW00007, then GW00107 and GW00207.
    std::snprintf(id_text, sizeof id_text, "GW%05d", first + 6);
    const std::string id = id_text;
    // The counter is shared by the process and may hold the sends of earlier cases, so only the
    // difference is compared.
    const uint32_t sent_before = GetStatsCounter(SMSSENT);
    Run("WindowSize=" + std::to_string(c.window) + "\n", std::string(c.threads) + "DebugAsyncSMPP=Yes\n", c.helpers);
    // Equality checks both sides: the window is never exceeded, and it is really filled.
    EXPECT_EQ(fake_.max_outstanding, static_cast<size_t>(c.window));
    EXPECT_EQ(fake_.submitted.size(), 40u);
    std::vector<std::string> sorted = fake_.submitted;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());  // none twice
    EXPECT_TRUE(QueueFiles().empty());
    EXPECT_EQ(GetStatsCounter(SMSSENT) - sent_before, 40u);
    std::string out = Log("SMSOUT-*.LOG");
    EXPECT_NE(out.find(id + ".req,,+1555" + std::to_string(first + 6) + ",OK -- " + std::string(kLink)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SMSCMsgId=ID-" + id), std::string::npos);
    EXPECT_NE(out.find(" ms wait time for SMPP window size " + std::to_string(c.window)), std::string::npos)
        << out;
    branch_.reset();  // closes the connection it opened
    SkipQFree(&state_.Skip);
    first += 100;
  }
}

TEST_F(WindowLoopTest, EachOutcomeLikeTheSynchronousLoop) {
  QueueMessages(6);
  Put(Data("Q/GW00006.req"), "[SMS]\r\nPhoneNumber=+1555\r\nSender=+1999\r\nData=hi\r\nReceiptRequested=Yes\r\n"
                             "SubmitUser=alice\r\n");
  // The six include GW00004, which is refused at once but still counts as submitted. GW00005 has
  // no script entry and so gets status 0.
  fake_.expected = 6;
  fake_.script = {{"GW00001", 0x45}, {"GW00002", 0x58}, {"GW00003", 0x08}, {"GW00006", 0x0B}};
  fake_.refuse = {{"GW00004", -2}};
  Run("WindowSize=3\n", "SMPPRejectErrorCodes=0x45\n");
  // Rejected and bad destination: failed for good with an error copy;
  // throttled, a system error and a send error: kept for their retry.
  EXPECT_EQ(QueueFiles(), (std::vector<std::string>{"GW00002.req", "GW00003.req", "GW00004.req"}));
  for (const char* kept : {"GW00002.req", "GW00003.req", "GW00004.req"}) {
    std::string text = Read(Data(std::string("Q/") + kept));
    EXPECT_NE(text.find("[ErrorDetail]\r\nRetryCount=1\r\n"), std::string::npos) << kept << text;
  }
  EXPECT_TRUE(testsupport::FileExists(Data("Q/GW00001.ERR")));
  EXPECT_TRUE(testsupport::FileExists(Data("Q/GW00006.ERR")));
  EXPECT_FALSE(testsupport::FileExists(Data("Q/GW00005.req")));  // sent
  std::vector<std::string> receipts = ListFolder(Data("SMS-IN").c_str(), "*.REC", EntryKind::Files);
  // GW00001 failed for good as well but had not asked for a receipt, so the only one is for
  // GW00006, whose 0x0B appears as err:00B.
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_NE(Read(Data("SMS-IN/" + receipts[0])).find("err:00B"), std::string::npos);
  std::string out = Log("SMSOUT-*.LOG");
  EXPECT_NE(out.find("Retry Pending - SMPP error 0x58 -- "), std::string::npos) << out;
  EXPECT_NE(out.find("GW00001.req,,+15551,SMPP error 0x45 -- "), std::string::npos) << out;
}

TEST_F(WindowLoopTest, ALinkDroppedWithSubmitsOutstandingKeepsEveryFileForItsRetry) {
  QueueMessages(50);
  const uint32_t sent_before = GetStatsCounter(SMSSENT);
  fake_.expected = 50;
  fake_.drop = true;
  for (int i = 1; i <= 50; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "GW%05d", i);
    fake_.script[id] = kNever;
  }
  // The window has to hold all 50. With a smaller one the loop would wait for answers that never
  // come, and the submits would not reach expected.
  Run("WindowSize=50\n");
  EXPECT_EQ(fake_.submitted.size(), 50u);
  std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 50u);
  for (const std::string& f : files) {
    std::string text = Read(Data("Q/" + f));
    EXPECT_NE(text.find("[ErrorDetail]\r\nRetryCount=1\r\n"), std::string::npos) << f << text;
    EXPECT_NE(text.find("SMPP error 0xFFFFFFFD"), std::string::npos) << text;  // -3, no answer
  }
  EXPECT_EQ(GetStatsCounter(SMSSENT), sent_before);
  EXPECT_EQ(Count(Log("SMSOUT-*.LOG"), "Retry Pending"), 50u);
}

TEST_F(WindowLoopTest, AWindowSizeChangeTakesEffectWithoutAReconnect) {
  QueueMessages(15);
  QueueMessages(25, "SUB", 100);
  fake_.expected = 40;
  // The change is made while the first folder is sent; the link reads its
  // settings again after each folder.
  fake_.on_answer = [this] {
    // The tenth submit fills the first window, so the change arrives with five messages of the
    // first folder still to go. They go out under the old size; the 25 in SUB are enough to fill
    // the new window of 20.
    if (fake_.submitted.size() == 10) Configure(Ini("WindowSize=20\n", ""));
  };
  Run("WindowSize=10\n");
  EXPECT_EQ(state_.RunAgain, 0);
  EXPECT_EQ(fake_.submitted.size(), 40u);
  ASSERT_FALSE(fake_.outstanding_at_answer.empty());
  EXPECT_EQ(fake_.outstanding_at_answer.front(), 10u);
  EXPECT_EQ(fake_.max_outstanding, 20u) << ::testing::PrintToString(fake_.outstanding_at_answer);

  // To 0: the connection ends so that the link comes back synchronous.
  fake_ = FakeSmsc{};
  // expected stays 0 in this half, so FakeStatus reports no close and the loop has to end because
  // of the new setting.
  QueueMessages(15, "", 200);
  fake_.on_answer = [this] {
    if (fake_.submitted.size() == 5) Configure(Ini("WindowSize=0\n", ""));
  };
  branch_.reset();  // closes the connection it opened
  // Run assigns a new state over this one, so the entries of its skip queue have to be freed
  // first.
  SkipQFree(&state_.Skip);
  Run("WindowSize=5\n");
  EXPECT_EQ(state_.RunAgain, 1);
  EXPECT_TRUE(fake_.pending.empty());  // every record of the connection was completed
}

}  // namespace
