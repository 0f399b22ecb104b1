// PAP submissions to /PAP and /PPG of the real gateway, from curl and from
// Python's http.client: answers read with xml.etree, the queued files line
// by line, the push decoded by tshark and wbxml2xml, the refusals as a
// table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/ota_fixture.h"

namespace {

using ota::QueueFile;
using testsupport::RunProcess;

const char kBoundary[] = "asdlfkjiurwghasf";

namespace ota_hex {
// "application/octet-stream" and its NUL, which has no well-known code.
const std::string kOctetStream = "6170706C69636174696F6E2F6F637465742D73747265616D00";
}  // namespace ota_hex

std::string Control(const std::string& push_id, const std::vector<std::string>& addresses) {
  std::string text =
      "<?xml version=\"1.0\"?>\r\n<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" "
      "\"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n<pap>\r\n<push-message push-id=\"" +
      push_id + "\">\r\n";
  for (const std::string& a : addresses) text += "<address address-value=\"" + a + "\"/>\r\n";
  return text + "</push-message>\r\n</pap>";
}

std::string Body(const std::string& control, const std::string& content_headers, const std::string& content,
                 const std::string& boundary = kBoundary) {
  return "--" + boundary + "\r\nContent-Type: application/xml\r\n\r\n" + control + "\r\n--" + boundary + "\r\n" +
         content_headers + "\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

const char kSI[] =
    "<?xml version=\"1.0\"?>\r\n<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/si.dtd\">\r\n<si><indication href=\"http://www.example.com/news\" "
    "si-id=\"7\">News</indication></si>";

class PapEndpoint : public ota::OtaPushTest {
 protected:
  // The answer's fields as pap_push.py reads them.
  std::map<std::string, std::string> Fields(const std::string& out) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(start, end - start);
      const size_t eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
      start = end + 1;
    }
    return fields;
  }

  // Posts with curl; the answer as read by xml.etree.
  std::map<std::string, std::string> Curl(const std::string& body, const std::string& path = "/pap",
                                          const std::string& type = std::string("multipart/related; boundary=") +
                                                                    kBoundary,
                                          const std::string& login = "", const char* method = "POST") {
    const std::string file = dir_.File("body.txt");
    EXPECT_TRUE(testsupport::WriteFileText(file, body));
    const std::string url = "http://127.0.0.1:" + std::to_string(hub_.web_port_) + path;
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "60", "-X", method,
                                     "-H", "Content-Type: " + type, "--data-binary", "@" + file, url};
    if (std::string(method) == "GET") argv = {"curl", "-s", "-i", "--max-time", "60", url};
    if (!login.empty()) argv.insert(argv.begin() + 1, {"-u", login});
    testsupport::ProcessResult r = RunProcess(argv, "", 90000);
    testsupport::ProcessResult read = RunProcess({"python3", testsupport::PeersDir() + "/pap_push.py", "read"}, r.out);
    EXPECT_EQ(read.exit_code, 0) << r.out << read.err;
    return Fields(read.out);
  }

  // Posts with Python's http.client.
  std::map<std::string, std::string> Python(const std::string& body, const std::string& path) {
    const std::string file = dir_.File("body.txt");
    EXPECT_TRUE(testsupport::WriteFileText(file, body));
    testsupport::ProcessResult r =
        RunProcess({"python3", testsupport::PeersDir() + "/pap_push.py", "post", "127.0.0.1",
                    std::to_string(hub_.web_port_), path, file, std::string("multipart/related; boundary=") + kBoundary},
                   "", 90000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return Fields(r.out);
  }
};

