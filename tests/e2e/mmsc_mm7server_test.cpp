// The MM7 server of the real mmsc on "/mm7" of its web port, driven by curl
// with requests that tests/peers/mm7_server_client.py builds as a service
// provider does (xml.etree, email) and whose answers it reads back; the
// stored message is read by tshark's mmse dissector.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

// Plays a service provider against a running mmsc and checks the answers it gets. Post has the
// Python client build a request, PostRaw takes the bytes as they are, and both go through Curl,
// which returns the headers, the body and, for XML, the client's JSON reading, from which Field
// picks single values. Account writes the VASP.INI files that the server checks logins against.
// The fixture starts one mmsc with the account acme for each test, while the TLS test sets up its
// own because it needs another setting.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Filled by Curl for one exchange. Read also stays empty for the server's HTML error pages, so
// tests compare those through Body.
struct Answer {
  std::string Head;  // the HTTP header block
  std::string Body;
  std::string Read;  // the provider's reading of the body (JSON), empty when it is no XML
};

class Provider {
 public:
  explicit Provider(MmscRun* mmsc) : mmsc_(mmsc) {}

  // The mkdir results are not checked: VASPIN already exists from the second account on, and a
  // folder that could not be made shows up when the write fails. A failed ASSERT_TRUE leaves only
  // this function, and the calling test goes on.
  void Account(const std::string& name, const std::string& ini) {
    mkdir((mmsc_->data_ + "/VASPIN").c_str(), 0770);
    mkdir((mmsc_->data_ + "/VASPIN/" + name).c_str(), 0770);
    ASSERT_TRUE(testsupport::WriteFileText(mmsc_->data_ + "/VASPIN/" + name + "/VASP.INI", "[VASP]\r\n" + ini));
  }

  // Builds the request described by json and posts it.
  Answer Post(const std::string& json, const std::vector<std::string>& curl_extra = {"-u", "acme:Secret"},
              const std::string& path = "/mm7") {
    // The script writes the request to this file and prints the matching Content-Type, which for a
    // multipart request has to carry the same boundary as the body. That is why the header is
    // taken from its output and not fixed here.
    std::string body = dir_.File("request.bin");
    ProcessResult b = RunProcess({"python3", testsupport::PeersDir() + "/mm7_server_client.py", "build", body}, json);
    EXPECT_EQ(b.exit_code, 0) << b.err;
    // The line end printed by the script has to go, or it would become part of the header value
    // passed to curl.
    std::string type = b.out;
    while (!type.empty() && (type.back() == '\n' || type.back() == '\r')) type.pop_back();
    std::vector<std::string> extra = curl_extra;
    extra.insert(extra.end(), {"-H", "Content-Type: " + type, "--data-binary", "@" + body});
    return Curl(extra, path);
  }

  // Posts raw bytes with that content type (none: no Content-Type at all).
  Answer PostRaw(const std::string& type, const std::string& bytes) {
    std::string body = dir_.File("raw.bin");
    testsupport::WriteFileText(body, bytes);
    // For an empty type curl gets "Content-Type:" with no value, which makes it leave the header
    // out. Without this option --data-binary would add its own default,
    // application/x-www-form-urlencoded.
    return Curl({"-u", "acme:Secret", "-H", "Content-Type:" + (type.empty() ? "" : " " + type), "--data-binary",
                 "@" + body},
                "/mm7");
  }

  Answer Curl(const std::vector<std::string>& extra, const std::string& path) {
    std::string out = dir_.File("answer.bin");
    // All requests share this file, so the previous answer is removed first; otherwise it could be
    // read again if curl writes no body this time.
    unlink(out.c_str());
    // "-D -" sends the response headers to standard output and -o the body to the file, so r.out
    // holds only the header block.
    std::vector<std::string> argv = {"curl", "-s", "-D", "-", "-o", out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(mmsc_->web_port_) + path);
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Answer a;
    a.Head = r.out;
    testsupport::ReadFileText(out, &a.Body);
    // Only XML is given to the reader: the body must begin with '<' but not with "<HTML>", which
    // marks the server's own error pages. The reader has to accept whatever passes this test, as
    // its exit code is checked.
    if (!a.Body.empty() && a.Body[0] == '<' && a.Body.compare(0, 6, "<HTML>") != 0) {
      ProcessResult d = RunProcess({"python3", testsupport::PeersDir() + "/mm7_server_client.py", "read", out});
      EXPECT_EQ(d.exit_code, 0) << d.err << a.Body;
      a.Read = d.out;
    }
    return a;
  }

