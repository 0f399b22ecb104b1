// oxelhub as an SMPP server for client accounts, driven by the scripted
// client of tests/peers (the npm "smpp" package) on loopback: binds and their
// markers, refused logins, the session limit, submits written to the queue
// (split, forced sender), queued messages delivered as deliver_sm with their
// retry record, an account deleted while bound, and the TLS port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::WaitUntil;

// A test adds its accounts first, then starts the hub, which picks smpp_port_, and then starts
// clients against that port. Results are read from three sides: the client's printed lines, the
// files under the data folder and the markers of bound sessions.
class SmppServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (started_) hub_.Stop();
  }

  // Writes the account with a script into the hub's account database. The data folder is made here
  // because the hub has not run yet; on a second account it already exists and the failed mkdir
  // does not matter. Options such as --no-smpp go to the script unchanged.
  void AddAccount(const std::string& name, const std::string& password, std::vector<std::string> options = {}) {
    mkdir(hub_.data_.c_str(), 0770);
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/gateway_files.py", "account",
                                     hub_.DataFile("OXELACCT.DB"), name, password};
    argv.insert(argv.end(), options.begin(), options.end());
    testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  void StartHub(const std::string& extra = "") {
    // A new free port for each start lets tests run without a fixed port. Extra settings go behind
    // it in the ini text, each line ended by CRLF.
    smpp_port_ = testsupport::FreeLoopbackPort();
    hub_.WriteIni("SMPPPort=" + std::to_string(smpp_port_) + "\r\n" + extra);
    ASSERT_TRUE(hub_.Start()) << hub_.process_.Output();
    started_ = true;
  }

  // A client bound with command as account/password, then the steps.
  static std::string Script(const std::string& command, const std::string& account, const std::string& password,
                            const std::string& after_bind = "[]", const std::string& more = "") {
    return R"({"bind":{"command":")" + command + R"(","system_id":")" + account + R"(","password":")" + password +
           R"("},"after_bind":)" + after_bind + more + "}";
  }
  // Here more lands inside params, next to short_message. The last character of the result closes
  // the step itself, so text inserted just before it, such as ,"count":200, becomes a setting of
  // the step and not of the message.
  static std::string Submit(const std::string& from, const std::string& to, const std::string& text,
                            const std::string& more = "") {
    return R"({"send":"submit_sm","params":{"source_addr":")" + from + R"(","destination_addr":")" + to +
           R"(","short_message":")" + text + R"(")" + more + "}}";
  }

  // Port 0 stands for smpp_port_, the plain port; the TLS test passes its own port and sets tls.
  bool StartClient(smpptest::Peer* peer, const std::string& script, int port = 0, bool tls = false) {
    std::vector<std::string> argv = {"node", testsupport::PeersDir() + "/esme.js", "--port",
                                     std::to_string(port ? port : smpp_port_), "--time-limit", "120", "--script",
                                     script};
    if (tls) argv.push_back("--tls");
    return peer->StartClient(argv);
  }

  // The message ids of the submit_sm_resp lines, in order.
  static std::vector<std::string> MessageIds(const smpptest::Peer& peer) {
    std::vector<std::string> ids;
    const std::string& out = peer.Output();
    // An id starts 6 characters after the start of "msgid=" and ends at the next space:
    // "msgid=AB12 " gives "AB12". Searching on from at + 1 finds the next one.
    for (size_t at = out.find("msgid="); at != std::string::npos; at = out.find("msgid=", at + 1)) {
      ids.push_back(out.substr(at + 6, out.find(' ', at) - at - 6));
    }
    return ids;
  }

  // A bound session has one .FLG file here, so the size of the list is the number of sessions the
  // hub holds as bound. The file goes a little after a client leaves, so tests poll for the empty
  // list.
  std::vector<std::string> Markers() const {
    return ListFolder(hub_.DataFile("SMPPData/ActiveUsers").c_str(), "*.FLG", EntryKind::Files);
  }
  std::vector<std::string> Queued(const std::string& folder) const {
    return ListFolder(hub_.DataFile(folder).c_str(), "*.req", EntryKind::Files);
  }

  // Every message counted in the account's quota file of this year.
  uint64_t QuotaCounted(const std::string& account) const {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::string bytes;
    // The file is named by the local year, and tm_year counts from 1900. Adding up all its
    // counters spares the test from knowing which one belongs to today.
    testsupport::ReadFileText(hub_.DataFile("USERS/" + account + "/" + std::to_string(local.tm_year + 1900) + ".QTA"),
                              &bytes);
    uint64_t total = 0;
    // 366 little-endian 32-bit counters.
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      uint32_t counter = 0;
      // Goes from the highest byte down, so 0A 00 00 00 becomes 10. The cast to an unsigned byte
      // is needed because a plain char of 0x80 or more may be negative and would fill the upper
      // bits with ones.
      for (int b = 3; b >= 0; --b) counter = counter << 8 | static_cast<uint8_t>(bytes[at + b]);
      total += counter;
    }
    return total;
  }

  // Bursts of submits (how many, and the milliseconds before the burst)
  // from one bind of alice, whose daily limit is 10: the first ten are
  // accepted and the rest refused, each answer in the place of its submit;
  // ten files are queued and ten counted in the quota.
  void ExpectTheDailyLimitOfTen(const std::vector<std::pair<int, int>>& bursts) {
    AddAccount("alice", "pw7");
    StartHub("DefaultMsgLimitPerDay=10\r\n");
    smpptest::Peer esme;
    std::string steps;
    int total = 0;
    for (const auto& [count, wait_ms] : bursts) {
      std::string burst = Submit("12345", "+447700900123", "quota");
      // Inserted before the closing brace of the step: the pair {10, 1000} adds
      // ,"count":10,"wait":1000 to it.
      burst.insert(burst.size() - 1,
                   ",\"count\":" + std::to_string(count) + ",\"wait\":" + std::to_string(wait_ms));
      steps += (steps.empty() ? "" : ",") + burst;
      total += count;
    }
    ASSERT_TRUE(StartClient(&esme, Script("bind_transmitter", "alice", "pw7", "[" + steps + "]")));
    ASSERT_TRUE(esme.WaitForCount("RECV submit_sm_resp", total, 60000)) << esme.Output();
    const std::string& out = esme.Output();
    size_t at = 0;
    for (int seq = 2; seq <= total + 1; ++seq) {
      // The bind used sequence number 1, so the ten accepted submits are 2 to 11 and those from 12
      // on get status 88. With 20 submits the last number is 21, with 16 it is 17.
      const std::string status = seq <= 11 ? "0" : "88";
      // The search goes on from the previous answer and never back, so an answer that came before
      // its turn is not found and the test fails. This is how the order is checked, not just the
      // number of answers.
      at = out.find("RECV submit_sm_resp id=80000004 seq=" + std::to_string(seq) + " status=" + status + " ", at);
      ASSERT_NE(at, std::string::npos) << seq << "\n" << out;
    }
    // Files and quota must agree: a refused submit may neither leave a file nor use up quota.
    EXPECT_EQ(Queued("Q/alice").size(), 10u);
    EXPECT_EQ(QuotaCounted("alice"), 10u);
  }

  HubRun hub_;
  bool started_ = false;
  int smpp_port_ = 0;
};

