// MM1 and EAIF intake in this process, behind the real web port and
// dispatch: PDUs built by tests/peers/mms_pdu.py are posted with curl
// --data-binary, and each reply PDU is read back by that reader and by
// Wireshark's mmse dissector (tshark through text2pcap). Delivery runs with
// a phone phase that stores the message and its status file, so an
// accepted message can be found in the store.
#include "mmsc/connections/mm1intake.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/connections/mm1pdu.h"
#include "mmsc/connections/mmscdispatch.h"
#include "mmsc/connections/mmscweb.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/statusfiles.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/binders.h"
#include "store/queuedirs.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

using testsupport::ProcessResult;
using testsupport::RunProcess;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Makes StoringPhase return 0 before it writes a file. It is a process global that outlives a
// fixture, so SetUp clears it for each test.
bool g_fail_store = false;
// Counts the runs of StoringPhase, failed ones included, since the increment comes before the
// g_fail_store check. A value of 0 therefore proves that a request was turned away before
// delivery, not that its store failed.
int g_calls = 0;

// Stores the message beside its status file, as the phone phase does.
std::string g_report;  // the last report handed to delivery

// The one delivery phase behind both phone and mail recipients. A new message is written to the
// store as a status file and a PDU file; other kinds, the reports, are only captured in g_report.
// It returns 0 on failure and nonzero on success, and the intake's reply depends on that result.
int StoringPhase(MmsDeliveryCall* call) {
  ++g_calls;
  if (g_fail_store) return 0;
  if (call->Kind != MmsMessageKind::NewMessage) {
    // The size is passed because a PDU may hold zero octets, at which a plain string copy would
    // stop. Store name, sender and first recipient follow, each after a bar. The tests split at
    // the first bar, so the PDU of a captured report must not contain that character itself.
    g_report.assign(reinterpret_cast<const char*>(call->Pdu), call->PduSize);
    g_report += std::string("|") + call->StoreName + "|" + call->From + "|" + call->Recipients[0];
    return 1;
  }
  // The status section comes first, so if it cannot be written no PDU file is made either.
  if (!WriteStatusMessageSection(call->StoreName, call->From, "", "", "", "", false)) return 0;
  for (int i = 0; i < call->Count; ++i) {
    std::string entry = call->Recipients[i];
    if (entry.compare(0, 2, "D-") == 0) continue;  // shown only
    // Brings an entry down to the bare address that the tests look for: "TO:
    // +447700900111/TYPE=PLMN" loses "/TYPE=PLMN" here and "TO: " below, which leaves
    // "+447700900111".
    if (entry.find("/TYPE=") != std::string::npos) entry.resize(entry.find("/TYPE="));
    size_t colon = entry.find(": ");
    if (colon != std::string::npos) entry.erase(0, colon + 2);
    call->Status.Add(MmsStatusList::RecipientStatus, entry, "Pending");
  }
  char folder[kQueueFolderSize];
  GetMMSCDataDir(folder);
  // The first 12 characters of a store name are its folder with the closing slash:
  // "20261217/16/0123ABCD" gives "20261217/16/". The PDU file gets a unique name of its own there,
  // so a test can find it by folder but not by the store name.
  std::string name = call->StoreName;
  NewQueueFile* f = AddCallUniqueFile(call, (std::string(folder) + name.substr(0, 12)).c_str(), "mms");
  // A missing file or a failed write turns into 0, which the caller sees as a failed delivery.
  return f && WriteAll(f->File.fd, call->Pdu, call->PduSize);
}

// A PDU description: the message type, then fields as mms_pdu.py names them.
std::string Spec(const std::string& headers, bool content = true) {
  // The caller's fields go in as they are, without a trailing comma, because the content part
  // supplies the comma before Content-Type. With content false the list is closed at once, which
  // gives {"headers":[...]} with neither Content-Type nor body.
  std::string description = R"({"headers":[)" + headers;
  if (content) description += R"(,["Content-Type","text/plain"]],"body":"6869"})";
  else description += "]}";
  return description;
}

// Undoes the layout of indented JSON so that tests can compare fragments on one line: a list
// spread over lines as [, "To", and "x" becomes ["To","x"]. Only line breaks and the spaces that
// start a later line go; spaces inside a line stay, so texts such as "No valid recipients for
// message" survive. A line break within a JSON string is written as an escape, so each real one is
// layout.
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

MmscUserRecord User(const char* number, const char* alias, const char* password) {
  MmscUserRecord r;
  // Zeroing the record leaves the fields not set below empty instead of holding stack contents.
  // snprintf then cuts an overlong value to its field and still ends it with a zero.
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.PhoneNumber, sizeof r.PhoneNumber, "%s", number);
  std::snprintf(r.Alias, sizeof r.Alias, "%s", alias);
  std::snprintf(r.Password, sizeof r.Password, "%s", password);
  return r;
}

