/* The TLS library (liboxeltls.so): server sessions with the gateway's own
 * certificate, and client sessions that check the server they talk to.
 *
 * Every program binds these entries by name (all of them or none). A session
 * is a 32-bit handle; 0 means none. Sessions ride on a connected socket that
 * the caller owns: the library reads and writes it but never closes it, not
 * even after a failed handshake, so the caller's close is the only one.
 *
 * Calling order: sslInitLib once, then sslServerCertExists; per connection one
 * handshake entry, then sslSend, sslRecv and sslDataPending from the thread
 * that owns the connection, then sslFreeSession exactly once before the socket
 * is closed. sslFreeSession may come from another thread (a keep-alive pool
 * emptied at shutdown); a handle that was freed is refused afterwards.
 *
 * Where things live: the server certificate is TLS/SERVER.CRT in the data
 * folder (PEM, the certificate followed by any intermediate certificates),
 * its key TLS/SERVER.KEY (PEM, not encrypted). Clients trust the system's
 * trust store (OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR
 * override); an operator with a private authority adds it there.
 */
#ifndef OXEL_PLATFORM_TLS_OXELTLS_H
#define OXEL_PLATFORM_TLS_OXELTLS_H

#include <stdint.h>

#ifndef OXEL_EXPORT
#define OXEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A TLS session handle; 0 means none. */
typedef uint32_t TlsSession;

/* Room the callers give the message buffers of the handshake entries. */
#define OXELTLS_ACCEPT_MESSAGE_SIZE 2048
#define OXELTLS_INIT_MESSAGE_SIZE 500

/* Makes TLS usable: non-zero on success. Safe to call more than once. */
OXEL_EXPORT int sslInitLib(void);
/* Frees every session and the library's contexts. */
OXEL_EXPORT int sslTermLib(void);

/* Non-zero when a server certificate and its matching key are installed and
 * load. Read again when the files change, so a renewed certificate is taken
 * up by the next accepted connection. */
OXEL_EXPORT int sslServerCertExists(void);
/* Non-zero when the installed server certificate chains to an authority of
 * the trust store (zero for a self-signed one). */
OXEL_EXPORT int sslSignedCertExists(void);
/* Makes a new key and a self-signed server certificate for host_name (the
 * machine's host name when NULL or empty), valid for one year. Never
 * replaces an installed certificate. Non-zero on success. */
OXEL_EXPORT int sslGenerateCertificate(const char* host_name);

/* Server side handshake on an accepted socket. Returns the session, or 0 with
 * the reason in message (OXELTLS_ACCEPT_MESSAGE_SIZE bytes). */
OXEL_EXPORT TlsSession sslAcceptSession(int socket, char* message);

/* Client side handshake on a connected socket. The server's certificate chain
 * is checked against the trust store and must name host_name (a DNS name, or
 * an IPv4/IPv6 address in text form, matched against the certificate's
 * addresses); host_name is also sent as the server name indication. Returns
 * the session (message may hold a note), or 0 with the reason in message
 * (OXELTLS_INIT_MESSAGE_SIZE bytes, cleared by the caller). */
OXEL_EXPORT TlsSession sslInitSessionHost(int socket, const char* host_name, char* message);

/* Client side handshake where the caller has no host name: the certificate
 * must chain to the trust store and name the address the socket is connected
 * to. Callers that connected to a host name use sslInitSessionHost. */
OXEL_EXPORT TlsSession sslInitSession(int socket, char* message);

/* Sends length bytes; returns the bytes taken (length on success), -1 on an
 * error or an unknown session. */
OXEL_EXPORT int sslSend(TlsSession session, const void* data, int length);

/* Reads at most capacity bytes of plaintext. Returns the count; 0 when the
 * peer ended the session or only protocol records (no data) had arrived;
 * -1 on an error or an unknown session. When the peer ends the session the
 * library answers with its own closing alert at once, so a peer that waits
 * for it closes the connection. */
OXEL_EXPORT int sslRecv(TlsSession session, void* buffer, int capacity);

/* Plaintext bytes already decrypted and waiting in the session; 0 for none,
 * -1 for an unknown session. */
OXEL_EXPORT int sslDataPending(TlsSession session);

/* Ends the session (a close_notify to the peer, without waiting) and frees
 * it. The socket stays open for the caller to close. */
OXEL_EXPORT void sslFreeSession(TlsSession session);

#ifdef __cplusplus
}
#endif

#endif
