// The accounting callbacks against an accounting server in Python on
// loopback (tests/peers/accounting_peer.py), which answers each reply key
// and records the exact bytes of every request.
#include "gateway/core/accounting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/httpclient.h"
#include "common/lists.h"
#include "common/runtime.h"
#include "gateway/core/settings.h"
#include "gateway/core/store/linknames.h"
#include "platform/acct/oxelacct.h"
#include "tests/support/testsupport.h"

using testsupport::PeerScript;
using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

// Every byte that is not a letter or digit becomes %XX, so "=", "<", CR and LF of a wanted reply
// survive inside a URL path. "SMSCRoute=FastRoute" becomes "SMSCRoute%3DFastRoute". This is
// stricter than the encoding the requests are checked for, which leaves ".", "-" and ":" as they
// are, so it cannot serve to build expected query items. The loop variable is unsigned because
// isalnum takes no negative character values.
std::string PercentEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      // Room for "%", two digits and the NUL.
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The request line of a request head.
std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// Fixture giving each test its own directory, INI file, debug log and accounting peer. The
// accounting URL, the INI name and the connection pool belong to the process, not to the fixture,
// so TearDown must put them back or the next test would inherit them.
class Accounting : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime.Debug = true;
    // Some tests look for lines in this log, so it is opened before anything is sent.
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
    SetHttpUserAgent("Qor Test Agent 1.0");
    char section[200];
    // The second link's section name comes from the gateway's own conversion. Its RouteName is
    // what lets a reply name that link as "FastRoute".
    LinkNameToSection("HTTP - Fast", section, sizeof section);
    WriteIni(std::string("[SMSGW]\nModem1=SMPP - LinkA\nModem2=HTTP - Fast\n\n[") + section +
             "]\nRouteName=FastRoute\n");
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(peer_.Start("accounting_peer.py"));
  }
  void TearDown() override {
    // Empties the pool: each call hands over one connection, which the caller then has to close.
    // One left behind could be offered to a later test, whose peer is another process.
    int s;
    TlsSession t;
    while (GetAccountingKeepAlive(&s, &t)) close(s);
    SetAccountingSettings("", true);
    // dir_ is destroyed only after TearDown, so the INI name and the log are let go while the
    // directory object still exists.
    SMSIniSetFilename(nullptr);
    CloseDebugLog();
    Runtime.Debug = false;
  }
  // Replaces the whole file and reloads the settings, so a test that writes a shorter INI also
  // loses the links and the RouteName from SetUp. A failed ASSERT returns from this helper only;
  // the calling test would run on, marked as failed.
  void WriteIni(const std::string& text) {
    ASSERT_TRUE(WriteFileText(dir_.File("SMSGW.INI"), text));
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ReloadGatewaySettings();
  }
  std::string DebugText() {
    std::string s;
    ReadFileText(dir_.File("SMSDEBUG.LOG"), &s);
    return s;
  }
  // Base URL whose server answers reply.
  std::string ReplyUrl(const std::string& reply) { return peer_.Url("/reply/" + PercentEncode(reply)); }

  // Outcome of one pre-authorisation. The code of -1 and the "x" in each buffer are values no test
  // expects, so an output that was never written shows up as a mismatch instead of passing for an
  // empty one.
  struct PreAuthResult {
    int code = -1;
    char route[kAccountingTextSize] = "x", charge[kAccountingTextSize] = "x",
         user_data[kAccountingTextSize] = "x", refusal[kAccountingTextSize] = "x";
  };
  // Sends a fixed text message that counts as 2 and asks for a receipt; the tests vary the URL,
  // and so the answer, around it.
  PreAuthResult PreAuth(const char* recipient = "+4412345") {
    PreAuthResult r;
    r.code = SMSAccountingPreAuth("SMSSend", "alice", recipient, 2, "10.0.0.1", "+44 7700 900123", 0, 0, 0,
                                  "", "Hello world & more", 1, "", r.route, r.charge, r.user_data,
                                  r.refusal);
    return r;
  }

  TempDir dir_;
  PeerScript peer_;
};

