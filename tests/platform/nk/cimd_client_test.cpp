// The CIMD2 library's entries over loopback: against Kannel's test_cimd2
// (login, submits, alive, logout as that SMSC logs them; random bytes), and
// against the Python CIMD2 SMSC of tests/peers (answers with error codes, no
// answer, the SMSC's messages and status reports, receipts across
// connections, ten windowed submits answered out of order).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "platform/nk/oxelnk.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

constexpr char kTestCimd2[] = "/usr/lib/kannel/test/test_cimd2";

// One call of either receive callback, with the strings copied so that tests can examine them
// after the callback has returned. The plain member tells which callback it was.
struct Inbound {
  std::string link, sender, recipient, udh, data, id, extra;
  int pid, dcs, flags, binary;
  bool plain;
};

// Guards g_inbound and g_results. The callbacks take it themselves and it is not recursive, so a
// test must not hold it while calling into the library: a callback run from that call would wait
// forever.
std::mutex g_lock;
std::vector<Inbound> g_inbound;
// The outcome of one windowed submit; packet is matched with the number CIMDSubmitMessageAsync
// returned.
struct Result {
  int packet, result;
  std::string smsc_id;
};
std::vector<Result> g_results;

// A null extra is stored as an empty string. The other pointers go straight into std::string and
// must not be null.
int OnReceiveEx(const char* link, const char* sender, const char* recipient, int pid, int dcs, const char* udh,
                const char* data, int flags, int binary, const char* id, const char* extra) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_inbound.push_back({link, sender, recipient, udh, data, id, extra ? extra : "", pid, dcs, flags, binary, false});
  return 1;
}

// This form has no flags, id or extra, so they are recorded as 0 and empty.
int OnReceive(const char* link, const char* sender, const char* recipient, int pid, int dcs, const char* udh,
              const char* data, int binary) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_inbound.push_back({link, sender, recipient, udh, data, "", "", pid, dcs, 0, binary, true});
  return 1;
}

void OnResult(const char*, int, int packet, int result, const char* smsc_id) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_results.push_back({packet, result, smsc_id});
}

// True once some socket listens on the loopback port (test_cimd2 serves
// one client and ends, so a probing connection would use it up).
bool PortListening(int port) {
  std::string table;
  if (!testsupport::ReadFileText("/proc/net/tcp", &table)) return false;
  // The kernel's table shows ports as four hex digits, a listener's remote end as all zeros, and
  // state 0A for listening. Port 2775, for example, is looked for as ":0AD7 00000000:0000 0A".
  char needle[32];
  snprintf(needle, sizeof needle, ":%04X 00000000:0000 0A", port);
  return table.find(needle) != std::string::npos;
}

// Gives each test its own data folder, registered callbacks and empty records. A test starts one
// of the two servers, opens connections through Socket or Login, and lets CIMDYield bring in what
// the SMSC sends.
class CimdClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(data_.Path().c_str()), 1);
    SMSIniSetFilename(nullptr);
    // Registered anew before each test, because one test removes the extended callback and the
    // setting would otherwise carry over to the next.
    CIMDSetReceiveMessageCallback(OnReceive);
    CIMDSetReceiveMessageCallbackEx(OnReceiveEx);
    CIMDSetSubmitResultCallback(OnResult);
    // The records are globals and outlive the fixture, so what an earlier test received has to be
    // cleared here.
    std::lock_guard<std::mutex> guard(g_lock);
    g_inbound.clear();
    g_results.clear();
  }
  void TearDown() override {
    // Closes what is still listed. A test that closes a socket itself must also take it off the
    // list, or the same number would be closed twice, perhaps after it was given to something
    // else.
    for (int s : sockets_) close(s);
  }

  // test_cimd2 on a free port; true once it accepts connections.
  bool StartTestCimd2(const std::vector<std::string>& extra) {
    port_ = testsupport::FreeLoopbackPort();
    std::vector<std::string> argv = {kTestCimd2, "--port", std::to_string(port_), "--user", "foo", "--password",
                                     "bar"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!kannel_.Start(argv)) return false;
    return testsupport::WaitUntil([&] { return PortListening(port_); }, 20000);
  }

  int Socket() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockets_.push_back(s);
    return s;
  }

  // Connected and logged in to the Python SMSC; -1 on failure.
  int Login(const char* password = "secret", int* bind_result = nullptr) {
    const int s = Socket();
    if (CIMDConnect("CIMD - 127.0.0.1", s, "127.0.0.1", peer_.Port()) != 0) return -1;
    const int rc = CIMDBind("CIMD - 127.0.0.1", s, "user", password);
    // Left untouched when the connect fails, so a caller can tell that case from a refused login,
    // although both return -1.
    if (bind_result) *bind_result = rc;
    return rc == 0 ? s : -1;
  }

  // Alternates between testing the condition and letting the library work, for at most the given
  // number of tries. The condition runs with g_lock held, so it may read the records directly but
  // must not lock again.
  template <class Pred>
  bool YieldUntil(int s, Pred pred, int tries = 10) {
    for (int i = 0; i < tries; ++i) {
      {
        // The inner block ends before CIMDYield, which frees the lock for the callbacks.
        std::lock_guard<std::mutex> guard(g_lock);
        if (pred()) return true;
      }
      CIMDYield("CIMD - 127.0.0.1", s, 1);
    }
    // Tests once more, since the last yield may have brought what was awaited.
    std::lock_guard<std::mutex> guard(g_lock);
    return pred();
  }

  // Declared first and therefore destroyed last, after both process objects.
  testsupport::TempDir data_;
  testsupport::BackgroundProcess kannel_;
  testsupport::PeerScript peer_;
  int port_ = 0;
  std::vector<int> sockets_;
};

