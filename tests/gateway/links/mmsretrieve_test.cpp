// MMS retrieval: WAP push notifications queued per link, queue entries and
// their retry keys, the m-notifyresp-ind, and passes of the retrieval
// thread in virtual time against a Python content server on loopback.

#include "gateway/links/mmsretrieve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/sockets.h"
#include "gateway/links/inboundsms.h"
#include "gateway/encoders/mmsnotify.h"
#include "gateway/links/pushudp.h"
#include "platform/acct/oxelacct.h"
#include "platform/tls/oxeltls.h"
#include "platform/wsp/oxelwsp.h"
#include "store/binders.h"
#include "tests/gateway/links/mms_support.h"

namespace {

using testsupport::PeerScript;

// Follows an MMS notification from the raw push to the stored message. ProcessWapPushMMS turns
// push hex into an entry file under MMSINQ, and ProcessInboundMMSQueuePass works through the
// entries of one link. The tests read the outcome from the folders: an entry that is gone, kept or
// renamed to .BAD, and a header file in MMS-IN. g_started is shared by the tests and lists the
// links whose threads would have been started, so the fixture empties it each time. Tests about
// timing switch to the fake clock before their first pass.
std::vector<std::string> g_started;
// A null link is recorded as an empty name, since a std::string must not be built from a null
// pointer.
void RecordStart(const char* link) { g_started.push_back(link ? link : ""); }

// Upper-case digits, because the tests compare whole entry texts and the queue entry writes its
// Notification that way.
std::string Hex(const std::vector<uint8_t>& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}


std::vector<uint8_t> Unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  // A lone last digit is skipped here, while ParseInboundMMSQueueEntry takes one as a high half.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// An m-notification-ind with transaction id "T1" (when given), MMS version
// 1.2 and the content location.
std::vector<uint8_t> Notification(const std::string& location, bool with_tid = true) {
  // 0x8C 0x82 is the message type m-notification-ind. The transaction id is optional so that a
  // test can leave it out.
  std::vector<uint8_t> n = {0x8C, 0x82};
  if (with_tid) {
    n.push_back(0x98);
    for (char c : std::string("T1")) n.push_back(static_cast<uint8_t>(c));
    n.push_back(0);
  }
  n.push_back(0x8D);
  // Version 1.2 in one octet with the high bit set: major 1 in bits 4 to 6, minor 2 in the low
  // four bits.
  n.push_back(0x92);
  n.push_back(0x83);
  for (char c : location) n.push_back(static_cast<uint8_t>(c));
  n.push_back(0);
  return n;
}

// The connectionless push around a body: transaction id, PDU type 6, a
// header block of one octet: the well-known type of MMS messages (0xBE).
std::vector<uint8_t> Push(const std::vector<uint8_t>& body, uint8_t type = 6, uint8_t content_type = 0xBE) {
  // The PDU type and the content type are parameters so that a test can spoil one octet and leave
  // the rest of the push good.
  std::vector<uint8_t> p;
  p.reserve(4 + body.size());
  for (uint8_t b : {uint8_t{0x01}, type, uint8_t{0x01}, content_type}) p.push_back(b);
  for (uint8_t b : body) p.push_back(b);
  return p;
}

class MmsRetrieveTest : public ReceivedMmsTest {
 protected:
  // The base class comes first because it makes the data folder and configuration. The recorder
  // then replaces the thread starter, so a queued notification starts no real thread that would
  // work on the entry behind the test's back.
  void SetUp() override {
    ReceivedMmsTest::SetUp();
    g_started.clear();
    SetInboundMMSThreadStarterForTest(RecordStart);
  }
  // The recorder is taken out before the base class tears down the configuration.
  void TearDown() override {
    SetInboundMMSThreadStarterForTest(nullptr);
    ReceivedMmsTest::TearDown();
  }
  // An empty link means the main folder MMSINQ itself. Only files are listed, so the link folders
  // inside it do not count as entries.
  std::vector<std::string> Queue(const std::string& link, const char* pattern = "*.Q") const {
    return ListFolder(Data("MMSINQ/" + link).c_str(), pattern, EntryKind::Files);
  }
  std::string Entry(const std::string& link) const {
    std::vector<std::string> q = Queue(link);
    EXPECT_EQ(q.size(), 1u);
    // EXPECT does not stop the function, so an empty list must be caught here before q[0] is read.
    return q.empty() ? "" : Read(Data("MMSINQ/" + link + "/" + q[0]));
  }
  // Puts an entry for the link "Modem1" in its queue folder.
  void PutEntry(const std::string& name, const std::string& text) { Put(Data("MMSINQ/Modem1/" + name), text); }
  // "Modem1" with its MMS settings.
  void ConfigureLink(const std::string& mms_url) {
    // An empty mms_url leaves MMSURL blank, for tests that do not look at the notify response.
    Configure("[SMSGW]\r\nReceiveMMS=Yes\r\n[Modem - Modem1]\r\nMMSURL=" + mms_url + "\r\n", "[MMSC]\r\n");
  }
  std::vector<std::string> HeaderFiles() const { return ListFolder(Data("MMS-IN").c_str(), "*.hdr", EntryKind::Files); }
};

TEST_F(MmsRetrieveTest, AnEntryIsWrittenAndReadBack) {
  std::vector<uint8_t> n = Notification("http://mmsc/x");
  std::string text =
      FormatInboundMMSQueueEntry("+4477", "Modem1", n.data(), static_cast<uint32_t>(n.size()), "http://mmsc/x");
  // The plain number "+4477" gains "/TYPE=PLMN" in the entry.
  EXPECT_EQ(text, "[MMSINQ]\r\nTo=+4477/TYPE=PLMN\r\nModemName=Modem1\r\nNotification=" + Hex(n) +
                      "\r\nContentLocation=http://mmsc/x\r\n");
  // An empty recipient or link leaves its line out, and length 0 gives an empty Notification
  // although the pointer is set. Line breaks are removed from the location, so "a\r\nRetryCount=9"
  // becomes one harmless value instead of a second key.
  EXPECT_EQ(FormatInboundMMSQueueEntry("", "", n.data(), 0, "a\r\nRetryCount=9"),
            "[MMSINQ]\r\nNotification=\r\nContentLocation=aRetryCount=9\r\n");

  InboundMMSQueueEntry e;
  // The text before the section, the blanks before a key and the mixed case of key names must all
  // be tolerated. RetryCount=7 belongs to [Other] and must not replace the 3.
  ParseInboundMMSQueueEntry("junk\r\n[MMSINQ]\r\n  to=+4477/TYPE=PLMN\r\nMODEMNAME=Modem1\r\nNotification=" + Hex(n) +
                                "F\r\nContentLocation=http://mmsc/x\r\nRetryCount=3\r\nLastRetryTime=20260102030405\r\n"
                                "FirstAttemptTime=2026\r\n[Other]\r\nRetryCount=7\r\n",
                            &e);
  EXPECT_EQ(e.To, "+4477/TYPE=PLMN");
  EXPECT_EQ(e.ModemName, "Modem1");
  EXPECT_EQ(e.ContentLocation, "http://mmsc/x");
  std::vector<uint8_t> with_half = n;
  with_half.push_back(0xF0);  // a lone last digit gives its high half
  EXPECT_EQ(e.Notification, with_half);
  EXPECT_EQ(e.RetryCount, 3u);
  EXPECT_EQ(e.LastRetryTime.Year, 2026);
  EXPECT_EQ(e.LastRetryTime.Second, 5);
  EXPECT_EQ(e.FirstAttemptTime.Year, 2000);  // not 14 digits
}

TEST_F(MmsRetrieveTest, RetryKeysAreAddedOnceThenRewrittenInPlace) {
  LocalTime t1{};
  t1.Year = 2026, t1.Month = 3, t1.Day = 4, t1.Hour = 5, t1.Minute = 6, t1.Second = 7;
  LocalTime t2 = t1;
  t2.Minute = 9;
  const std::string base = "[MMSINQ]\r\nTo=1/TYPE=PLMN\r\nContentLocation=http://a/b\r\n";
  // The base text has no FirstAttemptTime, so the time of this attempt is written as both the
  // first and the last.
  std::string first = RewriteInboundMMSRetryKeys(base, 1, t1);
  EXPECT_EQ(first, base + "FirstAttemptTime=20260304050607\r\nRetryCount=1\r\nLastRetryTime=20260304050607\r\n");
  std::string second = RewriteInboundMMSRetryKeys(first, 2, t2);
  // Only the count and the last time move on, from 05:06:07 to 05:09:07. FirstAttemptTime has to
  // stay, since the day after which an entry is given up is measured from it.
  EXPECT_EQ(second, base + "FirstAttemptTime=20260304050607\r\nRetryCount=2\r\nLastRetryTime=20260304050907\r\n");
  // LF-only lines, keys in another order and a later section lose nothing.
  std::string odd = RewriteInboundMMSRetryKeys("[MMSINQ]\nRetryCount=4\nTo=9\n[X]\nK=v\n", 5, t1);
  // The old RetryCount=4 line goes and the three keys are placed at the end of [MMSINQ], before
  // [X]; placed after [X] they would belong to the wrong section. Without a FirstAttemptTime, t1
  // becomes the first attempt even though the count was already 4.
  EXPECT_EQ(odd, "[MMSINQ]\r\nTo=9\r\nFirstAttemptTime=20260304050607\r\nRetryCount=5\r\n"
                 "LastRetryTime=20260304050607\r\n[X]\r\nK=v\r\n");
  InboundMMSQueueEntry e;
  ParseInboundMMSQueueEntry(second, &e);
  EXPECT_EQ(e.RetryCount, 2u);
  EXPECT_EQ(e.ContentLocation, "http://a/b");
}

TEST_F(MmsRetrieveTest, TheNotifyResponseCopiesTheNotificationsFields) {
  std::vector<uint8_t> n = Notification("http://a/b");
  // 0x8C 0x83 is m-notifyresp-ind, followed by the copied transaction id and version. 0x95 0x81 is
  // the status retrieved, which the false argument selects, and 0x91 0x80 allows a delivery
  // report.
  EXPECT_EQ(BuildMMSNotifyResponse(n.data(), static_cast<uint32_t>(n.size()), false),
            (std::vector<uint8_t>{0x8C, 0x83, 0x98, 'T', '1', 0, 0x8D, 0x92, 0x95, 0x81, 0x91, 0x80}));
  std::vector<uint8_t> bare = {0x8C, 0x82, 0x83, 'h', 0};
  // With neither field to copy, the id becomes "unknown" and the version 0x90, which is 1.0. The
  // true argument gives status 0x82, rejected.
  EXPECT_EQ(BuildMMSNotifyResponse(bare.data(), static_cast<uint32_t>(bare.size()), true),
            (std::vector<uint8_t>{0x8C, 0x83, 0x98, 'u', 'n', 'k', 'n', 'o', 'w', 'n', 0, 0x8D, 0x90, 0x95, 0x82,
                                  0x91, 0x80}));
}

TEST_F(MmsRetrieveTest, OnlyPlainHttpLocationsAreFetched) {
  // Despite the test's name https passes too, and the scheme is matched without regard to case. An
  // empty host or a blank in it is refused. So is a line break, which would otherwise put "X: y"
  // into the HTTP request as a header of its own.
  struct Case {
    const char* location;
    bool ok;
  } cases[] = {{"http://mmsc/a?b=1", true}, {"HTTPS://mmsc:8443/x", true}, {"ftp://mmsc/x", false},
               {"http://", false},         {"http:///x", false},          {"http://a b/", false},
               {"http://a/\r\nX: y", false}, {"file:///etc/passwd", false}, {"mmsc/x", false}};
  for (const Case& c : cases) EXPECT_EQ(IsRetrievableContentLocation(c.location), c.ok) << c.location;
}

TEST_F(MmsRetrieveTest, ANotificationIsQueuedOnceForItsLink) {
  ConfigureLink("");
  std::vector<uint8_t> n = Notification("http://mmsc.example/get?id=1");
  std::string push = Hex(Push(n));
  EXPECT_EQ(ProcessWapPushMMS(push.c_str(), "+447700900001", "Modem1"), WapPushMMSOutcome::Processed);
  std::vector<std::string> q = Queue("Modem1");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].size(), 10u);  // eight hex digits and ".Q"
  EXPECT_EQ(Entry("Modem1"), "[MMSINQ]\r\nTo=+447700900001/TYPE=PLMN\r\nModemName=Modem1\r\nNotification=" + Hex(n) +
                                 "\r\nContentLocation=http://mmsc.example/get?id=1\r\n");
  // One start, under the name of the link whose folder got the entry.
  EXPECT_EQ(g_started, std::vector<std::string>{"Modem1"});
  // The same announcement again is dropped.
  EXPECT_EQ(ProcessWapPushMMS(push.c_str(), "+447700900001", "Modem1"), WapPushMMSOutcome::Processed);
  EXPECT_EQ(Queue("Modem1").size(), 1u);
  // A dropped duplicate must not start a second thread either.
  EXPECT_EQ(g_started.size(), 1u);
  // Without a link the entry goes to the main folder and no thread starts.
  std::string other = Hex(Push(Notification("http://mmsc.example/get?id=2")));
  EXPECT_EQ(ProcessWapPushMMS(other.c_str(), "", ""), WapPushMMSOutcome::Processed);
  EXPECT_EQ(Queue("").size(), 1u);
  EXPECT_EQ(g_started.size(), 1u);
}

