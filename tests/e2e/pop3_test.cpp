// The mailboxes of gateway accounts on the real mmsc, read by real POP3
// clients: Python's poplib (tests/peers/pop3_client.py), curl pop3:// and
// getmail6. Queued SMS of every kind show as mails, segments of a long SMS
// as one, a mailbox copy as it was stored; DELE, RSET and QUIT delete what
// they should and nothing else; STLS with a certificate made by openssl;
// bad input gets clear answers; and the segment thread hands an MMS
// notification on to SMS-IN.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::WaitUntil;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool PortAccepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(s);
  return ok;
}

class Pop3Road : public ::testing::Test {
 protected:
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(run_.Stop(), 0);
    }
  }

  // The MMSC with its POP3 port, the mailbox account alice (password
  // Secret7) and the extra [MMSC] lines.
  void Start(const std::string& mmsc = "", bool certificate = false) {
    pop3_port_ = testsupport::FreeLoopbackPort();
    run_.WriteIni("", "POP3Port=" + std::to_string(pop3_port_) + "\r\nDomainName=mmsc.test\r\n"
                      "HostName=mmsc.example.test\r\n" + mmsc);
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", testsupport::PeersDir() + "/gateway_files.py", "account", run_.DataFile("OXELACCT.DB"), "alice",
         "Secret7", "--smtp"},
        "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = testsupport::RunProcess({"python3", testsupport::PeersDir() + "/gateway_files.py", "account",
                                 run_.DataFile("OXELACCT.DB"), "bob", "Secret7"},
                                "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (certificate) {
      std::string tls = run_.DataFile("TLS");
      mkdir(tls.c_str(), 0770);
      r = testsupport::RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                   "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                                   tls + "/SERVER.KEY", "-out", tls + "/SERVER.CRT"},
                                  "", 60000);
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    ASSERT_TRUE(run_.Start());
    started_ = true;
    ASSERT_TRUE(WaitUntil([&] { return PortAccepts(pop3_port_); }, 60000)) << run_.process_.Output();
  }

  // The segment thread's first pass over PutMailbox's files: it holds each
  // file for a moment, and a set it holds is left out of a listing taken
  // meanwhile (shown at the next session). Its last step is to look at the
  // ports of the text's set, which it leaves to the listing to join.
  void WaitForTheSegmentThread() {
    ASSERT_TRUE(run_.process_.WaitForOutput("RecombineSARMessages: Destination port = 0", 60000))
        << run_.process_.Output();
  }

  std::string Queue(const std::string& name = "") const { return run_.DataFile("USERS/alice/Q/" + name); }
  std::string Mmsq(const std::string& name = "") const { return run_.DataFile("USERS/alice/MMSQ/" + name); }
  void Put(const std::string& path, const std::string& text) {
    CreateFolders(path.c_str(), true);
    ASSERT_TRUE(testsupport::WriteFileText(path, text)) << path;
  }
  // A queued SMS for alice.
  void PutSms(const std::string& name, const std::string& keys) {
    Put(Queue(name), "[SMS]\r\nSender=+447700900123\r\nPhoneNumber=+447700900999\r\n" + keys);
  }
  // Every kind the mailbox shows.
  void PutMailbox() {
    PutSms("00000001.req", "Data=Hello\\n.dot line\\n..two\r\n");
    PutSms("00000002.req", "Data=0047007200FC00DF0065002020AC\r\nBinary=1\r\ndcs=08\r\n");
    PutSms("00000003.req", "Data=0102AB\r\nBinary=1\r\ndcs=F5\r\n");
    const char* udh[] = {"050003A30301", "050003A30302", "050003A30303"};
    const char* data[] = {"906536FB0D02", "EE69721904", "EE6F399BAC7095DD64"};
    for (int i = 0; i < 3; ++i) {
      Put(Queue("0000001" + std::to_string(i) + ".req"),
          std::string("[SMS]\r\nSender=+447700900555\r\nPhoneNumber=+447700900999\r\nUDH=") + udh[i] +
              "\r\nData=" + data[i] + "\r\nBinary=1\r\ndcs=00\r\n");
    }
    PutSms("00000001/00000007.req", "Data=in a sub-folder\r\n");
    Put(Mmsq("0000ABCD.RFC"), "From: carol@example.com\r\nTo: alice@mmsc.test\r\nSubject: copy\r\n\r\nfirst\r\n..dotted");
  }

  std::string Client(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/pop3_client.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 120000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string Port() const { return std::to_string(pop3_port_); }
  std::string Curl(const std::vector<std::string>& args, int* exit_code = nullptr) {
    std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 90000);
    if (exit_code) {
      *exit_code = r.exit_code;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    return r.out + r.err;
  }
  std::vector<std::string> QueueFiles() const {
    std::vector<std::string> all = ListFolder(Queue().c_str(), "*.req", EntryKind::Files);
    for (const std::string& n : ListFolder(Queue("00000001").c_str(), "*.req", EntryKind::Files)) {
      all.push_back("00000001/" + n);
    }
    return all;
  }

  MmscRun run_;
  int pop3_port_ = 0;
  bool started_ = false;
};

