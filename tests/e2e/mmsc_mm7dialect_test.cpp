// The MM7 dialect routes of the real mmsc (EricssonMM7, AnnyWay, LogicaCMG)
// to tests/peers/mm7_vasp_peer.py on loopback, and PHPMultipartPost to PHP's
// own web server (tests/peers/php_form_peer.py): each queued message goes
// out in the dialect's form on a connection of its own ("Connection:
// close", Basic authorization), the peer reads it (email splits the body,
// xml.etree the SOAP or PAP part, xmllint judges it; PHP parses the form),
// and the answer decides the transaction log line; reports are never sent
// on these routes. Also over https (Python's ssl module in front of the
// peers, a certificate of a test authority), the 3003 answer (MaxRecips=1
// written, the batch retried one by one), the retry codes, StripWhiteSpace
// and SupportCC, on the dialects and on the plain MM7 route.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

constexpr int kStopLimitMs = 20000;

// The queued message: an m-send-req (or the given type) to +442222 with the
// extra header entries (JSON, each followed by a comma) before its
// Content-Type; body: its Content-Type and body or parts (JSON).
std::string Pdu(const std::string& type, const std::string& extra = "", const std::string& body = "") {
  testsupport::TempDir dir;
  std::string file = dir.File("m.mms");
  std::string pdu_description = R"({"headers": [["X-Mms-Message-Type", ")" + type +
                     R"("], ["X-Mms-Transaction-Id", "T1"],
          ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
          ["Subject", "Tickets & <2>"], ["X-Mms-Message-Class", "Informational"],
          ["X-Mms-Delivery-Report", "Yes"], )" + extra +
                                (body.empty() ? R"(["Content-Type", "text/plain"]], "body": "68656c6c6f"})" : body);
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", file}, pdu_description);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string bytes;
  testsupport::ReadFileText(file, &bytes);
  return bytes;
}

// The test authority's certificate for localhost, trusted by this process
// and so by the mmsc it starts.
struct Certificates {
  testsupport::TestCertificates made;
  bool ok = false;
  Certificates() {
    ok = made.Error().empty() && made.Make("local", "localhost", "DNS:localhost,IP:127.0.0.1");
    made.TrustOnlyAuthority();
  }
};

Certificates& Certs() {
  static Certificates certs;
  return certs;
}

constexpr char kVasp[] = "mm7_vasp_peer.py";
constexpr char kPhp[] = "php_form_peer.py";

