#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/runtime.h"
#include "common/sockets.h"
#include "common/threads.h"
#include "platform/clock.h"

namespace {

constexpr char kTag[] = "HttpServer";
// epoll data: the kind in the high half, the descriptor or listener number
// in the low half.
constexpr uint64_t kWakeKind = 0;
constexpr uint64_t kListenerKind = 1;
constexpr uint64_t kConnectionKind = 2;
// How long the loop waits at most before it looks at the process's stop
// flag again (a stop through Stop() wakes it at once).
constexpr int kLongestWaitMs = 30000;
// A closed reply's connection is drained of what the client still sends for
// at most this long, so that the client reads the whole reply instead of a
// reset.
constexpr uint64_t kDrainMs = 10000;
constexpr size_t kReadBlock = 65536;
constexpr size_t kFileBlock = 65536;

uint64_t Tag(uint64_t kind, uint32_t value) { return (kind << 32) | value; }

const char* ReasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Request Entity Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

}  // namespace

// A reply with what its sending needs: the header block as it goes, whether
// the body goes in chunks or not at all (HEAD), and whether the connection
// stays open after it.
struct HttpServer::PreparedReply {
  HttpResponse Reply;
  std::string Head;
  bool Chunked = false;
  bool HeadOnly = false;
  bool Keep = false;
  uint64_t FileBytes = 0;  // of the file, as the head announced them
};

struct HttpServer::Connection {
  enum State { Reading, Busy, Draining, Delayed };

  Connection(int fd, int listener, HttpListenerOptions options, HttpLimits limits)
      : Fd(fd), ListenerIndex(listener), Options(options), Parser(HttpParser::kRequest, limits) {}

  int Fd;
  int ListenerIndex;
  EventLoop* Owner = nullptr;
  HttpListenerOptions Options;
  uint32_t Address = 0;
  char AddressText[16] = "";
  uint16_t Port = 0;
  TlsSession Session = 0;
  bool HandshakeDone = false;
  HttpParser Parser;
  std::string Pending;  // bytes read past the request being answered
  State Status = Reading;  // written by the loop only
  State Next = Reading;    // what a worker leaves it in
  uint64_t LastActivityMs = 0;
  uint64_t RequestStartMs = 0;  // 0 until a byte of the current request came
  uint64_t DrainUntilMs = 0;
  uint64_t SendAtMs = 0;                // a held reply goes then
  std::unique_ptr<PreparedReply> Held;  // the reply that waits
  bool Close = false;  // set by a worker: the loop closes it
  bool Armed = false;
  bool ArmedByWorker = false;  // the worker that gave it back watches it already
  bool EventWhileBusy = false;  // the loop's own: an event came while a worker held it
  bool ContinueSent = false;  // "100 Continue" went for the request being read
};

// One event loop: its epoll set, the eventfd that wakes it, and the
// connections it took (a connection a worker holds is still listed).
struct HttpServer::EventLoop {
  EventLoop() {
    Epoll = epoll_create1(EPOLL_CLOEXEC);
    Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Epoll >= 0 && Wake >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = Tag(kWakeKind, 0);
      epoll_ctl(Epoll, EPOLL_CTL_ADD, Wake, &ev);
    }
  }
  ~EventLoop() {
    if (Epoll >= 0) close(Epoll);
    if (Wake >= 0) close(Wake);
  }
  void Signal() {
    uint64_t one = 1;
    ssize_t r = write(Wake, &one, sizeof one);
    (void)r;
  }

  int Epoll = -1;
  int Wake = -1;
  std::unordered_map<int, std::unique_ptr<Connection>> Connections;
  // Whole requests for this loop's workers, and the connections they are
  // done with.
  std::mutex Mutex;
  std::condition_variable WorkReady;
  std::condition_variable Back;
  std::deque<std::pair<Connection*, Job>> Jobs;
  uint32_t IdleWorkers = 0;  // waiting for a job
  std::vector<Connection*> Returned;
  // When the loop wakes at the latest, published under Mutex before it
  // sleeps (0 while it runs: it looks at Returned before it sleeps).
  uint64_t WakeAtMs = 0;
  std::vector<Connection*> Taken;  // the loop's own, what it took from Returned
};