TEST_F(Pop3Road, PoplibReadsEveryKindOfMessage) {
  PutMailbox();
  Start();
  WaitForTheSegmentThread();
  std::string out = Client({"mailbox", Port(), "alice", "secret7"});
  EXPECT_TRUE(Has(out, "\"welcome\": \"+OK POP3 Server Ready <")) << out;
  EXPECT_TRUE(Has(out, "@mmsc.example.test>\"")) << out;
  EXPECT_TRUE(Has(out, "\"user\": \"+OK Password Required\"")) << out;
  EXPECT_TRUE(Has(out, "\"stat\": [6, ")) << out;
  // The segments were joined at the login: one message, no segment left.
  EXPECT_TRUE(ListFolder(Queue().c_str(), "SAR-*", EntryKind::Files).empty());
  EXPECT_TRUE(Has(out, " 00000001/00000007.req\"")) << out;
  EXPECT_TRUE(Has(out, " 0000ABCD.RFC\"")) << out;
  // Every message: From, To, the recipient and the subject.
  EXPECT_EQ(Count(out, "\"from\": \"+447700900123.sms@mmsc.test\""), 4u) << out;
  EXPECT_EQ(Count(out, "\"to\": \"alice@mmsc.test\""), 6u) << out;
  EXPECT_EQ(Count(out, "\"recip\": \"+447700900999\""), 5u) << out;
  EXPECT_TRUE(Has(out, "\"body\": \"Hello\\n.dot line\\n..two\\n\"")) << out;
  EXPECT_TRUE(Has(out, "\"body\": \"Gr\\u00fc\\u00dfe \\u20ac\\n\"")) << out;
  EXPECT_TRUE(Has(out, "\"subject\": \"SMS binary message\"")) << out;
  EXPECT_TRUE(Has(out, "\"body\": \"0102AB\\n\"")) << out;
  EXPECT_EQ(Count(out, "\"subject\": \"SMS text message\""), 4u) << out;
  EXPECT_TRUE(Has(out, "\"from\": \"+447700900555.sms@mmsc.test\"")) << out;
  EXPECT_TRUE(Has(out, "\"body\": \"Hello wide world\\n.end\\n\"")) << out;
  EXPECT_TRUE(Has(out, "\"body\": \"in a sub-folder\\n\"")) << out;
  EXPECT_TRUE(Has(out, "\"subject\": \"copy\"")) << out;
  EXPECT_TRUE(Has(out, "\"body\": \"first\\n.dotted\\n\"")) << out;
  EXPECT_TRUE(Has(out, "\"quit\": \"+OK\"")) << out;
  // Nothing was deleted.
  EXPECT_EQ(QueueFiles().size(), 5u);

  // LIST and RETR agree on each size; STAT is their sum.
  for (int n = 1; n <= 6; ++n) {
    std::string list = Curl({"-X", "LIST " + std::to_string(n), "-I", "pop3://127.0.0.1:" + Port() + "/", "-u",
                             "alice:Secret7", "-v"});
    const std::string head = "< +OK " + std::to_string(n) + " ";
    ASSERT_NE(list.find(head), std::string::npos) << list;
    std::string size = list.substr(list.find(head) + head.size());
    size = size.substr(0, size.find_first_of("\r\n"));
    std::string retr = Curl({"-v", "pop3://127.0.0.1:" + Port() + "/" + std::to_string(n), "-u", "alice:Secret7"});
    EXPECT_TRUE(Has(retr, "< +OK " + size + " octets")) << list << retr;
  }
}

