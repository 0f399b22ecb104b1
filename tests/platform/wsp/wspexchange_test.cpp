// Requests through a WAP gateway on the caller's socket: against a Python
// UDP gateway that sends what a real gateway will not (replies from another
// port, for another transaction, cut short, 64000 octets, silence), and the
// "http:" path against Python's http.server as the proxy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/heap.h"
#include "platform/wsp/oxelwsp.h"
#include "platform/wsp/wspsession.h"
#include "tests/platform/wsp/wsptestdata.h"
#include "tests/support/testsupport.h"

namespace {

// The tests run requests against scripted UDP gateways and HTTP proxies, and check both the answer
// given to the caller and what the peer recorded. An Exchange holds one socket and one session:
// Connect comes first, then any number of requests, and the destructor ends the session before it
// closes the socket. Its Request also checks the rules for the output arguments on each call, so
// the tests themselves look only at result and text. Address parsing is tested apart, from a
// table. The answer wait is shared state, so the test that shortens it puts it back.
testing::Environment* const kDataFolder = testing::AddGlobalTestEnvironment(new wsptest::DataFolder);

using testsupport::PeerScript;

// A socket the way the callers make one: bound to any local address and
// port 0.
int MakeSocket(int type) {
  // The type chooses the path: SOCK_DGRAM for a UDP gateway, SOCK_STREAM for an "http:" one.
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // When socket fails, bind is skipped and its -1 is returned; when bind fails, the descriptor is
  // closed first so that it does not leak.
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Answer {
  int result = 0;
  std::string text;
};

// One object keeps one session for its whole life, so its requests leave from the same socket as
// successive transactions.
class Exchange {
 public:
  Exchange(int type, const std::string& gateway) : gateway_(gateway), fd_(MakeSocket(type)) {}
  ~Exchange() {
    // Disconnecting needs the open descriptor, so it comes before close. It is skipped when
    // Connect failed or was not called.
    if (connected_) WspDisconnect(fd_, gateway_.c_str(), session_);
    if (fd_ >= 0) close(fd_);
  }
  bool Connect() {
    connected_ = WspConnect(fd_, gateway_.c_str(), "User-Agent: Tester\r\n", session_) != 0;
    return connected_;
  }
  Answer Request(const std::string& request) {
    // The text in a block of its own size, so a read past it is seen.
    std::vector<char> copy(request.begin(), request.end());
    // Both outputs start with junk values, so the checks below prove that WspRequest sets them
    // even when it fails: a null response and a length of 0.
    char* response = reinterpret_cast<char*>(1);
    uint32_t length = 12345;
    Answer a;
    a.result = WspRequest(fd_, gateway_.c_str(), session_, copy.data(),
                          static_cast<uint32_t>(copy.size()), &response, &length);
    if (response) {
      a.text.assign(response, length);
      // A null follows the counted octets, so a caller can also read the response as a C string;
      // the length does not include it.
      EXPECT_EQ(response[length], '\0');
      GWfree(response);
    } else {
      EXPECT_EQ(length, 0u);
    }
    // A nonzero result and a response block come together or not at all.
    EXPECT_EQ(a.result != 0, response != nullptr);
    return a;
  }

 private:
  std::string gateway_;
  int fd_;
  bool connected_ = false;
  // The callers' records are octet buffers: this one sits at an odd address.
  alignas(8) unsigned char buffer_[OXELWSP_SESSION_SIZE + 1] = {};
  // The buffer is aligned to 8, so one octet further is certain to be odd, and its one spare octet
  // keeps the full session size in bounds.
  unsigned char* session_ = buffer_ + 1;
};

const std::string kGet =
    "GET http://mmsc.example/m/1 HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\n"
    "Host: mmsc.example\r\n\r\n";

// The pattern repeats each 256 octets, so the 64000 used below are exactly 250 rounds and end in
// 255.
std::string Bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i % 256);
  return s;
}

std::vector<std::vector<uint8_t>> Datagrams(const PeerScript& peer) {
  std::vector<std::vector<uint8_t>> out;
  for (const std::string& hex : peer.Records("REQ")) {
    std::vector<uint8_t> d;
    // Two hex digits make one octet, so "40" becomes 64; a single digit left at the end is
    // ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) d.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    out.push_back(d);
  }
  return out;
}