TEST_F(CimdClient, TestCimd2LogsTheLoginSubmitsAliveAndLogout) {
  ASSERT_TRUE(StartTestCimd2({"--activity", "1", "--logging", "2"}));
  const int s = Socket();
  ASSERT_EQ(CIMDConnect("CIMD - 127.0.0.1", s, "127.0.0.1", port_), 0);
  ASSERT_EQ(CIMDBind("CIMD - 127.0.0.1", s, "foo", "bar"), 0);
  EXPECT_EQ(CIMDSubmitMessage("", s, "1234", "OurMsgId=A1", "358401234", 0, 0, "", "Hello world", 0, 0), 0);
  EXPECT_EQ(CIMDSubmitMessage("", s, "Oxel", "OurMsgId=A2", "358405678", 0, 0, "", "Alpha sender", 0x02, 0), 0);
  // Binary data and the user data header are passed as hex digits. The coding 0xF5 appears in the
  // server's log as decimal 245.
  EXPECT_EQ(CIMDSubmitMessage("", s, "1234", "OurMsgId=A3", "358409999", 0, 0xF5, "050003A10201", "0102FF", 0, 1),
            0);
  EXPECT_EQ(CIMDEnquireLink("", s, "foo"), 0);
  EXPECT_EQ(CIMDLogout("", s), 0);
  // test_cimd2 serves one client; it writes its log out when it ends.
  close(s);
  sockets_.pop_back();
  kannel_.Wait(20000);
  ASSERT_NE(kannel_.Output().find("SND: Logout OK"), std::string::npos) << kannel_.Output();
  const std::string& log = kannel_.Output();
  EXPECT_NE(log.find("RCV: Login user 'foo', password 'bar'"), std::string::npos);
  EXPECT_NE(log.find("RCV: Submit to 358401234\n    From: 1234\n    Text: Hello world\n"), std::string::npos) << log;
  EXPECT_NE(log.find("RCV: Submit to 358405678\n"), std::string::npos);
  EXPECT_NE(log.find("Text: Alpha sender\n"), std::string::npos);
  EXPECT_NE(log.find("RCV: Submit to 358409999\n    From: 1234\n    Data coding: 245\n"
                     "    User data header: 050003A10201\n    Text (binary): 0102FF\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RCV: Alive?"), std::string::npos);
}

TEST_F(CimdClient, RandomBytesFromTheSmscMakeTheLinkUnusableWithoutAHang) {
  ASSERT_TRUE(StartTestCimd2({"--spew", "1"}));
  const int s = Socket();
  ASSERT_EQ(CIMDConnect("CIMD - 127.0.0.1", s, "127.0.0.1", port_), 0);
  const int rc = CIMDBind("CIMD - 127.0.0.1", s, "foo", "bar");
  // The bytes are random, so the exact error is left open; what counts is that the bind fails and
  // the link is reported as unusable afterwards.
  EXPECT_NE(rc, 0);
  EXPECT_EQ(CIMDCheckLinkStatus("", s), 0);
  EXPECT_EQ(CIMDYield("", s, 0), CIMD_RESULT_NO_CONNECTION);
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_TRUE(g_inbound.empty());
}

