// The HTTP client against real servers on loopback: Python's http.server
// (tests/peers/http_peer.py, plain and over TLS), openssl s_server -www and
// Debian's tinyproxy as the proxy. Every server binds 127.0.0.1 and ends by
// itself.
#include "http/httpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "platform/tls/oxeltls.h"
#include "tests/support/testsupport.h"

using testsupport::BackgroundProcess;
using Peer = testsupport::PeerScript;
using testsupport::ReadFileText;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

constexpr char kAgent[] = "Qor Test Agent 1.0";

// Certificates made for the test: a private authority and, signed by it, a
// server certificate for localhost and 127.0.0.1 and one for another name.
struct Certificates {
  testsupport::TestCertificates made;
  bool ok = false;
  Certificates() {
    ok = made.Error().empty() && made.Make("local", "localhost", "DNS:localhost,IP:127.0.0.1") &&
         made.Make("other", "other.example", "DNS:other.example");
    made.TrustOnlyAuthority();
    setenv("OXEL_DATA", made.File("data").c_str(), 1);
  }
  std::string Cert(const std::string& name) const { return made.Cert(name); }
  std::string Key(const std::string& name) const { return made.Key(name); }
};

// Made at the first use, before the TLS library reads the environment.
Certificates& Certs() {
  static Certificates certs;
  return certs;
}

void UseTls() {
  ASSERT_TRUE(Certs().ok) << Certs().made.Error();
  ASSERT_NE(sslInitLib(), 0);
  TlsEntries entries{sslInitSession, sslInitSessionHost, sslFreeSession, sslSend, sslRecv, sslDataPending};
  SetTlsEntries(&entries);
}

// 1 when a TCP connection to port on 127.0.0.1 succeeds within timeout_ms.
bool WaitForPort(int port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// tinyproxy with a configuration of its own on a free port.
struct Tinyproxy {
  TempDir dir;
  BackgroundProcess process;
  int port = 0;
  bool Start() {
    port = testsupport::FreeLoopbackPort();
    std::string conf = dir.File("tinyproxy.conf");
    WriteFileText(conf, "Port " + std::to_string(port) +
                            "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nLogFile \"" +
                            dir.File("tinyproxy.log") + "\"\nMaxClients 20\nAllow 127.0.0.1\n");
    return process.Start({"tinyproxy", "-d", "-c", conf}) && WaitForPort(port, 20000);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// openssl s_server -www with the given certificate.
struct TlsServer {
  BackgroundProcess process;
  int port = 0;
  bool Start(const std::string& cert, const std::string& key) {
    port = testsupport::FreeLoopbackPort();
    return process.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                          "-cert", cert, "-key", key, "-www", "-quiet"}) &&
           WaitForPort(port, 20000);
  }
};

// One call's results, freed on destruction.
struct Fetch {
  int result = 0;
  char* response = nullptr;
  char content_type[kHttpContentTypeSize] = "x";
  uint32_t header_length = 7, body_length = 7;
  ~Fetch() { GWfree(response); }
  std::string Body() const {
    return response ? std::string(response + header_length, body_length) : std::string();
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime.Debug = true;
    SetDebugLogFile(log_dir_.Path().c_str(), "SMSDEBUG.LOG");
    SetHttpUserAgent(kAgent);
    SetTlsEntries(nullptr);
  }
  void TearDown() override {
    CloseDebugLog();
    Runtime.Debug = false;
    SetTlsEntries(nullptr);
  }
  std::string DebugText() {
    std::string s;
    ReadFileText(log_dir_.File("SMSDEBUG.LOG"), &s);
    return s;
  }
  void Get(Fetch* f, const std::string& url, const char* proxy = nullptr, int accept_errors = 0,
           uint32_t timeout = 10, int* ka_socket = nullptr, TlsSession* ka_session = nullptr) {
    f->result = RetrieveURL(url.c_str(), proxy, &f->response, f->content_type, &f->header_length,
                            &f->body_length, 0, accept_errors, ka_socket, ka_session, timeout);
  }
  TempDir log_dir_;
};

// ---- Parsing routines ------------------------------------------------------------

TEST_F(HttpClientTest, HeaderBlockLengthContentLengthAndFields) {
  struct Case {
    const char* text;
    uint32_t header_length;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 25},
      {"HTTP/1.1 200 OK\nA: b\n\nbody", 22},
      {"HTTP/1.1 200 OK\nA: b\n\r\nbody", 23},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpHeaderLength(c.text), c.header_length) << c.text;

  const char* r =
      "HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\ncontent-length:   42\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nX-Ctl: a\x01z\r\n\r\nContent-Length: 77\r\n";
  EXPECT_EQ(HttpContentLength(r), 42u);
  EXPECT_EQ(HttpContentLength("HTTP/1.1 200 OK\r\n\r\nContent-Length: 5\r\n"), 0u);
  char out[12];
  GetHttpHeaderField(r, "Content-Type:", out, sizeof out);
  EXPECT_STREQ(out, "text/plain;");  // cut to the size
  GetHttpHeaderField(r, "x-ctl:", out, sizeof out);
  EXPECT_STREQ(out, "a");  // ends at a control character
  GetHttpHeaderField(r, "Location:", out, sizeof out);
  EXPECT_STREQ(out, "");
  GetHttpHeaderField(r, "Length:", out, sizeof out);
  EXPECT_STREQ(out, "");  // only at the start of a line
}

