// The MMSC's web port in this process against real clients on loopback
// (Python's http.client and sockets, curl): keep-alive with pipelining,
// chunked bodies, the interim reply, refused and dropped requests, 100
// Continue, broken chunk framing and many silent connections. Deadlines
// run on a replaceable clock.
#include "mmsc/connections/mmscweb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "mmsc/connections/listeners.h"
#include "common/runtime.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

using testsupport::ProcessResult;
using testsupport::RunProcess;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the web server in the test process without the dispatch. A test sets its clock and request
// handler first and then calls Start. With no handler set, the server gives its interim 404 reply,
// which is enough for tests about connections and framing.
class MmscWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime.Debug = 1;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
  }

  // Kept apart from SetUp so that a test can replace the clock or the handler, or ask for a longer
  // backlog, before the first connection is accepted.
  void Start(int backlog = 100) {
    listen_ = testsupport::ListenOnLoopback(backlog, &port_);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(AddMmscWebListener(listen_, MmscWebPort::Web), 1);
  }

  // Answers with what it read.
  void Echo() {
    SetMmscRequestHandler([this](HttpRequest& request, HttpResponse& reply, MmscWebPort) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bodies_.push_back(request.Body);
      }
      reply.SetStatusLine("HTTP/1.1 200 OK");
      // The brackets mark where the body begins and ends, so framing bytes left in it would show
      // up in the reply.
      reply.Body() = request.Method + " " + request.Path + " [" + request.Body + "]";
    });
  }

  void TearDown() override {
    StopMmscWebServer();
    SetMmscRequestHandler(nullptr);
    // Waits until the server's threads are gone, since one still running could use the fixture's
    // clock or mutex after they are destroyed.
    EXPECT_TRUE(testsupport::WaitUntil([] { return Runtime.ActiveThreadCount.load() == 0; }, 30000));
    if (listen_ >= 0) close(listen_);
    SetClockSource(nullptr);
    CloseDebugLog();
    Runtime.Debug = 0;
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
    // A reply that does not come ends the read after 60 seconds instead of hanging the whole run.
    timeval tv{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
  }

  static void Send(int s, const std::string& bytes) {
    // MSG_NOSIGNAL turns a connection already closed by the server into a failed assertion.
    // Without it SIGPIPE would end the test process.
    ASSERT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Stops at the close, at an error or at the 60 second timeout and returns what arrived until
  // then. The socket stays open, and the caller closes it.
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

  // Reads until the text holds part (or the connection ends).
  static std::string ReadUntil(int s, const std::string& part) {
    std::string out;
    char buffer[4096];
    while (!Contains(out, part)) {
      ssize_t n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  std::string DebugLogText() const {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &text);
    return text;
  }

  std::string Port() const { return std::to_string(port_); }

  testsupport::TempDir dir_;
  FakeClock clock_;
  int listen_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

TEST_F(MmscWebTest, TwoRequestsInOnePacketAreBothAnsweredOnOneConnection) {
  Start();  // no dispatch yet: the interim reply
  ProcessResult r = RunProcess({"python3", testsupport::PeersDir() + "/mmsc_web_client.py", "pipeline", Port()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "HTTP/1.1 404 Not Found []\nHTTP/1.1 404 Not Found []\nOPEN\n");
}

TEST_F(MmscWebTest, TheInterimReplyClosesAfterHttp10AndConnectionClose) {
  Start();
  struct Case {
    const char* request;
  } cases[] = {{"GET / HTTP/1.0\r\n\r\n"},
               {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
               {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n"}};
  for (const Case& c : cases) {
    int s = Connect();
    ASSERT_GE(s, 0);
    Send(s, c.request);
    std::string reply = ReadToClose(s);
    close(s);
    EXPECT_TRUE(Contains(reply, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n")) << reply;
    // The search starts behind the first character, so it skips the reply's own status line and
    // finds only a second reply.
    EXPECT_EQ(reply.find("HTTP/", 1), std::string::npos) << reply;
  }
}

TEST_F(MmscWebTest, ChunkedBodiesReachTheHandlerWithoutTheirFraming) {
  Echo();
  Start();
  ProcessResult r = RunProcess({"python3", testsupport::PeersDir() + "/mmsc_web_client.py", "chunked", Port()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Both posts used one socket, so the end of the first chunked body was found exactly and the
  // second request was read from the right place.
  EXPECT_EQ(r.out, "REPLY 200 POST /c/0 [abcde]\nREPLY 200 POST /c/1 [abcde]\nSOCKETS 1\n");
  // A chunk extension is passed over.
  int s = Connect();
  ASSERT_GE(s, 0);
  Send(s, "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5;x=1\r\nabcde\r\n0\r\n\r\n");
  std::string reply = ReadToClose(s);
  close(s);
  // 15 is the length of "POST /x [abcde]", so neither the chunk sizes nor the extension were
  // counted into the body.
  EXPECT_TRUE(Contains(reply, "Content-Length: 15\r\n")) << reply;
  EXPECT_TRUE(Contains(reply, "POST /x [abcde]")) << reply;
}

TEST_F(MmscWebTest, ARequestNotWholeIsDroppedAtTheIdleLimitWithItsSecretsMasked) {
  // Replaced before the server starts, so that the connection's idle time is measured on the fake
  // clock from the beginning.
  SetClockSource(&clock_);
  Start();
  int s = Connect();
  ASSERT_GE(s, 0);
  const std::string partial = "POST /user=secret HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nContent-Length: 10\r\n\r\nabc";
  // One whole request and the start of another in a single send. The second announces 10 bytes of
  // body and brings 3, so it stays incomplete until the limit.
  Send(s, "GET /first HTTP/1.1\r\n\r\n" + partial);
  // Once this reply is here, only the unfinished request is left on the connection.
  std::string first = ReadUntil(s, "Content-Length: 0\r\n\r\n");
  ASSERT_TRUE(Contains(first, "HTTP/1.1 404 Not Found")) << first;
  // 179 s later the request is still waited for.
  clock_.Advance(179000);
  WakeMmscWebServer();
  EXPECT_FALSE(Contains(DebugLogText(), "incomplete HTTP request"));
  // This brings the idle time to 180000 ms, the limit at which the request is dropped.
  clock_.Advance(1000);
  WakeMmscWebServer();
  // The connection closes without a reply to the unfinished request.
  EXPECT_EQ(ReadToClose(s), "");
  close(s);
  // The client may see the close before the log line is written, so the log is polled.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Contains(DebugLogText(), "incomplete HTTP request"); }, 30000));
  std::string log = DebugLogText();
  // Only the unfinished request is counted; the bytes of the one already answered are gone from
  // the buffer.
  EXPECT_TRUE(Contains(log, "Received " + std::to_string(partial.size()) + " bytes - incomplete HTTP request")) << log;
  EXPECT_TRUE(Contains(log, "POST /user=***** HTTP/1.1\\r\\nAuthorization: Basic *****\\r\\n")) << log;
  EXPECT_FALSE(Contains(log, "c2VjcmV0")) << log;
  EXPECT_FALSE(Contains(log, "secret")) << log;
}

TEST_F(MmscWebTest, ARequestOverTheCapIsRefusedBeforeItsBody) {
  Start();
  // Both announce 16777217 bytes, one more than 16 MiB: the first in decimal, the second as the
  // hex chunk size 1000001. No body is sent, so the refusal has to come from the announced size
  // alone.
  struct Case {
    const char* request;
  } cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n"},
  };
  for (const Case& c : cases) {
    int s = Connect();
    ASSERT_GE(s, 0);
    Send(s, c.request);
    std::string reply = ReadToClose(s);
    close(s);
    EXPECT_TRUE(Contains(reply, "HTTP/1.1 413 Request Entity Too Large\r\n")) << reply;
  }
  EXPECT_TRUE(Contains(DebugLogText(), "Request too large"));
}

TEST_F(MmscWebTest, ExpectContinueGetsTheInterimStatusBeforeTheBody) {
  Echo();
  Start();
  ProcessResult r = RunProcess({"python3", testsupport::PeersDir() + "/mmsc_web_client.py", "expect", Port()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "HTTP/1.1 100 Continue\nHTTP/1.1 200 OK [POST /e [hello]]\n");
}

TEST_F(MmscWebTest, BrokenChunkFramingIsAnsweredAndTheConnectionCloses) {
  Echo();
  Start();
  int s = Connect();
  ASSERT_GE(s, 0);
  // The chunk is 3 bytes long, so a line end must follow "abc". After "XYZ" the server cannot tell
  // where the next request would begin, which is why it has to close although the client did not
  // ask for it.
  Send(s, "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXYZ");
  std::string reply = ReadToClose(s);
  close(s);
  EXPECT_TRUE(Contains(reply, "POST /b [abcXYZ]")) << reply;
  EXPECT_TRUE(Contains(reply, "Connection: close\r\n")) << reply;
  EXPECT_TRUE(Contains(DebugLogText(), "Invalid character following chunk:  58 59 5A")) << DebugLogText();
}

TEST_F(MmscWebTest, AFileReplyGoesWholeInBlocksOnAKeptConnection) {
  std::string content(100000, '\0');
  // The pattern repeats every 26 bytes, which does not divide a power of two. A lost or repeated
  // block of 4096 bytes would shift the letters by 14 and fail the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const std::string path = dir_.File("message.bin");
  ASSERT_TRUE(testsupport::WriteFileText(path, content));
  SetMmscRequestHandler([&](HttpRequest&, HttpResponse& reply, MmscWebPort) {
    reply.SetStatusLine("HTTP/1.1 200 OK");
    reply.AddHeaderLine("Content-Type: application/vnd.wap.mms-message");
    // Opened anew for each request, because the descriptor is handed over to the reply and the
    // handler does not close it.
    reply.SetFile(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  });
  Start();
  ProcessResult r = RunProcess({"curl", "-s", "-S", "--max-time", "60", "-o", dir_.File("one"), "-o",
                                dir_.File("two"), "http://127.0.0.1:" + Port() + "/a",
                                "http://127.0.0.1:" + Port() + "/b", "-w", "%{num_connects} "});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1 0 ");  // the second on the same connection
  for (const char* name : {"one", "two"}) {
    std::string got;
    ASSERT_TRUE(testsupport::ReadFileText(dir_.File(name), &got));
    EXPECT_EQ(got, content) << name;
  }
}

TEST_F(MmscWebTest, TheMmsAsSmsSiteOfARouteIsServedAsItsOwnPort) {
  SetMmscRequestHandler([](HttpRequest& request, HttpResponse& reply, MmscWebPort port) {
    reply.SetStatusLine("HTTP/1.1 200 OK");
    reply.Body() = request.Path + (port == MmscWebPort::MmsSms ? " sms-site" : " web");
  });
  Start();
  int site_port = 0;
  int site = testsupport::ListenOnLoopback(100, &site_port);
  ASSERT_GE(site, 0);
  ASSERT_EQ(ThreadListenForConnectionsMMSSMS(site), 1);
  // One curl run fetches from both ports and prints the bodies one after the other, so the
  // expected text has no separator between them.
  ProcessResult r = RunProcess({"curl", "-s", "-S", "--max-time", "60", "http://127.0.0.1:" + std::to_string(site_port) + "/m",
                                "http://127.0.0.1:" + Port() + "/w"});
  EXPECT_EQ(r.out, "/m sms-site/w web") << r.err;
  StopMmscWebServer();
  // The route's socket is still its own, listening.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(site_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The system completes a connection to a listening socket without an accept, so this succeeds
  // only if stopping the server left the route's socket open.
  EXPECT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(probe);
  close(site);
}

TEST_F(MmscWebTest, AThousandSilentConnectionsHoldNoThreadAndDoNotStopTheNext) {
  rlimit nofile{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &nofile), 0);
  if (nofile.rlim_cur < 4000) {
    // Only the soft limit is raised, and no further than the hard limit allows, as going beyond
    // that needs privileges.
    nofile.rlim_cur = std::min<rlim_t>(nofile.rlim_max, 4000);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &nofile), 0);
  }
  // Client and server share this process, so each connection costs two descriptors: 2000 for the
  // silent ones, and some to spare.
  ASSERT_GE(nofile.rlim_cur, 2100u) << "the descriptor limit is too low for this test";
  // The longer backlog lets the loop below connect faster than the server accepts.
  Start(2048);
  std::vector<int> silent;
  for (int i = 0; i < 1000; ++i) {
    int s = Connect();
    ASSERT_GE(s, 0);
    silent.push_back(s);
  }
  // The thread count means something only once the server has accepted all 1000 connections and
  // holds them at the same time.
  ASSERT_TRUE(testsupport::WaitUntil([] { return OpenMmscWebConnections() == 1000; }, 60000));
  int threads = Runtime.ActiveThreadCount.load();
  ProcessResult r = RunProcess({"curl", "-s", "-S", "-i", "--max-time", "60", "http://127.0.0.1:" + Port() + "/next"});
  EXPECT_TRUE(Contains(r.out, "HTTP/1.1 404 Not Found")) << r.out << r.err;
  // A thread for each connection would give 1000 or more, so fewer than 100 shows that silent
  // connections wait without one.
  EXPECT_LT(threads, 100);
  for (int s : silent) close(s);
}

}  // namespace
