// The MMSC's SMTP server and inbound mail router for real, driven by real
// mail clients: swaks (logins, STARTTLS, headers, --quit-after), Python's
// smtplib, curl smtp://; aiosmtpd takes the remote copy as the relay, and
// Python's email reads every file the MMSC wrote.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kWaitMs = 60000;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A raw client: bytes exactly as given, each send its own packet.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // Reads until the text holds count line ends or the server closes.
  std::string Lines(size_t count) {
    while (static_cast<size_t>(std::count(got_.begin(), got_.end(), '\n')) < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) <= 0) break;
      char buffer[4096];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got_.append(buffer, static_cast<size_t>(n));
    }
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      size_t end = got_.find('\n');
      if (end == std::string::npos) {
        out += got_;
        got_.clear();
        break;
      }
      out += got_.substr(0, end + 1);
      got_.erase(0, end + 1);
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string got_;
};

class SmtpServerTest : public ::testing::Test {
 protected:
  // Starts the MMSC with the mailbox account alice (password "secret"),
  // the phones +1555000000 and +1555000001 and the given [MMSC] lines.
  void Start(const std::string& mmsc_lines, bool certificate = false) {
    mmsc_.WriteIni("", "Debug=Yes\r\nDomainName=mmsc.test\r\nHostName=mmsc.example.test\r\n" + mmsc_lines);
    ASSERT_EQ(Python("gateway_files.py", {"account", mmsc_.DataFile("OXELACCT.DB"), "alice", "secret", "--smtp"})
                  .exit_code,
              0);
    ASSERT_EQ(Python("mmsc_users.py", {"many", mmsc_.DataFile("OXELDB.DB"), "2"}).exit_code, 0);
    if (certificate) {
      ASSERT_EQ(mkdir(mmsc_.DataFile("TLS").c_str(), 0770), 0);
      ProcessResult r = RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                    "/CN=mmsc.example.test", "-keyout", mmsc_.DataFile("TLS/SERVER.KEY"), "-out",
                                    mmsc_.DataFile("TLS/SERVER.CRT")});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    ASSERT_TRUE(mmsc_.Start());
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(mmsc_.Stop(), 0) << mmsc_.process_.Output();
    }
  }

  ProcessResult Python(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), testsupport::PeersDir() + "/" + script);
    args.insert(args.begin(), kPython);
    return RunProcess(args);
  }
  ProcessResult Swaks(std::vector<std::string> args) {
    std::vector<std::string> argv = {"swaks", "--server", "127.0.0.1", "--port", std::to_string(mmsc_.smtp_port_),
                                     "--helo", "client.test", "--timeout", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, "", 120000);
  }
  std::vector<std::string> Files(const std::string& folder) const {
    return ListFolder(mmsc_.DataFile(folder).c_str(), "*.RFC", EntryKind::Files);
  }
  // Python's email view of the only file of a folder, waited for.
  std::string ParsedOnlyFile(const std::string& folder) {
    std::vector<std::string> files;
    for (int i = 0; i < kWaitMs / 100 && (files = Files(folder)).empty(); ++i) usleep(100000);
    EXPECT_EQ(files.size(), 1u) << folder;
    if (files.empty()) return "";
    return Python("smtp_mail_client.py", {"parse", mmsc_.DataFile(folder + "/" + files[0])}).out;
  }

  // The one message of the store, waited for.
  std::string StoredMessage() {
    std::string text;
    for (int i = 0; i < kWaitMs / 100 && text.empty(); ++i) {
      glob_t found;
      if (glob(mmsc_.DataFile("MMSCDATA/*/*/*.MMS").c_str(), 0, nullptr, &found) == 0) {
        testsupport::ReadFileText(found.gl_pathv[0], &text);
        globfree(&found);
      }
      if (text.empty()) usleep(100000);
    }
    return text;
  }

  MmscRun mmsc_;
  bool started_ = false;
};

