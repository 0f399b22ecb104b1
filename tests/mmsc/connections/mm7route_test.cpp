// The MM7 branch of the route workers over a real queue folder against
// tests/peers/mm7_vasp_peer.py (Python's http.server; email splits the body,
// xml.etree reads the SOAP part, xmllint judges it) on loopback: each
// request kind, the answers (an id, 1000, 4006, 2007, 3003, 500, none),
// keep-alive, StripWhiteSpace, a message that cannot be converted, Digest
// through lighttpd in front of the peer, and TLS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/tls/oxeltls.h"
#include "store/binders.h"
#include "tests/mmsc/connections/digestservers.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::PeerScript;

// A send request with two To and one Cc address. These lists are what the message shows; who a
// request is sent to comes from the queue entry's Recip lines, so one PDU serves entries with
// different recipients. The & in the subject has to be escaped in the SOAP part, and the peer must
// read it back as a plain &.
const char kSubmit[] = R"({"headers": [
    ["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"], ["X-Mms-MMS-Version", "1.2"],
    ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"], ["To", "+443333/TYPE=PLMN"],
    ["Cc", "c@example.org"], ["Subject", "Hello & bye"], ["X-Mms-Delivery-Report", "Yes"],
    ["Content-Type", {"media": "application/vnd.wap.multipart.related", "params": [["type", "application/smil"]]}]],
    "parts": [{"content_type": "text/plain", "data": "hello there"}]})";

// The body is hex for the five letters hello, which gives the 5 in the part line that
// ReportsAndDeliverReq expects. There is no Subject, so that test also sees the subject text the
// route puts in by itself.
const char kRetrieved[] = R"({"headers": [
    ["X-Mms-Message-Type", "m-retrieve-conf"], ["X-Mms-MMS-Version", "1.2"], ["Message-ID", "local-1"],
    ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
    ["Content-Type", "text/plain"]], "body": "68656c6c6f"})";

// Its Message-ID, remote-7, is not the one the report must carry: ReportsAndDeliverReq expects the
// id from the entry's [Routing] section.
const char kDeliveryInd[] = R"({"headers": [
    ["X-Mms-Message-Type", "m-delivery-ind"], ["X-Mms-MMS-Version", "1.2"], ["Message-ID", "remote-7"],
    ["To", "+441111/TYPE=PLMN"], ["Date", 1767225600], ["X-Mms-Status", "Retrieved"]]})";

// What the peer read of one request.
struct Seen {
  std::string kind, xmllint, txid, raw_soap, envelope;
  std::vector<std::vector<std::string>> fields;  // path, text, attributes as JSON
  std::vector<std::string> parts;                // "type id length"
  // The first element at path wins, so a repeated element shows only its first text. A missing
  // element gives a marker text, which keeps it apart from one that is present but empty.
  std::string Field(const std::string& path) const {
    for (const auto& f : fields) {
      if (f[0] == path) return f[1];
    }
    return "<none>";
  }
  size_t CountOf(const std::string& path) const {
    size_t n = 0;
    for (const auto& f : fields) n += f[0] == path;
    return n;
  }
  // Elements of path without attributes (recipients that are sent to).
  size_t CountPlain(const std::string& path) const {
    // {} is what json.dumps writes for an element with no attributes; a single attribute such as
    // displayOnly is enough to leave the element out.
    size_t n = 0;
    for (const auto& f : fields) n += f[0] == path && f[2] == "{}";
    return n;
  }
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The SOAP records of the peer, flattened by Python into lines of words in
// hex: "K name value", "F path text attributes", "P part".
std::vector<Seen> ReadSeen(const PeerScript& peer) {
  // Hex keeps the spaces and line ends of the SOAP texts out of the output, so operator>> can
  // split it into words. An empty text is written as a lone hyphen, since an empty word would
  // vanish and shift the words after it into the wrong place.
  std::vector<Seen> out;
  for (const std::string& json : peer.Records("SOAP")) {
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", "-c",
         "import json,sys\n"
         "h=lambda t: t.encode('utf-8').hex() or '-'\n"
         "d=json.loads(sys.stdin.read())\n"
         "for k in ('kind','xmllint','txid','envelope','raw_soap'):\n"
         "  print('K', k, h(d.get(k,'')))\n"
         "for f in d.get('fields',[]):\n"
         "  print('F', h(f[0]), h(f[1]), h(json.dumps(f[2], sort_keys=True)))\n"
         "for p in d.get('parts',[]):\n"
         "  print('P', h('%s %s %d' % tuple(p)))\n"},
        json);
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and does not
    // compile in a function that returns a vector.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Seen s;
    std::istringstream lines(r.out);
    std::string kind;
    while (lines >> kind) {
      auto word = [&] {
        std::string w;
        lines >> w;
        return w == "-" ? std::string() : FromHex(w);
      };
      if (kind == "K") {
        std::string key;
        lines >> key;
        std::string value = word();
        if (key == "kind") s.kind = value;
        if (key == "xmllint") s.xmllint = value;
        if (key == "txid") s.txid = value;
        if (key == "envelope") s.envelope = value;
        if (key == "raw_soap") s.raw_soap = value;
      } else if (kind == "F") {
        std::string path = word();
        std::string text = word();
        s.fields.push_back({path, text, word()});
      } else if (kind == "P") {
        s.parts.push_back(word());
      }
    }
    out.push_back(s);
  }
  return out;
}

