// Connecting a client socket (made by the caller) to an SMSC by address or
// by name.
#pragma once

#include <netinet/in.h>

#include "smpp/oxellink.h"

// The longest host text taken; the rest is cut.
inline constexpr size_t kSmppHostMax = 249;

// Connects socket to host and port. host: a dotted IPv4 address, connected
// once, or a name whose addresses are tried in turn from the one at (tick
// count mod their number), each once, until one connects. A '#' followed
// only by digits (or by nothing) ends the host text: link names carry such
// a suffix to tell instances of one SMSC apart. Every failed address writes
// "Connection to server %s (%s:%d) failed", a connection "Connected to %s
// (%s:%d)", both under "ConnectToServer" and always on standard error.
// Returns 0 when connected, else 1 (also for a name that does not resolve).
int ConnectToServer(SmppSocket socket, const char* host, int port);

// The round robin of ConnectToServer over count resolved addresses.
int ConnectToAddresses(SmppSocket socket, const char* host, const in_addr* addresses, int count,
                       int port);

// The host text of a link as ConnectToServer uses it: at most kSmppHostMax
// characters, cut at a '#' that only digits follow.
void SmppHostName(const char* host, char* out, size_t size);