TEST(WspExchange, DropsWhatIsNotItsReplyAndTakesTheReply) {
  PeerScript gateway;
  ASSERT_TRUE(gateway.Start("wsp_udp_gateway.py", {"--mode", "noise"}));
  Exchange x(SOCK_DGRAM, "127.0.0.1:" + std::to_string(gateway.Port()));
  ASSERT_TRUE(x.Connect());
  // The second round checks that nothing left over from the first is taken for its answer.
  for (int i = 0; i < 2; ++i) {
    Answer a = x.Request(kGet);
    ASSERT_EQ(a.result, 1);
    EXPECT_EQ(a.text, "HTTP/1.1 200\r\nContent-Type: application/vnd.wap.mms-message\r\n\r\nanswer");
  }
  // Two requests of one session carry consecutive transaction ids.
  auto sent = Datagrams(gateway);
  // Two requests make exactly two datagrams, so the noise did not cause a request to be sent
  // again.
  ASSERT_EQ(sent.size(), 2u);
  // The cast keeps the sum to one octet, so an id of 255 followed by 0 also counts as consecutive.
  EXPECT_EQ(static_cast<uint8_t>(sent[0][0] + 1), sent[1][0]);
  // In connectionless WSP the transaction id is followed by the PDU type, and 0x40 is Get.
  EXPECT_EQ(sent[0][1], 0x40);
}

TEST(WspExchange, ReplyOf64000Octets) {
  PeerScript gateway;
  ASSERT_TRUE(gateway.Start("wsp_udp_gateway.py", {"--mode", "big"}));
  Exchange x(SOCK_DGRAM, "127.0.0.1:" + std::to_string(gateway.Port()));
  ASSERT_TRUE(x.Connect());
  Answer a = x.Request(kGet);
  ASSERT_EQ(a.result, 1);
  const std::string head = "HTTP/1.1 200\r\nContent-Type: application/vnd.wap.mms-message\r\n\r\n";
  // The size comes close to the 65507 octets an IPv4 UDP datagram can carry, and checking it
  // exactly catches a reply that was cut short.
  ASSERT_EQ(a.text.size(), head.size() + 64000);
  EXPECT_EQ(a.text.substr(0, head.size()), head);
  EXPECT_TRUE(a.text.substr(head.size()) == Bytes(64000));
}

TEST(WspExchange, ReplyHeadersInHttpForm) {
  PeerScript gateway;
  ASSERT_TRUE(gateway.Start("wsp_udp_gateway.py", {"--mode", "headers"}));
  Exchange x(SOCK_DGRAM, "127.0.0.1:" + std::to_string(gateway.Port()));
  ASSERT_TRUE(x.Connect());
  Answer a = x.Request(kGet);
  ASSERT_EQ(a.result, 1);
  // The whole text is compared, which also fixes the order of the headers, the status line without
  // a reason phrase and the Content-Length of 6 for "answer".
  EXPECT_EQ(a.text,
            "HTTP/1.1 404\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 6\r\n"
            "Date: Fri, 12 Nov 1999 21:48:48 GMT\r\nServer: test-server\r\n"
            "X-Nokia-MMSC-Message-Id: id-42\r\nConnection: close\r\nEncoding-Version: 1.3\r\n\r\n"
            "answer");
}

TEST(WspExchange, SilenceGivesNoAnswer) {
  PeerScript gateway;
  ASSERT_TRUE(gateway.Start("wsp_udp_gateway.py", {"--mode", "silence"}));
  Exchange x(SOCK_DGRAM, "127.0.0.1:" + std::to_string(gateway.Port()));
  ASSERT_TRUE(x.Connect());
  // The old wait is put back right after the request, before the checks, so that later tests do
  // not run with the short one.
  const uint32_t wait = WspAnswerWait();
  SetWspAnswerWait(200);
  Answer a = x.Request(kGet);
  SetWspAnswerWait(wait);
  EXPECT_EQ(a.result, 0);
  // The request did go out, and the silence did not make the library repeat it.
  EXPECT_EQ(Datagrams(gateway).size(), 1u);
}

