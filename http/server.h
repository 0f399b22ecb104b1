// The HTTP server of both programs: a few event loops (epoll) read every
// connection without a thread of its own until a request is whole, and a
// pool of worker threads answers whole requests. A slow or silent client
// costs a descriptor, not a thread. Each loop takes connections from every
// listener (the kernel wakes one loop per connection) and keeps them.
//
// Per connection the loop enforces an idle limit (nothing arrives for
// IdleSeconds) and a deadline for the whole request (RequestSeconds from its
// first byte), so a client that sends a byte now and then cannot keep a
// request open for good; either closes the connection without a reply. A
// cap on open connections per client address refuses more (closed at
// once). Requests the reader refuses (bad framing, header block or body
// over the limits) get an error reply and the connection closes. A reply a
// handler delays (HttpResponse::SetDelay) waits in the loop, not on a
// worker.
//
// Each listener says whether connections stay open for further requests
// (keep-alive, for HTTP/1.1 clients and HTTP/1.0 ones that ask for it),
// whether requests sent before the previous reply are answered in turn
// (pipelining; without it such a connection closes after its first reply),
// whether file replies to HTTP/1.1 clients go in chunks, and whether a
// request that says "Expect: 100-continue" gets "HTTP/1.1 100 Continue" once
// its header block is in (on a plain connection whose client takes it at
// once; others send the body after their own pause). A listener without keep-alive answers one request
// per connection, and a request whose chunk framing broke (a reader that
// tolerates it) is the last one of its connection.
//
// A file reply goes in blocks of FileBlockBytes, the header block filling
// the start of the first; with CheckPeerAfterFileBlock the client must still
// be connected after each block but the last, else the rest is not sent. A
// file that ends before the length its head announced ends the reply (and
// the connection) early. The handler hears whether its reply went out whole
// (HttpResponse::OnSent).
//
// TLS listeners: the handshake runs on a handshake worker once the client's
// first bytes are there (through the accept entry the program bound), then
// the connection is read by the loop like any other, through the program's
// TLS entries (common/sockets.h). Handshake workers are threads of their
// own, so clients slow to finish a handshake never hold up the answers to
// whole requests.
//
// The loops, the workers (each loop has workers of its own) and the
// handshake workers are threads of the thread convention (common/threads.h
// StartThread), each started once; a stop of the process is seen by the
// loops within 30 seconds, a Stop() at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/parser.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "platform/tls/oxeltls.h"

struct HttpListenerOptions {
  bool Tls = false;
  bool KeepAlive = false;
  bool Pipelining = false;
  bool ChunkedReplies = false;
  bool ExpectContinue = false;
};

struct HttpServerLimits {
  HttpLimits Parse;
  uint32_t IdleSeconds = 180;
  uint32_t RequestSeconds = 180;
  uint32_t MaxConnectionsPerAddress = 1024;  // 0: no cap
  uint32_t Loops = 4;
  uint32_t Workers = 16;  // at least one a loop
  // When every worker of a loop is busy (a handler waiting on a slow
  // accounting server or on the disk flush of its queue files), a further
  // worker starts, up to MaxWorkers for all loops together; one of these
  // ends again once it had nothing to do for SpareWorkerIdleSeconds.
  uint32_t MaxWorkers = 256;
  uint32_t SpareWorkerIdleSeconds = 30;
  uint32_t HandshakeWorkers = 2;
  // A reply that the client does not take for this long is given up.
  uint32_t SendStallSeconds = 180;
  uint32_t FileBlockBytes = 65536;
  bool CheckPeerAfterFileBlock = false;
};

// The server's hooks. Handler answers a whole request (an empty reply closes
// the connection without a byte). ErrorReply, when set, writes the reply to
// a request the reader refused (status 400, 413 or 431; request holds what
// was read of it). TlsAccept runs a server handshake on a socket (the TLS
// library's sslAcceptSession); Incomplete hears of requests given up; Log receives one line per event worth a
// debug line (tag, text).
struct HttpServerHooks {
  HttpHandler Handler;
  std::function<void(int status, const HttpRequest& request, HttpResponse& reply)> ErrorReply;
  TlsSession (*TlsAccept)(int socket, char* message) = nullptr;
  std::function<void(const char* tag, const char* text)> Log;
  // A connection closed (idle, too slow, or by the client) while a request
  // on it was not whole: the client's address, what was read of the
  // request, and its bytes.
  std::function<void(const char* address, const HttpMessage& partial, uint64_t bytes)> Incomplete;
};

