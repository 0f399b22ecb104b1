// A handler hears whether its reply went out whole: a file reply that ends
// before the length its head announced is broken (the connection closes
// early, curl sees a short transfer), a whole one is reported as such even
// when the client closes the moment it has everything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/runtime.h"
#include "http/server.h"
#include "tests/support/testsupport.h"

namespace {

class ReplySentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("data.bin"), std::string(100000, 'd')));
  }

  void Start(HttpListenerOptions options) {
    HttpServerLimits limits;
    limits.FileBlockBytes = 16384;
    limits.CheckPeerAfterFileBlock = true;
    HttpServerHooks hooks;
    hooks.Handler = [this](HttpRequest& request, HttpResponse& reply) {
      reply.SetStatusLine("HTTP/1.0 200 OK");
      reply.SetFile(open(dir_.File("data.bin").c_str(), O_RDONLY | O_CLOEXEC));
      // "/short" announces more than the file holds.
      reply.AddHeaderLine(request.Path == "/short" ? "Content-Length: 150000" : "Content-Length: 100000");
      reply.LimitFile(request.Path == "/short" ? 150000 : 100000);
      reply.OnSent([this](bool whole) { (whole ? whole_ : broken_).fetch_add(1); });
    };
    server_ = std::make_unique<HttpServer>(limits, hooks);
    listen_ = testsupport::ListenOnLoopback(16, &port_);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(server_->AddListener(listen_, options), 0);
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    if (server_) server_->Stop();
    EXPECT_TRUE(testsupport::WaitUntil([] { return Runtime.ActiveThreadCount.load() == 0; }, 30000));
    if (listen_ >= 0) close(listen_);
  }

  testsupport::ProcessResult Get(const std::string& path) {
    return testsupport::RunProcess({"curl", "-s", "-o", "/dev/null", "-w", "%{size_download}",
                                    "http://127.0.0.1:" + std::to_string(port_) + path});
  }

  testsupport::TempDir dir_;
  std::unique_ptr<HttpServer> server_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<int> whole_{0};
  std::atomic<int> broken_{0};
};

TEST_F(ReplySentTest, AFileShorterThanAnnouncedIsABrokenReply) {
  Start({});
  for (int i = 0; i < 5; ++i) {
    testsupport::ProcessResult whole = Get("/whole");
    EXPECT_EQ(whole.exit_code, 0);
    EXPECT_EQ(whole.out, "100000");
  }
  EXPECT_TRUE(testsupport::WaitUntil([this] { return whole_.load() == 5; }, 30000));
  testsupport::ProcessResult cut = Get("/short");
  EXPECT_EQ(cut.exit_code, 18);  // curl: partial file
  EXPECT_EQ(cut.out, "100000");
  EXPECT_TRUE(testsupport::WaitUntil([this] { return broken_.load() == 1; }, 30000));
  EXPECT_EQ(whole_.load(), 5);
}

}  // namespace
