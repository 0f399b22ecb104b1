// The MMSC's listening sockets. Each listener is a thread of the thread
// convention that binds its port, retrying every 5 seconds while another
// program holds it (one error alert at the first failure, the port-in-use
// byte of the shared memory set meanwhile), then serves it:
// - ThreadListenForConnections: WebPort (0 is 8080), bytes 1 / 2. At its
//   first failed bind it also starts ThreadListenForConnectionsDynamic once,
//   so that the MMSC stays reachable on a port the system chooses (written
//   to WebPortDynamic of MMSC.INI).
// - ThreadListenForSSLConnections: WebPortSSL, bytes 1 / 2; ends when the
//   port is 0.
// - ThreadListenSMTPIn: SMTPPort (0 is 25), bytes 3 / 4.
// - ThreadListenPOP3In: POP3Port, waits while it is 0 or empty and starts
//   as soon as the current configuration names one.
// The web ports are read by the web server (mmscweb.h); the SMTP and POP3
// ports by an accept loop on poll that starts a thread per connection:
// the SMTP server's (smtpserver.h) and the POP3 server's (pop3server.h).
//
// StopMmscListeners wakes every wait (shutdown(2) on the sockets, an event
// for the retry pauses), ends the web server and closes the web sockets.
#pragma once

#include <cstdint>

#include "mmsc/core/mmscservice.h"

// Shared-memory bytes of the listeners.
inline constexpr int kMmscShmWebListening = 1;
inline constexpr int kMmscShmWebPortInUse = 2;
inline constexpr int kMmscShmSmtpListening = 3;
inline constexpr int kMmscShmSmtpPortInUse = 4;

// The IPv4 address to bind (network order): [MMSC] IPAddress of the
// current configuration when the host has that address, else 0 (any).
uint32_t GetLocalBindAddress();
// Binds sock to that address and port (host order); the bind's result.
int BindLocalAddress(int sock, uint16_t port);

// Starts the listeners that main starts: the web listener when ports.WebPort
// is not 0, the TLS one when ports.WebPortSSL is not 0, the dynamic one when
// WebPort is 0, SMTP always, POP3 always. shm is the MMSC's block (its
// bytes 1 to 4 are set), mmsc_ini the file that gets WebPortDynamic.
void StartMmscListeners(const MmscPorts& ports, volatile uint8_t* shm, const char* mmsc_ini);

// Waits until the web, TLS web and SMTP listeners made their first bind
// attempt, at most ms milliseconds (woken by the attempts).
void WaitForMmscListeners(uint32_t ms);

// A pause of a listener's or a connection's thread (retry pauses, the
// pause after a failed login) that a stop of the listeners or of the
// program ends at once; true when a stop came meanwhile.
bool PauseUnlessStopped(uint32_t ms);

// The port the listener listens on now, 0 when it does not.
enum class MmscListener { Web, WebTls, WebDynamic, Smtp, Pop3 };
uint16_t MmscListeningPort(MmscListener listener);

// The MMS-as-SMS web site of an SMS route: its already listening socket is
// read by the web server; the route keeps it and closes it after
// StopMmscListeners or EndListenForConnectionsMMSSMS. Returns 1 when it is
// served.
int ThreadListenForConnectionsMMSSMS(int listen_socket);
// Ends the serving of that socket (the route then closes it, for example
// when its port changed).
void EndListenForConnectionsMMSSMS(int listen_socket);

// Ends every listener and the web server (see above). Call after
// ShutdownRequested is set, before waiting for the threads.
void StopMmscListeners();
