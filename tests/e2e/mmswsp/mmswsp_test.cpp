// MMS retrieval through a WAP gateway, end to end on oxelhub: Kannel's
// bearerbox and wapbox (Debian's kannel) on loopback UDP 9200 fetch the
// announced message from a Python http.server for the gateway (through the
// WAP library) and relay its notify response; the npm SMSC simulator
// delivers the WAP push over the SMPP link.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::BackgroundProcess;
using testsupport::PeerScript;
using testsupport::WaitUntil;

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The box routes datagrams only once the wapbox has made itself known,
// which no line of its output tells: a connectionless Get is sent until one
// comes back (each wait is bounded by the poll; the loop by its count).
bool GatewayAnswers(const PeerScript& content) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in gateway{};
  gateway.sin_family = AF_INET;
  gateway.sin_port = htons(9200);
  gateway.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string uri = content.Url("/probe");
  std::string get = std::string("\x01\x40", 2) + static_cast<char>(uri.size()) + uri;
  bool answered = false;
  for (int attempt = 0; attempt < 120 && !answered; ++attempt) {
    sendto(fd, get.data(), get.size(), 0, reinterpret_cast<sockaddr*>(&gateway), sizeof gateway);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) == 1) {
      char reply[2048];
      answered = recv(fd, reply, sizeof reply, 0) > 0;
    }
  }
  close(fd);
  return answered;
}

std::string PushHex(const std::string& location, const std::string& tid) {
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_push.py", location, tid});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string hex = r.out;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

TEST(MmsRetrievalThroughWapGateway, AMessageIsFetchedAndConfirmedThroughKannel) {
  testsupport::TempDir dir;
  testsupport::ProcessResult made =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_fixtures.py", dir.Path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  PeerScript server;
  ASSERT_TRUE(server.Start("mms_content_server.py", {"--dir", dir.Path()}));

  std::string conf;
  ASSERT_TRUE(testsupport::ReadFileText(testsupport::PeersDir() + "/kannel/wapgateway.conf.in", &conf));
  std::random_device random;
  ReplaceAll(&conf, "@ADMIN_PORT@", std::to_string(testsupport::FreeLoopbackPort()));
  ReplaceAll(&conf, "@WAPBOX_PORT@", std::to_string(testsupport::FreeLoopbackPort()));
  ReplaceAll(&conf, "@ADMIN_PASSWORD@", std::to_string(random()) + std::to_string(random()));
  ReplaceAll(&conf, "@DIR@", dir.Path());
  const std::string conf_path = dir.File("wapgateway.conf");
  ASSERT_TRUE(testsupport::WriteFileText(conf_path, conf));
  BackgroundProcess bearerbox, wapbox;
  ASSERT_TRUE(bearerbox.Start({"/usr/sbin/bearerbox", "-v", "1", conf_path}));
  ASSERT_TRUE(bearerbox.WaitForOutput("entering mainloop", 60000)) << bearerbox.Output();
  ASSERT_TRUE(wapbox.Start({"/usr/sbin/wapbox", "-v", "1", conf_path}));
  ASSERT_TRUE(wapbox.WaitForOutput("Connected to bearerbox", 60000)) << wapbox.Output();
  ASSERT_TRUE(GatewayAnswers(server)) << bearerbox.Output() << wapbox.Output();

  std::string good = PushHex(server.Url("/files/retrieve_conf.mms"), "TID-WSP");
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(
      &smsc, R"({"after_bind":[{"send":"deliver_sm","wait":300,"params":{"source_addr":"447700900778",)"
             R"("source_addr_ton":1,"destination_addr":"12345","esm_class":64,"data_coding":4,)"
             R"("short_message":{"hex":")" + good + R"("}}}]})"));
  const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc.Port());
  HubRun hub;
  hub.WriteIni("Modem1=" + link + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\nReceiveMMS=Yes\r\n",
               "[" + link + "]\r\nUserName=gwuser\r\nPassword=secret\r\nSenderAddress=12345\r\n"
               "ReceiveSingleConnection=Yes\r\nWAPGatewayIP=127.0.0.1\r\nMMSURL=" + server.Url("/notify") + "\r\n");
  ASSERT_TRUE(hub.Start());

  const std::string mms_in = hub.DataFile("MMS-IN");
  const std::string queue = hub.DataFile("MMSINQ/SMPP - 127.0.0.1-" + std::to_string(smsc.Port()));
  EXPECT_TRUE(WaitUntil([&] { return !ListFolder(mms_in.c_str(), "*.hdr", EntryKind::Files).empty(); }, 90000))
      << hub.process_.Output();
  EXPECT_TRUE(WaitUntil([&] { return ListFolder(queue.c_str(), "*.Q", EntryKind::Files).empty(); }, 30000));
  EXPECT_TRUE(ListFolder(queue.c_str(), "*.BAD", EntryKind::Files).empty());
  // The notify response came through the WAP gateway as a POST.
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& head : server.Requests()) {
          if (head.rfind("POST /notify ", 0) == 0) return true;
        }
        return false;
      },
      30000))
      << hub.process_.Output();
  bool via_gateway = false;
  for (const std::string& head : server.Requests()) {
    if (head.rfind("GET /files/retrieve_conf.mms", 0) == 0) via_gateway = head.find("Kannel") != std::string::npos;
  }
  EXPECT_TRUE(via_gateway);
  EXPECT_EQ(hub.Stop(), 0);
}

}  // namespace