// Runs a real VaspRouteWorker on a queue folder in a temporary data directory. A test starts the
// peer, writes the route with Route, queues messages with Entry and then calls Pass; the result is
// read from the worker's counters, the queue files, the debug log and the peer's records. Route
// asks the peer for its port, so the peer has to run first unless a server is given.
class Mm7RouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    // Written and named before ReloadMmscSettings, which would otherwise not see this HostName.
    // The name comes back in the transaction ids.
    testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.test\r\n");
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ReloadMmscSettings();
    ResetVaspRouteSettings();
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    mkdir(dir_.File("VASPOUT").c_str(), 0770);
    mkdir(dir_.File("VASPQ").c_str(), 0770);
    clock_ = std::make_unique<FakeClock>(ClockNowMs());
    SetClockSource(clock_.get());
    SetTlsEntries(nullptr);
  }
  void TearDown() override {
    // The source is a bare pointer to the object clock_ owns, which dies with the fixture. It is
    // taken back before the members are destroyed, so nothing later in the process reads a deleted
    // clock.
    SetClockSource(nullptr);
    ResetVaspRouteSettings();
    SetTlsEntries(nullptr);
  }
  // Writes the whole VASP.INI afresh, so a second call drops keys the worker itself has added,
  // such as MaxRecips. The vasp text goes in as raw lines under [VASP], and each line needs its
  // own CR LF. The result of mkdir is ignored, which lets a test call Route twice.
  void Route(const std::string& vasp, const std::string& server = "") {
    mkdir(dir_.File("VASPOUT/vasp").c_str(), 0770);
    std::string target = server.empty() ? "127.0.0.1:" + std::to_string(peer_.Port()) + "/mm7" : server;
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPOUT/vasp/VASP.INI"),
                                           "[VASP]\r\nProtocol=MM7\r\nServer=" + target + "\r\n" + vasp));
  }
  // Queues one message as a pair of files, id.ini and id.mms. The id must have eight digits:
  // substr(7) takes the last one, so 00000002 gets the MessageID 20261217/18/00000002, and an id
  // of fewer than seven characters would throw.
  void Entry(const std::string& id, const std::vector<std::string>& recipients, const std::string& pdu_json) {
    std::string ini = "[Routing]\r\nSenderAddress=+441111\r\nMessageID=20261217/18/0000000" + id.substr(7) +
                      "\r\n[Recipients]\r\n";
    for (size_t i = 0; i < recipients.size(); ++i) {
      ini += "Recip" + std::to_string(i + 1) + "=" + recipients[i] + "/TYPE=VASP:vasp\r\n";
    }
    ASSERT_TRUE(testsupport::WriteFileText(Queue(id + ".ini"), ini));
    std::vector<uint8_t> pdu = BuildMmsPdu(pdu_json, false);
    ASSERT_TRUE(testsupport::WriteFileText(Queue(id + ".mms"), std::string(pdu.begin(), pdu.end())));
  }
  std::string Queue(const std::string& name) const { return dir_.File("VASPQ/" + name); }
  size_t KeyCount(const std::string& id) const {
    return IniReadSection("Recipients", Queue(id + ".ini").c_str()).size();
  }
  std::string Routing(const std::string& id, const char* key) const {
    char out[600] = "";
    IniGetString("Routing", key, "", out, sizeof out, Queue(id + ".ini").c_str());
    return out;
  }
  // The answers are a JSON list handed to the peer as a file and used one per request; the last
  // one also serves the requests beyond the list. An empty string leaves the option out, and the
  // peer answers in its own way.
  bool StartPeer(const std::string& answers, std::vector<std::string> extra = {}) {
    if (!answers.empty()) {
      testsupport::WriteFileText(answers_.File("a.json"), answers);
      extra.push_back("--answers");
      extra.push_back(answers_.File("a.json"));
    }
    return peer_.Start("mm7_vasp_peer.py", extra);
  }
  size_t FilesIn(const std::string& folder) const { return ListFolder(dir_.File(folder).c_str(), "*").size(); }
  // The log of the whole test so far, not of the last pass alone, so a text found here may stem
  // from an earlier pass.
  std::string DebugText() const {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &text);
    return text;
  }
  // One pass of the route's worker (made at the first).
  VaspRouteWorker* Pass() {
    // The worker is kept between passes and takes its lock only when it is made. A test that needs
    // a fresh one resets worker_ first.
    if (!worker_) {
      worker_ = std::make_unique<VaspRouteWorker>("vasp", 0);
      EXPECT_TRUE(worker_->TakeLock());
    }
    EXPECT_TRUE(worker_->RunPass());
    return worker_.get();
  }

  testsupport::TempDir dir_;
  testsupport::TempDir answers_;
  std::unique_ptr<FakeClock> clock_;
  PeerScript peer_;
  // Declared last and so destroyed first, while the folder, the clock and the peer it works with
  // still exist.
  std::unique_ptr<VaspRouteWorker> worker_;
};

