// MMS and SMS accounting callbacks against an accounting server on loopback
// (tests/peers/accounting_peer.py): every query as Python's urllib.parse
// reads it, the refusal words of pre-authorisation replies, and the
// kept-alive connections of the pools.
#include "mmsc/delivery/mmsaccounting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

namespace {

// Sends accounting calls to a local server and compares the queries it received. The fixture
// starts the server and points both INI names at its own directory; Configure() rewrites the two
// INI files and reloads the settings, and Answering() builds a URL whose path tells the server
// what to reply, so the reply under test travels in the configured URL. After the calls, Queries()
// turns the recorded requests into name=value lines, counted from the start of the test.
std::string QueryItems(const std::string& head) {
  // Blank values are kept, so a parameter missing from an expected text was left out of the query
  // and not merely sent empty.
  return Python(
      "import sys, urllib.parse\n"
      "line = sys.stdin.read().split('\\r\\n')[0]\n"
      "target = line.split(' ')[1]\n"
      "for k, v in urllib.parse.parse_qsl(urllib.parse.urlsplit(target).query, keep_blank_values=True):\n"
      "    print(k + '=' + v)\n",
      {}, head);
}

class MmsAccountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ResetMmscCachedTexts();
    ASSERT_TRUE(peer_.Start("accounting_peer.py"));
  }
  void TearDown() override { ResetMmscCachedTexts(); }

  // Both files are replaced whole on each call, so what a call does not name is gone:
  // Configure("") removes the accounting URL of either kind.
  void Configure(const std::string& mmsc, const std::string& smsgw = "") {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\n" + mmsc));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n" + smsgw));
    ReloadMmscSettings();
  }
  // An accounting URL whose server answers text.
  std::string Answering(const std::string& encoded_text) { return peer_.Url("/reply/" + encoded_text); }

  std::vector<std::string> Queries() {
    std::vector<std::string> out;
    for (const std::string& head : peer_.Requests()) out.push_back(QueryItems(head));
    return out;
  }

  testsupport::TempDir dir_;
  testsupport::PeerScript peer_;
};

}  // namespace

