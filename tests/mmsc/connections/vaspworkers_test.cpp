// The outbound route workers over a real queue folder against
// tests/peers/eaif_peer.py on loopback: selection, batches, the skip list,
// finished entries, retries, give-up, the route's back-off and its alerts,
// lock files and the starter. The clock is the fake one; only the peer runs
// in real time.
#include "mmsc/connections/vaspworkers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/threads.h"
#include "mmsc/connections/mmscweb.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::PeerScript;

const char kMessage[] = R"({"headers": [
    ["X-Mms-Message-Type", "m-retrieve-conf"], ["X-Mms-MMS-Version", "1.2"], ["Message-ID", "local-1"],
    ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"], ["Subject", "Hello"],
    ["Content-Type", "application/vnd.wap.multipart.related"]],
    "parts": [{"content_type": "text/plain", "data": "hello"}]})";

class VaspWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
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
    message_ = BuildMmsPdu(kMessage, false);
  }
  void TearDown() override {
    SetClockSource(nullptr);
    ResetVaspRouteSettings();
  }

  void Route(const std::string& route, const std::string& vasp) {
    mkdir(dir_.File("VASPOUT/" + route).c_str(), 0770);
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPOUT/" + route + "/VASP.INI"), "[VASP]\r\n" + vasp));
  }
  void EaifRoute(const std::string& route, const std::string& more = "", bool keep_alive = true) {
    Route(route, "Protocol=EAIF\r\nServer=127.0.0.1:" + std::to_string(peer_.Port()) + "/eaif\r\nUseKeepAlive=" +
                     (keep_alive ? "Yes" : "No") + "\r\n" + more);
  }
  // An entry id with its recipients (values) and [Routing] lines.
  void Entry(const std::string& id, const std::vector<std::string>& recipients,
             const std::vector<uint8_t>* pdu = nullptr, const std::string& routing = "") {
    std::string ini = "[Routing]\r\nSenderAddress=+441111\r\nMessageID=m-" + id + "\r\n" + routing + "[Recipients]\r\n";
    for (size_t i = 0; i < recipients.size(); ++i) {
      ini += "Recip" + std::to_string(i + 1) + "=" + recipients[i] + "\r\n";
    }
    ASSERT_TRUE(testsupport::WriteFileText(Queue(id + ".ini"), ini));
    const std::vector<uint8_t>& bytes = pdu ? *pdu : message_;
    ASSERT_TRUE(testsupport::WriteFileText(Queue(id + ".mms"), std::string(bytes.begin(), bytes.end())));
  }
  std::string Queue(const std::string& name) const { return dir_.File("VASPQ/" + name); }
  std::vector<std::string> Keys(const std::string& id) const {
    std::vector<std::string> keys;
    for (const auto& kv : IniReadSection("Recipients", Queue(id + ".ini").c_str())) keys.push_back(kv.first);
    return keys;
  }
  std::string Routing(const std::string& id, const char* key) const {
    char out[600] = "";
    IniGetString("Routing", key, "", out, sizeof out, Queue(id + ".ini").c_str());
    return out;
  }
  // The To fields of each body the peer received, as tshark shows them.
  std::vector<size_t> ToCounts() const {
    std::vector<size_t> counts;
    for (const std::string& hex : peer_.Records("BODY")) {
      std::vector<uint8_t> body;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        body.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      testsupport::TempDir d;
      testsupport::WriteFileText(d.File("b.mms"), std::string(body.begin(), body.end()));
      testsupport::ProcessResult r =
          testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", d.File("b.mms")});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      size_t n = 0;
      for (size_t at = r.out.find("\tTo: "); at != std::string::npos; at = r.out.find("\tTo: ", at + 1)) ++n;
      counts.push_back(n);
    }
    return counts;
  }
  bool StartPeer(const std::string& answers) {
    if (!answers.empty()) {
      testsupport::WriteFileText(answers_.File("a.json"), answers);
      return peer_.Start("eaif_peer.py", {"--answers", answers_.File("a.json")});
    }
    return peer_.Start("eaif_peer.py");
  }
  size_t FilesIn(const std::string& folder) const { return ListFolder(dir_.File(folder).c_str(), "*").size(); }

  testsupport::TempDir dir_;
  testsupport::TempDir answers_;
  std::unique_ptr<FakeClock> clock_;
  std::vector<uint8_t> message_;
  PeerScript peer_;
};