TEST_F(Mm7RouteTest, SubmitReqWithAnIdDeliversOverOneKeptConnection) {
  ASSERT_TRUE(StartPeer(R"([{"status": 200, "mm7": {"kind": "SubmitRsp", "code": 1000, "id": "vasp-id-1"}}])"));
  // The & in VASPID must reach the peer as plain text, which it does only if it was escaped in the
  // SOAP part.
  Route("SupportCC=Yes\r\nVASPID=v&1\r\nExtraHeader=X-Operator: north\r\n");
  Entry("00000001", {"+442222"}, kSubmit);
  Entry("00000002", {"+443333", "d@example.org"}, kSubmit);
  VaspRouteWorker* worker = Pass();
  EXPECT_EQ(worker->ConnectFailures(), 0u);
  EXPECT_EQ(worker->DeliveryFailures(), 0u);
  EXPECT_FALSE(testsupport::FileExists(Queue("00000001.mms")));
  EXPECT_FALSE(testsupport::FileExists(Queue("00000002.ini")));
  // Two requests but one CONN record: the second went over the connection the first had opened.
  EXPECT_EQ(peer_.Records("CONN").size(), 1u);

  std::vector<Seen> seen = ReadSeen(peer_);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.xmllint, "ok") << s.raw_soap;
    EXPECT_EQ(s.kind, "SubmitReq");
    EXPECT_EQ(s.envelope, "http://schemas.xmlsoap.org/soap/envelope/");
    EXPECT_NE(s.txid.find("-"), std::string::npos);
    EXPECT_NE(s.txid.find("@mmsc.test"), std::string::npos) << s.txid;
    EXPECT_EQ(s.Field("SenderIdentification/VASPID"), "v&1");
    EXPECT_EQ(s.Field("SenderIdentification/SenderAddress/Number"), "+441111");
    EXPECT_EQ(s.Field("Subject"), "Hello & bye");
    EXPECT_EQ(s.Field("DeliveryReport"), "true");
    ASSERT_EQ(s.parts.size(), 2u);
    EXPECT_EQ(s.parts[0].substr(0, 19), "text/xml <mm7_msg> ");
    EXPECT_EQ(s.parts[1].substr(0, 28), "multipart/related <mms_cid> ");
  }
  // Both show the message's To and Cc lists; the entry for +443333 and
  // d@example.org gives d@example.org, in no list of the message, a Bcc.
  for (const Seen& s : seen) {
    EXPECT_EQ(s.CountOf("Recipients/To"), 2u);
    EXPECT_EQ(s.Field("Recipients/Cc/RFC2822Address"), "c@example.org");
  }
  // The checks do not depend on which entry was sent first: the Bcc is counted over both requests,
  // and the request that has it is picked by its content.
  EXPECT_EQ(seen[0].CountOf("Recipients/Bcc") + seen[1].CountOf("Recipients/Bcc"), 1u);
  const Seen& second = seen[0].CountOf("Recipients/Bcc") ? seen[0] : seen[1];
  EXPECT_EQ(second.Field("Recipients/Bcc/RFC2822Address"), "d@example.org");
  std::vector<std::string> heads = peer_.Requests();
  ASSERT_EQ(heads.size(), 2u);
  // The line ends are part of the check: CR LF after the request line, and a lone LF directly
  // after the SOAPAction and X-Operator values.
  EXPECT_EQ(heads[0].substr(0, 20), "POST /mm7 HTTP/1.1\r\n");
  EXPECT_NE(heads[0].find("SOAPAction: \"\"\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("Content-Type: multipart/related; boundary=\"---mime-boundary-"), std::string::npos);
  EXPECT_NE(heads[0].find("X-Operator: north\n"), std::string::npos);
  EXPECT_EQ(heads[0].find("Connection: close"), std::string::npos);
  EXPECT_NE(DebugText().find("MM7 - got MessageID vasp-id-1"), std::string::npos);
  // The provider's id maps back to the local one in the SQL store.
  ASSERT_NE(LoadSQLLibrary(), nullptr);
  char local[300] = "";
  // Both requests were answered with the same id, so the local one found may belong to either
  // entry. Only the 19 characters the two have in common are compared, without the last digit.
  ASSERT_NE(Oxeldb.sqlMMSRemoteIDGet("vasp-id-1", local), 0);
  EXPECT_EQ(std::string(local).substr(0, 19), "20261217/18/0000000") << local;
}

