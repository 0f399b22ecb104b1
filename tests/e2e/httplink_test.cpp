// oxelhub with an HTTP SMSC link and SDK client links, each peer a Python
// http.server on loopback that records the raw requests (tests/peers/
// http_smsc.py): the exact requests of text, binary, rejoined long messages
// and CDMA segments, the replies' outcomes, kept-alive connections, servers
// that close or give no answer, unreachable peers, the proxy forms through
// Debian's tinyproxy and TLS against openssl s_server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/support/gatewaypeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::LoopbackPortOpen;
using testsupport::Tinyproxy;
using testsupport::WaitUntil;

// openssl s_server -www: every request gets its HTTP/1.0 status page.
struct TlsSmsc {
  // With -www the server answers by itself and keeps no record of requests for the tests, so they
  // judge by the gateway's log and the proxy's.
  testsupport::BackgroundProcess process;
  int port = 0;
  bool Start(const std::string& cert, const std::string& key) {
    // The port is picked beforehand because it goes into the server's arguments, and tests read it
    // to build the link's name.
    port = testsupport::FreeLoopbackPort();
    // Returns once the port accepts connections; otherwise the gateway's first attempt could come
    // too early and be logged as a failure.
    return process.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert,
                          "-key", key, "-www", "-quiet"}) &&
           WaitUntil([&] { return LoopbackPortOpen(port); }, 20000);
  }
};

// Runs one gateway against one recording SMSC. StartSmsc has to come before Link, HostHeader and
// StartHttpLink, which need its port. Queue works before or after the gateway's start: before it,
// the first pass finds all the files together. Tests then wait for the queue to empty and compare
// the recorded requests and the log.
class HttpLinkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Stops the gateway only if StartHub got it running, so a test that failed earlier does not
    // stop one that was not started.
    if (hub_started_) hub_.Stop();
  }

  // The SMSC with the replies (JSON list; "" for the default answers).
  void StartSmsc(const std::string& replies = "") {
    std::vector<std::string> args;
    if (!replies.empty()) {
      // The replies travel in a file in the test's own temporary folder, which spares quoting JSON
      // on a command line.
      std::string path = files_.File("replies.json");
      ASSERT_TRUE(testsupport::WriteFileText(path, replies));
      args = {"--replies", path};
    }
    ASSERT_TRUE(smsc_.Start("http_smsc.py", args));
  }
  // This one string names the link in Modem1, titles its section and marks its lines in the log,
  // so all three are built from here.
  std::string Link() const { return "HTTP - 127.0.0.1:" + std::to_string(smsc_.Port()); }
  // Ends with its line break, so that a comparison also catches anything added behind the port.
  std::string HostHeader() const { return "Host: 127.0.0.1:" + std::to_string(smsc_.Port()) + "\r\n"; }

  void StartHub(const std::string& smsgw, const std::string& sections, const std::vector<std::string>& env = {}) {
    // The short delays let refused messages be tried again within the tests' waits. The test's own
    // lines follow them in the same section.
    hub_.WriteIni("InitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\nRetryDelay=0\r\n" + smsgw, sections);
    ASSERT_TRUE(hub_.Start(env));
    // Reached only after a successful start, since a failed ASSERT returns before it.
    hub_started_ = true;
  }
  // The gateway with one HTTP link to the SMSC and the lines of its section.
  void StartHttpLink(const std::string& link_section = "", const std::string& smsgw = "") {
    // The section title must equal the Modem1 value, or the link would not find its settings.
    StartHub("Modem1=" + Link() + "\r\n" + smsgw, "[" + Link() + "]\r\n" + link_section);
  }

  // A queued message file, published whole.
  std::string Queue(const std::string& name, const std::string& lines) {
    std::string folder = hub_.DataFile("Q");
    // The gateway may not have run yet when a test queues its messages, so the folder is made here
    // if needed.
    CreateFolders(folder.c_str(), false);
    std::string path = folder + "/" + name;
    std::string body = "[SMS]\r\n" + lines;
    // EXPECT, because a method that returns the path cannot use ASSERT.
    EXPECT_TRUE(WriteFileCreateNew(path.c_str(), body.data(), body.size())) << path;
    return path;
  }
  std::vector<std::string> QueueFiles() const {
    // Lists the queue folder itself, not its sub-folders, which suffices as Queue writes straight
    // into it.
    return ListFolder(hub_.DataFile("Q").c_str(), "*.req", EntryKind::Files);
  }
  // An empty queue means that each message is finished, not that it was delivered: one that failed
  // for good leaves too. Tests therefore also look at the requests or the log.
  bool QueueEmpty() const { return QueueFiles().empty(); }
  std::string Log(const char* pattern) const {
    std::vector<std::string> logs = ListFolder(hub_.DataFile("LOGS").c_str(), pattern, EntryKind::Files);
    // A log that does not exist yet reads as empty, so the tests can poll for a line before the
    // first one is written.
    return logs.empty() ? "" : hub_.Read("LOGS/" + logs[0]);
  }
  // Reads the log anew at each call, as WaitUntil needs.
  bool OutLogHas(const std::string& text) const { return Log("SMSOUT-*.LOG").find(text) != std::string::npos; }
  static std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }
  static std::string Read(const std::string& path) {
    std::string text;
    testsupport::ReadFileText(path, &text);
    return text;
  }

  // Members are destroyed in reverse order, so the gateway goes before the SMSC it talks to, and
  // the folder with the SMSC's replies goes last.
  testsupport::TempDir files_;
  testsupport::PeerScript smsc_;
  HubRun hub_;
  bool hub_started_ = false;
};