TEST_F(VaspWorkersTest, SelectionBatchesSkipListAndFinishedEntries) {
  ASSERT_TRUE(StartPeer(""));
  EaifRoute("a", "MaxRecips=2\r\n");
  Entry("00000001", {"+1/TYPE=VASP:a:b", "+2/TYPE=VASP:c", "+3/TYPE=VASP:A", "+4/TYPE=VASP:ab", "+5/TYPE=VASP:a",
                     "+6/TYPE=VASP:x:a", "+7/TYPE=VASP:a"});
  Entry("00000002", {"+8/TYPE=VASP:c"});
  VaspRouteWorker worker("a", 0);
  ASSERT_TRUE(worker.TakeLock());
  ASSERT_TRUE(worker.RunPass());
  EXPECT_TRUE(worker.SentThisPass());
  // Five recipients of route "a" in batches of two, over one kept connection.
  EXPECT_EQ(ToCounts(), (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(peer_.Records("CONN").size(), 1u);
  EXPECT_EQ(Keys("00000001"), (std::vector<std::string>{"Recip2", "Recip4"}));
  EXPECT_EQ(Keys("00000002"), (std::vector<std::string>{"Recip1"}));
  EXPECT_EQ(worker.ConnectFailures(), 0u);

  // An entry whose recipients are all finished is deleted at its next
  // opening, control file first; entries without a recipient for "a" are not
  // opened again.
  Entry("00000009", {"+9/TYPE=VASP:a"});
  ASSERT_TRUE(worker.RunPass());
  EXPECT_TRUE(worker.SentThisPass());
  EXPECT_TRUE(Keys("00000009").empty());
  ASSERT_TRUE(worker.RunPass());
  EXPECT_FALSE(worker.SentThisPass());
  EXPECT_FALSE(testsupport::FileExists(Queue("00000009.ini")));
  EXPECT_FALSE(testsupport::FileExists(Queue("00000009.mms")));
  EXPECT_TRUE(testsupport::FileExists(Queue("00000001.mms")));
  EXPECT_TRUE(testsupport::FileExists(Queue("00000002.mms")));
  // A recipient added for "a" now is not seen: the entry is on the skip list.
  IniWriteString("Recipients", "Recip9", "+9/TYPE=VASP:a", Queue("00000001.ini").c_str());
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(peer_.Records("BODY").size(), 4u);
}

TEST_F(VaspWorkersTest, RecipientsWithoutARouteListGoByTheRoutingTable) {
  ASSERT_TRUE(StartPeer(""));
  testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nDefaultOutboundRoute=a\r\n");
  ReloadMmscSettings();
  EaifRoute("a");
  EaifRoute("b");
  Entry("0000000A", {"+77/TYPE=PLMN", "+78/TYPE=VASP:b"});
  VaspRouteWorker b("b", 0);
  ASSERT_TRUE(b.RunPass());
  EXPECT_EQ(Keys("0000000A"), (std::vector<std::string>{"Recip1"}));
  VaspRouteWorker a("a", 0);
  ASSERT_TRUE(a.RunPass());
  EXPECT_TRUE(Keys("0000000A").empty());
  EXPECT_EQ(peer_.Records("BODY").size(), 2u);
}

TEST_F(VaspWorkersTest, ReportsTheRouteDoesNotCarryAreFinishedWithoutARequest) {
  ASSERT_TRUE(StartPeer(""));
  EaifRoute("a", "MaxRecips=2\r\n");
  std::vector<uint8_t> report = BuildMmsPdu(R"({"headers": [["X-Mms-Message-Type", "m-delivery-ind"],
      ["X-Mms-MMS-Version", "1.0"], ["Message-ID", "abc"], ["To", "+1/TYPE=PLMN"], ["X-Mms-Status", 129]]})",
                                            false);
  Entry("00000003", {"+1/TYPE=VASP:a", "+2/TYPE=VASP:a", "+3/TYPE=VASP:a", "+4/TYPE=VASP:a", "+5/TYPE=VASP:a"},
        &report);
  VaspRouteWorker worker("a", 0);
  ASSERT_TRUE(worker.RunPass());
  EXPECT_TRUE(peer_.Records("BODY").empty());
  EXPECT_EQ(Keys("00000003"), (std::vector<std::string>{"Recip2", "Recip4"}));

  // With RouteEAIFDeliveryReport on it goes out as an m-delivery-ind.
  testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nRouteEAIFDeliveryReport=Yes\r\n");
  ReloadMmscSettings();
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(ToCounts(), (std::vector<size_t>{1}));
  EXPECT_EQ(Keys("00000003"), (std::vector<std::string>{"Recip4"}));
}