TEST_F(MmsRetrieveTest, AtStartTheLinksWithEntriesLeftGetTheirThreads) {
  ConfigureLink("");
  PutEntry("00000001.Q", FormatInboundMMSQueueEntry("1", "Modem1", nullptr, 0, "http://mmsc/a"));
  // A folder that holds only a given-up .BAD entry needs no thread.
  Put(Data("MMSINQ/Empty/00000002.BAD"), "[MMSINQ]\r\nModemName=Empty\r\n");
  // An entry whose link name does not lead to its folder starts nothing.
  Put(Data("MMSINQ/Other/00000003.Q"), "[MMSINQ]\r\nModemName=Modem1\r\n");
  StartInboundMMSThreads();
  // The empty name is the main folder, which gets its thread although no entry lies in it. A start
  // for the misplaced entry would show up as "Other" or as a second "Modem1".
  EXPECT_EQ(g_started, (std::vector<std::string>{"", "Modem1"}));
}

TEST_F(MmsRetrieveTest, BadPushesGoToTheTwoWayStepAndNeverOverRead) {
  std::vector<uint8_t> n = Notification("http://mmsc/x");
  // Each of these spoils one thing: no content location, a location that begins with 0x05 instead
  // of text, another message type, and no message type at all.
  std::vector<uint8_t> no_location = {0x8C, 0x82, 0x98, 'T', 0};
  std::vector<uint8_t> bad_location = {0x8C, 0x82, 0x83, 0x05, 'x', 0};
  std::vector<uint8_t> other_type = {0x8C, 0x80};
  std::vector<uint8_t> no_type = {0x98, 'T', 0};
  // 0x0B is the header length 11: the ten characters of "text/plain" and the closing zero.
  std::vector<uint8_t> text_type = {0x01, 0x06, 0x0B};
  for (char c : std::string("text/plain")) text_type.push_back(static_cast<uint8_t>(c));
  text_type.push_back(0);
  text_type.push_back(0x8C);
  // In "010605BE8C82" the header length says 5 but three octets follow. In "0106FF" the length
  // octet has its continuation bit set and nothing comes after it. Both would lead a careless
  // parser past the end of the data.
  std::vector<std::string> cases = {
      "", "01", Hex(Push(n, 7)), "010605BE8C82", Hex(Push(n, 6, 0x83)), Hex(text_type), Hex(Push(no_location)),
      Hex(Push(bad_location)), Hex(Push(other_type)), Hex(Push(no_type)), "0106FF",
  };
  // Every cut of a good push.
  std::string good = Hex(Push(n));
  // A cut counts hex digits, so steps of two remove whole octets. The longest cut tried lacks the
  // location's closing zero and the character before it.
  for (size_t cut = 2; cut + 2 < good.size(); cut += 2) cases.push_back(good.substr(0, cut));
  for (const std::string& c : cases) {
    EXPECT_EQ(ProcessWapPushMMS(c.c_str(), "1", ""), WapPushMMSOutcome::NotHandled) << c;
  }
  // The pushes above name no link, so an entry made by mistake would be in the main folder.
  EXPECT_TRUE(Queue("").empty());
}

