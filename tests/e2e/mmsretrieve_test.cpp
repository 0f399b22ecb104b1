// MMS retrieval through oxelhub end to end: the scripted SMSC of tests/peers
// (the npm "smpp" server) delivers WAP pushes with m-notification-ind PDUs
// (built in Python) over the SMPP link; a Python http.server is the network
// MMSC's content server and takes the notify response. The retrieved
// message is stored in MMS-IN, its queue entry goes, and tshark's mmse
// dissector reads the notify response; a message the server does not have is
// given up at once with an alert.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::PeerScript;
using testsupport::WaitUntil;

std::string PushHex(const std::string& location, const std::string& tid) {
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_push.py", location, tid});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string hex = r.out;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

std::string DeliverStep(const std::string& hex, int wait_ms) {
  return R"({"send":"deliver_sm","wait":)" + std::to_string(wait_ms) +
         R"(,"params":{"source_addr":"447700900777","source_addr_ton":1,"destination_addr":"12345",)"
         R"("esm_class":64,"data_coding":4,"short_message":{"hex":")" +
         hex + R"("}}})";
}

std::vector<uint8_t> Unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(MmsRetrievalRoad, AnnouncedMessagesAreFetchedConfirmedAndStoredOrGivenUp) {
  testsupport::TempDir fixtures;
  testsupport::ProcessResult made =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_fixtures.py", fixtures.Path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  PeerScript server;
  ASSERT_TRUE(server.Start("mms_content_server.py", {"--dir", fixtures.Path()}));

  std::string good = PushHex(server.Url("/files/retrieve_conf.mms"), "TID-GOOD");
  std::string missing = PushHex(server.Url("/missing"), "TID-GONE");
  smpptest::Peer smsc;
  ASSERT_TRUE(smpptest::StartSmsc(
      &smsc, R"({"after_bind":[)" + DeliverStep(good, 300) + "," + DeliverStep(missing, 100) + "]}"));
  const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc.Port());

  HubRun hub;
  hub.WriteIni("Modem1=" + link + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\nReceiveMMS=Yes\r\n",
               "[" + link + "]\r\nUserName=gwuser\r\nPassword=secret\r\nSenderAddress=12345\r\n"
               "ReceiveSingleConnection=Yes\r\nMMSURL=" + server.Url("/notify") + "\r\n");
  ASSERT_TRUE(hub.Start());

  const std::string queue = hub.DataFile("MMSINQ/SMPP - 127.0.0.1-" + std::to_string(smsc.Port()));
  const std::string mms_in = hub.DataFile("MMS-IN");
  EXPECT_TRUE(WaitUntil([&] { return !ListFolder(mms_in.c_str(), "*.hdr", EntryKind::Files).empty(); }, 60000))
      << hub.process_.Output();
  EXPECT_TRUE(WaitUntil([&] { return ListFolder(queue.c_str(), "*.BAD", EntryKind::Files).size() == 1; }, 60000))
      << hub.process_.Output();
  EXPECT_TRUE(WaitUntil([&] { return ListFolder(queue.c_str(), "*.Q", EntryKind::Files).empty(); }, 30000));

  std::vector<std::string> headers = ListFolder(mms_in.c_str(), "*.hdr", EntryKind::Files);
  ASSERT_EQ(headers.size(), 1u);
  std::string hdr = hub.Read("MMS-IN/" + headers[0]);
  EXPECT_NE(hdr.find("To: 12345/TYPE=PLMN"), std::string::npos) << hdr;
  std::string id = headers[0].substr(0, headers[0].size() - 4);
  EXPECT_FALSE(ListFolder((mms_in + "/" + id).c_str(), "*", EntryKind::Files).empty());

  // One notify response, for the message retrieved, posted to MMSURL.
  std::vector<std::string> heads = server.Requests();
  std::vector<std::string> bodies = server.Records("BODY");
  std::vector<size_t> posts;
  for (size_t i = 0; i < heads.size(); ++i) {
    if (heads[i].rfind("POST ", 0) == 0) posts.push_back(i);
  }
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(heads[posts[0]].rfind("POST /notify HTTP/1.0\r\n", 0), 0u) << heads[posts[0]];
  std::vector<uint8_t> body = Unhex(bodies[posts[0]]);
  std::string pdu_path = fixtures.Path() + "/notifyresp.mms";
  ASSERT_TRUE(testsupport::WriteFileText(pdu_path, std::string(body.begin(), body.end())));
  testsupport::ProcessResult seen =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mmse_dissect.py", pdu_path});
  ASSERT_EQ(seen.exit_code, 0) << seen.err;
  EXPECT_NE(seen.out.find("m-notifyresp-ind"), std::string::npos) << seen.out;
  EXPECT_NE(seen.out.find("TID-GOOD"), std::string::npos) << seen.out;
  EXPECT_NE(seen.out.find("Retrieved"), std::string::npos) << seen.out;

  // The message the server does not have: an alert names its location and
  // the link.
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& mail : hub.AlertMails()) {
          if (mail.find("MMS Message could not be retrieved.  URL = " + server.Url("/missing") + "; Modem = " +
                        link) != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      30000));
  EXPECT_EQ(hub.Stop(), 0);
}

}  // namespace