TEST_F(SmppServerTest, ATransmitterBindsIsMarkedSubmitsDurablyAndUnbinds) {
  AddAccount("alice", "pw7");
  StartHub();
  smpptest::Peer esme;
  // The unbind waits 500 ms so that the marker can be looked at while the session is still bound.
  // The registered_delivery of 1 is what becomes ReceiptRequested=Yes in the file.
  ASSERT_TRUE(StartClient(&esme, Script("bind_transmitter", "alice", "pw7",
                                        "[" + Submit("12345", "+447700900123", "hello", R"(,"registered_delivery":1)") +
                                            R"(,{"send":"unbind","wait":500}])")));
  ASSERT_TRUE(esme.WaitFor("RECV bind_transmitter_resp")) << esme.Output();
  EXPECT_TRUE(esme.WaitFor("RECV bind_transmitter_resp id=80000002 seq=1 status=0")) << esme.Output();
  ASSERT_TRUE(esme.WaitFor("RECV submit_sm_resp")) << esme.Output();
  std::vector<std::string> ids = MessageIds(esme);
  ASSERT_EQ(ids.size(), 1u) << esme.Output();
  // Marked while bound: address, port, S, account.
  std::vector<std::string> markers = Markers();
  ASSERT_EQ(markers.size(), 1u);
  // A result of 0 from rfind with start 0 means that the name begins with the address. The
  // client's port follows and is not known here, so the rest is checked by its ending.
  EXPECT_EQ(markers[0].rfind("127.0.0.1-", 0), 0u) << markers[0];
  EXPECT_NE(markers[0].find("-S-alice.FLG"), std::string::npos) << markers[0];
  // The answer came after the file was written whole, named by the id.
  EXPECT_EQ(hub_.Read("Q/alice/" + ids[0] + ".req"),
            "[SMS]\r\nSubmittedBy=127.0.0.1\r\nSubmitUser=alice\r\nSender=12345\r\nPhoneNumber=+447700900123\r\n"
            "Data=hello\r\npid=00\r\ndcs=00\r\nBinary=0\r\nReceiptRequested=Yes\r\n");
  ASSERT_TRUE(esme.WaitFor("CLOSED")) << esme.Output();
  EXPECT_TRUE(WaitUntil([&] { return Markers().empty(); }, 15000));
}