TEST_F(CimdClient, LoginIsRefusedWithTheSmscsCode) {
  ASSERT_TRUE(peer_.Start("cimd_smsc.py"));
  int rc = 0;
  EXPECT_EQ(Login("wrong", &rc), -1);
  // Login returns -1 for a failed connect too; the 100 shows that the connection was made and the
  // SMSC itself refused.
  EXPECT_EQ(rc, 100);
  EXPECT_STREQ(CIMDErrorText(rc), "Invalid login");
}

struct SubmitRow {
  const char* recipient;
  int expected;
  const char* text;
};

TEST_F(CimdClient, SubmitResultsFollowTheSmscsAnswers) {
  ASSERT_TRUE(peer_.Start("cimd_smsc.py", {"--nack", "358400:300", "--nack", "358401:777", "--close-on", "358402"}));
  const int s = Login();
  ASSERT_GE(s, 0);
  // Order matters: the server closes the connection on 358402, so that row has to be last. The
  // code 777 has no text of its own and shows the fallback wording.
  const SubmitRow rows[] = {
      {"358409", 0, "No error"},
      {"358400", 300, "Incorrect destination address"},
      {"358401", 777, "Unknown error 777"},
      {"358402", CIMD_RESULT_NO_ANSWER, "No answer from the SMSC in time"},
  };
  for (const SubmitRow& row : rows) {
    const int rc = CIMDSubmitMessage("", s, "1234", "", row.recipient, 0, 0, "", "Hello", 0, 0);
    EXPECT_EQ(rc, row.expected) << row.recipient;
    EXPECT_STREQ(CIMDErrorText(rc), row.text);
  }
  EXPECT_EQ(CIMDCheckLinkStatus("", s), 0);
  // Once the link is lost, even a recipient that was accepted before gets the no-connection
  // result.
  EXPECT_EQ(CIMDSubmitMessage("", s, "1234", "", "358409", 0, 0, "", "x", 0, 0), CIMD_RESULT_NO_CONNECTION);
  // Our packet numbers are odd.
  for (const std::string& frame : peer_.Records("RECV")) {
    // A frame starts like 51:001, so the packet number is the three digits from index 3. The SMSC
    // sends no messages in this test; answers to those would repeat its even numbers, as in
    // 70:004.
    const int packet = std::stoi(frame.substr(3, 3));
    EXPECT_EQ(packet % 2, 1) << frame;
  }
}

TEST_F(CimdClient, AcceptedSubmitIsKeptForItsReceipt) {
  ASSERT_TRUE(peer_.Start("cimd_smsc.py"));
  const int s = Login();
  ASSERT_GE(s, 0);
  ASSERT_EQ(CIMDSubmitMessage("", s, "1234", "BillingInfo=b; LocalUser=web; OurMsgId=XYZ", "358401234", 0, 0, "",
                              "Hi", 0x02, 0),
            0);
  char gateway_id[SMSC_GATEWAY_ID_SIZE], account[SMSC_ACCOUNT_SIZE], sender[SMSC_ADDRESS_SIZE],
      recipient[SMSC_ADDRESS_SIZE];
  // The key is the recipient and the SMSC's timestamp joined by a colon. OurMsgId comes back as
  // the gateway id and LocalUser as the account.
  ASSERT_TRUE(SMSCMessageIdGet2("CIMD", "358401234:171226000001", gateway_id, account, sender, recipient, nullptr));
  EXPECT_STREQ(gateway_id, "XYZ");
  EXPECT_STREQ(account, "web");
  bool asked = false;
  for (const std::string& frame : peer_.Records("RECV")) asked |= frame.find("|056:62|") != std::string::npos;
  EXPECT_TRUE(asked);
}