TEST_F(HttpClientTest, StatusCodeOfTheStatusLineOnly) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200},   {"  http/1.0   404 Not Found", 404}, {"HTTP/1.1 302", 302},
      {"FOO/1.1 200 OK", 0},      {"HTTP/1.1 OK", 0},                  {"", 0},
      {"SSH-2.0-peer\r\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetHttpStatusCode(c.text, nullptr), c.code) << c.text;
  const char* t = "HTTP/1.1 200 OK";
  EXPECT_EQ(GetHttpStatusCode(t, t + 11), 20);  // no further than the end given
}

TEST_F(HttpClientTest, UrlHostPart) {
  char out[64];
  GetURLHostPart("http://user:pw@host:81/path/x", out, sizeof out);
  EXPECT_STREQ(out, "http://user:pw@host:81");
  GetURLHostPart("https://host", out, sizeof out);
  EXPECT_STREQ(out, "https://host");
  GetURLHostPart("host/path", out, sizeof out);
  EXPECT_STREQ(out, "host/path");
}

TEST_F(HttpClientTest, ChunkedBodiesCompleteAndStrip) {
  struct Case {
    std::string body;
    int complete;  // HttpChunkComplete
    int bad;
    std::string stripped;  // after HttpChunkStrip (when complete and good)
  } cases[] = {
      {"4\r\nWiki\r\n0\r\n\r\n", 1, 0, "Wiki"},
      {"4\r\nWiki\r\n5;name=v\r\npedia\r\nB\r\n in chunks.\r\n0\r\n\r\n", 1, 0, "Wikipedia in chunks."},
      {"0\r\n\r\n", 1, 0, ""},
      {"4\r\nWiki\r\n0\r\n\r\nHTTP/1.1", 1, 0, "WikiHTTP/1.1"},  // what follows moves down behind
      {"4\r\nWiki\r\n0\r\n", 0, 0, ""},
      {"4\r\nWiki\r\n", 0, 0, ""},
      {"4\r\nWi", 0, 0, ""},
      {"4", 0, 0, ""},
      {"", 0, 0, ""},
      {"zz\r\nWiki\r\n0\r\n\r\n", 1, 1, ""},
      {"4\r\nWikipe\r\n0\r\n\r\n", 1, 1, ""},
      {"0\r\nTrailer: x\r\n\r\n", 1, 1, ""},
      {"123456789\r\nx", 1, 1, ""},
  };
  for (const Case& c : cases) {
    int bad = 7;
    EXPECT_EQ(HttpChunkComplete(c.body.data(), static_cast<uint32_t>(c.body.size()), &bad), c.complete)
        << c.body;
    EXPECT_EQ(bad, c.bad) << c.body;
    uint32_t whole = HttpChunkedBodyLength(c.body.data(), static_cast<uint32_t>(c.body.size()), &bad);
    EXPECT_EQ(bad, c.bad) << c.body;
    if (!c.complete) {
      EXPECT_EQ(whole, 0u) << c.body;
    }
    if (c.bad) {
      EXPECT_EQ(whole, c.body.size()) << c.body;
    }
    if (c.complete && !c.bad) {
      // What follows the closing CR LF is not part of the body.
      size_t tail = c.body.size() - c.body.rfind("0\r\n\r\n") - 5;
      EXPECT_EQ(whole, c.body.size() - tail) << c.body;
    }
    if (c.complete && !c.bad) {
      std::vector<char> buf(c.body.begin(), c.body.end());
      buf.push_back('\0');
      uint32_t len = static_cast<uint32_t>(c.body.size());
      EXPECT_EQ(HttpChunkStrip(buf.data(), &len, &bad), 1);
      EXPECT_EQ(bad, 0);
      EXPECT_EQ(std::string(buf.data(), len), c.stripped);
      EXPECT_EQ(buf[len], '\0');
    }
  }
  std::string log = DebugText();
  EXPECT_NE(log.find("HttpChunkComplete:  Invalid character in chunked length field:  7A 7A 0D"),
            std::string::npos);
  EXPECT_NE(log.find("HttpChunkComplete:  Invalid length in chunked HTTP response"), std::string::npos);

  // A body that stops early keeps the data of its whole chunks.
  char cut[] = "4\r\nWiki\r\n5\r\npe";
  uint32_t len = sizeof cut - 1;
  int bad = 0;
  EXPECT_EQ(HttpChunkStrip(cut, &len, &bad), 0);
  EXPECT_EQ(std::string(cut, len), "Wiki5\r\npe");
  char wrong[] = "zz\r\n";
  len = sizeof wrong - 1;
  EXPECT_EQ(HttpChunkStrip(wrong, &len, &bad), 1);
  EXPECT_EQ(bad, 1);
  EXPECT_NE(DebugText().find("HttpChunkStrip:  Invalid character in chunked length field:  7A 7A 0D"),
            std::string::npos);
}

