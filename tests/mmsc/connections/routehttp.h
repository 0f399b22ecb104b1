// One HTTP POST on loopback for the route authentication tests: the request
// carries a header line built by the route's authorization, the answer is
// read to the connection's end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace routehttp {

struct Answer {
  int status = 0;
  std::string head;  // status line and header lines
  std::string body;

  // The value of the first header of that name (any case), blanks around it
  // removed; empty when missing.
  std::string Header(const std::string& name) const {
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      size_t start = at + 2;
      size_t end = head.find("\r\n", start);
      std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
      size_t colon = line.find(':');
      if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
      }
      at = end;
    }
    return std::string();
  }
};

// POSTs a small body to "/" + path on 127.0.0.1:port with the header line
// (ending in CR LF, or empty) and "Connection: close". Status 0 when no
// answer came.
inline Answer Post(int port, const std::string& path, const std::string& header_line) {
  Answer answer;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  // A bound on a peer that hangs, so a fault ends the test instead of
  // stopping it.
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return answer;
  }
  std::string body = "<mm7/>";
  std::string request = "POST /" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n" + header_line + "\r\n" + body;
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<size_t>(n));
  close(fd);
  size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos || all.compare(0, 5, "HTTP/") != 0) return answer;
  answer.head = all.substr(0, end);
  answer.body = all.substr(end + 4);
  size_t blank = all.find(' ');
  answer.status = blank == std::string::npos ? 0 : std::atoi(all.c_str() + blank + 1);
  return answer;
}

}  // namespace routehttp
