// The MM7 dialect routes of the real mmsc (EricssonMM7, AnnyWay, LogicaCMG)
// to tests/peers/mm7_vasp_peer.py on loopback, and PHPMultipartPost to PHP's
// own web server (tests/peers/php_form_peer.py): each queued message goes
// out in the dialect's form on a connection of its own ("Connection:
// close", Basic authorization), the peer reads it (email splits the body,
// xml.etree the SOAP or PAP part, xmllint judges it; PHP parses the form),
// and the answer decides the transaction log line; reports are never sent
// on these routes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

constexpr int kStopLimitMs = 20000;

std::string Pdu(const std::string& type) {
  testsupport::TempDir dir;
  std::string file = dir.File("m.mms");
  std::string pdu_description = R"({"headers": [["X-Mms-Message-Type", ")" + type +
                     R"("], ["X-Mms-Transaction-Id", "T1"],
          ["X-Mms-MMS-Version", "1.2"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
          ["Subject", "Tickets & <2>"], ["X-Mms-Message-Class", "Informational"],
          ["X-Mms-Delivery-Report", "Yes"], ["Content-Type", "text/plain"]], "body": "68656c6c6f"})";
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", file}, pdu_description);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string bytes;
  testsupport::ReadFileText(file, &bytes);
  return bytes;
}

constexpr char kVasp[] = "mm7_vasp_peer.py";
constexpr char kPhp[] = "php_form_peer.py";

struct Case {
  const char* name;
  const char* peer;           // the peer script
  const char* records;        // the kind of its records that show what it read
  const char* vasp_ini;       // after Server=
  const char* message_type;
  const char* answer;         // JSON answer list, or null: no request is expected
  std::vector<std::string> in_soap;     // texts the provider's reading holds
  std::vector<std::string> in_request;  // texts of the request head
  const char* log_line;       // in the transaction log
};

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
  ASSERT_TRUE(peer.Start(c.peer, args));

  MmscRun mmsc;
  mmsc.WriteIni();
  std::string route = mmsc.data_ + "/VASPOUT/provider";
  mkdir((mmsc.data_ + "/VASPOUT").c_str(), 0770);
  mkdir(route.c_str(), 0770);
  ASSERT_TRUE(testsupport::WriteFileText(route + "/VASP.INI", "[VASP]\r\nServer=127.0.0.1:" +
                                                                  std::to_string(peer.Port()) + "/mm7\r\n" +
                                                                  c.vasp_ini));
  std::string queue = mmsc.data_ + "/VASPQ";
  mkdir(queue.c_str(), 0770);
  ASSERT_TRUE(testsupport::WriteFileText(queue + "/00000001.ini",
                                         "[Routing]\r\nSenderAddress=+441111\r\nMessageID=20261217/18/0000ABCD\r\n"
                                         "[Recipients]\r\nRecip1=+442222/TYPE=VASP:provider\r\n"));
  ASSERT_TRUE(testsupport::WriteFileText(queue + "/00000001.mms", Pdu(c.message_type)));

  ASSERT_TRUE(mmsc.Start());
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !testsupport::FileExists(queue + "/00000001.mms"); }, 60000))
      << mmsc.process_.Output();
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();

  std::vector<std::string> seen = peer.Records(c.records);
  if (!c.answer) {
    EXPECT_TRUE(seen.empty());
  } else {
    ASSERT_EQ(seen.size(), 1u);
    for (const std::string& text : c.in_soap) EXPECT_NE(seen[0].find(text), std::string::npos) << text << "\n" << seen[0];
  }
  if (c.answer && std::string(c.records) == "SOAP") {
    std::vector<std::string> heads = peer.Requests();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_NE(seen[0].find("\"xmllint\": \"ok\""), std::string::npos) << seen[0];
    EXPECT_NE(heads[0].find("Connection: close"), std::string::npos) << heads[0];
    for (const std::string& text : c.in_request) EXPECT_NE(heads[0].find(text), std::string::npos) << text << "\n" << heads[0];
    // Every request on a connection of its own.
    EXPECT_EQ(peer.Records("CONN").size(), 1u);
  }
  EXPECT_FALSE(testsupport::FileExists(queue + "/00000001.ini"));
  std::vector<std::string> logs = ListFolder(mmsc.DataFile("MMSCLOGS").c_str(), "MMSC-*.LOG", EntryKind::Files);
  ASSERT_EQ(logs.size(), 1u);
  std::string log = mmsc.Read("MMSCLOGS/" + logs[0]);
  EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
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
             {"\"kind\": \"MultiMediaDeliver\"", "[\"Linked-ID\", \"20261217/18/0000ABCD\"",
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
             ",MMSOUT-DeliveryReport,VASP:provider,+441111/TYPE=PLMN,+442222,FAILED,00000001.mms,16"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