// Runs the intake in the test process on a loopback port of its own, with settings, accounts, logs
// and store under one temporary directory. Tests talk to it over HTTP through Post and then look
// at the reply, the store, the logs and the two globals above. Handlers, phases and settings
// belong to the process, so TearDown has to undo what SetUp installs.
class Mm1IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    // Both file names must point into the test directory before Configure runs, since it reloads
    // the settings after writing these files.
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    // Several tests look for lines in the debug log, so debugging is on before the first request
    // and off again in TearDown.
    Runtime.Debug = 1;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    Configure("");
    sqlSMSCMessageIdCloseAll();
    g_fail_store = false;
    g_calls = 0;
    // Phone and mail recipients share one phase, so g_calls counts both kinds together.
    SetMmsDeliveryPhase(MmsRecipientKind::Phone, StoringPhase);
    SetMmsDeliveryPhase(MmsRecipientKind::Mail, StoringPhase);
    InstallMmscDispatch();
    InstallMm1Intake();
    // The listener comes last, when handlers and phases are in place, so no request can arrive
    // before there is something to answer it. The call fills in port_, which Post needs for its
    // URL.
    listen_ = testsupport::ListenOnLoopback(100, &port_);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(AddMmscWebListener(listen_, MmscWebPort::Web), 1);
  }

  void TearDown() override {
    // The server stops first, because the handlers, phases and logs that a running request may use
    // are taken away below.
    StopMmscWebServer();
    SetMmscRequestHandler(nullptr);
    SetMmscPageHandler(MmscPage::MmsPdu, nullptr);
    for (int k = 0; k < static_cast<int>(kMmsRecipientKinds); ++k) {
      SetMmsDeliveryPhase(static_cast<MmsRecipientKind>(k), nullptr);
    }
    ResetMmsRoutingCaches();
    // The descriptor is still -1 if SetUp gave up before it opened the listener.
    if (listen_ >= 0) close(listen_);
    sqlSMSCMessageIdCloseAll();
    CloseMMSCLog();
    CloseDebugLog();
    Runtime.Debug = 0;
  }

  // Replaces MMSC.INI as a whole, so lines from an earlier call are gone unless they are passed
  // again. The extra lines land in the [MMSC] section and need their own \r\n. The password
  // written to SMSGW.INI must stay the one in kLocal, or the local system's requests no longer
  // authenticate. The reload at the end makes the new text take effect.
  void Configure(const std::string& lines) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"),
                                           "[MMSC]\r\nHostName=mmsc.example.com\r\nEnableKeepAlive=Yes\r\n" + lines));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\nLocalSystemPassword=Gw-Secret\r\n"));
    ReloadMmscSettings();
  }

  void AddVasp(const std::string& account, const std::string& ini) {
    // The results of mkdir are ignored because the folders may exist from an earlier call; a
    // folder that is really missing makes the write below fail.
    mkdir(dir_.File("VASPIN").c_str(), 0770);
    mkdir(dir_.File("VASPIN/" + account).c_str(), 0770);
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPIN/" + account + "/VASP.INI"), ini));
  }

  // Posts the octets; the reply's header block and body.
  void Post(const std::string& path, const std::string& pdu, std::string* head, std::string* body,
            const std::vector<std::string>& headers = {}) {
    std::string file = dir_.File("pdu.bin");
    // The PDU goes through a file because a command argument ends at the first zero octet, and
    // --data-binary sends the file without changing line ends.
    ASSERT_TRUE(testsupport::WriteFileText(file, pdu));
    std::string out_file = dir_.File("reply.bin");
    // The header block goes to standard output and the body to a file, so the two never have to be
    // told apart in one stream.
    std::vector<std::string> argv = {"curl", "-s", "-D", "-", "-o", out_file, "-H",
                                     "Content-Type: application/vnd.wap.mms-message", "--data-binary", "@" + file};
    for (const std::string& h : headers) {
      argv.push_back("-H");
      argv.push_back(h);
    }
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    ProcessResult r = RunProcess(argv);
    // curl is run without --fail, so it exits with 0 for replies such as 499 or 503 too. A nonzero
    // code here means that no proper HTTP exchange took place.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    *head = r.out;
    // An empty reply may leave no output file, so the body is cleared first and a failed read is
    // accepted. Removing the file afterwards keeps this reply from being taken for the next one.
    body->clear();
    testsupport::ReadFileText(out_file, body);
    unlink(out_file.c_str());
  }

  // The reply PDU as mms_pdu.py reads it (compact JSON), after tshark's
  // dissector read it without a fault.
  std::string Read(const std::string& body) {
    std::string file = dir_.File("conf.mms");
    EXPECT_TRUE(testsupport::WriteFileText(file, body));
    // The dissector reads past a PDU that ends with its status field (no
    // text, no id) and calls it malformed; such a reply is whole, so only
    // the reader checks it.
    bool ends_with_status = body.size() >= 2 && static_cast<uint8_t>(body[body.size() - 2]) == 0x92;
    // A reply that ends in 0x92 0xE2, status 226 with nothing after it, has 0x92 as its second
    // last octet and skips the dissector. One that goes on with a text or a Message-ID is checked.
    // The size test guards the index when the body is shorter than two octets.
    if (!ends_with_status) {
      ProcessResult c = RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", file});
      EXPECT_EQ(c.exit_code, 0) << "tshark does not accept the reply:\n" << c.out << c.err;
    }
    return Compact(ReadMmsPdu(std::vector<uint8_t>(body.begin(), body.end())));
  }

  // The flag here is not the one Spec takes: Spec's leaves out the content, while this one is
  // handed to BuildMmsPdu and is false for requests that are meant to be built without the check.
  // Watch the brackets when a test passes false.
  std::string Pdu(const std::string& description, bool checked = true) {
    std::vector<uint8_t> octets = BuildMmsPdu(description, checked);
    return std::string(octets.begin(), octets.end());
  }

  std::vector<std::string> Stored(const char* pattern) const {
    std::vector<std::string> out;
    glob_t found;
    if (glob((dir_.Path() + "/MMSCDATA/" + pattern).c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) out.push_back(found.gl_pathv[i]);
      globfree(&found);
    }
    return out;
  }

  std::string LogText(const char* pattern) const {
    std::string text;
    glob_t found;
    // Unlike in Stored, the pattern must begin with a slash, as it is joined straight to the
    // directory path. The texts of all matching files are run together.
    if (glob((dir_.Path() + pattern).c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) {
        std::string one;
        testsupport::ReadFileText(found.gl_pathv[i], &one);
        text += one;
      }
      globfree(&found);
    }
    return text;
  }

  testsupport::TempDir dir_;
  int listen_ = -1;
  int port_ = 0;
};