TEST_F(Mm7RouteTest, AnswersDecideTheRecipients) {
  // The answers are used up in this order over five passes: one each in the first three, two in
  // the fourth, and the last one twice in the fifth, seven requests in all. One request more or
  // less in a pass shifts the answers that follow.
  ASSERT_TRUE(StartPeer(R"([
      {"status": 200, "mm7": {"kind": "SubmitRsp", "code": 4006, "text": "busy"}},
      {"status": 200, "mm7": {"kind": "SubmitRsp", "code": 2007, "text": "Bad\r\nsender", "details": "<p>x</p> y"}},
      {"status": 200, "mm7": {"kind": "SubmitRsp", "code": 3003}},
      {"status": 500, "reason": "Oops"},
      {"raw": ""},
      {"status": 200, "mm7": {"kind": "SubmitRsp", "code": 1000}}])"));
  Route("UseKeepAlive=No\r\n");
  Entry("00000001", {"+442222"}, kSubmit);
  // 4006: a retry; the recipient stays, the entry counts an attempt.
  VaspRouteWorker* worker = Pass();
  EXPECT_EQ(worker->DeliveryFailures(), 1u);
  EXPECT_EQ(KeyCount("00000001"), 1u);
  EXPECT_EQ(Routing("00000001", "RetryCount"), "1");
  EXPECT_EQ(Routing("00000001", "LastErrorInfo"), "MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText=\"busy\"");
  // 2007: rejected for good with a failure report to the sender.
  clock_->Advance(3600 * 1000);
  worker = Pass();
  EXPECT_EQ(worker->DeliveryFailures(), 0u);
  EXPECT_FALSE(testsupport::FileExists(Queue("00000001.mms")));
  EXPECT_EQ(FilesIn("MMSCIN") + FilesIn("MMSCOUT"), 1u);
  // The texts are cleaned for the log: the CR LF between Bad and sender becomes one space, and the
  // Details lose their tags and the space, so x and y join to xy.
  EXPECT_NE(DebugText().find("FAILED - MM7 returned StatusCode=2007;StatusText=\"Bad sender\";Details=\"xy\""),
            std::string::npos);
  // 3003: MaxRecips becomes 1 and the entry waits for its retry.
  Entry("00000002", {"+442222", "+443333"}, kSubmit);
  worker = Pass();
  EXPECT_EQ(worker->DeliveryFailures(), 1u);
  char max[16] = "";
  // Read from the file, because the limit is written into the route's VASP.INI and holds for the
  // later passes. Calling Route again in this test would erase it.
  IniGetString("VASP", "MaxRecips", "", max, sizeof max, dir_.File("VASPOUT/vasp/VASP.INI").c_str());
  EXPECT_STREQ(max, "1");
  EXPECT_EQ(KeyCount("00000002"), 2u);
  // Now one recipient per request: 500 for the first, no answer at all for
  // the second; delivery failures, nothing lost.
  clock_->Advance(3600 * 1000);
  worker = Pass();
  // Looked up in the log, because LastErrorInfo keeps just the latest failure, here the missing
  // answer for the second recipient.
  EXPECT_NE(DebugText().find("MM7 - got unknown response - HTTP status - 500 Oops"), std::string::npos);
  EXPECT_EQ(Routing("00000002", "LastErrorInfo"), "MM7 - timeout waiting for response");
  EXPECT_EQ(KeyCount("00000002"), 2u);
  // Then 1000: both go, one per request now.
  clock_->Advance(3600 * 1000);
  worker = Pass();
  EXPECT_FALSE(testsupport::FileExists(Queue("00000002.mms")));
  std::vector<Seen> seen = ReadSeen(peer_);
  ASSERT_EQ(seen.size(), 7u);
  // The third request is the one answered with 3003 and still went to both recipients. CountPlain
  // leaves out addresses with attributes, so the later requests count 1 even if they show the
  // other recipient.
  EXPECT_EQ(seen[2].CountPlain("Recipients/To/Number"), 2u);
  for (size_t i = 3; i < seen.size(); ++i) EXPECT_EQ(seen[i].CountPlain("Recipients/To/Number"), 1u);
  for (const std::string& head : peer_.Requests()) EXPECT_NE(head.find("Connection: close\n"), std::string::npos);
}

