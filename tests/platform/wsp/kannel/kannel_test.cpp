// The WAP library against a real WAP gateway: Kannel's bearerbox and wapbox
// (Debian's kannel) on 127.0.0.1 with the checked-in configuration, fetching
// from and posting to a Python http.server. The library is loaded the way
// the programs load it, by name, and used through its entries.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/heap.h"
#include "platform/wsp/oxelwsp.h"
#include "tests/platform/wsp/wsptestdata.h"
#include "tests/support/gatewaypeers.h"
#include "tests/support/testsupport.h"

namespace {

// The tests send GET and POST requests through a running WAP gateway and compare the answers, and
// what the content server recorded, with what was expected. The library, the content server and
// the gateway are started once and shared by the tests, in that order, because the gateway is
// given the server's probe URL. Each call of Request uses a new socket and session, and Body then
// cuts the content out of the answer text.
testing::Environment* const kDataFolder = testing::AddGlobalTestEnvironment(new wsptest::DataFolder);

using testsupport::PeerScript;

// This size goes to the content server as an argument and also builds the expected body, so the
// two cannot drift apart.
constexpr size_t kContentSize = 12000;

struct Library {
  void* module = nullptr;
  decltype(&WSPConnect) connect = nullptr;
  decltype(&WSPRequest) request = nullptr;
  decltype(&WSPDisconnect) disconnect = nullptr;
  bool Load() {
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not a later call. RTLD_LOCAL keeps its symbols out of the lookup for other modules.
    module = dlopen((testsupport::BinDir() + "/liboxelwsp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return false;
    connect = reinterpret_cast<decltype(connect)>(dlsym(module, "WSPConnect"));
    request = reinterpret_cast<decltype(request)>(dlsym(module, "WSPRequest"));
    disconnect = reinterpret_cast<decltype(disconnect)>(dlsym(module, "WSPDisconnect"));
    // One missing entry fails the whole load, so no test calls through a null pointer.
    return connect && request && disconnect;
  }
};

// Octet i is i mod 256, so the content holds nulls, line ends and high octets that text handling
// could spoil. For 12000 octets the last one is 11999 mod 256, which is 223.
std::string Bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i % 256);
  return s;
}

class KannelGateway : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new Shared;
    Shared& s = *shared_;
    // The && skips starting the server when the library did not load, and ready then stays false.
    s.ready = s.library.Load() && s.content.Start("wsp_content_server.py",
                                                  {"--size", std::to_string(kContentSize)});
    if (!s.ready) return;
    s.ready = s.gateway.Start(s.content.Url("/probe"));
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so each test reports a failed start
  // with the gateway's output.
  void SetUp() override { ASSERT_TRUE(shared_->ready) << shared_->gateway.Output(); }

  struct Answer {
    int result = 0;
    std::string text;
  };
  // One request in a session of its own, on a UDP socket bound to any
  // local address and port 0, as the callers make it.
  Answer Request(const std::string& text) {
    Library& lib = shared_->library;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port for each session.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    unsigned char session[OXELWSP_SESSION_SIZE] = {};
    Answer a;
    EXPECT_NE(lib.connect(fd, "127.0.0.1", "User-Agent: oxel-tests\r\n", session, ""), 0);
    char* response = nullptr;
    uint32_t length = 0;
    // The text goes with its length, since a posted PDU may hold null octets.
    a.result = lib.request(fd, "127.0.0.1", session, text.data(), static_cast<uint32_t>(text.size()),
                           &response, &length, "");
    // The response block belongs to the caller and goes back through GWfree. It is copied by
    // length, because the body may contain nulls.
    if (response) {
      a.text.assign(response, length);
      GWfree(response);
    }
    // The session ends while its socket is still open, since the call takes the descriptor.
    lib.disconnect(fd, "127.0.0.1", session, "");
    close(fd);
    return a;
  }
  std::string Url(const std::string& path) const { return shared_->content.Url(path); }
  PeerScript& Content() { return shared_->content; }

 private:
  // Members are destroyed in reverse order, so the gateway goes before the content server it
  // fetches from.
  struct Shared {
    Library library;
    PeerScript content;
    testsupport::KannelWapGateway gateway;
    bool ready = false;
  };
  static Shared* shared_;
};