// The path carries the login as user=password, with the password that Configure writes.
constexpr char kLocal[] = "/localsystem=Gw-Secret";
// Ends with a comma, so at least one more field has to follow it in a Spec.
constexpr char kSendHead[] =
    R"(["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T-77"],)";

// Follows one message from request to store: the reply's Message-ID is cut out and used to find
// the files. Both recipients, one from To and one from Cc, must be pending in the same status
// file.
TEST_F(Mm1IntakeTest, TheLocalSystemsMessageIsStoredBeforeItIsAcknowledged) {
  std::string head, body;
  Post(kLocal,
       Pdu(Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],["From",null],)"
                R"(["To","+447700900124/TYPE=PLMN"],["Cc","+447700900125"])")),
       &head, &body);
  ASSERT_TRUE(Contains(head, "200 OK")) << head;
  EXPECT_TRUE(Contains(head, "Content-Type: application/vnd.wap.mms-message")) << head;
  std::string conf = Read(body);
  EXPECT_TRUE(Contains(conf, R"(["X-Mms-Message-Type","m-send-conf"],["X-Mms-Transaction-Id","T-77"],)"
                             R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Response-Status",128],["Message-ID",")"))
      << conf;
  // The id names the store name, and both files are there.
  const std::string marker = R"(["Message-ID",")";
  // Takes the text between the opening quote after "Message-ID" and the next quote.
  size_t at = conf.find(marker);
  ASSERT_NE(at, std::string::npos);
  at += marker.size();
  std::string id = conf.substr(at, conf.find('"', at) - at);
  // The sample only supplies a length: 20 characters of store name and 17 of "@mmsc.example.com"
  // make 37. The date and number of the real id differ from run to run.
  ASSERT_EQ(id.size(), std::string("20261217/16/0123ABCD@mmsc.example.com").size()) << id;
  EXPECT_EQ(id.substr(20), "@mmsc.example.com");
  std::string name = id.substr(0, 20);
  // A name that is already in canonical form comes back unchanged, so this checks the form of the
  // id without knowing its value.
  EXPECT_EQ(CanonicalMmsStoreName(name), name);
  std::string status;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCDATA/" + name + ".INI"), &status)) << name;
  EXPECT_TRUE(Contains(status, "+447700900124=Pending")) << status;
  EXPECT_TRUE(Contains(status, "+447700900125=Pending")) << status;
  // The PDU file's own name is not known, so the folder is searched. There is one file for the two
  // recipients.
  EXPECT_EQ(Stored((name.substr(0, 12) + "*.mms").c_str()).size(), 1u);
  EXPECT_TRUE(Contains(LogText("/MMSCDEBUG.LOG"), "Got m-send-req"));
}

// What the intake answers to a request, as the request's version and the
// checks it fails say, and whether it stored the message. Each case is a
// test of its own: every one runs the PDU reader and tshark on the request
// and on the reply, which takes seconds under a loaded machine.
struct IntakeCase {
  // Also becomes the test's name once spaces and dots are turned into underscores, so it must stay
  // unique after that.
  const char* what;
  std::string path;
  std::string description;
  bool checked;
  // A fragment to be found in the compact reply. An ending of "]]" also pins the status as the
  // last field, while a single "]" lets a text or Message-ID follow.
  std::string expected;  // in the reply PDU
  bool stored;
  std::vector<const char*> debug_lines = {};  // the debug log shows these
  const char* mmsc_log_line = nullptr;       // the MMSC log shows this
};

