// The event-loop server against real clients on loopback: curl, Python's
// http.client and raw sockets for keep-alive and pipelining, openssl
// s_client through TLS, thousands of idle connections, and the requests it
// refuses. Deadlines run on a replaceable clock.
#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "common/sockets.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/tls/oxeltls.h"
#include "tests/support/testsupport.h"

using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Answers with what it read: method, path, body and the listener.
void Echo(HttpRequest& request, HttpResponse& reply) {
  reply.SetStatusLine(request.AtLeast11() ? "HTTP/1.1 200 OK" : "HTTP/1.0 200 OK");
  reply.AddHeaderLine("Content-Type: text/plain");
  reply.Body() = request.Method + " " + request.Path + " [" + request.Body + "]" + (request.Secure ? " tls" : "");
}

// Answers with a file of 100000 bytes, streamed after the header block.
std::string g_file_path;
void SendFile(HttpRequest& request, HttpResponse& reply) {
  reply.SetStatusLine(request.AtLeast11() ? "HTTP/1.1 200 OK" : "HTTP/1.0 200 OK");
  reply.AddHeaderLine("Content-Type: application/octet-stream");
  reply.Body() = "head:";
  reply.SetFile(open(g_file_path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The same file, of which only the first 1000 bytes go.
void SendFileStart(HttpRequest& request, HttpResponse& reply) {
  SendFile(request, reply);
  reply.LimitFile(1000);
}

class HttpServerTest : public ::testing::Test {
 protected:
  void StartServer(HttpServerLimits limits = {}, HttpListenerOptions options = {}, int backlog = 100,
                   HttpHandler handler = Echo) {
    HttpServerHooks hooks;
    hooks.Handler = handler;
    hooks.TlsAccept = sslAcceptSession;
    server_ = std::make_unique<HttpServer>(limits, hooks);
    listen_ = testsupport::ListenOnLoopback(backlog, &port_);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(server_->AddListener(listen_, options), 0);
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    if (server_) server_->Stop();
    // The threads leave the thread table just after they let go of the server.
    EXPECT_TRUE(testsupport::WaitUntil([] { return Runtime.ActiveThreadCount.load() == 0; }, 30000));
    if (listen_ >= 0) close(listen_);
    SetClockSource(nullptr);
  }

  // A connected raw socket whose reads give up after a minute.
  int Connect() const {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(s);
      return -1;
    }
    timeval tv{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
  }

  static void Send(int s, const std::string& bytes) {
    ASSERT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Everything until the server closes.
  static std::string ReadToClose(int s) {
    std::string out;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Outlives the server's threads, which read it until TearDown stops them.
  FakeClock clock_;
  std::unique_ptr<HttpServer> server_;
  int listen_ = -1;
  int port_ = 0;
};

TEST_F(HttpServerTest, OneRequestPerConnectionWithItsLength) {
  StartServer();
  ProcessResult r = RunProcess({"curl", "-s", "-S", "-i", "--max-time", "60", "--data-binary", "abc", Url("/x?y=1")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\nConnection: close\r\n\r\nPOST /x [abc]"))
      << r.out;
}

TEST_F(HttpServerTest, KeepAliveWithPythonsHttpClient) {
  HttpListenerOptions options;
  options.KeepAlive = true;
  StartServer({}, options);
  ProcessResult r = RunProcess({"python3", testsupport::PeersDir() + "/http_keepalive.py", "reuse",
                                std::to_string(port_), "4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "REPLY 200 GET /get/0 []\nREPLY 200 POST /post/1 [x]\nREPLY 200 GET /get/2 []\n"
                   "REPLY 200 POST /post/3 [xxx]\nSOCKETS 1\n");
}

TEST_F(HttpServerTest, WithoutKeepAliveEveryRequestHasItsConnection) {
  StartServer();
  ProcessResult r = RunProcess({"python3", testsupport::PeersDir() + "/http_keepalive.py", "reuse",
                                std::to_string(port_), "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "SOCKETS 3\n")) << r.out;
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInTurn) {
  HttpListenerOptions options;
  options.KeepAlive = true;
  options.Pipelining = true;
  StartServer({}, options);
  ProcessResult r = RunProcess({"python3", testsupport::PeersDir() + "/http_keepalive.py", "pipeline",
                                std::to_string(port_)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "REPLY 200 GET /one []\nREPLY 200 POST /two [abc]\nREPLY 200 GET /three []\nEND\n");
}

TEST_F(HttpServerTest, WithoutPipeliningRequestsSentAheadCloseAfterTheFirstReply) {
  HttpListenerOptions options;
  options.KeepAlive = true;
  StartServer({}, options);
  int s = Connect();
  ASSERT_GE(s, 0);
  Send(s, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  std::string reply = ReadToClose(s);
  close(s);
  EXPECT_TRUE(Contains(reply, "GET /a []")) << reply;
  EXPECT_TRUE(Contains(reply, "Connection: close\r\n")) << reply;
  EXPECT_FALSE(Contains(reply, "GET /b")) << reply;
}

TEST_F(HttpServerTest, FilesGoWithTheirLengthOrInChunksWhereTheListenerSaysSo) {
  TempDir dir;
  g_file_path = dir.File("file.bin");
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(testsupport::WriteFileText(g_file_path, data));
  HttpListenerOptions chunked;
  chunked.KeepAlive = true;
  chunked.ChunkedReplies = true;
  StartServer({}, {}, 100, SendFile);
  int plain = testsupport::ListenOnLoopback(100, &port_);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(server_->AddListener(plain, chunked), 1);

  // The second listener: HTTP/1.1 gets the file in chunks, which curl
  // reads back whole; HTTP/1.0 gets it with its length.
  ProcessResult r = RunProcess({"curl", "-s", "-S", "-i", "--max-time", "60", Url("/file")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Transfer-Encoding: chunked\r\n")) << r.out.substr(0, 300);
  EXPECT_EQ(r.out.substr(r.out.find("\r\n\r\n") + 4), "head:" + data);
  r = RunProcess({"curl", "-s", "-S", "-i", "--http1.0", "--max-time", "60", Url("/file")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Content-Length: " + std::to_string(5 + data.size()) + "\r\n")) << r.out.substr(0, 300);
  EXPECT_EQ(r.out.substr(r.out.find("\r\n\r\n") + 4), "head:" + data);
  server_->Stop();
  close(plain);
}

// A listener given back takes no new connection (the test accepts it from
// the socket itself), while a kept connection it brought is still answered
// and the other listener goes on.
TEST_F(HttpServerTest, ARemovedListenerTakesNoConnectionButItsOpenOnesGoOn) {
  HttpListenerOptions keep;
  keep.KeepAlive = true;
  StartServer({}, keep);
  auto reply_to = [](int s, const std::string& path) {
    Send(s, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string out;
    char buffer[4096];
    while (out.find("GET " + path + " []") == std::string::npos) {
      ssize_t n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  };
  int kept = Connect();
  ASSERT_GE(kept, 0);
  EXPECT_TRUE(Contains(reply_to(kept, "/one"), "200 OK"));
  int other_port = 0;
  int other = testsupport::ListenOnLoopback(100, &other_port);
  ASSERT_GE(other, 0);
  ASSERT_EQ(server_->AddListener(other, keep), 1);

  EXPECT_TRUE(server_->RemoveListener(listen_));
  EXPECT_FALSE(server_->RemoveListener(listen_));
  int late = Connect();
  ASSERT_GE(late, 0);
  pollfd p{listen_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30000), 1);
  int taken = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  EXPECT_GE(taken, 0);
  close(taken);
  close(late);
  close(listen_);
  listen_ = -1;

  EXPECT_TRUE(Contains(reply_to(kept, "/two"), "200 OK"));
  close(kept);
  ProcessResult r =
      RunProcess({"curl", "-s", "-S", "--max-time", "60", "http://127.0.0.1:" + std::to_string(other_port) + "/three"});
  EXPECT_EQ(r.out, "GET /three []") << r.err;
  server_->Stop();
  close(other);
}

TEST_F(HttpServerTest, AFileGoesAtMostToItsLimit) {
  TempDir dir;
  g_file_path = dir.File("file.bin");
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(testsupport::WriteFileText(g_file_path, data));
  HttpListenerOptions chunked;
  chunked.KeepAlive = true;
  chunked.ChunkedReplies = true;
  StartServer({}, {}, 100, SendFileStart);
  int plain = testsupport::ListenOnLoopback(100, &port_);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(server_->AddListener(plain, chunked), 1);
  // In chunks and with a length alike.
  for (const char* version : {"--http1.1", "--http1.0"}) {
    ProcessResult r = RunProcess({"curl", "-s", "-S", "-i", version, "--max-time", "60", Url("/file")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.find("\r\n\r\n") + 4), "head:" + data.substr(0, 1000)) << version;
  }
  ProcessResult r = RunProcess({"curl", "-s", "-S", "-i", "--http1.0", "--max-time", "60", Url("/file")});
  EXPECT_TRUE(Contains(r.out, "Content-Length: 1005\r\n")) << r.out.substr(0, 300);
  server_->Stop();
  close(plain);
}

// Answers /slow after a pause of 10 s of the server's clock.
void SlowOrEcho(HttpRequest& request, HttpResponse& reply) {
  Echo(request, reply);
  if (request.Path == "/slow") reply.SetDelay(10000);
}

TEST_F(HttpServerTest, ADelayedReplyWaitsWithoutHoldingAWorker) {
  FakeClock& clock = clock_;
  SetClockSource(&clock);
  HttpServerLimits limits;
  limits.Loops = 1;
  limits.Workers = 1;
  StartServer(limits, {}, 100, SlowOrEcho);
  int slow = Connect();
  ASSERT_GE(slow, 0);
  Send(slow, "GET /slow HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->RequestsAnswered() == 1; }, 30000));
  // The only worker is free: another client is answered while the first
  // reply waits.
  ProcessResult r = RunProcess({"curl", "-s", "-S", "--max-time", "60", Url("/fast")});
  EXPECT_EQ(r.out, "GET /fast []") << r.err;
  char byte;
  EXPECT_EQ(recv(slow, &byte, 1, MSG_DONTWAIT), -1);
  // Its time comes: the reply goes, whole.
  clock.Advance(10000);
  server_->Wake();
  std::string reply = ReadToClose(slow);
  close(slow);
  EXPECT_TRUE(Contains(reply, "HTTP/1.0 200 OK\r\n")) << reply;
  EXPECT_TRUE(Contains(reply, "GET /slow []")) << reply;
}

TEST_F(HttpServerTest, RefusedRequestsGetTheirStatusAndAClose) {
  HttpServerLimits limits;
  limits.Parse.MaxHeaderBytes = 1024;
  StartServer(limits);
  struct Case {
    std::string bytes;
    std::string status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
      {"POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", "HTTP/1.1 413 "},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\n", "HTTP/1.1 413 "},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", "HTTP/1.1 400 "},
      {"GET /\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const Case& c : cases) {
    int s = Connect();
    ASSERT_GE(s, 0);
    Send(s, c.bytes);
    std::string reply = ReadToClose(s);
    close(s);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.bytes.substr(0, 80) << "\n" << reply;
    EXPECT_TRUE(Contains(reply, "Content-Length: 0\r\n")) << reply;
  }
  EXPECT_EQ(server_->RequestsAnswered(), std::size(cases));
}

TEST_F(HttpServerTest, AByteNowAndThenDoesNotKeepARequestOpen) {
  FakeClock& clock = clock_;
  SetClockSource(&clock);
  StartServer();  // idle limit and request deadline of 180 s
  int s = Connect();
  ASSERT_GE(s, 0);
  Send(s, "GET / HTTP/1.1\r\n");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->BytesReceived() == 16; }, 30000));
  // 179 s later one more byte: within the idle limit, so it is read.
  clock.Advance(179000);
  server_->Wake();
  Send(s, "X");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->BytesReceived() == 17; }, 30000));
  EXPECT_EQ(server_->OpenConnections(), 1u);
  // Another 179 s: the request has taken longer than it may, whatever the
  // bytes between; the connection closes without a reply.
  clock.Advance(179000);
  server_->Wake();
  EXPECT_EQ(ReadToClose(s), "");
  close(s);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 0; }, 30000));
  EXPECT_EQ(server_->RequestsAnswered(), 0u);
}

TEST_F(HttpServerTest, ASilentConnectionClosesAtTheIdleLimit) {
  FakeClock& clock = clock_;
  SetClockSource(&clock);
  StartServer();
  int s = Connect();
  ASSERT_GE(s, 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 1; }, 30000));
  clock.Advance(180000);
  server_->Wake();
  EXPECT_EQ(ReadToClose(s), "");
  close(s);
}

TEST_F(HttpServerTest, ConnectionsOverTheCapOfAnAddressAreClosed) {
  HttpServerLimits limits;
  limits.MaxConnectionsPerAddress = 3;
  StartServer(limits);
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(Connect());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 3; }, 30000));
  int extra = Connect();
  ASSERT_GE(extra, 0);
  EXPECT_EQ(ReadToClose(extra), "");
  close(extra);
  // One of the three goes: a new one is taken again.
  close(held.back());
  held.pop_back();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 2; }, 30000));
  ProcessResult r = RunProcess({"curl", "-s", "-S", "--max-time", "60", Url("/again")});
  EXPECT_EQ(r.out, "GET /again []") << r.err;
  for (int s : held) close(s);
}

TEST_F(HttpServerTest, FiveThousandIdleConnectionsWhileCurlIsAnswered) {
  rlimit nofile{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &nofile), 0);
  if (nofile.rlim_cur < 12000) {
    nofile.rlim_cur = std::min<rlim_t>(nofile.rlim_max, 12000);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &nofile), 0);
  }
  ASSERT_GE(nofile.rlim_cur, 11000u) << "the descriptor limit is too low for this test";
  HttpServerLimits limits;
  limits.MaxConnectionsPerAddress = 0;  // no cap
  limits.Workers = 4;
  StartServer(limits, {}, 4096);
  std::vector<int> idle;
  for (int i = 0; i < 5000; ++i) {
    int s = Connect();
    ASSERT_GE(s, 0) << i;
    idle.push_back(s);
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 5000; }, 60000))
      << server_->OpenConnections();
  // Threads: the loops and the workers, whatever the connections.
  EXPECT_EQ(Runtime.ActiveThreadCount.load(), static_cast<int>(limits.Loops + limits.Workers + limits.HandshakeWorkers));
  ProcessResult r = RunProcess({"curl", "-s", "-S", "--max-time", "60", Url("/busy")});
  EXPECT_EQ(r.out, "GET /busy []") << r.err;
  // curl's own connection goes once its close is read; the idle ones stay.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 5000; }, 30000));
  for (int s : idle) close(s);
}

