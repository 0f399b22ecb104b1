// The gateway's SMPP server: client accounts with SMPP login bind to the
// SMPPPort (and, with a server certificate, the SMPPPortSSL) listening
// socket, submit messages into the outbound queue and, when bound as
// receiver or transceiver, get the messages and receipts queued for their
// account delivered as deliver_sm.
//
// Each listening socket has an accept loop that waits on the socket and on
// the server's stop event; each accepted connection gets a session thread
// that runs through the SMPP library's server functions: wait for the bind
// (120 s), check the account, answer, then serve until the client unbinds,
// the connection drops, it is idle too long, the account changes or the
// gateway stops. At most kMaxWaitingForBind connections wait for their bind
// at once; more are closed at once. StopSmppServer wakes the accept loops
// and shuts down the session sockets, so every thread ends promptly.
//
// A bound session is marked by the file
// SMPPData/ActiveUsers/<peer>-<port>-<S|R|T>-<account>.FLG of the private
// data folder, on which it holds an exclusive flock: the lock, not the file,
// says that the session is live. The file is deleted when the session ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GatewaySettings;
struct GatewaySockets;

// Connections that may wait for their bind at once.
inline constexpr int kMaxWaitingForBind = 64;
// Seconds a connection may take to bind.
inline constexpr int kBindWaitSeconds = 120;
// Default sessions per account.
inline constexpr uint32_t kDefaultMaxConnectionsPerUser = 4;

// Hands the receive and activity callbacks to the SMPP library (when it is
// bound). Main calls it once, before the accept loops start.
void InstallSmppServer();

// Starts the accept loops of the open SMPP sockets (TLS only when the TLS
// library is ready). Returns 0 when a loop could not be started (its socket
// is then closed).
int StartSmppServer(const GatewaySettings& settings, GatewaySockets* sockets);

// Wakes the accept loops and shuts the session sockets down; the threads end
// by themselves (the shutdown waits for them).
void StopSmppServer();

// ---- Rules of the sessions (exposed for the tests) ------------------------

// An account's ThrottleSpeed: "messages[ / seconds[ / connections]]",
// decimal, read only when it starts with a digit; spaces may precede the
// first "/". With messages not 0 the submit interval becomes seconds (1 when
// missing or 0) x 1000 / messages milliseconds; a non-zero third number
// replaces the maximum of sessions. Returns 1 when it was read (the outputs
// are left as they are otherwise, and where it names nothing).
int ParseThrottleSpeed(const char* text, uint32_t* interval_ms, uint32_t* max_connections);

// Seconds a refused login waits before its answer, after `failures`
// refusals in a row from the same address (the latest included): the
// smaller of failures and 100, plus 5.
uint32_t LoginFailureDelaySeconds(uint32_t failures);

// The per-address count of refused logins in a row: a refusal adds 1 and
// returns the new count; an accepted login from that address clears it.
// Addresses with no refusals are not kept.
uint32_t NoteLoginRefused(const char* peer_address);
void NoteLoginAccepted(const char* peer_address);

// The marker file name of a bound session: peer address, "-", port, "-",
// "S" (transmitter), "R" (receiver) or "T" (transceiver), "-", account,
// ".FLG", every part made safe for a file name.
std::string SmppClientMarkerName(const char* peer_address, unsigned port, uint32_t bind_command,
                                 const char* account);

// The items of a submit's extra parameters that the server keeps.
struct SubmitExtras {
  std::string ServiceType;
  std::string Validity;
  std::string SMSCRouteInfo;
  std::string SMPPOptions;  // "SMPPOption_name=value" items joined by "; "
};
// Reads the "; "-separated items: each item is one key and its value up to
// the next ";". option_defined tells whether [SMPPOptions] defines a name;
// other SMPPOption_ items are dropped. A route-to-local-user item is never
// taken from a client.
void ReadSubmitExtras(const char* extra, bool (*option_defined)(const char* name), SubmitExtras* out);

// The options text of a deliver_sm for a queued message: its SMPPOptions,
// then "ServiceType=" and "SMSCRouteInfo=" (the route name of the link that
// received it) when set, joined by "; ", at most 749 characters.
std::string DeliverOptionsText(const char* smpp_options, const char* service_type, const char* route_name);