TEST_F(Mm7RouteTest, ReportsAndDeliverReq) {
  ASSERT_TRUE(StartPeer(R"([{"status": 200, "mm7": {"kind": "DeliverRsp", "code": 1000}}])"));
  Route("MM7Schema=http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1\r\n"
        "StripWhiteSpace=Yes\r\nNSMM7TransactionID=mm7\r\n");
  Entry("00000001", {"+442222"}, kDeliveryInd);
  Entry("00000002", {"+442222"}, kRetrieved);
  VaspRouteWorker* worker = Pass();
  EXPECT_EQ(worker->DeliveryFailures(), 0u);
  EXPECT_FALSE(testsupport::FileExists(Queue("00000001.mms")));
  EXPECT_FALSE(testsupport::FileExists(Queue("00000002.mms")));
  std::vector<Seen> seen = ReadSeen(peer_);
  ASSERT_EQ(seen.size(), 2u);
  // Keyed by kind, so the order of sending does not matter. If a kind is missing, operator[] adds
  // an empty Seen and the checks fail on its values. The reference report stays valid when the
  // second lookup adds an element, since inserting into a std::map does not move the others.
  std::map<std::string, Seen> by_kind;
  for (const Seen& s : seen) by_kind[s.kind] = s;
  const Seen& report = by_kind["DeliveryReportReq"];
  EXPECT_EQ(report.xmllint, "ok");
  // The slash, hex 2F, is written as -x2Fx-, so 20261217/18/00000001 becomes this text. The @ in
  // the transaction id below turns into -x40x- in the same way.
  EXPECT_EQ(report.Field("MessageID"), "20261217-x2Fx-18-x2Fx-00000001");
  EXPECT_EQ(report.Field("Recipient/Number"), "441111");
  EXPECT_EQ(report.Field("Sender/Number"), "442222");
  EXPECT_EQ(report.Field("MMStatus"), "Retrieved");
  EXPECT_NE(report.txid.find("-temp-x40x-mmsc.test"), std::string::npos) << report.txid;
  EXPECT_EQ(report.raw_soap.find_first_of("\r\n"), std::string::npos);
  const Seen& deliver = by_kind["DeliverReq"];
  EXPECT_EQ(deliver.xmllint, "ok");
  EXPECT_EQ(deliver.Field("Subject"), "Multimedia Message");
  EXPECT_EQ(deliver.Field("Recipients/To/Number"), "442222");
  ASSERT_EQ(deliver.parts.size(), 2u);
  EXPECT_EQ(deliver.parts[1], "text/plain <mms_cid> 5");
  std::vector<std::string> heads = peer_.Requests();
  bool text_xml = false;
  // The report has no content part and goes out as bare XML, while the DeliverReq is multipart, so
  // one match among the two heads is enough.
  for (const std::string& h : heads) text_xml = text_xml || h.find("Content-Type: text/xml; charset=\"utf-8\"") != std::string::npos;
  EXPECT_TRUE(text_xml);
}

