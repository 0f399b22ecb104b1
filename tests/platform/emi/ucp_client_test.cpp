// The UCP/EMI library's entries over loopback against the Python UCP SMSC of
// tests/peers: login, submits and their negative answers, no answer, the
// SMSC's messages and notifications, receipts kept across connections, and
// ten windowed submits answered out of order.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "platform/emi/oxelemi.h"
#include "platform/paths.h"
#include "tests/platform/emi/decode_emimsg.h"
#include "tests/support/testsupport.h"

namespace {

// One call of the receive callback, copied into strings and ints, so that a test can read it after
// the library's own buffers are gone.
struct Inbound {
  std::string link, sender, recipient, udh, data, id, extra;
  int pid, dcs, flags, binary;
};

// Guards g_inbound and g_results. Both callbacks take it and it is not recursive, so a test that
// holds it must not make a library call that would run a callback: the same thread would lock it
// twice.
std::mutex g_lock;
std::vector<Inbound> g_inbound;
struct Result {
  int trn, result;
  std::string smsc_id;
};
// In the order the results came in, which the window test compares with the order of its submits.
std::vector<Result> g_results;

// Copies the call under the lock. A null link becomes "(null)", so that it can be told from an
// empty one; a null extra becomes "", so for that field the two look the same.
int OnReceive(const char* link, const char* sender, const char* recipient, int pid, int dcs, const char* udh,
              const char* data, int flags, int binary, const char* id, const char* extra) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Aggregate initialisation goes by member order: the seven strings come first and the four ints
  // last, unlike the parameters. A member added to Inbound has to be added here at the same place.
  g_inbound.push_back({link ? link : "(null)", sender, recipient, udh, data, id, extra ? extra : "", pid, dcs,
                       flags, binary});
  return 1;
}

// Keeps what identifies the submit (trn) and its outcome. smsc_id goes straight into a
// std::string, so it has to be non-null for refused and unanswered submits too.
void OnResult(int, const char*, int trn, int result, const char* smsc_id) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_results.push_back({trn, result, smsc_id});
}

// Gives each test a data directory, a peer and a list of sockets of its own. A test calls
// StartPeer first, since Connect asks the peer for its port, then drives the connection with
// yields and reads what the callbacks collected.
class UcpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(data_.Path().c_str()), 1);
    SMSIniSetFilename(nullptr);
    // The callbacks are set for the library and not per socket, so they outlast a test:
    // WithoutACallbackMessagesAreRefused ends with none set, and this puts them back.
    UCPSetReceiveMessageCallback(OnReceive);
    UCPSetSubmitResultCallback(OnResult);
    std::lock_guard<std::mutex> guard(g_lock);
    g_inbound.clear();
    g_results.clear();
  }
  // Closes each socket still listed. A test that closes one itself has to take it off the list, or
  // this would close the number again, perhaps after it was reused.
  void TearDown() override {
    for (int s : sockets_) close(s);
  }

  // The arguments choose how the peer behaves in this test, such as "--nack", "0699:24" to refuse
  // submits to 0699 with code 24.
  bool StartPeer(const std::vector<std::string>& args = {}) { return peer_.Start("ucp_smsc.py", args); }

  // A connected and logged-in socket; -1 on failure.
  int Connect(const char* password = "secret", int* bind_result = nullptr) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // Listed before the connect, so that TearDown closes it also when the connect or the login
    // fails.
    sockets_.push_back(s);
    // A failed connect leaves bind_result untouched, so the caller's starting value tells it from
    // a refused login.
    if (UCPConnect(s, "UCP - 127.0.0.1", "127.0.0.1", peer_.Port()) != 0) return -1;
    const int rc = UCPBind(s, "UCP - 127.0.0.1", "user", password);
    // Handed out here because the return value turns every login failure into -1.
    if (bind_result) *bind_result = rc;
    return rc == 0 ? s : -1;
  }

  // Yields until pred holds (at most tries seconds).
  template <class Pred>
  bool YieldUntil(int s, Pred pred, int tries = 10) {
    // With tries at 10, pred is checked up to eleven times: before each of the ten yields and once
    // after the last, so that what the last yield brought still counts.
    for (int i = 0; i < tries; ++i) {
      {
        // pred runs with g_lock held and so must not take it itself. The inner scope ends before
        // UCPYield, whose callbacks need the lock.
        std::lock_guard<std::mutex> guard(g_lock);
        if (pred()) return true;
      }
      UCPYield(s, "UCP - 127.0.0.1", 1);
    }
    std::lock_guard<std::mutex> guard(g_lock);
    return pred();
  }

  testsupport::TempDir data_;
  testsupport::PeerScript peer_;
  std::vector<int> sockets_;
};

