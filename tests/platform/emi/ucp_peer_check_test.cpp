// The Python UCP SMSC of tests/peers is our reading of the protocol: here
// Kannel's bearerbox (smsc = emi) is its client, so that the peer the
// library's tests rely on is checked by an implementation of its own. The
// bearerbox logs in, submits a message that smsbox took over HTTP, and
// answers the SMSC's message (52) and delivery notification (53), which it
// matches with the message it sent. The SMSC's message comes after the
// submit: bearerbox ignores what an SMSC sends before its own start-up ends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

bool AnyRecord(const testsupport::PeerScript& peer, const std::string& text) {
  for (const std::string& record : peer.Records("RECV")) {
    if (record.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(UcpPeerCheck, BearerboxSpeaksWithThePythonSmsc) {
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("ucp_smsc.py", {"--receipts", "--deliver", "4477:1234:from smsc", "--deliver-after-submit"}));
  testsupport::TempDir dir;
  const int admin = testsupport::FreeLoopbackPort();
  const int box = testsupport::FreeLoopbackPort();
  const int sendsms = testsupport::FreeLoopbackPort();
  const std::string config =
      "group = core\nadmin-port = " + std::to_string(admin) +
      "\nadmin-password = adm\nsmsbox-port = " + std::to_string(box) +
      "\nlog-file = \"" + dir.File("bearerbox.log") +
      "\"\nlog-level = 0\nbox-allow-ip = 127.0.0.1\ndlr-storage = internal\n\n"
      "group = smsc\nsmsc = emi\nsmsc-id = ucp\nhost = 127.0.0.1\nport = " + std::to_string(peer.Port()) +
      "\nsmsc-username = user\nsmsc-password = secret\n\n"
      "group = smsbox\nbearerbox-host = 127.0.0.1\nsendsms-port = " + std::to_string(sendsms) +
      "\nlog-file = \"" + dir.File("smsbox.log") + "\"\nlog-level = 0\n\n"
      "group = sendsms-user\nusername = u\npassword = p\n\n"
      "group = sms-service\nkeyword = default\ntext = \"\"\nomit-empty = true\n";
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("kannel.conf"), config));
  testsupport::BackgroundProcess bearerbox;
  ASSERT_TRUE(bearerbox.Start({"bearerbox", dir.File("kannel.conf")}));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return AnyRecord(peer, "/O/60/user/6/5/1/736563726574/"); }, 30000));
  testsupport::BackgroundProcess smsbox;
  ASSERT_TRUE(smsbox.Start({"smsbox", dir.File("kannel.conf")}));
  const std::string url = "http://127.0.0.1:" + std::to_string(sendsms) +
                          "/cgi-bin/sendsms?username=u&password=p&from=1234&to=0612345678&text=Hello"
                          "&dlr-mask=3&dlr-url=http://127.0.0.1:1/x";
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return testsupport::RunProcess({"curl", "-s", url}).out.find("Accepted") != std::string::npos; },
      30000));
  // The submit, and the answers to the SMSC's 52 and 53.
  const bool exchanged = testsupport::WaitUntil(
      [&] {
        return AnyRecord(peer, "/O/51/0612345678/1234//1/") && AnyRecord(peer, "/R/52/A/") &&
               AnyRecord(peer, "/R/53/A/");
      },
      60000);
  if (!exchanged) {
    std::string records, bearer_log, box_log;
    for (const char* kind : {"CONN", "RECV", "BAD"}) {
      for (const std::string& record : peer.Records(kind)) records += std::string(kind) + " " + record + "\n";
    }
    testsupport::ReadFileText(dir.File("bearerbox.log"), &bearer_log);
    testsupport::ReadFileText(dir.File("smsbox.log"), &box_log);
    FAIL() << "peer records:\n" << records << "\nbearerbox.log:\n" << bearer_log << "\nsmsbox.log:\n" << box_log;
  }
  EXPECT_TRUE(AnyRecord(peer, "/3//48656C6C6F/"));  // MT 3, "Hello" in IRA hex
  std::string log;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        testsupport::ReadFileText(dir.File("bearerbox.log"), &log);
        return log.find("Looking for DLR smsc=ucp") != std::string::npos &&
               (log.find("created DLR message") != std::string::npos || log.find("not found") != std::string::npos);
      },
      30000));
  // The notification matched the message bearerbox sent.
  EXPECT_EQ(log.find("not found"), std::string::npos) << log;
  EXPECT_NE(log.find("dst=0612345678"), std::string::npos) << log;
  EXPECT_EQ(log.find("checksum"), std::string::npos) << log;
  EXPECT_TRUE(peer.Records("BAD").empty());
}

}  // namespace
