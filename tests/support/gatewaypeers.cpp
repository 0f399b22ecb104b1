/*
 * Writes a configuration into each peer's own temporary folder, starts the peer and holds Start
 * back until the peer really answers, judged by its output, a TCP connection or a returned
 * datagram. The steps of a Start form one chain of conditions, so the first failure skips the rest
 * and gives false. Processes already running by then are ended by their BackgroundProcess members.
 */
#include "tests/support/gatewaypeers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace testsupport {

namespace {

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The box routes datagrams only once the wapbox has made itself known,
// which no line of its output tells: a connectionless Get is sent until one
// comes back (each wait is bounded by the poll, the loop by its count).
bool GatewayAnswers(const std::string& uri) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in gateway{};
  gateway.sin_family = AF_INET;
  gateway.sin_port = htons(9200);
  gateway.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The length is written as a single byte. WSP's variable-length integers use the top bit as a
  // continuation mark, so the URI may have at most 127 characters.
  std::string get = std::string("\x01\x40", 2) + static_cast<char>(uri.size()) + uri;
  bool answered = false;
  // At most 120 waits of half a second, about a minute in all.
  for (int attempt = 0; attempt < 120 && !answered; ++attempt) {
    sendto(fd, get.data(), get.size(), 0, reinterpret_cast<sockaddr*>(&gateway), sizeof gateway);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) == 1) {
      char reply[2048];
      answered = recv(fd, reply, sizeof reply, 0) > 0;
    }
  }
  close(fd);
  return answered;
}

}  // namespace

bool LoopbackPortOpen(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

bool KannelWapGateway::Start(const std::string& probe_url) {
  std::string conf;
  if (!ReadFileText(PeersDir() + "/kannel/wapgateway.conf.in", &conf)) return false;
  std::random_device random;
  ReplaceAll(&conf, "@ADMIN_PORT@", std::to_string(FreeLoopbackPort()));
  ReplaceAll(&conf, "@WAPBOX_PORT@", std::to_string(FreeLoopbackPort()));
  ReplaceAll(&conf, "@ADMIN_PASSWORD@", std::to_string(random()) + std::to_string(random()));
  ReplaceAll(&conf, "@DIR@", dir_.Path());
  const std::string conf_path = dir_.File("wapgateway.conf");
  // The order matters: wapbox connects to bearerbox, so bearerbox must have reached its main loop
  // first.
  return WriteFileText(conf_path, conf) && bearerbox_.Start({"/usr/sbin/bearerbox", "-v", "1", conf_path}) &&
         bearerbox_.WaitForOutput("entering mainloop", 60000) &&
         wapbox_.Start({"/usr/sbin/wapbox", "-v", "1", conf_path}) &&
         wapbox_.WaitForOutput("Connected to bearerbox", 60000) && GatewayAnswers(probe_url);
}

std::string KannelWapGateway::Output() const {
  return "bearerbox:\n" + bearerbox_.Output() + "\nwapbox:\n" + wapbox_.Output();
}

bool Tinyproxy::Start() {
  port_ = FreeLoopbackPort();
  std::string conf = dir_.File("tinyproxy.conf");
  // With -d tinyproxy stays in the foreground, so the process held by process_ is the proxy itself
  // and ends with it.
  return WriteFileText(conf, "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nLogFile \"" +
                                 dir_.File("tinyproxy.log") + "\"\nMaxClients 20\nAllow 127.0.0.1\n") &&
         process_.Start({"tinyproxy", "-d", "-c", conf}) && WaitUntil([&] { return LoopbackPortOpen(port_); }, 20000);
}

std::string Tinyproxy::Log() const {
  std::string text;
  ReadFileText(dir_.File("tinyproxy.log"), &text);
  return text;
}

}  // namespace testsupport
