// The SMPP driver of a windowed link connection.

#include "gateway/links/smppdriver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "store/trafficlog.h"
#include "gateway/links/failures.h"
#include "gateway/links/linkoutcomes.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";
constexpr char kEventWord[] = "SmppSubmitAsync";
constexpr int32_t kThrottled = 0x58;
constexpr int32_t kQueueFull = 0x14;
// What the end of the window completes per round.
constexpr uint32_t kEndBatch = 10000;
// How long a shutdown waits for the answers of outstanding submits.
constexpr uint32_t kShutdownAnswerWaitMs = 5000;
// How long the link thread lets the connection go unread while it passes
// files over.
constexpr uint32_t kIdleYieldMs = 1500;
// The longest wait at the end without an event: the library sweeps its
// records' time-outs and abandoned records only when it is called.
constexpr int kEndWaitMs = 100;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }
bool DebugOn() { return Settings.Debug || Runtime.Debug; }
bool Debugging() { return DebugOn() || Settings.DebugAsyncSMPP; }

void StoreFlag(int32_t& flag, int32_t value) {
  std::atomic_ref<int32_t>(flag).store(value, std::memory_order_release);
}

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

struct InboundRoute {
  std::string link;
  LinkEvents* events;
};

std::shared_mutex& InboundLock() {
  static std::shared_mutex lock;
  return lock;
}
std::vector<InboundRoute>& InboundRoutes() {
  static std::vector<InboundRoute> routes;
  return routes;
}

}  // namespace

void AttachSmppInbound(const char* link, LinkEvents* events) {
  std::unique_lock<std::shared_mutex> lock(InboundLock());
  InboundRoutes().push_back({link ? link : "", events});
}

void DetachSmppInbound(const char* link, LinkEvents* events) {
  std::unique_lock<std::shared_mutex> lock(InboundLock());
  auto& routes = InboundRoutes();
  const std::string name = link ? link : "";
  for (auto it = routes.begin(); it != routes.end(); ++it) {
    if (it->events == events && it->link == name) {
      routes.erase(it);
      return;
    }
  }
}

void DeliverSmppInbound(const char* link, InboundMessage& message) {
  const std::string name = link ? link : "";
  {
    std::shared_lock<std::shared_mutex> lock(InboundLock());
    for (const InboundRoute& route : InboundRoutes()) {
      if (route.link == name) {
        route.events->Received(std::move(message));
        return;
      }
    }
  }
  LinkOutcomes own(name.c_str(), nullptr);
  own.Received(std::move(message));
}

// One submit: the record first, so the record the library hands back is the
// whole entry.
struct SmppDriver::Record {
  AsyncSubmitRecord record;
  uint32_t key;
  LinkTicket ticket;
  bool answered;  // out of the window already; under the queue's lock until unlinked
};

FailureClass ClassifySmppStatus(int32_t status) {
  if (IsSMPPRejectCode(status)) return FailureClass::Permanent;
  if (status == kThrottled || status == kQueueFull) return FailureClass::Throttled;
  if (status == 0x0A || status == 0x0B || status == 0x66) return FailureClass::Permanent;
  return FailureClass::Temporary;
}

bool SmppDriver::Applies(const SmppLinkSettings& settings) {
  return settings.WindowSize != 0 && GetSmppSubmitAsyncEntry() != nullptr &&
         (!settings.WDPAdaptation || settings.UseTLV);
}

SmppDriver::SmppDriver(const SmppEntries& entries, const SmppLinkSettings& settings, const LinkSenderState& state,
                       const SmppConnection& connection, LinkWake& wake)
    : entries_(entries),
      settings_(settings),
      submit_(GetSmppSubmitAsyncEntry()),
      socket_(connection.Socket),
      session_(connection.TlsSession),
      wake_(wake) {
  CopyBounded(link_, state.LinkName, sizeof link_);
}

SmppDriver::~SmppDriver() {
  if (queue_) Stop();
}

uint32_t SmppDriver::WindowSize() const {
  return settings_.WindowSize > 0 ? static_cast<uint32_t>(settings_.WindowSize) : 1;
}