TEST_F(PapEndpoint, AnIndicationIsAcceptedAndQueuedPerRecipient) {
  Start();
  auto answer = Curl(Body(Control("push-1<&>", {"WAPPUSH=+447700900123/TYPE=PLMN@ppg.example.com",
                                                "wappush=447700900124/type=plmn"}),
                          "Content-Type: text/vnd.wap.si\r\n", kSI));
  EXPECT_EQ(answer["status"], "202");
  EXPECT_EQ(answer["element"], "push-response");
  EXPECT_EQ(answer["push_id"], "push-1<&>");
  EXPECT_EQ(answer["code"], "1001");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const QueueFile& f : files) {
    ASSERT_EQ(f.lines.size(), 7u);
    EXPECT_EQ(f.lines[0], "[SMS]");
    EXPECT_EQ(f.lines[1], "SubmittedBy=127.0.0.1");
    EXPECT_TRUE(f.lines[2] == "PhoneNumber=+447700900123" || f.lines[2] == "PhoneNumber=447700900124") << f.lines[2];
    EXPECT_EQ(f.lines[4], "UDH=0605040B8423F0");
    EXPECT_EQ(f.lines[5], "dcs=F5");
    EXPECT_EQ(f.lines[6], "Binary=1");
    ota::Decoded d = Decode(f.keys.at("Data"));
    EXPECT_EQ(d.fields["content_type"], "application/vnd.wap.sic");
    EXPECT_EQ(d.fields["headers_length"], "1");
    EXPECT_NE(d.xml.find("href=\"http://www.example.com/news\""), std::string::npos) << d.xml;
    EXPECT_NE(d.xml.find(">News<"), std::string::npos) << d.xml;
  }
}

TEST_F(PapEndpoint, HeadersOfTheContentReachThePush) {
  Start();
  auto answer = Python(Body(Control("p2", {"447700900123"}),
                            "Content-Type: text/vnd.wap.sl; charset=utf-8\r\nX-Wap-Application-ID: "
                            "x-wap-application:wml.ua\r\nX-Wap-Initiator-URI: http://init.example/\r\nPush-Flag: 1\r\n",
                            "<sl href=\"http://wap.example/a\" action=\"execute-high\"/>"),
                       "/PPG");
  EXPECT_EQ(answer["status"], "202");
  EXPECT_EQ(answer["push_id"], "p2");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string data = files[0].keys["Data"];
  ota::Decoded d = Decode(data);
  EXPECT_EQ(d.fields["content_type"], "application/vnd.wap.slc");
  EXPECT_NE(d.xml.find("action=\"execute-high\""), std::string::npos) << d.xml;
  // Content type value with charset, application id 2, initiator, flag.
  EXPECT_NE(data.find("03B081EAAF82B1"), std::string::npos) << data;
  EXPECT_NE(data.find("00B481"), std::string::npos) << data;
}

TEST_F(PapEndpoint, EachRecipientHasItsOwnSegmentReference) {
  Start("ConcatRef16Bit=Yes\r\n");
  const std::string content(150, 'z');
  auto answer = Curl(Body(Control("p3", {"4477001", "4477002"}), "Content-Type: application/octet-stream\r\n", content));
  EXPECT_EQ(answer["code"], "1001");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 4u);
  std::map<std::string, std::string> reference;
  for (const QueueFile& f : files) {
    const std::string udh = f.keys.at("UDH");
    ASSERT_EQ(udh.substr(0, 18), "0C05040B8423F00804") << udh;
    EXPECT_EQ(udh.substr(22, 2), "02");
    const std::string ref = udh.substr(18, 4);
    const std::string phone = f.keys.at("PhoneNumber");
    if (reference.count(phone)) {
      EXPECT_EQ(reference[phone], ref);
    }
    reference[phone] = ref;
  }
  ASSERT_EQ(reference.size(), 2u);
  EXPECT_NE(reference["4477001"], reference["4477002"]);
  // Transaction id, type, headers length, the type as text, the content.
  std::string z;
  for (int i = 0; i < 150; ++i) z += "7A";
  const std::string pdu = JoinedData(files, "4477001");
  EXPECT_EQ(pdu.substr(2), "0619" + ota_hex::kOctetStream + z);
}