TEST_F(Pop3Road, DeleteRsetQuitAndTwoConnections) {
  PutMailbox();
  Start();
  WaitForTheSegmentThread();
  // DELE then RSET: nothing goes.
  std::string out = Client({"dele", Port(), "alice", "Secret7", "1", "2", "--rset"});
  EXPECT_TRUE(Has(out, "\"dele\": [\"+OK\", \"+OK\"], \"rset\": \"+OK\"")) << out;
  // The login joined the three segments into one message.
  EXPECT_EQ(QueueFiles().size(), 5u);
  out = Client({"mailbox", Port(), "alice", "Secret7"});
  EXPECT_EQ(QueueFiles().size(), 5u) << out;
  EXPECT_TRUE(PathIsFile(Mmsq("0000ABCD.RFC").c_str()));

  // Two connections mark the same message; it goes once, both QUITs answer.
  out = Client({"twodele", Port(), "alice", "Secret7", "6"});
  EXPECT_TRUE(Has(out, "\"quit\": [\"+OK\", \"+OK\"]")) << out;
  size_t left = QueueFiles().size() + ListFolder(Mmsq().c_str(), "*.RFC", EntryKind::Files).size();
  EXPECT_EQ(left, 5u) << out;

  // curl deletes one with DELE; the mailbox copy goes the same way.
  Curl({"-X", "DELE", "-I", "pop3://127.0.0.1:" + Port() + "/1", "-u", "alice:Secret7"});
  left = QueueFiles().size() + ListFolder(Mmsq().c_str(), "*.RFC", EntryKind::Files).size();
  EXPECT_EQ(left, 4u);
}

TEST_F(Pop3Road, ApopWithPoplibAndCurl) {
  PutSms("00000001.req", "Data=first\r\n");
  PutSms("00000002.req", "Data=second\r\n");
  Start();
  std::string out = Client({"mailbox", Port(), "alice", "Secret7", "--apop"});
  EXPECT_TRUE(Has(out, "\"login\": \"+OK\"")) << out;
  EXPECT_TRUE(Has(out, "\"stat\": [2, ")) << out;
  // curl's APOP: the list, then one message.
  std::string list = Curl({"--login-options", "AUTH=+APOP", "pop3://127.0.0.1:" + Port() + "/", "-u", "alice:Secret7"});
  EXPECT_TRUE(Has(list, "1 ") && Has(list, "2 ")) << list;
  std::string mail = Curl({"--login-options", "AUTH=+APOP", "pop3://127.0.0.1:" + Port() + "/2", "-u", "alice:Secret7"});
  EXPECT_TRUE(Has(mail, "Subject: SMS text message\r\n")) << mail;
  EXPECT_TRUE(Has(mail, "\r\n\r\nsecond\r\n") || Has(mail, "\r\n\r\nfirst\r\n")) << mail;
}

TEST_F(Pop3Road, StlsBeforeClearTextLogin) {
  PutSms("00000001.req", "Data=over tls\r\n");
  Start("", true);
  // USER before TLS is refused; APOP is not.
  std::string out = Client({"raw", Port(), "USER alice", "STAT"});
  EXPECT_TRUE(Has(out, "[\"-ERR Must issue a STLS command first\", \"-ERR Invalid Command\"]")) << out;
  out = Client({"mailbox", Port(), "alice", "Secret7", "--stls", run_.DataFile("TLS/SERVER.CRT")});
  EXPECT_TRUE(Has(out, "\"stls\": \"+OK Begin TLS negotiation\"")) << out;
  EXPECT_TRUE(Has(out, "\"body\": \"over tls\\n\"")) << out;
  // curl requires TLS and gets it.
  std::string mail = Curl({"--ssl-reqd", "--cacert", run_.DataFile("TLS/SERVER.CRT"), "pop3://127.0.0.1:" + Port() + "/1",
                           "-u", "alice:Secret7"});
  EXPECT_TRUE(Has(mail, "over tls")) << mail;
}

