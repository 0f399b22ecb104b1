// The MMSC's request dispatch in this process, on a fresh data folder, with
// real clients on loopback (curl, and Python's http.client from a chosen
// source address): the client restriction, the keep-alive rule, the GET and
// POST dispatch, short links, store paths, reply texts and the
// authentication of MMS PDUs against the real user and VASP stores.
#include "mmsc/connections/mmscdispatch.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"
#include "platform/paths.h"
#include "store/binders.h"
#include "tests/support/testsupport.h"

using testsupport::ProcessResult;
using testsupport::RunProcess;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Hits are counted without overlap, because the search goes on behind each one: "aa" is found
// twice in "aaaa". The part must not be empty, or the search would stay on one spot.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Takes the place of the short link table behind Oxeldb.sqlShortURLGet: 1 with the target filled
// in for a known id, 0 for an unknown one. The id "bad" resolves to an .INI file, which shows that
// the target of a link has to pass the same path rules as a path the client typed.
int ShortUrlOf(const char* id, char* target) {
  if (std::strcmp(id, "x1") == 0) {
    std::snprintf(target, OXELDB_TARGET_SIZE, "%s", "/20240101/12/0000ABCD.mms?id=+447700900123");
    return 1;
  }
  if (std::strcmp(id, "bad") == 0) {
    std::snprintf(target, OXELDB_TARGET_SIZE, "%s", "/20240101/12/0000ABCD.INI");
    return 1;
  }
  return 0;
}

// An m-send-req (version 1.2) up to its content type, and one without a
// message type.
const std::string kSendReq("\x8C\x80\x98T1\x00\x8D\x92\x89\x01\x81\x97+447700900124/TYPE=PLMN\x00\x84\xA3", 38);
// The length is given because the bytes hold a NUL, at which a plain C string constructor would
// stop after three of the eight bytes.
const std::string kNoType("\x98T1\x00\x8D\x92\x84\xA3", 8);
// The message type field's first byte alone, with the value that should follow it cut off.
const std::string kTypeCutOff("\x8C", 1);