TEST_F(VaspWorkersTest, RetryThenRejectionAndGiveUp) {
  ASSERT_TRUE(StartPeer(R"([{"status": 500, "reason": "Busy"}, {"status": 500, "reason": "Busy"},
                           {"status": 400, "reason": "Bad"}])"));
  EaifRoute("a", "", false);
  Entry("00000004", {"+1/TYPE=VASP:a"});
  VaspRouteWorker worker("a", 0);
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(worker.DeliveryFailures(), 1u);
  EXPECT_EQ(Routing("00000004", "RetryCount"), "1");
  EXPECT_EQ(Routing("00000004", "LastRetryTime").size(), 14u);
  EXPECT_EQ(Routing("00000004", "FirstAttemptTime"), Routing("00000004", "LastRetryTime"));
  EXPECT_EQ(Routing("00000004", "LastErrorInfo"), "EAIF - got unknown response 500 Busy");
  // Retry 1 is due at once; retry 2 only after 30 s.
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(Routing("00000004", "RetryCount"), "2");
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(peer_.Records("BODY").size(), 2u);
  clock_->Advance(30000);
  ASSERT_TRUE(worker.RunPass());
  // 400: finished for good, the sender gets a "Rejected" report mail.
  EXPECT_EQ(peer_.Records("BODY").size(), 3u);
  EXPECT_TRUE(Keys("00000004").empty());
  EXPECT_EQ(worker.DeliveryFailures(), 0u);
  EXPECT_EQ(FilesIn("MMSCIN") + FilesIn("MMSCOUT"), 1u);

  // Give-up at RetryMaxAttempts: with a limit of 1 the first failure after
  // one retry ends the recipient with a failure report.
  testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nRetryMaxAttempts=1\r\n");
  ReloadMmscSettings();
  Entry("00000005", {"+1/TYPE=VASP:a"}, nullptr, "RetryCount=1\r\nLastErrorInfo=earlier trouble\r\n");
  PeerScript busy;
  testsupport::WriteFileText(answers_.File("b.json"), R"([{"status": 503}])");
  ASSERT_TRUE(busy.Start("eaif_peer.py", {"--answers", answers_.File("b.json")}));
  Route("a", "Protocol=EAIF\r\nServer=127.0.0.1:" + std::to_string(busy.Port()) + "/x\r\n");
  clock_->Advance(60000);
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(busy.Records("BODY").size(), 1u);
  EXPECT_TRUE(Keys("00000005").empty());
  EXPECT_EQ(FilesIn("MMSCIN") + FilesIn("MMSCOUT"), 2u);
}

TEST_F(VaspWorkersTest, PeerDownBacksOffAlertsOnceAndRecovers) {
  int port = testsupport::FreeLoopbackPort();
  Route("a", "Protocol=EAIF\r\nServer=127.0.0.1:" + std::to_string(port) + "/eaif\r\n");
  Entry("00000006", {"+1/TYPE=VASP:a"});
  VaspRouteWorker worker("a", 0);
  const time_t backoff[] = {20, 40, 60};
  for (time_t wait : backoff) {
    ASSERT_TRUE(worker.RunPass());
    EXPECT_EQ(worker.BackOffUntil() - ClockNowSeconds(), wait);
    // While backing off a pass does nothing.
    uint32_t failures = worker.ConnectFailures();
    ASSERT_TRUE(worker.RunPass());
    EXPECT_EQ(worker.ConnectFailures(), failures);
    clock_->Advance(wait * 1000);
  }
  EXPECT_EQ(worker.ConnectFailures(), 3u);
  EXPECT_TRUE(worker.AlertRaised());
  // A connection failure does not count as an attempt of the entry.
  EXPECT_EQ(Routing("00000006", "RetryCount"), "");
  EXPECT_EQ(Keys("00000006").size(), 1u);

  // An empty Protocol is an invalid route and backs off the same way.
  Route("b", "Server=x\r\n");
  Entry("00000007", {"+1/TYPE=VASP:b"});
  VaspRouteWorker invalid("b", 0);
  ASSERT_TRUE(invalid.RunPass());
  EXPECT_EQ(invalid.ConnectFailures(), 1u);

  // The peer is back: the entry goes, the alert is cleared once.
  ASSERT_TRUE(StartPeer(""));
  Route("a", "Protocol=EAIF\r\nServer=127.0.0.1:" + std::to_string(peer_.Port()) + "/eaif\r\n");
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(worker.ConnectFailures(), 0u);
  EXPECT_FALSE(worker.AlertRaised());
  EXPECT_TRUE(Keys("00000006").empty());
}