TEST_F(Pop3Road, BadInputGetsClearAnswers) {
  PutSms("00000001.req", "Data=keep me\r\n");
  Start();
  std::string out = Client({"raw", Port(), "RETR 99999999999", "LIST -1", "US\\0R alice", "USER alice\\0x", "@1MB",
                            "NOOP"});
  EXPECT_TRUE(Has(out, "\"replies\": [\"-ERR Invalid Command\", \"-ERR Invalid Command\", \"-ERR Invalid Command\", "
                       "\"+OK Password Required\", \"-ERR Line too long\", \"CLOSED\"]"))
      << out;
  out = Client({"raw", Port(), "USER alice", "PASS Secret7", "RETR 99999999999", "LIST -1", "DELE 0", "DELE 1",
                "RETR 1x", "QUIT"});
  EXPECT_TRUE(Has(out, "\"replies\": [\"+OK Password Required\", \"+OK\", \"-ERR Invalid Message Number\", "
                       "\"-ERR Invalid Message Number\", \"-ERR Invalid Message Number\", \"+OK\", "
                       "\"-ERR Invalid Message Number\", \"+OK\"]"))
      << out;
  EXPECT_EQ(QueueFiles().size(), 0u);
  // QUIT before a login ends the connection; a wrong password too (after its pause).
  out = Client({"raw", Port(), "QUIT", "NOOP"});
  EXPECT_TRUE(Has(out, "\"replies\": [\"+OK\", \"CLOSED\"]")) << out;
  out = Client({"raw", Port(), "USER bob", "PASS Secret7", "NOOP"});
  EXPECT_TRUE(Has(out, "\"replies\": [\"+OK Password Required\", \"-ERR\", \"CLOSED\"]")) << out;
}

TEST_F(Pop3Road, GetmailFetchesTheWholeMailbox) {
  if (testsupport::RunProcess({"getmail", "--version"}, "", 30000).exit_code != 0) {
    GTEST_SKIP() << "getmail6 is not installed (tests/peers/apt-packages.txt)";
  }
  PutMailbox();
  Start();
  WaitForTheSegmentThread();
  std::string home = run_.dir_.Path() + "/getmail";
  std::string maildir = home + "/Maildir";
  for (const char* sub : {"", "/cur", "/new", "/tmp"}) CreateFolders((maildir + sub).c_str(), false);
  ASSERT_TRUE(testsupport::WriteFileText(
      home + "/getmailrc", "[retriever]\ntype = SimplePOP3Retriever\nserver = 127.0.0.1\nport = " + Port() +
                               "\nusername = alice\npassword = Secret7\n\n[destination]\ntype = Maildir\npath = " +
                               maildir + "/\nuser = nobody\n\n[options]\ndelete = true\nread_all = true\n"));
  // getmail delivers as nobody, never as root.
  chmod(run_.dir_.Path().c_str(), 0755);
  chmod(home.c_str(), 0755);
  ASSERT_EQ(testsupport::RunProcess({"chown", "-R", "nobody", maildir}, "", 30000).exit_code, 0);
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"getmail", "--getmaildir", home, "--rcfile", home + "/getmailrc"}, "", 120000);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> mails = ListFolder((maildir + "/new").c_str(), "*", EntryKind::Files);
  EXPECT_EQ(mails.size(), 6u) << r.out << r.err;
  std::string all;
  for (const std::string& m : mails) {
    std::string text;
    testsupport::ReadFileText(maildir + "/new/" + m, &text);
    all += text;
  }
  EXPECT_TRUE(Has(all, "Hello wide world")) << all;
  EXPECT_TRUE(Has(all, ".dotted") && !Has(all, "..dotted")) << all;
  // delete = true: the mailbox is empty afterwards.
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_TRUE(ListFolder(Mmsq().c_str(), "*.RFC", EntryKind::Files).empty());
}