TEST_F(HttpLinkTest, ATextMessageIsOneExactRequestAndTheReplyGivesItsId) {
  StartSmsc(R"([{"body": "OK MessageID=  abc123."}])");
  // RemovePlus turns the +4479 of the file into the 4479 of the request.
  StartHttpLink("RemovePlus=Yes\r\n");
  Queue("GW00000001.req", "PhoneNumber=+4479\r\nSender=Shop\r\nData=a b&c\r\nSubmitUser=alice\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  std::vector<std::string> requests = smsc_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  // Position 0 pins the request's start up to the product header, whose value is left open.
  EXPECT_EQ(r.find("GET /?PhoneNumber=4479&Sender=Shop&Text=a%20b%26c HTTP/1.1\r\nUser-Agent: "), 0u) << r;
  size_t host = r.find("\r\n" + HostHeader());
  ASSERT_NE(host, std::string::npos) << r;
  // From the Host line on, the request is compared to its very end; the + 2 skips the line break
  // that the search included. An extra header or a body would show here.
  EXPECT_EQ(r.substr(host + 2), HostHeader() + "Accept: */*\r\nConnection: close\r\n\r\n");
  // The log gets its own wait, as its line need not be there yet when the queue file goes.
  ASSERT_TRUE(WaitUntil([&] { return OutLogHas("abc123"); }, 10000)) << Log("SMSOUT-*.LOG");
  EXPECT_TRUE(OutLogHas("OK -- " + Link()));
}

TEST_F(HttpLinkTest, EveryTagOfABinaryPortAddressedMessage) {
  StartSmsc();
  // One template uses the tags side by side, each behind its own short name, so a wrong value can
  // be told by its name. ExtraHttpArgList makes the file's Campaign line available as a tag.
  StartHttpLink(
      "UserName=gw\r\nPassword=p&w\r\nSenderAddress=Default,Other\r\nSenderAddressOverride=No\r\n"
      "TemplateBinary=/b?u=@@UserName@@&p=@@Password@@&n=@@PhoneNumber@@&s=@@Sender@@&x=@@Campaign@@"
      "&d=@@Data@@&t=@@Text@@&h=@@UDH@@&hl=@@UDHLen@@&hd=@@UDHLendecimal@@&pid=@@PID@@&dcs=@@DCS@@"
      "&pd=@@PIDdecimal@@&dd=@@DCSdecimal@@&port=@@UDHDestPort@@&pdec=@@UDHDestPortDecimal@@"
      "&hb=@@UDHBin@@&db=@@DataBin@@&st=@@ServiceType@@&ts=@@Teleservice@@&rr=@@ReceiptRequested@@"
      "&id=@@MessageID@@&su=@@SubmitUser@@&q=@@Unknown@@\r\n"
      "TrackHTTPReceipts=Yes\r\n",
      "ExtraHttpArgList=Campaign;Other\r\nDebug=Yes\r\n");
  // The header names the destination port 0B84 and then the source port 23F0. Sender is the second
  // entry of the SenderAddress list.
  Queue("GW00000002.req",
        "PhoneNumber=+4479\r\nSender=Other\r\nData=0A1B\r\nUDH=0605040B8423F0\r\nPID=1F\r\nDCS=F5\r\n"
        "Binary=1\r\nCampaign=spring sale\r\nSubmitUser=nobody\r\nReceiptRequested=Yes\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  std::vector<std::string> requests = smsc_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The decimal tags follow from the hex ones: 1F is 31, F5 is 245 and 0B84 is 2948. The header's
  // length counts its length octet too, 6 + 1 = 7. The Bin tags send each octet as an escape, Text
  // gives the hex digits of binary data, and an unknown tag stays as written. The submitting user
  // "nobody" comes out empty.
  EXPECT_EQ(RequestLine(requests[0]),
            "GET /b?u=gw&p=p%26w&n=%2B4479&s=Other&x=spring%20sale&d=0A1B&t=0A1B&h=0605040B8423F0&hl=07&hd=7"
            "&pid=1F&dcs=F5&pd=31&dd=245&port=0B84&pdec=2948&hb=%06%05%04%0B%84%23%F0&db=%0A%1B&st=WAP&ts=WMT"
            "&rr=Yes&id=GW00000002&su=&q=@@Unknown@@ HTTP/1.1");
  // The password never reaches the debug log.
  EXPECT_TRUE(hub_.process_.WaitForOutput("GET /b?u=gw&p=****&n=", 10000));
  // Searches for the escaped form, which is how p&w would stand in a URL. The wait before it makes
  // sure that the request's line has been read, so its absence means something.
  EXPECT_EQ(hub_.process_.Output().find("p%26w"), std::string::npos);
}

TEST_F(HttpLinkTest, Ucs2GoesAsTextWithUnicodeAsTextAndOtherBinaryAsHex) {
  StartSmsc();
  // 0048 is "H" and 00E9 is "é", which becomes the two UTF-8 octets C3 A9 in the request.
  Queue("GW00000004.req", "PhoneNumber=4479\r\nData=004800E9\r\nDCS=08\r\nBinary=1\r\n");
  // Scheme F6 marks 8-bit data, not text, so UnicodeAsText does not apply to it.
  Queue("GW00000005.req", "PhoneNumber=4480\r\nData=0A1B\r\nDCS=F6\r\nBinary=1\r\n");
  StartHttpLink("UnicodeAsText=Yes\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  std::vector<std::string> lines;
  for (const std::string& r : smsc_.Requests()) lines.push_back(RequestLine(r));
  // Sorted, so that the check does not depend on which message goes first; the numbers 4479 and
  // 4480 fix the order.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GET /?PhoneNumber=4479&Sender=&Text=H%C3%A9 HTTP/1.1");
  // The file has neither a header nor a PID line: the header goes out empty and the PID as 0.
  EXPECT_EQ(lines[1], "GET /?PhoneNumber=4480&Sender=&Binary=1&Data=0A1B&UDH=&pid=0&dcs=F6 HTTP/1.1");
}

TEST_F(HttpLinkTest, TextHoldingATagIsSentAsItsCharacters) {
  StartSmsc();
  StartHttpLink("TemplateText=/?t=@@Text@@&p=@@Password@@&s=@@Sender@@\r\nPassword=secret\r\n");
  // Sender and text look like tags themselves. If the gateway filled in tags again in values it
  // had already inserted, the password would go out inside the message.
  Queue("GW00000003.req", "PhoneNumber=4479\r\nSender=@@Password@@\r\nData=@@SubmitPassword@@ @@Password@@\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  ASSERT_EQ(smsc_.Requests().size(), 1u);
  // The template's own password tag becomes "secret", while the same characters from the message
  // stay as they are.
  EXPECT_EQ(RequestLine(smsc_.Requests()[0]),
            "GET /?t=@@SubmitPassword@@%20@@Password@@&p=secret&s=@@Password@@ HTTP/1.1");
}

TEST_F(HttpLinkTest, ALongMessageIsRejoinedAndAllItsPartsFinished) {
  StartSmsc();
  // "Hello" and " world" packed as GSM 7-bit after a 6-octet header.
  std::string common = "PhoneNumber=4479\r\nSender=Shop\r\nDCS=0\r\nBinary=1\r\n";
  // The six header octets are 48 bits, so one fill bit brings the text to a 7-bit boundary at 49.
  // "H" is 48 hex, and shifted by that bit it gives the first octet, 90.
  Queue("SAR-GW7-1a-2-1.req", common + "UDH=050003A10201\r\nData=906536FB0D\r\n");
  Queue("SAR-GW7-1a-2-2.req", common + "UDH=050003A10202\r\nData=40F7B79C4D06\r\n");
  // Started with both parts already in the queue, so that the first pass can join them.
  StartHttpLink("SendLongMessage=Yes\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  std::vector<std::string> requests = smsc_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(RequestLine(requests[0]), "GET /?PhoneNumber=4479&Sender=Shop&Text=Hello%20world HTTP/1.1");
  // There was one request, but each part's file must have its own line in the log.
  ASSERT_TRUE(WaitUntil(
      [&] { return OutLogHas("SAR-GW7-1a-2-1.req") && OutLogHas("SAR-GW7-1a-2-2.req"); }, 10000));
}

TEST_F(HttpLinkTest, APartStillMissingKeepsEveryPartAsItIs) {
  StartSmsc();
  StartHttpLink("SendLongMessage=Yes\r\n");
  // The names and headers announce three parts, and the third is never queued.
  Queue("SAR-GW8-2b-3-1.req", "PhoneNumber=4479\r\nDCS=0\r\nUDH=050003A10301\r\nData=906536FB0D\r\n");
  std::string two = Queue("SAR-GW8-2b-3-2.req", "PhoneNumber=4479\r\nDCS=0\r\nUDH=050003A10302\r\nData=40\r\n");
  // Taken before the next message is queued, to show later that the link did not write to the
  // waiting part.
  std::string before = Read(two);
  // A message queued after the parts goes out; the parts stay as they were.
  Queue("GW00000009.req", "PhoneNumber=4479\r\nData=after\r\n");
  // The later message going out proves that the link worked through the queue while the parts lay
  // there; without it, untouched parts could just mean an idle link.
  ASSERT_TRUE(WaitUntil([&] { return smsc_.Requests().size() == 1; }, 30000));
  // The two files left are the two parts.
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles().size() == 2; }, 10000));
  EXPECT_EQ(Read(two), before);
  EXPECT_NE(RequestLine(smsc_.Requests()[0]).find("Text=after"), std::string::npos);
}

TEST_F(HttpLinkTest, APortAddressedMessageGoesAsCdmaSegments) {
  StartSmsc();
  StartHttpLink("CDMATemplateWap=/wap?pdu=@@CDMAWAPPDU@@&more=@@CDMAWAPMMTS@@&ts=@@Teleservice@@\r\n");
  std::string data;
  // 200 octets counting up from 00 to C7: neighbours differ, so a segment cut at the wrong place
  // or a lost octet shows in the comparison.
  for (int i = 0; i < 200; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", i);
    data += two;
  }
  Queue("GW00000010.req", "PhoneNumber=4479\r\nBinary=1\r\nUDH=0605040B8423F0\r\nData=" + data + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  std::vector<std::string> requests = smsc_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Type 00, 02 segments in all, number 00, then the source port 23F0 ahead of the destination
  // port 0B84, the reverse of the header's order. 210 digits are 105 octets of data.
  EXPECT_EQ(RequestLine(requests[0]),
            "GET /wap?pdu=00020023F00B84" + data.substr(0, 210) + "&more=1&ts=WMT HTTP/1.1");
  // The second segment, number 01, carries no ports, just the remaining 95 octets, and its "more"
  // flag is 0.
  EXPECT_EQ(RequestLine(requests[1]), "GET /wap?pdu=000201" + data.substr(210) + "&more=0&ts=WMT HTTP/1.1");
}

TEST_F(HttpLinkTest, RefusalsAreRetriedAndReplyTextsFailForGood) {
  // The 401 is refused for now and tried again. The second reply is a 200 whose text matches
  // ParseFailure in spite of the other letter case, and that ends the message.
  StartSmsc(R"([{"status": 401}, {"status": 200, "body": "Status: ERROR 17"}])");
  StartHttpLink("ParseFailure=error\r\n", "RetryDelayAfterAttempts=99\r\n");
  std::string path = Queue("GW00000011.req", "PhoneNumber=4479\r\nData=x\r\nReceiptRequested=Yes\r\nSender=1\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  // Exactly two requests: one retry after the 401 and none after the failure text, although the
  // message was not accepted.
  ASSERT_EQ(smsc_.Requests().size(), 2u);
  std::string out = Log("SMSOUT-*.LOG");
  EXPECT_NE(out.find("Retry Pending - HTTPSMSC:  Invalid user name or password -- " + Link()), std::string::npos)
      << out;
  EXPECT_NE(out.find("HTTPSMSC:  Failure Response from SMSC -- " + Link()), std::string::npos) << out;
}

TEST_F(HttpLinkTest, StatusesAndBadRepliesGiveTheirTexts) {
  struct Case {
    const char* reply;
    std::string text;
  };
  // The replies are given in this order, one per attempt, so a single message runs through all of
  // them. The raw replies are a header block that breaks off before its blank line and one that is
  // not HTTP; the size is a body of 10 MiB.
  const Case cases[] = {
      {R"({"status": 403})",
       "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not allowed from this "
       "IP address."},
      {R"({"status": 500})", "HTTPSMSC:  Connection failed, HTTP status code = 500."},
      {R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"})", "HTTPSMSC:  Invalid response from server"},
      {R"({"raw": "SSH-2.0-junk\r\n\r\n"})", "HTTPSMSC:  Invalid response from server"},
      {R"({"size": 10485760})", "HTTPSMSC:  Invalid response from server"},
  };
  std::string replies = "[";
  // Each case adds a comma behind itself, so the accepting reply must follow to close the list. It
  // also lets the message leave the queue in the end.
  for (const Case& c : cases) replies += std::string(c.reply) + ",";
  replies += R"({"status": 200}])";
  StartSmsc(replies);
  StartHttpLink("", "RetryDelayAfterAttempts=99\r\n");
  Queue("GW00000012.req", "PhoneNumber=4479\r\nData=x\r\n");
  // Waits longer than the other tests, as six attempts have to pass.
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 60000)) << Log("SMSOUT-*.LOG");
  std::string out = Log("SMSOUT-*.LOG");
  for (const Case& c : cases) {
    // The log's columns turn a comma into a semicolon.
    std::string text = c.text;
    // Works on a copy, because the cases are const.
    for (char& ch : text) ch = ch == ',' ? ';' : ch;
    EXPECT_NE(out.find("Retry Pending - " + text), std::string::npos) << text;
  }
  EXPECT_TRUE(OutLogHas("OK -- " + Link()));
}

TEST_F(HttpLinkTest, KeptConnectionsServeAPassAndAQuietCloseLeavesTheFileUntouched) {
  // The third request, on the connection the first two kept open, gets no
  // answer: its message goes again on a new connection, no attempt counted.
  StartSmsc(R"([{"status": 200}, {"status": 200}, {"drop": true}, {"status": 200}])");
  // Queued before the gateway starts: its first pass takes all three.
  for (int i = 1; i <= 3; ++i) Queue("GW0000002" + std::to_string(i) + ".req", "PhoneNumber=4479\r\nData=k\r\n");
  // UseKeepAlive lets the requests of one pass share a connection.
  StartHttpLink("UseKeepAlive=Yes\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  std::vector<std::string> requests = smsc_.Requests();
  // Three messages and the repeat of the one that got no answer.
  ASSERT_EQ(requests.size(), 4u);
  for (const std::string& r : requests) EXPECT_NE(r.find("Connection: Keep-Alive\r\n"), std::string::npos);
  // The connection test's, then one for the pass and one for its retry.
  EXPECT_EQ(smsc_.Records("CONN").size(), 3u);
  std::string out = Log("SMSOUT-*.LOG");
  // A counted attempt would have been logged as a pending retry.
  EXPECT_EQ(out.find("Retry Pending"), std::string::npos) << out;
}

TEST_F(HttpLinkTest, AServerThatClosesBetweenMessagesGetsANewConnection) {
  // The server answers properly and then closes, so the gateway must notice the closed connection
  // before the next message.
  StartSmsc(R"([{"status": 200, "close": true}])");
  for (int i = 1; i <= 3; ++i) Queue("GW0000003" + std::to_string(i) + ".req", "PhoneNumber=4479\r\nData=c\r\n");
  StartHttpLink("UseKeepAlive=Yes\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  // No request was sent twice: the closed connection was replaced before a message was spent on
  // it.
  EXPECT_EQ(smsc_.Requests().size(), 3u);
  // The connection test's, then one a message.
  EXPECT_EQ(smsc_.Records("CONN").size(), 4u);
  EXPECT_EQ(Log("SMSOUT-*.LOG").find("Retry Pending"), std::string::npos);
}

TEST_F(HttpLinkTest, AnSmscThatCannotBeReachedIsTheLinksErrorAndTheMessageWaits) {
  // Nothing is started on this port, so connecting to it is refused.
  int port = testsupport::FreeLoopbackPort();
  std::string link = "HTTP - 127.0.0.1:" + std::to_string(port);
  StartHub("Modem1=" + link + "\r\n", "[" + link + "]\r\n");
  std::string path = Queue("GW00000040.req", "PhoneNumber=4479\r\nData=w\r\n");
  std::string before = Read(path);
  // The line belongs to the link: it has "System" where a message's line has its own details, and
  // an empty field behind it.
  ASSERT_TRUE(WaitUntil([&] {
    return OutLogHas(",System,," + link + ",HTTP Failure -- Unable to connect to HTTP server at 127.0.0.1:" +
                     std::to_string(port));
  }, 20000)) << Log("SMSOUT-*.LOG");
  // The file is the same byte for byte, so no attempt was noted in it; the fault lies with the
  // link, not with the message.
  EXPECT_EQ(Read(path), before);
}

// ---- Proxies and TLS --------------------------------------------------------------------

TEST_F(HttpLinkTest, ThroughAProxyTheRequestNamesTheWholeUrl) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Output();
  StartSmsc();
  StartHttpLink("HTTPProxy=127.0.0.1:" + std::to_string(proxy.Port()) + "\r\n");
  Queue("GW00000070.req", "PhoneNumber=4479\r\nSender=Shop\r\nData=via proxy\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  ASSERT_EQ(smsc_.Requests().size(), 1u);
  // The proxy passes on the path alone, so the SMSC sees the same request line as without a proxy.
  // That the gateway sent the full URL can be seen in the proxy's log.
  EXPECT_EQ(RequestLine(smsc_.Requests()[0]), "GET /?PhoneNumber=4479&Sender=Shop&Text=via%20proxy HTTP/1.1");
  EXPECT_TRUE(WaitUntil([&] {
    return proxy.Log().find("GET http://127.0.0.1:" + std::to_string(smsc_.Port()) +
                            "/?PhoneNumber=4479&Sender=Shop&Text=via%20proxy HTTP/1.1") != std::string::npos;
  }, 10000)) << proxy.Log();
}

// Adds certificates to the fixture. They must be made and the trust set before StartHub, since the
// gateway takes its environment when it is started.
class HttpLinkTlsTest : public HttpLinkTest {
 protected:
  void SetUp() override {
    // This certificate names the loopback address, which is what the link connects to; the next
    // one names another host, for the test of the refusal.
    ASSERT_TRUE(certs_.Make("smsc", "127.0.0.1", "IP:127.0.0.1")) << certs_.Error();
    ASSERT_TRUE(certs_.Make("wrong", "other.example", "DNS:other.example")) << certs_.Error();
    // The gateway inherits this process's environment (whose own
    // SSL_CERT_FILE an added entry would not override).
    certs_.TrustOnlyAuthority();
  }
  testsupport::TestCertificates certs_;
};

TEST_F(HttpLinkTlsTest, UseSslTunnelsThroughTheProxyWithConnect) {
  TlsSmsc smsc;
  ASSERT_TRUE(smsc.Start(certs_.Cert("smsc"), certs_.Key("smsc")));
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Output();
  std::string link = "HTTP - 127.0.0.1:" + std::to_string(smsc.port);
  StartHub("Modem1=" + link + "\r\n",
           "[" + link + "]\r\nUseSSL=Yes\r\nHTTPProxy=127.0.0.1:" + std::to_string(proxy.Port()) + "\r\n");
  Queue("GW00000071.req", "PhoneNumber=4479\r\nData=secure\r\n");
  // The server's status page counts as an accepting reply, so the message leaves the queue.
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000)) << Log("SMSOUT-*.LOG");
  EXPECT_TRUE(OutLogHas("OK -- " + link)) << Log("SMSOUT-*.LOG");
  // The CONNECT line shows that the proxy was asked for a tunnel by host and port, so the request
  // itself travels inside TLS.
  EXPECT_NE(proxy.Log().find("CONNECT 127.0.0.1:" + std::to_string(smsc.port)), std::string::npos) << proxy.Log();
}

TEST_F(HttpLinkTlsTest, AnSmscCertificateForAnotherNameIsRefused) {
  TlsSmsc smsc;
  ASSERT_TRUE(smsc.Start(certs_.Cert("wrong"), certs_.Key("wrong")));
  std::string link = "HTTP - 127.0.0.1:" + std::to_string(smsc.port);
  StartHub("Modem1=" + link + "\r\n", "[" + link + "]\r\nUseSSL=Yes\r\n");
  std::string path = Queue("GW00000072.req", "PhoneNumber=4479\r\nData=secret\r\n");
  // Both texts are needed: the first shows that the message is to be tried again, the second that
  // the name was the reason and not an unknown authority.
  ASSERT_TRUE(WaitUntil([&] {
    return OutLogHas("Retry Pending - HTTPSMSC:  Unable to negotiate SSL/TLS connection to 127.0.0.1:" +
                     std::to_string(smsc.port) + " -- ") &&
           OutLogHas("server certificate refused: IP address mismatch");
  }, 30000)) << Log("SMSOUT-*.LOG");
  // The refusal keeps the message in the queue, and no success may be logged for the link.
  EXPECT_TRUE(testsupport::FileExists(path));
  EXPECT_FALSE(OutLogHas("OK -- " + link));
}

// ---- SDK client links -----------------------------------------------------------------

TEST_F(HttpLinkTest, TheVirtualSmscDeliversToTheRegisteredListener) {
  // Neither the 202 nor the word "error" in the body makes this a failure: the message is expected
  // to leave the queue as delivered.
  StartSmsc(R"([{"status": 202, "body": "error"}])");
  testsupport::PeerScript other;
  ASSERT_TRUE(other.Start("http_smsc.py"));
  int dead = testsupport::FreeLoopbackPort();
  // Queued before the gateway starts: an idle SDK link looks again only
  // after 30 seconds (files written here, not by the gateway, wake no link).
  Queue("GW00000050.req", "PhoneNumber=+4479\r\nSender=Shop\r\nData=hi\r\n");
  // Two messages for the same unreachable client, to show that the first failure spares the other
  // an attempt in that pass.
  std::string first = Queue("GW00000051.req", "PhoneNumber=+4480\r\nData=no\r\n");
  std::string second = Queue("GW00000052.req", "PhoneNumber=+4480\r\nData=no2\r\n");
  Queue("GW00000053.req", "PhoneNumber=+4481\r\nData=yes\r\n");
  // Each line of the section registers one number with the address of its listener; +4480 is given
  // the port where nobody answers.
  StartHub("SDKLinkEnabled=Yes\r\nRetryDelayAfterAttempts=99\r\n",
           "[SDKLink]\r\n+4479=127.0.0.1:" + std::to_string(smsc_.Port()) + "\r\n+4480=127.0.0.1:" +
               std::to_string(dead) + "\r\n+4481=127.0.0.1:" + std::to_string(other.Port()) + "\r\n");
  // The two files left are those for +4480; the messages before and after them must have gone out
  // despite the failure.
  ASSERT_TRUE(WaitUntil([&] { return QueueFiles().size() == 2; }, 30000));
  std::vector<std::string> requests = smsc_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The plus sign is kept and escaped as %2B, unlike on the link with RemovePlus.
  EXPECT_EQ(RequestLine(requests[0]), "GET /?PhoneNumber=%2B4479&Sender=Shop&Text=hi HTTP/1.1");
  EXPECT_NE(requests[0].find(HostHeader() + "Accept: */*\r\nConnection: close\r\n\r\n"), std::string::npos);
  EXPECT_EQ(other.Requests().size(), 1u);
  // The client that does not answer: one attempt in the pass, retried.
  std::string out = Log("SMSOUT-*.LOG");
  EXPECT_NE(out.find("Retry Pending - HTTPSMSC:  Unable to connect to server 127.0.0.1:" + std::to_string(dead)),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("OK -- SDKLINK - VirtualSMSC"), std::string::npos) << out;
  // Its other message waited untouched for the next pass.
  bool first_tried = Read(first).find("[ErrorDetail]") != std::string::npos;
  bool second_tried = Read(second).find("[ErrorDetail]") != std::string::npos;
  // A failed attempt writes an [ErrorDetail] section into the file. Exactly one of the two must
  // have it; which one is left open, as it depends on the order the files are taken in.
  EXPECT_NE(first_tried, second_tried);
}

TEST_F(HttpLinkTest, AnUnreachableClientFailsForGoodWithoutRetries) {
  int dead = testsupport::FreeLoopbackPort();
  Queue("GW00000060.req", "PhoneNumber=4480\r\nData=no\r\nReceiptRequested=Yes\r\nSender=9\r\n");
  // With no retries allowed, the first failed connection is final.
  StartHub("SDKLinkEnabled=Yes\r\nRetryMaxAttempts=0\r\n",
           "[SDKLink]\r\n4480=127.0.0.1:" + std::to_string(dead) + "\r\n");
  // The queue empties although nobody received the message, so the log line below is what shows
  // the failure.
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  EXPECT_NE(Log("SMSOUT-*.LOG").find("HTTPSMSC:  Unable to connect to server 127.0.0.1:" + std::to_string(dead) +
                                     " -- SDKLINK - VirtualSMSC"),
            std::string::npos);
}

TEST_F(HttpLinkTest, WithoutTheRoutingRuleTheVirtualSmscLeavesUnregisteredNumbersToTheLinks) {
  // Inbound routing starts the virtual SMSC; SDKLinkEnabled is off.
  StartSmsc();
  StartHub("Modem1=" + Link() + "\r\n",
           "[" + Link() + "]\r\n[Inbound SMS Routing]\r\nalice=+44*\r\n[SDKLink]\r\n+4400=127.0.0.1:1\r\n");
  // Several messages give the virtual SMSC repeated chances to take one by mistake. Their number,
  // 4479, is not the registered one.
  for (int i = 0; i < 5; ++i) Queue("GW0000008" + std::to_string(i) + ".req", "PhoneNumber=4479\r\nData=m\r\n");
  ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); }, 30000));
  // All five reached the HTTP link, and the log must not mention the virtual SMSC at all, not even
  // for a failed attempt.
  EXPECT_EQ(smsc_.Requests().size(), 5u);
  std::string out = Log("SMSOUT-*.LOG");
  EXPECT_EQ(out.find("VirtualSMSC"), std::string::npos) << out;
}

}  // namespace