// The peer accepts "secret", the default of Connect. With another password Connect gives -1 and rc
// holds the SMSC's own code, 7.
TEST_F(UcpClient, LoginIsRefusedWithTheSmscsCodeAndText) {
  ASSERT_TRUE(StartPeer());
  int rc = 0;
  EXPECT_EQ(Connect("wrong", &rc), -1);
  EXPECT_EQ(rc, 7);
  EXPECT_STREQ(UCPErrorText(rc), "Authentication failure");
}

TEST_F(UcpClient, ConnectToAClosedPortFails) {
  // No peer is started, so nothing should be listening on the port that was just found free.
  const int port = testsupport::FreeLoopbackPort();
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockets_.push_back(s);
  EXPECT_EQ(UCPConnect(s, "", "127.0.0.1", port), UCP_RESULT_NO_CONNECTION);
}

// The recipient picks the peer's behaviour, so one connection can go through each kind of answer.
struct SubmitRow {
  const char* recipient;
  int expected;
  const char* text;
};

TEST_F(UcpClient, SubmitResultsFollowTheSmscsAnswers) {
  // Code 24 has a text of its own; 77 has none and shows the fallback with the number in it.
  ASSERT_TRUE(StartPeer({"--nack", "0699:24", "--nack", "0698:77", "--close-on", "0697"}));
  const int s = Connect();
  ASSERT_GE(s, 0);
  // The 0697 row has to stay last: it makes the peer close the connection, and a row after it
  // would find none.
  const SubmitRow rows[] = {
      {"0612345678", 0, "No error"},
      {"0699", 24, "Message too long"},
      {"0698", 77, "Unknown error 77"},
      {"0697", UCP_RESULT_NO_ANSWER, "No answer from the SMSC in time"},
  };
  for (const SubmitRow& row : rows) {
    // This call waits for the answer and returns it: 0 when accepted, the SMSC's code when
    // refused, or one of the library's own results when no answer came.
    const int rc = UCPSubmitMessage(s, "UCP - 127.0.0.1", "1234", "", row.recipient, 0, 0, "", "Hello", 0, 0,
                                    "OurMsgId=ABC");
    EXPECT_EQ(rc, row.expected) << row.recipient;
    EXPECT_STREQ(UCPErrorText(rc), row.text);
  }
  // The SMSC closed the connection: the link reports it unusable and
  // further calls find no connection.
  EXPECT_EQ(UCPCheckLinkStatus(s, "UCP - 127.0.0.1"), 0);
  EXPECT_EQ(UCPSubmitMessage(s, "", "1234", "", "0612", 0, 0, "", "x", 0, 0, ""), UCP_RESULT_NO_CONNECTION);
  // Asked for directly: the texts of the library's negative results do not depend on a connection.
  EXPECT_STREQ(UCPErrorText(-1), "Not connected to the SMSC");
  EXPECT_STREQ(UCPErrorText(-2), "Message could not be sent to the SMSC");
}

TEST_F(UcpClient, EnquireLinkIsAnswered) {
  ASSERT_TRUE(StartPeer());
  const int s = Connect();
  ASSERT_GE(s, 0);
  EXPECT_EQ(UCPEnquireLink(s, "", "user"), 0);
  EXPECT_NE(UCPCheckLinkStatus(s, ""), 0);
  bool seen = false;
  // An enquire link travels as operation 31 with the user name as its address, so the frame is
  // looked for by those fields and not by its transaction number.
  for (const std::string& frame : peer_.Records("RECV")) seen |= frame.find("/O/31/user/0539/") != std::string::npos;
  EXPECT_TRUE(seen);
}

