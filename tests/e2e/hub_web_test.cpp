// The gateway program's web port with real clients: requests are read and
// answered on it, and a stop request ends the program at once even while a
// client holds a connection open.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

constexpr int kStopLimitMs = 20000;

TEST(HubWeb, AnswersOnItsWebPortAndStopsWhileAClientWaits) {
  HubRun hub;
  hub.WriteIni();
  ASSERT_TRUE(hub.Start());
  const std::string port = std::to_string(hub.web_port_);

  // A request without recipients is a web menu request, and there is no page
  // of the menu in the program folder: 404.
  testsupport::ProcessResult r =
      testsupport::RunProcess({"curl", "-s", "-S", "-i", "--max-time", "60", "http://127.0.0.1:" + port + "/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << r.out;

  // A client that sends nothing holds its thread; the stop waits neither for
  // its time-out nor for the accept loop's 30-second wake.
  testsupport::BackgroundProcess client;
  ASSERT_TRUE(client.Start({"python3", testsupport::PeersDir() + "/web_client.py", "hold", port, "1", "120"}));
  ASSERT_TRUE(client.WaitForOutput("READY 1", 60000)) << client.Output();
  ASSERT_TRUE(hub.process_.Signal(SIGTERM));
  EXPECT_EQ(hub.process_.Wait(kStopLimitMs), 0) << hub.process_.Output();
  EXPECT_NE(hub.process_.Output().find("Shutdown complete!"), std::string::npos);
}

}  // namespace
