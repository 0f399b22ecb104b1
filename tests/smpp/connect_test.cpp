// Connecting a client socket to an SMSC by address or by name.

#include "smpp/connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"
#include "smpp/oxellink.h"
#include "tests/smpp/smpppeers.h"
#include "tests/smpp/smpptest.h"

namespace {

using smpptest::ClientSocket;

// A listening socket on 127.0.0.1; connections wait in its backlog.
class Listener {
 public:
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname reads
  // it back. If a step fails, port_ stays 0, which the test checks for before it goes on.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(SmppHostName, SuffixOfDigitsIsCut) {
  struct Case {
    const char* host;
    const char* name;
  };
  // The cut is at the last '#', and only when nothing but digits, or nothing at all, follows it:
  // "a#b#3" loses "#3" but keeps "#b", while "#1a" stays because of its letter.
  const Case cases[] = {
      {"smsc.example.com#12", "smsc.example.com"},
      {"smsc.example.com#", "smsc.example.com"},
      {"smsc.example.com#1a", "smsc.example.com#1a"},
      {"smsc#a", "smsc#a"},
      {"a#b#3", "a#b"},
      {"10.0.0.1", "10.0.0.1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char name[300];
    SmppHostName(c.host, name, sizeof name);
    EXPECT_STREQ(name, c.name) << c.host;
  }
  // 400 characters plus the terminator cannot fit in the 400-octet buffer. The result must be
  // exactly kSmppHostMax characters long and still terminated.
  std::string long_host(400, 'h');
  char name[400];
  SmppHostName(long_host.c_str(), name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(kSmppHostMax, 'h'));
}

TEST(SmppConnect, ConnectsToTheSmscByAddressAndByName) {
  smpptest::DataFolder data;
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(&smsc)) << smsc.Output();
  const std::string port = std::to_string(smsc.Port());
  struct Case {
    const char* host;
    std::string line;  // on standard error, debug mode off
  };
  // In the second case "#12" is cut before the name is looked up, so the line says "localhost",
  // and the port it shows is the one passed in, not 12.
  const Case cases[] = {
      {"127.0.0.1", "ConnectToServer: Connected to 127.0.0.1 (127.0.0.1:" + port + ")"},
      {"localhost#12", "ConnectToServer: Connected to localhost (127.0.0.1:" + port + ")"},
      {"localhost", "ConnectToServer: Connected to localhost (127.0.0.1:" + port + ")"},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh socket, since a connected TCP socket cannot be connected again.
    ClientSocket client;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMPPConnect(client.Fd(), "SMPP - smsc", c.host, smsc.Port()), 0) << c.host;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    // Asks the socket itself, so a 0 from SMPPConnect without a live connection would be noticed.
    EXPECT_EQ(SMPPCheckLinkStatus(client.Fd(), 0, "SMPP - smsc"), 1);
  }
}

TEST(SmppConnect, FailuresAreReportedEvenWithDebugOff) {
  smpptest::DataFolder data;
  const int port = testsupport::FreeLoopbackPort();
  {
    ClientSocket client;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMPPConnect(client.Fd(), "", "127.0.0.1", port), SMPP_RESULT_NO_CONNECTION);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ConnectToServer: Connection to server 127.0.0.1 (127.0.0.1:" +
                       std::to_string(port) + ") failed"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("SMPPConnect: Exiting, no connection"), std::string::npos) << err;
  }
  {
    // '#' followed by a letter keeps the text whole, and the name does not
    // resolve: no connection line at all.
    ClientSocket client;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMPPConnect(client.Fd(), "", "localhost#a", port), SMPP_RESULT_NO_CONNECTION);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("ConnectToServer"), std::string::npos) << err;
    EXPECT_NE(err.find("SMPPConnect: Exiting, no connection"), std::string::npos) << err;
  }
  {
    // An address pattern is no address to connect to.
    ClientSocket client;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMPPConnect(client.Fd(), "", "127.0.*.1", port), SMPP_RESULT_NO_CONNECTION);
    // The text is dropped, but the call is still needed: it ends the capture, and gtest allows
    // only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
  }
  {
    ClientSocket client;
    testing::internal::CaptureStderr();
    // A null host must give the ordinary no-connection result.
    EXPECT_EQ(SMPPConnect(client.Fd(), "", nullptr, port), SMPP_RESULT_NO_CONNECTION);
    testing::internal::GetCapturedStderr();
  }
}

// The addresses of a name are tried from the one at (tick count mod their
// number), each once, until one connects.
TEST(SmppConnect, RoundRobinStartsAtTheTickCount) {
  smpptest::DataFolder data;
  Listener listener;
  ASSERT_GT(listener.Port(), 0);
  in_addr addresses[3];
  inet_pton(AF_INET, "127.0.0.2", &addresses[0]);  // nothing listens there
  inet_pton(AF_INET, "127.0.0.3", &addresses[1]);  // nor there
  inet_pton(AF_INET, "127.0.0.1", &addresses[2]);
  const std::string port = std::to_string(listener.Port());
  const std::string fail2 = "Connection to server smsc (127.0.0.2:" + port + ") failed";
  const std::string fail3 = "Connection to server smsc (127.0.0.3:" + port + ") failed";
  const std::string connected = "Connected to smsc (127.0.0.1:" + port + ")";

  FakeClock clock;
  SetClockSource(&clock);
  // The tick count is read after the fake clock is installed, so this step lands on 3000 wherever
  // that clock starts. The cast to a signed type lets the difference be negative.
  clock.Advance(3000 - static_cast<int64_t>(GetTickCount32()));  // tick 3000: 3000 mod 3 = 0
  struct Case {
    int64_t advance;
    std::vector<std::string> lines;  // in this order
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {0, {fail2, fail3, connected}, {}},
      {1, {fail3, connected}, {fail2}},
      {1, {connected}, {fail2, fail3}},
      {1, {fail2, fail3, connected}, {}},
  };
  for (const Case& c : cases) {
    clock.Advance(c.advance);
    ClientSocket client;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ConnectToAddresses(client.Fd(), "smsc", addresses, 3, listener.Port()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    size_t at = 0;
    for (const std::string& line : c.lines) {
      size_t found = err.find(line, at);
      EXPECT_NE(found, std::string::npos) << "tick " << GetTickCount32() << ": " << line << "\n" << err;
      // The next search begins behind this line, so lines logged in the wrong order are not found.
      if (found != std::string::npos) at = found + line.size();
    }
    for (const std::string& line : c.absent) {
      EXPECT_EQ(err.find(line), std::string::npos) << "tick " << GetTickCount32() << ": " << err;
    }
  }
  // The fake clock is a local object and must be uninstalled before it goes out of scope.
  SetClockSource(nullptr);

  // Nothing connects: every address is tried once.
  in_addr none[2];
  inet_pton(AF_INET, "127.0.0.2", &none[0]);
  inet_pton(AF_INET, "127.0.0.3", &none[1]);
  ClientSocket client;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ConnectToAddresses(client.Fd(), "smsc", none, 2, listener.Port()), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(fail2), std::string::npos);
  EXPECT_NE(err.find(fail3), std::string::npos);
  // With no addresses there is no starting index, as a modulo by 0 is undefined; the result must
  // be the same 1 as when every address fails.
  EXPECT_EQ(ConnectToAddresses(client.Fd(), "smsc", none, 0, listener.Port()), 1);
}

}  // namespace
