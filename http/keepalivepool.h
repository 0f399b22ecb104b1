// Pools of kept-alive client connections: one pool per service that a
// program calls often (a routing service, an accounting server), so that a
// request does not pay for a new TCP (and TLS) connection each time.
//
// A connection taken from a pool belongs to the one caller that took it
// until it is handed back, so it serves one request at a time. Every pool
// made lives in one list, so main can empty them all at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/tls/oxeltls.h"

class KeepAlivePool {
 public:
  // tag: the debug-log tag of the pool's lines.
  explicit KeepAlivePool(const char* tag);
  ~KeepAlivePool();
  KeepAlivePool(const KeepAlivePool&) = delete;
  KeepAlivePool& operator=(const KeepAlivePool&) = delete;

  // The oldest live connection (its socket and TLS session, 0 for none);
  // dead ones met on the way are closed. False when the pool holds none.
  bool Take(int* sock, TlsSession* session);
  // Puts a still-connected socket at the end of the pool; a dead one is
  // closed instead (its TLS session freed). A negative socket is ignored.
  void Give(int sock, TlsSession session);
  // Closes every pooled connection.
  void Empty();
  size_t Size() const;

 private:
  const char* tag_;
  mutable std::mutex mutex_;
  std::deque<std::pair<int, TlsSession>> idle_;
};

// One GET of url with the client's 20-second style time-out, on a
// connection of pool (null: a one-off connection). The pool gets the
// connection back when it stays open. *response (GWmalloc, NUL after it,
// freed by the caller whatever the result) holds the whole answer; its
// header block is header_length bytes (either output may be null). Returns
// 1 for a usable answer.
int RetrieveURLPooled(KeepAlivePool* pool, const char* url, char** response, uint32_t* header_length,
                      uint32_t* body_length, uint32_t timeout_seconds);

// Closes the connections of every pool of the process (shutdown).
void EmptyAllKeepAlivePools();