 private:
  // Not owned. The port and data folder are read from it at each call, so it must outlive this
  // object.
  MmscRun* mmsc_;
  testsupport::TempDir dir_;
};

// A plain text search that returns the first string value with this name, or "" if there is none.
// For {"root": "SubmitRsp"} and the name root, the key is "root": " with its quotes, and the value
// runs to the next double quote. Numbers are not found, since the key includes the opening quote
// of the value.
std::string Field(const std::string& read, const std::string& name) {
  std::string key = "\"" + name + "\": \"";
  size_t at = read.find(key);
  if (at == std::string::npos) return "";
  size_t end = read.find('"', at + key.size());
  return read.substr(at + key.size(), end - at - key.size());
}

class Mm7Server : public ::testing::Test {
 protected:
  void SetUp() override {
    mmsc_.WriteIni("", "HostName=mmsc.example.com\r\n");
    provider_.Account("acme", "Password=Secret\r\nAllowMM7=Yes\r\n");
    ASSERT_TRUE(mmsc_.Start());
  }
  // Declared before provider_, which keeps a pointer to it; members are destroyed in reverse
  // order, so the pointer stays valid.
  MmscRun mmsc_;
  Provider provider_{&mmsc_};
};

// The characters < > & in the transaction id and subject must survive the XML both ways. Each
// address list has its own number, so the stored status shows which lists became recipients.
const char kSubmit[] =
    R"({"kind": "SubmitReq", "txid": "T<1>", "to": ["+447700900123"], "display": ["+447700900999"],
        "cc": ["+447700900124"], "bcc": ["+447700900125"], "sender": "+441234", "subject": "Tickets & more"})";

TEST_F(Mm7Server, EachAccountPathLeadsToItsPage) {
  // SetUp has already started the mmsc, so these accounts also show that new ones are picked up
  // without a restart.
  provider_.Account("closed", "Password=Secret\r\nAllowMM7=No\r\n");
  provider_.Account("fenced", "Password=Secret\r\nAllowMM7=Yes\r\nAllowedAddresses=10.1.2.3\r\n");
  // A request without recipients: "No valid recipients" proves that the login was accepted, and no
  // message is submitted by it.
  const std::string none = R"({"kind": "SubmitReq", "txid": "A"})";

  Answer basic = provider_.Post(none);
  EXPECT_TRUE(Contains(basic.Head, "HTTP/1.1 200 OK")) << basic.Head;
  EXPECT_EQ(Field(basic.Read, "Details"), "No valid recipients") << basic.Read;

  Answer target = provider_.Post(none, {}, "/mm7/acme=Secret");
  EXPECT_EQ(Field(target.Read, "Details"), "No valid recipients") << target.Head << target.Body;

  // In order: a wrong password, no credentials, an account with AllowMM7=No and an unknown
  // account. The answer is the same for all four.
  for (const auto& refused : std::vector<std::vector<std::string>>{
           {"-u", "acme:Wrong"}, {}, {"-u", "closed:Secret"}, {"-u", "nobody:x"}}) {
    Answer a = provider_.Post(none, refused);
    EXPECT_TRUE(Contains(a.Head, " 401 Auth Required\r\n")) << a.Head;
    EXPECT_TRUE(Contains(a.Head, "WWW-Authenticate: Basic realm=MM7\r\n")) << a.Head;
    EXPECT_EQ(a.Body, "<HTML><HEAD><TITLE>Authorisation Required</TITLE></HEAD><BODY>Authorisation Required</BODY></HTML>");
  }
  // A Basic header wins over the target.
  Answer both = provider_.Post(none, {"-u", "acme:Wrong"}, "/mm7/acme=Secret");
  EXPECT_TRUE(Contains(both.Head, " 401 ")) << both.Head;

  Answer fenced = provider_.Post(none, {"-u", "fenced:Secret"});
  EXPECT_TRUE(Contains(fenced.Head, " 403 Forbidden\r\n")) << fenced.Head;
  EXPECT_EQ(fenced.Body,
            "<HTML><HEAD><TITLE>Connection not allowed</TITLE></HEAD><BODY>ERROR:  Connection not allowed.Access not "
            "allowed for account fenced from IP address 127.0.0.1</BODY></HTML>");

  // The operator's address authentication: an account named by the address.
  provider_.Account("127.0.0.1", "AllowMM7=Yes\r\n");
  Answer by_address = provider_.Post(none, {});
  EXPECT_EQ(Field(by_address.Read, "Details"), "No valid recipients") << by_address.Head << by_address.Body;
}