TEST_F(MmsRetrieveTest, AReportByPushIsStoredWithoutARoute) {
  std::string push = Hex(Push(Fixture("delivery_ind.mms")));
  EXPECT_EQ(ProcessWapPushMMS(push.c_str(), "+447700900001", ""), WapPushMMSOutcome::Processed);
  // No remote or local id was added for this report's message, so there is no route to send it
  // back on and it is stored as a header file.
  EXPECT_EQ(HeaderFiles().size(), 1u);
}

// A delivery report (MMS 1.2) for the message id, to the recipient.
std::vector<uint8_t> DeliveryReport(const std::string& message_id) {
  // 0x8C 0x86 is m-delivery-ind and 0x8B starts the message id. The recipient (0x97) and the
  // status (0x95) come after it, so a wrong shift when the id changes length would damage them.
  std::vector<uint8_t> r = {0x8C, 0x86, 0x8D, 0x92, 0x8B};
  for (char c : message_id) r.push_back(static_cast<uint8_t>(c));
  r.push_back(0);
  r.push_back(0x97);
  for (char c : std::string("+447700900001/TYPE=PLMN")) r.push_back(static_cast<uint8_t>(c));
  r.push_back(0);
  r.push_back(0x95);
  r.push_back(0x81);
  return r;
}

