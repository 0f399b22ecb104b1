// The window of outstanding requests on its own, driven through a fake link
// driver that answers in and out of order, twice, for requests it never
// sent, late, or not at all; and the link states' transition table and the
// registry of link kinds.

#include "gateway/links/window.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gateway/links/linkdriver.h"
#include "gateway/links/linkkinds.h"
#include "gateway/links/linkstate.h"
#include "gateway/links/linkwake.h"
#include "store/queuedirs.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

namespace {

// The sender's side: each ticket's outcome, in the order reported.
struct Outcomes : LinkEvents {
  std::vector<std::string> log;
  // The log shows the order, this map the number of outcomes. A ticket reported twice would show
  // up as 2 and one never reported would be absent.
  std::map<uint64_t, int> answers;  // ticket -> times answered
  void Sent(LinkTicket t, std::string_view id) override {
    ++answers[t.id];
    log.push_back("sent " + std::to_string(t.id) + " " + std::string(id));
  }
  void Failed(LinkTicket t, FailureClass how, int32_t code, std::string_view) override {
    ++answers[t.id];
    // Only a permanent failure is logged as "failed". Temporary and throttled ones both read
    // "retry", with the code in decimal.
    log.push_back(std::string(how == FailureClass::Permanent ? "failed " : "retry ") + std::to_string(t.id) + " " +
                  std::to_string(code));
  }
  void Received(InboundMessage&&) override {}
  void Up() override { log.push_back("up"); }
  void Down(std::string_view why) override { log.push_back("down " + std::string(why)); }
};

// A driver over the window: each offer becomes a request with the next
// sequence number; the test then plays the SMSC's answers.
class FakeDriver : public LinkDriver {
 public:
  // A timeout of 0 gives requests no deadline, so they stay open until they are answered or
  // abandoned.
  FakeDriver(size_t limit, uint32_t timeout_ms) : window_("SMPP - fake", limit, timeout_ms) {}
  bool Start(LinkEvents& events) override {
    // Kept as a bare pointer: Start has to run before any outcome can be reported, and the events
    // object must outlive the driver's use of it.
    events_ = &events;
    events.Up();
    return true;
  }
  bool Offer(LinkTicket ticket, const OutboundMessage&) override {
    // Tested before the number is raised, so a refused offer uses up no sequence number and
    // accepted requests are numbered 1, 2, 3 without gaps.
    if (!window_.HasRoom()) return false;
    return window_.Add(++sequence_, ticket);
  }
  size_t Outstanding() const override { return window_.Outstanding(); }
  bool Connected() const override { return true; }
  bool Service() override {
    // TakeExpired removes the entries it returns, so a second Service call does not report them
    // again.
    for (const Window::Entry& e : window_.TakeExpired()) events_->Failed(e.ticket, FailureClass::Temporary, -3, "");
    return true;
  }
  void Stop() override {
    // Requests still open are given back as temporary failures, and Down follows only after the
    // last of them.
    for (const Window::Entry& e : window_.Abandon()) events_->Failed(e.ticket, FailureClass::Temporary, -3, "");
    events_->Down("stopped");
  }
  // An answer from the SMSC: status 0 sends, 0x58 pauses the window.
  WindowAnswer Answer(uint32_t sequence, int32_t status) {
    WindowAnswer how;
    std::optional<LinkTicket> ticket = window_.Answer(sequence, &how);
    // Without a ticket there is nobody to tell: a duplicate, late or unknown answer produces no
    // event and only its kind is returned.
    if (!ticket) return how;
    if (status == 0) {
      events_->Sent(*ticket, "M" + std::to_string(sequence));
    } else {
      // The pause is set before the failure is reported, so a sender that reacts to the event with
      // a new offer already finds the window closed.
      if (status == 0x58) window_.Pause(5000);
      events_->Failed(*ticket, status == 0x58 ? FailureClass::Throttled : FailureClass::Temporary, status, "");
    }
    return how;
  }
  Window window_;
  uint32_t sequence_ = 0;
  LinkEvents* events_ = nullptr;
};

class WindowTest : public ::testing::Test {
 protected:
  // Time stands still unless a test calls Advance, which makes deadlines exact to the millisecond.
  // The clock source is shared by the process, so TearDown has to put it back.
  void SetUp() override { SetClockSource(&clock_); }
  void TearDown() override { SetClockSource(nullptr); }
  // Offers tickets first..last; returns how many were taken.
  int OfferAll(FakeDriver& d, uint64_t first, uint64_t last) {
    int taken = 0;
    for (uint64_t t = first; t <= last; ++t) taken += d.Offer(LinkTicket{t}, OutboundMessage{}) ? 1 : 0;
    return taken;
  }
  FakeClock clock_;
  Outcomes events_;
};

TEST_F(WindowTest, TheCountLimitHoldsAndEachAnswerFreesOnePlace) {
  for (size_t limit : {1u, 3u, 50u}) {
    SCOPED_TRACE(limit);
    FakeDriver d(limit, 0);
    Outcomes events;
    d.Start(events);
    // With a limit of 3, for example, eight tickets are offered and three are taken.
    EXPECT_EQ(OfferAll(d, 1, limit + 5), static_cast<int>(limit));
    EXPECT_EQ(d.Outstanding(), limit);
    EXPECT_FALSE(d.Offer(LinkTicket{999}, OutboundMessage{}));
    EXPECT_EQ(d.Answer(1, 0), WindowAnswer::Matched);
    // The answer to request 1 freed one place. Ticket 1000 takes it, and 1001 finds the window
    // full again.
    EXPECT_TRUE(d.Offer(LinkTicket{1000}, OutboundMessage{}));
    EXPECT_FALSE(d.Offer(LinkTicket{1001}, OutboundMessage{}));
  }
}

TEST_F(WindowTest, AnswersInAnyOrderReachTheirOwnTicketOnce) {
  FakeDriver d(5, 0);
  d.Start(events_);
  ASSERT_EQ(OfferAll(d, 101, 105), 5);  // sequences 1..5 carry tickets 101..105
  // Request 3 fails with 0x45, which the log shows as 69; the other four are sent.
  for (uint32_t seq : {4u, 1u, 5u, 3u, 2u}) EXPECT_EQ(d.Answer(seq, seq == 3 ? 0x45 : 0), WindowAnswer::Matched);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"up", "sent 104 M4", "sent 101 M1", "sent 105 M5",
                                                   "retry 103 69", "sent 102 M2"}));
  for (const auto& [ticket, times] : events_.answers) EXPECT_EQ(times, 1) << ticket;
  EXPECT_EQ(d.Outstanding(), 0u);
}

