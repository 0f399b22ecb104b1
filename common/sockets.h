// Connected sockets as every deliverable uses them: plain or through a TLS
// session of the TLS library that the program bound by name.
//
// The utility code cannot call the TLS library itself (each program binds it
// with its own binder, all entries or none), so the program hands the bound
// entries over once at start with SetTlsEntries. Until then, and after a null
// hand-over, TLS counts as not ready: https fetches fail and session
// arguments are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tls/oxeltls.h"

// The TLS library's entries that connections need, as bound by the program.
// sslInitSessionHost may be null (a library without it): clients then check
// only the address they are connected to.
struct TlsEntries {
  TlsSession (*sslInitSession)(int socket, char* message);
  TlsSession (*sslInitSessionHost)(int socket, const char* host_name, char* message);
  void (*sslFreeSession)(TlsSession session);
  int (*sslSend)(TlsSession session, const void* data, int length);
  int (*sslRecv)(TlsSession session, void* buffer, int capacity);
  int (*sslDataPending)(TlsSession session);
};

// Hands the entries over (copied). Called by main after the TLS library was
// bound and sslInitLib succeeded, before any thread uses a connection; null
// turns TLS off. Entries other than sslInitSessionHost must all be set, else
// TLS stays off.
void SetTlsEntries(const TlsEntries* entries);
// 1 when TLS entries were handed over (the program's TLS is ready).
int TlsEntriesReady();

// Client handshake on a connected socket: the server's certificate must name
// host_name (sslInitSessionHost; a library without it checks the connected
// address). Returns the session, or 0 with the reason in message
// (OXELTLS_INIT_MESSAGE_SIZE bytes, cleared by the caller); 0 without TLS.
TlsSession StartTlsClientSession(int sock, const char* host_name, char* message);

// Ends a session through the library (nothing for 0 or without TLS).
void FreeTlsSession(TlsSession session);
// Plaintext bytes already decrypted in the session: 0 for none (also for
// session 0 or without TLS), -1 for an error.
int TlsDataPending(TlsSession session);
// Reads at most capacity bytes: through the session when one is given and
// TLS is ready, else from the socket. Returns the count (0: nothing, or the
// peer closed), -1 on an error.
int ReceiveData(int sock, TlsSession session, void* buffer, int capacity);

// 1 while the peer has not closed: nothing readable, or readable with bytes
// waiting. Readable with nothing waiting, or any error, is 0 (closed).
int IsSocketConnected(int sock);

// Sends length bytes, through the session when one is given and TLS is
// ready, else on the socket (repeating partial sends). Returns 1 when every
// byte went; otherwise writes "Error on send data" (tag "SendData") and
// returns 0.
int SendData(int sock, TlsSession session, const void* data, uint32_t length);
// The same send without the debug line (a web reply's lines go this way).
int SendBytes(int sock, TlsSession session, const void* data, uint32_t length);

// Waits until the socket can be read: 1 at once when the session already
// holds decrypted data, else 1 readable, 0 after seconds without data (or
// when a stop is requested meanwhile), -1 on an error.
int WaitSocketReadable(int sock, TlsSession session, uint32_t seconds);

// The bytes waiting to be read on the socket (FIONREAD); -1 on an error.
int SocketBytesWaiting(int sock);

// Milliseconds of a monotonic clock for the waits on sockets. A peer runs in
// real time, so these waits do not follow the replaceable clock of
// platform/clock.h (a test's fake clock would never let them end).
uint64_t SocketClockMs();