const std::vector<IntakeCase>& IntakeCases() {
  // Built on the first call and never freed, so the references that callers keep stay valid until
  // the process ends, and test registration can already use it.
  static const std::vector<IntakeCase>* cases = [] {
    const std::string to = R"(["To","+447700900124"])";
    // Has 21 digits, one more than the PhoneNumberMaxLength of 20 that the test sets.
    const std::string long_to = R"(["To","123456789012345678901"])";
    // Most checks come as a pair, since the status code depends on the request's version: a
    // missing content type gives 226 on 1.2 but 131 on 1.0, a failed login 193 or 132, reply
    // charging 233 or 135. Hiding the sender is refused with 234 on 1.2 yet accepted on 1.0. A
    // version above 1.3 is answered as 1.3, and a request without one gets the DefaultMMSVersion
    // of the settings, 1.1.
    return new std::vector<IntakeCase>{
        {"version past 1.3", kLocal, Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version",149],)" + to), true,
         R"(["X-Mms-MMS-Version","1.3"],["X-Mms-Response-Status",128])", true},
        {"no version", kLocal, Spec(R"(["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T"],)" + to), true,
         R"(["X-Mms-MMS-Version","1.1"],["X-Mms-Response-Status",128])", true},
        {"no transaction id", kLocal, Spec(R"(["X-Mms-Message-Type","m-send-req"],["X-Mms-MMS-Version","1.2"],)" + to),
         true, R"(["X-Mms-Transaction-Id","nil"],["X-Mms-MMS-Version","1.2"],["X-Mms-Response-Status",128])", true},
        {"no content type 1.2", kLocal, Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],)" + to, false),
         false, R"(["X-Mms-Response-Status",226]])", false, {"Message missing content-type header"}},
        {"no content type 1.0", kLocal, Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.0"],)" + to, false),
         false, R"(["X-Mms-Response-Status",131]])", false},
        {"too long a number 1.2", kLocal, Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],)" + long_to),
         true, R"(["X-Mms-Response-Status",226],["X-Mms-Response-Text","No valid recipients for message"])", false, {"No valid recipients!"}},
        {"too long a number 1.0", kLocal, Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.0"],)" + long_to),
         true, R"(["X-Mms-Response-Status",131]])", false},
        {"hide on 1.2", kLocal,
         Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Sender-Visibility","Hide"],)" + to), true,
         R"(["X-Mms-Response-Status",234]])", false, {"Address hiding not supported"}},
        {"hide on 1.0", kLocal,
         Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.0"],["X-Mms-Sender-Visibility","Hide"],)" + to), true,
         R"(["X-Mms-Response-Status",128])", true},
        {"reply charging 1.2", kLocal,
         Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Reply-Charging","Requested"],)" + to),
         true, R"(["X-Mms-Response-Status",233]])", false, {"Reply charging not supported"}},
        {"reply charging 1.0", kLocal,
         Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.0"],["X-Mms-Reply-Charging","Requested"],)" + to),
         true, R"(["X-Mms-Response-Status",135]])", false},
        {"unauthenticated 1.2", "/nobody=x", Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],)" + to), true,
         R"(["X-Mms-Response-Status",193]])", false, {}, ",MMSIN,127.0.0.1,nobody,,User Not Defined,FAILED"},
        {"unauthenticated 1.0", "/nobody=x", Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.0"],)" + to), true,
         R"(["X-Mms-Response-Status",132]])", false},
        {"a provider on mm1", "/mm1/eaif1=Vs", Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],)" + to),
         true, R"(["X-Mms-Response-Status",128])", true},
        {"a forward", kLocal,
         Spec(R"(["X-Mms-Message-Type","m-forward-req"],["X-Mms-Transaction-Id","F"],["X-Mms-MMS-Version","1.2"],)" +
                  to + R"(,["X-Mms-Content-Location","http://127.0.0.1:8800/?Text=x"])",
              false),
         true, R"(["X-Mms-Message-Type","m-forward-conf"],["X-Mms-Transaction-Id","F"],["X-Mms-MMS-Version","1.2"],)"
               R"(["X-Mms-Response-Status",228]])",
         false, {"Got m-forward-req"}},
        {"mailbox view 1.2", kLocal,
         Spec(R"(["X-Mms-Message-Type","m-mbox-view-req"],["X-Mms-Transaction-Id","M"],["X-Mms-MMS-Version","1.2"])",
              false),
         true, R"(["X-Mms-Message-Type","m-mbox-view-conf"],["X-Mms-Transaction-Id","M"],["X-Mms-MMS-Version","1.2"],)"
               R"(["X-Mms-Response-Status",224],["X-Mms-Response-Text","Mbox transactions not supported"])",
         false, {"Got m_mbox_view_req"}},
        {"mailbox upload 1.0", "/",
         Spec(R"(["X-Mms-Message-Type","m-mbox-upload-req"],["X-Mms-Transaction-Id","M"],["X-Mms-MMS-Version","1.0"])",
              false),
         true, R"(["X-Mms-Message-Type","m-mbox-upload-conf"],["X-Mms-Transaction-Id","M"],["X-Mms-MMS-Version","1.0"],)"
               R"(["X-Mms-Response-Status",129],)",
         false},
        {"delivery report from a phone", "/nobody=x",
         Spec(R"(["X-Mms-Message-Type","m-delivery-ind"],["X-Mms-MMS-Version","1.2"],["Message-ID","x"],)" + to +
                  R"(,["Date",1700000000],["X-Mms-Status","Retrieved"])",
              false),
         true, R"(["X-Mms-Message-Type","m-send-conf"],["X-Mms-Transaction-Id","nil"],["X-Mms-MMS-Version","1.2"],)"
               R"(["X-Mms-Response-Status",136]])",
         false, {"Got m-delivery-ind", "Got m-delivery-ind (illegal PDU)"}},
    };
  }();
  return *cases;
}