TEST_F(WindowTest, TwiceUnknownAndLateAnswersAreIgnored) {
  FakeDriver d(4, 30000);
  d.Start(events_);
  ASSERT_EQ(OfferAll(d, 1, 3), 3);
  EXPECT_EQ(d.Answer(1, 0), WindowAnswer::Matched);
  // The window remembers what it has answered, so a repeated answer is told apart from one for a
  // number that was never used.
  EXPECT_EQ(d.Answer(1, 0), WindowAnswer::Duplicate);
  EXPECT_EQ(d.Answer(77, 0), WindowAnswer::Unknown);
  // Request 2 gets no answer in time: a temporary failure; its answer
  // afterwards changes nothing.
  clock_.Advance(29999);
  // Answered one millisecond before the limit, which still counts. Request 2 has not expired at
  // this moment either and remains outstanding.
  ASSERT_TRUE(d.Answer(3, 0) == WindowAnswer::Matched);
  d.Service();
  EXPECT_EQ(d.Outstanding(), 1u);
  // The deadline is inclusive: at exactly 30000 ms the request has expired.
  clock_.Advance(1);
  d.Service();
  EXPECT_EQ(d.Outstanding(), 0u);
  EXPECT_EQ(d.Answer(2, 0), WindowAnswer::Late);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"up", "sent 1 M1", "sent 3 M3", "retry 2 -3"}));
  for (const auto& [ticket, times] : events_.answers) EXPECT_EQ(times, 1) << ticket;
}