KannelGateway::Shared* KannelGateway::shared_ = nullptr;

std::string Body(const std::string& answer) {
  // The first blank line ends the headers, so a later one inside the body does no harm. "HTTP/1.1
  // 200\r\n\r\nabc" gives "abc", and a text without a blank line gives an empty body.
  size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

TEST_F(KannelGateway, GetOfAnMms) {
  Answer a = Request("GET " + Url("/m/1/mms") + " HTTP/1.1\r\n"
                     "Accept: application/vnd.wap.mms-message\r\nHost: 127.0.0.1\r\n"
                     "User-Agent: oxel-tests\r\n\r\n");
  ASSERT_EQ(a.result, 1);
  // rfind from position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(a.text.rfind("HTTP/1.1 200\r\n", 0), 0u) << a.text.substr(0, 300);
  EXPECT_NE(a.text.find("\r\nContent-Type: application/vnd.wap.mms-message\r\n"), std::string::npos)
      << a.text.substr(0, 300);
  // Comparing inside EXPECT_TRUE keeps a failure from printing 12000 binary octets; only the size
  // is shown.
  EXPECT_TRUE(Body(a.text) == Bytes(kContentSize)) << Body(a.text).size();
  // The content server saw the gateway's fetch with our headers.
  bool seen = false;
  for (const std::string& head : Content().Requests()) {
    if (head.rfind("GET /m/1/mms ", 0) == 0) {
      seen = true;
      EXPECT_NE(head.find("oxel-tests"), std::string::npos) << head;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(KannelGateway, PostOfAnMms) {
  // The explicit length carries the string past its null octet, where a plain C string would end.
  std::string pdu("\x8c\x83\x98" "T-0001\0\x8d\x90\x95\x81\x91\x80", 14);
  pdu += Bytes(3000);
  Answer a = Request("POST " + Url("/send/echo") + " HTTP/1.1\r\n"
                     "Content-Length: " + std::to_string(pdu.size()) + "\r\n"
                     "Content-Type: application/vnd.wap.mms-message\r\n"
                     "Accept: application/vnd.wap.mms-message\r\nHost: 127.0.0.1\r\n\r\n" + pdu);
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(a.text.rfind("HTTP/1.1 200\r\n", 0), 0u) << a.text.substr(0, 300);
  EXPECT_NE(a.text.find("\r\nContent-Type: application/vnd.wap.mms-message\r\n"), std::string::npos);
  EXPECT_TRUE(Body(a.text) == pdu) << Body(a.text).size();
  // The content server got the PDU octet for octet, as an MMS.
  std::string hex;
  char two[3];
  // The unsigned type matters: 0x8c in a signed char would widen to ffffff8c, and the two digits
  // kept would be wrong.
  for (unsigned char c : pdu) {
    snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  bool seen = false;
  // The server's records cover the whole suite, so the body is searched for among them and not
  // expected at a fixed place.
  for (const std::string& body : Content().Records("BODY")) seen = seen || body == hex;
  EXPECT_TRUE(seen);
  bool typed = false;
  for (const std::string& head : Content().Requests()) {
    if (head.rfind("POST /send/echo ", 0) == 0) {
      typed = head.find("application/vnd.wap.mms-message") != std::string::npos;
    }
  }
  EXPECT_TRUE(typed);
}

TEST_F(KannelGateway, StatusAndTypeOfAnotherAnswer) {
  Answer missing = Request("GET " + Url("/nothing") + " HTTP/1.1\r\n\r\n");
  // The result says that an answer came, not that its status was good: a 404 also gives 1.
  ASSERT_EQ(missing.result, 1);
  EXPECT_EQ(missing.text.rfind("HTTP/1.1 404\r\n", 0), 0u) << missing.text;
  // A phone states the types it takes; the gateway refuses any other.
  Answer text = Request("GET " + Url("/text") + " HTTP/1.1\r\nAccept: text/plain\r\n\r\n");
  ASSERT_EQ(text.result, 1);
  EXPECT_EQ(text.text.rfind("HTTP/1.1 200\r\n", 0), 0u) << text.text;
  EXPECT_NE(text.text.find("Content-Type: text/plain"), std::string::npos) << text.text;
  EXPECT_EQ(Body(text.text), "plain text");
}

}  // namespace