TEST_F(SmppServerTest, WrongPasswordAndDisabledLoginAreRefusedAfterTheDelay) {
  AddAccount("alice", "pw7");
  AddAccount("bob", "pw8", {"--no-smpp"});
  StartHub();
  struct Case {
    const char* account;
    // The cases are a password in the wrong letter case, a right password on an account with SMPP
    // turned off, and an account that does not exist. All three get the same answer, so a client
    // cannot tell the reasons apart.
    const char* password;
  } cases[] = {{"alice", "PW7"}, {"bob", "pw8"}, {"nobody", "x"}};
  for (const Case& c : cases) {
    smpptest::Peer esme;
    ASSERT_TRUE(StartClient(&esme, Script("bind_transceiver", c.account, c.password)));
    // The length of 16 is a header with no body, so a refused bind does not carry a system id. The
    // 30 seconds leave room for the hub's delay before the refusal.
    EXPECT_TRUE(esme.WaitFor("RECV bind_transceiver_resp id=80000009 seq=1 status=13 len=16", 30000))
        << c.account << "\n" << esme.Output();
    EXPECT_TRUE(Markers().empty());
  }
}

TEST_F(SmppServerTest, AFifthSessionOfAnAccountIsRefused) {
  AddAccount("alice", "pw7");
  StartHub();
  // Kept to the end of the test so that the four clients stay connected; the fifth would be let in
  // if one of them had left.
  std::vector<std::unique_ptr<smpptest::Peer>> bound;
  for (int i = 0; i < 4; ++i) {
    bound.push_back(std::make_unique<smpptest::Peer>());
    ASSERT_TRUE(StartClient(bound.back().get(), Script("bind_transceiver", "alice", "pw7")));
    ASSERT_TRUE(bound.back()->WaitFor("RECV bind_transceiver_resp id=80000009 seq=1 status=0"))
        << bound.back()->Output();
  }
  EXPECT_EQ(Markers().size(), 4u);
  smpptest::Peer fifth;
  ASSERT_TRUE(StartClient(&fifth, Script("bind_transceiver", "alice", "pw7")));
  EXPECT_TRUE(fifth.WaitFor("RECV bind_transceiver_resp id=80000009 seq=1 status=13", 30000)) << fifth.Output();
}