// Runs the real dispatch and web server inside the test process, while the clients are child
// processes that reach it over loopback. The handlers for stored files and MMS PDUs are replaced
// by ones that print what the dispatch decided, so a test can compare the reply body with the
// path, recipient or login it expects. The other pages have no handler here, and the 501 reply
// naming the absent one shows which page was chosen.
class MmscDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    Runtime.Debug = 1;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    Configure("");
    sqlSMSCMessageIdCloseAll();
    // The trailing slash matters: StoreFile appends relative names directly and starts looking for
    // folders to make behind it.
    store_ = dir_.File("MMSCDATA/");
    mkdir(store_.c_str(), 0770);
    Oxeldb.sqlShortURLGet = ShortUrlOf;
    InstallMmscDispatch();
    // Stored files are answered with what the dispatch handed on.
    SetMmscPageHandler(MmscPage::Retrieve, [](MmscPageRequest& page, HttpResponse& reply) {
      // The status line repeats the HTTP version the dispatch saw, and the ID part appears only
      // when a recipient id was recognised, so the body tells "no id" apart from an id.
      reply.SetStatusLine(page.Http11 ? "HTTP/1.1 200 OK" : "HTTP/1.0 200 OK");
      reply.Body() = "FILE " + page.StorePath + (page.HasRecipientId ? " ID " + page.RecipientId : "");
    });
    SetMmscPageHandler(MmscPage::MmsPdu, [](MmscPageRequest& page, HttpResponse& reply) {
      const MmscAuthResult& a = page.Auth;
      char text[512];
      // One line with each login result in a fixed order. MmsPdusAreAuthenticatedFirst compares
      // against this exact layout, so a change here must be made in its expected strings too.
      std::snprintf(text, sizeof text, "type=%02X version=%02X auth=%d local=%d vasp=%d user=%s display=%s sender=%s",
                    page.MessageType, page.PduVersion, a.Authenticated, a.LocalSystem, a.Vasp, a.UserName.c_str(),
                    a.DisplayName.c_str(), a.VaspSenderAddress.c_str());
      reply.SetStatusLine("HTTP/1.1 200 OK");
      reply.Body() = text;
    });
    listen_ = testsupport::ListenOnLoopback(100, &port_);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(AddMmscWebListener(listen_, MmscWebPort::Web), 1);
  }

  // The server is stopped first, so that no request is running when the handlers, the reply writer
  // and the short link lookup are taken away. The listening socket belongs to the test and is
  // closed here, not by the server.
  void TearDown() override {
    StopMmscWebServer();
    SetMmscRequestHandler(nullptr);
    // Counts through the enumeration's values up to Mm7, so a page added behind Mm7 would keep its
    // handler into the next test unless this bound is moved.
    for (int p = 0; p <= static_cast<int>(MmscPage::Mm7); ++p) SetMmscPageHandler(static_cast<MmscPage>(p), nullptr);
    SetReplyTextWriter(nullptr);
    Oxeldb.sqlShortURLGet = nullptr;
    if (listen_ >= 0) close(listen_);
    // The fake clock is a member of the fixture, so it must be out of use before the fixture is
    // destroyed.
    SetClockSource(nullptr);
    sqlSMSCMessageIdCloseAll();
    CloseMMSCLog();
    CloseDebugLog();
    Runtime.Debug = 0;
  }

  // MMSC.INI with these [MMSC] lines (CR LF ended) and keep-alive on.
  void Configure(const std::string& lines) {
    // The file is written anew each time, so a second call in a test drops the lines of the first.
    // The reload at the end is what makes the new text count while the server is running.
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nEnableKeepAlive=Yes\r\n" + lines));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\nLocalSystemPassword=Gw-Secret\r\n"));
    ReloadMmscSettings();
  }

  // Makes each folder on the way and then the file. For "20240101/12/0000ABCD.mms" the loop
  // creates 20240101 and then 20240101/12. The result of mkdir is not looked at, since the folder
  // may exist from an earlier call.
  void StoreFile(const std::string& relative, const std::string& text) {
    std::string path = store_ + relative;
    for (size_t at = store_.size(); (at = path.find('/', at)) != std::string::npos; ++at) {
      mkdir(path.substr(0, at).c_str(), 0770);
    }
    ASSERT_TRUE(testsupport::WriteFileText(path, text));
  }

  // The Python client: replies, then CLOSED or OPEN.
  std::string Client(const std::string& source, const std::string& after, const std::vector<std::string>& requests) {
    // Requests travel as program arguments, so the tests write their line ends as backslash
    // escapes. Each reply comes back as a line with the status, the Connection value ("-" if there
    // is none) and the body. The last line tells whether the server closed the connection, and the
    // after argument names which of the two the test expects.
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/mmsc_dispatch_client.py",
                                     std::to_string(port_), source, after};
    argv.insert(argv.end(), requests.begin(), requests.end());
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // curl from a source address; the reply with its header.
  std::string Curl(const std::vector<std::string>& extra, const std::string& source = "127.0.0.1") {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--path-as-is", "--interface", source};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The PDU goes through a file because it can hold NUL bytes, which a program argument cannot
  // carry, and --data-binary sends it unchanged. The same file is overwritten by each call, so
  // calls must not overlap.
  std::string PostPdu(const std::string& path, const std::string& pdu, const std::string& source = "127.0.0.1",
                      const std::vector<std::string>& headers = {}) {
    std::string file = dir_.File("pdu.bin");
    EXPECT_TRUE(testsupport::WriteFileText(file, pdu));
    std::vector<std::string> args = {"-H", "Content-Type: application/vnd.wap.mms-message", "--data-binary",
                                     "@" + file};
    for (const std::string& h : headers) {
      args.push_back("-H");
      args.push_back(h);
    }
    args.push_back(Url(path));
    return Curl(args, source);
  }

  // Joins the MMSC logs found one folder below the data folder. When none matches, the text stays
  // empty and the caller's check fails with a readable message.
  std::string MmscLogText() const {
    std::string text;
    glob_t found;
    if (glob((dir_.Path() + "/**/MMSC-*.LOG").c_str(), 0, nullptr, &found) == 0 ||
        glob((dir_.Path() + "/*/MMSC-*.LOG").c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) {
        std::string one;
        testsupport::ReadFileText(found.gl_pathv[i], &one);
        text += one;
      }
      globfree(&found);
    }
    return text;
  }

  std::string DebugLogText() const {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &text);
    return text;
  }

  testsupport::TempDir dir_;
  std::string store_;
  // Has no effect until a test passes it to SetClockSource. From then on the server's time moves
  // only when the test advances it.
  FakeClock clock_;
  int listen_ = -1;
  int port_ = 0;
};

