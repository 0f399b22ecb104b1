// The push proxy sender: URL forms and request documents as tables, and
// passes over a real OUTPPGQ folder against a Python http.server standing in
// for the gateway, whose records Python's email parser, xmllint and
// ElementTree read back.
#include "mmsc/delivery/ppgqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/pushjobfile.h"
#include "store/pushjobs.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

namespace {

// Reads a recorded request (hex) on standard input; prints the address
// value, the push id's host, the content part's headers and its bytes.
const char kReader[] =
    "import sys, email, subprocess, xml.etree.ElementTree as ET\n"
    "raw = bytes.fromhex(sys.stdin.read().strip())\n"
    "head, body = raw.split(b'\\r\\n\\r\\n', 1)\n"
    "lines = head.decode().split('\\r\\n')\n"
    "print(lines[0])\n"
    "hdrs = dict(l.split(': ', 1) for l in lines[1:])\n"
    "print('Host=' + hdrs['Host'])\n"
    "print('Auth=' + hdrs.get('Authorization', 'none'))\n"
    "assert int(hdrs['Content-Length']) == len(body)\n"
    "msg = email.message_from_bytes(b'Content-Type: ' + hdrs['Content-Type'].encode() + b'\\r\\n\\r\\n' + body)\n"
    "print(msg.get_content_type(), msg.get_param('type'))\n"
    "control, content = msg.get_payload()\n"
    "doc = control.get_payload(decode=True)\n"
    "subprocess.run(['xmllint', '--noout', '--nonet', '-'], input=doc, check=True)\n"
    "root = ET.fromstring(doc)\n"
    "print('address=' + root.find('push-message/address').get('address-value'))\n"
    "print('id-host=' + root.find('push-message').get('push-id').split('@', 1)[1])\n"
    "print('type=' + content.get_content_type())\n"
    "print('app=' + str(content.get('X-Wap-Application-id')))\n"
    "print('data=' + content.get_payload(decode=True).hex())\n";

}  // namespace

// An address with no scheme counts as plain http, the scheme is matched in either case, and port 0
// means the default just as an absent port does: 80 for http, 443 for https. Path is kept without
// its leading slash but with its query, so "/a/b?c \r\n" must come out as "a/b?c" once the
// trailing blank and line end are cut. Another scheme or an empty host is refused.
TEST(PapRequest, URLForms) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    unsigned port;
    const char* path;
  } cases[] = {
      {"ppg.example:9000/pap", true, false, "ppg.example", 9000, "pap"},
      {"http://ppg.example", true, false, "ppg.example", 80, ""},
      {"HTTP://ppg.example:0/a/b?c \r\n", true, false, "ppg.example", 80, "a/b?c"},
      {"https://ppg.example/pap", true, true, "ppg.example", 443, "pap"},
      {"ftp://ppg.example/pap", false, false, "", 0, ""},
      {"http:///pap", false, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    PapTarget t;
    ASSERT_EQ(ParsePapURL(c.url, &t), c.ok);
    // A refused URL is checked by its result alone, and nothing is asserted about what t holds
    // then.
    if (!c.ok) continue;
    EXPECT_EQ(t.Tls, c.tls);
    EXPECT_EQ(t.Host, c.host);
    EXPECT_EQ(t.Port, c.port);
    EXPECT_EQ(t.Path, c.path);
  }
}

