// Listening sockets and the start message.
#include "gateway/core/listeners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/testsupport.h"

namespace {

const ListenerTexts kTexts = {"Error opening web socket", "Error %lu from socket bind",
                              "Error %lu from socket listen"};

// Opens a loopback connection to a port given in host byte order. The caller owns the returned
// socket and must close it; on failure the socket is closed here and -1 returned.
int Connect(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A restart must not fail while connections of the previous run wait out
// their TIME_WAIT on the port.
TEST(Listeners, PortReopensWhileOldConnectionsLinger) {
  uint16_t port = static_cast<uint16_t>(testsupport::FreeLoopbackPort());
  int listener = OpenListeningSocket(htonl(INADDR_LOOPBACK), port, kTexts);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(BoundPort(listener), port);
  int client = Connect(port);
  ASSERT_GE(client, 0);
  int served = accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  // The server side closes first, so its end of the connection lingers.
  close(served);
  close(listener);
  char byte;
  // A read of 0 bytes shows that the server's close has reached the client. Closing the client
  // only now completes the shutdown with the server as the side that closed first, which is the
  // side TCP keeps in TIME_WAIT.
  EXPECT_EQ(read(client, &byte, 1), 0);
  close(client);

  // Binding to a port with such a leftover connection fails with EADDRINUSE unless the socket
  // allows address reuse.
  int again = OpenListeningSocket(htonl(INADDR_LOOPBACK), port, kTexts);
  EXPECT_GE(again, 0) << std::strerror(errno);
  if (again >= 0) close(again);
}

TEST(Listeners, PortHeldByAnotherListenerFails) {
  uint16_t port = static_cast<uint16_t>(testsupport::FreeLoopbackPort());
  int first = OpenListeningSocket(htonl(INADDR_LOOPBACK), port, kTexts);
  ASSERT_GE(first, 0);
  // The first listener is still open here. Tolerating old connections must not go so far that two
  // listeners share one port.
  EXPECT_EQ(OpenListeningSocket(htonl(INADDR_LOOPBACK), port, kTexts), -1);
  close(first);
}

TEST(Listeners, StartMessageNamesTheBoundPorts) {
  GatewaySettings settings;
  SetDefaultGatewaySettings(&settings);
  GatewaySockets sockets;
  char text[256];
  // With no listener opened yet, the message carries no port sentences, although the settings are
  // already filled with defaults.
  FormatStartMessage(settings, sockets, text, sizeof text);
  EXPECT_STREQ(text, "Qor SMS/MMS Gateway v2010.01.06 service started.");

  // Port 0 lets the system pick a free port, so the message can be right only if it asks the
  // socket for its port instead of using the configured one.
  sockets.Web = OpenListeningSocket(htonl(INADDR_LOOPBACK), 0, kTexts);
  sockets.Smpp = OpenListeningSocket(htonl(INADDR_LOOPBACK), 0, kTexts);
  ASSERT_GE(sockets.Web, 0);
  ASSERT_GE(sockets.Smpp, 0);
  FormatStartMessage(settings, sockets, text, sizeof text);
  std::string expected = "Qor SMS/MMS Gateway v2010.01.06 service started.  Using web port " +
                         std::to_string(BoundPort(sockets.Web)) + ".  Using SMPP port " +
                         std::to_string(BoundPort(sockets.Smpp)) + ".";
  EXPECT_EQ(text, expected);
  // Closing also sets the fields back to -1, so no stale descriptor number is left that a later
  // open could reuse.
  CloseGatewayListeners(&sockets);
  EXPECT_EQ(sockets.Web, -1);
  EXPECT_EQ(sockets.Smpp, -1);
}

}  // namespace