TEST_F(CimdClient, MessagesFromTheSmscReachTheCallbackAndAreAnswered) {
  ASSERT_TRUE(peer_.Start("cimd_smsc.py", {"--deliver-bad", "--deliver", "447700:358401:Hello there"}));
  const int s = Login();
  ASSERT_GE(s, 0);
  ASSERT_TRUE(YieldUntil(s, [] { return !g_inbound.empty(); }));
  // One more turn, so that a malformed message wrongly passed on could still show up before the
  // count is checked.
  CIMDYield("", s, 0);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    ASSERT_EQ(g_inbound.size(), 1u);
    const Inbound& m = g_inbound[0];
    EXPECT_FALSE(m.plain);
    EXPECT_EQ(m.sender, "447700");
    EXPECT_EQ(m.recipient, "358401");
    EXPECT_EQ(m.data, "Hello there");
    EXPECT_EQ(m.flags, 0);
    EXPECT_EQ(m.link, "CIMD - 127.0.0.1");
  }
  // The malformed message is packet 002 and gets the general error 99; the valid one is packet 004
  // and gets 70, the positive answer to a delivery.
  bool nack = false, answer = false;
  for (const std::string& frame : peer_.Records("RECV")) {
    nack |= frame.compare(0, 7, "99:002|") == 0;
    answer |= frame.compare(0, 7, "70:004|") == 0;
  }
  EXPECT_TRUE(nack);
  EXPECT_TRUE(answer);
}

TEST_F(CimdClient, WithoutTheExtendedCallbackMessagesGoToThePlainOneAndReportsWait) {
  CIMDSetReceiveMessageCallbackEx(nullptr);
  ASSERT_TRUE(peer_.Start("cimd_smsc.py", {"--deliver", "447700:358401:Plain", "--report", "358401:171226000099:4"}));
  const int s = Login();
  ASSERT_GE(s, 0);
  ASSERT_TRUE(YieldUntil(s, [] { return !g_inbound.empty(); }));
  // The report may still be unhandled when the message arrives, so the library gets another turn
  // before the sent frames are examined.
  CIMDYield("", s, 1);
  std::lock_guard<std::mutex> guard(g_lock);
  ASSERT_EQ(g_inbound.size(), 1u);
  EXPECT_TRUE(g_inbound[0].plain);
  EXPECT_EQ(g_inbound[0].data, "Plain");
  // The report was answered with an error, so that the SMSC keeps it.
  bool refused = false;
  for (const std::string& frame : peer_.Records("RECV")) refused |= frame.find("73:004|900:9|") == 0;
  EXPECT_TRUE(refused);
}

// The server sends the same report on each login. At first nothing has been submitted, so the
// SMSC's own id is passed on. The submit then receives exactly that id and is stored, so after the
// second login the report can be matched to XYZ.
TEST_F(CimdClient, StatusReportsMapToTheGatewayIdOnALaterConnection) {
  ASSERT_TRUE(peer_.Start("cimd_smsc.py", {"--report", "358401234:171226000001:4"}));
  int s = Login();
  ASSERT_GE(s, 0);
  ASSERT_TRUE(YieldUntil(s, [] { return g_inbound.size() == 1; }));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(g_inbound[0].id, "358401234:171226000001");
    EXPECT_EQ(g_inbound[0].flags, 0x0C);
    EXPECT_EQ(g_inbound[0].extra, "");
  }
  ASSERT_EQ(CIMDSubmitMessage("", s, "1234", "LocalUser=web; OurMsgId=XYZ", "358401234", 0, 0, "", "Hi", 0x02, 0),
            0);
  close(s);
  // Already closed above, so TearDown must not see it.
  sockets_.pop_back();
  s = Login();
  ASSERT_GE(s, 0);
  ASSERT_TRUE(YieldUntil(s, [] { return g_inbound.size() == 2; }));
  std::lock_guard<std::mutex> guard(g_lock);
  const Inbound& r = g_inbound[1];
  EXPECT_EQ(r.id, "XYZ");
  EXPECT_EQ(r.flags, 0x0C);
  EXPECT_EQ(r.extra, "RouteToLocalUser=web");
  // The report runs opposite to the submit: its sender is the phone the message went to, its
  // recipient the original sender.
  EXPECT_EQ(r.sender, "358401234");
  EXPECT_EQ(r.recipient, "1234");
  EXPECT_NE(r.data.find("stat:DELIVRD"), std::string::npos);
}

struct ReportRow {
  const char* status;
  int flags;
};

