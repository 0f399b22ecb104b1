/*
 * Binds the HTTP library's event-loop server to the gateway's one web request callback. The first
 * StartWebAcceptLoop copies WebLimits, installs the hooks and starts the server; later calls add
 * their listener to it. A whole request reaches AnswerRequest, which packs it into a WebRequest
 * for the installed handler, while a request the reader refused goes to RefuseRequest for an error
 * page. g_server_mutex guards the server pointer; the handler is an atomic instead, so workers
 * load it without that lock.
 */
#include "gateway/web/webserver.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "store/binders.h"
#include "gateway/web/replies.h"
#include "gateway/web/request.h"
#include "http/server.h"

WebServerLimits WebLimits;

namespace {

constexpr char kConnectionTag[] = "ThreadProcessConnection";
constexpr char kLoopDescription[] = "ThreadListenForConnections";
constexpr char kWorkerDescription[] = "InternalProcessConnection";

// Loaded once per request, so a change takes effect with the next request and leaves one under way
// alone.
std::atomic<WebRequestHandler> g_handler{nullptr};
std::mutex g_server_mutex;
std::unique_ptr<HttpServer> g_server;

void AnswerWithoutFrontEnd(WebRequest* request) {
  SendLine(request->Reply, "HTTP/1.0 404 Not Found");
  SendLine(request->Reply, "");
}

// The request text the web interface reads: the header block and the body
// in one GWmalloc block with a NUL after them (and room for the NUL past the
// length that the parameter routines expect).
char* RequestText(const HttpRequest& parsed, uint32_t* length) {
  // A 200-byte header block with a 50-byte body gives length 250 in a 251-byte block, with the NUL
  // at text[250].
  size_t size = parsed.Head.size() + parsed.Body.size();
  char* text = static_cast<char*>(GWmalloc(size + 1));
  if (!text) return nullptr;
  memcpy(text, parsed.Head.data(), parsed.Head.size());
  if (!parsed.Body.empty()) memcpy(text + parsed.Head.size(), parsed.Body.data(), parsed.Body.size());
  text[size] = '\0';
  *length = static_cast<uint32_t>(size);
  return text;
}

void AnswerRequest(HttpRequest& parsed, HttpResponse& reply) {
  DebugEchoHold hold;
  WebRequest request{};
  request.Reply = &reply;
  request.Secure = parsed.Secure;
  // A dotted IPv4 address has at most 15 characters, which with the NUL fills the 16 bytes
  // exactly.
  CopyBounded(request.ClientAddress, parsed.ClientAddress, sizeof request.ClientAddress);
  request.ClientPort = parsed.ClientPort;
  request.Parsed = &parsed;
  DebugLogFormat(kConnectionTag, "Processing connection from %s...", request.ClientAddress);
  request.Request = RequestText(parsed, &request.RequestLength);
  // The reply is still empty here, so the connection closes with nothing sent.
  if (!request.Request) {
    DebugLog("ProcessRead", "Out of memory");
    return;
  }
  WebRequestHandler handler = g_handler.load();
  (handler ? handler : AnswerWithoutFrontEnd)(&request);
  // Reads the pointer from the struct again: one saved before the call could name a block the
  // handler has already replaced.
  GWfree(request.Request);
  DebugLog(kConnectionTag, "Request processing complete");
}

// The page of a request the reader refused.
void RefuseRequest(int status, const HttpRequest& parsed, HttpResponse& reply) {
  // A request without the field gives null and counts as not coming from a browser.
  const std::string* agent = parsed.Header("User-agent");
  bool browser = agent && FindNoCase(agent->c_str(), "Mozilla");
  char detail[128];
  if (status == 413) {
    DebugLog("ProcessRead", "Request too large");
    snprintf(detail, sizeof detail, "A request body may hold at most %u bytes.", WebLimits.MaxBodyBytes);
    SendErrorPage(&reply, browser, "HTTP/1.0 413 Request Entity Too Large", "Request Too Large",
                  "Error:  Request too large", detail);
  } else if (status == 431) {
    DebugLog("ProcessRead", "Request header too large");
    snprintf(detail, sizeof detail, "A request header may hold at most %u bytes.", WebLimits.MaxHeaderBytes);
    SendErrorPage(&reply, browser, "HTTP/1.0 431 Request Header Fields Too Large", "Request Too Large",
                  "Error:  Request header too large", detail);
  } else {
    // Any status other than 413 and 431 is answered as 400, with no detail text.
    SendErrorPage(&reply, browser, "HTTP/1.0 400 Bad Request", "Bad Request", "Error:  Bad request", nullptr);
  }
}

void LogLine(const char* tag, const char* text) { DebugLog(tag, text); }

// The TLS library's handshake as bound when the connection comes.
TlsSession AcceptTls(int socket, char* message) {
  if (!Oxeltls.sslAcceptSession) {
    CopyBounded(message, "TLS is not available", OXELTLS_ACCEPT_MESSAGE_SIZE);
    // A zero session reports the failed handshake; message carries the reason to be logged.
    return 0;
  }
  return Oxeltls.sslAcceptSession(socket, message);
}

}  // namespace

void SetWebRequestHandler(WebRequestHandler handler) { g_handler.store(handler); }

int StartWebAcceptLoop(int listen_socket, bool tls) {
  // Held through start and AddListener, so two first calls cannot both create a server and
  // StopWebServer cannot take it away in between.
  std::lock_guard<std::mutex> lock(g_server_mutex);
  if (!g_server) {
    HttpServerLimits limits;
    limits.IdleSeconds = WebLimits.IdleSeconds;
    limits.RequestSeconds = WebLimits.RequestSeconds;
    limits.Parse.MaxBodyBytes = WebLimits.MaxBodyBytes;
    limits.Parse.MaxHeaderBytes = WebLimits.MaxHeaderBytes;
    limits.MaxConnectionsPerAddress = WebLimits.MaxConnectionsPerAddress;
    limits.Loops = WebLimits.Loops;
    limits.Workers = WebLimits.Workers;
    limits.HandshakeWorkers = WebLimits.HandshakeWorkers;
    HttpServerHooks hooks;
    hooks.Handler = AnswerRequest;
    hooks.ErrorReply = RefuseRequest;
    hooks.TlsAccept = AcceptTls;
    hooks.Log = LogLine;
    auto server = std::make_unique<HttpServer>(limits, std::move(hooks));
    server->SetThreadNames(kLoopDescription, kWorkerDescription);
    // On failure the local pointer destroys the server and g_server stays null, so the next call
    // tries again from the start.
    if (!server->Start()) return 0;
    g_server = std::move(server);
  }
  // The gateway answers one request per connection.
  HttpListenerOptions options;
  options.Tls = tls;
  // A refused listener returns 0 but leaves the server running for the ports it already has.
  return g_server->AddListener(listen_socket, options) >= 0 ? 1 : 0;
}

void StopWebServer() {
  std::unique_ptr<HttpServer> server;
  {
    std::lock_guard<std::mutex> lock(g_server_mutex);
    // The pointer is taken out under the lock and Stop runs after its release, so
    // OpenWebConnections need not wait for the shutdown and reports 0 meanwhile. A second call
    // finds null and does nothing.
    server = std::move(g_server);
  }
  if (server) server->Stop();
}

size_t OpenWebConnections() {
  std::lock_guard<std::mutex> lock(g_server_mutex);
  return g_server ? g_server->OpenConnections() : 0;
}