TEST(MmsReportIds, TheMessageIdIsReadAndReplacedWhateverItsLength) {
  const std::vector<uint8_t> report = DeliveryReport("remote-1");
  EXPECT_EQ(MMSReportMessageId(report.data(), report.size()), "remote-1");
  // Against the eight characters of "remote-1" these are as long, shorter and longer, so the
  // octets after the id stay, move down and move up.
  for (const std::string id : {"local-77", "L", "a-much-longer-local-message-id-0001"}) {
    std::vector<uint8_t> changed = report;
    ASSERT_TRUE(ReplaceMMSMessageId(&changed, id)) << id;
    EXPECT_EQ(MMSReportMessageId(changed.data(), changed.size()), id);
    // The fields after it are unchanged.
    EXPECT_EQ(std::vector<uint8_t>(changed.end() - 27, changed.end()),
              std::vector<uint8_t>(report.end() - 27, report.end()));
  }
  // No Message-ID, or a cut one: nothing read, nothing changed.
  std::vector<uint8_t> none = {0x8C, 0x86, 0x8D, 0x92, 0x95, 0x81};
  EXPECT_EQ(MMSReportMessageId(none.data(), none.size()), "");
  EXPECT_FALSE(ReplaceMMSMessageId(&none, "x"));
  // Eight octets end after "rem", so the id has no closing zero.
  std::vector<uint8_t> cut(report.begin(), report.begin() + 8);
  std::vector<uint8_t> before = cut;
  EXPECT_FALSE(ReplaceMMSMessageId(&cut, "x"));
  EXPECT_EQ(cut, before);
}