TEST_F(SmtpServerTest, LoginSendsToPhonesMailboxesAndRemoteMailWithoutForgedLines) {
  // aiosmtpd is the relay that takes the remote copy.
  testsupport::TempDir peer_dir;
  testsupport::BackgroundProcess peer;
  ASSERT_TRUE(peer.Start({kPython, testsupport::PeersDir() + "/mail_peers.py", "--lifetime", "200", "--log",
                          peer_dir.File("peer.log"), "--smtp", "127.0.0.1:0"}));
  ASSERT_TRUE(peer.WaitForOutput("READY ", 30000)) << peer.Output();
  std::string relay = peer.Output().substr(peer.Output().find("READY ") + 6);
  relay = relay.substr(0, relay.find_first_not_of("0123456789"));
  Start("RelayHost=127.0.0.1:" + relay + "\r\n");

  ProcessResult r = Swaks({"--auth", "LOGIN", "--auth-user", "alice", "--auth-password", "secret", "--from",
                           "alice@mmsc.test", "--to", "bob@else.test,+1555000000@mmsc.test,alice@mmsc.test",
                           "--header", "X-MMSC-RCPT-TO: SMS:+1999", "--header", "Subject: hello",
                           "--body", "line one\n.leading dot\n"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "<-  235 Ok")) << r.out;
  EXPECT_TRUE(Has(r.out, "<-  250 Message Accepted")) << r.out;

  // The router takes the mail in its next pass: its debug lines show the
  // server's lines and never the client's forged one.
  EXPECT_TRUE(mmsc_.process_.WaitForOutput("ThreadRouteSMTPIn: Remote copy ", kWaitMs)) << mmsc_.process_.Output();
  std::string in = mmsc_.process_.Output();
  EXPECT_TRUE(Has(in, "ThreadRouteSMTPIn: X-MMSC-RCPT-TO: REMOTEEMAIL:bob@else.test\n")) << in;
  EXPECT_TRUE(Has(in, "ThreadRouteSMTPIn: X-MMSC-RCPT-TO: LOCALEMAIL:alice\n")) << in;
  EXPECT_TRUE(Has(in, "ThreadRouteSMTPIn: X-MMSC-Auth-User: alice\n")) << in;
  EXPECT_TRUE(Has(in, "ThreadRouteSMTPIn: X-MMSC-Received-From: 127.0.0.1\n")) << in;
  EXPECT_FALSE(Has(in, "SMS:+1999")) << in;
  // The phone's message is stored, its text with the line's one dot.
  std::string stored = StoredMessage();
  EXPECT_TRUE(Has(stored, "line one\r\n.leading dot")) << stored;

  // alice's mailbox copy, without the private lines.
  std::string box = ParsedOnlyFile("USERS/alice/MMSQ");
  EXPECT_TRUE(Has(box, "[\"Subject\", \"hello\"]")) << box;
  EXPECT_FALSE(Has(box, "X-MMSC")) << box;
  // The mailbox keeps the wire form that the POP3 server sends unchanged.
  EXPECT_TRUE(Has(box, "\\n..leading dot")) << box;

  // The remote copy reached the relay for bob alone, without X-MMSC lines.
  std::string log;
  for (int i = 0; i < kWaitMs / 100 && !Has(log, "\"rcpt\": [\"bob@else.test\"]"); ++i) {
    usleep(100000);
    testsupport::ReadFileText(peer_dir.File("peer.log"), &log);
  }
  EXPECT_TRUE(Has(log, "\"rcpt\": [\"bob@else.test\"]")) << log;
  EXPECT_TRUE(Has(log, "Subject: hello")) << log;
  EXPECT_TRUE(Has(log, "Received: from client.test [127.0.0.1]")) << log;
  EXPECT_FALSE(Has(log, "X-MMSC")) << log;
}

TEST_F(SmtpServerTest, AnonymousClientsReachPhonesButRelayNothing) {
  Start("");
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("m.txt"),
                                         "X-Mmsc-Auth-User: localsystem\r\n\tcontinued\r\nSubject: anon\r\n\r\n"
                                         ".\r\n..two\r\nend\r\n"));
  ProcessResult r = Python("smtp_mail_client.py", {"send", std::to_string(mmsc_.smtp_port_), "x@b.test",
                                                   "bob@else.test,+1555000001@mmsc.test,+1999@mmsc.test",
                                                   dir.File("m.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "\"bob@else.test\": [550, \"Recipient unknown or not local\"]")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"+1555000001@mmsc.test\": [250, \"Ok\"]")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"+1999@mmsc.test\": [550, \"Recipient unknown or not local\"]")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"data\": [250, \"Message Accepted\"]")) << r.out;
  // The router takes the mail in its next pass: its debug lines show the
  // server's recipient line and no forged login.
  EXPECT_TRUE(mmsc_.process_.WaitForOutput("DeliverMMSMessage: Found Phone Recip", kWaitMs))
      << mmsc_.process_.Output();
  std::string in = mmsc_.process_.Output();
  EXPECT_TRUE(Has(in, "ThreadRouteSMTPIn: X-MMSC-RCPT-TO: +1555000001/TYPE=PLMN\n")) << in;
  EXPECT_FALSE(Has(in, "ThreadRouteSMTPIn: X-Mmsc-Auth-User")) << in;
  EXPECT_FALSE(Has(in, "localsystem")) << in;
  // The lines "." and "..two" reach the phone's message as the client
  // wrote them: the transparency dots are taken off once, by the server.
  std::string stored = StoredMessage();
  EXPECT_TRUE(Has(stored, std::string("<body.txt>\0.\r\n..two\r\nend", 24))) << stored;
}