TEST_F(Accounting, PreAuthorisationRequestCarriesTheItemsPercentEncoded) {
  SetAccountingSettings(peer_.Url("/reply/").c_str(), true);
  EXPECT_EQ(PreAuth().code, 0);  // an empty answer allows
  SetAccountingSettings(peer_.Url("/q?reply=").c_str(), true);
  // A binary message with no recipient, address or sender, and with null for all four outputs,
  // which the call has to accept.
  PreAuthResult r;
  r.code = SMSAccountingPreAuth("SMSSend", "bob", "", 1, "", "", 1, 0x7F, 0xF5, "0605040B8423F0", "C0FFEE",
                                0, "SMPP - LinkA", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(r.code, 0);

  std::vector<std::string> reqs = peer_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Blanks go as %20 and "+" as %2B. PID, DCS and the binary flag are 0 here and so do not appear.
  EXPECT_EQ(reqs[0],
            "GET /reply/?PreAuth=Yes&Type=SMSSend&From=alice&To=%2B4412345&MsgCount=2&SubmitIP=10.0.0.1"
            "&Sender=%2B44%207700%20900123&Text=Hello%20world%20%26%20more&ReceiptRequested=Yes HTTP/1.1\r\n"
            "User-Agent: Qor Test Agent 1.0\r\nAccept: */*\r\nHost: 127.0.0.1:" +
                std::to_string(peer_.Port()) + "\r\n\r\n");
  // A base URL with a query continues with "&"; absent values are left out,
  // MsgCount never.
  EXPECT_EQ(RequestLine(reqs[1]),
            "GET /q?reply=&PreAuth=Yes&Type=SMSSend&From=bob&MsgCount=1&SMSCRoute=SMPP%20-%20LinkA"
            "&Binary=1&PID=7F&DCS=F5&UDH=0605040B8423F0&Data=C0FFEE HTTP/1.1");
}

// Keys match in any case. The code is read as hex after 0x (0x5A is 90) or as decimal, and a
// denial without a usable code gives 88. RouteCharge ends at a blank ("1.50 each" gives "1.50"),
// while RejectMessage and SMSCRoute keep inner blanks and end at "<" or the line end. A refusal
// without a message gets the default text; a message in an allowing answer is dropped.
TEST_F(Accounting, ReplyKeysDecideThePreAuthorisation) {
  struct Case {
    std::string reply;
    int code;
    const char* refusal;
    const char* charge;
    const char* user_data;
    const char* route;
  } cases[] = {
      {"", 0, "", "", "", ""},
      {"SMPPErrorCode=0x5A", 90, "Quota exceeded for account", "", "", ""},
      {"smpperrorcode= 11<br>RejectMessage=No credit left<br>", 11, "No credit left", "", "", ""},
      {"SMPPErrorCode=0 PreAuth=Deny", 88, "Quota exceeded for account", "", "", ""},
      {"SMPPErrorCode=", 0, "", "", "", ""},
      {"PreAuth=Deny\r\nRejectMessage=  Blocked sender\r\n", 88, "Blocked sender", "", "", ""},
      {"PreAuth=Allow RouteCharge=1.50 each UserData=ref-7<", 0, "", "1.50", "ref-7", ""},
      {"SMSCRoute=SMPP - LinkA  \r\n", 0, "", "", "", "SMPP - LinkA"},
      {"SMSCRoute=fastroute", 0, "", "", "", "fastroute"},
      {"SMSCRoute=Nowhere", 0, "", "", "", ""},
      {"RejectMessage=ignored when allowed", 0, "", "", "", ""},
  };
  // A route is accepted if it names a link or, in any case, a RouteName, and is handed back as the
  // server spelled it: "fastroute" stays in lower case. An unknown route does not refuse the
  // message; it leaves the route empty and logs a line, checked after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetAccountingSettings(ReplyUrl(c.reply).c_str(), true);
    PreAuthResult r = PreAuth();
    EXPECT_EQ(r.code, c.code);
    EXPECT_STREQ(r.refusal, c.refusal);
    EXPECT_STREQ(r.charge, c.charge);
    EXPECT_STREQ(r.user_data, c.user_data);
    EXPECT_STREQ(r.route, c.route);
  }
  EXPECT_NE(DebugText().find("SMSAccountingPreAuth:  Unknown smscRoute=Nowhere"), std::string::npos);
}

