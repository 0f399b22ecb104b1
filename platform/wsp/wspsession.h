// The exchange with a WAP gateway on the caller's socket: connectionless WSP
// over UDP (one Get or Post datagram, one Reply datagram back), or HTTP over
// TCP when the gateway's address starts with "http:" (the gateway is then an
// HTTP proxy that takes the request text as it is).
#pragma once

#include <netinet/in.h>

#include <cstdint>

// What WSPConnect keeps in the caller's session record. It fits the
// smallest record a caller gives (100 octets).
struct WspSessionRecord {
  char mark[8];          // "OXELWSP" and its NUL once filled
  uint8_t transport;     // kWspOverUdp or kWspOverHttp
  uint8_t next_tid;      // transaction id of the next request
  uint16_t port;         // the gateway's port, host order
  uint32_t address;      // the gateway's IPv4 address, network order
  uint32_t requests;     // requests made in this session
};
static_assert(sizeof(WspSessionRecord) <= 100, "the session record fits the callers' 100 octets");

inline constexpr uint8_t kWspOverUdp = 1;
inline constexpr uint8_t kWspOverHttp = 2;
inline constexpr uint16_t kWspConnectionlessPort = 9200;

// The gateway address read: "host" or "host:port" (UDP, port 9200 when none)
// or "http://host[:port][/...]" (TCP, port 80 when none). The host is an
// IPv4 address or a name resolved to one. False when it cannot be read or
// resolved.
bool ParseWapGatewayAddress(const char* text, uint8_t* transport, sockaddr_in* address);

// How long a request waits for its answer (the library's value; tests
// shorten it). In milliseconds.
void SetWspAnswerWait(uint32_t milliseconds);
uint32_t WspAnswerWait();

// The largest answer read over HTTP: a WAP gateway hands a phone no more.
inline constexpr uint32_t kWspMaxHttpAnswer = 16u * 1024 * 1024;
// The largest connectionless datagram (the UDP payload over IPv4).
inline constexpr uint32_t kWspMaxDatagram = 65507;

int WspConnect(int socket, const char* gateway, const char* extra_headers, void* session);
int WspRequest(int socket, const char* gateway, void* session, const char* request,
               uint32_t request_length, char** response, uint32_t* response_length);
void WspDisconnect(int socket, const char* gateway, void* session);