bool SmppDriver::Start(LinkEvents& events) {
  events_ = &events;
  queue_ = std::make_shared<SmppAsyncSubmitQueue>();
  // The library signals the event under the record's link name, which holds
  // fewer characters than a link name may have.
  char name[sizeof(AsyncSubmitRecord::LinkName)];
  CopyBounded(name, link_, sizeof name);
  CopyBounded(queue_->LinkName, name, sizeof queue_->LinkName);
  queue_->Event = CreateEventForInterface(kEventWord, name);
  queue_->Complete = [this](SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record) { Complete(queue, record); };
  AttachSmppInbound(link_, &events);
  window_ = std::make_unique<Window>(link_, WindowSize(), 0);
  next_key_ = 0;
  last_yield_tick_ = GetTickCount32();
  threaded_ = false;
  if (Settings.SmppSubmitAsyncHelperThread) {
    int count = std::clamp(CurrentGatewayConfig()->Values.AsyncCallbackThreads, 1, 64);
    threaded_ = StartSmppSubmitAsyncHelpers(queue_, count) > 0;
  }
  events.Up();
  return true;
}

bool SmppDriver::Yield(int seconds) {
  int link_error = 0;
  entries_.Yield(socket_, session_, link_, settings_.InterfaceVersion, seconds, &link_error);
  last_yield_tick_ = GetTickCount32();
  if (link_error) lost_ = true;
  return !lost_;
}

void SmppDriver::AfterYield() {
  last_yield_tick_ = GetTickCount32();
  if (queue_) NoteAnswers();
  if (queue_ && !threaded_) CheckSmppSubmitAsyncQ(*queue_, std::max<uint32_t>(2, WindowSize()));
}

bool SmppDriver::IdleYieldDue(uint32_t last_activity_tick) const {
  const uint32_t now = GetTickCount32();
  return std::min(now - last_yield_tick_, now - last_activity_tick) > kIdleYieldMs;
}

bool SmppDriver::Service() {
  if (!lost_) Yield(0);
  NoteAnswers();
  if (!threaded_) {
    CheckSmppSubmitAsyncQ(*queue_, 2);
  } else if (queue_->Event) {
    SetEventForInterface(kEventWord, queue_->LinkName);
  }
  if (!lost_ && entries_.CheckLinkStatus(socket_, session_, link_) == 0) lost_ = true;
  return !lost_;
}

size_t SmppDriver::Outstanding() const { return window_ ? window_->Outstanding() : 0; }

