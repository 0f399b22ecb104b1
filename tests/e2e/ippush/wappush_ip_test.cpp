// WAP pushes and PAP pushes to IP recipients: one UDP datagram from the
// gateway's port 9200 to the push port 2948 of a Python listener on its own
// loopback address, decoded by tshark and wbxml2xml; a local user gets an
// inbound message and no datagram.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/ota_fixture.h"

namespace {

using ota::Reply;

class WapPushIP : public ota::OtaPushTest {
 protected:
  void Listen(const std::string& address) {
    ASSERT_TRUE(listener_.Start({"python3", testsupport::PeersDir() + "/ota_push.py", "listen", address}));
    ASSERT_TRUE(listener_.WaitForOutput("ready", 30000)) << listener_.Output();
  }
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

TEST_F(WapPushIP, AnIndicationToADottedRecipientIsOneDatagram) {
  Start("", "[WAPPPG]\r\nURL=http://ppg.example:9002/pap\r\n");
  Listen("127.0.0.41");
  Reply r = Get("PhoneNumber=127.0.0.41&WAPURL=www.example.com%2Fip&Text=ByIP");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  auto [port, octets] = Datagram();
  EXPECT_EQ(port, "9200");
  ota::Decoded d = Decode(octets);
  EXPECT_EQ(d.fields["content_type"], "application/vnd.wap.sic");
  EXPECT_NE(d.xml.find(">ByIP<"), std::string::npos) << d.xml;
  // Neither a queue file nor a job.
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_TRUE(ListFolder(hub_.DataFile("OUTPPGQ").c_str(), nullptr, EntryKind::Files).empty());
}

TEST_F(WapPushIP, ALocalUserGetsAnInboundMessageAndNoDatagram) {
  Start("", "[WAPPPG]\r\nURL=http://ppg.example:9002/pap\r\n");
  Reply r = Get("PhoneNumber=127.0.0.42&WAPURL=www.example.com&LocalUser=bob");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  EXPECT_NE(r.body.find("Recipient=127.0.0.42"), std::string::npos) << r.body;
  EXPECT_TRUE(ListFolder(hub_.DataFile("OUTPPGQ").c_str(), nullptr, EntryKind::Files).empty());
  EXPECT_FALSE(ListFolder(hub_.DataFile("SMS-IN").c_str(), nullptr, EntryKind::Files).empty());
}

TEST_F(WapPushIP, APapPushToAnIPv4AddressIsOneDatagram) {
  Start();
  Listen("127.0.0.43");
  const std::string body =
      "--b\r\nContent-Type: application/xml\r\n\r\n<pap><push-message push-id=\"ip-1\">"
      "<address address-value=\"WAPPUSH=127.0.0.43/TYPE=IPv4@ppg\"/></push-message></pap>\r\n--b\r\n"
      "Content-Type: text/vnd.wap.sl\r\n\r\n<sl href=\"http://wap.example/\"/>\r\n--b--\r\n";
  const std::string file = dir_.File("pap.txt");
  ASSERT_TRUE(testsupport::WriteFileText(file, body));
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"curl", "-s", "-i", "--max-time", "60", "-H", "Content-Type: multipart/related; boundary=b", "--data-binary",
       "@" + file, "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/PAP"},
      "", 90000);
  EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), "HTTP/1.0 202 Accepted") << r.out;
  EXPECT_NE(r.out.find("push-id=\"ip-1\""), std::string::npos) << r.out;
  auto [port, octets] = Datagram();
  EXPECT_EQ(port, "9200");
  ota::Decoded d = Decode(octets);
  EXPECT_EQ(d.fields["content_type"], "application/vnd.wap.slc");
  EXPECT_NE(d.xml.find("href=\"http://wap.example/\""), std::string::npos) << d.xml;
  EXPECT_TRUE(QueueFiles().empty());
}

}  // namespace
