/*
 * Finds a domain's mail servers by sending an MX question over UDP and acting on the reply:
 * records are copied out, an alias is asked again at the same server, and referrals are walked in
 * turn. The last two recurse with a depth one lower, sharing the visited list and the caller's
 * records and count. Result 1 lets the next referral be tried, while 0 and -1 end the walk. The
 * depth must start at zero or more, because recursion stops at exactly zero.
 */
#include "mmsc/connections/mxlookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/debuglog.h"
#include "common/netaddr.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "QueryMXRecord";
constexpr size_t kResponseMax = 2048;
constexpr uint32_t kResendMs = 5000;

// DNS names compare without regard to case, so differently written names must count as the same
// question.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) != CharToLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

uint16_t RandomId() {
  uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
    // The random source cannot fail for two bytes once the system is up;
    // the time still makes a usable identifier should it ever.
    id = static_cast<uint16_t>(SocketClockMs() * 2654435761u >> 7);
  }
  return id;
}

// The address of a server entry "address[:port]" or a host name (port 53).
bool ResolveServer(const std::string& server, sockaddr_in* sa) {
  char host[kMxHostSize] = "";
  int port = 53;
  SplitHostPort(server.c_str(), host, sizeof host, &port);
  if (port <= 0 || port > 65535) port = 53;
  *sa = sockaddr_in{};
  sa->sin_family = AF_INET;
  sa->sin_port = htons(static_cast<uint16_t>(port));
  // The address check works on a copy, so host keeps its original text for the name lookup below.
  char dotted[64] = "";
  CopyBounded(dotted, host, sizeof dotted);
  if (!std::strchr(dotted, '*') && NormalizeIPAddress(dotted, sizeof dotted) &&
      inet_pton(AF_INET, dotted, &sa->sin_addr) == 1) {
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
  sa->sin_addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

// Sends the query and waits for its answer as the lookup does; true with
// the answer in response.
bool Exchange(int sock, const std::vector<uint8_t>& query, uint16_t id, const std::string& domain,
              uint32_t timeout_seconds, std::vector<uint8_t>* response) {
  const uint64_t timeout_ms = static_cast<uint64_t>(timeout_seconds) * 1000;
  // Time of the last datagram received, or of the start. The time-out runs from here, so even a
  // datagram that does not match restarts it.
  uint64_t last = SocketClockMs();
  std::vector<uint8_t> buffer(kResponseMax);
  while (!Runtime.ShutdownRequested.load()) {
    uint64_t now = SocketClockMs();
    if (now - last > timeout_ms) break;
    // A refusal reported here stems from an earlier datagram, so it does not end the exchange at
    // this point.
    if (send(sock, query.data(), query.size(), MSG_NOSIGNAL) < 0 && errno != ECONNREFUSED) return false;
    // With a time-out of 12 seconds and no reply, queries go out at 0, 5 and 10 seconds and the
    // last wait ends at 12,001 ms. The extra millisecond makes the check above true; at exactly
    // 12,000 ms one more query would be sent.
    uint64_t wait_end = std::min(now + kResendMs, last + timeout_ms + 1);
    bool resend = false;
    while (!resend && !Runtime.ShutdownRequested.load()) {
      uint64_t t = SocketClockMs();
      if (t >= wait_end) {
        resend = true;
        break;
      }
      uint64_t left = wait_end - t;
      pollfd p{sock, POLLIN, 0};
      // Waits at most a second at a time so that a shutdown request is noticed soon.
      int r = poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      ssize_t n = recv(sock, buffer.data(), buffer.size(), 0);
      if (n < 0) {
        // An ICMP refusal of a connected socket: nobody listens there.
        if (errno == ECONNREFUSED) return false;
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      last = SocketClockMs();
      MXResponse parsed = ParseMXResponse(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), id, domain);
      if (parsed.matches) {
        response->assign(buffer.begin(), buffer.begin() + n);
        return true;
      }
      wait_end = std::min(wait_end, last + timeout_ms + 1);
    }
  }
  return false;
}

}  // namespace

// ---- Name servers -------------------------------------------------------------------

int GetNameServers(std::vector<std::string>* servers) {
  servers->clear();
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  SplitNameServerList(config->Values.NameServer, servers);
  // The system's file is read only when the configuration names no server; if it cannot be read,
  // the result is 0.
  if (servers->empty()) {
    std::string text;
    if (ReadWholeFile("/etc/resolv.conf", &text)) ParseResolvConf(text, servers);
  }
  return static_cast<int>(servers->size());
}

// ---- Lookups --------------------------------------------------------------------------

int QueryMXRecord(std::vector<std::string>* visited, const std::string& domain, const std::string& server,
                  MXRecord* records, int* count, int depth, uint32_t timeout_seconds) {
  // A server is asked once per name: a CNAME target may still be asked of
  // the server that gave the CNAME, and referral loops end.
  std::string question = server + " " + domain;
  for (const std::string& seen : *visited) {
    if (SameNoCase(seen, question)) return 1;
  }
  // Once the list is full, new questions are still asked but no longer remembered, and the depth
  // alone bounds the recursion.
  if (visited->size() < kMxVisitedMax) visited->push_back(question);

  DebugLogFormat(kTag, "Querying host %s for MX record of %s", server.c_str(), domain.c_str());
  sockaddr_in sa{};
  if (!ResolveServer(server, &sa)) {
    DebugLogFormat(kTag, "Could not resolve name server IP address for %s", server.c_str());
    return 1;
  }
  uint16_t id = RandomId();
  std::vector<uint8_t> query;
  if (!BuildMXQuery(id, domain, &query)) return 1;
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return 1;
  // Connected: the kernel passes on datagrams from the asked server's address
  // and port only.
  std::vector<uint8_t> response;
  bool answered = connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                  Exchange(sock, query, id, domain, timeout_seconds, &response);
  close(sock);
  if (!answered) return 1;

  // Parsed a second time because Exchange hands back only the raw bytes of the matching reply.
  MXResponse parsed = ParseMXResponse(response, id, domain);
  if (parsed.name_error) {
    DebugLogFormat(kTag, "DNS lookup for %s MX record failed!", domain.c_str());
    // Unlike 1, this result also stops the referral loops of the callers further up.
    return -1;
  }
  if (parsed.answer_count != 0) {
    // On entry *count is the room in records, on return the number filled. The room is kept aside
    // because the alias query below needs it again: with room for 5 and 8 records parsed, at most
    // 5 are copied.
    int room = std::min(*count, kMxRecordsMax);
    *count = 0;
    for (const MXRecord& record : parsed.records) {
      if (*count >= room) break;
      records[(*count)++] = record;
      DebugLogFormat(kTag, "MX Result for %s:  %s %u", domain.c_str(), record.Host, record.Preference);
    }
    if (*count > 0) return 0;
    if (!parsed.cname.empty() && depth != 0) {
      *count = room;
      return QueryMXRecord(visited, parsed.cname, server, records, count, depth - 1, timeout_seconds);
    }
    return 1;
  }
  int result = 1;
  for (const std::string& name : parsed.referrals) {
    if (result != 1) break;
    // A server that refers to itself is skipped, and at depth 0 no referral is followed.
    if (SameNoCase(name, server) || depth == 0) continue;
    DebugLogFormat(kTag, "Referral to name server %s", name.c_str());
    result = QueryMXRecord(visited, domain, name, records, count, depth - 1, timeout_seconds);
  }
  return result;
}

int LookupMX(const std::string& domain, const std::string& server, MXRecord* records, int* count, int depth,
             uint32_t timeout_seconds) {
  // The list lives for one lookup, so a later call may ask the same servers again.
  std::vector<std::string> visited;
  return QueryMXRecord(&visited, domain, server, records, count, depth, timeout_seconds);
}