TEST_F(MmscDispatchTest, AClientOutsideTheRestrictionGetsTheForbiddenLinesAndTheClose) {
  Configure("MMSCIPRestrict=127.0.0.2\r\n");
  // The request is HTTP/1.1 without "Connection: close" and keep-alive is on, so the close that
  // follows comes from the refusal and not from the keep-alive rule.
  std::string out = Client("127.0.0.1", "close", {"GET /index.htm HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n"});
  EXPECT_EQ(out,
            "403 close <HTML><HEAD><TITLE>|Connection not allowed|</TITLE></HEAD><BODY>|"
            "ERROR:  Connection not allowed from 127.0.0.1.|</BODY></HTML>|\nCLOSED\n");
  // The listed address is served.
  out = Client("127.0.0.2", "close", {"GET /none HTTP/1.1\\r\\nConnection: close\\r\\n\\r\\n"});
  EXPECT_EQ(out, "404 close \nCLOSED\n");
}

TEST_F(MmscDispatchTest, KeepAliveFollowsTheRequestAndTheSetting) {
  // The requests below ask for "/", which the dispatch turns into index.htm, so the file must
  // exist under that name.
  StoreFile("index.htm", "home");
  const std::string get11 = "GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n";
  // Two pipelined HTTP/1.1 requests on one connection that stays open.
  EXPECT_EQ(Client("127.0.0.1", "open", {get11, get11}),
            "200 - FILE index.htm\n200 - FILE index.htm\nOPEN\n");
  // HTTP/1.0 ends the connection even when the client asks to keep it.
  EXPECT_EQ(Client("127.0.0.1", "close", {"GET / HTTP/1.0\\r\\nConnection: keep-alive\\r\\n\\r\\n"}),
            "200 close FILE index.htm\nCLOSED\n");
  // The header's value is matched without regard to case.
  EXPECT_EQ(Client("127.0.0.1", "close", {"GET / HTTP/1.1\\r\\nConnection: Close\\r\\n\\r\\n"}),
            "200 close FILE index.htm\nCLOSED\n");
  // Written directly, because Configure puts EnableKeepAlive=Yes into each file it writes.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nEnableKeepAlive=No\r\n"));
  ReloadMmscSettings();
  EXPECT_EQ(Client("127.0.0.1", "close", {get11}), "200 close FILE index.htm\nCLOSED\n");
}

