// The SMPP peers the library's tests talk to on loopback: the scripted SMSC
// built on the npm package "smpp" (tests/peers/smsc.js), and a raw socket
// peer that sends what a well-behaved SMSC never would
// (tests/peers/smpp_raw_peer.py). Both listen on 127.0.0.1 on a port of
// their own and stop by themselves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace smpptest {

class Peer {
 public:
  // Starts the peer and waits for its "LISTENING <port>" line.
  bool Start(const std::vector<std::string>& argv) {
    if (!process_.Start(argv)) return false;
    if (!process_.WaitForOutput("LISTENING ", 30000) || !process_.WaitForOutput("\n", 30000)) {
      return false;
    }
    const std::string& out = process_.Output();
    size_t at = out.find("LISTENING ");
    port_ = std::atoi(out.c_str() + at + 10);
    return port_ > 0;
  }
  // Starts a client peer and waits for its "CONNECTED" line.
  bool StartClient(const std::vector<std::string>& argv) {
    if (!process_.Start(argv)) return false;
    return process_.WaitForOutput("CONNECTED", 30000);
  }
  int Port() const { return port_; }
  bool WaitFor(const std::string& text, int timeout_ms = 15000) {
    return process_.WaitForOutput(text, timeout_ms);
  }
  bool WaitForCount(const std::string& text, size_t count, int timeout_ms = 15000) {
    return process_.WaitForCount(text, count, timeout_ms);
  }
  // Count, Output and HexOf first collect what the peer has written so far,
  // so a test sees every line the peer wrote before the call.
  size_t Count(const std::string& text) const {
    const std::string& out = Output();
    size_t found = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++found;
    return found;
  }
  const std::string& Output() const {
    process_.WaitForOutput("\x01", 20);
    return process_.Output();
  }
  // The hex octets of the first line that starts with prefix ("RECV
  // bind_transmitter"), empty when there is none.
  std::string HexOf(const std::string& prefix) const {
    const std::string& out = Output();
    size_t at = out.find(prefix);
    if (at == std::string::npos) return "";
    size_t hex = out.find("hex=", at);
    size_t end = out.find('\n', at);
    if (hex == std::string::npos || hex > end) return "";
    return out.substr(hex + 4, end - hex - 4);
  }

 private:
  mutable testsupport::BackgroundProcess process_;
  int port_ = 0;
};

// The scripted SMSC; script is the JSON of tests/peers/smsc.js.
inline bool StartSmsc(Peer* peer, const std::string& script = "{}") {
  return peer->Start({"node", testsupport::PeersDir() + "/smsc.js", "--time-limit", "120",
                      "--script", script});
}

// The raw peer; steps is the JSON list of tests/peers/smpp_raw_peer.py.
// Debian's python3 when it is there: a version manager's wrapper on PATH
// costs more than a second per start.
inline bool StartRawPeer(Peer* peer, const std::string& steps) {
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return peer->Start({python, testsupport::PeersDir() + "/smpp_raw_peer.py", "--time-limit",
                      "60", "--steps", steps});
}

// The scripted client (tests/peers/esme.js) connecting to port; script is its
// JSON.
inline bool StartEsme(Peer* peer, int port, const std::string& script) {
  return peer->StartClient({"node", testsupport::PeersDir() + "/esme.js", "--port",
                            std::to_string(port), "--time-limit", "120", "--script", script});
}

// A client TCP socket of the test, closed with the object.
class ClientSocket {
 public:
  ClientSocket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~ClientSocket() {
    if (fd_ >= 0) close(fd_);
  }
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Octets as upper-case hex.
inline std::string Hex(const std::vector<uint8_t>& octets) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t o : octets) {
    out += digits[o >> 4];
    out += digits[o & 15];
  }
  return out;
}

inline std::string Hex(const std::string& text) {
  return Hex(std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace smpptest
