// The MMSC's web ports on the HTTP library's event-loop server
// (http/server.h): the plain and TLS web ports, the port the system chose,
// and the site of messages sent to legacy phones as SMS links. A connection
// holds no thread while it is read; whole requests are answered by workers.
//
// The MMSC's reading rules are options of the library's one reader:
// - keep-alive and pipelining: requests that came together are answered in
//   turn on one connection, blank lines and controls between them passed
//   over; HTTP/1.0 and "Connection: close" end the connection after the
//   reply;
// - a request that is not whole 180 seconds after its last byte (or whose
//   client goes away) is dropped with "Received %u bytes - incomplete HTTP
//   request" and the text read of it (at most 2 KB, secrets masked);
// - Content-Length or chunked bodies, chunk extensions ignored, a trailer
//   read and dropped; a body over the cap (16 MB, or MMSMessageSizeLimit and
//   1 MB when that is larger) is refused with "HTTP/1.1 413 Request Entity
//   Too Large" before it is read (chunked bodies as they come) and the
//   connection closes;
// - broken chunk framing is handed on as received, logged with the
//   offending bytes, and the connection closes after the reply;
// - "Expect: 100-continue" gets "HTTP/1.1 100 Continue" once the header
//   block is in (plain connections; see http/server.h);
// - file replies go in 16384-byte blocks, the header block at the start of
//   the first, the client checked after each.
//
// Requests go to the handler installed (mmscdispatch.h); without one, each
// gets "HTTP/1.1 404 Not Found" with "Content-Length: 0".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "http/request.h"
#include "http/response.h"

enum class MmscWebPort { Web, WebTls, WebDynamic, MmsSms };

// Limits of the web server, taken when it starts (tests shorten them).
struct MmscWebLimits {
  // A request not whole this long after its last byte is dropped.
  uint32_t IdleSeconds = 180;
  // The longest a single request may take from its first byte: long enough
  // for a large message over a slow link, short enough that a client
  // sending a byte now and then cannot keep it open for good.
  uint32_t RequestSeconds = 3600;
  // Phones come through a few proxies, so an address is not capped.
  uint32_t MaxConnectionsPerAddress = 0;
  uint32_t Loops = 4;
  uint32_t Workers = 16;
  uint32_t HandshakeWorkers = 2;
};
extern MmscWebLimits MmscWebServerLimits;

// The largest request body taken: 16 MB, or the message size limit (bytes,
// 0 for none) and 1 MB when that is larger.
uint64_t MmscRequestBodyCap(uint64_t message_size_limit);

// Answers one whole request that came on the given port.
using MmscRequestHandler = std::function<void(HttpRequest& request, HttpResponse& reply, MmscWebPort port)>;
// Installs the request dispatch; empty for the bare 404.
void SetMmscRequestHandler(MmscRequestHandler handler);

// Takes a listening socket into the web server (started with the first
// one, on the limits above and the start settings). The socket stays the
// caller's to close, after StopMmscWebServer. Returns 1 when it is watched.
int AddMmscWebListener(int listen_socket, MmscWebPort port);
// Gives a listening socket back: no new connection is taken from it (those
// open go on) and the caller may close it. Returns 1 when it was watched.
int RemoveMmscWebListener(int listen_socket);

// Ends the web server: its loops and workers end and every connection
// closes. A later AddMmscWebListener starts a new one.
void StopMmscWebServer();

// Makes the server look at its deadlines now (after a test's clock moved).
void WakeMmscWebServer();

// Connections open now (0 when the server is not running).
size_t OpenMmscWebConnections();

// The text of a request for the debug log: at most max_bytes of it, the
// Authorization header, "/user=password" in the request line and password
// parameters masked.
std::string MaskedRequestText(const std::string& text, size_t max_bytes);