TEST_F(VaspWorkersTest, LockFilesAndThreadCount) {
  Route("R", "Protocol=EAIF\r\nServer=127.0.0.1:1/x\r\nThreadCount=3\r\n");
  EXPECT_EQ(GetVASPQLockFileName("R", 0), dir_.File("VASPOUT/R/VASPQ.LCK"));
  EXPECT_EQ(GetVASPQLockFileName("R", 2), dir_.File("VASPOUT/R/VASPQ2.LCK"));
  VaspRouteWorker w0("R", 0), w1("R", 1), w2("R", 2), again("R", 1);
  ASSERT_TRUE(w0.TakeLock());
  ASSERT_TRUE(w1.TakeLock());
  ASSERT_TRUE(w2.TakeLock());
  EXPECT_FALSE(again.TakeLock());
  EXPECT_TRUE(testsupport::FileExists(dir_.File("VASPOUT/R/VASPQ1.LCK")));
  EXPECT_TRUE(w2.RunPass());
  clock_->Advance(1000);
  Route("R", "Protocol=EAIF\r\nServer=127.0.0.1:1/x\r\nThreadCount=1\r\n");
  EXPECT_TRUE(w0.RunPass());
  EXPECT_FALSE(w1.RunPass());
  EXPECT_FALSE(w2.RunPass());
}

TEST_F(VaspWorkersTest, StarterStartsOneWorkerPerRouteAndIndex) {
  Route("R", "Protocol=EAIF\r\nServer=127.0.0.1:1/x\r\nThreadCount=2\r\n");
  Route(".hidden", "Protocol=EAIF\r\nServer=127.0.0.1:1/x\r\n");
  // A live worker's lock is respected by the sweep.
  VaspRouteWorker held("R", 1);
  ASSERT_TRUE(held.TakeLock());
  EXPECT_EQ(SweepVaspRoutes(), 1);
  auto locked = [this](const char* name) {
    int fd = open(dir_.File(std::string("VASPOUT/R/") + name).c_str(), O_RDWR);
    if (fd < 0) return false;
    bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return busy;
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] { return locked("VASPQ.LCK"); }, 30000));
  EXPECT_EQ(SweepVaspRoutes(), 0);
  EXPECT_FALSE(testsupport::FileExists(dir_.File("VASPOUT/.hidden/VASPQ.LCK")));
  Runtime.ShutdownRequested.store(1);
  StopVaspRouteWorkers();
  WaitForAllThreadsToEnd();
  Runtime.ShutdownRequested.store(0);
  EXPECT_FALSE(testsupport::FileExists(dir_.File("VASPOUT/R/VASPQ.LCK")));
}

// A clock whose first sleep (a pacing wait) brings a stop of the program.
class StopOnSleepClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  void Sleep(uint32_t ms) override {
    Runtime.ShutdownRequested.store(1);
    FakeClock::Sleep(ms);
  }
};