TEST_F(Mm7Server, ASubmitReqIsStoredAsItsPduAndAnsweredWithItsId) {
  Answer a = provider_.Post(kSubmit);
  ASSERT_TRUE(Contains(a.Head, "HTTP/1.1 200 OK")) << a.Head;
  EXPECT_TRUE(Contains(a.Head, "Content-Type: text/xml")) << a.Head;
  EXPECT_EQ(Field(a.Read, "root"), "SubmitRsp") << a.Read;
  EXPECT_EQ(Field(a.Read, "txid"), "T<1>") << a.Read;
  EXPECT_EQ(Field(a.Read, "StatusCode"), "1000") << a.Read;
  EXPECT_EQ(Field(a.Read, "StatusText"), "Success") << a.Read;
  std::string id = Field(a.Read, "MessageID");
  // The id is 20 characters followed by "@" and the configured HostName, here 20 + 17 = 37.
  // ASSERT, because the substr(20) calls below would throw on a shorter id.
  ASSERT_EQ(id.size(), 20 + std::string("@mmsc.example.com").size()) << a.Read;
  ASSERT_EQ(id.substr(20), "@mmsc.example.com");
  // Accepted means durable: the message's status file is in the store.
  std::string status;
  ASSERT_TRUE(testsupport::ReadFileText(mmsc_.DataFile("MMSCDATA/" + id.substr(0, 20) + ".INI"), &status)) << id;
  EXPECT_TRUE(Contains(status, "Sender=+441234\r\nSubject=Tickets & more\r\n")) << status;
  EXPECT_TRUE(Contains(status, "+447700900125=Pending")) << status;  // Bcc
  EXPECT_FALSE(Contains(status, "+447700900999")) << status;         // display only
  // The phone's notification, made from the stored PDU, read by tshark.
  size_t hex = status.find("+447700900123=", status.find("[NotifyPDU]"));
  // The search starts at [NotifyPDU] because recipient numbers are also keys of their Pending
  // lines. If the section is missing, the search starts at npos and finds nothing, which this
  // check reports.
  ASSERT_NE(hex, std::string::npos) << status;
  // Skips "+447700900123=", which is 14 characters, to reach the first hex digit.
  hex += 14;
  std::string bytes;
  // Turns two hex digits at a time into one byte and stops at the first character that is no hex
  // digit, such as the line end.
  for (size_t i = hex; i + 1 < status.size() && std::isxdigit(static_cast<unsigned char>(status[i])); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(status.substr(i, 2), nullptr, 16)));
  }
  // The dissector needs a bare PDU, so whatever stands before the message type header of the
  // notification is cut off.
  size_t pdu = bytes.find("\x8C\x82");
  ASSERT_NE(pdu, std::string::npos);
  std::string file = mmsc_.DataFile("notify.mms");
  ASSERT_TRUE(testsupport::WriteFileText(file, bytes.substr(pdu)));
  ProcessResult d = RunProcess({"python3", testsupport::PeersDir() + "/mmse_dissect.py", file});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  EXPECT_TRUE(Contains(d.out, "mmse.message_type\tm-notification-ind\n")) << d.out;
  EXPECT_TRUE(Contains(d.out, "mmse.from\t+441234/TYPE=PLMN\n")) << d.out;
  EXPECT_TRUE(Contains(d.out, "mmse.subject\tTickets & more\n")) << d.out;

  // A delivery report for that message, and one whose id names nothing of
  // this MMSC's form.
  Answer report = provider_.Post(R"({"kind": "DeliveryReportReq", "txid": "R1", "message_id": ")" +
                                 id.substr(0, 20) +
                                 R"(", "recipient": "+447700900123", "sender": "+441234", "status": "Retrieved"})");
  // Accepted, or refused by delivery with its reason (while reports to
  // phones have no delivery phase).
  if (Field(report.Read, "root") != "DeliveryReportRsp") {
    EXPECT_EQ(Field(report.Read, "root"), "RSErrorRsp") << report.Read;
    EXPECT_EQ(Field(report.Read, "Details"), "Reports to phones are not supported yet.") << report.Read;
  } else {
    EXPECT_EQ(Field(report.Read, "StatusCode"), "1000") << report.Read;
  }
  Answer stray = provider_.Post(
      R"({"kind": "ReadReplyReq", "txid": "R2", "message_id": "../../MMSC.INI", "recipient": "+4477", "sender": "+4412"})");
  // Message ids serve as paths below MMSCDATA, so one that climbs out of the folder must be
  // answered as unknown.
  EXPECT_EQ(Field(stray.Read, "root"), "RSErrorRsp") << stray.Read;
  EXPECT_EQ(Field(stray.Read, "Details"), "Unknown message id in report") << stray.Read;
}