TEST_F(Pop3Road, ThreadPassesMmsNotificationOnToSmsIn) {
  const char* udh[] = {"0B05040B8423F00003B70201", "0B05040B8423F00003B70202"};
  const char* data[] = {"010603BEAF84", "8C829841424300"};
  for (int i = 0; i < 2; ++i) {
    Put(Queue("0000002" + std::to_string(i) + ".req"),
        std::string("[SMS]\r\nModemName=GSM1\r\nSender=+447700900123\r\nPhoneNumber=+447700900999\r\nUDH=") + udh[i] +
            "\r\nData=" + data[i] + "\r\nBinary=1\r\ndcs=F5\r\n");
  }
  PutSms("00000001.req", "Data=a text stays\r\n");
  Start();
  std::string sms_in = run_.DataFile("SMS-IN");
  ASSERT_TRUE(WaitUntil([&] { return !ListFolder(sms_in.c_str(), "*.in", EntryKind::Files).empty(); }, 60000))
      << run_.process_.Output();
  std::vector<std::string> in = ListFolder(sms_in.c_str(), "*.in", EntryKind::Files);
  ASSERT_EQ(in.size(), 1u);
  std::string text;
  testsupport::ReadFileText(sms_in + "/" + in[0], &text);
  EXPECT_EQ(text.find("[SMS-IN]\r\n"), 0u) << text;
  EXPECT_TRUE(Has(text, "UDH=0605040B8423F0\r\n")) << text;
  EXPECT_TRUE(Has(text, "Data=010603BEAF848C829841424300\r\n")) << text;
  // The segments go once the joined file is published.
  EXPECT_TRUE(WaitUntil([&] { return QueueFiles() == std::vector<std::string>{"00000001.req"}; }, 60000));
  EXPECT_EQ(QueueFiles(), std::vector<std::string>{"00000001.req"});
}


// The gateway's own writer: oxelhub's send API delivers to the local
// account (LocalUser), its inbound thread writes the account's queue files,
// a long text as parts; then the MMSC shows them as mails.
TEST_F(Pop3Road, MessagesWrittenByTheGateway) {
  HubRun hub;
  hub.WriteIni();
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", testsupport::PeersDir() + "/gateway_files.py", "account", hub.DataFile("OXELACCT.DB"), "alice",
       "Secret7", "--smtp"},
      "", 60000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  CreateFolders(hub.DataFile("USERS/alice").c_str(), false);
  ASSERT_TRUE(testsupport::WriteFileText(hub.DataFile("USERS/alice/RECV.FLG"), ""));
  ASSERT_TRUE(hub.Start());
  std::string long_text;
  for (int i = 0; i < 20; ++i) long_text += "part" + std::to_string(i) + " of a long text. ";
  const std::string base = "http://127.0.0.1:" + std::to_string(hub.web_port_) +
                           "/?PhoneNumber=%2B447700900999&Sender=%2B447700900123&LocalUser=alice&Text=";
  for (const std::string& text : {std::string("Hi%0A.there"), std::string("Gr%C3%BC%C3%9Fe%20%E2%82%AC"), long_text}) {
    std::string url = base;
    for (char c : text) url += c == ' ' ? std::string("%20") : std::string(1, c);
    r = testsupport::RunProcess({"curl", "-s", "--max-time", "60", url}, "", 90000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string queue = hub.DataFile("USERS/alice/Q");
  auto count = [&] {
    size_t n = ListFolder(queue.c_str(), "*.req", EntryKind::Files).size();
    for (const std::string& sub : ListFolder(queue.c_str(), "*", EntryKind::Folders)) {
      n += ListFolder((queue + "/" + sub).c_str(), "*.req", EntryKind::Files).size();
    }
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return count() >= 4; }, 60000)) << hub.process_.Output();
  EXPECT_EQ(hub.Stop(), 0);

  run_.data_ = hub.data_;
  Start();
  std::string out = Client({"mailbox", Port(), "alice", "Secret7"});
  EXPECT_TRUE(Has(out, "\"stat\": [3, ")) << out;
  EXPECT_TRUE(Has(out, "\"body\": \"Hi\\n.there\\n\"")) << out;
  EXPECT_TRUE(Has(out, "\"body\": \"Gr\\u00fc\\u00dfe \\u20ac\\n\"")) << out;
  // The parts, joined at the login (the gateway keeps no trailing blank).
  EXPECT_TRUE(Has(out, "\"body\": \"" + long_text.substr(0, long_text.size() - 1) + "\\n\"")) << out;
  EXPECT_EQ(Count(out, "\"from\": \"+447700900123.sms@mmsc.test\""), 3u) << out;
}

}  // namespace