TEST_F(SmppServerTest, ThrottleSpeedsThirdNumberLimitsTheSessions) {
  // No such option is given in the test before this one, where four sessions are allowed; here the
  // third number, 1, takes the place of that limit.
  AddAccount("alice", "pw7", {"--throttle", "10/1/1"});
  StartHub();
  smpptest::Peer first, second;
  ASSERT_TRUE(StartClient(&first, Script("bind_transmitter", "alice", "pw7")));
  ASSERT_TRUE(first.WaitFor("RECV bind_transmitter_resp id=80000002 seq=1 status=0")) << first.Output();
  // The second client binds as a receiver while the first is a transmitter, so the limit counts
  // sessions of both kinds together.
  ASSERT_TRUE(StartClient(&second, Script("bind_receiver", "alice", "pw7")));
  EXPECT_TRUE(second.WaitFor("RECV bind_receiver_resp id=80000001 seq=1 status=13", 30000)) << second.Output();
}

TEST_F(SmppServerTest, ALongTextIsQueuedAsConcatenatedParts) {
  AddAccount("alice", "pw7");
  StartHub();
  smpptest::Peer esme;
  // One character more than the 160 septets that fit into a single SMS, so the text must be split:
  // 153 characters in the first part and 8 in the second.
  const std::string text(161, 'a');
  ASSERT_TRUE(StartClient(&esme, Script("bind_transceiver", "alice", "pw7", "[" + Submit("12345", "+447700900123", text) + "]")));
  ASSERT_TRUE(esme.WaitFor("RECV submit_sm_resp")) << esme.Output();
  EXPECT_TRUE(esme.WaitFor("status=0")) << esme.Output();
  std::vector<std::string> ids = MessageIds(esme);
  ASSERT_EQ(ids.size(), 1u);
  std::vector<std::string> files = Queued("Q/alice");
  ASSERT_EQ(files.size(), 2u);
  // The id is the first part's name; both parts carry one reference.
  std::string first = hub_.Read("Q/alice/" + ids[0] + ".req");
  ASSERT_FALSE(first.empty()) << ids[0];
  size_t at = first.find("UDH=050003");
  ASSERT_NE(at, std::string::npos) << first;
  // "UDH=050003" is 10 characters, and the two hex digits after it are the reference, which is not
  // known beforehand. The next four, "0201", say two parts, part one; the second file must have
  // the same reference and "0202".
  const std::string ref = first.substr(at + 10, 2);
  EXPECT_EQ(first.substr(at + 12, 4), "0201") << first;
  EXPECT_NE(first.find("\r\ndcs=00\r\nBinary=1\r\n"), std::string::npos) << first;
  std::string second;
  // The answer names one id for two files, so the second part is found as the file that is not the
  // first.
  for (const std::string& f : files) {
    if (f != ids[0] + ".req") second = hub_.Read("Q/alice/" + f);
  }
  EXPECT_NE(second.find("UDH=050003" + ref + "0202\r\n"), std::string::npos) << second;
  // Behind a 6-octet header one fill bit aligns the septets: 153 septets
  // make 134 octets, the last 8 septets 8 octets.
  auto data_length = [](const std::string& file) {
    size_t d = file.find("Data=");
    return file.find("\r\n", d) - d - 5;
  };
  EXPECT_EQ(data_length(first), 268u) << first;
  EXPECT_EQ(data_length(second), 16u) << second;
}

