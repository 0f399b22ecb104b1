// The server's per-listener and per-server options on loopback with raw
// sockets: a handler's "Connection: close" ends a kept connection, 100
// Continue only where the listener asks for it, the hook of requests given
// up, a connection whose chunk framing broke ends after its reply, and
// file replies in blocks with the header block at the start of the first.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/runtime.h"
#include "http/server.h"
#include "tests/support/testsupport.h"

namespace {

// A real server is started on a loopback port with the handler and options of the test, and raw
// bytes are sent to it so that their exact framing is under control. Replies are read until the
// connection closes, so what a test sends has to lead to a close, or the read waits for its
// timeout. The hook for unfinished requests and the test meet in one string under a mutex.
// Teardown stops the server before the socket and the fixture go.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HttpServerOptionsTest : public ::testing::Test {
 protected:
  void StartServer(HttpServerLimits limits, HttpListenerOptions options, HttpHandler handler) {
    HttpServerHooks hooks;
    hooks.Handler = std::move(handler);
    // The hook captures the fixture and runs while the server does, so the server must be stopped
    // before the members it writes are destroyed. A later call replaces the earlier text.
    hooks.Incomplete = [this](const char* address, const HttpMessage& partial, uint64_t bytes) {
      std::lock_guard<std::mutex> lock(mutex_);
      given_up_ = std::string(address) + " " + std::to_string(bytes) + " " + partial.Head + partial.Body;
    };
    server_ = std::make_unique<HttpServer>(limits, hooks);
    listen_ = testsupport::ListenOnLoopback(100, &port_);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(server_->AddListener(listen_, options), 0);
    ASSERT_TRUE(server_->Start());
  }

  // This also runs after a failed assertion, when there may be no server or no socket yet. The
  // listening socket is closed only after the server has stopped and the thread count is back to
  // zero.
  void TearDown() override {
    if (server_) server_->Stop();
    EXPECT_TRUE(testsupport::WaitUntil([] { return Runtime.ActiveThreadCount.load() == 0; }, 30000));
    if (listen_ >= 0) close(listen_);
  }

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
    // A reply that never comes ends the read after 60 s, so the test fails instead of hanging.
    timeval tv{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
  }

