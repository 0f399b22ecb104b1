// The gateway's web server: the plain and TLS web ports on the HTTP
// library's event-loop server (http/server.h). A connection holds no thread
// while it is read; each whole request is answered on a worker thread by the
// web request handler, the front end of the web interface, and the
// connection closes after the reply (HTTP/1.0, no keep-alive, no
// pipelining).
//
// Main opens the listening sockets and hands each to StartWebAcceptLoop. The
// event loops are described as "ThreadListenForConnections" in the thread
// table and each worker as "InternalProcessConnection"; a TLS connection's
// handshake runs through oxeltls on a handshake worker, a failure logged under
// "ThreadProcessSSLConnection" with the library's reason and the connection
// closed with nothing sent.
#pragma once

#include <cstdint>

#include "http/request.h"
#include "http/response.h"

// One request as the handler sees it.
struct WebRequest {
  HttpResponse* Reply;       // the reply, sent whole when the handler returns
  bool Secure;               // it came through the TLS port
  char ClientAddress[16];    // the peer's dotted IPv4 address
  uint16_t ClientPort;       // and its port
  // The request text (a GWmalloc block with a NUL after RequestLength
  // bytes): the header block and the body (request.h). A handler may replace
  // the block (ParseMultipart grows it); whatever block is here is freed
  // when the request is done.
  char* Request;
  uint32_t RequestLength;
  HttpRequest* Parsed;  // the same request, read into its parts
};

// The front end: answers one request (an empty reply closes the connection
// with nothing sent) and returns.
using WebRequestHandler = void (*)(WebRequest* request);

// Installs the front end, or null for none: then every request gets
// "HTTP/1.0 404 Not Found". Set by main before the ports open (tests may
// change it between requests).
void SetWebRequestHandler(WebRequestHandler handler);

// Limits of the web ports, read when the server starts. The gateway runs on
// the defaults; tests shorten them.
struct WebServerLimits {
  // A connection closes when nothing arrives for this long, and a request
  // that is not whole this long after its first byte.
  uint32_t IdleSeconds = 180;
  uint32_t RequestSeconds = 180;
  // A request body may hold this many bytes; a larger one is refused with an
  // error page before it is read.
  uint32_t MaxBodyBytes = 16u * 1024 * 1024;
  // The header block may hold this many bytes.
  uint32_t MaxHeaderBytes = 64u * 1024;
  // Connections one client address may hold open at once; more are closed
  // at once.
  uint32_t MaxConnectionsPerAddress = 1024;
  // Event loops that read the connections, and worker threads that answer
  // requests.
  uint32_t Loops = 2;
  uint32_t Workers = 16;
  // Threads that run TLS handshakes.
  uint32_t HandshakeWorkers = 2;
};
extern WebServerLimits WebLimits;

// Takes a listening socket into the web server (started with the first
// one); tls for the TLS web port. The socket stays main's to close. Returns
// 1 when the server watches it.
int StartWebAcceptLoop(int listen_socket, bool tls);

// Ends the web server: its loop and workers end and every open connection
// is closed. Main calls it at shutdown before it closes the listening
// sockets; a later StartWebAcceptLoop starts a new server.
void StopWebServer();

// Connections the web server holds open now (0 when it is not running).
size_t OpenWebConnections();
