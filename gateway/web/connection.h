// Bytes over one web connection: on the socket itself, or through the TLS
// session of the TLS library (oxeltls, bound by the gateway's binder) when
// the connection has one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tls/oxeltls.h"

// Sends every byte (repeating partial sends on a plain socket). Returns 1
// when all went, 0 otherwise; nothing is logged.
int ConnectionSend(int sock, TlsSession session, const void* data, size_t length);

// Reads at most capacity bytes. Returns the count (0: nothing this time, or
// the peer closed), -1 on an error.
int ConnectionReceive(int sock, TlsSession session, void* buffer, int capacity);

// Plaintext bytes the session has decrypted already (0 without a session,
// -1 for an error).
int ConnectionTlsPending(TlsSession session);

// Waits until the connection can be read: 1 at once when the session holds
// decrypted data, else 1 readable, 0 when deadline_ms (ConnectionClockMs)
// passes or a stop is requested, -1 on an error.
int WaitConnectionReadable(int sock, TlsSession session, uint64_t deadline_ms);

// Milliseconds of a monotonic clock for the waits on connections. A peer
// runs in real time, so these waits do not follow the replaceable clock of
// platform/clock.h.
uint64_t ConnectionClockMs();
