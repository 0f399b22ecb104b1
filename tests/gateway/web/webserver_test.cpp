// The gateway's web server against real clients on loopback: curl for
// ordinary and TLS requests, form uploads and large bodies, and a small
// Python client for what curl will not send (slow, short, silent and
// malformed requests, and a thousand connections at once).
#include "gateway/web/webserver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "store/binders.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "gateway/web/request.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

using testsupport::BackgroundProcess;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

std::atomic<int> g_handled{0};

uint32_t ByteSum(const char* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = sum * 31 + static_cast<unsigned char>(data[i]);
  return sum;
}

// The test's front end: answers with what it read of the request.
void EchoHandler(WebRequest* request) {
  g_handled.fetch_add(1);
  uint32_t header = GetRequestHeaderLength(request->Request);
  std::string reply = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n";
  reply += "body=" + std::to_string(request->RequestLength - header) + "\n";
  reply += "bodysum=" + std::to_string(ByteSum(request->Request + header, request->RequestLength - header)) + "\n";
  // A handler that reads the field File stores its upload.
  std::vector<MultipartUpload> uploads;
  ParseMultipart(&request->Request, &request->RequestLength, &uploads);
  StoreMultipartUpload(uploads, "File");
  for (const char* name : {"Text", "PhoneNumber", "File"}) {
    char value[256];
    if (GetRequestParameter(request->Request, name, value, sizeof value)) reply += std::string(name) + "=" + value + "\n";
  }
  char agent[kHeaderValueSize];
  GetUserAgentHeader(request->Request, agent);
  reply += std::string("UA=") + agent + "\n";
  reply += std::string("client=") + request->ClientAddress + "\n";
  reply += std::string("tls=") + (request->Secure ? "yes" : "no") + "\n";
  SendReplyBytes(request->Reply, reply.data(), static_cast<uint32_t>(reply.size()));
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.File("data").c_str()), 1);
    ASSERT_TRUE(CreateFolders(dir_.File("log").c_str(), false));
    SetDebugLogFile(dir_.File("log").c_str(), "SMSDEBUG.LOG");
    Runtime.Debug = true;
    WebLimits = WebServerLimits{};
    SetWebRequestHandler(&EchoHandler);
    g_handled = 0;

    listen_ = testsupport::ListenOnLoopback(100, &port_);
    ASSERT_GE(listen_, 0);
  }

  void TearDown() override {
    StopWebServer();
    EXPECT_TRUE(WaitForThreads(0, 90)) << Runtime.ActiveThreadCount.load() << " threads left";
    close(listen_);
    CloseDebugLog();
  }

  void Start(bool tls = false) { ASSERT_EQ(StartWebAcceptLoop(listen_, tls), 1); }

  static bool WaitForThreads(int count, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Runtime.ActiveThreadCount.load() != count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string Url(const std::string& path, bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  ProcessResult Curl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"curl", "-s", "-S", "-i", "--max-time", "120"});
    return RunProcess(args, "", 150000);
  }

  // Sends the bytes with the Python client; the reply is in out, the
  // "CLOSED ..." line in err.
  ProcessResult Send(const std::string& bytes, std::vector<std::string> options = {}) {
    std::string file = dir_.File("request-" + std::to_string(files_++));
    EXPECT_TRUE(testsupport::WriteFileText(file, bytes));
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/web_client.py", "send",
                                     std::to_string(port_), file};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunProcess(argv, "", 150000);
  }

  std::string Log() {
    std::string text;
    testsupport::ReadFileText(dir_.File("log/SMSDEBUG.LOG"), &text);
    return text;
  }

  TempDir dir_;
  int listen_ = -1;
  int port_ = 0;
  int files_ = 0;
};

TEST_F(WebServerTest, AnswersOneRequestPerConnection) {
  Start();
  ProcessResult r = Curl({"-A", "curl-test", Url("/send?Text=hello+world&PhoneNumber=%2B441")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "HTTP/1.0 200 OK\r\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Text=hello world\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "PhoneNumber=+441\n"));
  EXPECT_TRUE(Contains(r.out, "UA=curl-test\n"));
  EXPECT_TRUE(Contains(r.out, "client=127.0.0.1\n"));
  EXPECT_TRUE(Contains(r.out, "tls=no\n"));
  // The whole reply, with its length; the connection closes after it.
  EXPECT_TRUE(Contains(r.out, "Content-Length: ")) << r.out;
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "ThreadProcessConnection:  Processing connection from 127.0.0.1...")) << log;
  EXPECT_TRUE(Contains(log, "ThreadProcessConnection:  Request processing complete"));

  // Without a front end every request gets a plain 404.
  SetWebRequestHandler(nullptr);
  r = Curl({Url("/")});
  EXPECT_TRUE(Contains(r.out, "HTTP/1.0 404 Not Found\r\n")) << r.out;
  EXPECT_EQ(g_handled.load(), 1);
}