// The parameter is an index into IntakeCases(), not the case itself.
class Mm1IntakeReplyTest : public Mm1IntakeTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(Mm1IntakeReplyTest, FollowsTheRequestsVersionAndChecks) {
  // The cases depend on both values: the limit of 20 makes the 21-digit number invalid, and 1.1 is
  // the version in the reply to a request that names none.
  Configure("PhoneNumberMaxLength=20\r\nDefaultMMSVersion=1.1\r\n");
  // Needed by the case that sends on the /mm1/ path with this account's login.
  AddVasp("eaif1", "[VASP]\r\nPassword=Vs\r\nAllowMM1=Yes\r\n");
  const IntakeCase& c = IntakeCases()[GetParam()];
  SCOPED_TRACE(c.what);
  size_t before = Stored("*/*/*.INI").size();
  std::string head, body;
  Post(c.path, Pdu(c.description, c.checked), &head, &body);
  // On MM1 a refusal also travels as HTTP 200; only the status inside the reply PDU tells it from
  // success.
  EXPECT_TRUE(Contains(head, "200 OK")) << head;
  std::string conf = Read(body);
  EXPECT_TRUE(Contains(conf, c.expected)) << conf;
  // Comparing against the earlier count catches both a missing store and a refused message that
  // was stored anyway.
  EXPECT_EQ(Stored("*/*/*.INI").size(), before + (c.stored ? 1 : 0));
  std::string debug = LogText("/MMSCDEBUG.LOG");
  for (const char* line : c.debug_lines) EXPECT_TRUE(Contains(debug, line)) << line;
  if (c.mmsc_log_line) {
    // Looks for the MMSC log at the top of the data directory and one folder below, as either
    // place will do.
    EXPECT_TRUE(Contains(LogText("/*/MMSC-*.LOG") + LogText("/MMSC-*.LOG"), c.mmsc_log_line));
  }
}

// The end of the range is excluded, so the indexes run from 0 to size() - 1 and a new case is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Requests, Mm1IntakeReplyTest, ::testing::Range<size_t>(0, IntakeCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (const char* p = IntakeCases()[info.param].what; *p; ++p) {
                             // Test names may hold only letters, digits and underscores: "version
                             // past 1.3" becomes "version_past_1_3". Other characters are dropped.
                             if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
                             else if (*p == ' ' || *p == '.') name.push_back('_');
                           }
                           return name;
                         });

TEST_F(Mm1IntakeTest, NotificationResponsesGetTheEmptyReply) {
  // The second login is not valid, yet both must get the same answer: HTTP 200, the MMS content
  // type and no body.
  for (const char* path : {kLocal, "/nobody=x"}) {
    std::string head, body;
    Post(path,
         Pdu(Spec(R"(["X-Mms-Message-Type","m-notifyresp-ind"],["X-Mms-Transaction-Id","N"],)"
                  R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Status","Retrieved"])",
                  false)),
         &head, &body);
    EXPECT_TRUE(Contains(head, "200 OK")) << head;
    EXPECT_TRUE(Contains(head, "Content-Type: application/vnd.wap.mms-message")) << head;
    EXPECT_TRUE(body.empty());
  }
  EXPECT_TRUE(Stored("*/*/*.INI").empty());
}

