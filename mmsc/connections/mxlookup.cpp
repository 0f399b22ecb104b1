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
constexpr uint16_t kTypeMX = 15;
constexpr uint16_t kTypeCNAME = 5;
constexpr size_t kResponseMax = 2048;
constexpr uint32_t kResendMs = 5000;
constexpr size_t kNameMax = 255;
// A name follows at most this many compression pointers.
constexpr int kPointerHopsMax = 64;

uint16_t Get16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) != CharToLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view WithoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// Skips one resource record; false when it reaches past the data.
bool SkipRecord(std::span<const uint8_t> d, size_t* at, uint16_t* type, uint16_t* rdlength, size_t* rdata) {
  std::string ignored;
  size_t next = 0;
  if (!ReadDnsName(d, *at, &ignored, &next)) return false;
  if (next + 10 > d.size()) return false;
  *type = Get16(d, next);
  *rdlength = Get16(d, next + 8);
  *rdata = next + 10;
  if (*rdata + *rdlength > d.size()) return false;
  *at = *rdata + *rdlength;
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
  uint64_t last = SocketClockMs();
  std::vector<uint8_t> buffer(kResponseMax);
  while (!Runtime.ShutdownRequested.load()) {
    uint64_t now = SocketClockMs();
    if (now - last > timeout_ms) break;
    if (send(sock, query.data(), query.size(), MSG_NOSIGNAL) < 0 && errno != ECONNREFUSED) return false;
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

void SplitNameServerList(std::string_view value, std::vector<std::string>* servers) {
  size_t pos = 0;
  while (pos < value.size()) {
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    if (pos >= value.size()) break;
    size_t comma = value.find(',', pos);
    size_t end = comma;
    if (end == std::string_view::npos) {
      end = value.find_first_of(" \t", pos);
      if (end == std::string_view::npos) end = value.size();
    }
    std::string_view entry = value.substr(pos, end - pos);
    while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= ' ') entry.remove_suffix(1);
    if (!entry.empty()) servers->emplace_back(entry);
    pos = end + 1;
  }
}

void ParseResolvConf(std::string_view text, std::vector<std::string>* servers) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.size() < 11 || line.compare(0, 10, "nameserver") != 0 || (line[10] != ' ' && line[10] != '\t')) {
      continue;
    }
    line.remove_prefix(11);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    size_t stop = line.find_first_of(" \t\r#;");
    line = line.substr(0, stop);
    if (!line.empty()) servers->emplace_back(line);
  }
}

int GetNameServers(std::vector<std::string>* servers) {
  servers->clear();
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  SplitNameServerList(config->Values.NameServer, servers);
  if (servers->empty()) {
    std::string text;
    if (ReadWholeFile("/etc/resolv.conf", &text)) ParseResolvConf(text, servers);
  }
  return static_cast<int>(servers->size());
}

// ---- The wire form --------------------------------------------------------------------

bool BuildMXQuery(uint16_t id, std::string_view domain, std::vector<uint8_t>* out) {
  out->clear();
  domain = WithoutFinalDot(domain);
  if (domain.empty() || domain.size() > 253) return false;
  const uint8_t header[12] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  out->assign(header, header + sizeof header);
  size_t pos = 0;
  while (pos <= domain.size()) {
    size_t dot = domain.find('.', pos);
    if (dot == std::string_view::npos) dot = domain.size();
    size_t len = dot - pos;
    if (len == 0 || len > 63) {
      out->clear();
      return false;
    }
    out->push_back(static_cast<uint8_t>(len));
    out->insert(out->end(), domain.begin() + pos, domain.begin() + dot);
    pos = dot + 1;
  }
  const uint8_t tail[5] = {0, 0, kTypeMX, 0, 1};
  out->insert(out->end(), tail, tail + sizeof tail);
  return true;
}