// Handlers that wait (a slow accounting server, a disk flush) never hold up
// the others: while every worker is busy a further one starts, and those
// that have nothing more to do end again.
std::mutex g_inside_mutex;
std::condition_variable g_inside_changed;
int g_inside = 0;
int g_inside_most = 0;
constexpr int kWaitingClients = 20;
void WaitForAll(HttpRequest& request, HttpResponse& reply) {
  {
    std::unique_lock<std::mutex> lock(g_inside_mutex);
    ++g_inside;
    g_inside_most = std::max(g_inside_most, g_inside);
    g_inside_changed.notify_all();
    // Bounded only so that a server without further workers fails the
    // test instead of hanging it.
    g_inside_changed.wait_for(lock, std::chrono::seconds(60), [] { return g_inside_most >= kWaitingClients; });
    --g_inside;
  }
  Echo(request, reply);
}

TEST_F(HttpServerTest, WaitingHandlersGetFurtherWorkersThatEndWhenIdle) {
  HttpServerLimits limits;
  limits.Loops = 1;
  limits.Workers = 1;
  limits.SpareWorkerIdleSeconds = 0;
  StartServer(limits, {}, 100, WaitForAll);
  std::vector<int> clients;
  for (int i = 0; i < kWaitingClients; ++i) {
    int s = Connect();
    ASSERT_GE(s, 0);
    Send(s, "GET /wait" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
    clients.push_back(s);
  }
  for (int i = 0; i < kWaitingClients; ++i) {
    EXPECT_TRUE(Contains(ReadToClose(clients[i]), "GET /wait" + std::to_string(i) + " []"));
    close(clients[i]);
  }
  {
    std::lock_guard<std::mutex> lock(g_inside_mutex);
    EXPECT_EQ(g_inside_most, kWaitingClients);
  }
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_->RunningWorkers() == 1; }, 30000))
      << server_->RunningWorkers();
}

