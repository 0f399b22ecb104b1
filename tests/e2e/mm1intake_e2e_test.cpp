// The mmsc program answering MMS PDUs posted with curl on its web port:
// PDUs from tests/peers/mms_pdu.py, replies read by that reader and by
// tshark's mmse dissector. A submission is answered Ok only with its message
// and status file in the store; a refusal leaves the store empty.
#include <glob.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Compact(const std::string& json) {
  std::string out;
  bool line_start = false;
  for (char c : json) {
    if (c == '\n') {
      line_start = true;
      continue;
    }
    if (line_start && c == ' ') continue;
    line_start = false;
    out.push_back(c);
  }
  return out;
}

size_t CountFiles(const std::string& pattern) {
  glob_t found;
  size_t n = 0;
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    n = found.gl_pathc;
    globfree(&found);
  }
  return n;
}

class Mm1Road {
 public:
  explicit Mm1Road(MmscRun* mmsc) : mmsc_(mmsc) {}

  // Builds the PDU, posts it; the reply's head and the reader's view of its
  // body (empty when it has none).
  void Post(const std::string& path, const std::string& description, std::string* head, std::string* conf,
            bool checked = true) {
    std::string pdu = dir_.File("send.mms");
    ProcessResult b = RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", pdu}, description);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    std::string reply = dir_.File("conf.mms");
    unlink(reply.c_str());
    ProcessResult r = RunProcess({"curl", "-s", "-D", "-", "-o", reply, "-H",
                                  "Content-Type: application/vnd.wap.mms-message", "--data-binary", "@" + pdu,
                                  "http://127.0.0.1:" + std::to_string(mmsc_->web_port_) + path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    *head = r.out;
    conf->clear();
    std::string body;
    testsupport::ReadFileText(reply, &body);
    if (body.empty()) return;
    if (checked) {
      ProcessResult c = RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", reply});
      EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
    }
    ProcessResult d = RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "decode", reply});
    EXPECT_EQ(d.exit_code, 0) << d.err;
    *conf = Compact(d.out);
  }

 private:
  MmscRun* mmsc_;
  testsupport::TempDir dir_;
};

TEST(Mm1IntakeRoad, TheMmscAnswersEachPduAndNeverAcknowledgesAMessageItDidNotStore) {
  MmscRun mmsc;
  mmsc.WriteIni("LocalSystemPassword=Gw-Secret\r\n", "HostName=mmsc.example.com\r\n");
  ASSERT_TRUE(mmsc.Start());
  Mm1Road road(&mmsc);
  const std::string store = mmsc.DataFile("MMSCDATA");
  std::string head, conf;

  road.Post("/localsystem=Gw-Secret",
            R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
            R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+447700900124/TYPE=PLMN"],)"
            R"(["Content-Type","text/plain"]],"body":"6869"})",
            &head, &conf);
  EXPECT_TRUE(Contains(head, "200 OK")) << head;
  ASSERT_TRUE(Contains(conf, R"(["X-Mms-Message-Type","m-send-conf"],["X-Mms-Transaction-Id","T1"],)"
                             R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Response-Status",)"))
      << conf;
  if (Contains(conf, R"(["X-Mms-Response-Status",128])")) {
    // Accepted: the id names a message whose status file is there.
    size_t at = conf.find(R"(["Message-ID",")");
    ASSERT_NE(at, std::string::npos) << conf;
    std::string name = conf.substr(at + 15, 20);
    EXPECT_EQ(CountFiles(store + "/" + name + ".INI"), 1u) << name;
  } else {
    // Refused by delivery: its reason, and nothing in the store.
    EXPECT_TRUE(Contains(conf, R"(["X-Mms-Response-Status",229],["X-Mms-Response-Text",")")) << conf;
    EXPECT_EQ(CountFiles(store + "/*/*/*.INI") + CountFiles(store + "/*/*/*.mms"), 0u);
  }

  road.Post("/localsystem=Gw-Secret",
            R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-MMS-Version","1.2"],)"
            R"(["To","no address"],["Content-Type","text/plain"]],"body":"6869"})",
            &head, &conf);
  EXPECT_TRUE(Contains(conf, R"(["X-Mms-Transaction-Id","nil"],["X-Mms-MMS-Version","1.2"],)"
                             R"(["X-Mms-Response-Status",226],["X-Mms-Response-Text","No valid recipients for message"])"))
      << conf;

  road.Post("/", R"({"headers":[["X-Mms-Message-Type","m-mbox-view-req"],["X-Mms-Transaction-Id","V"],)"
                 R"(["X-Mms-MMS-Version","1.2"]]})",
            &head, &conf);
  EXPECT_TRUE(Contains(conf, R"(["X-Mms-Message-Type","m-mbox-view-conf"],["X-Mms-Transaction-Id","V"],)"
                             R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Response-Status",224],)"
                             R"(["X-Mms-Response-Text","Mbox transactions not supported"])"))
      << conf;

  road.Post("/", R"({"headers":[["X-Mms-Message-Type","m-notifyresp-ind"],["X-Mms-Transaction-Id","N"],)"
                 R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Status","Retrieved"]]})",
            &head, &conf);
  EXPECT_TRUE(Contains(head, "200 OK")) << head;
  EXPECT_TRUE(Contains(head, "Content-Type: application/vnd.wap.mms-message")) << head;
  EXPECT_TRUE(conf.empty()) << conf;

  // The dissector reads past a reply that ends with its status; the reader
  // alone checks that one.
  road.Post("/", R"({"headers":[["X-Mms-Message-Type","m-notification-ind"],["X-Mms-Transaction-Id","I"],)"
                 R"(["X-Mms-MMS-Version","1.1"]]})",
            &head, &conf, false);
  EXPECT_TRUE(Contains(conf, R"(["X-Mms-Message-Type","m-send-conf"],["X-Mms-Transaction-Id","I"],)"
                             R"(["X-Mms-MMS-Version","1.1"],["X-Mms-Response-Status",136]])"))
      << conf;
}

}  // namespace
