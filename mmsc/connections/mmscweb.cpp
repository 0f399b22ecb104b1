/*
 * Runs one shared HttpServer for the ports handed to it: the first listening socket starts it and
 * later ones join it. The server calls back into AnswerRequest, RefuseRequest and
 * ReportIncomplete, and AnswerRequest passes a request to the installed handler together with the
 * port its listener number stands for. The server, the port table and the handler are shared under
 * g_mutex, which is let go before a handler runs or the server is stopped. Request text passes
 * through MaskedRequestText before it is logged.
 */
#include "mmsc/connections/mmscweb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "http/server.h"
#include "mmsc/core/mmscsettings.h"
#include "store/binders.h"

MmscWebLimits MmscWebServerLimits;

namespace {

constexpr char kLoopDescription[] = "HttpEventLoop";
constexpr char kWorkerDescription[] = "ThreadProcessConnection";
constexpr size_t kLoggedRequestBytes = 2048;
// The length is fixed, so the log does not show how long the secret was.
constexpr char kMask[] = "*****";

// Guards the three below. It is not recursive, so PortOf must not be called with it held.
std::mutex g_mutex;
std::unique_ptr<HttpServer> g_server;
std::vector<MmscWebPort> g_ports;  // by the server's listener number
MmscRequestHandler g_handler;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t FindNoCaseFrom(const std::string& text, const char* needle, size_t from) {
  const size_t n = std::strlen(needle);
  for (size_t i = from; i + n <= text.size(); ++i) {
    size_t k = 0;
    while (k < n && Lower(text[i + k]) == Lower(needle[k])) ++k;
    if (k == n) return i;
  }
  return std::string::npos;
}

// Replaces text[from, end of the value) by the mask; stop says where a value
// ends. Returns where to look on.
template <typename Stop>
size_t MaskValue(std::string* text, size_t from, Stop stop) {
  size_t to = from;
  while (to < text->size() && !stop((*text)[to])) ++to;
  // An empty value gets the mask too. The position returned is past the mask, so the next search
  // does not meet the same value again.
  text->replace(from, to - from, kMask);
  return from + sizeof kMask - 1;
}

void AnswerInterim(HttpRequest& request, HttpResponse& reply) {
  reply.WriteLine("HTTP/1.1 404 Not Found");
  reply.WriteLine("Content-Length: 0");
  // Only an HTTP/1.1 client keeps its connection.
  if (!request.AtLeast11()) reply.WriteLine("Connection: close");
  reply.WriteLine("");
}

// The log lines of a broken chunk framing, with the bytes at the fault.
void LogChunkFault(const HttpRequest& request) {
  const char* form = nullptr;
  switch (request.ChunkFault) {
    case HttpChunkFault::None: return;
    case HttpChunkFault::SizeLine: form = "Invalid character in chunked length field:  %02X %02X %02X"; break;
    case HttpChunkFault::AfterData: form = "Invalid character following chunk:  %02X %02X %02X"; break;
    case HttpChunkFault::AfterDataLf: form = "Invalid character following chunk (2):  %02X %02X %02X"; break;
  }
  const uint8_t* b = request.ChunkFaultBytes;
  DebugLogFormat("HttpChunkComplete", form, b[0], b[1], b[2]);
  std::string text = MaskedRequestText(request.Head + request.Body, kLoggedRequestBytes);
  DumpPacket("HttpChunkComplete", text.data(), static_cast<uint32_t>(text.size()));
}

MmscWebPort PortOf(int listener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // An unknown listener number counts as the plain web port instead of failing the request.
  return listener >= 0 && static_cast<size_t>(listener) < g_ports.size() ? g_ports[static_cast<size_t>(listener)]
                                                                         : MmscWebPort::Web;
}

void AnswerRequest(HttpRequest& request, HttpResponse& reply) {
  LogChunkFault(request);
  // The handler is copied under the lock and called without it: requests can run side by side, the
  // handler can be replaced meanwhile, and PortOf can take the same mutex.
  MmscRequestHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    handler = g_handler;
  }
  if (handler) {
    handler(request, reply, PortOf(request.Listener));
  } else {
    AnswerInterim(request, reply);
  }
}

void RefuseRequest(int status, const HttpRequest& request, HttpResponse& reply) {
  LogChunkFault(request);
  const char* line = "HTTP/1.1 400 Bad Request";
  if (status == 413) {
    DebugLog("ProcessRead", "Request too large");
    line = "HTTP/1.1 413 Request Entity Too Large";
  } else if (status == 431) {
    DebugLog("ProcessRead", "Request header too large");
    line = "HTTP/1.1 431 Request Header Fields Too Large";
  }
  reply.WriteLine(line);
  reply.WriteLine("Content-Length: 0");
  // The refused request may have unread bytes behind it, so the connection cannot go on to another
  // one.
  reply.WriteLine("Connection: close");
  reply.WriteLine("");
}

void ReportIncomplete(const char*, const HttpMessage& partial, uint64_t bytes) {
  DebugLogFormat("ProcessRead", "Received %u bytes - incomplete HTTP request", static_cast<unsigned>(bytes));
  DebugLog("ProcessRead", MaskedRequestText(partial.Head + partial.Body, kLoggedRequestBytes).c_str());
}

void LogLine(const char* tag, const char* text) { DebugLog(tag, text); }

TlsSession AcceptTls(int socket, char* message) {
  if (!Oxeltls.sslAcceptSession) {
    CopyBounded(message, "TLS is not available", OXELTLS_ACCEPT_MESSAGE_SIZE);
    return 0;
  }
  return Oxeltls.sslAcceptSession(socket, message);
}

}  // namespace

