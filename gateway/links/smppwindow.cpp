// Windowed submits of an SMPP link: the queue of outstanding submits, its
// completion threads, the gateway's completion of a record, and the windowed
// loop's submit and end on the link thread.

#include "gateway/links/smppwindow.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "common/threads.h"
#include "store/binders.h"
#include "gateway/core/settings.h"
#include "store/trafficlog.h"
#include "gateway/links/sarlocks.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";
constexpr char kQueueTag[] = "SMPPSubmitAsyncQ";
constexpr char kCheckTag[] = "CheckSmppSubmitAsyncQ";
constexpr char kHelperTag[] = "ThreadSmppSubmitAsyncHelper";
constexpr char kEventWord[] = "SmppSubmitAsync";
constexpr int32_t kThrottled = 0x58;
// How long the link thread lets the connection go unread while it passes
// files over.
constexpr uint32_t kIdleYieldMs = 1500;
// A completion thread completes this many records per wake-up, at most.
constexpr uint32_t kHelperBatch = 500000;
// What the end of the loop completes per round.
constexpr uint32_t kEndBatch = 10000;
// How long a shutdown waits for the answers of outstanding submits.
constexpr uint32_t kShutdownAnswerWaitMs = 5000;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }
bool DebugOn() { return Settings.Debug || Runtime.Debug; }

int32_t LoadFlag(int32_t& flag) { return std::atomic_ref<int32_t>(flag).load(std::memory_order_acquire); }
void StoreFlag(int32_t& flag, int32_t value) {
  std::atomic_ref<int32_t>(flag).store(value, std::memory_order_release);
}

std::atomic<SmppSubmitAsyncEntry> g_test_submit{nullptr};

void CopyTime(SmppSystemTime* out, const LocalTime& in) {
  out->Year = in.Year;
  out->Month = in.Month;
  out->DayOfWeek = in.DayOfWeek;
  out->Day = in.Day;
  out->Hour = in.Hour;
  out->Minute = in.Minute;
  out->Second = in.Second;
  out->Milliseconds = in.Milliseconds;
}

// The record's fields from the prepared message (the claimed file, the
// loaded and cleaned message, the sender used).
void FillRecord(AsyncSubmitRecord& r, const LinkSenderState& state, const LinkMessage& msg,
                uint32_t response_timeout, InterfaceEventHandle event) {
  const SMSMessageRecord& m = msg.Message;
  r.RequestFile = msg.Claim.fd;
  r.Socket = state.Socket;
  CopyBounded(r.QueueFilePath, msg.FilePath, sizeof r.QueueFilePath);
  CopyBounded(r.FileName, msg.FileName, sizeof r.FileName);
  CopyBounded(r.QueueSubFolder, msg.SubFolder, sizeof r.QueueSubFolder);
  CopyBounded(r.MessageId, m.ReceiptMessageId, sizeof r.MessageId);
  CopyBounded(r.LinkName, state.LinkName, sizeof r.LinkName);
  CopyBounded(r.GatewayMessageId, msg.GatewayMessageId, sizeof r.GatewayMessageId);
  CopyBounded(r.SubmittedBy, m.SubmittedBy, sizeof r.SubmittedBy);
  CopyBounded(r.Recipient, m.PhoneNumber, sizeof r.Recipient);
  r.Binary = m.Binary;
  r.PID = m.PID;
  r.DCS = m.DCS;
  CopyBounded(r.UDH, m.UDH, sizeof r.UDH);
  CopyBounded(r.Data, m.Data, sizeof r.Data);
  CopyBounded(r.SubmitUser, m.SubmitUser, sizeof r.SubmitUser);
  CopyBounded(r.Sender, msg.SenderUsed, sizeof r.Sender);
  r.RetryCount = m.RetryCount;
  r.RetryMaxAttempts = state.RetryLimit;
  r.MessageFlags = m.Flags;
  r.ResponseTimeout = response_timeout;
  CopyTime(&r.LastRetryTime, m.LastRetryTime);
  CopyTime(&r.FirstAttemptTime, m.FirstAttemptTime);
  r.SarLockHandle = msg.SarLock;
  r.QueueEvent = event;
}

// Hands a message that was never sent back to the queue untouched: no
// attempt is counted against it.
void GiveBack(LinkSenderState& state, LinkMessage& msg) {
  ReleaseSarLock(msg.FileName, msg.SubFolder, state.LinkName, 1, msg.SarLock);
  msg.SarLock = -1;
  ReleaseClaim(&msg.Claim);
}