TEST_F(HttpServerTest, TlsThroughTheLoopWithOpensslSClient) {
  TempDir dir;
  ASSERT_EQ(SetDataDirectory(dir.File("data").c_str()), 1);
  std::string tls = dir.File("data/TLS");
  ASSERT_TRUE(CreateFolders(tls.c_str(), false));
  ProcessResult made = RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                   "-nodes", "-keyout", tls + "/SERVER.KEY", "-out", tls + "/SERVER.CRT", "-days", "2",
                                   "-subj", "/CN=localhost"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_NE(sslInitLib(), 0);
  ASSERT_NE(sslServerCertExists(), 0);
  TlsEntries entries{sslInitSession, sslInitSessionHost, sslFreeSession, sslSend, sslRecv, sslDataPending};
  SetTlsEntries(&entries);
  HttpListenerOptions options;
  options.Tls = true;
  options.KeepAlive = true;
  options.Pipelining = true;
  HttpServerLimits limits;
  limits.Loops = 1;
  limits.Workers = 1;
  limits.HandshakeWorkers = 1;
  StartServer(limits, options);

  // Two requests on one TLS connection, the second closing it.
  ProcessResult r = RunProcess({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port_), "-quiet",
                                "-ign_eof"},
                               "GET /first HTTP/1.1\r\nHost: a\r\n\r\nPOST /second HTTP/1.1\r\nContent-Length: 2\r\n"
                               "Connection: close\r\n\r\nok",
                               60000);
  EXPECT_TRUE(Contains(r.out, "GET /first [] tls")) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "POST /second [ok] tls")) << r.out;
  // Plain text on the TLS port: the handshake fails and the connection
  // closes with nothing sent.
  int s = Connect();
  ASSERT_GE(s, 0);
  Send(s, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadToClose(s).find("HTTP/"), std::string::npos);
  close(s);
  // A client that starts a handshake and goes silent holds a handshake
  // worker, never the answers: a plain listener of the same server answers
  // at once.
  int slow = Connect();
  ASSERT_GE(slow, 0);
  Send(slow, std::string("\x16\x03\x01\x00", 4));
  int plain_port = 0;
  int plain = testsupport::ListenOnLoopback(100, &plain_port);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(server_->AddListener(plain, HttpListenerOptions{}), 1);
  ProcessResult answered = RunProcess(
      {"curl", "-s", "-S", "--max-time", "60", "http://127.0.0.1:" + std::to_string(plain_port) + "/plain"});
  EXPECT_EQ(answered.out, "GET /plain []") << answered.err;
  server_->Stop();
  close(slow);
  close(plain);
  SetTlsEntries(nullptr);
}

