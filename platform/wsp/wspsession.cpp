#include "platform/wsp/wspsession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "http/httpclient.h"
#include "platform/clock.h"
#include "platform/wsp/wsplog.h"
#include "platform/wsp/wsppdu.h"
#include "platform/wsp/wsprequest.h"

namespace {

constexpr char kTag[] = "WSP";
constexpr char kMark[8] = "OXELWSP";
// A WAP gateway fetches the content for the phone before it answers; a
// minute covers a slow content server without holding a caller for long.
std::atomic<uint32_t> g_answer_wait_ms{60000};

std::string AddressText(const sockaddr_in& a) {
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

// The caller's record is a buffer of octets with no promise of alignment:
// it is copied in and out, never addressed as a record in place.
bool LoadRecord(const void* session, WspSessionRecord* record) {
  if (!session) return false;
  std::memcpy(record, session, sizeof *record);
  return std::memcmp(record->mark, kMark, sizeof kMark) == 0;
}

sockaddr_in RecordAddress(const WspSessionRecord& record) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(record.port);
  a.sin_addr.s_addr = record.address;
  return a;
}

// Hands the answer to the caller as a heap block with a NUL after it.
int HandOut(const char* data, size_t length, char** response, uint32_t* response_length) {
  char* block = static_cast<char*>(GWmalloc(length + 1));
  if (!block) {
    WspLogFormat(kTag, "no memory for an answer of %zu octets", length);
    return 0;
  }
  if (length) std::memcpy(block, data, length);
  *response = block;
  if (response_length) *response_length = static_cast<uint32_t>(length);
  return 1;
}

// Connects a TCP socket, waiting at most the answer wait. Leaves the socket
// blocking.
bool ConnectWithin(int fd, const sockaddr_in& address) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool ok = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = poll(&p, 1, static_cast<int>(WspAnswerWait()));
    } while (n < 0 && errno == EINTR);
    int error = 0;
    socklen_t len = sizeof error;
    ok = n == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    if (n == 1 && error) errno = error;
  }
  int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return ok;
}

// A new connection to the proxy on the caller's descriptor number, after the
// proxy closed the previous one (an HTTP/1.0 proxy closes after each answer).
bool Reconnect(int fd, const sockaddr_in& address) {
  int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fresh < 0) return false;
  bool ok = ConnectWithin(fresh, address);
  if (ok) {
    int fd_flags = fcntl(fd, F_GETFD);
    ok = dup2(fresh, fd) == fd;
    if (ok && fd_flags >= 0) fcntl(fd, F_SETFD, fd_flags);
  }
  close(fresh);
  return ok;
}

// True when the peer has closed the connection (nothing more to read, end
// of stream seen without waiting).
bool PeerClosed(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) != 1) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) return true;
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0;
}

bool SendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int HttpExchange(int fd, const WspSessionRecord& record, const char* request, uint32_t length,
                 char** response, uint32_t* response_length) {
  const sockaddr_in address = RecordAddress(record);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if ((attempt > 0 || PeerClosed(fd))) {
      WspLogFormat(kTag, "the proxy %s closed the connection: connecting again",
                   AddressText(address).c_str());
      if (!Reconnect(fd, address)) {
        WspLogFormat(kTag, "cannot connect again to %s (%s)", AddressText(address).c_str(),
                     std::strerror(errno));
        return 0;
      }
    }
    if (!SendAll(fd, request, length)) {
      WspLogFormat(kTag, "send to %s failed (%s)", AddressText(address).c_str(), std::strerror(errno));
      continue;
    }
    char* answer = nullptr;
    uint32_t seconds = (WspAnswerWait() + 999) / 1000;
    uint32_t n = HttpResponseWait(fd, 0, &answer, 0, seconds ? seconds : 1);
    if (n == 0 || !answer) {
      if (answer) GWfree(answer);
      // A proxy that closed while the request was sent answers nothing;
      // once more on a fresh connection, unless the answer timed out.
      if (attempt == 0 && PeerClosed(fd)) continue;
      WspLog(kTag, "no answer from the proxy");
      return 0;
    }
    *response = answer;
    if (response_length) *response_length = n;
    return 1;
  }
  return 0;
}