void HelperThread(const std::shared_ptr<SmppAsyncSubmitQueue>& queue) {
  DebugLog(kHelperTag, "Start Thread");
  while (!Stopping() && queue->Stop.load() == 0) {
    CheckSmppSubmitAsyncQ(*queue, kHelperBatch);
    uint32_t wait_ms = SmppAsyncSubmitDepth(*queue) != 0 ? 1000 : 5000;
    if (queue->Event) {
      WaitEventForInterface(queue->Event, wait_ms);
    } else {
      for (uint32_t i = 0; i < wait_ms / 10 && queue->Stop.load() == 0 && !Stopping(); ++i) SleepMs(10);
    }
  }
  DebugLog(kHelperTag, "End Thread");
  std::lock_guard<std::mutex> lock(queue->Lock);
  --queue->CompletionThreads;
}

}  // namespace

// ---- The queue ---------------------------------------------------------------------------------

void EnqueueSmppAsyncSubmit(SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record) {
  int32_t depth;
  {
    std::lock_guard<std::mutex> lock(queue.Lock);
    record->GatewayNext = nullptr;
    if (queue.Tail) {
      queue.Tail->GatewayNext = record;
    } else {
      queue.Head = record;
    }
    queue.Tail = record;
    depth = ++queue.Depth;
  }
  if (DebugOn()) DebugLogFormat(kQueueTag, "Depth %u", static_cast<unsigned>(depth));
}

void AbandonSmppAsyncSubmits(SmppAsyncSubmitQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.Lock);
  for (AsyncSubmitRecord* r = queue.Head; r; r = r->GatewayNext) StoreFlag(r->Abandon, 1);
}

int32_t SmppAsyncSubmitDepth(SmppAsyncSubmitQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.Lock);
  return queue.Depth;
}

uint32_t CheckSmppSubmitAsyncQ(SmppAsyncSubmitQueue& queue, uint32_t count) {
  uint32_t completed = 0;
  while (completed <= count) {
    AsyncSubmitRecord* found = nullptr;
    int32_t depth = 0;
    {
      std::lock_guard<std::mutex> lock(queue.Lock);
      AsyncSubmitRecord* previous = nullptr;
      for (AsyncSubmitRecord* r = queue.Head; r; previous = r, r = r->GatewayNext) {
        if (LoadFlag(r->Done) == 0) continue;
        if (previous) {
          previous->GatewayNext = r->GatewayNext;
        } else {
          queue.Head = r->GatewayNext;
        }
        if (queue.Tail == r) queue.Tail = previous;
        r->GatewayNext = nullptr;
        if (queue.Depth > 0) --queue.Depth;
        depth = queue.Depth;
        found = r;
        break;
      }
    }
    if (!found) break;
    if (DebugOn()) {
      DebugLogFormat(kQueueTag, "Depth %u", static_cast<unsigned>(depth));
      DebugLog(kCheckTag, found->GatewayMessageId);
    }
    if (queue.Complete) queue.Complete(queue, found);
    ++completed;
  }
  return completed;
}

// ---- Completion threads --------------------------------------------------------------------------

int StartSmppSubmitAsyncHelpers(const std::shared_ptr<SmppAsyncSubmitQueue>& queue, int count) {
  int started = 0;
  for (int i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> lock(queue->Lock);
      ++queue->CompletionThreads;
    }
    std::shared_ptr<SmppAsyncSubmitQueue> held = queue;
    if (StartThread(kHelperTag, [held] { HelperThread(held); })) {
      ++started;
    } else {
      std::lock_guard<std::mutex> lock(queue->Lock);
      --queue->CompletionThreads;
    }
  }
  return started;
}

void StopSmppSubmitAsyncHelpers(SmppAsyncSubmitQueue& queue) {
  queue.Stop.fetch_add(1);
  for (uint32_t step = 0;; ++step) {
    {
      std::lock_guard<std::mutex> lock(queue.Lock);
      if (queue.CompletionThreads == 0) return;
    }
    // The event wakes one waiter per signal.
    if (queue.Event) SetEventForInterface(kEventWord, queue.LinkName);
    if (step == 1500) DebugLogFormat(kTag, "Waiting for the completion threads of %s to end", queue.LinkName);
    SleepMs(10);
  }
}

// ---- The gateway's completion -----------------------------------------------------------------------