bool ReadDnsName(std::span<const uint8_t> data, size_t offset, std::string* name, size_t* next) {
  name->clear();
  size_t at = offset;
  bool jumped = false;
  int hops = 0;
  for (;;) {
    if (at >= data.size()) return false;
    uint8_t len = data[at];
    if (len == 0) {
      if (!jumped) *next = at + 1;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {
      if (at + 1 >= data.size()) return false;
      if (++hops > kPointerHopsMax) return false;
      if (!jumped) *next = at + 2;
      jumped = true;
      at = static_cast<size_t>(((len & 0x3F) << 8) | data[at + 1]);
      continue;
    }
    if ((len & 0xC0) != 0) return false;  // the reserved label kinds
    if (at + 1 + len > data.size()) return false;
    if (!name->empty() && name->size() < kNameMax) *name += '.';
    for (size_t i = 0; i < len && name->size() < kNameMax; ++i) *name += static_cast<char>(data[at + 1 + i]);
    at += 1 + len;
  }
}

MXResponse ParseMXResponse(std::span<const uint8_t> d, uint16_t id, std::string_view domain) {
  MXResponse r;
  if (d.size() < 12 || Get16(d, 0) != id) return r;
  uint16_t flags = Get16(d, 2);
  if ((flags & 0x8000) == 0) return r;  // a query, not a response
  uint16_t questions = Get16(d, 4);
  r.answer_count = Get16(d, 6);
  r.authority_count = Get16(d, 8);
  if (questions != 1) return r;
  // The question must be the one asked.
  std::string qname;
  size_t at = 0;
  if (!ReadDnsName(d, 12, &qname, &at) || at + 4 > d.size()) return r;
  if (!SameNoCase(qname, WithoutFinalDot(domain)) || Get16(d, at) != kTypeMX || Get16(d, at + 2) != 1) return r;
  at += 4;
  r.matches = true;
  r.name_error = (flags & 0x8403) == 0x8403;
  if (r.name_error) return r;

  if (r.answer_count != 0) {
    for (uint16_t i = 0; i < r.answer_count; ++i) {
      uint16_t type = 0, rdlength = 0;
      size_t rdata = 0;
      if (!SkipRecord(d, &at, &type, &rdlength, &rdata)) break;
      if (type == kTypeMX && r.records.size() < static_cast<size_t>(kMxRecordsMax)) {
        if (rdlength < 3) continue;
        std::string host;
        size_t ignored = 0;
        if (!ReadDnsName(d.subspan(0, rdata + rdlength), rdata + 2, &host, &ignored)) continue;
        if (host.empty()) continue;
        MXRecord record{};
        record.Preference = Get16(d, rdata);
        CopyBounded(record.Host, host.c_str(), sizeof record.Host);
        r.records.push_back(record);
      } else if (type == kTypeCNAME && r.records.empty()) {
        std::string target;
        size_t ignored = 0;
        if (ReadDnsName(d.subspan(0, rdata + rdlength), rdata, &target, &ignored)) r.cname = target;
      }
    }
    std::stable_sort(r.records.begin(), r.records.end(),
                     [](const MXRecord& a, const MXRecord& b) { return a.Preference < b.Preference; });
    return r;
  }
  if (r.authority_count != 0) {
    for (uint16_t i = 0; i < r.authority_count; ++i) {
      uint16_t type = 0, rdlength = 0;
      size_t rdata = 0;
      if (!SkipRecord(d, &at, &type, &rdlength, &rdata)) break;
      std::string name;
      size_t ignored = 0;
      if (rdlength > 0 && ReadDnsName(d.subspan(0, rdata + rdlength), rdata, &name, &ignored) && !name.empty()) {
        r.referrals.push_back(name);
      }
    }
  }
  return r;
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

  MXResponse parsed = ParseMXResponse(response, id, domain);
  if (parsed.name_error) {
    DebugLogFormat(kTag, "DNS lookup for %s MX record failed!", domain.c_str());
    return -1;
  }
  if (parsed.answer_count != 0) {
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
    if (SameNoCase(name, server) || depth == 0) continue;
    DebugLogFormat(kTag, "Referral to name server %s", name.c_str());
    result = QueryMXRecord(visited, domain, name, records, count, depth - 1, timeout_seconds);
  }
  return result;
}

int LookupMX(const std::string& domain, const std::string& server, MXRecord* records, int* count, int depth,
             uint32_t timeout_seconds) {
  std::vector<std::string> visited;
  return QueryMXRecord(&visited, domain, server, records, count, depth, timeout_seconds);
}
