// Kannel (Debian's bearerbox and smsbox) as a real client of oxelhub's SMPP
// server: a sendsms with a delivery report asked for goes bearerbox -> our
// server (a transceiver bind of a client account) -> the account's queue ->
// our SMPP link -> the npm SMSC of tests/peers, whose receipt comes back to
// the account, reaches bearerbox as a deliver_sm on the same bind, and
// smsbox calls the dlr-url (Python's http.server) as delivered.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::WaitUntil;

class KannelClient : public ::testing::Test {
 protected:
  void TearDown() override {
    // Kannel first, so it does not reconnect while the gateway stops.
    smsbox_.Signal(SIGKILL);
    bearerbox_.Signal(SIGKILL);
    if (hub_started_) hub_.Stop();
  }

  // bearerbox bound as a transceiver of the account kannel/kpw to port
  // smpp_port, and smsbox with one sendsms user; every port a free one.
  void WriteKannelConfig(int smpp_port) {
    admin_port_ = testsupport::FreeLoopbackPort();
    box_port_ = testsupport::FreeLoopbackPort();
    sendsms_port_ = testsupport::FreeLoopbackPort();
    const std::string spool = kannel_.File("spool");
    mkdir(spool.c_str(), 0700);
    const std::string config =
        "group = core\n"
        "admin-port = " + std::to_string(admin_port_) + "\n"
        "admin-password = adminpw\n"
        "admin-allow-ip = \"127.0.0.1\"\n"
        "smsbox-port = " + std::to_string(box_port_) + "\n"
        "box-allow-ip = \"127.0.0.1\"\n"
        "log-file = \"" + kannel_.File("bearerbox.log") + "\"\n"
        "log-level = 0\n"
        "store-type = spool\n"
        "store-location = \"" + spool + "\"\n"
        "\n"
        "group = smsc\n"
        "smsc = smpp\n"
        "smsc-id = oxelhub\n"
        "host = 127.0.0.1\n"
        "port = " + std::to_string(smpp_port) + "\n"
        "transceiver-mode = true\n"
        "smsc-username = kannel\n"
        "smsc-password = kpw\n"
        "system-type = \"VMA\"\n"
        "source-addr-ton = 0\n"
        "source-addr-npi = 1\n"
        "dest-addr-ton = 1\n"
        "dest-addr-npi = 1\n"
        "enquire-link-interval = 30\n"
        "\n"
        "group = smsbox\n"
        "bearerbox-host = 127.0.0.1\n"
        "bearerbox-port = " + std::to_string(box_port_) + "\n"
        "sendsms-port = " + std::to_string(sendsms_port_) + "\n"
        "log-file = \"" + kannel_.File("smsbox.log") + "\"\n"
        "log-level = 0\n"
        "\n"
        "group = sendsms-user\n"
        "username = tester\n"
        "password = testerpw\n";
    ASSERT_TRUE(testsupport::WriteFileText(kannel_.File("kannel.conf"), config));
  }

  std::string KannelLogs() const {
    std::string bearer, box;
    testsupport::ReadFileText(kannel_.File("bearerbox.log"), &bearer);
    testsupport::ReadFileText(kannel_.File("smsbox.log"), &box);
    return "--- bearerbox:\n" + bearer.substr(bearer.size() > 6000 ? bearer.size() - 6000 : 0) +
           "\n--- smsbox:\n" + box.substr(box.size() > 4000 ? box.size() - 4000 : 0);
  }

  HubRun hub_;
  bool hub_started_ = false;
  testsupport::TempDir kannel_;
  testsupport::BackgroundProcess bearerbox_;
  testsupport::BackgroundProcess smsbox_;
  int admin_port_ = 0;
  int box_port_ = 0;
  int sendsms_port_ = 0;
};