void CompleteSmppWindowEntry(SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record) {
  SmppWindowEntry* entry = WindowEntryOf(record);
  LinkMessage& msg = *entry->Message;
  const char* link = queue.LinkName;
  const int32_t status = record->Status;
  queue.Throttled.store(status == kThrottled ? 1 : 0);
  msg.Result = status;
  msg.FailureCode = status;
  bool finished = true;
  if (status == 0) {
    CopyBounded(msg.Message.ReceiptMessageId, record->MessageId, sizeof msg.Message.ReceiptMessageId);
    RecordMessageSent(link, msg);
  } else {
    const SmppEntries* e = GetSmppEntries();
    const char* text = e ? e->ErrorText(status) : "";
    CopyBounded(msg.ErrorText, text ? text : "", sizeof msg.ErrorText);
    if (msg.ErrorText[0]) DebugLogFormat(kTag, "Error:  %s", msg.ErrorText);
    finished = IsPermanentSmppResult(status, msg.Claim.fd, link, record->RetryCount, record->RetryMaxAttempts);
    if (finished) {
      RecordMessageFailed(link, msg);
    } else {
      RecordMessageRetry(link, msg);
    }
  }
  if (finished) {
    DeleteQueueFile(msg.FilePath, &msg.Claim);
  } else {
    ReleaseClaim(&msg.Claim);
  }
  ReleaseSarLock(msg.FileName, msg.SubFolder, link, finished ? 0 : 1, record->SarLockHandle);
  delete entry->Message;
  delete entry;
}

// ---- The library's entry -----------------------------------------------------------------------------

SmppSubmitAsyncEntry GetSmppSubmitAsyncEntry() {
  if (SmppSubmitAsyncEntry test = g_test_submit.load()) return test;
  if (!GetSmppEntries()) return nullptr;
  return reinterpret_cast<SmppSubmitAsyncEntry>(OxellinkEntryAddress(kSMPPSubmitMessageAsync));
}

void SetSmppSubmitAsyncForTest(SmppSubmitAsyncEntry entry) { g_test_submit.store(entry); }

// ---- The windowed loop ----------------------------------------------------------------------------------

bool SmppWindow::Applies(const SmppLinkSettings& settings) {
  return settings.WindowSize != 0 && GetSmppSubmitAsyncEntry() != nullptr &&
         (!settings.WDPAdaptation || settings.UseTLV);
}

SmppWindow::SmppWindow(const SmppEntries& entries, const SmppLinkSettings& settings)
    : entries_(entries), settings_(settings), submit_(GetSmppSubmitAsyncEntry()) {}

SmppWindow::~SmppWindow() = default;

uint32_t SmppWindow::WindowSize() const {
  return settings_.WindowSize > 0 ? static_cast<uint32_t>(settings_.WindowSize) : 1;
}

bool SmppWindow::Debugging() const { return DebugOn() || Settings.DebugAsyncSMPP; }

void SmppWindow::Run(LinkSenderState& state, LinkBranch& branch) {
  Start(state);
  RunSynchronousLoop(state, branch);
  End(state, branch);
}

void SmppWindow::Start(LinkSenderState& state) {
  queue_ = std::make_shared<SmppAsyncSubmitQueue>();
  // The library signals the event under the record's link name, which holds
  // fewer characters than a link name may have.
  char name[sizeof(AsyncSubmitRecord::LinkName)];
  CopyBounded(name, state.LinkName, sizeof name);
  CopyBounded(queue_->LinkName, name, sizeof queue_->LinkName);
  queue_->Event = CreateEventForInterface(kEventWord, name);
  queue_->Complete = CompleteSmppWindowEntry;
  last_yield_tick_ = GetTickCount32();
  threaded_ = false;
  if (Settings.SmppSubmitAsyncHelperThread) {
    int count = std::clamp(CurrentGatewayConfig()->Values.AsyncCallbackThreads, 1, 64);
    threaded_ = StartSmppSubmitAsyncHelpers(queue_, count) > 0;
  }
}

void SmppWindow::End(LinkSenderState& state, LinkBranch& branch) {
  SmppAsyncSubmitQueue& q = *queue_;
  if (threaded_) StopSmppSubmitAsyncHelpers(q);
  threaded_ = false;
  const uint32_t batch = std::max(kEndBatch, WindowSize());
  int link_error = 0;
  auto yield = [&](int seconds) {
    entries_.Yield(state.Socket, state.TlsSession, state.LinkName, settings_.InterfaceVersion, seconds,
                   &link_error);
    last_yield_tick_ = GetTickCount32();
  };
  yield(1);
  CheckSmppSubmitAsyncQ(q, batch);
  // While the connection still works (a reconnect for new settings, a
  // shutdown) the answers on their way are read, so that a message the SMSC
  // accepted is not sent again by the next connection: until each record is
  // answered or its own time-out passes, at most a few seconds at shutdown.
  const uint32_t wait_start = GetTickCount32();
  while (SmppAsyncSubmitDepth(q) != 0 && !state.LinkDown && !link_error && branch.LinkUp(state) &&
         (!Stopping() || GetTickCount32() - wait_start < kShutdownAnswerWaitMs)) {
    yield(0);
    CheckSmppSubmitAsyncQ(q, batch);
    SleepMs(1);
  }
  if (SmppAsyncSubmitDepth(q) != 0) {
    AbandonSmppAsyncSubmits(q);
    while (SmppAsyncSubmitDepth(q) != 0) {
      yield(0);
      CheckSmppSubmitAsyncQ(q, batch);
      if (SmppAsyncSubmitDepth(q) != 0) SleepMs(100);
    }
  }
  CloseEventForInterface(q.Event);
  q.Event = nullptr;
  queue_.reset();
}