// A stop that comes while a pass waits for its next send slot ends the pass:
// nothing more is sent, the entries keep their unsent recipients and get no
// retry count, and the next pass sends them.
TEST_F(VaspWorkersTest, AStopEndsThePassAndKeepsTheUnsentRecipients) {
  ASSERT_TRUE(StartPeer(""));
  EaifRoute("paced", "MaxRecips=1\r\nSendLimit=1\r\n");
  Entry("00000001", {"+1/TYPE=VASP:paced", "+2/TYPE=VASP:paced", "+3/TYPE=VASP:paced"});
  Entry("00000002", {"+4/TYPE=VASP:paced"});
  StopOnSleepClock stopping(ClockNowMs());
  SetClockSource(&stopping);
  VaspRouteWorker worker("paced", 0);
  ASSERT_TRUE(worker.TakeLock());
  EXPECT_TRUE(worker.RunPass());
  EXPECT_EQ(Runtime.ShutdownRequested.load(), 1);
  Runtime.ShutdownRequested.store(0);
  SetClockSource(clock_.get());
  EXPECT_EQ(ToCounts(), (std::vector<size_t>{1}));
  EXPECT_EQ(Keys("00000001").size() + Keys("00000002").size(), 3u);
  for (const char* id : {"00000001", "00000002"}) {
    if (Keys(id).empty()) continue;  // the entry sent whole before the stop
    EXPECT_EQ(Routing(id, "RetryCount"), "") << id;
    EXPECT_TRUE(testsupport::FileExists(Queue(std::string(id) + ".mms"))) << id;
  }
  // The next run sends the rest.
  auto left = [this] { return Keys("00000001").size() + Keys("00000002").size(); };
  for (int pass = 0; pass < 3 && left() > 0; ++pass) {
    clock_->Advance(5000);
    EXPECT_TRUE(worker.RunPass());
  }
  EXPECT_EQ(ToCounts(), (std::vector<size_t>{1, 1, 1, 1}));
  EXPECT_FALSE(testsupport::FileExists(Queue("00000001.ini")));
  EXPECT_FALSE(testsupport::FileExists(Queue("00000002.ini")));
}

bool LoopbackPortAccepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

// An SMS route serves the MMS-as-SMS site on its ServerPort; when the port
// changes, the route gives the old socket back after its next look at the
// settings (more than 30 s later, on the fake clock) and the starter starts
// the site on the new port.
TEST_F(VaspWorkersTest, AnSmsRouteMovesItsSiteToANewServerPort) {
  int first = testsupport::FreeLoopbackPort();
  int second = testsupport::FreeLoopbackPort();
  ASSERT_NE(first, second);
  Route("sms", "Protocol=SMS\r\n[MMSSMS]\r\nServerPort=" + std::to_string(first) + "\r\n");
  EXPECT_EQ(SweepVaspRoutes(), 1);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return LoopbackPortAccepts(first); }, 30000));
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60",
       "http://127.0.0.1:" + std::to_string(first) + "/x.mms"});
  EXPECT_EQ(r.out, "404") << r.err;

  Route("sms", "Protocol=SMS\r\n[MMSSMS]\r\nServerPort=" + std::to_string(second) + "\r\n");
  clock_->Advance(31000);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !LoopbackPortAccepts(first); }, 30000));
  int started = 0;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return (started += SweepVaspRoutes()) > 0; }, 30000));
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return LoopbackPortAccepts(second); }, 30000));
  EXPECT_FALSE(LoopbackPortAccepts(first));

  Runtime.ShutdownRequested.store(1);
  StopVaspRouteWorkers();
  StopMmscWebServer();
  WaitForAllThreadsToEnd();
  Runtime.ShutdownRequested.store(0);
  EXPECT_FALSE(LoopbackPortAccepts(second));
}

}  // namespace

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