TEST_F(HttpClientTest, SecretsAreMaskedForTheLog) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://user:secret@host:81/p?a=1", "http://host:81/p?a=1"},
      {"https://u@h/x", "https://h/x"},
      {"http://h/send?User=bob&Password=hunter2&Text=hi", "http://h/send?User=bob&Password=****&Text=hi"},
      {"http://h/?pwd=x&PIN=1234&apikey=k&pin2=5", "http://h/?pwd=****&PIN=****&apikey=****&pin2=5"},
      {"GET /a?token=abc HTTP/1.1\r\nAuthorization: Basic dTpw\r\nHost: h\r\n",
       "GET /a?token=**** HTTP/1.1\r\nAuthorization: ****\r\nHost: h\r\n"},
      {"Location: http://a:b@evil/x?passwd=1", "Location: http://evil/x?passwd=****"},
      {"no secrets here=1", "no secrets here=1"},
  };
  for (const Case& c : cases) {
    char out[200];
    MaskSecretsForLog(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out);
  }
  char small[8];
  MaskSecretsForLog("http://u:p@host/", small, sizeof small);
  EXPECT_STREQ(small, "http://");
}

// ---- Requests against http.server -------------------------------------------------

TEST_F(HttpClientTest, PlainGetSendsTheExactRequest) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  Fetch f;
  Get(&f, peer.Url("/plain"));
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.Body(), "hello");
  EXPECT_STREQ(f.content_type, "text/plain");
  std::string head = "HTTP/1.1 200 X\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
  EXPECT_EQ(f.header_length, head.size());
  EXPECT_EQ(std::string(f.response), head + "hello");

  // Without a scheme, with trailing blanks and without a path.
  Fetch bare;
  Get(&bare, "127.0.0.1:" + std::to_string(peer.Port()) + " \r\n");
  EXPECT_EQ(bare.result, 0);  // "/" answers 404, not accepted
  ASSERT_NE(bare.response, nullptr);
  EXPECT_EQ(GetHttpStatusCode(bare.response, nullptr), 404);
  EXPECT_EQ(bare.header_length, 0u);

  std::string host = "Host: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n\r\n";
  std::vector<std::string> reqs = peer.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::string common = " HTTP/1.1\r\nUser-Agent: Qor Test Agent 1.0\r\nAccept: */*\r\nConnection: close\r\n";
  EXPECT_EQ(reqs[0], "GET /plain" + common + host);
  EXPECT_EQ(reqs[1], "GET /" + common + host);
}