TEST_F(Mm7Server, EachDialectIsAnsweredInItsOwnForm) {
  // No recipients are given, so this shows the error form for a DeliverReq: VASPErrorRsp, where
  // the malformed requests further down get RSErrorRsp.
  Answer deliver = provider_.Post(R"({"kind": "DeliverReq", "txid": "D1", "sender": "+441234"})");
  EXPECT_EQ(Field(deliver.Read, "root"), "VASPErrorRsp") << deliver.Read;
  EXPECT_EQ(Field(deliver.Read, "StatusCode"), "4003") << deliver.Read;
  EXPECT_EQ(Field(deliver.Read, "Details"), "No valid recipients") << deliver.Read;

  Answer ericsson = provider_.Post(R"({"kind": "MultiMediaSubmit", "txid": "E1", "to": ["+447700900123"]})");
  EXPECT_EQ(Field(ericsson.Read, "root"), "MultiMediaSubmitResponse") << ericsson.Body;
  EXPECT_EQ(Field(ericsson.Read, "Version"), "5.3.0") << ericsson.Read;
  EXPECT_EQ(Field(ericsson.Read, "Request-Status"), "1000") << ericsson.Read;
  EXPECT_EQ(Field(ericsson.Read, "Request-Status-Text"), "OK") << ericsson.Read;

  Answer early = provider_.Post(R"({"kind": "submitRequest", "txid": "S1", "to": ["+447700900123"], "one_line": true})");
  EXPECT_EQ(Field(early.Read, "root"), "submitResponse") << early.Body;
  EXPECT_EQ(Field(early.Read, "Request-Status"), "1000") << early.Read;
  EXPECT_EQ(Field(early.Read, "Status-Text"), "Success - OK") << early.Read;
  EXPECT_EQ(early.Body.find_first_of("\r\n"), std::string::npos) << early.Body;  // one line in, one line out

  Answer pap = provider_.Post(R"({"kind": "PAP", "push_id": "P<1>", "to": ["+447700900123"],
      "headers": [["X-Mms-Message-Type", "m-send-req"], ["From", "+441234"], ["Subject", "Pap"]]})");
  // A PAP push is acknowledged with 202 and application/xml, unlike the 200 and text/xml of a
  // SubmitReq.
  EXPECT_TRUE(Contains(pap.Head, "HTTP/1.1 202 Accepted\r\n")) << pap.Head;
  EXPECT_TRUE(Contains(pap.Head, "Content-Type: application/xml\r\n")) << pap.Head;
  EXPECT_EQ(Field(pap.Read, "txid"), "P<1>") << pap.Read;
  EXPECT_EQ(Field(pap.Read, "code"), "1000") << pap.Read;
  std::string id = Field(pap.Read, "message-id");
  ASSERT_EQ(id.size(), 20 + std::string("@mmsc.example.com").size()) << pap.Read;
  EXPECT_TRUE(testsupport::FileExists(mmsc_.DataFile("MMSCDATA/" + id.substr(0, 20) + ".INI"))) << id;

  Answer unsupported = provider_.Post(R"({"kind": "PAP", "push_id": "P2", "to": ["+447700900123"],
      "headers": [["X-Mms-Message-Type", "m-read-orig-ind"]]})");
  EXPECT_EQ(Field(unsupported.Read, "code"), "2000") << unsupported.Read;
  EXPECT_EQ(Field(unsupported.Read, "desc"), "Unsupported Logica PAP request") << unsupported.Read;
}

