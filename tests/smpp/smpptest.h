// What the SMPP library's tests share: a data folder of their own with an
// SMSGW.INI the test writes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace smpptest {

class DataFolder {
 public:
  DataFolder() { SetDataDirectory(dir_.Path().c_str()); }
  const std::string& Path() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Replaces SMSGW.INI whole (a new file, so every reader sees the change).
  bool WriteIni(const std::string& text) const {
    return WriteFileAtomic(File("SMSGW.INI").c_str(), text.data(), text.size()) == 1;
  }

 private:
  testsupport::TempDir dir_;
};

// Both ends of a TCP connection on the loopback address, closed with the
// object.
class LoopbackPair {
 public:
  LoopbackPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        server_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      }
    }
    close(listener);
  }
  ~LoopbackPair() {
    if (client_ >= 0) close(client_);
    if (server_ >= 0) close(server_);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;
  int Client() const { return client_; }
  int Server() const { return server_; }

 private:
  int client_ = -1;
  int server_ = -1;
};

}  // namespace smpptest