TEST_F(MmscDispatchTest, PagesOfOtherPartsAndUnknownPosts) {
  // An absolute target through curl's proxy form is the /ADMIN page, which
  // closes the connection.
  std::string out = Curl({"-x", Url(""), "http://mmsc.example/ADMIN?x=1"});
  EXPECT_TRUE(Contains(out, "HTTP/1.1 501 Not Implemented\r\n")) << out;
  EXPECT_TRUE(Contains(out, "Connection: close\r\n")) << out;
  EXPECT_TRUE(Contains(out, "ERROR:  ProcessAdminRequest is not available.")) << out;
  // A 501 means that the dispatch recognised the page but has no handler for it. A 500 means that
  // it did not know the request at all.
  struct Case {
    const char* request;
    const char* expected;
  } cases[] = {
      {"GET /password HTTP/1.1\\r\\n\\r\\n", "501 close"},
      {"GET /SIGNUP HTTP/1.1\\r\\n\\r\\n", "501 close"},
      {"GET /USER/x HTTP/1.1\\r\\n\\r\\n", "501 close"},
      {"GET /PROVISION?a=1 HTTP/1.1\\r\\n\\r\\n", "501 close"},
      {"POST /nothing HTTP/1.1\\r\\nContent-Type: text/plain\\r\\nContent-Length: 1\\r\\n\\r\\nx", "500 close"},
      {"POST /ADMIN HTTP/1.1\\r\\nContent-Type: application/x-www-form-urlencoded\\r\\nContent-Length: 1\\r\\n\\r\\nx",
       "501 close"},
  };
  for (const Case& c : cases) {
    out = Client("127.0.0.1", "close", {c.request});
    // Only the start of the output is compared, as the error page's text follows the status and
    // the Connection value.
    EXPECT_TRUE(out.rfind(c.expected, 0) == 0) << c.request << "\n" << out;
    EXPECT_TRUE(Contains(out, "\nCLOSED\n")) << out;
  }
  // A provisioning form posted reaches the provisioning page.
  out = Client("127.0.0.1", "close",
               {"POST /PROVISION HTTP/1.1\\r\\nContent-Type: application/x-www-form-urlencoded\\r\\n"
                "Content-Length: 1\\r\\n\\r\\nx"});
  EXPECT_TRUE(Contains(out, "ProcessProvisionRequest is not available.")) << out;
  out = Client("127.0.0.1", "close",
               {"POST /nothing HTTP/1.1\\r\\nContent-Type: text/plain\\r\\nContent-Length: 1\\r\\n\\r\\nx"});
  EXPECT_TRUE(Contains(out, "Unknown Request|</TITLE></HEAD><BODY><H1>|Unknown request:  content type is unknown"))
      << out;
  // The MM7 page keeps the keep-alive rule.
  out = Client("127.0.0.1", "open", {"GET /mm7 HTTP/1.1\\r\\n\\r\\n"});
  // 14 is the length of "501 Keep-Alive". Unlike the pages in the table, this one leaves the
  // connection open for the next request.
  EXPECT_EQ(out.substr(0, 14), "501 Keep-Alive") << out;
  EXPECT_TRUE(Contains(out, "ProcessMM7Request is not available.")) << out;
  EXPECT_TRUE(Contains(out, "\nOPEN\n")) << out;
}

TEST_F(MmscDispatchTest, ShortLinksCompactNamesAndPathsOutOfTheStore) {
  StoreFile("20240101/12/0000ABCD.mms", "pdu");
  StoreFile("20240101/12/0000ABCD.INI", "[Recipient Status]\r\n+447700900123=Pending\r\n");
  // The same file name under a second date. The compact name 18C1A0000ABCD must lead here and not
  // to 20240101: hex 18 is 24 for the year, C is month 12, 1 is the day, A is hour 10, and the
  // rest is the file name.
  StoreFile("20241201/10/0000ABCD.mms", "pdu");
  // A file stored under a name that looks compact is served as it stands, and its reply carries no
  // recipient id.
  StoreFile("18C1A0000BEEF", "named");
  // This file, URL.DB and the .INI above really exist, so their 404 replies come from the path
  // rules and not from a missing file. MMSC.INI, one folder above the store, does the same for the
  // ".." cases.
  StoreFile("TEMP/a", "temp");
  StoreFile("URL.DB", "db");
  // The link's own name would be acceptable, but its target lies outside the store, so it must be
  // answered like a missing file.
  ASSERT_EQ(symlink("/etc/passwd", (store_ + "link.mms").c_str()), 0);
  struct Case {
    const char* path;
    const char* expected;  // the body, or a status
  } cases[] = {
      {"/MZ/x1", "FILE 20240101/12/0000ABCD.mms ID +447700900123"},
      {"/MZ/unknown", "404"},
      {"/MZ/bad", "404"},
      {"/18C1A0000ABCD?I447700900123", "FILE 20241201/10/0000ABCD.mms ID +447700900123"},
      {"/18C1A0000BEEF?I447700900123", "FILE 18C1A0000BEEF"},
      {"/18C1A0000FFFF?I447700900123", "404"},
      {"/%2e%2e/MMSC.INI", "404"},
      {"/20240101/..%5c..%5cMMSC.INI", "404"},
      {"/20240101/12/0000ABCD.INI", "404"},
      {"/TEMP/a", "404"},
      {"/URL.DB", "404"},
      {"/./URL.DB", "404"},
      {"/link.mms", "404"},
      {"/20240101/12/0000ABCD.mms?id=+447700900123", "FILE 20240101/12/0000ABCD.mms ID +447700900123"},
  };
  for (const Case& c : cases) {
    std::string out = Curl({Url(c.path)});
    // Three characters can only be a status in this table, since each expected body starts with
    // "FILE " and is longer.
    if (std::strlen(c.expected) == 3) {
      EXPECT_TRUE(Contains(out, std::string("HTTP/1.1 ") + c.expected + " ")) << c.path << "\n" << out;
    } else {
      EXPECT_TRUE(Contains(out, std::string("\r\n\r\n") + c.expected)) << c.path << "\n" << out;
      // The body must end where the expected text ends. Without this check "FILE 18C1A0000BEEF"
      // would also match a reply that went on with " ID +447700900123".
      EXPECT_EQ(out.size(), out.find("\r\n\r\n") + 4 + std::strlen(c.expected)) << c.path << "\n" << out;
    }
  }
  EXPECT_TRUE(Contains(DebugLogText(), "Converted request 18C1A0000ABCD?I447700900123 to 20241201/10/0000ABCD.mms"));
  // The log keeps the path as the client sent it, with its percent escapes still in place.
  EXPECT_TRUE(Contains(MmscLogText(), ",MMSRETRIEVE,127.0.0.1,,,%2e%2e/MMSC.INI,FAILED")) << MmscLogText();
}