bool SmppDriver::Offer(LinkTicket ticket, const OutboundMessage& out) {
  window_->SetLimit(WindowSize());
  bool room = window_->HasRoom();
  if (room && static_cast<uint32_t>(SmppAsyncSubmitDepth(*queue_)) >= 2 * WindowSize()) {
    // Only answered records wait for their completion: the link thread
    // completes them itself rather than wait for a completion thread.
    CheckSmppSubmitAsyncQ(*queue_, 2);
    room = static_cast<uint32_t>(SmppAsyncSubmitDepth(*queue_)) < 2 * WindowSize();
  }
  if (!room) {
    if (!waiting_) {
      waiting_ = true;
      wait_start_ = GetTickCount32();
    }
    return false;
  }
  auto* entry = new (std::nothrow) Record{};
  if (!entry) return false;
  const SMSMessageRecord& m = *out.Message;
  AsyncSubmitRecord& r = entry->record;
  r.RequestFile = -1;
  r.Socket = socket_;
  CopyBounded(r.MessageId, m.ReceiptMessageId, sizeof r.MessageId);
  CopyBounded(r.LinkName, link_, sizeof r.LinkName);
  CopyBounded(r.GatewayMessageId, out.GatewayMessageId, sizeof r.GatewayMessageId);
  CopyBounded(r.SubmittedBy, m.SubmittedBy, sizeof r.SubmittedBy);
  CopyBounded(r.Recipient, m.PhoneNumber, sizeof r.Recipient);
  r.Binary = m.Binary;
  r.PID = m.PID;
  r.DCS = m.DCS;
  CopyBounded(r.UDH, m.UDH, sizeof r.UDH);
  CopyBounded(r.Data, m.Data, sizeof r.Data);
  CopyBounded(r.SubmitUser, m.SubmitUser, sizeof r.SubmitUser);
  CopyBounded(r.Sender, out.SenderUsed, sizeof r.Sender);
  r.RetryCount = m.RetryCount;
  r.MessageFlags = m.Flags;
  r.ResponseTimeout = static_cast<uint32_t>(settings_.CommandTimeout);
  CopyTime(&r.LastRetryTime, m.LastRetryTime);
  CopyTime(&r.FirstAttemptTime, m.FirstAttemptTime);
  r.SarLockHandle = -1;
  r.QueueEvent = queue_->Event;
  entry->key = ++next_key_;
  entry->ticket = ticket;
  entry->answered = false;
  window_->Add(entry->key, ticket);

  const int32_t result = submit_(socket_, session_, link_, settings_.InterfaceVersion, r.Sender, r.Recipient, r.PID,
                                 r.DCS, r.UDH, r.Data, r.MessageFlags, r.Binary, r.MessageId, r.GatewayMessageId,
                                 out.Options, &r);
  if (result != 0) {
    r.Status = result;
    StoreFlag(r.Done, 1);
  }
  const bool waited = waiting_;
  const uint32_t waited_ms = GetTickCount32() - wait_start_;
  waiting_ = false;
  EnqueueSmppAsyncSubmit(*queue_, &r);  // from here the entry may be completed and freed at any time

  const bool debugging = Debugging();
  if (debugging && waited) {
    char line[100];
    std::snprintf(line, sizeof line, "Info -- %u ms wait time for SMPP window size %u", waited_ms, WindowSize());
    WriteSMSOutLog("System", "", link_, line, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    DebugLog(kTag, line);
  }
  if (!threaded_) CheckSmppSubmitAsyncQ(*queue_, 2);
  if (result != 0 && entries_.CheckLinkStatus(socket_, session_, link_) == 0) {
    lost_ = true;
    if (debugging) DebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPCheckLinkStatus");
  }
  return true;
}

void SmppDriver::NoteAnswers() {
  VisitDoneSmppSubmits(*queue_, [this](AsyncSubmitRecord* record) {
    Record* entry = reinterpret_cast<Record*>(record);
    if (entry->answered) return;
    entry->answered = true;
    window_->Answer(entry->key);
  });
}

void SmppDriver::Complete(SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record) {
  Record* entry = reinterpret_cast<Record*>(record);
  const int32_t status = record->Status;
  queue.Throttled.store(status == kThrottled ? 1 : 0);
  // The record is unlinked: no other thread looks at it any more.
  if (!entry->answered) window_->Answer(entry->key);
  if (status == kThrottled) {
    const int32_t delay = CurrentGatewayConfig()->Values.SMPPThrottleErrorDelay;
    window_->Pause(delay > 0 ? static_cast<uint32_t>(delay) * 1000u : 0);
  } else {
    window_->Resume();
  }
  if (status == 0) {
    events_->Sent(entry->ticket, record->MessageId);
  } else {
    const char* text = entries_.ErrorText(status);
    events_->Failed(entry->ticket, ClassifySmppStatus(status), status, text ? text : "");
  }
  delete entry;
  wake_.Signal();
}

void SmppDriver::Stop() {
  if (!queue_) return;
  SmppAsyncSubmitQueue& q = *queue_;
  if (threaded_) StopSmppSubmitAsyncHelpers(q);
  threaded_ = false;
  const uint32_t batch = std::max(kEndBatch, WindowSize());
  const bool was_lost = lost_;
  Yield(1);
  CheckSmppSubmitAsyncQ(q, batch);
  // While the connection still works (a reconnect for new settings, a
  // shutdown) the answers on their way are read, so that a message the SMSC
  // accepted is not sent again by the next connection: until each record is
  // answered or its own time-out passes, at most a few seconds at shutdown.
  // An answer on the socket wakes the wait.
  const uint32_t wait_start = GetTickCount32();
  while (SmppAsyncSubmitDepth(q) != 0 && !was_lost && !lost_ &&
         entries_.CheckLinkStatus(socket_, session_, link_) != 0 &&
         (!Stopping() || GetTickCount32() - wait_start < kShutdownAnswerWaitMs)) {
    Yield(0);
    CheckSmppSubmitAsyncQ(q, batch);
    if (SmppAsyncSubmitDepth(q) != 0) wake_.Wait(socket_, kEndWaitMs);
  }
  if (SmppAsyncSubmitDepth(q) != 0) {
    AbandonSmppAsyncSubmits(q);
    while (SmppAsyncSubmitDepth(q) != 0) {
      int link_error = 0;
      entries_.Yield(socket_, session_, link_, settings_.InterfaceVersion, 0, &link_error);
      CheckSmppSubmitAsyncQ(q, batch);
      if (SmppAsyncSubmitDepth(q) != 0) wake_.Wait(-1, kEndWaitMs);
    }
  }
  // Every record was completed, so the window is empty; a request left would
  // be one the library never gave back: its message is kept for its retry.
  for (const Window::Entry& e : window_->Abandon()) {
    DebugLogFormat(kTag, "%s: request %u was never completed", link_, e.key);
    events_->Failed(e.ticket, FailureClass::Temporary, SMPP_RESULT_NO_RESPONSE, entries_.ErrorText(SMPP_RESULT_NO_RESPONSE));
  }
  CloseEventForInterface(q.Event);
  q.Event = nullptr;
  queue_.reset();
  DetachSmppInbound(link_, events_);
  events_->Down(lost_ ? "connection lost" : "window closed");
}

// ---- The synchronous connection ------------------------------------------------------------

SmppSyncDriver::SmppSyncDriver(const SmppEntries& entries, const SmppLinkSettings& settings,
                               const LinkSenderState& state, const SmppConnection& connection)
    : entries_(entries),
      settings_(settings),
      socket_(connection.Socket),
      session_(connection.TlsSession),
      window_(state.LinkName, 1, 0) {
  CopyBounded(link_, state.LinkName, sizeof link_);
}

SmppSyncDriver::~SmppSyncDriver() {
  if (events_) DetachSmppInbound(link_, events_);
}

bool SmppSyncDriver::Start(LinkEvents& events) {
  events_ = &events;
  AttachSmppInbound(link_, &events);
  events.Up();
  return true;
}

bool SmppSyncDriver::Offer(LinkTicket ticket, const OutboundMessage& out) {
  if (lost_ || !window_.HasRoom()) return false;
  const SMSMessageRecord& m = *out.Message;
  char options[kSmppSubmitOptionsSize];
  BuildSmppSubmitOptions(m, options, sizeof options);
  char message_id[SMPP_MESSAGE_ID_SIZE];
  CopyBounded(message_id, m.ReceiptMessageId, sizeof message_id);
  // The library may rewrite the data it sends; the message stays as queued.
  std::vector<char> data(m.Data, m.Data + sizeof m.Data);
  data.back() = '\0';
  const uint32_t key = ++next_key_;
  window_.Add(key, ticket);
  const int32_t status = entries_.SubmitMessage(socket_, session_, link_, settings_.InterfaceVersion, out.SenderUsed,
                                                m.PhoneNumber, m.PID, m.DCS, m.UDH, data.data(), m.Flags, m.Binary,
                                                message_id, out.GatewayMessageId, options);
  window_.Answer(key);
  if (status == 0) {
    events_->Sent(ticket, message_id);
    return true;
  }
  const char* text = entries_.ErrorText(status);
  const FailureClass how = ClassifySmppStatus(status);
  events_->Failed(ticket, how, status, text ? text : "");
  if (status == kThrottled) {
    const int32_t delay = CurrentGatewayConfig()->Values.SMPPThrottleErrorDelay;
    if (delay > 0) window_.Pause(static_cast<uint32_t>(delay) * 1000u);
  } else if (how == FailureClass::Temporary &&
             entries_.EnquireLink(socket_, session_, link_, settings_.InterfaceVersion) != 0) {
    // A request that failed without a reason of the SMSC's may have lost the
    // connection: it must answer an enquire_link to be used again.
    lost_ = true;
  }
  return true;
}

bool SmppSyncDriver::Service() {
  if (lost_) return false;
  int link_error = 0;
  entries_.Yield(socket_, session_, link_, settings_.InterfaceVersion, 0, &link_error);
  if (link_error || entries_.CheckLinkStatus(socket_, session_, link_) == 0) lost_ = true;
  return !lost_;
}

void SmppSyncDriver::Stop() {
  if (!events_) return;
  // Every ticket was answered within its offer; one left would be a request
  // without its answer: its message is kept for its retry.
  for (const Window::Entry& e : window_.Abandon()) {
    events_->Failed(e.ticket, FailureClass::Temporary, SMPP_RESULT_NO_RESPONSE,
                    entries_.ErrorText(SMPP_RESULT_NO_RESPONSE));
  }
  DetachSmppInbound(link_, events_);
  events_->Down(lost_ ? "connection lost" : "connection closed");
  events_ = nullptr;
}