TEST_F(Mm7RouteTest, DisabledReportsAreDroppedAndUnconvertibleMessagesNotSent) {
  ASSERT_TRUE(StartPeer(""));
  Route("DisableDeliveryReport=Yes\r\n");
  Entry("00000001", {"+442222"}, kDeliveryInd);
  Entry("00000002", {"+442222"}, R"({"headers": [["X-Mms-Message-Type", "m-read-orig-ind"],
      ["X-Mms-MMS-Version", "1.2"], ["Message-ID", "r-1"], ["X-Mms-Read-Status", "Read"]]})");
  VaspRouteWorker* worker = Pass();
  // The one switch covers both kinds of report: the delivery report and the read report leave the
  // queue, and the empty SOAP list shows that they were dropped, not sent.
  EXPECT_FALSE(testsupport::FileExists(Queue("00000001.mms")));
  EXPECT_FALSE(testsupport::FileExists(Queue("00000002.mms")));
  EXPECT_TRUE(peer_.Records("SOAP").empty());

  // A message whose PDU has no Content-Type: nothing is sent, the route
  // backs off, the entry stays.
  Entry("00000003", {"+442222"}, R"({"headers": [["X-Mms-Message-Type", "m-send-req"],
      ["X-Mms-Transaction-Id", "T1"], ["X-Mms-MMS-Version", "1.2"], ["Subject", "s"]]})");
  worker = Pass();
  // The failure counts against the route although it lies in the message and not in the
  // connection.
  EXPECT_EQ(worker->ConnectFailures(), 1u);
  EXPECT_EQ(KeyCount("00000003"), 1u);
  EXPECT_TRUE(peer_.Records("SOAP").empty());
  EXPECT_NE(DebugText().find("MM7 - error decoding message"), std::string::npos);
}

// ---- Digest through lighttpd, TLS ----------------------------------------------------

TEST_F(Mm7RouteTest, DigestAnsweredOnceOnANewConnection) {
  ASSERT_TRUE(StartPeer(""));
  digestservers::Lighttpd front;
  ASSERT_TRUE(front.Start(peer_.Port())) << front.Error();
  Route(std::string("UserName=") + digestservers::kUser + "\r\nPassword=" + digestservers::kPassword + "\r\n",
        "127.0.0.1:" + std::to_string(front.Port()) + "/mm7");
  Entry("00000001", {"+442222"}, kSubmit);
  VaspRouteWorker* worker = Pass();
  // The first refusal is part of the Digest exchange and is not counted as a failure. The peer
  // stands behind lighttpd and sees just the request that passed, hence one record.
  EXPECT_EQ(worker->ConnectFailures(), 0u);
  EXPECT_FALSE(testsupport::FileExists(Queue("00000001.mms")));
  ASSERT_EQ(peer_.Records("SOAP").size(), 1u);
  EXPECT_TRUE(testsupport::FileExists(dir_.File("VASPOUT/vasp/DIGEST.INI")));
  // The password never reaches the debug log, nor the Basic header.
  EXPECT_EQ(DebugText().find(digestservers::kPassword), std::string::npos);
  EXPECT_EQ(DebugText().find("dmFzcDE6cDRzczp3b3Jk"), std::string::npos);

  // The next entry answers the stored challenge at once.
  Entry("00000002", {"+442222"}, kSubmit);
  worker = Pass();
  EXPECT_FALSE(testsupport::FileExists(Queue("00000002.mms")));
  EXPECT_EQ(peer_.Records("SOAP").size(), 2u);
}

