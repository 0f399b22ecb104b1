// The gateway's web server core under load: the accept loop, one thread per
// connection, the request reading and the graceful close, with a front end
// that does no work (one fixed reply).
//
//   web_bench_server PORT
//
// Listens on 127.0.0.1:PORT until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/runtime.h"
#include "common/sockets.h"
#include "common/threads.h"
#include "gateway/web/webserver.h"
#include "platform/clock.h"

namespace {

constexpr char kReply[] = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nOK\r\n";

void AnswerOnly(WebRequest* request) {
  SendData(request->Socket, request->Session, kReply, sizeof kReply - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_bench_server PORT\n");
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
  SetWebRequestHandler(&AnswerOnly);
  if (!StartWebAcceptLoop(sock, false)) return 1;
  std::printf("listening\n");
  std::fflush(stdout);
  while (Runtime.ShutdownRequested.load() == 0) SleepMs(200);
  shutdown(sock, SHUT_RDWR);
  while (Runtime.ActiveThreadCount.load() > 0) SleepMs(200);
  close(sock);
  return 0;
}