TEST_F(Mm1IntakeTest, EaifProvidersGetStatusLines) {
  AddVasp("eaif1", "[VASP]\r\nPassword=Vs\r\nAllowMM1=Yes\r\n");
  const std::string pdu = Pdu(Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],["From",null],)"
                                                             R"(["To","+447700900124"],["Cc","+447700900125"])"));
  std::string head, body;
  // Names two recipients who are not in the PDU, so the status file shows which list the intake
  // delivers to.
  Post("/eaif/eaif1=Vs", pdu, &head, &body, {"X-Nokia-MMSC-To: +447700900126, +447700900127"});
  ASSERT_TRUE(Contains(head, "HTTP/1.1 204 No Content")) << head;
  EXPECT_TRUE(Contains(head, "X-Nokia-MMSC-Version: 2.0")) << head;
  size_t at = head.find("X-Nokia-MMSC-Message-Id: ");
  ASSERT_NE(at, std::string::npos) << head;
  // 25 is the length of "X-Nokia-MMSC-Message-Id: " with its space, and 20 that of a store name.
  std::string name = head.substr(at + 25, 20);
  std::string status;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCDATA/" + name + ".INI"), &status)) << name;
  // Only the header's recipients get the message; the PDU's are shown.
  EXPECT_TRUE(Contains(status, "+447700900126=Pending")) << status;
  EXPECT_TRUE(Contains(status, "+447700900127=Pending")) << status;
  EXPECT_FALSE(Contains(status, "+447700900124=Pending")) << status;

  // On EAIF the outcome is in the HTTP status line: reply charging, status 233 inside an MM1
  // reply, is 499 here, and a message whose only recipient is invalid gets 400.
  Post("/eaif/eaif1=Vs",
       Pdu(Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Reply-Charging","Requested"],)"
                                         R"(["To","+447700900124"])")),
       &head, &body);
  EXPECT_TRUE(Contains(head, "499 Rejected")) << head;
  Post("/eaif/eaif1=Vs", Pdu(Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],["To","nobody"])")), &head,
       &body);
  EXPECT_TRUE(Contains(head, "400 No Valid Message Recipients")) << head;
  // The same PDU was accepted above, so the 503 can only come from the failing store.
  g_fail_store = true;
  Post("/eaif/eaif1=Vs", pdu, &head, &body);
  EXPECT_TRUE(Contains(head, "503 Service Unavailable")) << head;
}

TEST_F(Mm1IntakeTest, AStoreThatFailsIsNeverAcknowledged) {
  g_fail_store = true;
  std::string head, body;
  Post(kLocal, Pdu(Spec(std::string(kSendHead) + R"(["X-Mms-MMS-Version","1.2"],["To","+447700900124"])")), &head,
       &body);
  // Shows that the message did get as far as delivery, so the 192 below reports the failed store
  // and not an earlier check.
  EXPECT_EQ(g_calls, 1);
  EXPECT_TRUE(Contains(Read(body), R"(["X-Mms-Response-Status",192])"));
  // StoringPhase gives up before it writes, so a file found here would have been left by the
  // intake itself.
  EXPECT_TRUE(Stored("*/*/*.INI").empty());
  EXPECT_TRUE(Stored("*/*/*.mms").empty());
}

// Only bob is named in the stored message's status file. Eve logs in correctly too, so her refusal
// shows that a valid login alone does not open somebody else's message.
TEST_F(Mm1IntakeTest, AForwardSendsOnAStoredMessageForItsRecipientOnly) {
  MmscUserRecord bob = User("+447700900123", "bob", "Pw1");
  ASSERT_EQ(MMSCAddUser(&bob), 1);
  MmscUserRecord eve = User("+447700900199", "eve", "Pw2");
  ASSERT_EQ(MMSCAddUser(&eve), 1);
  const std::string stored = Pdu(
      R"({"headers":[["X-Mms-Message-Type","m-retrieve-conf"],["X-Mms-MMS-Version","1.2"],["Message-ID","m1"],)"
      R"(["Date",1700000000],["From","+447700900111/TYPE=PLMN"],["To","+447700900123/TYPE=PLMN"],)"
      R"(["Subject","Hello"],["Content-Type","text/plain"]],"body":"6869"})");
  // mkdir makes one level at a time, so the store's folders are built from the top down.
  mkdir(dir_.File("MMSCDATA").c_str(), 0770);
  mkdir(dir_.File("MMSCDATA/20261201").c_str(), 0770);
  mkdir(dir_.File("MMSCDATA/20261201/10").c_str(), 0770);
  const std::string original = dir_.File("MMSCDATA/20261201/10/0000ABCD.mms");
  ASSERT_TRUE(testsupport::WriteFileText(original, stored));
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCDATA/20261201/10/0000ABCD.INI"),
                                         "[Recipient Status]\r\n+447700900123=Pending\r\n"));
  auto forward = [this](const std::string& location) {
    return Pdu(Spec(R"(["X-Mms-Message-Type","m-forward-req"],["X-Mms-Transaction-Id","F1"],)"
                    R"(["X-Mms-MMS-Version","1.2"],["To","+447700900130"],)"
                    R"(["X-Mms-Content-Location",")" + location + "\"]", false));
  };
  // Four locations that must not be sent on: a real message asked for by someone who did not
  // receive it, a URL that is not a message of this host, the status file instead of the PDU, and
  // a path that reaches the right file by way of "..". The answer is 228 each time, so the reply
  // does not tell which check failed.
  struct Case {
    const char* path;
    std::string location;
  } refused[] = {
      {"/eve=Pw2", "http://mmsc.example.com/20261201/10/0000ABCD.mms"},
      {kLocal, "http://127.0.0.1:8800/?PhoneNumber=1&Text=x"},
      {kLocal, "http://mmsc.example.com/20261201/10/0000ABCD.INI"},
      {kLocal, "http://mmsc.example.com/20261201/10/../10/0000ABCD.mms"},
  };
  std::string head, body;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.location);
    Post(c.path, forward(c.location), &head, &body);
    EXPECT_TRUE(Contains(Read(body), R"(["X-Mms-Message-Type","m-forward-conf"],["X-Mms-Transaction-Id","F1"],)"
                                     R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Response-Status",228]])"));
  }
  // None of the refused forwards came as far as delivery.
  EXPECT_EQ(g_calls, 0);

  Post("/bob=Pw1", forward("http://mmsc.example.com/20261201/10/0000ABCD.mms"), &head, &body);
  std::string conf = Read(body);
  EXPECT_TRUE(Contains(conf, R"(["X-Mms-Message-Type","m-forward-conf"],["X-Mms-Transaction-Id","F1"],)"
                             R"(["X-Mms-MMS-Version","1.2"],["X-Mms-Response-Status",128],["Message-ID",")"))
      << conf;
  std::vector<std::string> files = Stored("*/*/*.mms");
  ASSERT_EQ(files.size(), 2u);
  // The store now holds the original and the forwarded copy, whose name is not known, so the one
  // that is not the original is taken.
  std::string sent = files[0] == original ? files[1] : files[0];
  ProcessResult c = RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", sent});
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  std::string octets;
  ASSERT_TRUE(testsupport::ReadFileText(sent, &octets));
  std::string pdu = Compact(ReadMmsPdu(std::vector<uint8_t>(octets.begin(), octets.end())));
  // The stored m-retrieve-conf has become an m-send-req with the forward's transaction id and
  // recipient. The subject is kept, and the original sender moves to Previously-Sent-By with index
  // 1. The expected text stops after the index of Previously-Sent-Date, so the date itself is not
  // compared.
  EXPECT_TRUE(Contains(pdu, R"(["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","F1"],)"
                            R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+447700900130"],["Subject","Hello"],)"
                            R"(["X-Mms-Previously-Sent-By",[1,"+447700900111/TYPE=PLMN"]],)"
                            R"(["X-Mms-Previously-Sent-Date",[1,)"))
      << pdu;
  EXPECT_TRUE(Contains(pdu, R"(["Content-Type","text/plain"])")) << pdu;
}