TEST_F(MmscDispatchTest, AReplyTextComesOnlyFromARecipientOfTheMessage) {
  StoreFile("20240101/12/0000ABCD.wml", "page");
  // The section lists who received the message. An id from the query counts only if it is found
  // here.
  StoreFile("20240101/12/0000ABCD.INI", "[Recipient Status]\r\n+447700900123=Pending\r\n");
  std::vector<std::string> written;
  // Records each call and lets the text decide the outcome: "no" returns 0, which the dispatch
  // must report as a failed reply, and other texts return 1.
  SetReplyTextWriter([&written](const char* path, const char* id, const char* text) {
    written.push_back(std::string(path) + "|" + id + "|" + text);
    return std::strcmp(text, "no") == 0 ? 0 : 1;
  });
  std::string out = Client(
      "127.0.0.1", "open",
      {"GET /20240101/12/0000ABCD.wml?id=%2B447700900123&replytext=Hello%20you HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n"});
  EXPECT_TRUE(Contains(out, "200 Keep-Alive <?xml version=\"1.0\" encoding=\"utf-8\"?>|")) << out;
  EXPECT_TRUE(Contains(out, "<card title=\"Reply Sent\">|<p>|Reply Sent<br/><br/>|<anchor>Back|"
                            "<go href=\"/20240101/12/0000ABCD.wml\" method=\"get\" accept-charset=\"utf-8\">|"
                            "<postfield name=\"id\" value=\"+447700900123\"/>|</go>|</anchor><br/>|</p>|</card>|</wml>|"))
      << out;
  ASSERT_EQ(written.size(), 1u);
  // The path arrives without its leading slash, and %2B and %20 have already been decoded to "+"
  // and a space.
  EXPECT_EQ(written[0], "20240101/12/0000ABCD.wml|+447700900123|Hello you");
  out = Client("127.0.0.1", "close",
               {"GET /20240101/12/0000ABCD.wml?id=%2B447700900123&replytext=no HTTP/1.0\\r\\n\\r\\n"});
  EXPECT_TRUE(Contains(out, "Error sending reply.  Recipient may have exceeded message quota.")) << out;
  // A stranger's id: refused after the pause (on the test's clock), nothing
  // written.
  SetClockSource(&clock_);
  std::string refused;
  std::atomic<bool> done{false};
  // Client returns only after the reply, and the reply waits for the clock that this thread moves,
  // so the request has to run on another thread.
  std::thread client([&] {
    refused = Client("127.0.0.1", "open",
                     {"GET /20240101/12/0000ABCD.wml?id=%2B449999&replytext=hi HTTP/1.1\\r\\n\\r\\n"});
    done = true;
  });
  // The clock must not move before the request has been refused, or the time would pass before the
  // pause is under way.
  EXPECT_TRUE(testsupport::WaitUntil([this] { return Contains(DebugLogText(), "Reply text refused"); }, 30000));
  // The pause is 5000 ms: at 4999 the client is still waiting, and the one millisecond added below
  // releases it. Advancing the fake clock wakes nobody, so the server has to be woken after each
  // step to look at the time again.
  clock_.Advance(4999);
  WakeMmscWebServer();
  EXPECT_FALSE(done.load());
  clock_.Advance(1);
  WakeMmscWebServer();
  client.join();
  EXPECT_EQ(refused, "404 Keep-Alive \nOPEN\n");
  // The two entries are "Hello you" and "no". The stranger's text did not reach the writer.
  EXPECT_EQ(written.size(), 2u);
}