TEST_F(MmsRetrieveTest, AReportOfAMessageSentOnGoesBackOnItsRouteWithTheLocalId) {
  // The Oxeldb calls below need the library loaded first.
  ASSERT_NE(LoadSQLLibrary(), nullptr);
  // The report is traced in two steps: "remote-1" leads to the local id "local-77", and that leads
  // to the route "shopR". Both rows are needed.
  ASSERT_EQ(Oxeldb.sqlMMSRemoteIDAdd("remote-1", "local-77"), 1);
  ASSERT_EQ(Oxeldb.sqlMMSLocalIDAdd("local-77", "+447700900009", "shopR"), 1);
  // The route also needs its folder with a protocol in VASP.INI; without the folder the report is
  // stored in MMS-IN, as the last part of this test shows.
  Put(Data("VASPOUT/shopR/VASP.INI"), "[VASP]\r\nProtocol=MM7\r\n");
  Configure("[SMSGW]\r\nReceiveMMS=Yes\r\n", "[MMSC]\r\nVASPQDir=" + Data("VASPQR") + "\r\n");
  std::string push = Hex(Push(DeliveryReport("remote-1")));
  EXPECT_EQ(ProcessWapPushMMS(push.c_str(), "+447700900001", ""), WapPushMMSOutcome::Processed);
  std::vector<std::string> queued = ListFolder(Data("VASPQR").c_str(), "*.mms", EntryKind::Files);
  ASSERT_EQ(queued.size(), 1u);
  const std::string text = Read(Data("VASPQR/" + queued[0]));
  EXPECT_NE(text.find("local-77"), std::string::npos);
  // The sender knows its message by the local id only, so the remote id must not remain in the
  // report.
  EXPECT_EQ(text.find("remote-1"), std::string::npos);
  EXPECT_TRUE(HeaderFiles().empty());

  // A route whose folder is gone: the report is stored instead.
  ASSERT_EQ(Oxeldb.sqlMMSLocalIDAdd("local-77", "+447700900009", "gone"), 1);
  // The id now leads to "gone", for which no VASPOUT folder was made. The report must still be
  // kept, so the header files go from none to one.
  EXPECT_EQ(ProcessWapPushMMS(push.c_str(), "+447700900001", ""), WapPushMMSOutcome::Processed);
  EXPECT_EQ(HeaderFiles().size(), 1u);
}

TEST_F(MmsRetrieveTest, AnSmsInPushBecomesAQueueEntry) {
  Configure("[SMSGW]\r\nReceiveMMS=Yes\r\n", "[MMSC]\r\n");
  std::vector<uint8_t> n = Notification("http://mmsc/in");
  // The UDH holds the ports that mark a WAP push: 0x0B84 is destination port 2948 and 0x23F0
  // source port 9200. DCS 4 means 8-bit data.
  Put(Data("SMS-IN/push.in"),
      "[SMS-IN]\r\nSender=IPNotify\r\nPhoneNumber=+4477\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=" +
          Hex(Push(n)) + "\r\n");
  EXPECT_EQ(ProcessInboundFile(InboundKindMessages, "push.in"), 1);
  EXPECT_FALSE(PathIsFile(Data("SMS-IN/push.in").c_str()));
  // The SMS names no link, so its entry is in the main folder.
  EXPECT_NE(Entry("").find("ContentLocation=http://mmsc/in\r\n"), std::string::npos);
}

TEST_F(MmsRetrieveTest, ADatagramIsStoredFromAllowedSourcesOnly) {
  const uint8_t data[] = {0x01, 0x06, 0xAB};
  // The same form as the SMS file in the test above, so a datagram takes the same way through
  // SMS-IN as a push that came by SMS.
  EXPECT_EQ(FormatWAPPushPacketFile(data, 3),
            "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=0106AB\r\n");
  Configure("[SMSGW]\r\nMMSNotificationIPAllow=10.0.0.*\r\n", "[MMSC]\r\n");
  // The allow list has only 10.0.0.*, so even loopback is refused while it is set. The return
  // value 0 means nothing was stored.
  EXPECT_EQ(ProcessWAPPushPacket("127.0.0.1", data, 3), 0);
  EXPECT_EQ(ProcessWAPPushPacket("10.0.0.7", data, 3), 1);
  // Without an allow list loopback is accepted, which the socket test below needs.
  Configure("[SMSGW]\r\n", "[MMSC]\r\n");
  // Over a real socket: a datagram sent on loopback ends in SMS-IN.
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so the system picks a free one, and getsockname then reads it back
  // for the sender.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int out = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(sendto(out, data, 3, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 3);
  EXPECT_EQ(ReceiveWAPPushDatagram(sock), 1);
  close(out);
  close(sock);
  std::vector<std::string> files = ListFolder(Data("SMS-IN").c_str(), "*.in", EntryKind::Files);
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) EXPECT_NE(Read(Data("SMS-IN/" + f)).find("Data=0106AB\r\n"), std::string::npos);
}