TEST_F(UcpClient, AcceptedSubmitIsKeptForItsReceipt) {
  ASSERT_TRUE(StartPeer());
  const int s = Connect();
  ASSERT_GE(s, 0);
  // Flag 0x02 asks for a receipt. From the last argument, OurMsgId comes back below as the gateway
  // id and LocalUser as the account.
  ASSERT_EQ(UCPSubmitMessage(s, "", "Oxel", "", "0612345678", 0, 0, "", "Hi", 0x02, 0,
                             "BillingInfo=x; LocalUser=web; OurMsgId=ABC"),
            0);
  // The peer's first SCTS.
  char gateway_id[SMSC_GATEWAY_ID_SIZE], account[SMSC_ACCOUNT_SIZE], sender[SMSC_ADDRESS_SIZE],
      recipient[SMSC_ADDRESS_SIZE];
  // The key is the recipient, a colon and the time stamp of the peer's answer. It fits the first
  // submit only, so another submit before this one would break the lookup.
  ASSERT_TRUE(SMSCMessageIdGet2("UCP", "0612345678:171226100001", gateway_id, account, sender, recipient, nullptr));
  EXPECT_STREQ(gateway_id, "ABC");
  EXPECT_STREQ(account, "web");
  EXPECT_STREQ(sender, "Oxel");
  EXPECT_STREQ(recipient, "0612345678");
}

TEST_F(UcpClient, MessagesFromTheSmscReachTheCallbackAndAreAcknowledged) {
  // The parts of the delivery are sender, recipient and text. The damaged frame is sent as well,
  // to show that it does not stop the good one.
  ASSERT_TRUE(StartPeer({"--deliver-bad", "--deliver", "447700:0612:Hello there"}));
  const int s = Connect();
  ASSERT_GE(s, 0);
  ASSERT_TRUE(YieldUntil(s, [] { return !g_inbound.empty(); }));
  // One more yield without waiting, so that a second message taken by mistake would show before
  // the count is checked.
  UCPYield(s, "", 0);
  std::lock_guard<std::mutex> guard(g_lock);
  ASSERT_EQ(g_inbound.size(), 1u);  // the frame with the bad checksum reached nothing
  const Inbound& m = g_inbound[0];
  EXPECT_EQ(m.sender, "447700");
  EXPECT_EQ(m.recipient, "0612");
  EXPECT_EQ(m.data, "Hello there");
  EXPECT_EQ(m.binary, 0);
  EXPECT_EQ(m.flags, 0);
  EXPECT_EQ(m.link, "UCP - 127.0.0.1");
  // The bad frame was answered NACK 01, the good one with a positive answer.
  bool nack = false, ack = false;
  // The flags gather over all the records, so the test does not depend on the order of the two
  // answers.
  for (const std::string& frame : peer_.Records("RECV")) {
    nack |= frame.find("/R/52/N/01/") != std::string::npos;
    // A positive answer has an empty field after the A, then the recipient and a colon, the start
    // of the message's key.
    ack |= frame.find("/R/52/A//0612:") != std::string::npos;
  }
  EXPECT_TRUE(nack);
  EXPECT_TRUE(ack);
}

TEST_F(UcpClient, NotificationsMapToTheGatewayIdOnALaterConnection) {
  // The notification comes after every login, for the key the first submit
  // will get.
  ASSERT_TRUE(StartPeer({"--notify", "0612345678:171226100001:0"}));
  int s = Connect();
  ASSERT_GE(s, 0);
  // The first notification has to be taken before the submit below: once the submit is stored, the
  // same key would be found and the unknown case would go untested.
  ASSERT_TRUE(YieldUntil(s, [] { return g_inbound.size() == 1; }));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Unknown key: the SMSC's own id, no account.
    EXPECT_EQ(g_inbound[0].id, "0612345678:171226100001");
    EXPECT_EQ(g_inbound[0].flags, 0x0C);
    EXPECT_EQ(g_inbound[0].extra, "");
  }
  // As the peer's first submit it gets the stamp 171226100001, so its key is the one in the
  // notification.
  ASSERT_EQ(UCPSubmitMessage(s, "", "1234", "", "0612345678", 0, 0, "", "Hi", 0x02, 0,
                             "LocalUser=web; OurMsgId=ABC"),
            0);
  close(s);
  // Taken off the list because it is closed already; Connect adds the new socket in its place.
  sockets_.pop_back();
  s = Connect();
  ASSERT_GE(s, 0);
  // The second login brings the same notification again, and now its key leads to ABC and web,
  // although the submit went over the first connection.
  ASSERT_TRUE(YieldUntil(s, [] { return g_inbound.size() == 2; }));
  std::lock_guard<std::mutex> guard(g_lock);
  const Inbound& r = g_inbound[1];
  EXPECT_EQ(r.id, "ABC");
  EXPECT_EQ(r.flags, 0x0C);
  EXPECT_EQ(r.extra, "RouteToLocalUser=web");
  EXPECT_EQ(r.sender, "0612345678");  // the receipt travels back
  EXPECT_EQ(r.recipient, "1234");
}