TEST_F(SmppServerTest, SubmitsSentTogetherAreAnsweredInOrderEachOnceItsFileIsQueued) {
  AddAccount("alice", "pw7");
  StartHub();
  smpptest::Peer esme;
  std::string burst = Submit("12345", "+447700900123", "burst");
  // One step with a count of 200 sends the submits together, so that the hub has many of them
  // unanswered at once.
  burst.insert(burst.size() - 1, R"(,"count":200)");
  ASSERT_TRUE(StartClient(&esme, Script("bind_transmitter", "alice", "pw7", "[" + burst + "]")));
  ASSERT_TRUE(esme.WaitForCount("RECV submit_sm_resp", 200, 60000)) << esme.Output();
  std::vector<std::string> ids = MessageIds(esme);
  ASSERT_EQ(ids.size(), 200u);
  // In the order of the submits (sequence 2 on), every one accepted with the
  // name of a queued file, no two alike.
  const std::string& out = esme.Output();
  size_t at = 0;
  for (int seq = 2; seq <= 201; ++seq) {
    at = out.find("RECV submit_sm_resp id=80000004 seq=" + std::to_string(seq) + " status=0 ", at);
    ASSERT_NE(at, std::string::npos) << seq;
  }
  // A set drops repeated ids, so its size of 200 proves them all different. With 200 files in the
  // folder and every id found there, ids and files match one to one.
  std::set<std::string> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), 200u);
  for (const std::string& id : ids) EXPECT_TRUE(testsupport::FileExists(hub_.DataFile("Q/alice/" + id + ".req"))) << id;
  EXPECT_EQ(Queued("Q/alice").size(), 200u);
  // Quota booked ahead for the batches and not used went back before their
  // answers: each queued message is counted once.
  EXPECT_EQ(QuotaCounted("alice"), 200u);
}

TEST_F(SmppServerTest, RefusalsAmongHeldAnswersKeepTheirPlace) {
  // A single burst takes the limit in its middle: answers 2 to 11 accept, 12 to 21 refuse. A
  // refusal needs no file and could be ready early, yet it must not overtake the accepted ones
  // before it.
  ExpectTheDailyLimitOfTen({{20, 0}});
}

// A batch after a batch books quota ahead for as many submits as the last
// one had: where fewer places are left, it books those, and the submits
// past them are refused one by one.
TEST_F(SmppServerTest, QuotaBookedAheadForABatchNeverPassesTheLimit) {
  // The first six leave four places. The second burst comes a second later, so it is a batch of
  // its own: four of its ten are accepted and six refused, and the quota must end at 10.
  ExpectTheDailyLimitOfTen({{6, 0}, {10, 1000}});
}

TEST_F(SmppServerTest, AForcedSenderReplacesSendersNotInTheList) {
  // The list has two uses: 999 is not in it and is replaced by the first entry, 111, while 222 is
  // in it and stays.
  AddAccount("alice", "pw7", {"--forced", "111,222"});
  StartHub();
  smpptest::Peer esme;
  ASSERT_TRUE(StartClient(&esme, Script("bind_transmitter", "alice", "pw7",
                                        "[" + Submit("999", "+447700900123", "one") + "," +
                                            Submit("222", "+447700900124", "two") + "]")));
  ASSERT_TRUE(esme.WaitForCount("RECV submit_sm_resp", 2)) << esme.Output();
  std::vector<std::string> ids = MessageIds(esme);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(hub_.Read("Q/alice/" + ids[0] + ".req").find("\r\nSender=111\r\n"), std::string::npos);
  EXPECT_NE(hub_.Read("Q/alice/" + ids[1] + ".req").find("\r\nSender=222\r\n"), std::string::npos);
}