// Nobody listens at the gateway's port: the refusal ends the wait at once
// (the answer wait is left at its minute).
TEST(WspExchange, AGatewayWhereNobodyListensGivesNoAnswer) {
  Exchange x(SOCK_DGRAM, "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()));
  // Connecting succeeds although nobody listens; only the request meets the refusal.
  ASSERT_TRUE(x.Connect());
  Answer a = x.Request(kGet);
  EXPECT_EQ(a.result, 0);
  std::string log;
  ASSERT_TRUE(testsupport::ReadFileText(wsptest::DataFolder::Path() + "/LOGS/OXELWSPDEBUG.LOG", &log));
  // The system's text for ECONNREFUSED shows that the wait ended by refusal and not by running
  // out.
  EXPECT_NE(log.find("receive failed (Connection refused)"), std::string::npos) << log;
}

TEST(WspExchange, MalformedRequestTextsAreNotSent) {
  PeerScript gateway;
  ASSERT_TRUE(gateway.Start("wsp_udp_gateway.py", {"--mode", "ok"}));
  Exchange x(SOCK_DGRAM, "127.0.0.1:" + std::to_string(gateway.Port()));
  ASSERT_TRUE(x.Connect());
  // Here the blank line that ends the headers is absent.
  EXPECT_EQ(x.Request("GET http://h/ HTTP/1.1\r\nHost: h\r\n").result, 0);
  // Content-Length promises 100 octets, but only the five of "short" follow.
  EXPECT_EQ(x.Request("POST http://h/ HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort").result, 0);
  // This one has no Content-Length, and its 66000 octets are more than an IPv4 UDP datagram can
  // hold.
  EXPECT_EQ(x.Request("POST http://h/ HTTP/1.1\r\n\r\n" + std::string(66000, 'x')).result, 0);
  // The last one, well formed, is the only datagram the gateway saw.
  EXPECT_EQ(x.Request(kGet).result, 1);
  EXPECT_EQ(Datagrams(gateway).size(), 1u);
}

TEST(WspExchange, RequestWithoutSessionRefused) {
  int fd = MakeSocket(SOCK_DGRAM);
  // A zeroed record that was not given to WspConnect holds no session.
  unsigned char session[OXELWSP_SESSION_SIZE] = {};
  char* response = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(WspRequest(fd, "127.0.0.1", session, kGet.data(), static_cast<uint32_t>(kGet.size()),
                       &response, &length),
            0);
  EXPECT_EQ(response, nullptr);
  close(fd);
  // An address that cannot be read makes no session.
  EXPECT_EQ(WspConnect(fd, "127.0.0.1:99999", "", session), 0);
}

TEST(WspExchange, GatewayAddresses) {
  // Without a port, UDP gets 9200 and "http:" gets 80. Outer spaces, the case of the scheme,
  // missing slashes and a trailing path are all accepted. Ports must lie in 1 to 65535, so 0 and
  // 65536 fail. Rows with ok false leave the other columns unused.
  const struct {
    const char* text;
    bool ok;
    uint8_t transport;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"10.1.2.3", true, kWspOverUdp, "10.1.2.3", 9200},
      {" 10.1.2.3:9202 ", true, kWspOverUdp, "10.1.2.3", 9202},
      {"http://10.1.2.3", true, kWspOverHttp, "10.1.2.3", 80},
      {"HTTP://10.1.2.3:8080/", true, kWspOverHttp, "10.1.2.3", 8080},
      {"http:10.1.2.3:8080/path", true, kWspOverHttp, "10.1.2.3", 8080},
      {"localhost:9201", true, kWspOverUdp, "127.0.0.1", 9201},
      {"", false, 0, "", 0},
      {"http://", false, 0, "", 0},
      {"10.1.2.3:0", false, 0, "", 0},
      {"10.1.2.3:65536", false, 0, "", 0},
      {"10.1.2.3:x", false, 0, "", 0},
      {"no.such.host.invalid", false, 0, "", 0},
  };
  for (const auto& c : cases) {
    uint8_t transport = 0;
    sockaddr_in a{};
    ASSERT_EQ(ParseWapGatewayAddress(c.text, &transport, &a), c.ok) << c.text;
    if (!c.ok) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    EXPECT_EQ(transport, c.transport) << c.text;
    EXPECT_STREQ(text, c.address) << c.text;
    // The port is stored in network order: 9200 is 0x23F0, and a little-endian machine would read
    // it as 0xF023 without ntohs.
    EXPECT_EQ(ntohs(a.sin_port), c.port) << c.text;
  }
}