TEST_F(MmscDispatchTest, AReplyTextMayNeedTheRecipientsNumberHeader) {
  Configure("MSISDNHeaderRequiredForReceive=Yes\r\nMSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=127.0.0.1\r\n"
            "MSISDNHeaderDefaultCountryCode=44\r\n");
  StoreFile("20240101/12/0000ABCD.wml", "page");
  StoreFile("20240101/12/0000ABCD.INI", "[Recipient Status]\r\n+447700900123=Pending\r\n");
  int calls = 0;
  // The count doubles as the return value. It is at least 1, so the dispatch takes each call as a
  // success.
  SetReplyTextWriter([&calls](const char*, const char*, const char*) { return ++calls; });
  // Holds only the request line. Each use adds its own header, if any, and the empty line that
  // ends the request.
  const std::string target = "GET /20240101/12/0000ABCD.wml?id=%2B447700900123&replytext=hi HTTP/1.1\\r\\n";
  std::string out = Client("127.0.0.1", "open", {target + "X-MSISDN: 07700900123\\r\\n\\r\\n"});
  EXPECT_TRUE(Contains(out, "Reply Sent<br/><br/>")) << out;
  EXPECT_EQ(calls, 1);
  // Another number, or none: refused after the pause.
  SetClockSource(&clock_);
  for (const char* header : {"X-MSISDN: 07700900999\\r\\n", ""}) {
    // The log keeps growing over both rounds, so the second round has to wait for one more refusal
    // than before. Looking for the text alone would match the line left by the first round.
    const size_t before = Count(DebugLogText(), "Reply text refused");
    std::string refused;
    std::thread client([&] { refused = Client("127.0.0.1", "open", {target + header + "\\r\\n"}); });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Count(DebugLogText(), "Reply text refused") > before; }, 30000));
    clock_.Advance(5000);
    WakeMmscWebServer();
    client.join();
    EXPECT_EQ(refused, "404 Keep-Alive \nOPEN\n") << header;
  }
  EXPECT_EQ(calls, 1);
}

// Zeroing the record first leaves both version fields at 0, so the caller adds a user without a
// known MMS version. The authentication test later reads 0x92 back, the version byte in kSendReq.
MmscUserRecord User(const char* number, const char* alias, const char* password) {
  MmscUserRecord r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.PhoneNumber, sizeof r.PhoneNumber, "%s", number);
  std::snprintf(r.Alias, sizeof r.Alias, "%s", alias);
  std::snprintf(r.Password, sizeof r.Password, "%s", password);
  std::snprintf(r.FullName, sizeof r.FullName, "Full %s", number);
  return r;
}