TEST_F(HttpClientTest, ThroughAProxyTheRequestLineCarriesTheAbsoluteUrl) {
  // The peer stands in for the proxy, so the bytes it records are the
  // client's own.
  Peer proxy;
  ASSERT_TRUE(proxy.Start("http_peer.py"));
  std::string address = "localhost:" + std::to_string(proxy.Port());
  Fetch a, b, c;
  Get(&a, "http://example.invalid/plain?x=1", address.c_str());
  Get(&b, "http://example.invalid:8080/plain", address.c_str());
  Get(&c, "http://user:pw@example.invalid:80/auth", address.c_str());
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.Body(), "hello");
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(c.result, 1);
  std::vector<std::string> reqs = proxy.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::string common = " HTTP/1.1\r\nUser-Agent: Qor Test Agent 1.0\r\nAccept: */*\r\nConnection: close\r\n";
  EXPECT_EQ(reqs[0], "GET http://example.invalid/plain?x=1" + common + "Host: example.invalid\r\n\r\n");
  EXPECT_EQ(reqs[1], "GET http://example.invalid:8080/plain" + common + "Host: example.invalid:8080\r\n\r\n");
  EXPECT_EQ(reqs[2], "GET http://example.invalid/auth" + common +
                         "Authorization: Basic dXNlcjpwdw==\r\nHost: example.invalid\r\n\r\n");

  // A loopback host never goes through the proxy (here one that is not
  // there at all).
  Peer target;
  ASSERT_TRUE(target.Start("http_peer.py"));
  std::string dead = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  Fetch d;
  Get(&d, target.Url("/plain"), dead.c_str());
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.Body(), "hello");
}

TEST_F(HttpClientTest, TinyproxyCarriesPlainRequests) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.process.Output();
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  // tinyproxy reaches the peer by name; the client goes to the proxy.
  Fetch f;
  Get(&f, "http://localhost:" + std::to_string(peer.Port()) + "/chunked", proxy.Address().c_str());
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.Body(), "Wikipedia in chunks.");
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(peer.Requests()[0].compare(0, 13, "GET /chunked "), 0);
}

TEST_F(HttpClientTest, CredentialsGoAsBasicAuthorizationAndNeverIntoTheLog) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  Fetch f;
  Get(&f, "http://alice:s3cr%t@127.0.0.1:" + std::to_string(peer.Port()) + "/auth?password=hunter2");
  EXPECT_EQ(f.result, 1);
  char expected[64];
  Base64EncodeString("alice:s3cr%t", expected, sizeof expected);
  EXPECT_EQ(f.Body(), std::string("Basic ") + expected);
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_NE(peer.Requests()[0].find(std::string("\r\nAuthorization: Basic ") + expected + "\r\nHost: "),
            std::string::npos);
  std::string log = DebugText();
  EXPECT_EQ(log.find("s3cr%t"), std::string::npos);
  // (The peer echoes the value in its body; the request line shows none.)
  EXPECT_EQ(log.find(std::string("Authorization: Basic ") + expected), std::string::npos);
  EXPECT_NE(log.find("Authorization: ****"), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_NE(log.find("RetrieveURL:  Retrieving http://127.0.0.1:"), std::string::npos);
}