TEST_F(Accounting, NoAnswerRefusesWith88AndNoUrlAllowsEverything) {
  // A free port is used so that the connection attempt finds no listener.
  SetAccountingSettings(("http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/").c_str(),
                        true);
  PreAuthResult down = PreAuth();
  EXPECT_EQ(down.code, 88);
  // Unlike a denial by the server, a missing answer brings no default refusal text.
  EXPECT_STREQ(down.refusal, "");
  // An error status is no answer either.
  SetAccountingSettings(peer_.Url("/error").c_str(), true);
  PreAuthResult error = PreAuth();
  EXPECT_EQ(error.code, 88);
  // Only the request to /error reached the peer. The count is still 1 at the end of the test,
  // which proves that an empty URL sends nothing.
  EXPECT_EQ(peer_.Requests().size(), 1u);
  SetAccountingSettings("", true);
  PreAuthResult off = PreAuth();
  EXPECT_EQ(off.code, 0);
  // Even with accounting off, the callback must clear the caller's route buffer.
  char route[kAccountingTextSize] = "x";
  SMSAccountingCallback("SMSSend", "a", "1", "", "", 0, 0, 0, "", "t", 0, "id", "", "", "", "", "", "", route,
                        "", "");
  EXPECT_STREQ(route, "");
  EXPECT_EQ(peer_.Requests().size(), 1u);
}

TEST_F(Accounting, RecipientsOneRequestOrOnePerRecipient) {
  StringList* recipients = nullptr;
  for (const char* r : {"+111", "  +222", "+333"}) StringListAdd(&recipients, r);
  // The path names the recipient to deny, with its two leading blanks. The joined list has those
  // blanks removed, so the single request is allowed, and only the request for the second
  // recipient alone is refused.
  SetAccountingSettings(peer_.Url("/deny/%20%20%2B222").c_str(), true);

  // One request for all, the recipients joined.
  char refusal[kAccountingTextSize];
  StringList* routes = nullptr;
  EXPECT_EQ(SMSAccountingPreAuthRecipients("SMSSend", "alice", recipients, 6, "", "", 0, 0, 0, "", "hi", 0,
                                           "", &routes, nullptr, nullptr, refusal),
            0);
  EXPECT_EQ(routes, nullptr);
  ASSERT_EQ(peer_.Requests().size(), 1u);
  EXPECT_NE(RequestLine(peer_.Requests()[0]).find("&To=%2B111%2C%2B222%2C%2B333&MsgCount=6&"), std::string::npos);

  // One per recipient: the second is refused, which ends the round.
  WriteIni("[SMSGW]\nSMSAccountingPreAuthPerRecip=Yes\n");
  StringList* charges = nullptr;
  StringList* user_data = nullptr;
  EXPECT_EQ(SMSAccountingPreAuthRecipients("SMSSend", "alice", recipients, 6, "", "", 0, 0, 0, "", "hi", 0,
                                           "", &routes, &charges, &user_data, refusal),
            88);
  EXPECT_STREQ(refusal, "Quota exceeded for account");
  // One joined request plus two single ones: "+333" is never asked about. The count of 6 is shared
  // among three recipients, giving MsgCount=2 each.
  std::vector<std::string> reqs = peer_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(RequestLine(reqs[1]).find("&To=%2B111&MsgCount=2&"), std::string::npos);
  EXPECT_NE(RequestLine(reqs[2]).find("&To=%20%20%2B222&MsgCount=2&"), std::string::npos);
  // The refused recipient gets an entry too, empty if need be, so that list positions match those
  // of the recipients.
  ASSERT_EQ(StringListCount(charges), 2u);
  EXPECT_STREQ(StringListAt(charges, 0), "0.5");
  EXPECT_STREQ(StringListAt(charges, 1), "");
  ASSERT_EQ(StringListCount(user_data), 2u);
  EXPECT_STREQ(StringListAt(user_data, 0), "u-+111");
  EXPECT_EQ(StringListCount(routes), 2u);
  // The lists filled by the call belong to the caller, who frees them like its own.
  GWfree(recipients);
  GWfree(routes);
  GWfree(charges);
  GWfree(user_data);

  // More than 100 recipients: no "To" at all.
  WriteIni("[SMSGW]\n");
  StringList* many = nullptr;
  // 101 recipients is the smallest number past the limit; the message count must still be sent.
  for (int i = 0; i < 101; ++i) StringListAdd(&many, std::to_string(1000 + i).c_str());
  EXPECT_EQ(SMSAccountingPreAuthRecipients("SMSSend", "alice", many, 101, "", "", 0, 0, 0, "", "hi", 0, "",
                                           nullptr, nullptr, nullptr, refusal),
            0);
  reqs = peer_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(RequestLine(reqs[3]).find("To="), std::string::npos);
  EXPECT_NE(RequestLine(reqs[3]).find("&MsgCount=101&"), std::string::npos);
  GWfree(many);
}

