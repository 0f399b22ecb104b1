// The gateway's listening sockets and its named shared memory block
// GatewaySharedMemory, whose bytes 1 to 4 tell outside readers (and the
// status page) how the listeners came up, and whose byte 0 any program of
// the group may set to stop the gateway.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/core/settings.h"

// Bytes of GatewaySharedMemory.
inline constexpr size_t kShmStopRequest = 0;     // non-zero: the main loop ends
inline constexpr size_t kShmWebSettled = 1;      // 1 once the web sockets are settled
inline constexpr size_t kShmWebPortFailed = 2;   // 1 when the web port could not be opened
inline constexpr size_t kShmSmppListening = 3;   // 1 when an SMPP server port listens
inline constexpr size_t kShmSmppPortFailed = 4;  // 1 when an SMPP server port could not be opened

// The sockets main owns; -1 while not open.
struct GatewaySockets {
  int Web = -1;
  int WebSSL = -1;
  int Smpp = -1;
  int SmppSSL = -1;
};

// The texts of one listener's failures.
struct ListenerTexts {
  const char* CreateError;  // the socket cannot be made
  const char* BindError;    // "... %lu ..." with the error code
  const char* ListenError;  // the same
};

// A listening TCP socket on address (network order; 0 = any) and port, with
// SO_REUSEADDR so a restart does not wait for the old connections' TIME_WAIT,
// and a backlog of 100. A failure is logged under "main" with the matching
// text and gives -1 (the socket is closed gracefully).
int OpenListeningSocket(uint32_t address, uint16_t port, const ListenerTexts& texts);

// The port a socket is bound to (0 when it cannot be asked).
uint16_t BoundPort(int sock);

// How phase 9 ended.
enum ListenerOutcome {
  ListenersOpen = 0,     // go on
  ListenersFatal = 1,    // no web port: the caller waits and exits with -1
};

// Opens the sockets of the ports in settings (0 = none): web and SSL web,
// then SMPP and SMPP over TLS, setting bytes 1 to 4 of shm, logging each
// listener and raising the port-failure alerts (the web port's through the
// daily marker SOCKET.ERR). A web port that cannot be opened (or an SSL web
// port without a plain one) is fatal; an SMPP port is not.
ListenerOutcome OpenGatewayListeners(const GatewaySettings& settings, uint8_t* shm, GatewaySockets* sockets);

// "%s service started." followed, for each open socket, by "  Using web port
// %u.", "  Using web SSL port %u.", "  Using SMPP port %u." or "  Using SMPP
// SSL port %u." with the port the socket is bound to.
void FormatStartMessage(const GatewaySettings& settings, const GatewaySockets& sockets, char* out,
                        size_t out_size);

// Closes the open listening sockets in the order web, SSL web, SMPP, SMPP
// SSL.
void CloseGatewayListeners(GatewaySockets* sockets);