TEST_F(HttpClientTest, RedirectsFollowUpToNineInARow) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  Fetch nine, ten;
  Get(&nine, peer.Url("/redirect/9"));
  EXPECT_EQ(nine.result, 1);
  EXPECT_EQ(nine.Body(), "arrived");
  Get(&ten, peer.Url("/redirect/10"));
  EXPECT_EQ(ten.result, 0);
  ASSERT_NE(ten.response, nullptr);  // the last redirect stays in the output
  EXPECT_EQ(GetHttpStatusCode(ten.response, nullptr), 302);
  EXPECT_EQ(peer.Requests().size(), 20u);
}

TEST_F(HttpClientTest, RelativeLocationIsResolvedAgainstTheUrlAskedFor) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  Fetch f;
  Get(&f, peer.Url("/relative/a/b?q=2"));
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.Body(), "relative x=1");
  std::vector<std::string> reqs = peer.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].compare(0, 27, "GET /relative/a/c?x=1 HTTP/"), 0);
}

TEST_F(HttpClientTest, CredentialsFollowARedirectOnlyToTheSameHostWithoutLeavingTls) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  std::string port = std::to_string(peer.Port());
  char basic[64] = "Basic ";
  Base64EncodeString("u:p", basic + 6, sizeof basic - 6);

  struct Case {
    std::string target;  // where the redirect goes
    std::string body;    // what the peer saw as Authorization
  } cases[] = {
      {"http://127.0.0.1:" + port + "/auth", basic},
      {"/auth", basic},
      {"http://localhost:" + port + "/auth", "none"},  // another host name
  };
  for (const Case& c : cases) {
    Fetch f;
    Get(&f, "http://u:p@127.0.0.1:" + port + "/to?url=" + c.target);
    EXPECT_EQ(f.result, 1) << c.target;
    EXPECT_EQ(f.Body(), c.body) << c.target;
  }
  std::string log = DebugText();
  EXPECT_NE(log.find("Re-using Authorization header on redirect request"), std::string::npos);
  EXPECT_NE(log.find("Old Host:  127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find("New Host:  localhost"), std::string::npos);

  // From https to http the credentials stay behind.
  UseTls();
  Peer secure;
  ASSERT_TRUE(secure.Start("http_peer.py", {"--tls", Certs().Cert("local"), Certs().Key("local")}));
  Fetch f;
  Get(&f, "https://u:p@127.0.0.1:" + std::to_string(secure.Port()) + "/to?url=http://127.0.0.1:" + port +
              "/auth");
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.Body(), "none");
  ASSERT_EQ(secure.Requests().size(), 1u);
  EXPECT_NE(secure.Requests()[0].find("Authorization: " + std::string(basic)), std::string::npos);
}

TEST_F(HttpClientTest, ResponseFramings) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  struct Case {
    const char* path;
    const char* status_line;
    std::string body;
  } cases[] = {
      {"/chunked", "HTTP/1.1 200 OK", "Wikipedia in chunks."},
      {"/continue", "HTTP/1.1 200 X", "after continue"},  // the 100 is dropped
      {"/204", "HTTP/1.1 204 No Content", ""},            // ends at the empty line
      {"/nolength", "HTTP/1.0 200 OK", "until the close"},
      {"/slow", "HTTP/1.1 200 OK", "slow answer!"},  // idle limit 2 s, 4.8 s in all
      {"/longhead", "HTTP/1.1 200 OK", "ok"},        // a header block past the first 4096 bytes
      {"/mms", "HTTP/1.1 200 X", "\x8c\x84"},
  };
  for (const Case& c : cases) {
    Fetch f;
    Get(&f, peer.Url(c.path), nullptr, 0, 2);
    EXPECT_EQ(f.result, 1) << c.path;
    ASSERT_NE(f.response, nullptr) << c.path;
    EXPECT_EQ(std::string(f.response).compare(0, strlen(c.status_line), c.status_line), 0) << c.path;
    EXPECT_EQ(f.Body(), c.body) << c.path;
    EXPECT_EQ(f.response[f.header_length + f.body_length], '\0');
  }
  Fetch mms;
  Get(&mms, peer.Url("/mms"));
  EXPECT_STREQ(mms.content_type, "application/vnd.wap.mms-message");
}