TEST_F(UcpClient, TenWindowedSubmitsAnsweredOutOfOrder) {
  // The peer holds its answers until ten submits are in, then sends them last to first.
  ASSERT_TRUE(StartPeer({"--window", "10", "--nack", "0605:24"}));
  const int s = Connect();
  ASSERT_GE(s, 0);
  std::vector<int> trns;
  // The recipients run from 0600 to 0609, so the digit at the end is the submit's index and 0605,
  // the refused one, is i = 5.
  for (int i = 0; i < 10; ++i) {
    const std::string recipient = "060" + std::to_string(i);
    const int trn = UCPSubmitMessageAsync(s, "", "1234", "", recipient.c_str(), 0, 0, "", "x", 0, 0,
                                          ("OurMsgId=M" + std::to_string(i)).c_str());
    ASSERT_GE(trn, 0);
    trns.push_back(trn);
  }
  // The numbers have to differ while all ten submits are open, since a result is matched to its
  // submit by trn.
  EXPECT_EQ(std::set<int>(trns.begin(), trns.end()).size(), 10u);
  ASSERT_TRUE(YieldUntil(s, [] { return g_results.size() == 10; }));
  std::lock_guard<std::mutex> guard(g_lock);
  for (int i = 0; i < 10; ++i) {
    // Reverse order: the last submit's answer first.
    EXPECT_EQ(g_results[static_cast<size_t>(i)].trn, trns[static_cast<size_t>(9 - i)]);
    // Result i belongs to submit 9 - i: for i = 4 that is submit 5, sent to 0605 and refused with
    // 24.
    const bool refused = 9 - i == 5;
    EXPECT_EQ(g_results[static_cast<size_t>(i)].result, refused ? 24 : 0);
    if (!refused) {
      // Five characters are the recipient and the colon, "0609:" for i = 0; the time stamp after
      // it is left unchecked.
      EXPECT_EQ(g_results[static_cast<size_t>(i)].smsc_id.substr(0, 5), "060" + std::to_string(9 - i) + ":");
    }
  }
}

TEST_F(UcpClient, WindowedSubmitsOwedWhenTheConnectionEndsComeBackAsNoAnswer) {
  // Two submits do not fill the window of five, so the first is still unanswered when the one to
  // 0699 makes the peer close.
  ASSERT_TRUE(StartPeer({"--window", "5", "--close-on", "0699"}));
  const int s = Connect();
  ASSERT_GE(s, 0);
  const int first = UCPSubmitMessageAsync(s, "", "1234", "", "0601", 0, 0, "", "x", 0, 0, "");
  const int second = UCPSubmitMessageAsync(s, "", "1234", "", "0699", 0, 0, "", "x", 0, 0, "");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Each open submit has to give a result of its own, or the gateway would wait for it without
  // end.
  ASSERT_TRUE(YieldUntil(s, [] { return g_results.size() == 2; }));
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_EQ(g_results[0].result, UCP_RESULT_NO_ANSWER);
  EXPECT_EQ(g_results[1].result, UCP_RESULT_NO_ANSWER);
  // g_lock is still held, which works because both owed results are in and this yield has no
  // callback left to run.
  EXPECT_EQ(UCPYield(s, "", 0), UCP_RESULT_NO_CONNECTION);
}

