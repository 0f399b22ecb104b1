// Two-way commands through oxelhub end to end: the scripted SMSC of
// tests/peers (the npm "smpp" server) delivers an SMS over the SMPP link,
// its first word chooses a URL command, a Python HTTP server answers with
// text/plain, and the answer leaves through the same link as a submit_sm
// to the original sender.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::WaitUntil;

TEST(TwoWayRoad, AnSmsRunsAUrlAndItsAnswerGoesBackAsAReply) {
  testsupport::PeerScript web;
  ASSERT_TRUE(web.Start("twoway_http_peer.py"));
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(
      &smsc, R"({"after_bind":[{"send":"deliver_sm","wait":300,"params":{"source_addr":"447700900555",)"
             R"("source_addr_ton":1,"destination_addr":"12345","short_message":"HELP me"}}]})"));
  std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc.Port());
  HubRun hub;
  hub.WriteIni("Modem1=" + link + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\n" +
                   "ReceiveSMSCommand1=HELP\t" + web.Url("/reply?from=@@SENDER@@&text=@@SMS@@") + "\tYes\r\n" +
                   "2WayReplySameServer=Yes\r\n",
               "[" + link + "]\r\nUserName=gwuser\r\nPassword=secret\r\nSenderAddress=12345\r\n"
               "ReceiveSingleConnection=Yes\r\n");
  ASSERT_TRUE(hub.Start());

  ASSERT_TRUE(smsc.WaitFor("RECV deliver_sm_resp")) << smsc.Output();
  ASSERT_TRUE(WaitUntil([&] { return smsc.Count("RECV submit_sm ") == 1; }, 30000)) << smsc.Output();
  ASSERT_TRUE(smsc.WaitFor("SENT submit_sm_resp")) << smsc.Output();
  EXPECT_NE(smsc.Output().find("SUBMIT dest=447700900555 msg=" + smpptest::Hex("You sent: me")), std::string::npos)
      << smsc.Output();
  // From the number the SMS was sent to.
  EXPECT_NE(smsc.HexOf("RECV submit_sm ").find(smpptest::Hex("12345") + "00"), std::string::npos)
      << smsc.HexOf("RECV submit_sm ");
  std::vector<std::string> requests = web.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("GET /reply?from=%2B447700900555&text=me HTTP/1.1\r\n"), 0u) << requests[0];

  // The message is done: nothing stays in SMS-IN or in the queue.
  EXPECT_TRUE(WaitUntil([&] { return ListFolder(hub.DataFile("SMS-IN").c_str(), "*", EntryKind::Files).empty(); },
                        10000));
  // The link removes the sent file once it has read the SMSC's answer.
  EXPECT_TRUE(WaitUntil([&] { return ListFolder(hub.DataFile("Q").c_str(), "*.req", EntryKind::Files).empty(); },
                        10000));
  EXPECT_EQ(hub.Stop(), 0);
}

}  // namespace