TEST_F(SmppServerTest, AReceiverGetsItsQueueAndAThrottledDeliveryIsKeptForRetry) {
  AddAccount("alice", "pw7");
  StartHub();
  // Messages for the account wait here, under USERS, apart from Q/alice, where its own submits go.
  // The folder is made by the test because the message is put in before a client has bound.
  const std::string folder = hub_.DataFile("USERS/alice/Q");
  ASSERT_TRUE(CreateFolders(folder.c_str(), false));
  const std::string body = "[SMS-IN]\r\nSender=+447700900555\r\nPhoneNumber=12345\r\nData=for alice\r\n";
  ASSERT_TRUE(testsupport::WriteFileText(folder + "/GW00000001.req", body));
  {
    // This client answers the delivery with status 88, so the message is not taken. The inner
    // block ends the client before the next one binds; otherwise the retry could go to the client
    // that refuses.
    smpptest::Peer esme;
    ASSERT_TRUE(StartClient(&esme, Script("bind_receiver", "alice", "pw7", "[]", R"(,"deliver_answer":{"status":88})")));
    ASSERT_TRUE(esme.WaitFor("RECV deliver_sm")) << esme.Output();
    EXPECT_NE(esme.HexOf("RECV deliver_sm").find(smpptest::Hex(std::string("for alice"))), std::string::npos);
    EXPECT_TRUE(WaitUntil(
        [&] {
          std::string text;
          testsupport::ReadFileText(folder + "/GW00000001.req", &text);
          // Both fields are awaited together. The file was written without them, so finding them
          // shows that the hub kept the message and recorded the attempt in it.
          return text.find("RetryCount=1\r\n") != std::string::npos && text.find("LastRetryTime=") != std::string::npos;
        },
        15000));
  }
  // Once its retry is due, the next client takes it and it is gone.
  smpptest::Peer esme;
  ASSERT_TRUE(StartClient(&esme, Script("bind_transceiver", "alice", "pw7")));
  // The wait is as long as 60 seconds because the message is not offered again until its retry
  // time. This client has no deliver_answer, and the file must go once it has the message.
  ASSERT_TRUE(esme.WaitFor("RECV deliver_sm", 60000)) << esme.Output();
  EXPECT_TRUE(WaitUntil([&] { return !testsupport::FileExists(folder + "/GW00000001.req"); }, 15000));
}

TEST_F(SmppServerTest, ASessionEndsWhenItsAccountIsDeleted) {
  AddAccount("alice", "pw7");
  // The short interval makes the hub check soon whether the account of a bound session still
  // exists.
  StartHub("SMPPServerValidateUserInterval=1\r\n");
  smpptest::Peer esme;
  ASSERT_TRUE(StartClient(&esme, Script("bind_transceiver", "alice", "pw7")));
  ASSERT_TRUE(esme.WaitFor("RECV bind_transceiver_resp id=80000009 seq=1 status=0")) << esme.Output();
  // The account is taken out of the database by another process while the hub runs, so the hub has
  // to notice it by itself; the client sends nothing that could prompt it.
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", testsupport::PeersDir() + "/gateway_files.py", "delete-account", hub_.DataFile("OXELACCT.DB"), "alice"},
      "", 60000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(esme.WaitFor("CLOSED", 30000)) << esme.Output();
  EXPECT_TRUE(WaitUntil([&] { return Markers().empty(); }, 15000));
}

TEST_F(SmppServerTest, AnIdleSessionIsClosedAndItsMarkerGoes) {
  AddAccount("alice", "pw7");
  StartHub("SMPPServerEnquireLink=1\r\n");
  smpptest::Peer esme;
  // The script has no steps after the bind, so the client submits nothing and the close comes from
  // the server's side.
  ASSERT_TRUE(StartClient(&esme, Script("bind_receiver", "alice", "pw7")));
  ASSERT_TRUE(esme.WaitFor("RECV bind_receiver_resp id=80000001 seq=1 status=0")) << esme.Output();
  EXPECT_TRUE(esme.WaitFor("CLOSED", 30000)) << esme.Output();
  EXPECT_TRUE(WaitUntil([&] { return Markers().empty(); }, 15000));
}