// The "http:" path: the text goes to the proxy as it is; a proxy that
// closes after each answer (HTTP/1.0) is connected to again on the same
// descriptor.
class WspHttpPath : public testing::TestWithParam<bool> {};

TEST_P(WspHttpPath, GetAndPostThroughTheProxy) {
  const bool http10 = GetParam();
  PeerScript server;
  std::vector<std::string> args = {"--size", "3000"};
  if (http10) args.push_back("--http10");
  ASSERT_TRUE(server.Start("wsp_content_server.py", args));
  Exchange x(SOCK_STREAM, "http://127.0.0.1:" + std::to_string(server.Port()));
  ASSERT_TRUE(x.Connect());
  Answer get = x.Request("GET " + server.Url("/mms") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Authorization: Basic c2VjcmV0\r\n\r\n");
  ASSERT_EQ(get.result, 1);
  // The minor version is left open, because the proxy speaks HTTP/1.0 in one of the two runs.
  EXPECT_EQ(get.text.rfind("HTTP/1.", 0), 0u) << get.text;
  EXPECT_NE(get.text.find(" 200 "), std::string::npos);
  EXPECT_NE(get.text.find("Content-Type: application/vnd.wap.mms-message"), std::string::npos);
  size_t body = get.text.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_TRUE(get.text.substr(body + 4) == Bytes(3000));

  const std::string pdu("\x8c\x83\x98" "T1\0\x8d\x90\x95\x81", 10);
  // The text goes on after the 10 octets that Content-Length states, to check that the body ends
  // at the stated length and not at the end of the caller's text.
  std::string post = "POST " + server.Url("/echo") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Length: 10\r\nContent-Type: application/vnd.wap.mms-message\r\n\r\n" +
                     pdu + "trailing octets past the body";
  Answer echo = x.Request(post);
  ASSERT_EQ(echo.result, 1);
  body = echo.text.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_TRUE(echo.text.substr(body + 4) == pdu);

  // The proxy saw the request lines as written, absolute URLs included.
  std::vector<std::string> heads = server.Requests();
  // Two requests give exactly two heads, so connecting again does not send a request twice.
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("GET " + server.Url("/mms") + " HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(heads[1].rfind("POST " + server.Url("/echo") + " HTTP/1.1\r\n", 0), 0u);
  std::vector<std::string> bodies = server.Records("BODY");
  ASSERT_EQ(bodies.size(), 1u);
  // These twenty digits are the ten octets of the PDU: 54 and 31 are "T1", 00 is the null kept by
  // the explicit length, and none of the trailing text follows.
  EXPECT_EQ(bodies[0], "8c83985431008d909581");
}

// Bool gives false and then true, so the same test runs once with the server's default and once
// with --http10.
INSTANTIATE_TEST_SUITE_P(KeptAliveOrClosed, WspHttpPath, testing::Bool());

TEST(WspExchange, DebugLogMasksCredentials) {
  PeerScript server;
  ASSERT_TRUE(server.Start("wsp_content_server.py"));
  Exchange x(SOCK_STREAM, "http://127.0.0.1:" + std::to_string(server.Port()));
  ASSERT_TRUE(x.Connect());
  ASSERT_EQ(x.Request("GET " + server.Url("/text") + " HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\n\r\n")
                .result,
            1);
  std::string log;
  ASSERT_TRUE(testsupport::ReadFileText(wsptest::DataFolder::Path() + "/LOGS/OXELWSPDEBUG.LOG", &log));
  // The header name stays readable in the log while its whole value, scheme included, gives way to
  // asterisks.
  EXPECT_NE(log.find("Authorization: ********"), std::string::npos) << log;
  EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos) << log;
}

}  // namespace