TEST_F(Mm7Server, EachFailureIsAnsweredWithItsText) {
  // It has a transaction id but no Body, so no request kind is named. Sent alone as text/xml it is
  // an unsupported transaction; as the first part of a complete multipart it gets as far as the
  // recipient check.
  const std::string soap = "<env:Envelope><env:Header><TransactionID>X</TransactionID></env:Header></env:Envelope>";
  // The multipart cases each get one step further than the one before: no boundary, no delimiter,
  // an unclosed first part, no second part, an unclosed second part, then a complete message. One
  // of them quotes the boundary to cover that form too.
  struct Case {
    std::string type, body, details;
  } cases[] = {
      {"", "x", "Missing Content-type header"},
      {"application/json", "{}", "Unsupported content type in request"},
      {"multipart/related", "x", "Multipart MIME boundary invalid or missing"},
      {"multipart/related; boundary=abc", "no delimiter", "Invalid MIME boundary"},
      {"multipart/related; boundary=abc", "--abc\r\n" + soap, "Closing MIME boundary not found"},
      {"multipart/related; boundary=abc", "--abc\r\n" + soap + "\r\n--abc", "Second MIME content part not found"},
      {"multipart/related; boundary=\"abc\"", "--abc\r\n" + soap + "\r\n--abc\r\nContent-Type: text/plain\r\n\r\n-ab",
       "Closing MIME boundary for second content part not found"},
      {"multipart/related; boundary=abc", "--abc\r\n" + soap + "\r\n--abc\r\nContent-Type: text/plain\r\n\r\nhi\r\n--abc--",
       "No valid recipients"},
      {"text/xml", "<env:Envelope><env:Body><DeliveryReportReq/></env:Body></env:Envelope>",
       "Missing transaction id in request"},
      {"text/xml", soap, "Unsupported MM7 transaction"},
  };
  for (const Case& c : cases) {
    Answer a = provider_.PostRaw(c.type, c.body);
    EXPECT_TRUE(Contains(a.Head, "HTTP/1.1 200 OK")) << a.Head;
    // Failures of the request itself still come with HTTP 200; the error is told only in the SOAP
    // answer.
    EXPECT_EQ(Field(a.Read, "root"), "RSErrorRsp") << c.details << a.Body;
    EXPECT_EQ(Field(a.Read, "Details"), c.details) << a.Body;
  }
  // Without a data option curl sends a GET. It carries no transaction id to echo, so the answer
  // says "unknown".
  Answer get = provider_.Curl({"-u", "acme:Secret"}, "/mm7");
  EXPECT_EQ(Field(get.Read, "Details"), "HTTP GET not supported on MM7 interface") << get.Head << get.Body;
  EXPECT_EQ(Field(get.Read, "txid"), "unknown") << get.Read;
}

TEST(Mm7ServerTls, APlainConnectionIsRefusedWhenTlsIsRequired) {
  MmscRun mmsc;
  mmsc.WriteIni("", "MM7SSLRequired=Yes\r\n");
  Provider provider(&mmsc);
  provider.Account("acme", "Password=Secret\r\nAllowMM7=Yes\r\n");
  ASSERT_TRUE(mmsc.Start());
  // The account and password are valid, so only the missing TLS can cause the refusal.
  Answer a = provider.Post(R"({"kind": "SubmitReq", "txid": "A", "to": ["+447700900123"]})");
  EXPECT_TRUE(Contains(a.Head, " 403 Forbidden\r\n")) << a.Head;
  EXPECT_EQ(a.Body,
            "<HTML><HEAD><TITLE>Connection not allowed</TITLE></HEAD><BODY>ERROR:  Connection not allowed.SSL/TLS is "
            "required for MM7 connections</BODY></HTML>");
}

}  // namespace