TEST_F(WindowTest, DeadlinesAreKeptPerRequestAndReportedOldestFirst) {
  FakeDriver d(10, 1000);
  d.Start(events_);
  // -1 means that nothing is due, since there is no open request and no pause.
  EXPECT_EQ(d.window_.MsUntilNextEvent(), -1);
  OfferAll(d, 1, 2);
  clock_.Advance(400);
  OfferAll(d, 3, 3);
  // The earliest deadline counts: tickets 1 and 2 are due at 1000 and it is now 400, so 600 ms
  // remain.
  EXPECT_EQ(d.window_.MsUntilNextEvent(), 600);
  clock_.Advance(600);
  d.Service();
  EXPECT_EQ(events_.log, (std::vector<std::string>{"up", "retry 1 -3", "retry 2 -3"}));
  // Ticket 3 was added at 400 and is due at 1400. At time 1000 it is still open, with 400 ms left.
  EXPECT_EQ(d.window_.MsUntilNextEvent(), 400);
  clock_.Advance(400);
  d.Service();
  EXPECT_EQ(events_.log.back(), "retry 3 -3");
}

TEST_F(WindowTest, AThrottledAnswerPausesTheWindowUntilItsTimeOrAResume) {
  FakeDriver d(10, 0);
  d.Start(events_);
  OfferAll(d, 1, 2);
  d.Answer(1, 0x58);
  // 0x58 is 88 in decimal.
  EXPECT_EQ(events_.log.back(), "retry 1 88");
  EXPECT_TRUE(d.window_.Paused());
  EXPECT_FALSE(d.Offer(LinkTicket{3}, OutboundMessage{}));
  // Request 2 is still open but has no deadline, so the end of the pause is the next event.
  EXPECT_EQ(d.window_.MsUntilNextEvent(), 5000);
  clock_.Advance(5000);
  EXPECT_FALSE(d.window_.Paused());
  EXPECT_TRUE(d.Offer(LinkTicket{3}, OutboundMessage{}));
  d.Answer(2, 0x58);
  // Ends the second pause at once, without the clock moving.
  d.window_.Resume();
  EXPECT_TRUE(d.Offer(LinkTicket{4}, OutboundMessage{}));
}

TEST_F(WindowTest, StoppingWithRequestsOpenGivesEachBackForItsRetryAndLateAnswersChangeNothing) {
  FakeDriver d(50, 0);
  d.Start(events_);
  ASSERT_EQ(OfferAll(d, 1, 50), 50);
  d.Answer(7, 0);
  d.Stop();
  EXPECT_EQ(d.Outstanding(), 0u);
  ASSERT_EQ(events_.answers.size(), 50u);
  for (const auto& [ticket, times] : events_.answers) EXPECT_EQ(times, 1) << ticket;
  // Fifty requests less the one answered before the stop.
  EXPECT_EQ(std::count_if(events_.log.begin(), events_.log.end(),
                          [](const std::string& l) { return l.rfind("retry ", 0) == 0; }),
            49);
  // Entry 0 is "up" and entry 1 the answer for 7, so the abandoned requests begin at entry 2.
  EXPECT_EQ(events_.log[2], "retry 1 -3");  // in the order sent
  EXPECT_EQ(events_.log.back(), "down stopped");
  // An abandoned request is remembered like an expired one: its answer is late, not unknown.
  EXPECT_EQ(d.Answer(8, 0), WindowAnswer::Late);
  EXPECT_EQ(events_.answers.size(), 50u);
}

TEST_F(WindowTest, AKeyOutstandingAlreadyIsRefusedAndALowerLimitWaitsForAnswers) {
  Window w("SMPP - fake", 4, 0);
  EXPECT_TRUE(w.Add(9, LinkTicket{1}));
  // The second ticket is refused and does not replace the first, which would otherwise never get
  // its answer.
  EXPECT_FALSE(w.Add(9, LinkTicket{2}));
  EXPECT_TRUE(w.Add(10, LinkTicket{3}));
  EXPECT_TRUE(w.Add(11, LinkTicket{4}));
  // Three requests are open when the limit drops to 2, and none of them is thrown out. After one
  // answer two are open and the window is still full; after the second only one is open and there
  // is room.
  w.SetLimit(2);
  EXPECT_FALSE(w.HasRoom());
  ASSERT_TRUE(w.Answer(9));
  EXPECT_FALSE(w.HasRoom());
  ASSERT_TRUE(w.Answer(10));
  EXPECT_TRUE(w.HasRoom());
  w.SetLimit(0);  // counts as one
  EXPECT_EQ(w.Limit(), 1u);
}