TEST_F(Accounting, EventRequestsCarryTheEventItems) {
  SetAccountingSettings(ReplyUrl("SMSCRoute=FastRoute").c_str(), true);
  char route[kAccountingTextSize] = "x";
  // UCS-2 data goes as UTF-8 text.
  SMSAccountingCallback("SMSSend", "alice", "+4412345", "10.0.0.1", "Shop", 1, 0, 8, "", "00480069", 1,
                        "MSG-1", "smsc-9", "r-1", "r-0", "SMPP - LinkA", "OK", "SMPP - LinkA", route,
                        "0.25", "ref 7");
  EXPECT_STREQ(route, "FastRoute");
  // GSM 7-bit binary data too; 8-bit data stays binary; other events take no
  // route.
  SMSAccountingCallback("SMSIN", "bob", "+1", "", "", 1, 0, 0, "", "C834", 0, "MSG-2", "", "", "", "", "", "",
                        route, "", "");
  EXPECT_STREQ(route, "");
  // The status is split at " -- ": "OK" goes out as Status and "LocalUser:carol" as SMSCName.
  SMSAccountingCallbackOut("SMSOut", "carol", "+2", "", "", 1, 0, 4, "050003010201", "0102", 0, "MSG-3",
                           "smsc-3", "", "OK -- LocalUser:carol");

  std::vector<std::string> reqs = peer_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::string base = "GET /reply/SMSCRoute%3DFastRoute?";
  // With DCS 8 the data is UCS-2: 0048 is "H" and 0069 is "i", so Text=Hi replaces Binary and
  // Data.
  EXPECT_EQ(RequestLine(reqs[0]),
            base + "Type=SMSSend&From=alice&To=%2B4412345&MessageID=MSG-1&SubmitIP=10.0.0.1&Sender=Shop"
                   "&DCS=8&Text=Hi&ReceiptRequested=Yes&SMSCRoute=SMPP%20-%20LinkA&SMSCMsgId=smsc-9"
                   "&SMSCReceiptMsgId=r-1&SMSCReceiptMsgIdOrig=r-0&SMSCName=SMPP%20-%20LinkA&Status=OK"
                   "&RouteCharge=0.25&UserData=ref%207 HTTP/1.1");
  // C834 unpacks as 7-bit characters: the low seven bits of C8 are 48, "H"; its top bit joins 34
  // shifted left by one to make 69, "i". The server named a route here as well, yet the buffer was
  // cleared.
  EXPECT_EQ(RequestLine(reqs[1]), base + "Type=SMSIN&From=bob&To=%2B1&MessageID=MSG-2&Text=Hi HTTP/1.1");
  EXPECT_EQ(RequestLine(reqs[2]),
            base + "Type=SMSOut&From=carol&To=%2B2&MessageID=MSG-3&Binary=1&DCS=4&UDH=050003010201"
                   "&Data=0102&SMSCMsgId=smsc-3&SMSCName=LocalUser:carol&Status=OK HTTP/1.1");
}