  static void Send(int s, const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
    // end the whole test process.
    ASSERT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  static std::string ReadToClose(int s) {
    std::string out;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(s, buffer, sizeof buffer, 0);
      // A close, an error and the receive timeout all end the loop, and what came before is
      // returned.
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  static HttpListenerOptions Kept() {
    HttpListenerOptions o;
    o.KeepAlive = true;
    o.Pipelining = true;
    return o;
  }

  std::unique_ptr<HttpServer> server_;
  int listen_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string given_up_;
};

// The path in the reply tells pipelined answers apart. Only /last asks for the close, which lets
// one handler serve both kept and ended connections.
void EchoBody(HttpRequest& request, HttpResponse& reply) {
  reply.SetStatusLine("HTTP/1.1 200 OK");
  reply.Body() = request.Path + " [" + request.Body + "]";
  if (request.Path == "/last") reply.AddHeaderLine("Connection: close");
}

TEST_F(HttpServerOptionsTest, AHandlersCloseEndsAKeptConnectionAndPipelinedOnesGoInTurn) {
  StartServer({}, Kept(), EchoBody);
  int s = Connect();
  ASSERT_GE(s, 0);
  // All four go in one send, so /never is already on its way when /last closes the connection. The
  // count of 3 below shows that it was not handled either.
  Send(s, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\nGET /last HTTP/1.1\r\n\r\nGET /never HTTP/1.1\r\n\r\n");
  std::string replies = ReadToClose(s);
  close(s);
  size_t a = replies.find("/a []"), b = replies.find("/b []"), last = replies.find("/last []");
  // npos is the largest size_t, so the order check means something only once all three are found.
  ASSERT_NE(a, std::string::npos) << replies;
  ASSERT_NE(b, std::string::npos) << replies;
  ASSERT_NE(last, std::string::npos) << replies;
  EXPECT_TRUE(a < b && b < last) << replies;
  EXPECT_FALSE(Contains(replies, "/never")) << replies;
  EXPECT_EQ(server_->RequestsAnswered(), 3u);
}

TEST_F(HttpServerOptionsTest, ContinueOnlyWhereTheListenerAsksForIt) {
  for (bool asked : {false, true}) {
    HttpListenerOptions options = Kept();
    options.ExpectContinue = asked;
    StartServer({}, options, EchoBody);
    int s = Connect();
    ASSERT_GE(s, 0);
    Send(s, "POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n");
    if (asked) {
      // The interim reply is 21 characters and two line ends, 25 bytes. MSG_WAITALL gathers them
      // even if they come in pieces, and the exact size leaves the final reply unread.
      char interim[25] = "";
      ASSERT_EQ(recv(s, interim, 25, MSG_WAITALL), 25);
      EXPECT_EQ(std::string(interim, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    }
    Send(s, "ok");
    std::string reply = ReadToClose(s);
    close(s);
    // The reply must start with the 200 line, which in the first round proves that no 100 Continue
    // was sent.
    EXPECT_TRUE(reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << reply;
    EXPECT_TRUE(Contains(reply, "/e [ok]")) << reply;
    // The next round starts another server in the same members, so this one is taken down here.
    // The -1 keeps teardown from closing the same descriptor number again.
    server_->Stop();
    server_.reset();
    close(listen_);
    listen_ = -1;
  }
}

TEST_F(HttpServerOptionsTest, ARequestGivenUpIsHandedToItsHook) {
  StartServer({}, Kept(), EchoBody);
  int s = Connect();
  ASSERT_GE(s, 0);
  Send(s, "POST /p HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc");
  // 18 bytes of request line, 19 of Content-Length, 2 of empty line and 3 of the promised 9 body
  // bytes make 42. Closing only after they are counted fixes what the hook gets.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->BytesReceived() == 42; }, 30000));
  close(s);  // the client goes away before the request is whole
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        // The lock is let go between polls, so the hook can get in to write.
        std::lock_guard<std::mutex> lock(mutex_);
        return !given_up_.empty();
      },
      30000));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(given_up_, "127.0.0.1 42 POST /p HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc");
}

TEST_F(HttpServerOptionsTest, BrokenChunkFramingToleratedEndsTheConnectionAfterTheReply) {
  HttpServerLimits limits;
  limits.Parse.TolerateBadChunks = true;
  StartServer(limits, Kept(), EchoBody);
  int s = Connect();
  ASSERT_GE(s, 0);
  // After the 2 bytes "ab" a line end is due, but "!!" follows. From there the rest is taken as
  // body, including what looks like a second request, so just one is answered.
  Send(s, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab!!GET /x HTTP/1.1\r\n\r\n");
  std::string reply = ReadToClose(s);
  close(s);
  EXPECT_TRUE(Contains(reply, "/c [ab!!GET /x HTTP/1.1\r\n\r\n]")) << reply;
  EXPECT_TRUE(Contains(reply, "Connection: close\r\n")) << reply;
  EXPECT_EQ(server_->RequestsAnswered(), 1u);
}

TEST_F(HttpServerOptionsTest, FileRepliesGoInBlocksWithTheHeadAtTheStart) {
  testsupport::TempDir dir;
  std::string content(50000, 'f');
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("f"), content));
  HttpServerLimits limits;
  // Three blocks hold 49152 bytes, so the file of 50000 needs a further, partly filled one.
  limits.FileBlockBytes = 16384;
  limits.CheckPeerAfterFileBlock = true;
  std::string path = dir.File("f");
  // The path is captured by value, so the handler has its own copy whenever it is called.
  StartServer(limits, Kept(), [path](HttpRequest&, HttpResponse& reply) {
    reply.SetStatusLine("HTTP/1.1 200 OK");
    reply.SetFile(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  });
  int s = Connect();
  ASSERT_GE(s, 0);
  Send(s, "GET /f HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::string reply = ReadToClose(s);
  close(s);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\nConnection: close\r\n\r\n";
  // Comparing the whole reply catches a block lost, repeated or out of place, and a header block
  // sent twice.
  EXPECT_EQ(reply, head + content);
}

}  // namespace