TEST_F(WebServerTest, FormUploadsAreStoredUnderAUniqueNameWithTheirBaseName) {
  Start();
  std::string picture;
  for (int i = 0; i < 100000; ++i) picture += static_cast<char>((i * 131) >> 3);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("picture.bin"), picture));
  ProcessResult r = Curl({"-H", "Expect:", "-F", "Text=1+1=2 & 50%41 more?", "-F",
                          "File=@" + dir_.File("picture.bin") + ";filename=../../a.jpg", Url("/send")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A "%" stays a "%".
  EXPECT_TRUE(Contains(r.out, "Text=1+1=2 & 50%41 more?\n")) << r.out;
  size_t at = r.out.find("File=");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string name = r.out.substr(at + 5, r.out.find('\n', at) - at - 5);
  ASSERT_EQ(name.size(), 8u + 1u + 5u) << name;
  EXPECT_EQ(name.substr(8), "-a.jpg");
  std::string stored;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("data/TEMP/" + name), &stored));
  EXPECT_TRUE(stored == picture);
  EXPECT_FALSE(testsupport::FileExists(dir_.File("a.jpg")));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("data/a.jpg")));
}

TEST_F(WebServerTest, LargeBodiesArriveWhole) {
  Start();
  std::string body;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) body += static_cast<char>(i * 7 + (i >> 11));
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("body.bin"), body));
  ProcessResult r = Curl({"-H", "Expect:", "-H", "Content-Type: application/octet-stream", "--data-binary",
                          "@" + dir_.File("body.bin"), Url("/upload")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "body=" + std::to_string(body.size()) + "\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "bodysum=" + std::to_string(ByteSum(body.data(), body.size())) + "\n")) << r.out;
}

TEST_F(WebServerTest, RequestsLargerThanTheLimitAreRefused) {
  WebLimits.MaxBodyBytes = 64 * 1024;
  WebLimits.MaxHeaderBytes = 16 * 1024;
  Start();
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("body.bin"), std::string(200 * 1024, 'x')));
  // Refused from its Content-length, before the body is read.
  ProcessResult r = Curl({"-H", "Expect:", "--data-binary", "@" + dir_.File("body.bin"), Url("/upload")});
  EXPECT_TRUE(Contains(r.out, "HTTP/1.0 413 Request Entity Too Large\r\n")) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Error:  Request too large"));
  // A browser is shown the page.
  r = Curl({"-H", "Expect:", "-A", "Mozilla/5.0", "--data-binary", "@" + dir_.File("body.bin"), Url("/upload")});
  EXPECT_TRUE(Contains(r.out, "HTTP/1.0 200 OK\r\n")) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Request Too Large"));
  // A header block that never ends fills its limit: refused, not cut and
  // processed.
  ProcessResult s = Send("GET / HTTP/1.0\r\n" + std::string(100 * 1024, 'h'));
  EXPECT_TRUE(Contains(s.out, "HTTP/1.0 431 Request Header Fields Too Large\r\n")) << s.out << s.err;
  // A body is read to its length and no further.
  s = Send("POST / HTTP/1.0\r\nContent-length: 10\r\n\r\n" + std::string(100 * 1024, 'b'));
  EXPECT_TRUE(Contains(s.out, "HTTP/1.0 200 OK\r\n")) << "a whole request with more behind it is whole";
  EXPECT_TRUE(Contains(s.out, "body=10\n")) << s.out;
  // Content-length given twice, negative or not a number: refused.
  for (const char* length : {"Content-length: 2\r\nContent-length: 2", "Content-length: -2", "Content-length: 2x"}) {
    s = Send(std::string("POST / HTTP/1.0\r\n") + length + "\r\n\r\nab");
    EXPECT_TRUE(Contains(s.out, "HTTP/1.0 400 Bad Request\r\n")) << length << "\n" << s.out;
  }
  EXPECT_EQ(g_handled.load(), 1);
  EXPECT_TRUE(Contains(Log(), "ProcessRead:  Request too large"));
}

