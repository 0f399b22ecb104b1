// The socket calls of the SMSC client libraries: connecting a socket the
// caller made, sending a whole frame, waiting for bytes, and the test of
// whether a connection is still usable. IPv4, as the gateway's links are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/smscwire/framereader.h"

// Resolves host (a name or dotted address) and connects socket to it and
// port, trying each address in turn. Returns true when connected.
bool ConnectSocketToHost(int socket, const char* host, int port);

// Sends every byte (no SIGPIPE on a closed peer). False on any failure.
bool SendAllBytes(int socket, const void* data, size_t length);

enum class ReadOutcome { Data, Timeout, Closed };
// Waits up to timeout_ms (0: only what is there now) for bytes and appends
// what one read gives to reader. Closed: the peer closed or the socket
// failed.
ReadOutcome ReadIntoFrames(int socket, FrameReader* reader, int timeout_ms);

// False when the socket is not open, has an error pending, or its peer has
// closed it (bytes waiting to be read count as usable).
bool SocketStillUsable(int socket);

// The socket's identity while it is open (its inode): a descriptor number
// that is closed and opened again names another socket. 0 when not a
// socket.
uint64_t SocketIdentity(int socket);

// The peer's dotted address, "0.0.0.0" when there is none.
void SocketPeerAddress(int socket, char* out, size_t size);
