// Over-the-air pushes to IP recipients: one UDP datagram from the gateway's
// port 9200 to the push port 2948 of a Python listener on its own loopback
// address, beside the queued messages of a phone recipient of the same
// request. The gateway binds UDP 9200, which Kannel's wapbox holds in other
// tests: these run under the ctest lock "wapbox".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/ota_fixture.h"

namespace {

using ota::QueueFile;
using ota::Reply;

class IPPush : public ota::OtaPushTest {
 protected:
  // A listener on address:2948 that reports one datagram.
  void Listen(const std::string& address) {
    ASSERT_TRUE(listener_.Start({"python3", testsupport::PeersDir() + "/ota_push.py", "listen", address}));
    ASSERT_TRUE(listener_.WaitForOutput("ready", 30000)) << listener_.Output();
  }
  // The source port and octets (hex) of the datagram it got.
  std::pair<std::string, std::string> Datagram() {
    // A loaded machine can hold the gateway back for long; what it logged
    // tells why no datagram came.
    EXPECT_TRUE(listener_.WaitForOutput("datagram ", 90000))
        << listener_.Output() << "\ngateway:\n" << hub_.process_.Output();
    EXPECT_EQ(listener_.Wait(30000), 0);
    const std::string& out = listener_.Output();
    const size_t at = out.find("datagram ");
    if (at == std::string::npos) return {};
    const size_t blank = out.find(' ', at + 9);
    const size_t end = out.find('\n', blank);
    return {out.substr(at + 9, blank - at - 9), out.substr(blank + 1, end - blank - 1)};
  }

  testsupport::BackgroundProcess listener_;
};

TEST_F(IPPush, ADottedRecipientGetsOneDatagramAndAPhoneItsFiles) {
  Start();
  Listen("127.0.0.32");
  Reply r = Get("PhoneNumber=127.0.0.32,447700900123&OTAOMA_BOOTSTRAP_NAME=Acme&OTAOMA_NAPDEF_NAP-ADDRESS=apn");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  auto [port, octets] = Datagram();
  EXPECT_EQ(port, "9200");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].keys["PhoneNumber"], "447700900123");
  // The same push both ways.
  EXPECT_EQ(octets, files[0].keys["Data"]);
  ota::Decoded d = Decode(octets);
  EXPECT_EQ(d.fields["pdu_type"], "0x06");
  EXPECT_NE(d.xml.find("value=\"Acme\""), std::string::npos) << d.xml;
  // Only the phone has a reply line.
  EXPECT_NE(r.body.find("Recipient=447700900123"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("127.0.0.32"), std::string::npos) << r.body;
}

TEST_F(IPPush, IPNotifyNamesTheAddressOfARecipient) {
  Start("", "[IPNotify]\r\n447700900999=127.0.0.33\r\n");
  Listen("127.0.0.33");
  Reply r = Get("PhoneNumber=447700900999&OTAOMA_BOOTSTRAP_NAME=Notified");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  auto [port, octets] = Datagram();
  EXPECT_EQ(port, "9200");
  EXPECT_NE(Decode(octets).xml.find("value=\"Notified\""), std::string::npos);
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(r.body.find("MessageID="), std::string::npos) << r.body;
}

TEST_F(IPPush, ARefusedRequestSendsNothingByIP) {
  mkdir(hub_.data_.c_str(), 0770);
  const std::string files_py = testsupport::PeersDir() + "/gateway_files.py";
  ASSERT_EQ(testsupport::RunProcess({"python3", files_py, "account", hub_.DataFile("OXELACCT.DB"), "alice", "pw"})
                .exit_code,
            0);
  Start("WebAuth=Yes\r\nDefaultMsgLimitPerDay=1\r\nDefaultMsgLimitPerMonth=1000\r\n");
  Listen("127.0.0.34");
  // Two phones pass the quota of one: the whole request is refused.
  Reply r = Get("PhoneNumber=127.0.0.34,4477,4478&OTAOMA_BOOTSTRAP_NAME=First", "alice:pw");
  EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden") << r.body;
  EXPECT_TRUE(QueueFiles().empty());
  // The next push is the first datagram the listener sees.
  r = Get("PhoneNumber=127.0.0.34&OTAOMA_BOOTSTRAP_NAME=Second", "alice:pw");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  auto [port, octets] = Datagram();
  const std::string xml = Decode(octets).xml;
  EXPECT_NE(xml.find("value=\"Second\""), std::string::npos) << xml;
}

}  // namespace