TEST_F(MmsRetrieveTest, ARetrievedMessageIsStoredAndConfirmed) {
  UseFakeClock();
  PeerScript server;
  ASSERT_TRUE(server.Start("mms_content_server.py", {"--dir", Data("fixtures")}));
  ConfigureLink(server.Url("/notify"));
  std::vector<uint8_t> n = Notification(server.Url("/files/retrieve_conf.mms"));
  PutEntry("0000000A.Q", FormatInboundMMSQueueEntry("+4477", "Modem1", n.data(), static_cast<uint32_t>(n.size()),
                                                    server.Url("/files/retrieve_conf.mms").c_str()));
  InboundMMSPassResult r = ProcessInboundMMSQueuePass("Modem1");
  EXPECT_EQ(r.Handled, 1);
  // The pattern "*" also rules out a .BAD file, so the entry was deleted and not just renamed.
  EXPECT_TRUE(Queue("Modem1", "*").empty());
  ASSERT_EQ(HeaderFiles().size(), 1u);
  std::string hdr = Read(Data("MMS-IN/" + HeaderFiles()[0]));
  // The recipient comes from the queue entry and replaces the To fields of the message.
  EXPECT_NE(hdr.find("To: +4477"), std::string::npos) << hdr;
  // The notify response: an m-notifyresp-ind with status retrieved.
  std::vector<std::string> bodies = server.Records("BODY");
  std::vector<std::string> heads = server.Requests();
  // The order matters: the first request fetches the content and the second posts the response, so
  // index 1 is the POST in both heads and bodies.
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[1].rfind("POST /notify HTTP/1.0\r\n", 0), 0u) << heads[1];
  EXPECT_EQ(Unhex(bodies[1]), BuildMMSNotifyResponse(n.data(), static_cast<uint32_t>(n.size()), false));
}

TEST_F(MmsRetrieveTest, ARouteToAVaspIsTakenOnlyWhenTheVaspHasAProtocol) {
  UseFakeClock();
  PeerScript server;
  ASSERT_TRUE(server.Start("mms_content_server.py", {"--dir", Data("fixtures")}));
  struct Case {
    const char* vasp_ini;
    size_t queued;   // entries of the local MMSC's VASP queue
    size_t stored;   // header files in MMS-IN
  } cases[] = {{"[VASP]\r\nProtocol=MM7\r\n", 1, 0}, {"[VASP]\r\nProtocol=\r\n", 0, 1}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case has its own VASP name and queue folder, so the entry queued by the first case is
    // not counted in the second.
    std::string vasp = "shop" + std::to_string(++n);
    Put(Data("VASPOUT/" + vasp + "/VASP.INI"), c.vasp_ini);
    Configure("[SMSGW]\r\nReceiveMMS=Yes\r\n[Modem - Modem1]\r\nMMSRouting=" + vasp + "\r\n",
              "[MMSC]\r\nVASPQDir=" + Data("VASPQ" + vasp) + "\r\n");
    std::string location = server.Url("/files/retrieve_conf.mms");
    PutEntry("0000001" + std::to_string(n) + ".Q",
             FormatInboundMMSQueueEntry("+4477", "Modem1", nullptr, 0, location.c_str()));
    // MMS-IN is shared by both cases, so only the difference is compared.
    size_t stored_before = HeaderFiles().size();
    EXPECT_EQ(ProcessInboundMMSQueuePass("Modem1").Handled, 1) << vasp;
    EXPECT_EQ(ListFolder(Data("VASPQ" + vasp).c_str(), "*.mms", EntryKind::Files).size(), c.queued) << vasp;
    EXPECT_EQ(HeaderFiles().size() - stored_before, c.stored) << vasp;
    EXPECT_TRUE(Queue("Modem1").empty());
  }
}

TEST_F(MmsRetrieveTest, AnHttpsMmscUrlIsPostedToOverTls) {
  testsupport::TestCertificates certs;
  ASSERT_TRUE(certs.Error().empty() && certs.Make("local", "localhost", "DNS:localhost,IP:127.0.0.1"))
      << certs.Error();
  // The server's certificate is issued for "localhost", which is why the URL below uses that name.
  certs.TrustOnlyAuthority();
  ASSERT_NE(sslInitLib(), 0);
  TlsEntries entries{sslInitSession, sslInitSessionHost, sslFreeSession, sslSend, sslRecv, sslDataPending};
  SetTlsEntries(&entries);
  UseFakeClock();
  // Content and MMSC are separate servers, so the only request the TLS one sees is the POST.
  PeerScript content, mmsc;
  ASSERT_TRUE(content.Start("mms_content_server.py", {"--dir", Data("fixtures")}));
  ASSERT_TRUE(mmsc.Start("mms_content_server.py", {"--tls", certs.Cert("local"), certs.Key("local")}));
  ConfigureLink("https://localhost:" + std::to_string(mmsc.Port()) + "/notify");
  std::vector<uint8_t> n = Notification(content.Url("/files/retrieve_conf.mms"));
  PutEntry("0000000E.Q", FormatInboundMMSQueueEntry("+4477", "Modem1", n.data(), static_cast<uint32_t>(n.size()),
                                                    content.Url("/files/retrieve_conf.mms").c_str()));
  EXPECT_EQ(ProcessInboundMMSQueuePass("Modem1").Handled, 1);
  // Cleared while entries is still in scope, since SetTlsEntries was given the address of that
  // local variable.
  SetTlsEntries(nullptr);
  std::vector<std::string> heads = mmsc.Requests();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].rfind("POST /notify HTTP/1.0\r\n", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find("Host: localhost:" + std::to_string(mmsc.Port())), std::string::npos) << heads[0];
  EXPECT_EQ(Unhex(mmsc.Records("BODY")[0]), BuildMMSNotifyResponse(n.data(), static_cast<uint32_t>(n.size()), false));
}