// A connection that sends 16 KB without ETX is dropped; a bad frame gets a
// NACK and reaches nothing.
TEST(UcpConnectionGuards, OverlongFrameDropsTheConnection) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // STX and 17000 letters make 17001 bytes, more than 16384, with no ETX among them.
  std::string flood = "\x02" + std::string(17000, 'A');
  // Nothing reads the other end until the loop below, so the whole flood has to fit in the
  // socket's buffer.
  ASSERT_EQ(write(pair[1], flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
  int rc = 0;
  // A yield may take only part of the flood, so up to five are made; the first result other than 0
  // ends the loop.
  for (int i = 0; i < 5 && rc == 0; ++i) rc = UCPYield(pair[0], nullptr, 0);
  EXPECT_EQ(rc, UCP_RESULT_NO_CONNECTION);
  EXPECT_EQ(UCPCheckLinkStatus(pair[0], nullptr), 0);
  close(pair[0]);
  close(pair[1]);
}

TEST(UcpConnectionGuards, BadChecksumIsAnsweredWithNack01AndDropped) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // This test runs without the fixture, so entries of earlier tests could still be there.
    g_inbound.clear();
  }
  UCPSetReceiveMessageCallback(OnReceive);
  // The literal is split after \x02 because a hex escape takes every hex digit that follows, and
  // the 05 would become part of it.
  const std::string bad = "\x02" "05/00041/O/52/0612/0600////////////////3//41/////////////00\x03";
  ASSERT_EQ(write(pair[1], bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
  // The yield returns 0: unlike the overlong frame, a bad one does not end the connection.
  EXPECT_EQ(UCPYield(pair[0], nullptr, 0), 0);
  char reply[256] = {};
  // One byte less than the zeroed buffer, so that the reply stays terminated.
  const ssize_t got = read(pair[1], reply, sizeof reply - 1);
  ASSERT_GT(got, 0);
  EXPECT_NE(std::string(reply).find("05/"), std::string::npos);
  EXPECT_NE(std::string(reply).find("/R/52/N/0"), std::string::npos);
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_TRUE(g_inbound.empty());
  close(pair[0]);
  close(pair[1]);
}

}  // namespace