uint64_t MmscRequestBodyCap(uint64_t message_size_limit) {
  const uint64_t kFloor = 16ull * 1024 * 1024;
  const uint64_t kMargin = 1024ull * 1024;
  // A limit of 20 MB gives 21 MB, while 10 MB or 0 gives the 16 MB floor.
  if (message_size_limit > kFloor - kMargin) return message_size_limit + kMargin;
  return kFloor;
}

void SetMmscRequestHandler(MmscRequestHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handler = std::move(handler);
}

int AddMmscWebListener(int listen_socket, MmscWebPort port) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_server) {
    const MmscWebLimits& w = MmscWebServerLimits;
    HttpServerLimits limits;
    limits.IdleSeconds = w.IdleSeconds;
    limits.RequestSeconds = w.RequestSeconds;
    limits.MaxConnectionsPerAddress = w.MaxConnectionsPerAddress;
    limits.Loops = w.Loops;
    limits.Workers = w.Workers;
    limits.HandshakeWorkers = w.HandshakeWorkers;
    limits.Parse.MaxBodyBytes = MmscRequestBodyCap(MmscSettings.MMSMessageSizeLimit);
    limits.Parse.SkipLeadingControls = true;
    limits.Parse.TolerateBadChunks = true;
    limits.FileBlockBytes = 16384;
    limits.CheckPeerAfterFileBlock = true;
    HttpServerHooks hooks;
    hooks.Handler = AnswerRequest;
    hooks.ErrorReply = RefuseRequest;
    hooks.TlsAccept = AcceptTls;
    hooks.Log = LogLine;
    hooks.Incomplete = ReportIncomplete;
    auto server = std::make_unique<HttpServer>(limits, std::move(hooks));
    server->SetThreadNames(kLoopDescription, kWorkerDescription);
    if (!server->Start()) return 0;
    // Stored only after a successful start, so a failed one leaves no server and the next call
    // tries again. The port entries of an earlier server go, as its listener numbers mean nothing
    // here.
    g_server = std::move(server);
    g_ports.clear();
  }
  HttpListenerOptions options;
  options.Tls = port == MmscWebPort::WebTls;
  // The MMS-as-SMS site answers one request per connection.
  options.KeepAlive = port != MmscWebPort::MmsSms;
  options.Pipelining = true;
  options.ExpectContinue = true;
  // A request may arrive on the new socket before its port is stored. PortOf then waits for
  // g_mutex, which is held here until the table is filled.
  int index = g_server->AddListener(listen_socket, options);
  if (index < 0) return 0;
  if (g_ports.size() <= static_cast<size_t>(index)) g_ports.resize(static_cast<size_t>(index) + 1);
  g_ports[static_cast<size_t>(index)] = port;
  return 1;
}

int RemoveMmscWebListener(int listen_socket) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The port entry stays, since connections still open from this socket can bring requests that
  // PortOf must place.
  return g_server && g_server->RemoveListener(listen_socket) ? 1 : 0;
}

void StopMmscWebServer() {
  std::unique_ptr<HttpServer> server;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the pointer is taken under the lock. Workers need g_mutex in AnswerRequest, so waiting
    // for them to end while holding it could deadlock.
    server = std::move(g_server);
  }
  if (server) server->Stop();
}

void WakeMmscWebServer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_server) g_server->Wake();
}

size_t OpenMmscWebConnections() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_server ? g_server->OpenConnections() : 0;
}

std::string MaskedRequestText(const std::string& text, size_t max_bytes) {
  // The cut comes first, so only these bytes are searched. The result can still be longer than
  // max_bytes when the mask replaces a shorter value.
  std::string out = text.substr(0, std::min(text.size(), max_bytes));
  auto line_end = [](char c) { return c == '\r' || c == '\n'; };
  // The request line: "/user=password" before the query.
  size_t first_line = out.find_first_of("\r\n");
  // Without a line break the whole text is the request line. A missing '?' is npos, the largest
  // size_t, so the minimum below is then the end of the line.
  if (first_line == std::string::npos) first_line = out.size();
  size_t query = out.find('?');
  size_t path_end = std::min(first_line, query);
  for (size_t at = 0; (at = out.find('=', at)) != std::string::npos && at < path_end;) {
    size_t before = out.size();
    at = MaskValue(&out, at + 1, [](char c) {
      return c == '/' || c == '=' || c == '?' || static_cast<unsigned char>(c) <= 32;
    });
    // What follows the value has shifted, so path_end moves along: in GET /user=secret/a?x=1 it
    // goes from 18 to 17, and x=1 stays readable.
    path_end = path_end + out.size() - before;
  }
  // Password parameters anywhere.
  for (size_t at = 0; (at = FindNoCaseFrom(out, "password=", at)) != std::string::npos;) {
    at = MaskValue(&out, at + 9, [](char c) {
      return c == '&' || c == ' ' || static_cast<unsigned char>(c) < 32;
    });
  }
  // The credentials of an Authorization header.
  for (size_t at = 0; (at = FindNoCaseFrom(out, "Authorization:", at)) != std::string::npos;) {
    size_t from = at + 14;
    while (from < out.size() && (out[from] == ' ' || out[from] == '\t')) ++from;
    // The scheme stays, the credentials go.
    size_t scheme = from;
    while (scheme < out.size() && out[scheme] != ' ' && !line_end(out[scheme])) ++scheme;
    // Only what follows the first space is masked, so a scheme such as Basic stays readable; a
    // value without a space is masked whole.
    if (scheme < out.size() && out[scheme] == ' ') from = scheme + 1;
    at = MaskValue(&out, from, line_end);
  }
  return out;
}