TEST_F(MmsRetrieveTest, PermanentRefusalsAreGivenUpAtOnce) {
  UseFakeClock();
  PeerScript server;
  ASSERT_TRUE(server.Start("mms_content_server.py", {"--dir", Data("fixtures")}));
  ConfigureLink("");
  // A missing file, a text/plain answer in place of an MMS, and a scheme that
  // IsRetrievableContentLocation refuses.
  struct Case {
    std::string location;
  } cases[] = {{server.Url("/missing")}, {server.Url("/text")}, {"ftp://mmsc/x"}};
  int i = 0;
  for (const Case& c : cases) {
    std::string name = "0000000" + std::to_string(++i);
    PutEntry(name + ".Q", FormatInboundMMSQueueEntry("1", "Modem1", nullptr, 0, c.location.c_str()));
  }
  ProcessInboundMMSQueuePass("Modem1");
  EXPECT_TRUE(Queue("Modem1").empty());
  // One pass is enough for all three: they are renamed to .BAD and not kept for a retry.
  EXPECT_EQ(Queue("Modem1", "*.BAD").size(), 3u);
  EXPECT_TRUE(HeaderFiles().empty());
}

// Through a WAP gateway (the Python stand-in on UDP): an error answer is a
// permanent refusal, and the gateway saw the request.
TEST_F(MmsRetrieveTest, AWapGatewaysErrorAnswerGivesTheEntryUp) {
  UseFakeClock();
  PeerScript gateway;
  // "headers" answers 0x44 (Not Found) with a text/plain body.
  ASSERT_TRUE(gateway.Start("wsp_udp_gateway.py", {"--mode", "headers"}));
  // WAPGatewayIP in the link's section sends the retrieval through the gateway instead of straight
  // to the host in the location.
  Configure("[SMSGW]\r\nReceiveMMS=Yes\r\n[Modem - Modem1]\r\nWAPGatewayIP=127.0.0.1:" +
                std::to_string(gateway.Port()) + "\r\n",
            "[MMSC]\r\n");
  PutEntry("00000031.Q", FormatInboundMMSQueueEntry("+4477", "Modem1", nullptr, 0, "http://mmsc.example/m1"));
  ProcessInboundMMSQueuePass("Modem1");
  EXPECT_TRUE(Queue("Modem1").empty());
  EXPECT_EQ(Queue("Modem1", "*.BAD").size(), 1u);
  EXPECT_TRUE(HeaderFiles().empty());
  // One request and no more, as a refused entry is not tried again.
  EXPECT_EQ(gateway.Records("REQ").size(), 1u);
}

TEST_F(MmsRetrieveTest, ADeadServerIsRetriedWithSpacingAndGivenUpAfterADay) {
  FakeClock& clock = UseFakeClock();
  int port = 0;
  // Listening once and closing again gives a port number that was free a moment ago, so connecting
  // to it fails at once.
  int listener = testsupport::ListenOnLoopback(1, &port);
  ASSERT_GE(listener, 0);
  close(listener);  // nothing listens there now
  ConfigureLink("");
  std::string location = "http://127.0.0.1:" + std::to_string(port) + "/m";
  PutEntry("0000000B.Q", FormatInboundMMSQueueEntry("1", "Modem1", nullptr, 0, location.c_str()));
  // Reads the file anew on each call, because every failed attempt rewrites its retry keys.
  auto entry = [&] {
    InboundMMSQueueEntry e;
    ParseInboundMMSQueueEntry(Read(Data("MMSINQ/Modem1/0000000B.Q")), &e);
    return e;
  };
  EXPECT_EQ(ProcessInboundMMSQueuePass("Modem1").Attempted, 1);
  EXPECT_EQ(entry().RetryCount, 1u);
  const LocalTime first = entry().FirstAttemptTime;
  // The n-th retry is due n minutes after the last attempt, at most 15.
  for (uint32_t n = 1; n <= 20; ++n) {
    // For n = 3 the wait is 3 minutes: after 179 seconds nothing is attempted, one second later it
    // is, and the count becomes 4. From n = 15 on the wait stays at 15 minutes.
    uint32_t spacing = n < 15 ? n : 15;
    clock.Advance((spacing * 60 - 1) * 1000LL);
    EXPECT_EQ(ProcessInboundMMSQueuePass("Modem1").Attempted, 0) << n;
    clock.Advance(1000);
    EXPECT_EQ(ProcessInboundMMSQueuePass("Modem1").Attempted, 1) << n;
    EXPECT_EQ(entry().RetryCount, n + 1);
  }
  // The loop advanced the clock by 105 + 90 = 195 minutes, so a FirstAttemptTime rewritten on a
  // retry would show in the hour or the minute.
  EXPECT_EQ(entry().FirstAttemptTime.Minute, first.Minute);
  EXPECT_EQ(entry().FirstAttemptTime.Hour, first.Hour);
  // A day after the first failure the next due attempt is the last.
  clock.Advance(1441LL * 60 * 1000);
  // The clock has gone on by a day and one minute. The entry is still attempted once and only then
  // given up, so a server that came back in time would yet deliver.
  EXPECT_EQ(ProcessInboundMMSQueuePass("Modem1").Attempted, 1);
  EXPECT_TRUE(Queue("Modem1").empty());
  EXPECT_EQ(Queue("Modem1", "*.BAD"), std::vector<std::string>{"0000000B.BAD"});
}