int UdpExchange(int fd, const WspSessionRecord& record, uint8_t tid, const WspRequestText& text,
                char** response, uint32_t* response_length) {
  std::string reason;
  std::vector<uint8_t> datagram;
  if (!BuildWspRequestDatagram(text, tid, kWspMaxDatagram, &datagram, &reason)) {
    WspLogFormat(kTag, "request refused: %s", reason.c_str());
    return 0;
  }
  const sockaddr_in gateway = RecordAddress(record);
  // Linux hands an ICMP "port unreachable" only to a connected UDP socket:
  // connected to the gateway, a gateway where nobody listens ends the wait
  // at once instead of after the whole answer wait.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&gateway), sizeof gateway) != 0) {
    WspLogFormat(kTag, "cannot address %s (%s)", AddressText(gateway).c_str(), std::strerror(errno));
    return 0;
  }
  ssize_t sent;
  do {
    sent = send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(datagram.size())) {
    WspLogFormat(kTag, "send to %s failed (%s)", AddressText(gateway).c_str(), std::strerror(errno));
    return 0;
  }
  WspLogFormat(kTag, "sent %s (transaction %u, %zu octets, body %u octets) to %s", text.method.c_str(),
               tid, datagram.size(), text.body_length, AddressText(gateway).c_str());

  std::vector<uint8_t> buffer(kWspMaxDatagram + 1);
  const uint64_t deadline = GetTickCount64ms() + WspAnswerWait();
  for (;;) {
    uint64_t now = GetTickCount64ms();
    if (now >= deadline) break;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // An ICMP "port unreachable" comes back as a refused receive: nobody
      // listens at the gateway's address, so no answer will come.
      WspLogFormat(kTag, "receive failed (%s)", std::strerror(errno));
      return 0;
    }
    if (from_length < sizeof from || from.sin_family != AF_INET ||
        from.sin_addr.s_addr != gateway.sin_addr.s_addr || from.sin_port != gateway.sin_port) {
      WspLogFormat(kTag, "dropped a datagram from %s", AddressText(from).c_str());
      continue;
    }
    if (static_cast<size_t>(n) > kWspMaxDatagram) {
      WspLogFormat(kTag, "dropped a datagram of %zd octets", n);
      continue;
    }
    WspReply reply;
    WspDecodeResult result = ReadWspReply(buffer.data(), static_cast<size_t>(n), &reply);
    if (!result.ok()) {
      WspLogFormat(kTag, "dropped a datagram of %zd octets: %s at offset %u", n,
                   WspDecodeFaultText(result.fault), result.offset);
      continue;
    }
    if (reply.pdu.tid != tid) {
      WspLogFormat(kTag, "dropped a reply for transaction %u (waiting for %u)", reply.pdu.tid, tid);
      continue;
    }
    std::string answer = WspReplyToHttpText(reply);
    WspLogFormat(kTag, "reply: status %u, %u octets of data", WspStatusToHttp(reply.pdu.status),
                 reply.pdu.data.length);
    size_t head = answer.size() - reply.pdu.data.length;
    WspLogText(kTag, answer.data(), head);
    return HandOut(answer.data(), answer.size(), response, response_length);
  }
  WspLogFormat(kTag, "no answer from %s for transaction %u", AddressText(gateway).c_str(), tid);
  return 0;
}

}  // namespace