TEST_F(WindowTest, AnswersFromManyThreadsEachMatchOnce) {
  Window w("SMPP - fake", 4000, 0);
  for (uint32_t k = 1; k <= 4000; ++k) ASSERT_TRUE(w.Add(k, LinkTicket{k}));
  // Each thread writes only its own slot, so the counters need no lock; they are added up after
  // the joins.
  std::vector<int> matched(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // All four threads try all 4000 keys, so each key is answered four times and only one of
      // those calls may get the ticket. A key matched twice or lost would change the total.
      for (uint32_t k = 1; k <= 4000; ++k) matched[static_cast<size_t>(t)] += w.Answer(k) ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(matched[0] + matched[1] + matched[2] + matched[3], 4000);
  EXPECT_EQ(w.Outstanding(), 0u);
}

// ---- Waking the link thread ------------------------------------------------------------

TEST(LinkWakeTest, ASignalBeforeOrDuringTheWaitWakesItAndWakeAllReachesEveryLink) {
  LinkWake a, b;
  // Two signals without a wait between them are kept as one: the next wait takes them both and the
  // one after finds nothing.
  a.Signal();
  a.Signal();
  // No descriptor and no time limit: were the earlier signal lost, this call would hang.
  EXPECT_TRUE(a.Wait(-1, -1));   // kept from before the wait, taken once
  EXPECT_FALSE(a.Wait(-1, 0));
  // A signal after a wait took the last one wakes the next wait again.
  a.Signal();
  EXPECT_TRUE(a.Wait(-1, 0));
  EXPECT_FALSE(a.Wait(-1, 0));
  // Signals of many threads at once are one wake-up.
  std::vector<std::thread> many;
  for (int i = 0; i < 8; ++i) many.emplace_back([&] { a.Signal(); });
  for (std::thread& t : many) t.join();
  EXPECT_TRUE(a.Wait(-1, 0));
  EXPECT_FALSE(a.Wait(-1, 0));
  std::thread other([&] { b.Signal(); });
  // The signal may come before or during this wait, depending on the threads, and either way it
  // has to end it.
  EXPECT_TRUE(b.Wait(-1, -1));
  other.join();
  // The two objects are not passed in, so both are reached simply because they exist.
  WakeAllLinks();
  EXPECT_TRUE(a.Wait(-1, -1));
  EXPECT_TRUE(b.Wait(-1, -1));
}

TEST(LinkWakeTest, ANewOutboundQueueFileWakesTheLinksAndOtherFilesDoNot) {
  testsupport::TempDir dir;
  LinkWake wake;
  // The hook is shared by the process and is what ties a published queue file to the wake-up, so
  // it is taken away again below.
  SetQueueFilePublishedHook(WakeLinksForQueueFile);
  char path[kQueueFolderSize] = "";
  const std::string folder = dir.Path() + "/Q/";
  ASSERT_EQ(CreateUniqueFileNoPrefix(path, (dir.Path() + "/SMS-IN/").c_str(), "in", "x", 1), 1);
  EXPECT_EQ(wake.WaitFor(-1, 0), LinkWake::Woken::TimeLimit);
  // The extension in capitals counts as well.
  ASSERT_EQ(CreateUniqueFileNoPrefix(path, folder.c_str(), "REQ", "x", 1), 1);
  EXPECT_EQ(wake.WaitFor(-1, 0), LinkWake::Woken::Signal);
  SetQueueFilePublishedHook(nullptr);
  // With the hook gone the same kind of file wakes nobody, so the earlier wake-up came through the
  // hook and not from watching the folder.
  ASSERT_EQ(CreateUniqueFileNoPrefix(path, folder.c_str(), "req", "x", 1), 1);
  EXPECT_EQ(wake.WaitFor(-1, 0), LinkWake::Woken::TimeLimit);
}

TEST(LinkWakeTest, AReadableDescriptorEndsTheWaitAndSaysSo) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  LinkWake wake;
  // Nothing has been written to the pipe yet, so the wait runs into its limit of 0.
  EXPECT_EQ(wake.WaitFor(fds[0], 0), LinkWake::Woken::TimeLimit);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(wake.WaitFor(fds[0], -1), LinkWake::Woken::Descriptor);
  close(fds[0]);
  close(fds[1]);
}

