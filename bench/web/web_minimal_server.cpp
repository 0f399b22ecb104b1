// The least a server with one thread per connection does: accept, start a
// thread, read up to the blank line, send the reply, close. The yardstick of
// the web load run.
//
//   web_minimal_server PORT
//
// Listens on 127.0.0.1:PORT until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr char kReply[] = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nOK\r\n";

void Answer(int sock) {
  char buffer[4096];
  size_t used = 0;
  while (used < sizeof buffer - 1) {
    ssize_t n = recv(sock, buffer + used, sizeof buffer - 1 - used, 0);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    buffer[used] = '\0';
    if (std::strstr(buffer, "\r\n\r\n")) {
      send(sock, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
      break;
    }
  }
  close(sock);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_minimal_server PORT\n");
    return 2;
  }
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(sock, 100) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) {
    int c = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread(Answer, c).detach();
  }
}