TEST_F(MmsAccountingTest, PreAuthorisationRepliesAndRefusals) {
  // Letter case in the reply does not matter, and a refusal without text gets "Message rejected".
  // Text after RejectMessage= loses its leading spaces, ends at the line break, may follow a zero
  // byte, and is cut to 100 characters, as the 150 letters show.
  struct Case {
    std::string reply;  // percent-encoded
    bool allowed;
    std::string refusal;
  } cases[] = {
      {"OK", true, ""},
      {"", true, ""},
      {"preauth%3Ddeny", false, "Message rejected"},
      {"PreAuth%3DDeny%20RejectMessage%3D%20%20Over%20your%20limit%0D%0Amore", false, "Over your limit"},
      {"x%00PreAuth%3DDeny%00RejectMessage%3DNul%20inside", false, "Nul inside"},
      {"PreAuth%3DDeny%20RejectMessage%3D" + std::string(150, 'r'), false, std::string(100, 'r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Configure("MMSAccountingURL=" + Answering(c.reply) + "\r\n");
    // Starts as "x", so that an allowed call has to clear it to pass.
    char refusal[kMmsRefusalSize] = "x";
    EXPECT_EQ(MmsAccountingPreAuth("MMSSend", "+447700900001", "+447700900123/TYPE=PLMN", 1, 1234, "", nullptr,
                                   refusal, sizeof refusal),
              c.allowed);
    EXPECT_EQ(refusal, c.refusal);
  }
  std::vector<std::string> queries = Queries();
  ASSERT_EQ(queries.size(), std::size(cases));
  EXPECT_EQ(queries[0], "PreAuth=Yes\nType=MMSSend\nFrom=+447700900001\nTo=+447700900123\nMsgCount=1\nSize=1234\n");
  // Every call on the one kept-alive connection.
  EXPECT_EQ(peer_.Records("CONN").size(), 1u);
}

TEST_F(MmsAccountingTest, DeniedRecipientsAreRefusedWithoutAsking) {
  Configure("MMSAccountingURL=" + Answering("OK") + "\r\n");
  char refusal[kMmsRefusalSize];
  EXPECT_FALSE(MmsAccountingPreAuth("MMSSend", "a", "+447700900123/type=deny", 1, 0, "", nullptr, refusal,
                                    sizeof refusal));
  EXPECT_STREQ(refusal, "Unsupported recipient - +447700900123");
  // A denied address in a comma-separated list refuses the whole list without naming a number; a
  // single address, or a denied block in the list below, is named.
  EXPECT_FALSE(MmsAccountingPreAuth("MMSSend", "a", "+447700900124/TYPE=PLMN,+447700900123/TYPE=DENY", 1, 0, "",
                                    nullptr, refusal, sizeof refusal));
  EXPECT_STREQ(refusal, "Unsupported recipient");
  std::vector<std::string> blocks = {"TO:+447700900124/TYPE=PLMN", " CC:+447700900125/TYPE=DENY", "BCC:x"};
  std::vector<char*> list;
  // The pointers lead into the strings of blocks, so blocks must stay unchanged while list is
  // used.
  for (std::string& b : blocks) list.push_back(b.data());
  EXPECT_FALSE(MmsAccountingPreAuthRecipients("MMSSend", "a", list.data(), 3, 1, 0, "", nullptr, refusal,
                                              sizeof refusal));
  EXPECT_STREQ(refusal, "Unsupported recipient - +447700900125");
  EXPECT_TRUE(peer_.Requests().empty());
  // Without an accounting URL every other list is allowed.
  Configure("");
  // A count of 1 hands over just the first block; the denied one behind it is not looked at.
  EXPECT_TRUE(MmsAccountingPreAuthRecipients("MMSSend", "a", list.data(), 1, 1, 0, "", nullptr, refusal,
                                             sizeof refusal));
}

TEST_F(MmsAccountingTest, VaspSubmissionsRoutesAndExtraHeaders) {
  // The URL already has a query, so the parameters are added behind site=1. X-Missing stands only
  // in the body and X-Empty has no value, and neither is sent.
  Configure("MMSAccountingURL=" + Answering("OK") + "?site=1\r\nAccountingExtraHeaders= X-Charge , X-Missing,X-Empty\r\n"
            "AccountingKeepAlive=No\r\n");
  const char* request = "POST /mm7 HTTP/1.1\r\nHost: x\r\nX-Charge: premium&1\r\nX-Empty:\r\n\r\nbody X-Missing: no";
  std::vector<std::string> blocks = {"TO:+447700900124/TYPE=VASP:RouteA", "CC:+447700900125/TYPE=PLMN",
                                     "BCC:joe@example.com"};
  std::vector<char*> list;
  for (std::string& b : blocks) list.push_back(b.data());
  char refusal[kMmsRefusalSize];
  EXPECT_TRUE(MmsAccountingPreAuthRecipients("MMSSend", "VASP:acme", list.data(), 3, 2, 0,
                                             "Acme Sender/TYPE=PLMN", request, refusal, sizeof refusal));
  EXPECT_TRUE(MmsAccountingPreAuth("MMSEMail", "mailer@example.com", "+447700900126", 1, 0,
                                   "+447700900999/TYPE=PLMN", nullptr, refusal, sizeof refusal));
  std::vector<std::string> queries = Queries();
  ASSERT_EQ(queries.size(), 2u);
  // VASP has one place per recipient, empty where there is no route: "RouteA,,". The VASP: prefix
  // of the sender becomes VASPIN, with From taken from the sender address; without the prefix that
  // address goes out as VaspSender.
  EXPECT_EQ(queries[0],
            "site=1\nPreAuth=Yes\nType=MMSSend\nFrom=Acme Sender\nVASPIN=acme\n"
            "To=+447700900124,+447700900125,joe@example.com\nVASP=RouteA,,\nMsgCount=2\nX-Charge=premium&1\n");
  EXPECT_EQ(queries[1], "site=1\nPreAuth=Yes\nType=MMSEMail\nFrom=mailer@example.com\nVaspSender=+447700900999\n"
                        "To=+447700900126\nMsgCount=1\n");
  // With keep-alive off, the two queries use two connections.
  EXPECT_EQ(peer_.Records("CONN").size(), 2u);
}

TEST_F(MmsAccountingTest, NoAnswerRefuses) {
  // Nothing listens on this port, so the call fails, and a failed call refuses the message.
  int closed = testsupport::FreeLoopbackPort();
  Configure("MMSAccountingURL=http://127.0.0.1:" + std::to_string(closed) + "/acct\r\n");
  char refusal[kMmsRefusalSize];
  EXPECT_FALSE(MmsAccountingPreAuth("MMSSend", "a", "+447700900123", 1, 0, "", nullptr, refusal, sizeof refusal));
  EXPECT_STREQ(refusal, "Message rejected");
}

TEST_F(MmsAccountingTest, EventsAndOutboundRouteReports) {
  Configure("MMSAccountingURL=" + Answering("ignored") + "\r\nHostName=mmsc.example.com\r\n"
            "MMSAccountingEnableMMSOut=No\r\n");
  MmsAccountingMMSOut("+447700900001", "+447700900123/TYPE=VASP:R", "id1@mmsc.example.com", 10, "R");
  EXPECT_TRUE(peer_.Requests().empty());
  Configure("MMSAccountingURL=" + Answering("ignored") + "\r\nHostName=mmsc.example.com\r\n");
  MmsAccountingMMSOut("+447700900001", "+447700900123/TYPE=VASP:R", "id1@MMSC.example.com", 10, "R");
  // A size of 0, like the empty texts further down, leaves its parameter out.
  MmsAccountingMMSOutFailed("+447700900001", "+447700900123", "id2@other.example.com", 0, "R");
  MmsAccountingEvent("MMSRetrieve", "VASP:acme", "+447700900123/TYPE=PLMN", "id3", 0, "Out", "Acme/TYPE=PLMN",
                     nullptr);
  MmsAccountingEvent("MMSDeliveryReport", "+447700900001", "", "", 0, "", "", nullptr);
  std::vector<std::string> queries = Queries();
  ASSERT_EQ(queries.size(), 4u);
  EXPECT_EQ(queries[0], "Type=MMSOut\nFrom=+447700900001\nVASP=R\nTo=+447700900123\nMessageID=id1\nSize=10\n");
  EXPECT_EQ(queries[1],
            "Type=MMSOutFailed\nFrom=+447700900001\nVASP=R\nTo=+447700900123\nMessageID=id2@other.example.com\n");
  EXPECT_EQ(queries[2], "Type=MMSRetrieve\nFrom=Acme\nVASPIN=acme\nVASP=Out\nTo=+447700900123\nMessageID=id3\n");
  EXPECT_EQ(queries[3], "Type=MMSDeliveryReport\nFrom=+447700900001\n");
}

TEST_F(MmsAccountingTest, SmsAccountingForGatewayAccounts) {
  // The gateway refusal text is fixed; the server's "Own text" is not passed on.
  Configure("", "SMSAccountingURL=" + Answering("PreAuth%3DDeny%20RejectMessage%3DOwn%20text") + "\r\n");
  char refusal[kMmsRefusalSize];
  EXPECT_FALSE(MmscSmsAccountingPreAuth("SMSSend", "acct", "+447700900123,+447700900124", 2, refusal, sizeof refusal));
  EXPECT_STREQ(refusal, "Quota exceeded for account");
  Configure("", "SMSAccountingURL=" + Answering("Fine") + "\r\n");
  EXPECT_TRUE(MmscSmsAccountingPreAuth("SMSSend", "acct", "+447700900123", 1, refusal, sizeof refusal));
  MmscSmsAccountingEvent("SMSSend", "acct", "+447700900123", "m1");
  std::vector<std::string> queries = Queries();
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0], "PreAuth=Yes\nType=SMSSend\nFrom=acct\nTo=+447700900123,+447700900124\nMsgCount=2\n");
  EXPECT_EQ(queries[2], "Type=SMSSend\nFrom=acct\nTo=+447700900123\nMessageID=m1\n");
  // With no URL there is no server to ask, and the account is allowed.
  Configure("");
  EXPECT_TRUE(MmscSmsAccountingPreAuth("SMSSend", "acct", "+447700900123", 1, refusal, sizeof refusal));
}