// The application id is matched in either case: the MMS one is sent as the number 4, another one
// as its own text, and an empty one gives no header at all, which the reader prints as None. The
// domain, when set, follows the address after "@".
TEST(PapRequest, DocumentAndHeaderReadBack) {
  struct Case {
    const char* domain;
    const char* app;
    const char* address;
    const char* app_line;
  } cases[] = {
      {"", "X-WAP-APPLICATION:MMS.UA", "WAPPUSH=+4470000&lt;x/TYPE=PLMN", "app=4"},
      {"ppg&co.example", "x-wap-application:wml.ua", "WAPPUSH=+4470000&lt;x/TYPE=PLMN@ppg&co.example",
       "app=x-wap-application:wml.ua"},
      {"", "", "WAPPUSH=+4470000&lt;x/TYPE=PLMN", "app=None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    PapTarget t;
    ASSERT_TRUE(ParsePapURL("ppg.example:9000/pap", &t));
    PapSettings s{"mmsc.example.com", c.domain, "user", "secret"};
    PapRequest r = BuildPapRequest(t, s, 0xABCD0123, "+4470000<x", "application/vnd.wap.mms-message", c.app,
                                   "8C8298410D");
    // The request goes through an independent parser, so the test fails if Content-Length does not
    // match the body or if the control document is not well formed. The raw "<" in the phone
    // number and the "&" in the second domain both have to be escaped for xmllint to accept them.
    std::string out = Python(kReader, {}, Hex(r.Header + r.Body));
    std::string address = c.address;
    // ElementTree shows the escaped text unescaped.
    for (size_t at; (at = address.find("&lt;")) != std::string::npos;) address.replace(at, 4, "<");
    // The push id is compared only by the part after "@", because the reader drops what comes
    // before it. The content went in as upper-case hex and Python prints the decoded bytes in
    // lower case, so equal digits mean that equal bytes were sent.
    EXPECT_EQ(out, std::string("POST /pap HTTP/1.0\nHost=ppg.example:9000\nAuth=Basic dXNlcjpzZWNyZXQ=\n") +
                       "multipart/related application/xml\naddress=" + address +
                       "\nid-host=mmsc.example.com\ntype=application/vnd.wap.mms-message\n" + c.app_line +
                       "\ndata=8c8298410d\n");
    // The header meant for the log must not carry the Basic credentials, though the one that is
    // sent does.
    EXPECT_EQ(LoggablePapHeader(r.Header).find("dXNlcjpzZWNyZXQ"), std::string::npos);
  }
}

// A status counts only as exactly three digits that do not start with zero, after the HTTP version
// and one or more blanks. So "20" at the end of a cut-off reply, "2000" and "099" all give 0, the
// same answer as for an empty reply.
TEST(PapRequest, ReplyStatus) {
  struct Case {
    const char* reply;
    unsigned status;
  } cases[] = {{"HTTP/1.1 202 Accepted\r\n", 202}, {"HTTP/1.0   400 Bad\r\n", 400}, {"garbage\r\n", 0},
               {"HTTP/1.1 20", 0},                 {"", 0},                          {"HTTP/1.1 2000 x", 0},
               {"  055", 0},                       {"HTTP/1.1 099 x", 0}};
  for (const Case& c : cases) EXPECT_EQ(PapReplyStatus(c.reply, strlen(c.reply)), c.status) << c.reply;
}

class PPGQueueTest : public ::testing::Test {
 protected:
  // The peer starts first because its URL is written into MMSC.INI, and the reloads come last
  // because they have to read the files just written. The path chooses how the peer answers, for
  // example "/status/400" for a refusal.
  void Begin(const std::string& path) {
    ASSERT_TRUE(peer_.Start("pap_sink.py"));
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(
        dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.example.com\r\n[WAPPPG]\r\nURL=" + peer_.Url(path) +
                                   "\r\nPushAddressDomain=ppg.example\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ReloadMmscSettings();
    ReloadStoreSettings();
  }
  // Writes one job file and gives back the path that WriteWapPushJob filled in, so a test can look
  // at the file after a pass. EXPECT is used since a gtest ASSERT cannot stand in a function that
  // returns a value.
  std::string Job(const std::string& text) {
    char path[kQueueFolderSize];
    EXPECT_TRUE(WriteWapPushJob(text, path));
    return path;
  }
  testsupport::TempDir dir_;
  testsupport::PeerScript peer_;
};

TEST_F(PPGQueueTest, AcceptedPushDeletesTheJob) {
  Begin("/pap");
  std::string job = Job(FormatWapPushJob("+4470000", "application/vnd.wap.mms-message", "x-wap-application:mms.ua",
                                         "8C8298410D"));
  // A job with its section but no values is removed by the pass without a request: the result is 1
  // and the peer saw one request, yet both files are gone.
  std::string empty = Job("[WAPPUSH]\r\n");
  EXPECT_EQ(ProcessPPGQueue(), 1);
  EXPECT_FALSE(testsupport::FileExists(job));
  EXPECT_FALSE(testsupport::FileExists(empty));
  std::vector<std::string> reqs = peer_.Records("REQ");
  ASSERT_EQ(reqs.size(), 1u);
  std::string out = Python(kReader, {}, reqs[0]);
  EXPECT_NE(out.find("POST /pap HTTP/1.0\n"), std::string::npos) << out;
  // The domain comes from PushAddressDomain in the settings written by Begin, and the job itself
  // holds only the number.
  EXPECT_NE(out.find("address=WAPPUSH=+4470000/TYPE=PLMN@ppg.example\n"), std::string::npos) << out;
  EXPECT_NE(out.find("app=4\ndata=8c8298410d\n"), std::string::npos) << out;
}

TEST_F(PPGQueueTest, RefusedPushStaysAndIsCounted) {
  Begin("/status/400");
  // This job has an empty application id, and the refusal must leave its file in place for a later
  // try.
  std::string job = Job(FormatWapPushJob("+4470000", "application/vnd.wap.mms-message", "", "00"));
  EXPECT_EQ(ProcessPPGQueue(), 0);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(job, &text));
  // The count is kept in the job file itself, so it lasts from one pass to the next.
  EXPECT_NE(text.find("RetryCount=1\r\n"), std::string::npos) << text;
  // Not due again within the minute: no second request.
  EXPECT_EQ(ProcessPPGQueue(), 0);
  // The total is still one after two passes, which shows that the second result of 0 came from
  // skipping the job and not from a second refusal.
  EXPECT_EQ(peer_.Records("REQ").size(), 1u);
}

TEST_F(PPGQueueTest, GarbageReplyIsARefusal) {
  Begin("/garbage");
  // Calls the sender directly, without a job file. The recorded request below shows that the 0
  // comes from the reply and not from a failed connection.
  EXPECT_EQ(DeliverWAPPushViaPAP("+1", "text/plain", "", "00"), 0);
  EXPECT_EQ(peer_.Records("REQ").size(), 1u);
}

// Megabytes of answer: only its status line is read.
TEST_F(PPGQueueTest, HugeReplyIsReadOnlyToItsStatus) {
  Begin("/big");
  // The result is 1 because the status line alone decides it; the rest of the answer has no part
  // in the outcome.
  EXPECT_EQ(DeliverWAPPushViaPAP("+1", "text/plain", "", "00"), 1);
}