// ---- Link states -----------------------------------------------------------------------

TEST(LinkStateTest, TheTransitionTable) {
  using S = LinkState;
  // This order indexes both the rows and the columns of the table and has to change together with
  // them.
  const S all[] = {S::Disconnected, S::Connecting, S::Bound, S::Draining, S::Stopped};
  // Rows: from; columns: to, in the order of all.
  const bool table[5][5] = {
      /* Disconnected */ {false, true, false, false, true},
      /* Connecting   */ {true, false, true, false, true},
      /* Bound        */ {true, false, false, true, true},
      /* Draining     */ {true, false, false, false, true},
      /* Stopped      */ {false, false, false, false, false},
  };
  // Checks all 25 pairs. Staying in a state is not a transition here, so the diagonal is false,
  // and nothing leads out of Stopped.
  for (int f = 0; f < 5; ++f) {
    for (int t = 0; t < 5; ++t) {
      EXPECT_EQ(LinkStateAllows(all[f], all[t]), table[f][t]) << LinkStateName(all[f]) << " -> " << LinkStateName(all[t]);
    }
  }
}

TEST(LinkStateTest, AMachineMovesOnlyAlongTheTable) {
  LinkStateMachine m("SMPP - x");
  EXPECT_EQ(m.State(), LinkState::Disconnected);
  EXPECT_FALSE(m.Move(LinkState::Bound, "skipping the login"));
  // A refused move leaves the state as it was.
  EXPECT_EQ(m.State(), LinkState::Disconnected);
  EXPECT_TRUE(m.Move(LinkState::Connecting, "attempt"));
  EXPECT_TRUE(m.Move(LinkState::Bound, "logged in"));
  // The machine accepts a move to the state it is already in, although the table has no such
  // transition.
  EXPECT_TRUE(m.Move(LinkState::Bound, "still"));
  EXPECT_TRUE(m.Move(LinkState::Draining, "link down"));
  // A draining link cannot go back to Bound directly; it has to pass through Disconnected and log
  // in again.
  EXPECT_FALSE(m.Move(LinkState::Bound, "back"));
  EXPECT_TRUE(m.Move(LinkState::Disconnected, "drained"));
  EXPECT_TRUE(m.Move(LinkState::Stopped, "stop"));
  EXPECT_FALSE(m.Move(LinkState::Connecting, "after the end"));
}

// ---- Link kinds ------------------------------------------------------------------------

std::unique_ptr<LinkBranch> MakeNothing() { return nullptr; }

TEST(LinkKindsTest, TheLongestPrefixWinsWithoutRegardToCaseAndANewKindIsOneRegistration) {
  // The lookup ignores case but returns the prefix as it was registered.
  EXPECT_EQ(FindLinkKind("smpp - host:1")->Prefix, "SMPP - ");
  EXPECT_EQ(FindLinkKind("SDKLINK - VirtualSMSC")->Prefix, "SDKLink - ");
  EXPECT_EQ(FindLinkKind("COM3"), nullptr);
  // The prefix includes the spaces around the hyphen, so a name without them belongs to no kind,
  // and the result is null.
  EXPECT_EQ(FindLinkKind("SMPP-host"), nullptr);
  // Kept for comparison: registering a longer prefix must leave the factory of the shorter one
  // alone.
  LinkBranchFactory smpp = FindLinkKind("SMPP - host:1")->Make;
  ASSERT_NE(smpp, MakeNothing);
  RegisterLinkKind("SMPP - Special ", MakeNothing);
  // Both "SMPP - " and "SMPP - Special " match this name, and the longer one is chosen.
  EXPECT_EQ(FindLinkKind("SMPP - special 1")->Prefix, "SMPP - Special ");
  EXPECT_EQ(FindLinkKind("SMPP - special 1")->Make, MakeNothing);
  EXPECT_EQ(FindLinkKind("SMPP - other")->Prefix, "SMPP - ");
  EXPECT_EQ(FindLinkKind("SMPP - other")->Make, smpp);
  // A second registration of a prefix (in any case) replaces its factory.
  RegisterLinkKind("smpp - special ", smpp);
  EXPECT_EQ(FindLinkKind("SMPP - special 1")->Make, smpp);
}

}  // namespace