TEST_F(HttpClientTest, ErrorResponsesOnlyWhenAccepted) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  Fetch refused, accepted;
  Get(&refused, peer.Url("/status/404"));
  EXPECT_EQ(refused.result, 0);
  ASSERT_NE(refused.response, nullptr);
  EXPECT_STREQ(refused.content_type, "");
  Get(&accepted, peer.Url("/status/503"), nullptr, 1);
  EXPECT_EQ(accepted.result, 1);
  EXPECT_EQ(accepted.Body(), "status body");
  EXPECT_NE(DebugText().find("got unknown response"), std::string::npos);
  EXPECT_NE(DebugText().find("got http error response"), std::string::npos);
}

TEST_F(HttpClientTest, BrokenAnswersFailWithinTheirTimeout) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  struct Case {
    const char* path;
    const char* log_line;
  } cases[] = {
      {"/close-early", "HttpResponseWait:  Expected 140 bytes, got 90 bytes"},
      {"/chunk-cut", "ioctlsocket indicates end of request"},
      {"/chunk-badhex", "HttpChunkComplete:  Invalid character in chunked length field:  7A 7A 0D"},
      {"/chunk-wronglen", "HttpChunkComplete:  Invalid length in chunked HTTP response"},
      {"/nothttp", "HttpResponseWait:  The answer is not an HTTP response"},
      {"/bighead", "HttpResponseWait:  Header block longer than 65536 bytes"},
      {"/never", "RetrieveURL:  timeout waiting for response"},
  };
  for (const Case& c : cases) {
    Fetch f;
    Get(&f, peer.Url(c.path), nullptr, 1, 2);
    EXPECT_EQ(f.result, 0) << c.path;
    EXPECT_EQ(f.response, nullptr) << c.path;
    EXPECT_NE(DebugText().find(c.log_line), std::string::npos) << c.path;
  }
  // The cut chunked body is not handed out with its framing left in.
  EXPECT_EQ(DebugText().find("Chunked response Ok"), std::string::npos);
}

TEST_F(HttpClientTest, UnusableUrlsAndHostsFailClearly) {
  Fetch a, b, c, d;
  Get(&a, "ftp://127.0.0.1/file");
  Get(&b, "http://:80/");
  Get(&c, "http://127.0.0.1:70000/");
  Get(&d, "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/");
  for (Fetch* f : {&a, &b, &c, &d}) {
    EXPECT_EQ(f->result, 0);
    EXPECT_EQ(f->response, nullptr);
  }
  EXPECT_NE(DebugText().find("Connect failed for 127.0.0.1"), std::string::npos);
  Fetch e;
  Get(&e, "http://no-such-host.invalid/");
  EXPECT_EQ(e.result, 0);
  EXPECT_NE(DebugText().find("Lookup failed for no-such-host.invalid"), std::string::npos);
}

// A listening socket on a free loopback port, its address in *address.
int ListenLoopback(sockaddr_in* address) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *address;
  if (bind(listener, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(address), &len) != 0 || listen(listener, 4) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

// ---- Kept-alive connections -------------------------------------------------------

TEST_F(HttpClientTest, KeepAliveHandsBackOnlyOpenHttp11Connections) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  int sock = -1;
  TlsSession session = 0;
  Fetch a, b;
  Get(&a, peer.Url("/keepalive"), nullptr, 0, 10, &sock, &session);
  EXPECT_EQ(a.result, 1);
  ASSERT_GE(sock, 0);
  int first = sock;
  Get(&b, peer.Url("/keepalive"), nullptr, 0, 10, &sock, &session);
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(sock, first);  // the same connection, handed back again
  EXPECT_NE(DebugText().find("Using keep-alive socket"), std::string::npos);
  std::vector<std::string> reqs = peer.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].find("Connection:"), std::string::npos);

  for (const char* path : {"/http10", "/close-header"}) {
    Fetch f;
    Get(&f, peer.Url(path), nullptr, 0, 10, &sock, &session);
    EXPECT_EQ(f.result, 1) << path;
    EXPECT_EQ(sock, -1) << path;
    EXPECT_EQ(session, 0u);
  }
}