TEST_F(WebServerTest, TlsRequestsAndAFailedHandshake) {
  std::string tls = dir_.File("data/TLS");
  ASSERT_TRUE(CreateFolders(tls.c_str(), false));
  ProcessResult made = RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                   "-nodes", "-keyout", tls + "/SERVER.KEY", "-out", tls + "/SERVER.CRT", "-days", "2",
                                   "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  bool tls_ready = false, certificate = false;
  StartTlsLibrary(&tls_ready, &certificate);
  ASSERT_TRUE(tls_ready && certificate);
  Start(true);

  ProcessResult r = Curl({"-k", Url("/send?Text=secure", true)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Text=secure\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "tls=yes\n"));

  // Plain HTTP on the TLS port: the handshake fails, it is logged, and the
  // connection is closed with no reply.
  ProcessResult plain = Send("GET /send?Text=plain HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(Contains(plain.err, "CLOSED")) << plain.err;
  EXPECT_FALSE(Contains(plain.out, "HTTP/")) << plain.out;
  EXPECT_EQ(g_handled.load(), 1);
  EXPECT_TRUE(Contains(Log(), "ThreadProcessSSLConnection:  TLS handshake with client failed")) << Log();
}

TEST_F(WebServerTest, WhatCurlWillNotSend) {
  WebLimits.IdleSeconds = 1;
  static const char kWithNul[] = "GET /?Text=nul HTTP/1.0\r\nUser-agent: Moz\0illa\r\n\r\n";
  Start();
  struct Case {
    std::string bytes;
    std::vector<std::string> options;
    std::string expect;
  } cases[] = {
      // LF-only header lines.
      {"GET /?Text=lf HTTP/1.0\nUser-agent: py\n\n", {}, "Text=lf\n"},
      // NULs in the header part are read as blanks.
      {std::string(kWithNul, sizeof kWithNul - 1), {}, "UA=Moz illa\n"},
      // A slow client: every piece arrives within the idle limit, the whole
      // request takes longer.
      {"GET /?Text=slow HTTP/1.0\r\nUser-agent: slow\r\n\r\n", {"--chunk", "5", "--delay", "0.3"}, "Text=slow\n"},
      // A body that comes in pieces.
      {"POST /send HTTP/1.0\r\nContent-length: 14\r\n\r\nText=in+pieces", {"--chunk", "20", "--delay", "0.3"},
       "Text=in pieces\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Send(c.bytes, c.options);
    EXPECT_TRUE(Contains(r.out, "HTTP/1.0 200 OK\r\n")) << c.bytes << r.err;
    EXPECT_TRUE(Contains(r.out, c.expect)) << c.bytes << "\n" << r.out;
  }
  EXPECT_EQ(g_handled.load(), 4);
}

TEST_F(WebServerTest, AShortBodyTimesOutWithoutReply) {
  WebLimits.IdleSeconds = 1;
  Start();
  const std::string request = "POST /send HTTP/1.0\r\nContent-length: 100\r\n\r\nText=short";
  ProcessResult r = Send(request);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, "CLOSED 0")) << r.err;
  EXPECT_EQ(g_handled.load(), 0);
  EXPECT_TRUE(Contains(Log(), "HttpServer:  Connection from 127.0.0.1 closed: idle")) << Log();
}

TEST_F(WebServerTest, ASilentClientHoldsNoThreadAndClosesAtTheIdleLimit) {
  WebLimits.IdleSeconds = 2;
  WebLimits.Loops = 2;
  WebLimits.Workers = 2;
  WebLimits.HandshakeWorkers = 1;
  Start();
  // The event loops and the workers, whatever the connections.
  ASSERT_TRUE(WaitForThreads(5, 10));
  BackgroundProcess client;
  std::string empty = dir_.File("empty");
  ASSERT_TRUE(testsupport::WriteFileText(empty, ""));
  ASSERT_TRUE(client.Start({"python3", testsupport::PeersDir() + "/web_client.py", "send", std::to_string(port_), empty}));
  EXPECT_EQ(client.Wait(30000), 0);
  EXPECT_TRUE(Contains(client.Output(), "CLOSED 0")) << client.Output();
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), 5);
  // Closed at the time-out, not later: the client saw the close after it.
  double seconds = 0;
  ASSERT_EQ(sscanf(client.Output().substr(client.Output().find("CLOSED")).c_str(), "CLOSED 0 %lf", &seconds), 1);
  EXPECT_GE(seconds, 1.9);
  EXPECT_EQ(g_handled.load(), 0);
}

TEST_F(WebServerTest, AThousandConnectionsAtOnceLeaveTheServerAnswering) {
  WebLimits.IdleSeconds = 60;
  WebLimits.Loops = 2;
  WebLimits.Workers = 4;
  WebLimits.HandshakeWorkers = 1;
  Start();
  BackgroundProcess crowd;
  ASSERT_TRUE(crowd.Start({"python3", testsupport::PeersDir() + "/web_client.py", "hold", std::to_string(port_), "1000",
                           "120"}));
  ASSERT_TRUE(crowd.WaitForOutput("READY 1000", 120000)) << crowd.Output();
  ProcessResult r = Curl({Url("/send?Text=next")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Text=next\n")) << r.out;
  EXPECT_GE(OpenWebConnections(), 1000u);
  // Two loops, four workers and a handshake worker hold them all.
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), 7);
  crowd.Wait(0);
  EXPECT_TRUE(testsupport::WaitUntil([] { return OpenWebConnections() == 0; }, 90000)) << OpenWebConnections();
}

TEST_F(WebServerTest, StopClosesEveryConnectionAndEndsEveryThread) {
  Start();
  BackgroundProcess crowd;
  ASSERT_TRUE(crowd.Start({"python3", testsupport::PeersDir() + "/web_client.py", "hold", std::to_string(port_), "10",
                           "120"}));
  ASSERT_TRUE(crowd.WaitForOutput("READY 10", 60000)) << crowd.Output();
  ASSERT_TRUE(testsupport::WaitUntil([] { return OpenWebConnections() == 10; }, 30000));
  StopWebServer();
  EXPECT_TRUE(WaitForThreads(0, 10));
  EXPECT_EQ(OpenWebConnections(), 0u);
}

}  // namespace