TEST_F(Mm7RouteTest, TwoRefusalsInARowForgetTheChallenge) {
  ASSERT_TRUE(StartPeer(""));
  digestservers::Lighttpd front;
  ASSERT_TRUE(front.Start(peer_.Port())) << front.Error();
  Route(std::string("UserName=") + digestservers::kUser + "\r\nPassword=wrong\r\n",
        "127.0.0.1:" + std::to_string(front.Port()) + "/mm7");
  Entry("00000001", {"+442222"}, kSubmit);
  VaspRouteWorker* worker = Pass();
  EXPECT_EQ(worker->ConnectFailures(), 1u);
  EXPECT_EQ(KeyCount("00000001"), 1u);
  EXPECT_TRUE(peer_.Records("SOAP").empty());
  // The stored challenge must be gone, so that the next attempt does not answer one that has
  // already been refused.
  EXPECT_FALSE(testsupport::FileExists(dir_.File("VASPOUT/vasp/DIGEST.INI")));
  EXPECT_NE(DebugText().find("MM7 - got authorization failure"), std::string::npos);
}

TEST_F(Mm7RouteTest, AProxyChallengeIsAnsweredWithProxyAuthorization) {
  // tests/peers/digest_peer.py as a proxy that asks for Digest with 407; a
  // delivery report passes on any 2xx.
  PeerScript proxy;
  ASSERT_TRUE(proxy.Start("digest_peer.py", {"--challenge", "Digest realm=\"p\", nonce=\"n1\", qop=\"auth\"",
                                             "--proxy", "--user", "vasp1", "--password", "pw"}));
  Route("UserName=vasp1\r\nPassword=pw\r\n", "127.0.0.1:" + std::to_string(proxy.Port()) + "/mm7");
  Entry("00000001", {"+442222"}, kDeliveryInd);
  VaspRouteWorker* worker = Pass();
  EXPECT_EQ(worker->ConnectFailures(), 0u);
  EXPECT_FALSE(testsupport::FileExists(Queue("00000001.mms")));
  std::vector<std::string> heads = proxy.Requests();
  // One refused request with Basic and one repeat with Digest. The challenge came with 407, so the
  // answer must stand in Proxy-Authorization.
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_NE(heads[0].find("Authorization: Basic "), std::string::npos) << heads[0];
  EXPECT_NE(heads[1].find("Proxy-Authorization: Digest username=\"vasp1\""), std::string::npos) << heads[1];
}

struct Certificates {
  testsupport::TestCertificates made;
  bool ok = false;
  Certificates() {
    // The && chain stops at the first certificate that fails and leaves ok false. The local one
    // names localhost, so a route to localhost accepts it; the other names a different host and
    // serves the cases that must be refused.
    ok = made.Error().empty() && made.Make("local", "localhost", "DNS:localhost,IP:127.0.0.1") &&
         made.Make("other", "other.example", "DNS:other.example");
    made.TrustOnlyAuthority();
  }
};

Certificates& Certs() {
  // Made at the first call and shared by the TLS tests, so a process makes the certificates once,
  // and only if one of those tests runs.
  static Certificates certs;
  return certs;
}