void SmppWindow::AfterYield() {
  last_yield_tick_ = GetTickCount32();
  if (queue_ && !threaded_) CheckSmppSubmitAsyncQ(*queue_, std::max<uint32_t>(2, WindowSize()));
}

void SmppWindow::BetweenFiles(LinkSenderState& state, LinkBranch& branch) {
  if (state.LinkDown) return;
  uint32_t now = GetTickCount32();
  uint32_t since_yield = now - last_yield_tick_;
  uint32_t since_activity = now - state.LastActivityTick;
  if (std::min(since_yield, since_activity) > kIdleYieldMs) branch.Yield(state, 0);
}

void SmppWindow::Submit(LinkSenderState& state, LinkBranch& branch, LinkMessage& msg, const char* options) {
  SmppAsyncSubmitQueue& q = *queue_;
  auto* entry = new (std::nothrow) SmppWindowEntry{};
  LinkMessage* owned = entry ? new (std::nothrow) LinkMessage(msg) : nullptr;
  if (!owned) {
    delete entry;
    GiveBack(state, msg);
    return;
  }
  // The claim and the lock go with the entry.
  msg.Claim = FileClaim{};
  msg.SarLock = -1;
  entry->Message = owned;
  AsyncSubmitRecord& r = entry->Record;
  FillRecord(r, state, *owned, static_cast<uint32_t>(settings_.CommandTimeout), q.Event);

  auto up = [&] {
    if (!branch.LinkUp(state)) state.LinkDown = 1;
    return !state.LinkDown;
  };

  // A throttled SMSC gets a pause before the next submit.
  if (q.Throttled.load()) {
    int32_t delay = CurrentGatewayConfig()->Values.SMPPThrottleErrorDelay;
    uint32_t start = GetTickCount32();
    while (delay > 0 && q.Throttled.load() && !Stopping() && !state.LinkDown &&
           GetTickCount32() - start < static_cast<uint32_t>(delay) * 1000u) {
      branch.Yield(state, 0);
      up();
      SleepMs(1);
    }
  }

  // The window.
  bool waited = false;
  uint32_t wait_start = 0, wait_end = 0;
  while (!Stopping() && !state.LinkDown && static_cast<uint32_t>(SmppAsyncSubmitDepth(q)) >= WindowSize()) {
    branch.Yield(state, 0);
    if (threaded_ && q.Event) SetEventForInterface(kEventWord, q.LinkName);
    up();
    if (!waited) {
      waited = true;
      wait_start = GetTickCount32();
    }
    SleepMs(1);
  }
  if (waited) wait_end = GetTickCount32();

  // Pacing by the link's send interval.
  while (!Stopping() && !state.LinkDown && !IntervalElapsed(state.SendInterval, &state.LastPacedSendTick)) {
    branch.Yield(state, 0);
    up();
    SleepMs(1);
  }

  if (Stopping() || state.LinkDown) {
    // Never sent: the file waits for the next connection as it is.
    GiveBack(state, *entry->Message);
    delete entry->Message;
    delete entry;
    return;
  }

  int32_t result = submit_(state.Socket, state.TlsSession, state.LinkName, settings_.InterfaceVersion,
                           r.Sender, r.Recipient, r.PID, r.DCS, r.UDH, r.Data, r.MessageFlags, r.Binary,
                           r.MessageId, r.GatewayMessageId, options, &r);
  if (result != 0) {
    r.Status = result;
    StoreFlag(r.Done, 1);
  }
  const bool debugging = Debugging();
  const uint32_t window = WindowSize();
  EnqueueSmppAsyncSubmit(q, &r);  // from here the entry may be completed and freed at any time
  state.LastActivityTick = GetTickCount32();
  ++state.SentInFolder;
  ++state.SentInPass;
  state.LastSubmitTick = state.LastActivityTick;
  state.SubmittedOnConnection = true;

  if (debugging && waited) {
    char line[100];
    std::snprintf(line, sizeof line, "Info -- %u ms wait time for SMPP window size %u", wait_end - wait_start,
                  window);
    WriteSMSOutLog("System", "", state.LinkName, line, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    DebugLog(kTag, line);
  }
  if (!threaded_) CheckSmppSubmitAsyncQ(q, 2);
  if (result != 0 && !up() && debugging) {
    DebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPCheckLinkStatus");
  }
}