TEST_F(PapEndpoint, RefusalsAsATable) {
  mkdir(hub_.data_.c_str(), 0770);
  ASSERT_EQ(RunProcess({"python3", testsupport::PeersDir() + "/gateway_files.py", "account",
                        hub_.DataFile("OXELACCT.DB"), "alice", "pw"})
                .exit_code,
            0);
  Start("WebAuth=Yes\r\nDefaultMsgLimitPerDay=1\r\nDefaultMsgLimitPerMonth=1000\r\n");
  const std::string good = Body(Control("p", {"4477"}), "Content-Type: text/plain\r\n", "hello");
  const std::string type = std::string("multipart/related; boundary=") + kBoundary;
  const struct {
    const char* name;
    std::string body;
    std::string type;
    const char* method;
    const char* desc;
  } cases[] = {
      {"GET", "", type, "GET", "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {"text/plain", "hello", "text/plain", "POST",
       "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"},
      {"no boundary", good, "multipart/related", "POST", "Multipart MIME boundary invalid or missing"},
      {"quoted boundary that is not in the body", good, "multipart/related; boundary=\"other\"", "POST",
       "Invalid MIME boundary"},
      {"no closing boundary", "--" + std::string(kBoundary) + "\r\n" + Control("p", {"4477"}) + "\r\n--" + kBoundary +
                                  "\r\nContent-Type: text/plain\r\n\r\nabc",
       type, "POST", "Closing MIME boundary for push content part not found"},
      {"no recipient", Body(Control("p", {"@ppg"}), "Content-Type: text/plain\r\n", "x"), type, "POST",
       "No valid push recipients"},
      {"no content type", Body(Control("p", {"4477"}), "Push-Flag: 1\r\n", "x"), type, "POST",
       "Invalid push content"},
      {"over quota", Body(Control("p", {"4477", "4478"}), "Content-Type: text/plain\r\n", "x"), type, "POST",
       "quota"},
  };
  for (const auto& c : cases) {
    auto answer = Curl(c.body, "/PaP", c.type, "alice:pw", c.method);
    EXPECT_EQ(answer["status"], "200") << c.name;
    EXPECT_EQ(answer["element"], "badmessage-response") << c.name;
    EXPECT_EQ(answer["code"], "2000") << c.name;
    EXPECT_NE(answer["desc"].find(c.desc), std::string::npos) << c.name << ": " << answer["desc"];
    EXPECT_TRUE(QueueFiles().empty()) << c.name;
  }
  // Within the quota the account's push is queued under its name.
  auto answer = Curl(good, "/pap", type, "alice:pw");
  EXPECT_EQ(answer["code"], "1001");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].lines[1], "SubmitUser=alice");
}

}  // namespace

namespace {

// Kannel's push initiator test_ppg (kannel-extras) as a second client: its
// PAP documents, with their own boundaries and headers, are accepted and
// queued.
TEST_F(PapEndpoint, KannelsPushInitiatorIsAccepted) {
  Start();
  const std::string pap = dir_.File("pap.txt");
  const std::string content = dir_.File("si.txt");
  ASSERT_TRUE(testsupport::WriteFileText(pap, Control("kannel-1", {"WAPPUSH=+358408201681/TYPE=PLMN@ppg.carrier.com"})));
  ASSERT_TRUE(testsupport::WriteFileText(content, kSI));
  const std::string url = "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/PPG";
  for (const char* kind : {"si", "sl"}) {
    if (std::string(kind) == "sl") {
      ASSERT_TRUE(testsupport::WriteFileText(content, "<sl href=\"http://wap.example/k\"/>"));
    }
    Clear();
    testsupport::ProcessResult r =
        RunProcess({"/usr/lib/kannel/test/test_ppg", "-c", kind, "-a", "ua", "-v", "0", url, content, pap}, "", 90000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string said = r.out + r.err;
    // test_ppg read our answer with its own PAP compiler as a push-response.
    EXPECT_NE(said.find("Status line: <HTTP/1.0 202 Accepted>"), std::string::npos) << said;
    EXPECT_NE(said.find("and type push response"), std::string::npos) << said;
    EXPECT_NE(said.find("1 succeeded, 0 failed"), std::string::npos) << said;
    std::vector<QueueFile> files = QueueFiles();
    ASSERT_EQ(files.size(), 1u) << kind;
    EXPECT_EQ(files[0].keys["PhoneNumber"], "+358408201681");
    ota::Decoded d = Decode(files[0].keys["Data"]);
    EXPECT_EQ(d.fields["content_type"], std::string("application/vnd.wap.") + kind + "c") << kind;
    EXPECT_NE(d.xml.find(std::string(kind) == "si" ? ">News<" : "http://wap.example/k"), std::string::npos) << d.xml;
  }
}

}  // namespace
