/*
 * Opens the TCP connection on a socket the caller has already created. SMPPConnect passes the host
 * text to ConnectToServer, which strips the link suffix, reads a dotted address directly or
 * resolves a name, and gives the IPv4 list to ConnectToAddresses, which walks it until ConnectOnce
 * succeeds. The same descriptor serves every attempt and is never closed here, so it stays the
 * caller's to close after a failure too.
 */
#include "smpp/connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/debuglog.h"
#include "common/netaddr.h"
#include "common/text.h"
#include "platform/clock.h"
#include "smpp/smppdebug.h"

namespace {

constexpr char kTag[] = "ConnectToServer";

// One blocking connect. A connect interrupted by a signal goes on in the
// background; its outcome is awaited.
bool ConnectOnce(SmppSocket socket, in_addr address, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr = address;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return true;
  if (errno != EINTR) return false;
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLOUT;
  int ready;
  do {
    ready = poll(&entry, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // Writable only means the attempt has ended: a refused connection wakes poll as well, so
  // SO_ERROR decides, with 0 for connected.
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void AddressText(in_addr address, char* out, size_t size) {
  if (!inet_ntop(AF_INET, &address, out, static_cast<socklen_t>(size))) CopyBounded(out, "?", size);
}

}  // namespace

void SmppHostName(const char* host, char* out, size_t size) {
  char text[kSmppHostMax + 1];
  CopyBounded(text, host ? host : "", sizeof text);
  // Only the last '#' counts: "smsc#12" becomes "smsc", "a#1#2" becomes "a#1", and "smsc#1b" stays
  // whole.
  if (char* hash = strrchr(text, '#')) {
    const char* p = hash + 1;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '\0') *hash = '\0';
  }
  CopyBounded(out, text, size);
}

int ConnectToAddresses(SmppSocket socket, const char* host, const in_addr* addresses, int count,
                       int port) {
  // The list is empty when resolving gave no IPv4 entry; returning here also keeps the modulo
  // below from dividing by zero.
  if (!addresses || count <= 0) return 1;
  // With 3 addresses and a tick count of 1001, first is 2 and the order is 2, 0, 1. The unsigned
  // modulo keeps the index from going negative once the tick count is large.
  const int first = static_cast<int>(GetTickCount32() % static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    const in_addr address = addresses[(first + i) % count];
    char text[INET_ADDRSTRLEN];
    AddressText(address, text, sizeof text);
    if (ConnectOnce(socket, address, port)) {
      DebugLogFormat(kTag, "Connected to %s (%s:%d)", host, text, port);
      return 0;
    }
    DebugLogFormat(kTag, "Connection to server %s (%s:%d) failed", host, text, port);
  }
  return 1;
}

int ConnectToServer(SmppSocket socket, const char* host, int port) {
  char name[kSmppHostMax + 1];
  SmppHostName(host, name, sizeof name);
  // A null host or a bare suffix such as "#5" ends here, before any lookup and without a log line.
  if (!name[0]) return 1;

  char address_text[kSmppHostMax + 1];
  // Normalizing works on a copy, so name stays intact for the log lines and for getaddrinfo.
  CopyBounded(address_text, name, sizeof address_text);
  if (NormalizeIPAddress(address_text, sizeof address_text)) {
    // A pattern part ('*') or a port in the text is no address to connect to.
    in_addr address{};
    char* colon = strchr(address_text, ':');
    // A port inside the text is dropped; the port argument is the one connected to.
    if (colon) *colon = '\0';
    if (inet_pton(AF_INET, address_text, &address) != 1) {
      DebugLogFormat(kTag, "Connection to server %s (%s:%d) failed", name, address_text, port);
      return 1;
    }
    return ConnectToAddresses(socket, name, &address, 1, port);
  }

  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo may list one address several times, once per type, and each
  // would be tried again.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 1;
  std::vector<in_addr> addresses;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
    addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
  }
  freeaddrinfo(found);
  return ConnectToAddresses(socket, name, addresses.data(), static_cast<int>(addresses.size()), port);
}

extern "C" {

OXEL_EXPORT int SMPPConnect(SmppSocket socket, const char* /*link*/, const char* host, int port) {
  if (ConnectToServer(socket, host, port) != 0) {
    SmppDebugLog("SMPPConnect", "Exiting, no connection");
    return SMPP_RESULT_NO_CONNECTION;
  }
  SmppDebugLogSocket(socket, "SMPPConnect", "Exiting");
  return 0;
}

}  // extern "C"