TEST_F(Mm1IntakeTest, AReadReportGoesToTheSenderWithTheOriginalIdFromTheAuthenticatedNumber) {
  MmscUserRecord bob = User("+447700900123", "bob", "Pw1");
  ASSERT_EQ(MMSCAddUser(&bob), 1);
  mkdir(dir_.File("MMSCDATA").c_str(), 0770);
  mkdir(dir_.File("MMSCDATA/20261201").c_str(), 0770);
  mkdir(dir_.File("MMSCDATA/20261201/10").c_str(), 0770);
  // Gives the stored message the sender +447700900111 and the id "foreign-77", the two values the
  // report must carry when it is sent on.
  ASSERT_EQ(WriteStatusMessageSection("20261201/10/0000ABCD", "+447700900111", "Hi", "foreign-77", "", "", false), 1);
  // Claims to come from +447700900999, a number that is not bob's, so the test can tell whether
  // From is taken from the PDU or from the login.
  const std::string report = Pdu(
      R"({"headers":[["X-Mms-Message-Type","m-read-rec-ind"],["X-Mms-MMS-Version","1.2"],)"
      R"(["Message-ID","20261201/10/0000ABCD@mmsc.example.com"],["To","+447700900111/TYPE=PLMN"],)"
      R"(["From","+447700900999/TYPE=PLMN"],["X-Mms-Read-Status","Read"]]})");
  std::string head, body;
  // An unknown sender gets the same empty 200 as bob does below; only g_calls shows that the
  // report was dropped.
  Post("/nobody=x", report, &head, &body);
  EXPECT_TRUE(Contains(head, "200 OK")) << head;
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(g_calls, 0);
  Post("/bob=Pw1", report, &head, &body);
  EXPECT_TRUE(Contains(head, "200 OK")) << head;
  EXPECT_TRUE(body.empty());
  ASSERT_EQ(g_calls, 1);
  size_t bar = g_report.find('|');
  ASSERT_NE(bar, std::string::npos);
  // Only the octets before the first bar are the PDU; the rest is what StoringPhase added.
  std::string sent = Compact(ReadMmsPdu(std::vector<uint8_t>(g_report.begin(), g_report.begin() + bar)));
  // Two fields differ from the posted report: the local id has become "foreign-77", and From is
  // now bob's own number, +447700900123.
  EXPECT_TRUE(Contains(sent, R"([["X-Mms-Message-Type","m-read-rec-ind"],["X-Mms-MMS-Version","1.2"],)"
                             R"(["Message-ID","foreign-77"],["To","+447700900111/TYPE=PLMN"],)"
                             R"(["From","+447700900123/TYPE=PLMN"],["X-Mms-Read-Status","Read"]])"))
      << sent;
  EXPECT_EQ(g_report.substr(bar), "|foreign-77|+447700900123|TO: +447700900111/TYPE=PLMN");
  // Without its Message-ID a report is dropped, still with the empty reply.
  Post("/bob=Pw1",
       Pdu(R"({"headers":[["X-Mms-Message-Type","m-read-rec-ind"],["X-Mms-MMS-Version","1.2"],)"
           R"(["To","+447700900111/TYPE=PLMN"],["From",null]]})",
           false),
       &head, &body);
  EXPECT_TRUE(Contains(head, "200 OK")) << head;
  // The count is still 1 from the report before, so this one was not delivered.
  EXPECT_EQ(g_calls, 1);
}

