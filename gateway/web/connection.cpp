/*
 * Moves bytes over a web connection and waits for them, choosing the TLS library or the plain
 * socket for each call. Waiting looks at data the TLS session has already decrypted before it
 * polls the socket, and it uses the monotonic clock that callers must also use for their
 * deadlines.
 */
#include "gateway/web/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "common/runtime.h"
#include "gateway/core/binders.h"

namespace {

// A wait is cut into slices of this length, so a stop request is seen soon.
constexpr uint64_t kWaitSliceMs = 1000;

// A session counts only when the library's send function is bound; otherwise the plain socket is
// used.
bool TlsInUse(TlsSession session) { return session != 0 && Oxeltls.sslSend != nullptr; }

}  // namespace

int ConnectionSend(int sock, TlsSession session, const void* data, size_t length) {
  if (length == 0) return 1;
  if (TlsInUse(session)) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
      // The library takes an int length, so larger data goes in pieces of at most 1 GiB; a piece
      // not sent in full fails the whole send.
      int piece = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
      int n = Oxeltls.sslSend(session, p, piece);
      if (n < piece) return 0;
      p += n;
      length -= static_cast<size_t>(n);
    }
    return 1;
  }
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the
    // process.
    ssize_t n = send(sock, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 1;
}

int ConnectionReceive(int sock, TlsSession session, void* buffer, int capacity) {
  if (capacity <= 0) return 0;
  if (TlsInUse(session)) return Oxeltls.sslRecv(session, buffer, capacity);
  for (;;) {
    ssize_t n = recv(sock, buffer, static_cast<size_t>(capacity), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}

int ConnectionTlsPending(TlsSession session) {
  if (!TlsInUse(session) || !Oxeltls.sslDataPending) return 0;
  return Oxeltls.sslDataPending(session);
}

int WaitConnectionReadable(int sock, TlsSession session, uint64_t deadline_ms) {
  // Decrypted bytes no longer show on the socket, so poll alone could wait although data is ready.
  if (ConnectionTlsPending(session) > 0) return 1;
  for (;;) {
    if (Runtime.ShutdownRequested.load() != 0) return 0;
    uint64_t now = ConnectionClockMs();
    if (now >= deadline_ms) return 0;
    uint64_t left = deadline_ms - now;
    pollfd p{sock, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs));
    if (r > 0) {
      if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
      }
      // A hang-up or socket error also counts as readable; the next read reports it.
      return 1;
    }
    if (r < 0 && errno != EINTR) return -1;
  }
}

uint64_t ConnectionClockMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