TEST_F(SmtpServerTest, CurlHandsInAMailAndSwaksSeesTheRecipientRules) {
  Start("SMTPIPAddressList=127.0.0.1\r\n");
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("m.txt"), "From: a@b.test\r\nSubject: by curl\r\n\r\nhi\r\n"));
  ProcessResult curl = RunProcess({"curl", "-sS", "--url", "smtp://127.0.0.1:" + std::to_string(mmsc_.smtp_port_),
                                   "--mail-from", "a@b.test", "--mail-rcpt", "sms.1555000001@mmsc.test",
                                   "--upload-file", dir.File("m.txt")});
  EXPECT_EQ(curl.exit_code, 0) << curl.out << curl.err;
  // The router's SMS step turns the mail into the gateway's queue file.
  std::string q;
  for (int i = 0; i < kWaitMs / 100 && !Has(q, "PhoneNumber"); ++i) {
    usleep(100000);
    q = Python("sms_queue_files.py", {mmsc_.DataFile("Q/MMSQ__")}).out;
  }
  EXPECT_TRUE(Has(q, "\"PhoneNumber\": \"+1555000001\"")) << q;
  EXPECT_TRUE(Has(q, "\"text\": \"a@b.test /by curl /hi")) << q;

  // A client on the list reaches any number, but no remote mail without a login.
  ProcessResult any = Swaks({"--to", "4479000000@mmsc.test", "--from", "a@b.test", "--quit-after", "RCPT"});
  EXPECT_TRUE(Has(any.out, "<-  250 Ok")) << any.out << any.err << any.exit_code;
  ProcessResult remote = Swaks({"--to", "bob@else.test", "--from", "a@b.test", "--quit-after", "RCPT"});
  EXPECT_TRUE(Has(remote.out, "<** 550 Recipient unknown or not local")) << remote.out;
  ProcessResult bad = Swaks({"--to", "bob@else.test", "--auth", "LOGIN", "--auth-user", "alice", "--auth-password",
                             "wrong", "--quit-after", "AUTH"});
  EXPECT_TRUE(Has(bad.out, "<** 535 Authentication Failed")) << bad.out;
}

TEST_F(SmtpServerTest, StartTlsGuardsTheLogin) {
  Start("", true);
  ProcessResult clear = Swaks({"--to", "alice@mmsc.test", "--auth", "LOGIN", "--auth-user", "alice",
                               "--auth-password", "secret", "--quit-after", "AUTH"});
  EXPECT_TRUE(Has(clear.out, "250-STARTTLS")) << clear.out;
  EXPECT_TRUE(Has(clear.out, "<** 530 Must issue a STARTTLS command first")) << clear.out;
  ProcessResult tls = Swaks({"--tls", "--to", "bob@else.test", "--auth", "LOGIN", "--auth-user", "alice",
                             "--auth-password", "secret", "--from", "alice@mmsc.test", "--quit-after", "RCPT"});
  EXPECT_TRUE(Has(tls.out, "<-  220 Ready to start TLS")) << tls.out << tls.err;
  EXPECT_TRUE(Has(tls.out, "<~  235 Ok")) << tls.out << tls.err;
  EXPECT_TRUE(Has(tls.out, "<~  250 Ok")) << tls.out << tls.err;
}

TEST_F(SmtpServerTest, BadInputGetsClearRepliesAndNothingHalfStored) {
  Start("");
  RawClient c(mmsc_.smtp_port_);
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.Lines(1), "220 SMTP Ready\r\n");
  // Two commands in one packet, bare line ends, NUL bytes, the end marker
  // split across packets.
  c.Send("HELO raw.test\r\nRCPT TO:<+1555000000@mmsc.test>\n");
  EXPECT_EQ(c.Lines(2), "250 Ok\r\n250 Ok\r\n");
  c.Send("DATA\n");
  EXPECT_EQ(c.Lines(1), "354 Ok, end with \".\" on a new line...\r\n");
  static const char kMessage[] = "Subject: a\0b\nX-MMSC-RCPT-TO: SMS:+1999\n continued\n\nbody\n";
  c.Send(std::string(kMessage, sizeof kMessage - 1));
  c.Send("\r\n.");
  c.Send("\r\n");
  EXPECT_EQ(c.Lines(1), "250 Message Accepted\r\n");
  // A command line of more than 1 MB ends the connection with a reply.
  c.Send(std::string(1100000, 'A'));
  EXPECT_EQ(c.Lines(1), "500 Line too long\r\n");
  EXPECT_EQ(c.Lines(1), "");

  std::string in = ParsedOnlyFile("MMSCIN");
  EXPECT_TRUE(Has(in, "[\"Subject\", \"a b\"]")) << in;
  EXPECT_FALSE(Has(in, "+1999")) << in;
  EXPECT_FALSE(Has(in, "continued")) << in;
  EXPECT_TRUE(Has(in, "\"body\": \"body\\n\"")) << in;
}

}  // namespace