struct Case {
  Case(const char* name_, const char* peer_, const char* records_, const char* vasp_ini_, const char* message_type_,
       const char* answer_, std::vector<std::string> in_soap_, std::vector<std::string> in_request_,
       const char* log_line_)
      : name(name_), peer(peer_), records(records_), vasp_ini(vasp_ini_), message_type(message_type_),
        answer(answer_), in_soap(std::move(in_soap_)), in_request(std::move(in_request_)), log_line(log_line_) {}
  const char* name;
  const char* peer;           // the peer script
  const char* records;        // the kind of its records that show what it read
  const char* vasp_ini;       // after Server=
  const char* message_type;
  const char* answer;         // JSON answer list, or null: no request is expected
  std::vector<std::string> in_soap;     // texts the provider's reading holds
  std::vector<std::string> in_request;  // texts of the request head
  const char* log_line;       // in the transaction log
  // Further settings: over https, the entry's recipients, the requests the
  // peer gets, extra [MMSC] lines, PDU header entries and body (see Pdu),
  // texts no reading holds, further texts of the transaction log and of the
  // route's VASP.INI afterwards.
  bool tls = false;
  std::vector<std::string> batch = {"+442222"};
  size_t requests = 1;
  std::string mmsc_ini;
  std::string pdu_extra;
  std::string pdu_body;
  std::vector<std::string> not_in_soap;
  std::vector<std::string> more_log;
  std::string in_vasp_ini;
  bool closes = true;  // the request asks to close the connection
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A case with further settings.
template <typename F>
Case With(Case c, F change) {
  change(c);
  return c;
}

class MmscMm7Dialect : public ::testing::TestWithParam<Case> {};

TEST_P(MmscMm7Dialect, SendsTheDialectAndSettlesTheAnswer) {
  const Case& c = GetParam();
  testsupport::PeerScript peer;
  testsupport::TempDir scratch;
  std::vector<std::string> args;
  if (c.answer && std::string(c.peer) == kPhp) {
    args = {"--status", c.answer};
  } else if (c.answer) {
    testsupport::WriteFileText(scratch.File("answers.json"), c.answer);
    args = {"--answers", scratch.File("answers.json")};
  }
  if (c.tls) {
    ASSERT_TRUE(Certs().ok) << Certs().made.Error();
    args.insert(args.end(), {"--tls", Certs().made.Cert("local"), Certs().made.Key("local")});
  }
  ASSERT_TRUE(peer.Start(c.peer, args));

  MmscRun mmsc;
  // A failed attempt is tried again at the next pass, a route that backs
  // off waits one second.
  mmsc.WriteIni("", "RetryDelay=0\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\n" + c.mmsc_ini);
  std::string route = mmsc.data_ + "/VASPOUT/provider";
  mkdir((mmsc.data_ + "/VASPOUT").c_str(), 0770);
  mkdir(route.c_str(), 0770);
  std::string server = (c.tls ? "https://localhost:" : "127.0.0.1:") + std::to_string(peer.Port()) + "/mm7";
  ASSERT_TRUE(testsupport::WriteFileText(route + "/VASP.INI", "[VASP]\r\nServer=" + server + "\r\n" + c.vasp_ini));
  std::string queue = mmsc.data_ + "/VASPQ";
  mkdir(queue.c_str(), 0770);
  std::string entry = "[Routing]\r\nSenderAddress=+441111\r\nMessageID=20261217/18/0000ABCD\r\n[Recipients]\r\n";
  for (size_t i = 0; i < c.batch.size(); ++i) {
    entry += "Recip" + std::to_string(i + 1) + "=" + c.batch[i] + "/TYPE=VASP:provider\r\n";
  }
  ASSERT_TRUE(testsupport::WriteFileText(queue + "/00000001.ini", entry));
  ASSERT_TRUE(testsupport::WriteFileText(queue + "/00000001.mms", Pdu(c.message_type, c.pdu_extra, c.pdu_body)));

  ASSERT_TRUE(mmsc.Start());
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !testsupport::FileExists(queue + "/00000001.mms"); }, 60000))
      << mmsc.process_.Output();
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();

  std::vector<std::string> seen = peer.Records(c.records);
  if (!c.answer) {
    EXPECT_TRUE(seen.empty());
  } else {
    ASSERT_EQ(seen.size(), c.requests);
    for (const std::string& text : c.in_soap) EXPECT_NE(seen[0].find(text), std::string::npos) << text << "\n" << seen[0];
    for (const std::string& reading : seen) {
      for (const std::string& text : c.not_in_soap) EXPECT_EQ(reading.find(text), std::string::npos) << text << "\n" << reading;
    }
  }
  if (c.answer && std::string(c.records) == "SOAP") {
    std::vector<std::string> heads = peer.Requests();
    ASSERT_EQ(heads.size(), c.requests);
    EXPECT_NE(seen[0].find("\"xmllint\": \"ok\""), std::string::npos) << seen[0];
    // The dialects close each connection; the MM7 route keeps it.
    EXPECT_EQ(heads[0].find("Connection: close") != std::string::npos, c.closes) << heads[0];
    for (const std::string& text : c.in_request) EXPECT_NE(heads[0].find(text), std::string::npos) << text << "\n" << heads[0];
    // Every request on a connection of its own.
    EXPECT_EQ(peer.Records("CONN").size(), c.requests);
  }
  EXPECT_FALSE(testsupport::FileExists(queue + "/00000001.ini"));
  std::vector<std::string> logs = ListFolder(mmsc.DataFile("MMSCLOGS").c_str(), "MMSC-*.LOG", EntryKind::Files);
  ASSERT_EQ(logs.size(), 1u);
  std::string log = mmsc.Read("MMSCLOGS/" + logs[0]);
  EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
  for (const std::string& text : c.more_log) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  if (!c.in_vasp_ini.empty()) {
    std::string ini;
    testsupport::ReadFileText(route + "/VASP.INI", &ini);
    EXPECT_NE(ini.find(c.in_vasp_ini), std::string::npos) << ini;
  }
}