TEST_F(VaspWorkersTest, Mm1RouteSubmitsAsAPhoneAndReadsTheConfirmations) {
  const std::string conf = R"(["X-Mms-Message-Type", "m-send-conf"], ["X-Mms-Transaction-Id", "T"],
                               ["X-Mms-MMS-Version", "1.0"])";
  ASSERT_TRUE(StartPeer(R"([{"status": 200, "mms": {"headers": [)" + conf + R"(, ["Message-ID", "R-1"]]}},
      {"status": 200, "mms": {"headers": [)" + conf + R"(, ["X-Mms-Response-Status", 132]]}},
      {"status": 200, "mms": {"headers": [)" + conf + R"(, ["X-Mms-Response-Status", 128]]}},
      {"status": 500, "reason": "Busy"}])"));
  Route("m", "Protocol=MM1\r\nServer=127.0.0.1:" + std::to_string(peer_.Port()) +
                 "/mms/send\r\nMaxRecips=2\r\nMMSVersion=1.2\r\nUserName=u\r\nPassword=secret\r\n");
  VaspRouteWorker worker("m", 0);
  // Two batches: the first accepted with the peer's id, the second rejected
  // by its status (the sender is told by mail).
  Entry("00000001", {"+442222/TYPE=VASP:m", "+443333/TYPE=VASP:m", "+449999/TYPE=VASP:m"});
  ASSERT_TRUE(worker.RunPass());
  std::vector<std::string> bodies = peer_.Records("BODY");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(Keys("00000001").empty());
  EXPECT_EQ(FilesIn("MMSCIN") + FilesIn("MMSCOUT"), 1u);
  std::string head = FromHex(peer_.Records("REQ")[0]);
  EXPECT_NE(head.find("POST /mms/send HTTP/1.1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Authorization: Basic dTpzZWNyZXQ="), std::string::npos) << head;
  EXPECT_NE(head.find("Accept: application/vnd.wap.mms-message"), std::string::npos) << head;
  testsupport::TempDir d;
  testsupport::WriteFileText(d.File("b.mms"), FromHex(bodies[0]));
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", d.File("b.mms")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("X-Mms-Message-Type: m-send-req"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("X-Mms-MMS-Version: 1.2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("From: +441111/TYPE=PLMN"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("To: +442222/TYPE=PLMN"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Bcc: +443333/TYPE=PLMN"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Subject: Hello"), std::string::npos) << r.out;

  // Accepted without an id; each request on its own connection.
  Entry("00000002", {"+442222/TYPE=VASP:m"});
  ASSERT_TRUE(worker.RunPass());
  EXPECT_TRUE(Keys("00000002").empty());
  EXPECT_EQ(peer_.Records("CONN").size(), 3u);

  // The 500 keeps its recipient for a retry; the report is finished without
  // a request, one recipient per pass.
  Entry("00000003", {"+442222/TYPE=VASP:m"});
  std::vector<uint8_t> report = BuildMmsPdu(R"({"headers": [["X-Mms-Message-Type", "m-delivery-ind"],
      ["X-Mms-MMS-Version", "1.0"], ["Message-ID", "abc"], ["To", "+1/TYPE=PLMN"], ["X-Mms-Status", 129]]})",
                                            false);
  Entry("00000004", {"+1/TYPE=VASP:m", "+2/TYPE=VASP:m"}, &report);
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(peer_.Records("BODY").size(), 4u);
  EXPECT_EQ(Keys("00000003").size(), 1u);
  EXPECT_EQ(Routing("00000003", "LastErrorInfo"), "MM1 - got unknown response - HTTP Status: 500 Busy");
  EXPECT_EQ(worker.DeliveryFailures(), 1u);
  EXPECT_EQ(Keys("00000004"), (std::vector<std::string>{"Recip2"}));
  EXPECT_EQ(FilesIn("MMSCIN") + FilesIn("MMSCOUT"), 1u);
  std::string debug;
  testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &debug);
  EXPECT_EQ(debug.find("secret"), std::string::npos);
  EXPECT_EQ(debug.find("dTpzZWNyZXQ="), std::string::npos);
}

TEST_F(VaspWorkersTest, Mm1RouteServerDownIsAConnectionFailure) {
  int port = testsupport::FreeLoopbackPort();
  Route("m", "Protocol=MM1\r\nServer=127.0.0.1:" + std::to_string(port) + "/mms\r\n");
  Entry("00000001", {"+442222/TYPE=VASP:m"});
  VaspRouteWorker worker("m", 0);
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(worker.ConnectFailures(), 1u);
  EXPECT_EQ(Keys("00000001").size(), 1u);
}

// Through a WAP gateway (the Python stand-in on UDP): the m-send-req goes
// out as one WSP Post to the server's whole URL; the gateway's 200 with an
// MMS body (no id, no status) is accepted.
TEST_F(VaspWorkersTest, Mm1RouteThroughAWapGateway) {
  PeerScript gateway;
  ASSERT_TRUE(gateway.Start("wsp_udp_gateway.py", {"--mode", "ok"}));
  Route("m", "Protocol=MM1\r\nServer=mmsc.example/mms\r\nWAPGatewayIP=127.0.0.1:" + std::to_string(gateway.Port()) +
                 "\r\n");
  Entry("00000001", {"+442222/TYPE=VASP:m"});
  VaspRouteWorker worker("m", 0);
  ASSERT_TRUE(worker.RunPass());
  std::vector<std::string> sent = gateway.Records("REQ");
  ASSERT_EQ(sent.size(), 1u);
  std::string datagram = FromHex(sent[0]);
  EXPECT_NE(datagram.find("http://mmsc.example/mms"), std::string::npos);
  EXPECT_NE(datagram.find("+442222/TYPE=PLMN"), std::string::npos);
  EXPECT_TRUE(Keys("00000001").empty());
  EXPECT_EQ(worker.ConnectFailures(), 0u);
  EXPECT_EQ(worker.DeliveryFailures(), 0u);
}