TEST_F(SmppServerTest, APduBeforeTheBindGetsGenericNack) {
  AddAccount("alice", "pw7");
  StartHub();
  smpptest::Peer esme;
  // Written out by hand, as Script has no place for before_bind. The early submit takes sequence
  // number 1, which the generic_nack repeats, and the bind is number 2. Its status 0 shows that
  // the early PDU did not cost the client its connection.
  ASSERT_TRUE(StartClient(&esme, R"({"before_bind":[)" + Submit("1", "2", "early") +
                                     R"(],"bind":{"command":"bind_transceiver","system_id":"alice","password":"pw7"}})"));
  EXPECT_TRUE(esme.WaitFor("RECV generic_nack")) << esme.Output();
  EXPECT_NE(esme.Output().find("RECV generic_nack id=80000000 seq=1 status=4"), std::string::npos) << esme.Output();
  EXPECT_TRUE(esme.WaitFor("RECV bind_transceiver_resp id=80000009 seq=2 status=0")) << esme.Output();
}

TEST_F(SmppServerTest, ConnectionsBeyondThoseWaitingForTheirBindAreClosedAtOnce) {
  // No account is needed, since none of these connections sends a bind.
  StartHub();
  auto connect_one = [&](smpptest::ClientSocket* s) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(smpp_port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success here means the system completed the connection; whether the server keeps it is seen
    // later, by closed_by_server.
    return connect(s->Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  };
  // Readable with nothing to read: the server closed the connection.
  auto closed_by_server = [](const smpptest::ClientSocket& s, int timeout_ms) {
    pollfd p{s.Fd(), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    char c;
    // A recv of 0 is an orderly close by the other side. A poll that times out gives false, which
    // means the connection is still open.
    return recv(s.Fd(), &c, 1, 0) == 0;
  };
  std::vector<std::unique_ptr<smpptest::ClientSocket>> waiting;
  // These 64 connections stay open without a bind and take up all the places for waiting clients,
  // so the next one must be turned away.
  for (int i = 0; i < 64; ++i) {
    waiting.push_back(std::make_unique<smpptest::ClientSocket>());
    ASSERT_TRUE(connect_one(waiting.back().get()));
  }
  smpptest::ClientSocket extra;
  ASSERT_TRUE(connect_one(&extra));
  EXPECT_TRUE(closed_by_server(extra, 20000));
  // A timeout of 0 looks at the current state without waiting. It runs after the extra connection
  // was closed, so it shows that the newcomer was dropped and not one of those that waited before
  // it.
  for (const auto& s : waiting) EXPECT_FALSE(closed_by_server(*s, 0));
}

TEST_F(SmppServerTest, TheTlsPortServesTheSameSessions) {
  AddAccount("alice", "pw7");
  const std::string tls = hub_.DataFile("TLS");
  ASSERT_TRUE(CreateFolders(tls.c_str(), false));
  // The key and the self-signed certificate are made before the hub starts and are put where it
  // looks for them, in the TLS folder of its data.
  testsupport::ProcessResult made = testsupport::RunProcess(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       tls + "/SERVER.KEY", "-out", tls + "/SERVER.CRT", "-days", "2", "-subj", "/CN=localhost"},
      "", 60000);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const int tls_port = testsupport::FreeLoopbackPort();
  // StartHub sets the plain port as well, so the hub serves both; the client is given the TLS port
  // explicitly.
  StartHub("SMPPPortSSL=" + std::to_string(tls_port) + "\r\n");
  smpptest::Peer esme;
  ASSERT_TRUE(StartClient(&esme, Script("bind_transmitter", "alice", "pw7", "[" + Submit("12345", "+447700900123", "secure") + "]"),
                          tls_port, true))
      << esme.Output();
  ASSERT_TRUE(esme.WaitFor("RECV submit_sm_resp")) << esme.Output();
  std::vector<std::string> ids = MessageIds(esme);
  ASSERT_EQ(ids.size(), 1u);
  // The submit over TLS must end in the same queue folder and the same file form as one from the
  // plain port.
  EXPECT_NE(hub_.Read("Q/alice/" + ids[0] + ".req").find("\r\nData=secure\r\n"), std::string::npos);
}

}  // namespace