std::string EricssonAnswer(const std::string& inner) {
  return R"([{"status": 200, "headers": [["Content-Type", "text/xml"]], "body": "<?xml version='1.0' ?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><MultiMediaSubmitResponse>)" +
         inner + R"(</MultiMediaSubmitResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>"}])";
}

const std::string kEricssonOk = EricssonAnswer("<Request-Status>1000</Request-Status>");
const std::string kEricssonRejected =
    EricssonAnswer("<Request-Status>4004</Request-Status><Request-Status-Text>No such user</Request-Status-Text>");
const std::string kAnnyWayId =
    R"([{"status": 200, "headers": [["Content-Type", "text/xml"]], "body": "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body><submitResponse><Message-ID>aw-9</Message-ID></submitResponse></env:Body></env:Envelope>"}])";

const std::string kLogicaId =
    R"([{"status": 200, "headers": [["Content-Type", "application/xml"]], "body": "<?xml version=\"1.0\"?><pap><push-response push-id=\"x\"><response-result code=\"1001\" desc=\"ok\" message-id=\"lg-5\"/></push-response></pap>"}])";
const std::string kLogicaNoId =
    R"([{"status": 200, "headers": [["Content-Type", "application/xml"]], "body": "<pap><push-response push-id=\"x\"><response-result code=\"2000\" desc=\"bad\"/></push-response></pap>"}])";

// Two answer lists as one: the first answer, then the second.
std::string Then(const std::string& first, const std::string& second) {
  return first.substr(0, first.size() - 1) + ", " + second.substr(1);
}

const std::string kEricsson3003 = Then(EricssonAnswer("<Request-Status>3003</Request-Status>"), kEricssonOk);
const std::string kEricssonRetry = Then(EricssonAnswer("<Request-Status>4006</Request-Status>"), kEricssonOk);
const std::string kAnnyWayStatus3003 =
    R"([{"status": 200, "body": "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body><submitResponse><Status><StatusCode>3003</StatusCode></Status></submitResponse></env:Body></env:Envelope>"}])";
const std::string kAnnyWay3003 = Then(kAnnyWayStatus3003, kAnnyWayId);
const std::string kAnnyWayRetry = Then(
    R"([{"status": 200, "body": "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body><submitResponse><Status><StatusCode>4006</StatusCode></Status></submitResponse></env:Body></env:Envelope>"}])",
    kAnnyWayId);
const std::string kMm7Id = R"([{"status": 200, "mm7": {"kind": "SubmitRsp", "code": 1000, "id": "p-1"}}])";

constexpr char kOk[] = ",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+442222,OK,00000001.mms,";
constexpr char kOkSecond[] = ",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+443333,OK,00000001.mms,";
constexpr char kCcPdu[] = R"(["Cc", "+443333/TYPE=PLMN"], )";
// The Content-Type element of a MultiMediaDeliver (a field has attributes,
// a part header has none).
constexpr char kTypeElement[] = R"(["Content-Type", "text/plain", {)";
// Two recipients answered 3003 at first: three requests, both delivered,
// MaxRecips=1 written.
void OneByOne(Case& c) {
  c.batch = {"+442222", "+443333"};
  c.requests = 3;
  c.more_log = {kOkSecond};
  c.in_vasp_ini = "MaxRecips=1";
}
// A line break inside the SOAP or PAP text.
constexpr char kLineBreak[] = R"(\r\n)";

