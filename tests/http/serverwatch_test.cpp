// Connections a worker gives back to its loop after a reply are watched
// again without waking the loop: the client's close, or its next request on
// a kept connection, must still be seen. The clock stands still in these
// tests, so no deadline can close a connection in their place: every
// connection that ends was ended by its client.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "http/server.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

using testsupport::ProcessResult;
using testsupport::RunProcess;

namespace {

void Echo(HttpRequest& request, HttpResponse& reply) {
  reply.SetStatusLine(request.AtLeast11() ? "HTTP/1.1 200 OK" : "HTTP/1.0 200 OK");
  reply.AddHeaderLine("Content-Type: text/plain");
  reply.Body() = request.Method + " " + request.Path;
}

class HttpServerWatchTest : public ::testing::Test {
 protected:
  void StartServer(HttpListenerOptions options) {
    SetClockSource(&clock_);
    HttpServerLimits limits;
    limits.Loops = 2;
    limits.Workers = 4;
    HttpServerHooks hooks;
    hooks.Handler = Echo;
    server_ = std::make_unique<HttpServer>(limits, hooks);
    listen_ = testsupport::ListenOnLoopback(200, &port_);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(server_->AddListener(listen_, options), 0);
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    if (server_) server_->Stop();
    EXPECT_TRUE(testsupport::WaitUntil([] { return Runtime.ActiveThreadCount.load() == 0; }, 30000));
    if (listen_ >= 0) close(listen_);
    SetClockSource(nullptr);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  FakeClock clock_;
  std::unique_ptr<HttpServer> server_;
  int listen_ = -1;
  int port_ = 0;
};

// Lines of the output that are not the expected one.
int LinesOtherThan(const std::string& out, const std::string& expected, int* lines) {
  std::istringstream in(out);
  std::string line;
  int other = 0;
  *lines = 0;
  while (std::getline(in, line)) {
    ++*lines;
    if (line != expected) ++other;
  }
  return other;
}

TEST_F(HttpServerWatchTest, ManyClientsAtOnceEachClosingAfterItsReplyLeaveNothingOpen) {
  StartServer({});
  // curl keeps 32 connections going at once, each one request (HTTP/1.0).
  ProcessResult r = RunProcess({"curl", "-s", "-S", "-0", "--parallel", "--parallel-max", "32", "--max-time", "120",
                                "-o", "/dev/null", "-w", "%{http_code}\\n", Url("/n[1-600]")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int lines = 0;
  EXPECT_EQ(LinesOtherThan(r.out, "200", &lines), 0) << r.out;
  EXPECT_EQ(lines, 600);
  EXPECT_EQ(server_->RequestsAnswered(), 600u);
  // The clock stands still: only the clients' closes can have ended them.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 0; }, 30000))
      << server_->OpenConnections();
}

TEST_F(HttpServerWatchTest, KeptConnectionsReadEachNextRequestAndCloseWithTheirClient) {
  HttpListenerOptions options;
  options.KeepAlive = true;
  StartServer(options);
  // Four curls at once, each with 50 requests on one kept connection.
  std::vector<std::string> args = {"curl", "-s", "-S", "--parallel", "--parallel-max", "4", "--max-time", "120",
                                   "-w", "%{http_code} %{num_connects}\\n"};
  for (int i = 0; i < 4; ++i) {
    args.push_back("-o");
    args.push_back("/dev/null");
    args.push_back(Url("/k" + std::to_string(i) + "/[1-50]"));
  }
  ProcessResult r = RunProcess(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(server_->RequestsAnswered(), 200u);
  // Fewer connections than requests: the kept ones were read again.
  std::istringstream in(r.out);
  std::string line;
  int lines = 0, connects = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_EQ(line.substr(0, 4), "200 ") << line;
    connects += std::stoi(line.substr(4));
  }
  EXPECT_EQ(lines, 200);
  EXPECT_LT(connects, 200) << r.out;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_->OpenConnections() == 0; }, 30000))
      << server_->OpenConnections();
}

}  // namespace
