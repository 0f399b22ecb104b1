/*
 * Opens the TCP connection of an SMTP client and reads the replies that come back on it.
 * InetServerConnect turns the host into one or more IPv4 addresses and gives them to
 * ConnectWithin, which bounds the wait that a plain connect would leave to the system.
 * WaitForResponseSMTP gathers blocks until FindSmtpFinalLine sees a final line, and judges the
 * reply only if there is one.
 */
#include "mmsc/connections/smtpreply.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/debuglog.h"
#include "common/netaddr.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "platform/clock.h"

namespace {

constexpr char kReplyTag[] = "WaitForResponseSMTP";
constexpr char kConnectTag[] = "InetServerConnect";
// A connection attempt to one address is given up after this long.
constexpr uint32_t kConnectWaitMs = 30000;

// Connects without blocking longer than kConnectWaitMs (a stop request ends
// the wait). Returns true when connected.
bool ConnectWithin(int sock, const sockaddr_in& sa) {
  int flags = fcntl(sock, F_GETFL, 0);
  // Non-blocking mode makes connect return at once with EINPROGRESS, so that the wait happens in
  // poll, where it can be limited and stopped; the old flags are put back after the attempt.
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int r = connect(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  bool ok = r == 0;
  if (r < 0 && errno == EINPROGRESS) {
    uint64_t end = SocketClockMs() + kConnectWaitMs;
    for (;;) {
      uint64_t now = SocketClockMs();
      if (now >= end || Runtime.ShutdownRequested.load()) break;
      pollfd p{sock, POLLOUT, 0};
      // Slices of at most one second let a stop request be noticed early; with 400 ms left the
      // slice is 400 ms.
      int n = poll(&p, 1, static_cast<int>(end - now < 1000 ? end - now : 1000));
      if (n < 0 && errno != EINTR) break;
      if (n > 0) {
        int error = 0;
        socklen_t len = sizeof error;
        // A writable socket only means that the attempt is over; SO_ERROR tells whether it
        // succeeded.
        ok = getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        break;
      }
    }
  }
  fcntl(sock, F_SETFL, flags);
  return ok;
}

}  // namespace

bool WaitForResponseSMTP(int sock, std::string* reply, uint32_t seconds, TlsSession session) {
  reply->clear();
  std::vector<char> block(16384);
  for (;;) {
    if (FindSmtpFinalLine(*reply) != std::string_view::npos) break;
    if (reply->size() >= kSmtpReplyMaxBytes) break;
    int ready = WaitSocketReadable(sock, session, seconds);
    if (ready <= 0) {
      DebugLogFormat(kReplyTag, "select failed, WSAGetLastError reports %lu", ready < 0 ? errno + 0ul : 0ul);
      break;
    }
    // The last read is cut to fit the limit: after 1040000 bytes only 8576 may still come, less
    // than a block.
    size_t room = kSmtpReplyMaxBytes - reply->size();
    int n = ReceiveData(sock, session, block.data(), static_cast<int>(room < block.size() ? room : block.size()));
    if (n < 0) {
      DebugLogFormat(kReplyTag, "recv failed, WSAGetLastError reports %lu", static_cast<unsigned long>(errno));
      break;
    }
    if (n == 0) {
      // Through TLS, a record without application data (a session ticket)
      // also reads as nothing: the end only when the peer has gone.
      if (session && IsSocketConnected(sock)) continue;
      DebugLog(kReplyTag, "breaking ... end of data reported on socket");
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (block[i] == '\0') block[i] = ' ';
    }
    reply->append(block.data(), static_cast<size_t>(n));
  }
  // Leaving the loop says nothing about success, since a timeout or a closed connection ends it
  // too; text without a final line is a failure.
  if (FindSmtpFinalLine(*reply) == std::string_view::npos) {
    DebugLogFormat(kReplyTag, "WSAGetLastError reports %lu -- received %lu bytes", 0ul,
                   static_cast<unsigned long>(reply->size()));
    if (!reply->empty()) DebugLog(kReplyTag, reply->substr(0, 4096).c_str());
    return false;
  }
  return SmtpReplyPositive(*reply);
}

int InetServerConnect(int sock, char* host, size_t host_size, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  char dotted[64] = "";
  // Normalizing works on a copy, so a host that proves to be a name reaches the resolver
  // unchanged.
  CopyBounded(dotted, host, sizeof dotted);
  if (std::strchr(dotted, '*') == nullptr && NormalizeIPAddress(dotted, sizeof dotted) &&
      inet_pton(AF_INET, dotted, &sa.sin_addr) == 1) {
    CopyBounded(host, dotted, host_size);
    if (!ConnectWithin(sock, sa)) return 1;
    DebugLogFormat(kConnectTag, "Connected to %s (%s:%d)", host, dotted, port);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Asking for one socket type keeps the resolver from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return 1;
  std::vector<in_addr> addresses;
  for (addrinfo* a = list; a; a = a->ai_next) {
    addresses.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
  }
  freeaddrinfo(list);
  // The first address tried moves with the tick count, which spreads the
  // load over a name's addresses.
  size_t first = GetTickCount32() % addresses.size();
  for (size_t i = 0; i < addresses.size(); ++i) {
    // With three addresses and first at 2, the order is 2, 0, 1.
    sa.sin_addr = addresses[(first + i) % addresses.size()];
    if (ConnectWithin(sock, sa)) {
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
      DebugLogFormat(kConnectTag, "Connected to %s (%s:%d)", host, text, port);
      return 0;
    }
  }
  return 1;
}