TEST_F(KannelClient, ASendsmsWithADeliveryReportComesBackToKannelAsDelivered) {
  // The SMSC the gateway's link sends to; it answers with receipts.
  smpptest::Peer smsc;
  ASSERT_TRUE(smsc.Start({"node", testsupport::PeersDir() + "/smsc.js", "--time-limit", "170", "--receipts"}));
  const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc.Port());

  // The gateway: one SMPP link out, its SMPP server for client accounts in.
  const int smpp_port = testsupport::FreeLoopbackPort();
  hub_.WriteIni("Modem1=" + link + "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\nSMPPPort=" +
                    std::to_string(smpp_port) + "\r\n",
                "[" + link + "]\r\nUserName=gwuser\r\nPassword=secret\r\nSenderAddress=12345\r\n"
                "ReceiveSingleConnection=Yes\r\n");
  mkdir(hub_.data_.c_str(), 0770);
  testsupport::ProcessResult account = testsupport::RunProcess(
      {"python3", testsupport::PeersDir() + "/gateway_files.py", "account", hub_.DataFile("OXELACCT.DB"), "kannel",
       "kpw"},
      "", 60000);
  ASSERT_EQ(account.exit_code, 0) << account.err;
  // The account's folder, as the administration site makes it; the gateway
  // marks it at start as one that takes its messages and receipts itself.
  ASSERT_TRUE(CreateFolders(hub_.DataFile("USERS/kannel").c_str(), false));
  ASSERT_TRUE(hub_.Start()) << hub_.process_.Output();
  hub_started_ = true;
  ASSERT_TRUE(smsc.WaitFor("RECV bind_transceiver", 30000)) << smsc.Output();

  // The dlr-url's server records every request it gets.
  testsupport::PeerScript dlr;
  ASSERT_TRUE(dlr.Start("http_peer.py"));

  WriteKannelConfig(smpp_port);
  ASSERT_TRUE(bearerbox_.Start({"/usr/sbin/bearerbox", kannel_.File("kannel.conf")}));
  // Bound: the gateway marks a transceiver session of the account.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return !ListFolder(hub_.DataFile("SMPPData/ActiveUsers").c_str(), "*-T-kannel.FLG", EntryKind::Files)
                    .empty();
      },
      60000))
      << KannelLogs() << bearerbox_.Output();
  ASSERT_TRUE(smsbox_.Start({"/usr/sbin/smsbox", kannel_.File("kannel.conf")}));

  // The sendsms, once smsbox listens; the dlr-url carries the report's type.
  const std::string url = "http://127.0.0.1:" + std::to_string(sendsms_port_) +
                          "/cgi-bin/sendsms?username=tester&password=testerpw&from=12345&to=447700900123"
                          "&text=hello+from+kannel&dlr-mask=3&dlr-url=" +
                          "http%3A%2F%2F127.0.0.1%3A" + std::to_string(dlr.Port()) + "%2Fdlr%3Ftype%3D%25d";
  testsupport::ProcessResult sent;
  ASSERT_TRUE(WaitUntil(
      [&] {
        sent = testsupport::RunProcess({"curl", "-s", "--max-time", "20", url}, "", 30000);
        return sent.exit_code == 0;
      },
      30000))
      << sent.out << sent.err << KannelLogs();
  EXPECT_NE(sent.out.find("Accepted"), std::string::npos) << sent.out;

  // Through our server and our link: the SMSC got the text for the number.
  ASSERT_TRUE(smsc.WaitFor("RECV submit_sm ", 60000)) << smsc.Output() << KannelLogs();
  EXPECT_NE(smsc.HexOf("RECV submit_sm ").find(smpptest::Hex(std::string("hello from kannel"))), std::string::npos)
      << smsc.Output();

  // The receipt returns to bearerbox, which smsbox reports as delivered
  // (type 1) to the dlr-url.
  auto delivered = [&] {
    for (const std::string& head : dlr.Requests()) {
      if (head.rfind("GET /dlr?type=1 ", 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil(delivered, 90000))
      << KannelLogs() << "\n--- gateway:\n"
      << hub_.process_.Output() << "\n--- files:\n"
      << testsupport::RunProcess({"find", hub_.data_, "-type", "f"}, "", 30000).out;
}

}  // namespace