bool ParseWapGatewayAddress(const char* text, uint8_t* transport, sockaddr_in* address) {
  if (!text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  std::string rest(text);
  uint16_t port = kWspConnectionlessPort;
  *transport = kWspOverUdp;
  if (strncasecmp(rest.c_str(), "http:", 5) == 0) {
    *transport = kWspOverHttp;
    port = 80;
    rest.erase(0, 5);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.erase(slash);
  }
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    std::string digits = rest.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    rest.erase(colon);
  }
  if (rest.empty()) return false;
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  if (inet_pton(AF_INET, rest.c_str(), &address->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(rest.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

void SetWspAnswerWait(uint32_t milliseconds) { g_answer_wait_ms.store(milliseconds); }
uint32_t WspAnswerWait() { return g_answer_wait_ms.load(); }

int WspConnect(int socket, const char* gateway, const char* extra_headers, void* session) {
  WspLogFormat(kTag, "WSPConnect - %s", gateway ? gateway : "");
  if (extra_headers && *extra_headers) WspLogText(kTag, extra_headers, std::strlen(extra_headers));
  if (!session) return 0;
  uint8_t transport = 0;
  sockaddr_in address{};
  if (!ParseWapGatewayAddress(gateway, &transport, &address)) {
    WspLogFormat(kTag, "WSPConnect - the gateway address \"%s\" cannot be read or resolved",
                 gateway ? gateway : "");
    return 0;
  }
  if (transport == kWspOverHttp && !ConnectWithin(socket, address)) {
    WspLogFormat(kTag, "WSPConnect - cannot connect to %s (%s)", AddressText(address).c_str(),
                 std::strerror(errno));
    return 0;
  }
  WspSessionRecord record{};
  std::memcpy(record.mark, kMark, sizeof kMark);
  record.transport = transport;
  record.port = ntohs(address.sin_port);
  record.address = address.sin_addr.s_addr;
  // A fresh transaction id per session, so that a late reply to an earlier
  // session's request on a reused port is not taken for this one's.
  uint8_t tid = 0;
  if (getrandom(&tid, 1, GRND_NONBLOCK) != 1) tid = static_cast<uint8_t>(GetTickCount32());
  record.next_tid = tid;
  std::memcpy(session, &record, sizeof record);
  WspLogFormat(kTag, "WSPConnect - %s %s", transport == kWspOverHttp ? "HTTP proxy" : "WSP gateway",
               AddressText(address).c_str());
  return 1;
}

int WspRequest(int socket, const char* gateway, void* session, const char* request,
               uint32_t request_length, char** response, uint32_t* response_length) {
  if (response) *response = nullptr;
  if (response_length) *response_length = 0;
  if (!response) return 0;
  WspSessionRecord loaded;
  if (!LoadRecord(session, &loaded)) {
    WspLogFormat(kTag, "WSPRequest - %s: no session (WSPConnect first)", gateway ? gateway : "");
    return 0;
  }
  WspSessionRecord* record = &loaded;
  ++record->requests;
  // The next transaction id is taken now, whatever becomes of the request.
  const uint8_t tid = record->next_tid++;
  std::memcpy(session, record, sizeof *record);
  if (!request) {
    WspLog(kTag, "request refused: no request text");
    return 0;
  }
  WspRequestText text;
  std::string reason;
  if (!ParseWspRequestText(request, request_length, &text, &reason)) {
    WspLogFormat(kTag, "request refused: %s", reason.c_str());
    return 0;
  }
  // The header block only: a body may be binary and long.
  WspLogText(kTag, request, text.head_length);
  if (record->transport == kWspOverHttp) {
    // The proxy takes the text as it is, up to the end of its body.
    return HttpExchange(socket, *record, request, text.head_length + text.body_length, response,
                        response_length);
  }
  return UdpExchange(socket, *record, tid, text, response, response_length);
}

void WspDisconnect(int /*socket*/, const char* gateway, void* session) {
  WspSessionRecord record;
  const bool known = LoadRecord(session, &record);
  WspLogFormat(kTag, "WSPDisconnect - %s (%u requests)", gateway ? gateway : "", known ? record.requests : 0);
  // Connectionless WSP keeps no session at the gateway, and the caller
  // closes its socket: only the record is cleared.
  if (known) std::memset(session, 0, sizeof record);
}