class HttpServer {
 public:
  HttpServer(HttpServerLimits limits, HttpServerHooks hooks);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Thread descriptions of the loop and the workers (before Start).
  void SetThreadNames(std::string loop, std::string worker);
  // A listening socket the server takes connections from; it stays the
  // caller's to close. May be added before or after Start. Returns the
  // listener's number, -1 when it cannot be watched.
  int AddListener(int listen_socket, HttpListenerOptions options);
  // Stops taking connections from a listening socket added before (the
  // connections it brought go on). Once it returns no loop accepts on it
  // any more, so the caller may close it. False when it is not watched.
  bool RemoveListener(int listen_socket);
  // Starts the loop and the workers. False when a thread could not start.
  bool Start();
  // Ends the loop and the workers and closes every connection; returns when
  // all of them are gone. Also happens when a stop of the process is
  // requested and the loop is woken.
  void Stop();
  // Makes the loops look at their deadlines now (after a test's clock moved).
  void Wake();

  // Workers running now, spare ones included (for tests and the status page).
  uint32_t RunningWorkers() const { return workers_.load(); }
  // Connections open now (for tests and the status page).
  size_t OpenConnections() const { return open_connections_.load(); }
  // Requests answered so far, and bytes read from clients.
  uint64_t RequestsAnswered() const { return answered_.load(); }
  uint64_t BytesReceived() const { return received_.load(); }

 private:
  struct Connection;
  struct EventLoop;
  struct PreparedReply;
  struct Listener {
    int Socket = -1;
    HttpListenerOptions Options;
  };
  enum class Job { Handshake, Answer, Refuse, SendHeld };

  void Loop(EventLoop* loop);
  void Worker(EventLoop* loop, bool spare);
  bool StartServerThread(const std::string& name, std::function<void()> body);
  void HandshakeWorker();
  void AcceptAll(EventLoop* loop, int listener_index);
  bool ReadFrom(Connection* c);
  void Advance(Connection* c);
  void Sweep(EventLoop* loop, uint64_t now);
  int NextWaitMs(const EventLoop* loop, uint64_t now) const;
  void Dispatch(Connection* c, Job job);
  void ReturnToLoop(Connection* c);
  void TakeReturned(EventLoop* loop);
  void CloseConnection(Connection* c);
  void Answer(Connection* c, Job job);
  void AnswerPipelined(Connection* c);
  void Transmit(Connection* c, PreparedReply& prepared);
  bool SendAll(Connection* c, const char* data, size_t length);
  bool SendReply(Connection* c, HttpResponse& reply, bool chunked);
  bool SendFileBlocks(Connection* c, std::string_view head, int fd, uint64_t limit);
  void ReportIncomplete(Connection* c);
  void SendContinueWhenAsked(Connection* c, bool on_loop);
  void Arm(Connection* c);
  void Log(const char* tag, const char* text);

  HttpServerLimits limits_;
  HttpServerHooks hooks_;
  std::string loop_name_ = "HttpEventLoop";
  std::string worker_name_ = "HttpWorker";
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::vector<Listener> listeners_;
  std::mutex listeners_mutex_;
  std::mutex address_mutex_;
  std::unordered_map<uint32_t, uint32_t> per_address_;

  std::mutex mutex_;
  std::condition_variable threads_done_;
  std::condition_variable handshake_ready_;
  std::deque<Connection*> handshakes_;
  int running_threads_ = 0;
  std::atomic<uint32_t> workers_{0};  // all loops, spare ones included
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> open_connections_{0};
  std::atomic<uint64_t> answered_{0};
  std::atomic<uint64_t> received_{0};
};