TEST_F(CimdClient, StatusCodesGiveTheReceiptFlags) {
  ASSERT_TRUE(peer_.Start("cimd_smsc.py", {"--report", "3584:171226000091:4", "--report", "3584:171226000092:1",
                                           "--report", "3584:171226000093:3", "--report", "3584:171226000094:2"}));
  const int s = Login();
  ASSERT_GE(s, 0);
  ASSERT_TRUE(YieldUntil(s, [] { return g_inbound.size() == 4; }));
  std::lock_guard<std::mutex> guard(g_lock);
  // In the order the reports are given to the server: status 4 gives 0x0C, status 1 gives 0x14,
  // and both 3 and 2 give 0x24.
  const int expected[] = {0x0C, 0x14, 0x24, 0x24};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g_inbound[i].flags, expected[i]) << i;
}

TEST_F(CimdClient, TenWindowedSubmitsAnsweredOutOfOrder) {
  ASSERT_TRUE(peer_.Start("cimd_smsc.py", {"--window", "10", "--nack", "35845:300"}));
  const int s = Login();
  ASSERT_GE(s, 0);
  std::vector<int> packets;
  for (int i = 0; i < 10; ++i) {
    const std::string recipient = "3584" + std::to_string(i);
    const int packet = CIMDSubmitMessageAsync("", s, "1234", "", recipient.c_str(), 0, 0, "", "x", 0, 0);
    ASSERT_GE(packet, 0);
    EXPECT_EQ(packet % 2, 1);
    packets.push_back(packet);
  }
  // Results are told apart by packet number alone, so no two open submits may share one.
  EXPECT_EQ(std::set<int>(packets.begin(), packets.end()).size(), 10u);
  ASSERT_TRUE(YieldUntil(s, [] { return g_results.size() == 10; }));
  std::lock_guard<std::mutex> guard(g_lock);
  for (size_t i = 0; i < 10; ++i) {
    // The server answers the full window backwards: the first result belongs to packets[9], the
    // last to packets[0].
    EXPECT_EQ(g_results[i].packet, packets[9 - i]);
    // Only the recipient 35845 is refused, which is submit 5 and so arrives as result 4.
    const bool refused = 9 - i == 5;
    EXPECT_EQ(g_results[i].result, refused ? 300 : 0);
    if (!refused) {
      // The id starts with the recipient: 35849 and the colon are the six characters compared for
      // the first result.
      EXPECT_EQ(g_results[i].smsc_id.substr(0, 6), "3584" + std::to_string(9 - i) + ":");
    }
  }
}

}  // namespace

namespace {

TEST_F(CimdClient, DebugModeTracesFramesWithThePasswordMasked) {
  ASSERT_TRUE(peer_.Start("cimd_smsc.py"));
  ASSERT_EQ(CIMDSetDebugMode(1), 1);
  const int s = Login();
  // Switched off before the login is checked, because a failed ASSERT leaves the test at once and
  // tracing would stay on for later tests.
  CIMDSetDebugMode(0);
  ASSERT_GE(s, 0);
  char folder[OXELACCT_PATH_SIZE] = "";
  ASSERT_TRUE(GetDebugLogDirectory(folder));
  std::string trace;
  ASSERT_TRUE(testsupport::ReadFileText(std::string(folder) + "/CIMDDEBUG.LOG", &trace));
  EXPECT_NE(trace.find("010:user\t011:******\t"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("secret"), std::string::npos);
  // 51 is the SMSC's answer to login 01, so the trace holds received frames as well as sent ones.
  EXPECT_NE(trace.find("51:001"), std::string::npos);
}

}  // namespace

namespace {

// Several link threads, each on its own connection, at once.
TEST_F(CimdClient, ThreadsOnTheirOwnConnectionsWorkAtOnce) {
  ASSERT_TRUE(peer_.Start("cimd_smsc.py"));
  std::vector<int> sockets;
  for (int i = 0; i < 4; ++i) {
    // Logins run one after another on this thread because Login appends to sockets_, which has no
    // lock.
    const int s = Login();
    ASSERT_GE(s, 0);
    sockets.push_back(s);
  }
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<int> failures(sockets.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < sockets.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string recipient = "3584" + std::to_string(t) + std::to_string(i);
        if (CIMDSubmitMessage("", sockets[t], "1234", "", recipient.c_str(), 0, 0, "", "x", 0, 0) != 0) {
          ++failures[t];
        }
        // Runs in rounds 0, 5, 10 and 15, mixing four alive checks with the twenty submits of each
        // connection.
        if (i % 5 == 0 && CIMDEnquireLink("", sockets[t], "user") != 0) ++failures[t];
      }
    });
  }
  // The counts may be read only after the join, when no thread writes them any more.
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < sockets.size(); ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