TEST_F(Mm1IntakeTest, AnEaifDeliveryReportGoesToTheSenderItsIdMapsTo) {
  Configure("RouteEAIFDeliveryReport=Yes\r\n");
  AddVasp("eaif1", "[VASP]\r\nPassword=Vs\r\nAllowMM1=Yes\r\n");
  // The function pointers in Oxeldb are used next, so the library is loaded first and both
  // pointers are checked before the calls.
  ASSERT_NE(LoadSQLLibrary(), nullptr);
  ASSERT_TRUE(Oxeldb.sqlMMSRemoteIDAdd && Oxeldb.sqlMMSLocalIDAdd);
  const char* local = "20261201/10/0000ABCD@mmsc.example.com";
  // The lookup takes two steps: "remote-9" leads to the local id, and the local id leads to the
  // sender, +447700900111. Both entries have to exist before the report is posted.
  ASSERT_NE(Oxeldb.sqlMMSRemoteIDAdd("remote-9", local), 0);
  ASSERT_NE(Oxeldb.sqlMMSLocalIDAdd(local, "+447700900111", "VASP:eaif1"), 0);
  auto report = [this](const char* id) {
    return Pdu(std::string(R"({"headers":[["X-Mms-Message-Type","m-delivery-ind"],["X-Mms-MMS-Version","1.2"],)"
                           R"(["Message-ID",")") +
                   id + R"("],["To","+447700900124/TYPE=PLMN"],["Date",1700000000],["X-Mms-Status","Retrieved"]]})",
               false);
  };
  std::string head, body;
  // An id without an entry is answered like a known one, with 200 and no body, but nothing is
  // delivered.
  Post("/eaif/eaif1=Vs", report("unknown-1"), &head, &body);
  EXPECT_TRUE(Contains(head, "200 OK")) << head;
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(g_calls, 0);
  Post("/eaif/eaif1=Vs", report("remote-9"), &head, &body);
  EXPECT_TRUE(body.empty());
  ASSERT_EQ(g_calls, 1);
  // The directions turn round: the report's To, +447700900124, becomes the sender, and the number
  // stored with the local id becomes the recipient. The store name field holds the local id, not
  // "remote-9".
  EXPECT_EQ(g_report.substr(g_report.find('|')),
            std::string("|") + local + "|+447700900124|TO: +447700900111/TYPE=PLMN");
  // On an MM1 path it is no report at all.
  Post("/mm1/eaif1=Vs", report("remote-9"), &head, &body);
  // Same login and same PDU as before, so only the path makes the difference between a routed
  // report and status 136.
  EXPECT_TRUE(Contains(Read(body), R"(["X-Mms-Response-Status",136]])"));
  EXPECT_EQ(g_calls, 1);
  std::string debug = LogText("/MMSCDEBUG.LOG");
  EXPECT_TRUE(Contains(debug, "Message ID unknown-1 not found in MMS Message ID tracking database"));
  EXPECT_TRUE(Contains(debug, std::string("Remote Message ID remote-9 matches local Message ID ") + local));
}

// Fields whose values run past the end of the PDU, and long uintvars.
TEST_F(Mm1IntakeTest, BrokenPdusGetTheirStatusAndStoreNothing) {
  // The length is given because the literal holds a zero octet, at which a plain conversion would
  // stop.
  const std::string head("\x8C\x80\x98T\x00\x8D\x92", 7);
  // Each entry adds one broken field to the valid start. The first uintvar has five octets of 7
  // bits, 35 in all, more than 32 bits hold. The second, 0x90 0x00, announces 2048 octets where 5
  // follow. The third announces 5 and has 4. The last length, 14, leaves out the literal's own
  // closing zero, so the text really has no end.
  const std::string bad[] = {
      head + std::string("\x97\x1F\xFF\xFF\xFF\xFF\x7F", 7),     // a uintvar too long
      head + std::string("\x97\x1F\x90\x00", 4) + "+4477",      // length past the end
      head + std::string("\x97\x05\xEA+44", 6),                 // short length past the end
      head + std::string("\x97+447700900124", 14),               // text without its end
  };
  for (const std::string& pdu : bad) {
    std::string reply_head, body;
    Post(kLocal, pdu, &reply_head, &body);
    // Decoded directly instead of through Read, so these replies go to the PDU reader but not to
    // the dissector.
    std::string conf = Compact(ReadMmsPdu(std::vector<uint8_t>(body.begin(), body.end())));
    EXPECT_TRUE(Contains(conf, R"(["X-Mms-Response-Status",226])")) << conf;
  }
  // The phase never ran for any of the four, so they were refused while being parsed or checked,
  // before delivery.
  EXPECT_EQ(g_calls, 0);
  EXPECT_TRUE(Stored("*/*/*.INI").empty());
}

}  // namespace