TEST_F(MmsRetrieveTest, AnEntryWithoutAGoodFirstAttemptIsNeverGivenUpByAge) {
  FakeClock& clock = UseFakeClock();
  int port = 0;
  int listener = testsupport::ListenOnLoopback(1, &port);
  close(listener);
  ConfigureLink("");
  std::string location = "http://127.0.0.1:" + std::to_string(port) + "/m";
  // Neither time has 14 digits, so both are unreadable, while the retry count of 2 is good.
  PutEntry("0000000C.Q", FormatInboundMMSQueueEntry("1", "Modem1", nullptr, 0, location.c_str()) +
                             "FirstAttemptTime=x\r\nRetryCount=2\r\nLastRetryTime=x\r\n");
  clock.Advance(3LL * 24 * 60 * 60 * 1000);
  // An unreadable last time makes the entry due at once and does not block it.
  EXPECT_EQ(ProcessInboundMMSQueuePass("Modem1").Attempted, 1);
  // The parser gives an unreadable time the year 2000. Measured from that, the entry would look
  // decades old and be dropped after this one failure.
  EXPECT_EQ(Queue("Modem1").size(), 1u);
  EXPECT_TRUE(Queue("Modem1", "*.BAD").empty());
}

TEST_F(MmsRetrieveTest, AnEntryWithoutLocationIsDeleted) {
  ConfigureLink("");
  PutEntry("0000000D.Q", "[MMSINQ]\r\nModemName=Modem1\r\n");
  ProcessInboundMMSQueuePass("Modem1");
  // With nothing to fetch the entry is deleted outright; the pattern "*" shows that no .BAD file
  // is left either.
  EXPECT_TRUE(Queue("Modem1", "*").empty());
}

}  // namespace

namespace {

TEST_F(MmsRetrieveTest, AHeldModemIsGivenBackAtTheEndOfAnIdlePassOnlyWhenAsked) {
  ASSERT_NE(LoadWSPLibrary(), nullptr);
  // The library's entries are fetched by number and cast; decltype ties each pointer type to the
  // declared function, so a changed signature is carried over here.
  auto allocate = reinterpret_cast<decltype(&::ModemAllocate)>(OxelwspEntryAddress(kModemAllocate));
  auto requested = reinterpret_cast<decltype(&::ModemRequested)>(OxelwspEntryAddress(kModemRequested));
  auto release = reinterpret_cast<decltype(&::ModemRelease)>(OxelwspEntryAddress(kModemRelease));
  ASSERT_TRUE(allocate && requested && release);
  volatile int32_t stop = 0;
  InboundMMSThreadState state;
  // The test takes the modem in the thread's place, and HeldModem must name the same modem as the
  // handle.
  state.Modem = allocate("MMSTESTMODEM", 0, &stop);
  ASSERT_NE(state.Modem, nullptr);
  state.HeldModem = "MMSTESTMODEM";
  state.DialledProfile = "Internet";
  // Nobody asks: the modem stays with the thread.
  EndInboundMMSIdlePass(&state);
  EXPECT_NE(state.Modem, nullptr);
  // The modem link waits for it: the next idle pass gives it back.
  ModemHandle other = nullptr;
  // Asks for the modem while state still holds it, so it can only succeed after the idle pass has
  // released it.
  std::thread waiter([&] { other = allocate("MMSTESTMODEM", 600, &stop); });
  while (!requested(state.Modem)) std::this_thread::yield();
  // The loop above runs until the waiter's request is registered. Without it this pass could come
  // first, find nobody asking and keep the modem.
  EndInboundMMSIdlePass(&state);
  EXPECT_EQ(state.Modem, nullptr);
  // The name and the dialled profile are cleared along with the handle, so the state no longer
  // claims a modem or connection that another link now uses.
  EXPECT_TRUE(state.HeldModem.empty());
  EXPECT_TRUE(state.DialledProfile.empty());
  // The waiter writes other, so it must be joined before other is read; it also uses stop, which
  // lives in this function.
  waiter.join();
  EXPECT_NE(other, nullptr);
  // Given back so that the modem does not stay allocated after the test.
  if (other) release(other);
}

}  // namespace