namespace {

TEST_F(UcpClient, DebugModeTracesFramesWithThePasswordMasked) {
  ASSERT_TRUE(StartPeer());
  // Switched on before Connect so that the login is traced, and off again before the next check,
  // so that a failed login does not leave it on for later tests.
  ASSERT_EQ(UCPSetDebugMode(1), 1);
  const int s = Connect();
  UCPSetDebugMode(0);
  ASSERT_GE(s, 0);
  char folder[OXELACCT_PATH_SIZE] = "";
  ASSERT_TRUE(GetDebugLogDirectory(folder));
  std::string trace;
  ASSERT_TRUE(testsupport::ReadFileText(std::string(folder) + "/UCPDEBUG.LOG", &trace));
  // Twelve asterisks stand where the hex of "secret" was, six characters of two digits each.
  EXPECT_NE(trace.find("/O/60/user/6/5/1/************/"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("736563726574"), std::string::npos);  // "secret" in IRA hex
  EXPECT_NE(trace.find("/R/60/A/"), std::string::npos);
}

}  // namespace

namespace {

// Every frame the library sent in a session with each kind of traffic
// (login, submits of each kind, enquire link, answers to the SMSC's
// messages and notifications, a NACK) is read by decode_emimsg.
TEST_F(UcpClient, EveryFrameSentIsReadByDecodeEmimsg) {
  ASSERT_TRUE(StartPeer({"--receipts", "--deliver-bad", "--deliver", "447700:0612:Hello", "--nack", "0699:24"}));
  const int s = Connect();
  ASSERT_GE(s, 0);
  EXPECT_EQ(UCPSubmitMessage(s, "", "Oxel", "", "0612345678", 0, 0, "", "Text", 0x02, 0, "OurMsgId=A"), 0);
  EXPECT_EQ(UCPSubmitMessage(s, "", "+4477", "", "0612345678", 0x41, 0xF5, "050003A10201", "0102", 0, 1, ""), 0);
  EXPECT_EQ(UCPSubmitMessage(s, "", "1234", "", "0612345678", 0, 8, "", "\xC3\xA9t\xC3\xA9", 0, 0, ""), 0);
  EXPECT_EQ(UCPSubmitMessage(s, "", "1234", "", "0699", 0, 0, "", "x", 0, 0, ""), 24);
  EXPECT_EQ(UCPEnquireLink(s, "", "user"), 0);
  // The frame with the bad checksum adds nothing to g_inbound, so the count stops at two.
  ASSERT_TRUE(YieldUntil(s, [] { return g_inbound.size() == 2; }));  // the message and the receipt
  UCPYield(s, "", 0);
  // Counted because the loop alone would also pass with no records at all: 1 + 4 + 1 + 1 + 2 makes
  // the 9 expected below.
  size_t read = 0;
  for (const std::string& frame : peer_.Records("RECV")) {
    std::map<std::string, std::string> shown = DecodeEmimsg(frame);
    EXPECT_FALSE(shown.empty()) << frame;
    read += !shown.empty();
  }
  // Login, four submits, the alert, the NACK of the bad 52, the answers to
  // the 52 and the 53.
  EXPECT_GE(read, 9u);
}

}  // namespace

namespace {

// The callback is not given the socket, so the test passes it here.
int g_reentrant_socket = -1;
// 99 means that the callback has not run yet; it ends the test as a failure if it is still there.
int g_reentrant_result = 99;

// Calls back into the library on the same connection: possible only when
// no library lock is held while the callback runs.
int OnReceiveReentrant(const char*, const char*, const char*, int, int, const char*, const char*, int, int,
                       const char*, const char*) {
  g_reentrant_result = UCPEnquireLink(g_reentrant_socket, "", "user");
  return 1;
}

TEST_F(UcpClient, CallbacksMayCallTheLibraryOnTheSameConnection) {
  ASSERT_TRUE(StartPeer({"--deliver", "447700:0612:Hello"}));
  g_reentrant_socket = Connect();
  ASSERT_GE(g_reentrant_socket, 0);
  // Set only once the socket is stored, so that the callback cannot run with -1.
  UCPSetReceiveMessageCallback(OnReceiveReentrant);
  for (int i = 0; i < 10 && g_reentrant_result == 99; ++i) UCPYield(g_reentrant_socket, "", 1);
  UCPSetReceiveMessageCallback(OnReceive);
  EXPECT_EQ(g_reentrant_result, 0);
}

// Without a receive callback the SMSC's message is refused (NACK 04), so
// that it stays at the SMSC, instead of being acknowledged and lost.
TEST_F(UcpClient, WithoutACallbackMessagesAreRefused) {
  ASSERT_TRUE(StartPeer({"--deliver", "447700:0612:Hello"}));
  // Removed before the connect, so that a message sent right after the login meets no callback
  // either.
  UCPSetReceiveMessageCallback(nullptr);
  const int s = Connect();
  ASSERT_GE(s, 0);
  bool refused = false;
  for (int i = 0; i < 10 && !refused; ++i) {
    UCPYield(s, "", 1);
    for (const std::string& frame : peer_.Records("RECV")) refused |= frame.find("/R/52/N/04/") != std::string::npos;
  }
  EXPECT_TRUE(refused);
}

}  // namespace

namespace {

// A connection the SMSC opened to the gateway's receive listener: no
// connect, no login, a null link name; yields alone take its messages.
TEST(UcpAcceptedConnection, YieldsTakeMessagesWithoutALogin) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_inbound.clear();
  }
  UCPSetReceiveMessageCallback(OnReceive);
  // 52 from 447700 to 0612, SCTS 171226101010, MT 3 "Hi".
  const std::string rest = "/O/52/0612/447700/////////////171226101010////3//4869/////////////";
  char head[16];
  // The length counts everything between STX and ETX: two digits of transaction number, a slash,
  // the five digits of the length itself, the rest and the two checksum digits.
  snprintf(head, sizeof head, "09/%05zu", 2 + 1 + 5 + rest.size() + 2);
  const std::string body = head + rest;
  // The checksum is the sum of all bytes after STX up to the slash before it, cut to its low eight
  // bits and written as two uppercase hex digits.
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  char cs[3];
  snprintf(cs, sizeof cs, "%02X", sum & 0xFF);
  const std::string frame = "\x02" + body + cs + "\x03";
  ASSERT_EQ(write(pair[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  EXPECT_EQ(UCPYield(pair[0], nullptr, 0), 0);
  EXPECT_NE(UCPCheckLinkStatus(pair[0], nullptr), 0);
  char reply[256] = {};
  ASSERT_GT(read(pair[1], reply, sizeof reply - 1), 0);
  // The answer names the message by its recipient and its own time stamp, the same text the
  // callback gets as id.
  EXPECT_NE(std::string(reply).find("/R/52/A//0612:171226101010/"), std::string::npos) << reply;
  std::lock_guard<std::mutex> guard(g_lock);
  ASSERT_EQ(g_inbound.size(), 1u);
  EXPECT_EQ(g_inbound[0].link, "(null)");
  EXPECT_EQ(g_inbound[0].sender, "447700");
  EXPECT_EQ(g_inbound[0].data, "Hi");
  EXPECT_EQ(g_inbound[0].id, "0612:171226101010");
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