INSTANTIATE_TEST_SUITE_P(
    Dialects, MmscMm7Dialect,
    ::testing::Values(
        Case{"EricssonSubmit", kVasp, "SOAP", "Protocol=EricssonMM7\r\nVASPID=acme\r\nUserName=vasp\r\nPassword=s3cret\r\n",
             "m-send-req", kEricssonOk.c_str(),
             {"\"kind\": \"MultiMediaSubmit\"", "\"ns\": \"urn:MM7Submit.Req\"",
              "[\"Recipient\", \"+442222/TYPE=PLMN\", {\"Recipient-Type\": \"TO\"",
              "[\"Subject\", \"Tickets & <2>\"", "[\"VASP-ID\", \"acme\"", "[\"Message-Class\", \"Informational\"",
              "[\"Delivery-Report\", \"True\"", "[\"From\", \"+441111\"", "[\"text/plain\", \"<mms_cid>\", 5]"},
             {"SOAPAction: \"MultiMediaSubmit\"", "Authorization: Basic dmFzcDpzM2NyZXQ=",
              "start=\"<mm7_msg>\""},
             ",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+442222,OK,00000001.mms,"},
        Case{"EricssonRejected", kVasp, "SOAP", "Protocol=EricssonMM7\r\n", "m-send-req", kEricssonRejected.c_str(),
             {"\"kind\": \"MultiMediaSubmit\""},
             {},
             ",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+442222,FAILED - MM7 returned StatusCode=4004;StatusText=\"No "
             "such user\""},
        Case{"EricssonDeliverWithoutId", kVasp, "SOAP", "Protocol=EricssonMM7\r\nmm7DeliverReq=Yes\r\n", "m-send-req",
             R"([{"status": 200, "body": ""}])",
             {"\"kind\": \"MultiMediaDeliver\"", "[\"Linked-ID\", \"20261217/18/0000ABCD\"", kTypeElement,
              "[\"From\", \"+441111/TYPE=PLMN\"", "[\"Recipient\", \"+442222\""},
             {"SOAPAction: \"MultiMediaDeliver\""},
             ",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+442222,OK,00000001.mms,"},
        Case{"AnnyWaySubmit", kVasp, "SOAP", "Protocol=MM7\r\nAnnyWay=Yes\r\nVASPID=acme\r\nMessageClass=Informational\r\n",
             "m-send-req", kAnnyWayId.c_str(),
             {"\"kind\": \"submitRequest\"", "[\"MM7-Version\", \"5.3.0\"", "[\"Subject\", \"Tickets & <2>\"",
              "[\"SenderIdentification/VASPID\", \"acme\"", "[\"Recipients/To/Number\", \"+442222\"",
              "[\"DeliveryReport\", \"true\"", "[\"text/plain\", \"<mms_cid>\", 5]"},
             {"SOAPAction: \"\""},
             ",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+442222,OK,00000001.mms,"},
        Case{"LogicaCmgWithId", kVasp, "SOAP", "Protocol=MM7\r\nLogicaCMG=Yes\r\nUserName=vasp\r\nPassword=s3cret\r\n",
             "m-send-req", kLogicaId.c_str(),
             {"\"kind\": \"push-message\"", "[\"address\", \"\", {\"address-value\": \"+442222\"}]",
              "[\"Subject\", \"Tickets & <2>\"]", "[\"To\", \"+442222",
              "[\"X-Mms-Message-Type\", \"m-send-req\"]", "[\"X-Mms-Delivery-Report\", \"yes\"]",
              "[\"Message-ID\", \"<20261217/18/0000ABCD>\"]", "[\"application/xml\", \"<mm7_msg>\""},
             {"Authorization: Basic dmFzcDpzM2NyZXQ=", "type=\"application/xml\"; start=\"<mm7_msg>\""},
             ",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+442222,OK,00000001.mms,"},
        Case{"LogicaCmgWithoutIdRejects", kVasp, "SOAP", "Protocol=MM7\r\nLogicaCMG=Yes\r\n", "m-send-req",
             kLogicaNoId.c_str(), {"\"kind\": \"push-message\""}, {},
             ",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+442222,FAILED,00000001.mms,"},
        Case{"PhpMultipartPost", kPhp, "FORM", "Protocol=MM7\r\nPHPMultipartPost=Yes\r\nUserName=vasp\r\nPassword=s3cret\r\n",
             "m-send-req", "200",
             {"\"post\":{\"MMSFrom\":\"+441111\",\"PhoneNumber\":\"+442222\",\"MMSSubject\":\"Tickets & <2>\"}",
              "\"text/plain\",5,\"hello\"]", "\"Connection\":\"close\"",
              "\"Authorization\":\"Basic dmFzcDpzM2NyZXQ=\""},
             {},
             ",MMSOUT,VASP:provider,+441111/TYPE=PLMN,+442222,OK,00000001.mms,"},
        Case{"AnnyWayDropsReports", kVasp, "SOAP", "Protocol=MM7\r\nAnnyWay=Yes\r\n", "m-delivery-ind", nullptr, {}, {},
             ",MMSOUT-DeliveryReport,VASP:provider,+441111/TYPE=PLMN,+442222,FAILED,00000001.mms,16"},
        Case{"EricssonDropsReadReports", kVasp, "SOAP", "Protocol=EricssonMM7\r\n", "m-read-orig-ind", nullptr, {}, {},
             ",MMSOUT-DeliveryReport,VASP:provider,+441111/TYPE=PLMN,+442222,FAILED,00000001.mms,16"},
        // A submit names no content type; a deliver of a multipart message
        // names the converter's, escaped in the SOAP text.
        With(Case{"EricssonSubmitNamesNoType", kVasp, "SOAP", "Protocol=EricssonMM7\r\n", "m-send-req",
                  kEricssonOk.c_str(), {}, {}, kOk},
             [](Case& c) { c.not_in_soap = {kTypeElement}; }),
        With(Case{"EricssonDeliverNamesAMultipartType", kVasp, "SOAP", "Protocol=EricssonMM7\r\nmm7DeliverReq=Yes\r\n",
                  "m-send-req", R"([{"status": 200, "body": ""}])",
                  {R"(["Content-Type", "multipart/related; type=\"application/smil\"; boundary=\"---mime-boundary-)",
                   R"(type=&quot;application/smil&quot;)"},
                  {}, kOk},
             [](Case& c) {
               c.pdu_body = R"(["Content-Type", {"media": "application/vnd.wap.multipart.related",
                   "params": [["type", "application/smil"]]}]], "parts": [{"content_type": "text/plain", "data": "hi"}]})";
             }),
        // Over https: the peer's certificate is checked for its name.
        With(Case{"EricssonOverHttps", kVasp, "SOAP", "Protocol=EricssonMM7\r\n", "m-send-req", kEricssonOk.c_str(),
                  {"\"kind\": \"MultiMediaSubmit\""}, {"Host: localhost:"}, kOk},
             [](Case& c) { c.tls = true; }),
        With(Case{"AnnyWayOverHttps", kVasp, "SOAP", "Protocol=MM7\r\nAnnyWay=Yes\r\n", "m-send-req", kAnnyWayId.c_str(),
                  {"\"kind\": \"submitRequest\""}, {}, kOk},
             [](Case& c) { c.tls = true; }),
        With(Case{"LogicaCmgOverHttps", kVasp, "SOAP", "Protocol=MM7\r\nLogicaCMG=Yes\r\n", "m-send-req",
                  kLogicaId.c_str(), {"\"kind\": \"push-message\""}, {}, kOk},
             [](Case& c) { c.tls = true; }),
        With(Case{"PhpMultipartPostOverHttps", kPhp, "FORM", "Protocol=MM7\r\nPHPMultipartPost=Yes\r\n", "m-send-req",
                  "200", {"\"post\":{\"MMSFrom\":\"+441111\",\"PhoneNumber\":\"+442222\""}, {}, kOk},
             [](Case& c) { c.tls = true; }),
        // 3003: MaxRecips=1 goes into VASP.INI and the entry is tried again
        // one recipient at a time.
        With(Case{"Ericsson3003RetriesOneByOne", kVasp, "SOAP", "Protocol=EricssonMM7\r\n", "m-send-req",
                  kEricsson3003.c_str(),
                  {R"(["Recipient", "+442222/TYPE=PLMN")", R"(["Recipient", "+443333/TYPE=PLMN")"}, {}, kOk},
             OneByOne),
        With(Case{"AnnyWay3003RetriesOneByOne", kVasp, "SOAP", "Protocol=MM7\r\nAnnyWay=Yes\r\n", "m-send-req",
                  kAnnyWay3003.c_str(),
                  {R"(["Recipients/To/Number", "+442222")", R"(["Recipients/To/Number", "+443333")"}, {}, kOk},
             OneByOne),
        // A code of RetryStatusCodes: EricssonMM7 backs the route off (the
        // entry's retry count stays), AnnyWay counts it against the entry;
        // both are sent again and delivered.
        With(Case{"EricssonRetryCode", kVasp, "SOAP", "Protocol=EricssonMM7\r\nRetryStatusCodes=4006\r\n", "m-send-req",
                  kEricssonRetry.c_str(), {}, {}, kOk},
             [](Case& c) {
               c.requests = 2;
               c.more_log = {",+442222,Retry Pending - MM7 Retry Pending - MM7 returned StatusCode=4006,"};
             }),
        With(Case{"AnnyWayRetryCode", kVasp, "SOAP", "Protocol=MM7\r\nAnnyWay=Yes\r\nRetryStatusCodes=4006\r\n",
                  "m-send-req", kAnnyWayRetry.c_str(), {}, {}, kOk},
             [](Case& c) {
               c.requests = 2;
               c.more_log = {",+442222,Retry Pending - "};
             }),
        // StripWhiteSpace: no line break in the SOAP or PAP text.
        With(Case{"EricssonStripWhiteSpace", kVasp, "SOAP", "Protocol=EricssonMM7\r\nStripWhiteSpace=Yes\r\n",
                  "m-send-req", kEricssonOk.c_str(), {"\"kind\": \"MultiMediaSubmit\""}, {}, kOk},
             [](Case& c) { c.not_in_soap = {kLineBreak}; }),
        With(Case{"AnnyWayStripWhiteSpace", kVasp, "SOAP", "Protocol=MM7\r\nAnnyWay=Yes\r\nStripWhiteSpace=Yes\r\n",
                  "m-send-req", kAnnyWayId.c_str(), {"\"kind\": \"submitRequest\""}, {}, kOk},
             [](Case& c) { c.not_in_soap = {kLineBreak}; }),
        With(Case{"LogicaCmgStripWhiteSpace", kVasp, "SOAP", "Protocol=MM7\r\nLogicaCMG=Yes\r\nStripWhiteSpace=Yes\r\n",
                  "m-send-req", kLogicaId.c_str(), {"\"kind\": \"push-message\""}, {}, kOk},
             [](Case& c) { c.not_in_soap = {kLineBreak}; }),
        // SupportCC with a message to +442222 and +443333 in copy, sent to
        // +442222: LogicaCMG's mail has the Cc line and its control entity
        // the one address; the MM7 route shows the copy displayOnly;
        // AnnyWay does not use it.
        With(Case{"LogicaCmgSupportCc", kVasp, "SOAP", "Protocol=MM7\r\nLogicaCMG=Yes\r\nSupportCC=Yes\r\n", "m-send-req",
                  kLogicaId.c_str(), {R"(["To", "+442222"])", R"(["Cc", "+443333"])"}, {}, kOk},
             [](Case& c) {
               c.pdu_extra = kCcPdu;
               c.not_in_soap = {R"("address-value": "+443333")"};
             }),
        With(Case{"Mm7SupportCc", kVasp, "SOAP", "Protocol=MM7\r\nSupportCC=Yes\r\n", "m-send-req", kMm7Id.c_str(),
                  {"\"kind\": \"SubmitReq\"", R"(["Recipients/To/Number", "+442222", {}])",
                   R"(["Recipients/Cc/Number", "+443333", {"displayOnly": "true"}])"},
                  {}, kOk},
             [](Case& c) {
               c.pdu_extra = kCcPdu;
               c.not_in_soap = {"Recipients/Bcc"};
               c.closes = false;
             }),
        With(Case{"AnnyWayIgnoresSupportCc", kVasp, "SOAP", "Protocol=MM7\r\nAnnyWay=Yes\r\nSupportCC=Yes\r\n",
                  "m-send-req", kAnnyWayId.c_str(), {R"(["Recipients/To/Number", "+442222")"}, {}, kOk},
             [](Case& c) {
               c.pdu_extra = kCcPdu;
               c.not_in_soap = {"Recipients/Cc", "+443333"};
             })),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