// An "http:" gateway address is an HTTP proxy over TCP (Python's
// http.server here): it gets the request text with the whole URL.
TEST_F(VaspWorkersTest, Mm1RouteThroughAnHttpProxyGateway) {
  ASSERT_TRUE(StartPeer(R"([{"status": 200, "mms": {"headers": [["X-Mms-Message-Type", "m-send-conf"],
      ["X-Mms-Transaction-Id", "T"], ["X-Mms-MMS-Version", "1.0"], ["Message-ID", "R-7"]]}}])"));
  Route("m", "Protocol=MM1\r\nServer=mmsc.example/mms\r\nWAPGatewayIP=http://127.0.0.1:" +
                 std::to_string(peer_.Port()) + "\r\n");
  Entry("00000001", {"+442222/TYPE=VASP:m"});
  VaspRouteWorker worker("m", 0);
  ASSERT_TRUE(worker.RunPass());
  std::vector<std::string> heads = peer_.Records("REQ");
  ASSERT_EQ(heads.size(), 1u);
  std::string head = FromHex(heads[0]);
  EXPECT_EQ(head.rfind("POST http://mmsc.example/mms HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Cache-Control: No-Cache"), std::string::npos) << head;
  EXPECT_EQ(ToCounts(), (std::vector<size_t>{1}));
  EXPECT_TRUE(Keys("00000001").empty());
  EXPECT_EQ(worker.DeliveryFailures(), 0u);
}

// With DialUpProfile and UseModem the route takes the modem through the WAP
// library as the gateway's modem links do: it waits while another user
// (tests/peers/modem_holder.py) holds it, which sees the request and lets
// go; it keeps the modem and the dialled entry between batches, and gives
// them back at the end of a pass when another user asks for the modem.
TEST_F(VaspWorkersTest, Mm1RouteTakesTheSharedModemAndGivesItBackWhenAsked) {
  PeerScript gateway;
  ASSERT_TRUE(gateway.Start("wsp_udp_gateway.py", {"--mode", "ok"}));
  Route("m", "Protocol=MM1\r\nServer=mmsc.example/mms\r\nWAPGatewayIP=127.0.0.1:" + std::to_string(gateway.Port()) +
                 "\r\nDialUpProfile=GPRS\r\nUseModem=Modem1\r\nAPN=internet\r\n");
  const std::string folder = dir_.File("MODEMS");
  testsupport::BackgroundProcess holder;
  ASSERT_TRUE(holder.Start({"python3", testsupport::PeersDir() + "/modem_holder.py", "hold", folder, "MODEM1"}));
  ASSERT_TRUE(holder.WaitForOutput("HOLDING", 20000)) << holder.Output();

  Entry("00000001", {"+442222/TYPE=VASP:m"});
  VaspRouteWorker worker("m", 0);
  ASSERT_TRUE(worker.RunPass());
  EXPECT_TRUE(holder.WaitForOutput("RELEASED", 20000)) << holder.Output();
  EXPECT_TRUE(Keys("00000001").empty());
  EXPECT_EQ(worker.ConnectFailures(), 0u);
  EXPECT_NE(worker.DataConnection().Modem, nullptr);
  EXPECT_EQ(worker.DataConnection().DialledProfile, "GPRS");

  // The next message goes on the modem the route still holds.
  Entry("00000002", {"+443333/TYPE=VASP:m"});
  ASSERT_TRUE(worker.RunPass());
  EXPECT_TRUE(Keys("00000002").empty());
  EXPECT_EQ(gateway.Records("REQ").size(), 2u);

  testsupport::BackgroundProcess asker;
  ASSERT_TRUE(asker.Start({"python3", testsupport::PeersDir() + "/modem_holder.py", "ask", folder, "MODEM1"}));
  ASSERT_TRUE(asker.WaitForOutput("ASKING", 20000)) << asker.Output();
  ASSERT_TRUE(worker.RunPass());
  EXPECT_TRUE(asker.WaitForOutput("GOT", 20000)) << asker.Output();
  EXPECT_EQ(worker.DataConnection().Modem, nullptr);
  EXPECT_EQ(worker.DataConnection().DialledProfile, "");

  std::string debug;
  testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &debug);
  for (const char* line : {"Before ModemAllocate - Modem1", "After ModemAllocate - Modem1 - OK",
                           "Before WSPRasDial - GPRS", "After WSPRasDial - OK", "Before WSPRasHangUp (#3) - GPRS",
                           "Before ModemRelease - Modem1", "After ModemRelease - Modem1"}) {
    EXPECT_NE(debug.find(line), std::string::npos) << line;
  }
  // One allocation for both batches.
  EXPECT_EQ(debug.find("Before ModemAllocate", debug.find("Before ModemAllocate") + 1), std::string::npos);
}