TEST_F(Accounting, ConnectionsAreKeptInThePool) {
  SetAccountingSettings(ReplyUrl("").c_str(), true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PreAuth().code, 0);
  EXPECT_EQ(peer_.Records("CONN").size(), 1u);  // one connection for all three
  // HTTP/1.1 keeps a connection open by default, so no header has to ask for it.
  for (const std::string& req : peer_.Requests()) EXPECT_EQ(req.find("Connection:"), std::string::npos);
  EXPECT_NE(DebugText().find("GetAccountingKeepAlive:  Re-using keep-alive socket"), std::string::npos);
  int s = -1;
  // Starts as 7 so that the 0 of a connection without TLS must really have been written.
  TlsSession t = 7;
  ASSERT_EQ(GetAccountingKeepAlive(&s, &t), 1);
  EXPECT_GE(s, 0);
  EXPECT_EQ(t, 0u);
  close(s);
  // Taking a connection removes it from the pool.
  EXPECT_EQ(GetAccountingKeepAlive(&s, &t), 0);

  // Without AccountingKeepAlive every request has a connection of its own.
  SetAccountingSettings(ReplyUrl("").c_str(), false);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(PreAuth().code, 0);
  // The one connection from before plus one for each of the two requests.
  EXPECT_EQ(peer_.Records("CONN").size(), 3u);
  EXPECT_NE(peer_.Requests().back().find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(GetAccountingKeepAlive(&s, &t), 0);
}

TEST_F(Accounting, PooledConnectionsTheServerClosedAreDiscarded) {
  // The test holds both ends itself, so that it can close the server side of one connection at a
  // chosen moment.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The port was left at 0 for the system to choose; this reads it back for the connects below.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(listen(listener, 4), 0);
  int client[2], server[2];
  for (int i = 0; i < 2; ++i) {
    client[i] = socket(AF_INET, SOCK_STREAM, 0);
    // The listen queue completes the connect before accept is called, so one thread can play both
    // sides.
    ASSERT_EQ(connect(client[i], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server[i] = accept(listener, nullptr, nullptr);
    SaveAccountingKeepAlive(client[i], 0);
  }
  close(server[0]);
  // A close takes time to arrive even on loopback. Once the socket is readable the pool can notice
  // the end; without this wait the test could be handed the closed connection.
  pollfd p{client[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);  // the close has arrived
  int s = -1;
  TlsSession t = 0;
  ASSERT_EQ(GetAccountingKeepAlive(&s, &t), 1);
  // The live connection comes back and the closed one has been dropped, whichever was looked at
  // first.
  EXPECT_EQ(s, client[1]);
  EXPECT_NE(DebugText().find("GetAccountingKeepAlive:  Closing keep-alive socket"), std::string::npos);
  EXPECT_EQ(GetAccountingKeepAlive(&s, &t), 0);
  // A dead connection is never pooled.
  SaveAccountingKeepAlive(client[0] = socket(AF_INET, SOCK_STREAM, 0), 0);
  EXPECT_EQ(GetAccountingKeepAlive(&s, &t), 0);
  // The pool handed this one over, so the test closes it.
  close(client[1]);
  close(server[1]);
  close(listener);
}

}  // namespace