// A failed ASSERT here leaves this function only, and the calling test goes on. Call it in the
// test body before the first Pass, since SetUp clears the TLS entries.
void UseTls() {
  ASSERT_TRUE(Certs().ok) << Certs().made.Error();
  ASSERT_NE(sslInitLib(), 0);
  TlsEntries entries{sslInitSession, sslInitSessionHost, sslFreeSession, sslSend, sslRecv, sslDataPending};
  SetTlsEntries(&entries);
}

TEST_F(Mm7RouteTest, HttpsChecksTheProviderAndRefusesOthers) {
  UseTls();
  ASSERT_TRUE(StartPeer("", {"--tls", Certs().made.Cert("local"), Certs().made.Key("local")}));
  Route("", "https://localhost:" + std::to_string(peer_.Port()) + "/mm7");
  Entry("00000001", {"+442222"}, kSubmit);
  VaspRouteWorker* worker = Pass();
  EXPECT_EQ(worker->ConnectFailures(), 0u);
  EXPECT_FALSE(testsupport::FileExists(Queue("00000001.mms")));

  // openssl s_server with a certificate for another name: the handshake is
  // refused and nothing is sent.
  int port = testsupport::FreeLoopbackPort();
  testsupport::BackgroundProcess server;
  // s_server prints what it receives after a completed handshake, so a request that got through
  // would show up in its output.
  ASSERT_TRUE(server.Start({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                            Certs().made.Cert("other"), "-key", Certs().made.Key("other")}));
  ASSERT_TRUE(digestservers::WaitForPort(port, 30000));
  // The same worker runs on, so the held route settings are dropped to make it read the new server
  // from the rewritten VASP.INI.
  ResetVaspRouteSettings();
  Route("", "https://localhost:" + std::to_string(port) + "/mm7");
  Entry("00000002", {"+442222"}, kSubmit);
  worker = Pass();
  EXPECT_EQ(worker->ConnectFailures(), 1u);
  EXPECT_EQ(KeyCount("00000002"), 1u);
  EXPECT_NE(DebugText().find("MM7 - unable to negotiate SSL/TLS connection with server localhost:" +
                             std::to_string(port)),
            std::string::npos);
  // The server is stopped and waited for first, so that its output is complete when it is
  // searched.
  server.Signal(SIGTERM);
  server.Wait(30000);
  EXPECT_EQ(server.Output().find("POST"), std::string::npos);
}

// A dialect route to a peer whose certificate names another host: nothing is
// sent; the form post counts the failed handshake against the entry (its
// retry count), the SOAP and PAP dialects make the route back off.
TEST_F(Mm7RouteTest, DialectsCountAFailedHandshakeTheirOwnWay) {
  UseTls();
  ASSERT_TRUE(StartPeer("", {"--tls", Certs().made.Cert("other"), Certs().made.Key("other")}));
  struct Row {
    const char* dialect;
    uint32_t connect_failures, delivery_failures;
    const char* retry_count;
  };
  const Row rows[] = {{"PHPMultipartPost=Yes\r\n", 0, 1, "1"},
                      {"AnnyWay=Yes\r\n", 1, 0, ""},
                      {"LogicaCMG=Yes\r\n", 1, 0, ""}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dialect);
    // The counters must start at zero for each dialect. The old worker is destroyed before Pass
    // makes the next one, which has to get the lock of the same route.
    worker_.reset();
    ResetVaspRouteSettings();
    Route(row.dialect, "https://localhost:" + std::to_string(peer_.Port()) + "/mm7");
    // Entries of earlier rows stay in the queue after their failure, so each row takes a new id,
    // 00000001 to 00000003.
    std::string id = "0000000" + std::to_string(++n);
    Entry(id, {"+442222"}, kSubmit);
    VaspRouteWorker* worker = Pass();
    EXPECT_EQ(worker->ConnectFailures(), row.connect_failures);
    EXPECT_EQ(worker->DeliveryFailures(), row.delivery_failures);
    EXPECT_EQ(KeyCount(id), 1u);
    EXPECT_EQ(Routing(id, "RetryCount"), row.retry_count);
  }
  EXPECT_TRUE(peer_.Records("BODY").empty());
  EXPECT_NE(DebugText().find("MM7 - unable to negotiate SSL/TLS connection with server localhost:"), std::string::npos);
}

}  // namespace