// A server that takes a request on a kept-alive connection and drops it
// without an answer: the client retries once on a new connection.
TEST_F(HttpClientTest, ADroppedKeepAliveConnectionCostsOneRetry) {
  Peer peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  sockaddr_in a;
  int listener = ListenLoopback(&a);
  ASSERT_GE(listener, 0);

  auto connect_to_listener = [&]() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
  };
  // One that reads the request and closes; one that is closed already.
  std::thread dropper([&] {
    int c = accept(listener, nullptr, nullptr);
    char buf[2048];
    ssize_t n = recv(c, buf, sizeof buf, 0);
    (void)n;
    close(c);
    int d = accept(listener, nullptr, nullptr);
    close(d);
  });
  int sock = connect_to_listener();
  TlsSession session = 0;
  Fetch f;
  Get(&f, peer.Url("/keepalive"), nullptr, 0, 5, &sock, &session);
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.Body(), "kept");
  EXPECT_NE(DebugText().find("Keep-alive failed, opening new connection"), std::string::npos);
  if (sock >= 0) close(sock);

  sock = connect_to_listener();
  dropper.join();
  pollfd p{sock, POLLIN, 0};
  poll(&p, 1, 5000);  // the peer's close has arrived
  Fetch g;
  Get(&g, peer.Url("/keepalive"), nullptr, 0, 5, &sock, &session);
  EXPECT_EQ(g.result, 1);
  EXPECT_NE(DebugText().find("Keep-alive socket failed, opening new connection"), std::string::npos);
  if (sock >= 0) close(sock);
  close(listener);
}

// ---- TLS ----------------------------------------------------------------------------

TEST_F(HttpClientTest, HttpsNeedsTlsAndSendsNothingWithout) {
  sockaddr_in a;
  int listener = ListenLoopback(&a);
  ASSERT_GE(listener, 0);
  Fetch f;
  Get(&f, "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
  EXPECT_EQ(f.result, 0);
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0);  // nobody connected
  close(listener);
}

TEST_F(HttpClientTest, HttpsAgainstOpensslServer) {
  UseTls();
  TlsServer server;
  ASSERT_TRUE(server.Start(Certs().Cert("local"), Certs().Key("local")));
  std::string port = std::to_string(server.port);
  Fetch by_name, by_address;
  Get(&by_name, "https://localhost:" + port + "/");
  EXPECT_EQ(by_name.result, 1);
  EXPECT_NE(by_name.Body().find("s_server"), std::string::npos);
  EXPECT_NE(DebugText().find("RetrieveURL:  Using SSL"), std::string::npos);
  Get(&by_address, "https://127.0.0.1:" + port + "/");
  EXPECT_EQ(by_address.result, 1);
}

TEST_F(HttpClientTest, HttpsRefusesAServerWithAnotherName) {
  UseTls();
  TlsServer server;
  ASSERT_TRUE(server.Start(Certs().Cert("other"), Certs().Key("other")));
  Fetch f;
  Get(&f, "https://localhost:" + std::to_string(server.port) + "/");
  EXPECT_EQ(f.result, 0);
  EXPECT_NE(DebugText().find("SSL negotiation failed"), std::string::npos);
}