TEST_F(MmscDispatchTest, MmsPdusAreAuthenticatedFirst) {
  Configure("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=127.0.0.1\r\nMSISDNHeaderDefaultCountryCode=44\r\n"
            "MSISDNHeaderAutoProvision=No\r\n");
  MmscUserRecord known = User("+447700900123", "bob", "Pw1");
  ASSERT_EQ(MMSCAddUser(&known), 1);
  // A user without a password. Logging in with an empty one must fail rather than count as a
  // match.
  MmscUserRecord empty = User("+447700900125", "", "");
  ASSERT_EQ(MMSCAddUser(&empty), 1);
  mkdir(dir_.File("VASPIN").c_str(), 0770);
  // A VASP account is a folder named after its login name or after the client's address, and its
  // VASP.INI holds its rules.
  for (const char* account : {"vasp1", "127.0.0.1", "127.0.0.2", "vasp2"}) {
    mkdir(dir_.File(std::string("VASPIN/") + account).c_str(), 0770);
  }
  // SenderAddress has to turn up as the sender in the login result. The password is matched
  // without regard to case, so the case below logs in with "vs".
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPIN/vasp1/VASP.INI"),
                                         "[VASP]\r\nPassword=Vs\r\nAllowMM1=Yes\r\nSenderAddress=1234\r\n"));
  // The right password is sent for this account, but from a loopback address that 10.* does not
  // cover, so the refusal can only come from the address rule.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPIN/vasp2/VASP.INI"),
                                         "[VASP]\r\nPassword=Vs\r\nAllowMM1=Yes\r\nAllowedAddresses=10.*\r\n"));
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPIN/127.0.0.1/VASP.INI"), "[VASP]\r\nAllowMM1=Yes\r\n"));
  // This account matches the second client's address but has a password, so the address alone must
  // not log it in.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPIN/127.0.0.2/VASP.INI"),
                                         "[VASP]\r\nPassword=x\r\nAllowMM1=Yes\r\n"));
  // The start that each successful case shares. The cases add the rest of the line, while a
  // refusal has one fixed text because all its fields are empty.
  const std::string ok = "type=80 version=92 auth=1 ";
  const std::string no = "type=80 version=92 auth=0 local=0 vasp=0 user= display= sender=";
  struct Case {
    const char* path;
    const char* source;
    std::vector<std::string> headers;
    std::string expected;
  } cases[] = {
      {"/localsystem=gw-secret?SENDER=447700900123", "127.0.0.1", {}, ok + "local=1 vasp=0 user= display=LocalSystem sender="},
      // From another machine it is an ordinary (unknown) user name.
      {"/localsystem=Gw-Secret?SENDER=447700900123", "127.0.0.2", {}, no},
      {"/", "127.0.0.1", {"X-MSISDN: 07700900123"},
       ok + "local=0 vasp=0 user=+447700900123 display=MMS user +447700900123 (bob) sender="},
      // The header decides, found or not: a listed gateway's unknown number
      // is not saved by a password.
      {"/bob=Pw1", "127.0.0.1", {"X-MSISDN: 447700900999"}, no},
      // An unlisted gateway's header is ignored; the password decides.
      {"/", "127.0.0.2", {"X-MSISDN: 447700900123"}, no},
      {"/bob=pW1", "127.0.0.2", {"X-MSISDN: 447700900999"},
       ok + "local=0 vasp=0 user=+447700900123 display=MMS user +447700900123 (bob) sender="},
      {"/+447700900123=Pw1", "127.0.0.2", {}, ok + "local=0 vasp=0 user=+447700900123 display=MMS user +447700900123 (bob) sender="},
      {"/+447700900123=Pw2", "127.0.0.2", {}, no},
      {"/+447700900125=", "127.0.0.2", {}, no},
      {"/", "127.0.0.2", {"Authorization: Basic Ym9iOlB3MQ=="},
       ok + "local=0 vasp=0 user=+447700900123 display=MMS user +447700900123 (bob) sender="},
      {"/mm1/vasp1=vs", "127.0.0.2", {}, ok + "local=0 vasp=1 user=VASP:vasp1 display=VASP user vasp1 sender=1234"},
      {"/eaif/vasp1=wrong", "127.0.0.2", {}, no},
      {"/mm1/vasp2=Vs", "127.0.0.2", {}, no},
      // By address: only an account without a password.
      {"/mm1", "127.0.0.2", {}, no},
      {"/eaif/", "127.0.0.1", {}, ok + "local=0 vasp=1 user=VASP:127.0.0.1 display=VASP user 127.0.0.1 sender="},
  };
  for (const Case& c : cases) {
    std::string out = PostPdu(c.path, kSendReq, c.source, c.headers);
    EXPECT_TRUE(Contains(out, "\r\n\r\n" + c.expected)) << c.path << " " << c.source << "\n" << out;
  }
  // The failed login is logged with its user name only.
  EXPECT_TRUE(Contains(MmscLogText(), ",MMSIN,127.0.0.2,localsystem,,User Not Defined,FAILED")) << MmscLogText();
  std::string debug = DebugLogText();
  EXPECT_TRUE(Contains(debug, "msisdnHeader auth for user +447700900123")) << debug;
  EXPECT_TRUE(Contains(debug, "msisdnHeader user +447700900999 not provisioned")) << debug;
  EXPECT_TRUE(Contains(debug, "got alias bob for +447700900123")) << debug;
  EXPECT_TRUE(Contains(debug, "VASP vasp2 not allowed from this IP address")) << debug;
  // Both spellings of the password are sent by the cases above, so both have to be absent from the
  // log.
  EXPECT_FALSE(Contains(debug, "Gw-Secret")) << debug;
  EXPECT_FALSE(Contains(debug, "gw-secret")) << debug;
  // The PDU's version is kept in the record.
  MmscUserRecord after;
  ASSERT_EQ(MMSCFindUserRecord("+447700900123", &after), 1);
  EXPECT_EQ(after.VersionMarker, 0xCE);
  EXPECT_EQ(after.MMSVersion, 0x92);
}