// A gateway that cannot be reached is a connection failure: the modem and
// the dialled entry are given back at once, so a modem link of the gateway
// may use the modem while the route backs off.
TEST_F(VaspWorkersTest, Mm1RouteGivesTheModemBackAfterAConnectionFailure) {
  int closed = testsupport::FreeLoopbackPort();
  Route("m", "Protocol=MM1\r\nServer=mmsc.example/mms\r\nWAPGatewayIP=http://127.0.0.1:" + std::to_string(closed) +
                 "\r\nDialUpProfile=GPRS\r\nUseModem=Modem1\r\n");
  Entry("00000001", {"+442222/TYPE=VASP:m"});
  VaspRouteWorker worker("m", 0);
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(worker.ConnectFailures(), 1u);
  EXPECT_EQ(Keys("00000001").size(), 1u);
  EXPECT_EQ(worker.DataConnection().Modem, nullptr);
  EXPECT_EQ(worker.DataConnection().DialledProfile, "");
  std::string debug;
  testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &debug);
  EXPECT_NE(debug.find("MM1 - unable to connect to WAP Gateway http://127.0.0.1:" + std::to_string(closed)),
            std::string::npos);
  EXPECT_NE(debug.find("Before WSPRasHangUp (connect error) - GPRS"), std::string::npos);
  EXPECT_NE(debug.find("After ModemRelease - Modem1"), std::string::npos);
  // The modem is free for another user at once.
  testsupport::BackgroundProcess asker;
  ASSERT_TRUE(asker.Start({"python3", testsupport::PeersDir() + "/modem_holder.py", "ask", dir_.File("MODEMS"),
                           "MODEM1"}));
  EXPECT_TRUE(asker.WaitForOutput("GOT", 20000)) << asker.Output();
}

// A modem that another user keeps is busy: the route's wait for it ends at
// the process stop, and the batch is a connection failure with its
// recipients kept.
TEST_F(VaspWorkersTest, Mm1RouteWithABusyModemIsAConnectionFailure) {
  Route("m", "Protocol=MM1\r\nServer=mmsc.example/mms\r\nWAPGatewayIP=127.0.0.1\r\nDialUpProfile=GPRS\r\n"
             "UseModem=Modem1\r\n");
  const std::string folder = dir_.File("MODEMS");
  mkdir(folder.c_str(), 0770);
  testsupport::BackgroundProcess keeper;
  ASSERT_TRUE(keeper.Start({"python3", "-c",
                            "import fcntl, os, sys, time\n"
                            "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o660)\n"
                            "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                            "print('HOLDING', flush=True)\n"
                            "time.sleep(60)\n",
                            folder + "/MODEM1.LCK"}));
  ASSERT_TRUE(keeper.WaitForOutput("HOLDING", 20000)) << keeper.Output();
  Entry("00000001", {"+442222/TYPE=VASP:m"});
  VaspRouteWorker worker("m", 0);
  // The stop comes once the route has asked for the modem.
  std::thread stopper([&] {
    testsupport::WaitUntil(
        [&] {
          int fd = open((folder + "/MODEM1.WANT").c_str(), O_RDWR | O_CLOEXEC);
          if (fd < 0) return false;
          bool asked = flock(fd, LOCK_EX | LOCK_NB) != 0;
          close(fd);
          return asked;
        },
        20000);
    Runtime.ShutdownRequested.store(1);
  });
  bool ran = worker.RunPass();
  stopper.join();
  Runtime.ShutdownRequested.store(0);
  ASSERT_TRUE(ran);
  EXPECT_EQ(worker.ConnectFailures(), 1u);
  EXPECT_EQ(Keys("00000001").size(), 1u);
  EXPECT_EQ(worker.DataConnection().Modem, nullptr);
  std::string debug;
  testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &debug);
  EXPECT_NE(debug.find("After ModemAllocate - Modem1 - Failed"), std::string::npos);
  EXPECT_NE(debug.find("Modem Busy - Modem1"), std::string::npos);
  EXPECT_EQ(debug.find("Before WSPRasDial"), std::string::npos);
}