TEST_F(HttpClientTest, HttpsThroughTinyproxyUsesConnect) {
  UseTls();
  TlsServer server;
  ASSERT_TRUE(server.Start(Certs().Cert("local"), Certs().Key("local")));
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.process.Output();
  Fetch f;
  Get(&f, "https://localhost:" + std::to_string(server.port) + "/", proxy.Address().c_str());
  EXPECT_EQ(f.result, 1);
  EXPECT_NE(f.Body().find("s_server"), std::string::npos);
  std::string log = DebugText();
  EXPECT_NE(log.find("CONNECT localhost:" + std::to_string(server.port) + " HTTP/1.1"), std::string::npos);
  EXPECT_NE(log.find("RetrieveURL:  Retrieving /\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, KeepAliveOverTlsKeepsTheSession) {
  UseTls();
  Peer secure;
  ASSERT_TRUE(secure.Start("http_peer.py", {"--tls", Certs().Cert("local"), Certs().Key("local")}));
  int sock = -1;
  TlsSession session = 0;
  Fetch a, b;
  Get(&a, "https://localhost:" + std::to_string(secure.Port()) + "/keepalive", nullptr, 0, 10, &sock,
      &session);
  EXPECT_EQ(a.result, 1);
  ASSERT_GE(sock, 0);
  EXPECT_NE(session, 0u);
  TlsSession first = session;
  Get(&b, "https://localhost:" + std::to_string(secure.Port()) + "/chunked", nullptr, 0, 10, &sock,
      &session);
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(b.Body(), "Wikipedia in chunks.");
  EXPECT_EQ(session, first);
  FreeTlsSession(session);
  close(sock);
}

// ---- HttpResponseWait and ReadHttpResponse on a socket the test owns ---------------

// A connected pair: the test writes the server's side directly.
struct SocketPair {
  int client = -1, server = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      client = fds[0];
      server = fds[1];
    }
  }
  ~SocketPair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
  void Send(const std::string& s) { ASSERT_EQ(send(server, s.data(), s.size(), 0), (ssize_t)s.size()); }
  void CloseServer() {
    close(server);
    server = -1;
  }
};

TEST_F(HttpClientTest, HeaderOnlyWaitEndsAtTheHeaderBlock) {
  SocketPair pair;
  pair.Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 Connection established\r\nContent-Length: 9\r\n\r\n");
  char* r = nullptr;
  uint32_t n = HttpResponseWait(pair.client, 0, &r, 1, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r, n), "HTTP/1.0 200 Connection established\r\nContent-Length: 9\r\n\r\n");
  GWfree(r);
}

TEST_F(HttpClientTest, StopRequestEndsTheWait) {
  SocketPair pair;
  pair.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Runtime.ShutdownRequested.store(1);
  });
  char* r = nullptr;
  EXPECT_EQ(HttpResponseWait(pair.client, 0, &r, 0, 60), 0u);
  EXPECT_EQ(r, nullptr);
  stopper.join();
  Runtime.ShutdownRequested.store(0);
}

TEST_F(HttpClientTest, ReadHttpResponseReadsToTheContentLength) {
  SetHttpClientWaits(0, 2);
  {
    SocketPair pair;
    pair.Send("HTTP/1.0 200 OK\r\nContent-length: 4\r\n\r\nbody and more");
    char* r = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(ReadHttpResponse(pair.client, &r, &n), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(n, 42u);
    EXPECT_EQ(std::string(r, 42), "HTTP/1.0 200 OK\r\nContent-length: 4\r\n\r\nbody");
    GWfree(r);
  }
  {
    SocketPair pair;
    pair.Send("HTTP/1.0 200 OK\r\n\r\nuntil close");
    pair.CloseServer();
    char* r = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(ReadHttpResponse(pair.client, &r, &n), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r, n), "HTTP/1.0 200 OK\r\n\r\nuntil close");
    GWfree(r);
  }
  {
    SocketPair pair;  // nothing ever comes: ends after the idle limit
    char* r = nullptr;
    uint32_t n = 5;
    EXPECT_EQ(ReadHttpResponse(pair.client, &r, &n), 1);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(n, 0u);
  }
  SetHttpClientWaits(30, 120);
}

}  // namespace