TEST_F(MmscDispatchTest, NumberHeaderFormsAndAutoProvisioning) {
  // Two header names are configured and only the second is sent, so the whole list has to be
  // searched. The gateway is matched by a pattern. In this format the value is an address, a comma
  // and then the number.
  Configure("MSISDNHeader=X-WAP-Network-Client-MSISDN,X-MSISDN\r\nMSISDNHeaderGateways=127.0.0.*\r\n"
            "MSISDNHeaderDefaultCountryCode=44\r\nMSISDNHeaderNokiaFormat=Yes\r\n");
  std::string out = PostPdu("/", kSendReq, "127.0.0.1", {"X-MSISDN: 10.1.2.3, 447700900123"});
  EXPECT_TRUE(Contains(out, "auth=1 local=0 vasp=0 user=+447700900123 ")) << out;
  EXPECT_TRUE(Contains(DebugLogText(), "msisdnHeader auth (auto provision) for user +447700900123"));
  MmscUserRecord made;
  ASSERT_EQ(MMSCFindUserRecord("+447700900123", &made), 1);
  // A user made from the header gets this marker in place of a password.
  EXPECT_STREQ(made.Password, "**NoLoginMarker**");
  EXPECT_EQ(made.MMSVersion, 0x92);
  // The made user cannot log in with a password, not even the marker.
  for (const char* path : {"/+447700900123=**NoLoginMarker**", "/+447700900123=x"}) {
    out = PostPdu(path, kSendReq, "127.0.0.1");
    EXPECT_TRUE(Contains(out, "auth=0")) << path << "\n" << out;
  }
  // In this format the number follows the address as hex digits of its characters: 2B is "+", 34
  // is "4", 37 is "7", and so on to +447700900123. The user exists from the first half, so this
  // login finds the record.
  Configure("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=127.0.0.1\r\nMSISDNHeaderDefaultCountryCode=44\r\n"
            "MSISDNHeaderEricssonFormat=Yes\r\n");
  out = PostPdu("/", kSendReq, "127.0.0.1", {"X-MSISDN: 10.1.2.3 2B343437373030393030313233"});
  EXPECT_TRUE(Contains(out, "auth=1 local=0 vasp=0 user=+447700900123 ")) << out;
}

TEST_F(MmscDispatchTest, APduWithoutItsTypeGoesToThePostDispatch) {
  // The content type says MMS, but without a message type the request is treated like any other
  // POST, and "/nothing" is no known page.
  std::string out = PostPdu("/nothing", kNoType);
  EXPECT_TRUE(Contains(out, "HTTP/1.0 500 Internal Error\r\n")) << out;
  EXPECT_TRUE(Contains(out, "Unknown request:  content type is unknown")) << out;
  out = PostPdu("/nothing", kTypeCutOff);
  EXPECT_TRUE(Contains(out, "HTTP/1.0 500 Internal Error\r\n")) << out;
  // The path still decides once the body has been turned down as a PDU, so the same bytes reach
  // the MM7 page.
  out = PostPdu("/mm7", kNoType);
  EXPECT_TRUE(Contains(out, "ProcessMM7Request is not available.")) << out;
  // Without a handler the PDU page names its handler.
  SetMmscPageHandler(MmscPage::MmsPdu, nullptr);
  out = PostPdu("/", kSendReq);
  EXPECT_TRUE(Contains(out, "HTTP/1.1 501 Not Implemented")) << out;
  EXPECT_TRUE(Contains(out, "ProcessMMSRequest is not available.")) << out;
}

}  // namespace
