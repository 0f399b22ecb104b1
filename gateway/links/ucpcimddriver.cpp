// The windowed driver of UCP and CIMD link connections.

#include "gateway/links/ucpcimddriver.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";

// The drivers by their connection's socket: the libraries' result callback
// is library-wide and names the socket.
std::mutex g_drivers_lock;
std::unordered_map<int, SmscDriver*>& Drivers() {
  static auto* drivers = new std::unordered_map<int, SmscDriver*>;
  return *drivers;
}

// The result callback runs on the thread inside the yield, which is the
// driver's own link thread, so the driver is not used by another thread
// while it answers.
void DispatchResult(int socket, int key, int result, const char* smsc_id) {
  SmscDriver* driver = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_drivers_lock);
    auto found = Drivers().find(socket);
    if (found != Drivers().end()) driver = found->second;
  }
  if (driver) {
    driver->Answer(key, result, smsc_id ? smsc_id : "");
  } else {
    DebugLogFormat(kTag, "An answer (%d) on connection %d, which has no window, is ignored", key, socket);
  }
}

}  // namespace

FailureClass ClassifySmscResult(const SmscKind& kind, int32_t code) {
  return kind.IsRejectCode(code) ? FailureClass::Permanent : FailureClass::Temporary;
}

bool SmscDriver::Applies(const SmscEntries& entries, const SmscLinkSettings& settings) {
  return settings.WindowSize > 1 && entries.SubmitAsync && entries.SetSubmitResultCallback;
}

SmscDriver::SmscDriver(const SmscKind& kind, const SmscEntries& entries, const SmscLinkSettings& settings,
                       const char* link, int socket)
    : kind_(kind),
      entries_(entries),
      settings_(settings),
      socket_(socket),
      window_(link, static_cast<size_t>(settings.WindowSize > 1 ? settings.WindowSize : 1), 0) {
  CopyBounded(link_, link, sizeof link_);
}

SmscDriver::~SmscDriver() {
  if (started_) Stop();
}

bool SmscDriver::Start(LinkEvents& events) {
  events_ = &events;
  {
    std::lock_guard<std::mutex> lock(g_drivers_lock);
    Drivers()[socket_] = this;
  }
  entries_.SetSubmitResultCallback(DispatchResult);
  started_ = true;
  events.Up();
  return true;
}

bool SmscDriver::Offer(LinkTicket ticket, const OutboundMessage& out) {
  if (lost_) return false;
  window_.SetLimit(static_cast<size_t>(settings_.WindowSize > 1 ? settings_.WindowSize : 1));
  if (!window_.HasRoom()) return false;
  const SMSMessageRecord& m = *out.Message;
  int key = entries_.SubmitAsync(socket_, link_, out.SenderUsed, out.Options, m.PhoneNumber, m.PID, m.DCS, m.UDH,
                                 m.Data, m.Flags, m.Binary);
  if (key == kSmscWindowFull) return false;
  if (key < 0) {
    events_->Failed(ticket, ClassifySmscResult(kind_, key), key, entries_.ErrorText(key));
    if (entries_.CheckLinkStatus(socket_, link_) == 0) lost_ = true;
    return true;
  }
  if (!window_.Add(static_cast<uint32_t>(key), ticket)) {
    // The library gave a number that is still open here: its answer could
    // not be told apart, so this message waits for its retry.
    events_->Failed(ticket, FailureClass::Temporary, key, "Request number already outstanding");
  }
  return true;
}

void SmscDriver::Answer(int key, int result, const char* smsc_id) {
  WindowAnswer how = WindowAnswer::Unknown;
  std::optional<LinkTicket> ticket = window_.Answer(static_cast<uint32_t>(key), &how);
  if (!ticket) return;  // late, repeated or unknown: the window logged it
  if (result == 0) {
    events_->Sent(*ticket, smsc_id);
    return;
  }
  events_->Failed(*ticket, ClassifySmscResult(kind_, result), result, entries_.ErrorText(result));
  // After a failed request the connection's status tells whether it is
  // still usable.
  if (entries_.CheckLinkStatus(socket_, link_) == 0) lost_ = true;
}

bool SmscDriver::Service() {
  if (lost_) return false;
  if (entries_.Yield(socket_, link_, 0) != 0 || entries_.CheckLinkStatus(socket_, link_) == 0) lost_ = true;
  return !lost_;
}

void SmscDriver::Stop() {
  if (!started_) return;
  // The library answers or gives up each outstanding request within its
  // answer time, so this ends; a connection that breaks hands every open
  // request over at once. At shutdown only a few seconds are given.
  int rounds_at_shutdown = 0;
  while (window_.Outstanding() && !lost_) {
    if (Runtime.ShutdownRequested.load() && ++rounds_at_shutdown > 3) break;
    if (entries_.Yield(socket_, link_, 1) != 0 || entries_.CheckLinkStatus(socket_, link_) == 0) lost_ = true;
  }
  // Answers the library still hands over as the connection ends.
  if (lost_ && window_.Outstanding()) entries_.Yield(socket_, link_, 0);
  for (const Window::Entry& e : window_.Abandon()) {
    events_->Failed(e.ticket, FailureClass::Temporary, -1, "Connection ended before the answer");
  }
  {
    std::lock_guard<std::mutex> lock(g_drivers_lock);
    auto found = Drivers().find(socket_);
    if (found != Drivers().end() && found->second == this) Drivers().erase(found);
  }
  started_ = false;
}