HttpServer::HttpServer(HttpServerLimits limits, HttpServerHooks hooks)
    : limits_(limits), hooks_(std::move(hooks)) {
  if (limits_.Workers == 0) limits_.Workers = 1;
  if (limits_.Loops == 0) limits_.Loops = 1;
  // Each loop has workers of its own.
  if (limits_.Workers < limits_.Loops) limits_.Workers = limits_.Loops;
  if (limits_.MaxWorkers < limits_.Workers) limits_.MaxWorkers = limits_.Workers;
  for (uint32_t i = 0; i < limits_.Loops; ++i) loops_.push_back(std::make_unique<EventLoop>());
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::SetThreadNames(std::string loop, std::string worker) {
  loop_name_ = std::move(loop);
  worker_name_ = std::move(worker);
}

void HttpServer::Log(const char* tag, const char* text) {
  if (hooks_.Log) hooks_.Log(tag, text);
}

int HttpServer::AddListener(int listen_socket, HttpListenerOptions options) {
  if (listen_socket < 0) return -1;
  int flags = fcntl(listen_socket, F_GETFL);
  if (flags < 0 || fcntl(listen_socket, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int index;
  {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    index = static_cast<int>(listeners_.size());
    listeners_.push_back(Listener{listen_socket, options});
  }
  // Every loop watches the socket; the kernel wakes one of them for each
  // new connection.
  for (auto& loop : loops_) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.u64 = Tag(kListenerKind, static_cast<uint32_t>(index));
    if (epoll_ctl(loop->Epoll, EPOLL_CTL_ADD, listen_socket, &ev) < 0) return -1;
  }
  return index;
}

bool HttpServer::RemoveListener(int listen_socket) {
  if (listen_socket < 0) return false;
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  for (Listener& l : listeners_) {
    if (l.Socket != listen_socket) continue;
    for (auto& loop : loops_) epoll_ctl(loop->Epoll, EPOLL_CTL_DEL, listen_socket, nullptr);
    // The number stays taken: connections keep naming their listener.
    l.Socket = -1;
    return true;
  }
  return false;
}

bool HttpServer::Start() {
  for (auto& loop : loops_) {
    if (loop->Epoll < 0 || loop->Wake < 0) return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return true;
    started_ = true;
  }
  bool ok = true;
  for (size_t i = 0; ok && i < loops_.size(); ++i) {
    EventLoop* loop = loops_[i].get();
    ok = StartServerThread(loop_name_, [this, loop] { Loop(loop); });
  }
  for (uint32_t i = 0; ok && i < limits_.Workers; ++i) {
    EventLoop* loop = loops_[i % loops_.size()].get();
    workers_.fetch_add(1);
    ok = StartServerThread(worker_name_, [this, loop] { Worker(loop, false); });
    if (!ok) workers_.fetch_sub(1);
  }
  for (uint32_t i = 0; ok && i < limits_.HandshakeWorkers; ++i) ok = StartServerThread(worker_name_, [this] { HandshakeWorker(); });
  if (!ok) Stop();
  return ok;
}

bool HttpServer::StartServerThread(const std::string& name, std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_threads_;
  }
  if (StartThread(name.c_str(), [this, body] {
        body();
        std::lock_guard<std::mutex> lock(mutex_);
        --running_threads_;
        threads_done_.notify_all();
      }))
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  --running_threads_;
  threads_done_.notify_all();
  return false;
}

void HttpServer::Wake() {
  for (auto& loop : loops_) loop->Signal();
}

void HttpServer::Stop() {
  stopping_.store(true);
  for (auto& loop : loops_) {
    loop->Signal();
    std::lock_guard<std::mutex> lock(loop->Mutex);
    loop->WorkReady.notify_all();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  handshake_ready_.notify_all();
  threads_done_.wait(lock, [this] { return running_threads_ == 0; });
}

// ---- The loop -------------------------------------------------------------

// Watches a connection for its next bytes, once: every event disarms it
// until it is armed again, so a connection a worker holds is not watched at
// all (a hang-up would otherwise be reported again and again).
void HttpServer::Arm(Connection* c) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = Tag(kConnectionKind, static_cast<uint32_t>(c->Fd));
  epoll_ctl(c->Owner->Epoll, c->Armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->Fd, &ev);
  c->Armed = true;
}

void HttpServer::AcceptAll(EventLoop* loop, int listener_index) {
  Listener listener;
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd;
    int error = 0;
    {
      // Under the lock: a listener removed meanwhile, whose socket its
      // owner may close and the system give to another file, is not used.
      std::lock_guard<std::mutex> lock(listeners_mutex_);
      listener = listeners_[static_cast<size_t>(listener_index)];
      if (listener.Socket < 0) return;
      fd = accept4(listener.Socket, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) error = errno;
    }
    if (fd < 0) {
      if (error == EINTR) continue;
      if (error == EMFILE || error == ENFILE) Log(kTag, "No descriptor left for a new connection");
      return;
    }
    uint32_t address = addr.sin_family == AF_INET ? addr.sin_addr.s_addr : 0;
    uint32_t open = 0;
    {
      std::lock_guard<std::mutex> lock(address_mutex_);
      uint32_t& count = per_address_[address];
      open = count;
      if (!limits_.MaxConnectionsPerAddress || count < limits_.MaxConnectionsPerAddress) ++count;
    }
    if (limits_.MaxConnectionsPerAddress && open >= limits_.MaxConnectionsPerAddress) {
      char text[80];
      char ip[16] = "";
      inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
      std::snprintf(text, sizeof text, "Connection from %s refused: %u open", ip, open);
      Log(kTag, text);
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>(fd, listener_index, listener.Options, limits_.Parse);
    c->Address = address;
    c->Owner = loop;
    if (addr.sin_family == AF_INET) {
      inet_ntop(AF_INET, &addr.sin_addr, c->AddressText, sizeof c->AddressText);
      c->Port = ntohs(addr.sin_port);
    }
    c->LastActivityMs = GetTickCount64ms();
    Connection* raw = c.get();
    loop->Connections[fd] = std::move(c);
    open_connections_.fetch_add(1);
    // A client's request most often came with its connection: read at
    // once rather than after another turn of the loop. A TLS connection
    // waits for its first bytes before its handshake goes to a worker.
    if (raw->Options.Tls || (ReadFrom(raw) && raw->Status != Connection::Busy)) Arm(raw);
  }
}

void HttpServer::CloseConnection(Connection* c) {
  int fd = c->Fd;
  if (c->Session) FreeTlsSession(c->Session);
  EventLoop* loop = c->Owner;
  if (c->Armed) epoll_ctl(loop->Epoll, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  {
    std::lock_guard<std::mutex> lock(address_mutex_);
    auto it = per_address_.find(c->Address);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }
  loop->Connections.erase(fd);
  open_connections_.fetch_sub(1);
}

void HttpServer::Dispatch(Connection* c, Job job) {
  c->Status = Connection::Busy;
  if (job == Job::Handshake) {
    std::lock_guard<std::mutex> lock(mutex_);
    handshakes_.push_back(c);
    handshake_ready_.notify_one();
    return;
  }
  EventLoop* loop = c->Owner;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(loop->Mutex);
    loop->Jobs.emplace_back(c, job);
    // Every worker of the loop is busy: one more, so a handler that waits
    // (a slow accounting server, a disk flush) never holds up the others.
    if (loop->Jobs.size() > loop->IdleWorkers && !stopping_.load()) {
      uint32_t running = workers_.load();
      while (running < limits_.MaxWorkers && !workers_.compare_exchange_weak(running, running + 1)) {
      }
      more = running < limits_.MaxWorkers;
    }
  }
  // Woken once the lock is free: a worker woken under it would only wait
  // for it again.
  loop->WorkReady.notify_one();
  if (more && !StartServerThread(worker_name_, [this, loop] { Worker(loop, true); })) {
    workers_.fetch_sub(1);
    Log(kTag, "No further worker could be started");
  }
}

// Feeds what is pending to the reader; hands a whole or refused request to
// the workers.
void HttpServer::Advance(Connection* c) {
  if (c->Status != Connection::Reading || c->Pending.empty()) return;
  size_t used = 0;
  bool first = c->Parser.BytesTaken() == 0;
  HttpParseState state = c->Parser.Feed(c->Pending.data(), c->Pending.size(), &used);
  if (first && used > 0) c->RequestStartMs = GetTickCount64ms();
  c->Pending.erase(0, used);
  if (state == HttpParseState::NeedMore) SendContinueWhenAsked(c, true);
  if (state == HttpParseState::Complete) {
    Dispatch(c, Job::Answer);
  } else if (state == HttpParseState::Failed) {
    Dispatch(c, Job::Refuse);
  }
}

void HttpServer::SendContinueWhenAsked(Connection* c, bool on_loop) {
  if (!c->Options.ExpectContinue || c->ContinueSent || !c->Parser.HeadComplete()) return;
  const HttpMessage& m = c->Parser.Message();
  if (!m.AtLeast11() || !HttpHeaderHasToken(m.Headers, "Expect", "100-continue")) return;
  c->ContinueSent = true;
  static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  constexpr size_t kLength = sizeof kContinue - 1;
  if (!on_loop) {
    SendAll(c, kContinue, kLength);
    return;
  }
  // The loop never waits for one client: one send that does not block. A
  // client that reads nothing has the body sent unasked after its own
  // pause; a TLS session cannot promise not to block, so it gets none here.
  if (c->Session) return;
  ssize_t n = send(c->Fd, kContinue, kLength, MSG_NOSIGNAL | MSG_DONTWAIT);
  // Half a status line would leave the client lost: the connection ends.
  if (n > 0 && static_cast<size_t>(n) < kLength) shutdown(c->Fd, SHUT_RDWR);
}

void HttpServer::ReportIncomplete(Connection* c) {
  if (!hooks_.Incomplete || c->Status != Connection::Reading) return;
  uint64_t bytes = c->Parser.BytesTaken() + c->Pending.size();
  if (bytes == 0) return;
  HttpMessage partial = c->Parser.Message();
  // Bytes not fed yet (after a refused or held request) belong to it too.
  if (!c->Pending.empty()) (c->Parser.HeadComplete() ? partial.Body : partial.Head) += c->Pending;
  hooks_.Incomplete(c->AddressText, partial, bytes);
}

bool HttpServer::ReadFrom(Connection* c) {
  char buffer[kReadBlock];
  if (c->Options.Tls && !c->HandshakeDone) {
    Dispatch(c, Job::Handshake);
    return true;
  }
  for (;;) {
    ssize_t n;
    if (c->Session) {
      n = ReceiveData(c->Fd, c->Session, buffer, static_cast<int>(sizeof buffer));
      if (n == 0) {
        // Nothing decrypted: either the records were not data or the
        // client is gone; the socket tells which.
        char probe;
        ssize_t p = recv(c->Fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (p == 0 || (p < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) n = -1;
        else return true;
      }
    } else {
      n = recv(c->Fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    }
    if (n <= 0) {
      ReportIncomplete(c);
      CloseConnection(c);
      return false;
    }
    c->LastActivityMs = GetTickCount64ms();
    received_.fetch_add(static_cast<uint64_t>(n));
    if (c->Status == Connection::Draining) continue;
    c->Pending.append(buffer, static_cast<size_t>(n));
    Advance(c);
    if (c->Status != Connection::Reading) return true;
  }
}

// A plain connection that now only waits for its client (to close it
// after a reply, or to send its next request with nothing read ahead) is
// watched again by the worker itself, and the loop is not woken for it:
// the loop takes what was given back whenever it wakes, before the events
// it woke for, and never sleeps while something waits there. It is woken
// only when it would otherwise sleep past the connection's next deadline.
void HttpServer::ReturnToLoop(Connection* c) {
  EventLoop* loop = c->Owner;
  bool wake = true;
  epoll_event watch{};
  int watch_op = 0;
  const int fd = c->Fd;
  {
    std::lock_guard<std::mutex> lock(loop->Mutex);
    if (!c->Close && !c->Session && !stopping_.load()) {
      uint64_t deadline = 0;
      if (c->Next == Connection::Draining) {
        deadline = c->DrainUntilMs;
      } else if (c->Next == Connection::Reading && c->Pending.empty()) {
        deadline = c->LastActivityMs + static_cast<uint64_t>(limits_.IdleSeconds) * 1000;
        // Part of the next request read already: its own deadline too.
        if (c->RequestStartMs) {
          deadline = std::min(deadline, c->RequestStartMs + static_cast<uint64_t>(limits_.RequestSeconds) * 1000);
        }
      }
      if (deadline && deadline >= loop->WakeAtMs) {
        watch.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        watch.data.u64 = Tag(kConnectionKind, static_cast<uint32_t>(fd));
        watch_op = c->Armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        c->Armed = true;
        c->ArmedByWorker = true;
        wake = false;
      }
    }
    loop->Returned.push_back(c);
    loop->Back.notify_all();
  }
  // Watched once the lock is free (the connection is the loop's again and
  // is not touched here any more): an event that comes before the loop took
  // it back is kept for it (EventWhileBusy).
  if (watch_op) epoll_ctl(loop->Epoll, watch_op, fd, &watch);
  if (wake) loop->Signal();
}

// The connections the workers gave back: each goes on as its worker left it.
void HttpServer::TakeReturned(EventLoop* loop) {
  std::vector<Connection*>& back = loop->Taken;
  back.clear();
  {
    std::lock_guard<std::mutex> lock(loop->Mutex);
    back.swap(loop->Returned);
    loop->WakeAtMs = 0;  // awake
  }
  for (Connection* c : back) {
    const bool watched = c->ArmedByWorker;
    const bool event = c->EventWhileBusy;
    c->ArmedByWorker = false;
    c->EventWhileBusy = false;
    if (c->Close) {
      CloseConnection(c);
      continue;
    }
    c->Status = c->Next;
    // Bytes that came with the last request, or that a TLS session holds
    // already decrypted, are looked at now: no event would tell of them.
    // A held reply waits unwatched: the client's next bytes are read after it.
    if (c->Status == Connection::Delayed) continue;
    Advance(c);
    if (c->Status == Connection::Reading && c->Session && !ReadFrom(c)) continue;
    // The event of the worker's watch came already: it is taken now.
    if (watched && event && !ReadFrom(c)) continue;
    if (c->Status != Connection::Busy && (!watched || event)) Arm(c);
  }
}

void HttpServer::Sweep(EventLoop* loop, uint64_t now) {
  const uint64_t idle = static_cast<uint64_t>(limits_.IdleSeconds) * 1000;
  const uint64_t whole = static_cast<uint64_t>(limits_.RequestSeconds) * 1000;
  std::vector<Connection*> expired;
  std::vector<Connection*> due;
  for (auto& [fd, c] : loop->Connections) {
    if (c->Status == Connection::Busy) continue;
    if (c->Status == Connection::Delayed) {
      if (now >= c->SendAtMs) due.push_back(c.get());
      continue;
    }
    if (c->Status == Connection::Draining) {
      if (now >= c->DrainUntilMs) expired.push_back(c.get());
      continue;
    }
    bool quiet = now - c->LastActivityMs >= idle;
    bool late = c->RequestStartMs && now - c->RequestStartMs >= whole;
    if (quiet || late) expired.push_back(c.get());
  }
  for (Connection* c : due) Dispatch(c, Job::SendHeld);
  for (Connection* c : expired) {
    char text[96];
    std::snprintf(text, sizeof text, "Connection from %s closed: %s", c->AddressText,
                  c->Status == Connection::Draining ? "drained"
                  : c->RequestStartMs && now - c->RequestStartMs >= whole ? "request not whole in time"
                                                                          : "idle");
    if (c->Status != Connection::Draining) Log(kTag, text);
    ReportIncomplete(c);
    CloseConnection(c);
  }
}

int HttpServer::NextWaitMs(const EventLoop* loop, uint64_t now) const {
  const uint64_t idle = static_cast<uint64_t>(limits_.IdleSeconds) * 1000;
  const uint64_t whole = static_cast<uint64_t>(limits_.RequestSeconds) * 1000;
  uint64_t next = now + kLongestWaitMs;
  for (const auto& [fd, c] : loop->Connections) {
    if (c->Status == Connection::Busy) continue;
    if (c->Status == Connection::Delayed) {
      next = std::min(next, c->SendAtMs);
      continue;
    }
    if (c->Status == Connection::Draining) {
      next = std::min(next, c->DrainUntilMs);
      continue;
    }
    next = std::min(next, c->LastActivityMs + idle);
    if (c->RequestStartMs) next = std::min(next, c->RequestStartMs + whole);
  }
  return next <= now ? 0 : static_cast<int>(next - now);
}

void HttpServer::Loop(EventLoop* loop) {
  std::vector<epoll_event> events(256);
  while (!stopping_.load()) {
    if (Runtime.ShutdownRequested.load() != 0) break;
    uint64_t now = GetTickCount64ms();
    Sweep(loop, now);
    int wait = NextWaitMs(loop, now);
    {
      std::lock_guard<std::mutex> lock(loop->Mutex);
      if (!loop->Returned.empty()) wait = 0;
      loop->WakeAtMs = now + static_cast<uint64_t>(wait);
    }
    int n = epoll_wait(loop->Epoll, events.data(), static_cast<int>(events.size()), wait);
    // What came back first: an event may be for a connection a worker
    // watched again as it gave it back.
    TakeReturned(loop);
    if (n < 0) {
      if (errno == EINTR) continue;
      char text[64];
      std::snprintf(text, sizeof text, "Error %d from epoll_wait", errno);
      Log(kTag, text);
      break;
    }
    for (int i = 0; i < n; ++i) {
      uint64_t kind = events[i].data.u64 >> 32;
      uint32_t value = static_cast<uint32_t>(events[i].data.u64);
      if (kind == kWakeKind) {
        uint64_t count;
        ssize_t r = read(loop->Wake, &count, sizeof count);
        (void)r;
      } else if (kind == kListenerKind) {
        if (events[i].events & (EPOLLERR | EPOLLHUP)) {
          // The socket stopped listening: it is no longer watched.
          std::lock_guard<std::mutex> lock(listeners_mutex_);
          if (listeners_[value].Socket >= 0) epoll_ctl(loop->Epoll, EPOLL_CTL_DEL, listeners_[value].Socket, nullptr);
          continue;
        }
        AcceptAll(loop, static_cast<int>(value));
      } else {
        auto it = loop->Connections.find(static_cast<int>(value));
        if (it == loop->Connections.end()) continue;
        Connection* c = it->second.get();
        if (c->Status == Connection::Busy) {
          c->EventWhileBusy = true;
          continue;
        }
        if (ReadFrom(c) && c->Status != Connection::Busy) Arm(c);
      }
    }
    TakeReturned(loop);
  }

  // Stop: every connection is cut, those a worker holds once it lets go.
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> lock(loop->Mutex);
    loop->WorkReady.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handshake_ready_.notify_all();
  }
  for (auto& [fd, c] : loop->Connections) shutdown(fd, SHUT_RDWR);
  for (;;) {
    std::vector<Connection*> back;
    {
      std::lock_guard<std::mutex> lock(loop->Mutex);
      back.swap(loop->Returned);
    }
    for (Connection* c : back) c->Status = Connection::Reading;
    bool busy = false;
    for (auto& [fd, c] : loop->Connections) busy = busy || c->Status == Connection::Busy;
    if (!busy) break;
    std::unique_lock<std::mutex> lock(loop->Mutex);
    loop->Back.wait(lock, [loop] { return !loop->Returned.empty(); });
  }
  while (!loop->Connections.empty()) CloseConnection(loop->Connections.begin()->second.get());
}

// ---- The workers ----------------------------------------------------------

void HttpServer::Worker(EventLoop* loop, bool spare) {
  for (;;) {
    std::pair<Connection*, Job> job;
    {
      std::unique_lock<std::mutex> lock(loop->Mutex);
      auto ready = [this, loop] { return !loop->Jobs.empty() || stopping_.load(); };
      ++loop->IdleWorkers;
      bool woken = true;
      if (spare) {
        woken = loop->WorkReady.wait_for(lock, std::chrono::seconds(limits_.SpareWorkerIdleSeconds), ready);
      } else {
        loop->WorkReady.wait(lock, ready);
      }
      --loop->IdleWorkers;
      if (!woken || loop->Jobs.empty()) {
        workers_.fetch_sub(1);
        return;
      }
      job = loop->Jobs.front();
      loop->Jobs.pop_front();
    }
    Connection* c = job.first;
    if (stopping_.load()) {
      c->Close = true;
      ReturnToLoop(c);
      continue;
    }
    Answer(c, job.second);
    AnswerPipelined(c);
    ReturnToLoop(c);
  }
}

// Requests that came with the one just answered are answered here in turn,
// without a trip through the loop for each; a partial one goes back to the
// loop to be read on. Bounded by what one read brought.
void HttpServer::AnswerPipelined(Connection* c) {
  while (!c->Close && c->Next == Connection::Reading && !c->Pending.empty() && !stopping_.load()) {
    size_t used = 0;
    HttpParseState state = c->Parser.Feed(c->Pending.data(), c->Pending.size(), &used);
    c->Pending.erase(0, used);
    if (state == HttpParseState::Complete) {
      Answer(c, Job::Answer);
    } else if (state == HttpParseState::Failed) {
      Answer(c, Job::Refuse);
    } else {
      if (c->Parser.BytesTaken() > 0) c->RequestStartMs = GetTickCount64ms();
      SendContinueWhenAsked(c, false);
      break;
    }
  }
}

void HttpServer::HandshakeWorker() {
  for (;;) {
    Connection* c;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      handshake_ready_.wait(lock, [this] { return !handshakes_.empty() || stopping_.load(); });
      if (handshakes_.empty()) return;
      c = handshakes_.front();
      handshakes_.pop_front();
    }
    if (stopping_.load()) {
      c->Close = true;
      ReturnToLoop(c);
      continue;
    }
    char message[OXELTLS_ACCEPT_MESSAGE_SIZE] = "";
    TlsSession session = hooks_.TlsAccept ? hooks_.TlsAccept(c->Fd, message) : 0;
    if (!session) {
      if (!hooks_.TlsAccept) std::snprintf(message, sizeof message, "TLS is not available");
      Log("ThreadProcessSSLConnection", message);
      c->Close = true;
    } else {
      c->Session = session;
      c->HandshakeDone = true;
      c->Next = Connection::Reading;
      c->LastActivityMs = GetTickCount64ms();
    }
    ReturnToLoop(c);
  }
}

bool HttpServer::SendAll(Connection* c, const char* data, size_t length) {
  if (length == 0) return true;
  if (c->Session) return SendBytes(c->Fd, c->Session, data, static_cast<uint32_t>(length)) == 1;
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = send(c->Fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{c->Fd, POLLOUT, 0};
      int r = poll(&p, 1, static_cast<int>(limits_.SendStallSeconds * 1000));
      if (r > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
      if (r < 0 && errno == EINTR) continue;
    }
    return false;
  }
  return true;
}

// The head (and a text body) fill the start of the first block, the file
// the rest; later blocks are the file's alone.
bool HttpServer::SendFileBlocks(Connection* c, std::string_view head, int fd, uint64_t limit) {
  const size_t size = std::max<size_t>(limits_.FileBlockBytes, 1);
  std::vector<char> block(size);
  size_t held = 0;
  if (head.size() >= size) {
    if (!SendAll(c, head.data(), head.size())) return false;
  } else {
    std::memcpy(block.data(), head.data(), head.size());
    held = head.size();
  }
  for (;;) {
    const bool wanted = limit > 0;
    ssize_t n = wanted ? read(fd, block.data() + held, static_cast<size_t>(std::min<uint64_t>(size - held, limit))) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The file ended before the length announced: what came still goes,
    // the reply is broken.
    const bool cut = wanted && n == 0;
    limit -= static_cast<uint64_t>(n);
    held += static_cast<size_t>(n);
    if (held == 0) return !cut;
    if (!SendAll(c, block.data(), held)) {
      char text[64];
      std::snprintf(text, sizeof text, "Error %08X (%u) sending response", static_cast<unsigned>(errno),
                    static_cast<unsigned>(errno));
      Log("SendAFile", text);
      return false;
    }
    if (n == 0) return !cut;
    // Everything announced went: a client that closes once it has it all
    // (as HTTP/1.0 clients do) took a whole reply.
    if (limit == 0) return true;
    if (limits_.CheckPeerAfterFileBlock && !IsSocketConnected(c->Fd)) return false;
    held = 0;
  }
}

bool HttpServer::SendReply(Connection* c, HttpResponse& reply, bool chunked) {
  std::string head_only;
  int fd = reply.File();
  const std::string& body = reply.BodyText();
  if (fd < 0 || !chunked) {
    // The head and a text body in one send where they fit.
    if (fd < 0) return SendAll(c, body.data(), body.size());
    if (!SendAll(c, body.data(), body.size())) return false;
    std::vector<char> block(kFileBlock);
    for (uint64_t limit = reply.FileLimit(); limit > 0;) {
      ssize_t n = read(fd, block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), limit)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0;
      limit -= static_cast<uint64_t>(n);
      if (!SendAll(c, block.data(), static_cast<size_t>(n))) return false;
    }
    return true;
  }
  std::vector<char> block(kFileBlock + 32);
  auto send_chunk = [&](const char* data, size_t length) {
    char size_line[24];
    int k = std::snprintf(size_line, sizeof size_line, "%zx\r\n", length);
    std::string frame(size_line, static_cast<size_t>(k));
    frame.append(data, length);
    frame += "\r\n";
    return SendAll(c, frame.data(), frame.size());
  };
  if (!body.empty() && !send_chunk(body.data(), body.size())) return false;
  for (uint64_t limit = reply.FileLimit(); limit > 0;) {
    ssize_t n = read(fd, block.data(), static_cast<size_t>(std::min<uint64_t>(kFileBlock, limit)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    limit -= static_cast<uint64_t>(n);
    if (!send_chunk(block.data(), static_cast<size_t>(n))) return false;
  }
  return SendAll(c, "0\r\n\r\n", 5);
}

void HttpServer::Answer(Connection* c, Job job) {
  if (job == Job::SendHeld) {
    std::unique_ptr<PreparedReply> held = std::move(c->Held);
    Transmit(c, *held);
    return;
  }
  HttpRequest request;
  static_cast<HttpMessage&>(request) = std::move(c->Parser.Message());
  std::memcpy(request.ClientAddress, c->AddressText, sizeof request.ClientAddress);
  request.ClientPort = c->Port;
  request.Secure = c->Session != 0;
  request.Listener = c->ListenerIndex;

  auto prepared = std::make_unique<PreparedReply>();
  HttpResponse& reply = prepared->Reply;
  bool keep = false;
  if (job == Job::Refuse) {
    int status = c->Parser.ErrorStatus();
    char text[160];
    std::snprintf(text, sizeof text, "Request from %s refused (%d): %s", c->AddressText, status,
                  c->Parser.ErrorText());
    Log(kTag, text);
    if (hooks_.ErrorReply) {
      hooks_.ErrorReply(status, request, reply);
    } else {
      char line[64];
      std::snprintf(line, sizeof line, "HTTP/1.1 %d %s", status, ReasonOf(status));
      reply.SetStatusLine(line);
    }
  } else {
    if (hooks_.Handler) hooks_.Handler(request, reply);
    const HttpListenerOptions& o = c->Options;
    if (o.KeepAlive) {
      bool wants = request.AtLeast11() ? !HttpHeaderHasToken(request.Headers, "Connection", "close")
                                       : HttpHeaderHasToken(request.Headers, "Connection", "keep-alive");
      keep = wants && !reply.Empty() && (o.Pipelining || c->Pending.empty()) && !request.FramingFault;
      // A handler that says the connection closes has the last word.
      for (const std::string& line : reply.HeaderLines()) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::vector<HttpHeader> one{{line.substr(0, colon), line.substr(colon + 1)}};
        if (HttpHeaderHasToken(one, "Connection", "close")) keep = false;
      }
    }
  }
  answered_.fetch_add(1);
  c->Parser.Reset();
  c->RequestStartMs = 0;
  c->ContinueSent = false;

  if (!reply.Empty()) {
    std::string extra;
    // An HTTP/1.1 reply is taken as one that keeps the connection unless
    // it says otherwise; an HTTP/1.0 one closes it unless it says so.
    bool reply11 = reply.StatusLine().rfind("HTTP/1.1", 0) == 0;
    if (!reply.HasHeader("Connection")) {
      if (keep && !reply11) extra = "Connection: keep-alive\r\n";
      if (!keep && reply11) extra = "Connection: close\r\n";
    }
    prepared->Chunked = c->Options.ChunkedReplies && reply.File() >= 0 && request.AtLeast11() && keep;
    const uint64_t body_length = reply.BodyLength();
    prepared->FileBytes = body_length - reply.BodyText().size();
    prepared->Head = reply.Head(prepared->Chunked ? 0 : body_length, prepared->Chunked, extra);
    prepared->HeadOnly = request.Method == "HEAD";
  }
  prepared->Keep = keep;
  if (reply.DelayMs() > 0 && !reply.Empty()) {
    // The reply waits in the loop, holding no thread, until it is due.
    c->SendAtMs = GetTickCount64ms() + reply.DelayMs();
    c->Held = std::move(prepared);
    c->Next = Connection::Delayed;
    return;
  }
  Transmit(c, *prepared);
}

void HttpServer::Transmit(Connection* c, PreparedReply& prepared) {
  HttpResponse& reply = prepared.Reply;
  bool sent = true;
  if (!reply.Empty()) {
    std::string& head = prepared.Head;
    if (reply.File() < 0 && !prepared.HeadOnly && reply.BodyText().size() < 65536) {
      // A small reply goes in one send.
      head += reply.BodyText();
      sent = SendAll(c, head.data(), head.size());
    } else if (reply.File() >= 0 && !prepared.HeadOnly && !prepared.Chunked) {
      head += reply.BodyText();
      // A file that ends before the length announced leaves the client
      // waiting for bytes that never come: the reply is broken then.
      uint64_t limit = reply.FileLimit() != UINT64_MAX ? reply.FileLimit() : prepared.FileBytes;
      sent = SendFileBlocks(c, head, reply.File(), limit);
    } else {
      sent = SendAll(c, head.data(), head.size()) && (prepared.HeadOnly || SendReply(c, reply, prepared.Chunked));
    }
  }
  c->LastActivityMs = GetTickCount64ms();
  reply.NotifySent(sent && !reply.Empty());
  if (!sent || reply.Empty()) {
    c->Close = true;
    return;
  }
  if (prepared.Keep) {
    c->Next = Connection::Reading;
    return;
  }
  // The reply is whole: the sending side closes, and what the client still
  // sends is read and dropped for a while, so that it sees the whole reply.
  if (c->Session) {
    FreeTlsSession(c->Session);
    c->Session = 0;
  }
  shutdown(c->Fd, SHUT_WR);
  c->Pending.clear();
  c->Next = Connection::Draining;
  c->DrainUntilMs = GetTickCount64ms() + std::min<uint64_t>(kDrainMs, limits_.IdleSeconds * 1000ull);
}
