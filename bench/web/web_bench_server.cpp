// The web server under load, with a page that does no work (one fixed
// reply):
//
//   web_bench_server PORT            the gateway's web server: one request
//                                     per connection (HTTP/1.0, closed after
//                                     the reply)
//   web_bench_server PORT keepalive  the HTTP library's server with
//                                     keep-alive on, as the MMSC uses it
//
// Listens on 127.0.0.1:PORT until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/runtime.h"
#include "common/threads.h"
#include "gateway/web/replies.h"
#include "gateway/web/webserver.h"
#include "http/server.h"
#include "platform/clock.h"

namespace {

constexpr char kReply[] = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nOK\r\n";

void AnswerOnly(WebRequest* request) { SendReplyBytes(request->Reply, kReply, sizeof kReply - 1); }

void AnswerKeptAlive(HttpRequest&, HttpResponse& reply) {
  reply.SetStatusLine("HTTP/1.1 200 OK");
  reply.AddHeaderLine("Content-type: text/plain");
  reply.Body() = "OK\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "keepalive") == 0)) {
    std::fprintf(stderr, "usage: web_bench_server PORT [keepalive]\n");
    return 2;
  }
  InstallProcessHandlers();
  ClearThreadTable();
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  // The gateway's own backlog.
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(sock, 100) != 0) {
    std::perror("listen");
    return 1;
  }
  HttpServerHooks hooks;
  hooks.Handler = AnswerKeptAlive;
  HttpServer kept_alive(HttpServerLimits{}, hooks);
  if (argc == 3) {
    HttpListenerOptions options;
    options.KeepAlive = true;
    options.Pipelining = true;
    if (kept_alive.AddListener(sock, options) < 0 || !kept_alive.Start()) return 1;
  } else {
    SetWebRequestHandler(&AnswerOnly);
    if (!StartWebAcceptLoop(sock, false)) return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  while (Runtime.ShutdownRequested.load() == 0) SleepMs(200);
  kept_alive.Stop();
  StopWebServer();
  WaitForAllThreadsToEnd();
  close(sock);
  return 0;
}
