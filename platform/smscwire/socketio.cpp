// Socket calls of the SMSC client libraries.

#include "platform/smscwire/socketio.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace {

bool ConnectOnce(int socket, const sockaddr_in& target) {
  if (connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return true;
  // After EINTR the connect goes on in the kernel, and calling it again would not give its result;
  // both cases therefore wait until the socket turns writable.
  if (errno != EINTR && errno != EINPROGRESS) return false;
  // Interrupted, or a non-blocking socket: the outcome is awaited.
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLOUT;
  int ready;
  do {
    ready = poll(&entry, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // A failed connect makes the socket writable too, so only SO_ERROR tells success from refusal.
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

bool ConnectSocketToHost(int socket, const char* host, int port) {
  if (socket < 0 || !host || port < 0 || port > 65535) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  // A dotted address is used as it is; the resolver is asked only for a name.
  if (inet_pton(AF_INET, host, &target.sin_addr) == 1) return ConnectOnce(socket, target);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    // Just the address is taken over: getaddrinfo was given no service, so the port set above has
    // to stay.
    target.sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    connected = ConnectOnce(socket, target);
  }
  freeaddrinfo(found);
  return connected;
}

// Goes on after a partial send: when 4 of 10 bytes were taken, the next round offers the remaining
// 6. False can come after some bytes have left, so the peer may hold the start of a frame whose
// rest never follows.
bool SendAllBytes(int socket, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t sent = send(socket, p, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd entry{};
        entry.fd = socket;
        entry.events = POLLOUT;
        // A non-blocking socket with a full send buffer gets up to 30 seconds to take more,
        // counted afresh each time it fills.
        if (poll(&entry, 1, 30000) <= 0) return false;
        continue;
      }
      return false;
    }
    p += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

ReadOutcome ReadIntoFrames(int socket, FrameReader* reader, int timeout_ms) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLIN;
  int ready;
  do {
    // poll takes a negative timeout as no limit, so it is turned into a look at what is there now.
    ready = poll(&entry, 1, timeout_ms < 0 ? 0 : timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return ReadOutcome::Closed;
  if (ready == 0) return ReadOutcome::Timeout;
  if (entry.revents & POLLNVAL) return ReadOutcome::Closed;
  char buffer[4096];
  ssize_t got;
  do {
    // MSG_DONTWAIT keeps the read from blocking when poll reported bytes that are gone by now;
    // that case counts as Timeout, not as a closed connection. One call reads at most 4096 bytes,
    // so a long frame takes several.
    got = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::Timeout;
  if (got <= 0) return ReadOutcome::Closed;
  reader->Append(buffer, static_cast<size_t>(got));
  return ReadOutcome::Data;
}

bool SocketStillUsable(int socket) {
  if (socket < 0) return false;
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLIN;
  if (poll(&entry, 1, 0) < 0) return false;
  if (entry.revents & (POLLNVAL | POLLERR)) return false;
  if (entry.revents & POLLIN) {
    char byte;
    // MSG_PEEK leaves the byte in place for ReadIntoFrames. A result of 0 means that the peer has
    // closed and nothing is left to read.
    const ssize_t got = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    return true;
  }
  // Tested after POLLIN, so that bytes sent before a hang-up still count as usable.
  if (entry.revents & POLLHUP) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  // A socket that was never connected can pass the tests so far, but it has no peer address.
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0;
}

uint64_t SocketIdentity(int socket) {
  struct stat info{};
  // 0 stands for no socket, and SessionTable gives no session for it.
  if (socket < 0 || fstat(socket, &info) != 0 || !S_ISSOCK(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_ino);
}

void SocketPeerAddress(int socket, char* out, size_t size) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      !inet_ntop(AF_INET, &peer.sin_addr, out, static_cast<socklen_t>(size))) {
    CopyBounded(out, "0.0.0.0", size);
  }
}