// A worker watches the connection it gives back after a reply without
// waking the loop: the client's close, or its next request on a kept
// connection, must still be seen. The clock stands still, so no deadline
// can end a connection in the client's place.
TEST_F(HttpServerTest, ManyClientsAtOnceEachClosingAfterItsReplyLeaveNothingOpen) {
  SetClockSource(&clock_);
  HttpServerLimits limits;
  limits.Loops = 2;
  limits.Workers = 4;
  StartServer(limits, {}, 200);
  // curl keeps 32 connections going at once, each one request (HTTP/1.0).
  ProcessResult r = RunProcess({"curl", "-s", "-S", "-0", "--parallel", "--parallel-max", "32", "--max-time", "120",
                                "-o", "/dev/null", "-w", "%{http_code}\\n", Url("/n[1-600]")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += "200\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(server_->RequestsAnswered(), 600u);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 0; }, 30000))
      << server_->OpenConnections();
}

TEST_F(HttpServerTest, KeptConnectionsReadEachNextRequestAndCloseWithTheirClient) {
  SetClockSource(&clock_);
  HttpServerLimits limits;
  limits.Loops = 2;
  limits.Workers = 4;
  HttpListenerOptions options;
  options.KeepAlive = true;
  StartServer(limits, options);
  // Four transfers at once, 50 requests each, on connections curl keeps.
  std::vector<std::string> args = {"curl", "-s", "-S", "--parallel", "--parallel-max", "4", "--max-time", "120",
                                   "-w", "%{http_code} %{num_connects}\\n"};
  for (int i = 0; i < 4; ++i) {
    args.insert(args.end(), {"-o", "/dev/null", Url("/k" + std::to_string(i) + "/[1-50]")});
  }
  ProcessResult r = RunProcess(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(server_->RequestsAnswered(), 200u);
  // Fewer connections than requests: the kept ones were read again.
  int lines = 0, connects = 0;
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(at, end - at);
    at = end + 1;
    ++lines;
    ASSERT_EQ(line.substr(0, 4), "200 ") << r.out;
    connects += std::stoi(line.substr(4));
  }
  EXPECT_EQ(lines, 200);
  EXPECT_LT(connects, 200) << r.out;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 0; }, 30000))
      << server_->OpenConnections();
}

}  // namespace
