// The gateway's web server: the accept loops of the plain and TLS web ports
// and the connection thread, which reads exactly one request, has it
// answered and closes the connection (HTTP/1.0, no keep-alive, no
// pipelining).
//
// Main opens the listening sockets and starts one accept loop per socket
// (StartWebAcceptLoop). Each accepted connection gets a thread of its own
// (described as "InternalProcessConnection" in the thread table); on the TLS
// port the thread first runs the TLS handshake through oxeltls. The request
// is then handed to the web request handler, the front end of the web
// interface, which sends the reply.
#pragma once

#include <cstdint>

#include "platform/tls/oxeltls.h"

// One request as the connection thread read it.
struct WebRequest {
  int Socket;
  TlsSession Session;        // 0 on the plain port
  char ClientAddress[16];    // the peer's dotted IPv4 address
  // The request text (a GWmalloc block with a NUL after RequestLength
  // bytes). A handler may replace the block (ParseMultipart grows it); the
  // connection thread frees whatever block is here when the request is done.
  char* Request;
  uint32_t RequestLength;
};

// The front end: answers one request (every path sends its reply, or
// nothing when the request is dropped) and returns. Runs on the connection
// thread; the connection is closed after it returns.
using WebRequestHandler = void (*)(WebRequest* request);

// Installs the front end, or null for none: then every request gets
// "HTTP/1.0 404 Not Found". Set by main before the accept loops start (tests
// may change it between connections).
void SetWebRequestHandler(WebRequestHandler handler);

// The accept loops, each run on a thread of its own with its listening
// socket: while no stop is requested, wait up to 30 seconds for a connection,
// accept it and start its connection thread. A failed accept is passed over;
// a connection whose thread cannot be started is logged ("Error starting
// thread") and closed. The loop ends at a stop request, when the socket
// fails or stops listening (shutdown(SHUT_RDWR) on it ends the loop at once),
// and never closes the listening socket itself (main does).
void ThreadListenForConnections(int listen_socket);
void ThreadListenForSSLConnections(int listen_socket);

// Starts the accept loop of a listening socket on a thread of its own
// ("ThreadListenForConnections", or for the TLS port
// "ThreadLsitenForSSLConnections" as the thread table has always spelt it).
// Returns 1 when the thread started.
int StartWebAcceptLoop(int listen_socket, bool tls);

// The connection thread's work for a plain connection, and for a TLS one
// (handshake first: a failure is logged under "ThreadProcessSSLConnection"
// with the library's reason, and the connection is closed with nothing
// sent).
void ThreadProcessPlainConnection(int sock);
void ThreadProcessSSLConnection(int sock);

// One connection from its first byte to its close: reads the request
// (ProcessRead), hands it to the web request handler, frees it, ends the TLS
// session and closes the socket. A request that could not be read is
// dropped without a reply and the connection closed at once; a request larger
// than RequestLimits.MaxRequestBytes gets an error page. Takes ownership of
// the socket and the session.
void InternalProcessConnection(int sock, TlsSession session);
