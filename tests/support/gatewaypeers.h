// Real gateways and proxies as test peers on 127.0.0.1; each ends with its
// object.
#pragma once

#include <string>

#include "tests/support/testsupport.h"

namespace testsupport {

// True once a TCP connection to the port on 127.0.0.1 succeeds.
bool LoopbackPortOpen(int port);

// Kannel's bearerbox and wapbox (Debian's kannel) as a WAP gateway, from
// tests/peers/kannel/wapgateway.conf.in with free TCP ports for the boxes.
// Kannel holds the fixed UDP ports 9200 and 9201, so tests that start it
// take the ctest lock "wapbox".
class KannelWapGateway {
 public:
  // Starts both boxes and waits until the gateway answers a connectionless
  // Get of probe_url (any URL the test's content server answers). False
  // when either box did not come up (Output() says why).
  bool Start(const std::string& probe_url);
  // Both boxes' output, for failure messages.
  std::string Output() const;

 private:
  TempDir dir_;
  BackgroundProcess bearerbox_;
  BackgroundProcess wapbox_;
};

// Debian's tinyproxy on a free port, logging every request line.
class Tinyproxy {
 public:
  // True once it accepts connections.
  bool Start();
  int Port() const { return port_; }
  std::string Log() const;
  const std::string& Output() const { return process_.Output(); }

 private:
  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
};

}  // namespace testsupport
