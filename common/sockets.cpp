/*
 * Moves bytes over connected sockets, either through a TLS session or directly with recv and send.
 * The TLS calls go through one shared table of function pointers, which SetTlsEntries fills and a
 * ready flag guards; a session argument counts only while that flag is set. The waiting and state
 * checks use poll, with FIONREAD to tell waiting data from a closed peer.
 */
#include "common/sockets.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <mutex>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"

namespace {

// Written once at start, before the threads that read it exist; the flag
// makes the hand-over visible to every thread that sees it set.
TlsEntries g_tls{};
std::atomic<bool> g_tls_ready{false};
// Serialises calls of SetTlsEntries only. Readers test the flag and then use g_tls without this
// lock, so the table must not be exchanged while sessions are in use.
std::mutex g_tls_lock;

}  // namespace

void SetTlsEntries(const TlsEntries* entries) {
  std::lock_guard<std::mutex> lock(g_tls_lock);
  // The flag goes down before the table is touched and up only after the whole copy, so a rejected
  // table leaves TLS off.
  g_tls_ready.store(false);
  if (!entries || !entries->sslInitSession || !entries->sslFreeSession || !entries->sslSend ||
      !entries->sslRecv || !entries->sslDataPending) {
    g_tls = TlsEntries{};
    return;
  }
  g_tls = *entries;
  g_tls_ready.store(true);
}

int TlsEntriesReady() { return g_tls_ready.load() ? 1 : 0; }

TlsSession StartTlsClientSession(int sock, const char* host_name, char* message) {
  if (!g_tls_ready.load()) {
    CopyBounded(message, "TLS is not available", OXELTLS_INIT_MESSAGE_SIZE);
    return 0;
  }
  // A null or empty host_name also takes the plain sslInitSession below.
  if (g_tls.sslInitSessionHost && host_name && *host_name) {
    return g_tls.sslInitSessionHost(sock, host_name, message);
  }
  return g_tls.sslInitSession(sock, message);
}

void FreeTlsSession(TlsSession session) {
  if (session && g_tls_ready.load()) g_tls.sslFreeSession(session);
}

int TlsDataPending(TlsSession session) {
  if (!session || !g_tls_ready.load()) return 0;
  return g_tls.sslDataPending(session);
}

int ReceiveData(int sock, TlsSession session, void* buffer, int capacity) {
  // Stops a negative capacity before the cast to size_t would turn it into a huge count.
  if (capacity <= 0) return 0;
  if (session && g_tls_ready.load()) return g_tls.sslRecv(session, buffer, capacity);
  for (;;) {
    ssize_t n = recv(sock, buffer, static_cast<size_t>(capacity), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // A non-blocking socket with no data gives 0, the same result as a closed peer;
    // IsSocketConnected can tell the two apart.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

uint64_t SocketClockMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

int SocketBytesWaiting(int sock) {
  int n = 0;
  if (ioctl(sock, FIONREAD, &n) != 0) return -1;
  return n < 0 ? 0 : n;
}

int IsSocketConnected(int sock) {
  if (sock < 0) return 0;
  pollfd p{sock, POLLIN, 0};
  int r;
  do {
    // Timeout 0 asks for the present state without waiting.
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return 0;
  if (r == 0) return 1;
  if (p.revents & (POLLERR | POLLNVAL)) return 0;
  // A peer's close makes the socket readable with 0 bytes waiting. Data that arrived before the
  // close still counts as connected until it has been read.
  return SocketBytesWaiting(sock) > 0 ? 1 : 0;
}

int SendData(int sock, TlsSession session, const void* data, uint32_t length) {
  if (SendBytes(sock, session, data, length)) return 1;
  DebugLog("SendData", "Error on send data");
  return 0;
}

int SendBytes(int sock, TlsSession session, const void* data, uint32_t length) {
  bool ok = true;
  if (session && g_tls_ready.load()) {
    // The session must take the whole length in one call: a smaller count is a failure, not a
    // partial send to continue. Length 0 succeeds without a call.
    ok = length == 0 || g_tls.sslSend(session, data, static_cast<int>(length)) >= static_cast<int>(length);
  } else {
    const char* p = static_cast<const char*>(data);
    uint32_t sent = 0;
    while (sent < length) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
      // by default end the process.
      ssize_t n = send(sock, p + sent, length - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      sent += static_cast<uint32_t>(n);
    }
  }
  return ok ? 1 : 0;
}

int WaitSocketReadable(int sock, TlsSession session, uint32_t seconds) {
  // Decrypted bytes lie in the session, where poll on the socket cannot see them. An error (-1) is
  // not reported here but goes on to the poll loop.
  int pending = TlsDataPending(session);
  if (pending != 0 && pending != -1) return 1;
  // Waits in slices of at most a second, so a stop request is seen soon.
  uint64_t deadline = SocketClockMs() + static_cast<uint64_t>(seconds) * 1000;
  for (;;) {
    if (Runtime.ShutdownRequested.load()) return 0;
    uint64_t now = SocketClockMs();
    // With seconds 0 this returns before the first poll.
    if (now >= deadline) return 0;
    uint64_t left = deadline - now;
    pollfd p{sock, POLLIN, 0};
    // A remaining time of 2500 ms is waited as 1000, 1000 and 500.
    int r = poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
    // A hang-up or socket error also counts as readable, so the caller's next read meets it.
    if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}
