// The window of outstanding requests of a link connection.

#include "gateway/links/window.h"

#include <algorithm>
#include <utility>

#include "common/debuglog.h"
#include "platform/clock.h"

namespace {

constexpr char kTag[] = "LinkWindow";
// How many keys of past requests are remembered to tell a late or repeated
// answer from one that was never asked for.
constexpr size_t kRemembered = 4096;

}  // namespace

// A limit of 0 is raised to 1, since HasRoom could otherwise never be true.
Window::Window(std::string name, size_t limit, uint32_t answer_timeout_ms)
    : name_(std::move(name)), limit_(limit ? limit : 1), timeout_ms_(answer_timeout_ms) {}

// Lowering the limit drops no open request; HasRoom just stays false until enough of them are
// closed.
void Window::SetLimit(size_t limit) {
  std::lock_guard<std::mutex> lock(lock_);
  limit_ = limit ? limit : 1;
}

// Applies to requests added from now on; those already open keep the deadline Add gave them.
void Window::SetAnswerTimeout(uint32_t ms) {
  std::lock_guard<std::mutex> lock(lock_);
  timeout_ms_ = ms;
}

size_t Window::Limit() const {
  std::lock_guard<std::mutex> lock(lock_);
  return limit_;
}

// The caller must hold lock_. The mutex is not recursive, so the other methods use this and not
// Paused(). A pause runs out by the clock alone, without a call to Resume.
bool Window::PausedLocked(uint64_t now) const { return paused_until_ != 0 && now < paused_until_; }

bool Window::HasRoom() const {
  std::lock_guard<std::mutex> lock(lock_);
  return open_.size() < limit_ && !PausedLocked(GetTickCount64ms());
}

size_t Window::Outstanding() const {
  std::lock_guard<std::mutex> lock(lock_);
  return open_.size();
}

// Checks neither the limit nor a pause, so the sender has to ask HasRoom first.
bool Window::Add(uint32_t key, LinkTicket ticket) {
  std::lock_guard<std::mutex> lock(lock_);
  const uint64_t deadline = timeout_ms_ ? GetTickCount64ms() + timeout_ms_ : 0;
  // For a key still open, emplace keeps the first ticket and deadline and the new ticket is not
  // stored.
  if (!open_.emplace(key, Open{ticket, deadline, next_order_}).second) {
    DebugLogFormat(kTag, "%s: request %u is outstanding already; not sent again", name_.c_str(), key);
    return false;
  }
  ++next_order_;
  return true;
}

// The open requests are searched first because a key can be used again while its earlier use is
// still remembered. A ticket is returned only for Matched, and its entry is removed, so one
// request yields its ticket once.
std::optional<LinkTicket> Window::Answer(uint32_t key, WindowAnswer* how) {
  std::lock_guard<std::mutex> lock(lock_);
  WindowAnswer result = WindowAnswer::Unknown;
  std::optional<LinkTicket> ticket;
  auto found = open_.find(key);
  if (found != open_.end()) {
    ticket = found->second.ticket;
    open_.erase(found);
    answered_.Add(key);
    result = WindowAnswer::Matched;
  } else if (answered_.Holds(key)) {
    result = WindowAnswer::Duplicate;
    DebugLogFormat(kTag, "%s: a second answer to request %u is ignored", name_.c_str(), key);
  } else if (closed_.Holds(key)) {
    result = WindowAnswer::Late;
    DebugLogFormat(kTag, "%s: the answer to request %u came after it was given up; ignored", name_.c_str(), key);
  } else {
    DebugLogFormat(kTag, "%s: an answer to request %u, which was never sent, is ignored", name_.c_str(), key);
  }
  if (how) *how = result;
  return ticket;
}

std::vector<Window::Entry> Window::TakeExpired() {
  std::lock_guard<std::mutex> lock(lock_);
  const uint64_t now = GetTickCount64ms();
  std::vector<std::pair<uint64_t, Entry>> found;
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second.deadline != 0 && now >= it->second.deadline) {
      found.push_back({it->second.order, Entry{it->first, it->second.ticket}});
      // Remembered as given up, so that an answer arriving afterwards is reported as Late and not
      // as Unknown.
      closed_.Add(it->first);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  // Puts the requests in the order they were added, whatever order open_ is walked in.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> out;
  for (auto& f : found) out.push_back(f.second);
  if (!out.empty()) {
    DebugLogFormat(kTag, "%s: %u request(s) without an answer in time", name_.c_str(),
                   static_cast<unsigned>(out.size()));
  }
  return out;
}

// Gives the milliseconds until the earliest deadline or the end of the pause, 0 when a deadline
// has passed and -1 when there is nothing to wait for. At time 4000, with deadlines 5000 and 8000
// and a pause until 6000, the result is 1000.
int Window::MsUntilNextEvent() const {
  std::lock_guard<std::mutex> lock(lock_);
  const uint64_t now = GetTickCount64ms();
  uint64_t next = 0;
  for (const auto& [key, open] : open_) {
    if (open.deadline && (next == 0 || open.deadline < next)) next = open.deadline;
  }
  if (PausedLocked(now) && (next == 0 || paused_until_ < next)) next = paused_until_;
  if (next == 0) return -1;
  return next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 0x7fffffff));
}

// Replaces a running pause, even by a shorter one; 0 ends it.
void Window::Pause(uint32_t ms) {
  std::lock_guard<std::mutex> lock(lock_);
  paused_until_ = ms ? GetTickCount64ms() + ms : 0;
}

void Window::Resume() {
  std::lock_guard<std::mutex> lock(lock_);
  paused_until_ = 0;
}

bool Window::Paused() const {
  std::lock_guard<std::mutex> lock(lock_);
  return PausedLocked(GetTickCount64ms());
}

// Empties the window whatever the deadlines and hands the tickets back in the order they were
// added. The limit and a pause stay as they are.
std::vector<Window::Entry> Window::Abandon() {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::pair<uint64_t, Entry>> all;
  for (const auto& [key, open] : open_) {
    all.push_back({open.order, Entry{key, open.ticket}});
    closed_.Add(key);
  }
  open_.clear();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> out;
  for (auto& a : all) out.push_back(a.second);
  return out;
}

// A key can stand in order several times, so count holds how often. If 7 was added twice, dropping
// the older entry leaves a count of 1, and 7 is forgotten only when the second one goes.
void Window::Past::Add(uint32_t key) {
  order.push_back(key);
  ++count[key];
  while (order.size() > kRemembered) {
    auto it = count.find(order.front());
    if (it != count.end() && --it->second == 0) count.erase(it);
    order.pop_front();
  }
}
