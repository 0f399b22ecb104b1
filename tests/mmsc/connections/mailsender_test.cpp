// The SMTP sender's passes over MMSCOUT and MMSCACK against Debian's
// aiosmtpd (tests/peers/mail_peers.py): where recipients come from, each
// host choice with its greeting and login, what goes on the wire, retries in
// virtual time, rejections and their bounces, the life limit of a file, and
// the clean-up of files without recipients and of orphan control files.
#include "mmsc/connections/smtpsender.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "mmsc/connections/mm4deliveryreport.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/tls/oxeltls.h"
#include "store/mailqueuefile.h"
#include "tests/support/testsupport.h"

namespace {

// Used for the SMTP peer and for the header reader, so the tests need Python at this path.
constexpr char kPython[] = "/usr/bin/python3";
using Lines = std::vector<std::string>;

// Runs the sender against a real SMTP server in a process of its own. The server writes a log into
// the test's data folder, and the tests judge what was sent by that log, not by the sender's own
// view.
class MailSenderTest : public ::testing::Test {
 protected:
  // MMSC.INI is only named here. Each test writes it through Settings, mostly after StartPeer,
  // because the port is not known earlier. Route settings are dropped so that those of the last
  // test do not count.
  void SetUp() override {
    // The user store's connections belong to the last data folder.
    sqlSMSCMessageIdCloseAll();
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    ResetVaspRouteSettings();
  }
  // Undoes the process-wide state. A test that sets a fake clock does not restore the real one
  // itself but leaves that to this method.
  void TearDown() override {
    SetClockSource(nullptr);
    sqlSMSCMessageIdCloseAll();
    Runtime.Debug = false;
    CloseDebugLog();
    ResetVaspRouteSettings();
  }

  // Starts aiosmtpd with the extra arguments; returns its port.
  int StartPeer(const std::vector<std::string>& args = {}) {
    // Port 0 lets the system pick a free port, which keeps parallel runs from colliding. The peer
    // reports the port it got in its READY line.
    std::vector<std::string> argv = {kPython, testsupport::PeersDir() + "/mail_peers.py", "--lifetime", "200",
                                     "--log", dir_.File("peer.log"), "--smtp", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(peer_.Start(argv));
    EXPECT_TRUE(peer_.WaitForOutput("READY ", 30000)) << peer_.Output();
    size_t at = peer_.Output().find("READY ");
    // Skips the six characters of "READY " and reads the number. Without that line the result is
    // 0, and the failed wait above has already been reported.
    return at == std::string::npos ? 0 : std::stoi(peer_.Output().substr(at + 6));
  }

  // Writes the whole file anew, so lines from an earlier call are gone unless they are passed
  // again. The host name set here is the one the peer should see in the greeting.
  void Settings(const std::string& lines) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.example.test\r\n"
                                                                  "DomainName=mmsc.test\r\n" + lines));
    ReloadMmscSettings();
  }

  // A queue file in the folder; its path.
  std::string Queue(const std::string& folder, const std::string& text) {
    char path[260] = "";
    EXPECT_EQ(WriteMailQueueFile(folder.c_str(), text, path), 1);
    return path;
  }

  // The peer's records of a kind, in order.
  Lines Records(const std::string& kind) const {
    std::string text;
    testsupport::ReadFileText(dir_.File("peer.log"), &text);
    Lines out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) out.push_back(line);
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    return out;
  }
  Lines Files(const std::string& folder, const char* pattern = "*") const {
    return ListFolder(dir_.File(folder).c_str(), pattern, EntryKind::Files);
  }
  std::string DebugText() const {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &text);
    return text;
  }

  // Members are destroyed in reverse order, so the peer goes before the folder that holds its log.
  testsupport::TempDir dir_;
  testsupport::BackgroundProcess peer_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The header fields and body of a mail file as Python's email package reads
// them (tests/peers/mail_headers.py).
std::string PythonReads(const std::string& path) {
  // A second reader, independent of the code under test. It shows how a foreign mail program would
  // split the fields, which a comparison with our own text cannot.
  testsupport::ProcessResult r =
      testsupport::RunProcess({kPython, testsupport::PeersDir() + "/mail_headers.py", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST_F(MailSenderTest, RecipientsOfAHeaderBlock) {
  // Covers a name before the address, a quoted name on a folded line and a name in brackets after
  // the address. To and Cc both count, and only the address is kept.
  EXPECT_EQ(MailRecipientsOf({"To: Ann <ann@example.test>,", " \"Bob B\" <bob@example.test>", "Cc: cy@example.test (Cy)"}),
            (Lines{"ann@example.test", "bob@example.test", "cy@example.test"}));
  // One private recipient line is enough to switch To off, so the shown address gets nothing. The
  // value of the private line is returned whole, display name included.
  EXPECT_EQ(MailRecipientsOf({"To: shown@example.test", "X-MMSCSMTP-RCPT-TO: Hidden <h@example.test>"}),
            (Lines{"Hidden <h@example.test>"}));
  EXPECT_EQ(MailRecipientsOf({"Subject: none"}), Lines{});
}

TEST_F(MailSenderTest, RelayWithLoginTakesEachRecipientAloneWithoutPrivateLines) {
  int port = StartPeer({"--auth", "relayuser:s3cret-pass"});
  Settings("RelayHost=127.0.0.1:" + std::to_string(port) +
           "\r\nRelayHostUsername=relayuser\r\nRelayHostPassword=s3cret-pass\r\n");
  // The second recipient appears on a private line alone, as a blind copy would. It must receive
  // the mail, but its address must not be in what the first one gets.
  std::string path = Queue("MMSCOUT",
                           "X-MMSCSMTP-RCPT-TO: one@example.test\r\n"
                           "X-MMSCSMTP-RCPT-TO: hidden@example.test\r\n"
                           "X-MMSC-Auth-User: localsystem\r\n"
                           "From: Sender <sender@mmsc.test>\r\n"
                           "To: one@example.test\r\n"
                           "Subject: hello\r\n"
                           "\r\n"
                           "first line\r\n"
                           ".a line that starts with a dot\r\n"
                           "last line\r\n");
  RunMailSenderPass("MMSCOUT");

  Lines messages = Records("MSG");
  // Two recipients make two complete messages, each with a single RCPT, in the order of the file.
  // A failure of one can then be handled without touching the other.
  ASSERT_EQ(messages.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string& m = messages[i];
    EXPECT_TRUE(Has(m, "\"greeting\": \"EHLO\"")) << m;
    EXPECT_TRUE(Has(m, "\"helo\": \"mmsc.example.test\"")) << m;
    EXPECT_TRUE(Has(m, "\"auth\": \"relayuser\"")) << m;
    EXPECT_TRUE(Has(m, "\"mail_from\": \"sender@mmsc.test\"")) << m;
    EXPECT_TRUE(Has(m, i == 0 ? "\"rcpt\": [\"one@example.test\"]" : "\"rcpt\": [\"hidden@example.test\"]")) << m;
    // The log escapes line breaks, hence the doubled backslashes. The dot line arrives with its
    // single dot, so the doubling that SMTP asks for was done once and undone by the peer.
    EXPECT_TRUE(Has(m, "\"data\": \"From: Sender <sender@mmsc.test>\\r\\nTo: one@example.test\\r\\nSubject: hello\\r\\n"
                       "\\r\\nfirst line\\r\\n.a line that starts with a dot\\r\\nlast line\\r\\n"))
        << m;
    EXPECT_FALSE(Has(m, "X-MMSC")) << m;
  }
  // After the last recipient is served, the mail and its control file both go.
  EXPECT_FALSE(testsupport::FileExists(path));
  EXPECT_FALSE(testsupport::FileExists(MailControlFilePath(path)));
  std::string log = DebugText();
  // The debug log may show that a login took place but must not contain its values, plain or
  // encoded.
  EXPECT_TRUE(Has(log, "AUTH LOGIN"));
  EXPECT_FALSE(Has(log, "s3cret-pass"));
  EXPECT_FALSE(Has(log, "czNjcmV0LXBhc3M"));  // the password in base64
  EXPECT_FALSE(Has(log, "cmVsYXl1c2Vy"));     // the user in base64
  // Against a relay without STARTTLS the login is still sent, and the log says so.
  EXPECT_TRUE(Has(log, "offers no STARTTLS"));
}

// A relay that offers STARTTLS gets the login only inside TLS, and only
// when its certificate names the relay host.
TEST_F(MailSenderTest, RelayLoginGoesInsideStartTls) {
  testsupport::TestCertificates certs;
  ASSERT_TRUE(certs.Error().empty() && certs.Make("relay", "localhost", "DNS:localhost,IP:127.0.0.1") &&
              certs.Make("other", "other.example.test", "DNS:other.example.test"))
      << certs.Error();
  certs.TrustOnlyAuthority();
  ASSERT_NE(sslInitLib(), 0);
  // The entries are given by position, so their order has to match the struct. They are
  // process-wide and point to a local variable, which is why they are cleared before the test
  // ends.
  TlsEntries entries{sslInitSession, sslInitSessionHost, sslFreeSession, sslSend, sslRecv, sslDataPending};
  SetTlsEntries(&entries);
  int port = StartPeer({"--auth", "relayuser:s3cret-pass", "--starttls", certs.Cert("relay") + ":" + certs.Key("relay")});
  // The relay is named as localhost and not by number, because the name in this setting is what
  // the certificate is checked against.
  Settings("RelayHost=localhost:" + std::to_string(port) +
           "\r\nRelayHostUsername=relayuser\r\nRelayHostPassword=s3cret-pass\r\n");
  Queue("MMSCOUT", "From: a@mmsc.test\r\nTo: tls@example.test\r\n\r\nbody\r\n");
  RunMailSenderPass("MMSCOUT");
  Lines messages = Records("MSG");
  ASSERT_EQ(messages.size(), 1u) << peer_.Output();
  // The login and the mail arrived, and the peer saw both over TLS.
  EXPECT_TRUE(Has(messages[0], "\"tls\": true")) << messages[0];
  EXPECT_TRUE(Has(messages[0], "\"auth\": \"relayuser\"")) << messages[0];
  EXPECT_FALSE(Has(DebugText(), "offers no STARTTLS"));

  // The same relay under a certificate for another name: no login, no mail.
  peer_.Signal(SIGTERM);
  // Waits for the old peer to end before the next one starts. The new one gets another port, so
  // the settings are written again.
  peer_.Wait();
  port = StartPeer({"--auth", "relayuser:s3cret-pass", "--starttls", certs.Cert("other") + ":" + certs.Key("other")});
  Settings("RelayHost=localhost:" + std::to_string(port) +
           "\r\nRelayHostUsername=relayuser\r\nRelayHostPassword=s3cret-pass\r\n");
  std::string path = Queue("MMSCOUT", "From: a@mmsc.test\r\nTo: tls2@example.test\r\n\r\nbody\r\n");
  RunMailSenderPass("MMSCOUT");
  // Cleared before the checks, so a failing ASSERT below could not leave the entries set.
  SetTlsEntries(nullptr);
  // The log still holds the message from the first peer, so a count of one means the second got
  // nothing.
  EXPECT_EQ(Records("MSG").size(), 1u);
  EXPECT_TRUE(testsupport::FileExists(path));
  // A failed certificate check counts as a temporary failure: the mail stays, and one retry is
  // noted.
  EXPECT_EQ(ReadMailControl(MailControlFilePath(path)).RetryCount, 1u);
  EXPECT_TRUE(Has(DebugText(), "TLS with localhost failed"));
}

TEST_F(MailSenderTest, RouteInfoLineChoosesTheRelayAndItsLogin) {
  int port = StartPeer({"--auth", "partner-user:partner-pass"});
  Settings("RelayHost=127.0.0.1:1\r\n");  // never reached
  mkdir(dir_.File("VASPOUT").c_str(), 0770);
  mkdir(dir_.File("VASPOUT/partner").c_str(), 0770);
  // The login belongs to the route. The third field of the route line names this folder, and the
  // user and password are read from it, not from the relay settings.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("VASPOUT/partner/VASP.INI"),
                                         "[VASP]\r\nProtocol=MM4\r\nUserName=partner-user\r\nPassword=partner-pass\r\n"));
  std::string server = "127.0.0.1:" + std::to_string(port);
  // The fields have a blank after each comma here and none in the next test. Both forms must be
  // read alike.
  Queue("MMSCACK", "X-MMSC-MM4-Route-Info: mmsc.example.test, " + server + ", partner\r\n"
                   "X-MMSCSMTP-RCPT-TO: ack@peer.test\r\nFrom: a@mmsc.test\r\n\r\nack\r\n");
  RunMailSenderPass("MMSCACK");
  Lines messages = Records("MSG");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(Has(messages[0], "\"auth\": \"partner-user\"")) << messages[0];
  EXPECT_FALSE(Has(messages[0], "Route-Info")) << messages[0];
  EXPECT_TRUE(Files("MMSCACK").empty());
}

TEST_F(MailSenderTest, RouteInfoWithoutRouteSaysHeloWithoutLogin) {
  // The route line has two fields, so there is no folder to take a login from. Without a login the
  // greeting is HELO instead of EHLO.
  int port = StartPeer();
  Settings("");
  Queue("MMSCACK", "X-MMSC-MM4-Route-Info: me,127.0.0.1:" + std::to_string(port) +
                       "\r\nX-MMSCSMTP-RCPT-TO: ack@peer.test\r\nFrom: a@mmsc.test\r\n\r\nack\r\n");
  RunMailSenderPass("MMSCACK");
  Lines messages = Records("MSG");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(Has(messages[0], "\"greeting\": \"HELO\"")) << messages[0];
  EXPECT_TRUE(Has(messages[0], "\"auth\": null")) << messages[0];
}

TEST_F(MailSenderTest, LocalMailboxGoesToTheOwnSmtpPortBeforeTheRelay) {
  int port = StartPeer();
  // The relay points to a port where nothing is expected to answer, so the mail can arrive only if
  // the local mailbox is looked at first.
  Settings("RelayHost=127.0.0.1:1\r\nIPAddress=127.0.0.1\r\nSMTPPort=" + std::to_string(port) + "\r\n");
  SMSUserFileHandle h = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&h, SMS_GENERIC_READ | SMS_GENERIC_WRITE));
  SMSAccountRecord account{};
  std::strcpy(account.UserName, "alice");
  account.EnableSmtpLogin = 1;
  ASSERT_TRUE(SMSAddUser(h, &account));
  SMSCloseUserFile(h);
  // The account is alice and the domain is set in lower case, so the match must ignore case. The
  // address still goes out as it was written.
  Queue("MMSCOUT", "From: x@example.test\r\nTo: Alice <ALICE@MMSC.TEST>\r\n\r\nhi\r\n");
  RunMailSenderPass("MMSCOUT");
  Lines messages = Records("MSG");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(Has(messages[0], "\"rcpt\": [\"ALICE@MMSC.TEST\"]")) << messages[0];
  EXPECT_TRUE(Has(messages[0], "\"greeting\": \"HELO\"")) << messages[0];
  EXPECT_TRUE(Files("MMSCOUT").empty());
}

TEST_F(MailSenderTest, TemporaryFailureIsRetriedAMinuteLater) {
  FakeClock clock(ClockNowMs());
  SetClockSource(&clock);
  // The peer uses each such reply once. The first RCPT gets the 451, and the second is accepted.
  int port = StartPeer({"--rcpt-reply", "later@example.test=451 4.3.0 Try again later"});
  Settings("RelayHost=127.0.0.1:" + std::to_string(port) + "\r\n");
  std::string path = Queue("MMSCOUT", "From: a@mmsc.test\r\nTo: later@example.test\r\n\r\nbody\r\n");
  RunMailSenderPass("MMSCOUT");
  EXPECT_EQ(Records("RCPT").size(), 1u);
  ASSERT_TRUE(testsupport::FileExists(path));
  // The control file carries the state between passes. After the first failure, the first and last
  // attempt are the same time, and the recipient is still listed.
  MailControl control = ReadMailControl(MailControlFilePath(path));
  EXPECT_EQ(control.RetryCount, 1u);
  EXPECT_EQ(control.LastRetryTime, FormatMailRetryTime(clock.NowMs()));
  EXPECT_EQ(control.FirstAttemptTime, control.LastRetryTime);
  ASSERT_EQ(control.recipients.size(), 1u);

  // With one retry noted the pause is one minute. At 59 seconds the peer is not even contacted,
  // and at exactly 60 the file is due.
  clock.Advance(59000);  // not yet due
  RunMailSenderPass("MMSCOUT");
  EXPECT_EQ(Records("RCPT").size(), 1u);
  clock.Advance(1000);
  RunMailSenderPass("MMSCOUT");
  EXPECT_EQ(Records("RCPT").size(), 2u);
  EXPECT_EQ(Records("MSG").size(), 1u);
  EXPECT_FALSE(testsupport::FileExists(path));
  EXPECT_TRUE(Files("MMSCOUT").empty());
}

TEST_F(MailSenderTest, OnlyTheRecipientThatFailedIsTriedAgain) {
  FakeClock clock(ClockNowMs());
  SetClockSource(&clock);
  int port = StartPeer({"--rcpt-reply", "b@example.test=452 4.2.2 Mailbox full"});
  Settings("RelayHost=127.0.0.1:" + std::to_string(port) + "\r\n");
  // The list is folded twice, once with a blank and once with a tab. Both continue the To line.
  std::string path = Queue("MMSCOUT", "From: a@mmsc.test\r\nTo: a@example.test,\r\n b@example.test,\r\n"
                                      "\tc@example.test\r\n\r\nbody\r\n");
  RunMailSenderPass("MMSCOUT");
  EXPECT_EQ(Records("MSG").size(), 2u);
  MailControl control = ReadMailControl(MailControlFilePath(path));
  ASSERT_EQ(control.recipients.size(), 1u);
  // The recipients served are taken out of the control file, but the one left keeps its key: b
  // stays Recip2 and is not renumbered. Code that reads the file must not expect the keys to start
  // at 1.
  EXPECT_EQ(control.recipients[0], (std::pair<std::string, std::string>{"Recip2", "b@example.test"}));
  clock.Advance(60000);
  RunMailSenderPass("MMSCOUT");
  Lines messages = Records("MSG");
  ASSERT_EQ(messages.size(), 3u);
  // The third message goes to b alone, so a and c do not get theirs twice.
  EXPECT_TRUE(Has(messages[2], "\"rcpt\": [\"b@example.test\"]")) << messages[2];
  EXPECT_TRUE(Files("MMSCOUT").empty());
}

TEST_F(MailSenderTest, RejectionBouncesOnlyToALocalMmscSender) {
  // Given twice because a reply is used up by one RCPT and the test sends two mails to this
  // address.
  int port = StartPeer({"--rcpt-reply", "gone@example.test=550 5.1.1 No such user",
                        "--rcpt-reply", "gone@example.test=550 5.1.1 No such user"});
  Settings("RelayHost=127.0.0.1:" + std::to_string(port) + "\r\n");
  // The sender is written as an alias. The user record holds the phone number and the alias table
  // leads to it, and the bounce needs both.
  MmscUserRecord user{};
  std::strcpy(user.PhoneNumber, "447700900123");
  std::strcpy(user.Alias, "ann");
  ASSERT_TRUE(MMSCAddUser(&user));
  ASSERT_TRUE(MMSCAddAlias("ann", "447700900123"));
  // The line "there" is neither a field nor a folded line, as it has no colon and no blank in
  // front. It must not end up in the subject of the bounce.
  Queue("MMSCOUT", "From: Ann <ann@mmsc.test>\r\nTo: gone@example.test\r\nSubject: Hi\r\nthere\r\n\r\nbody\r\n");
  RunMailSenderPass("MMSCOUT");
  Queue("MMSCOUT", "From: someone@elsewhere.test\r\nTo: gone@example.test\r\n\r\nbody\r\n");
  RunMailSenderPass("MMSCOUT");
  // Both mails were tried and refused. A 550 is final, so neither stays for a retry.
  EXPECT_EQ(Records("RCPT").size(), 2u);
  EXPECT_TRUE(Records("MSG").empty());
  EXPECT_TRUE(Files("MMSCOUT").empty());

  Lines bounces = Files("MMSCIN", "*.RFC");
  // One bounce for two refusals: the second sender is no user of this MMSC, and mail to strangers
  // is not created.
  ASSERT_EQ(bounces.size(), 1u);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCIN/" + bounces[0]), &text));
  // The private line carries the phone number found through the alias, while To keeps the address
  // that the sender used.
  EXPECT_EQ(text,
            "X-MMSC-RCPT-TO: 447700900123\r\n"
            "To: ann@mmsc.test\r\n"
            "From: MMS Delivery Notification <MMS.Delivery@mmsc.test>\r\n"
            "Subject: ERROR: Hi\r\n"
            "\r\n"
            "An ERROR occurred routing your message to an e-mail recipient.  The MMS message that you sent to "
            "\"gone@example.test\" with subject \"Hi\" was NOT delivered.\r\n");
  EXPECT_EQ(PythonReads(dir_.File("MMSCIN/" + bounces[0])),
            "X-MMSC-RCPT-TO: 447700900123\nTo: ann@mmsc.test\n"
            "From: MMS Delivery Notification <MMS.Delivery@mmsc.test>\nSubject: ERROR: Hi\n"
            "BODY: An ERROR occurred routing your message to an e-mail recipient.  The MMS message that you sent "
            "to \"gone@example.test\" with subject \"Hi\" was NOT delivered.\\n\n");
  EXPECT_TRUE(Has(DebugText(), "Recipient rejected"));
}

TEST_F(MailSenderTest, FailureOfAFilePastItsLifeGivesUp) {
  FakeClock clock(ClockNowMs());
  SetClockSource(&clock);
  int port = StartPeer({"--rcpt-reply", "slow@example.test=451 later", "--rcpt-reply", "slow@example.test=451 later"});
  Settings("RelayHost=127.0.0.1:" + std::to_string(port) + "\r\n");
  MmscUserRecord user{};
  std::strcpy(user.PhoneNumber, "447700900999");
  ASSERT_TRUE(MMSCAddUser(&user));
  std::string path = Queue("MMSCOUT", "From: 447700900999@mmsc.test\r\nTo: slow@example.test\r\n\r\nbody\r\n");
  std::string control = MailControlFilePath(path);
  // Creates the control file the normal way. Its content is then replaced below to give the file a
  // past.
  ASSERT_EQ(CreateMailControl(control, {"slow@example.test"}), 1);
  // Ten failures over 24 hours: one more failure is still kept.
  std::string first = FormatMailRetryTime(clock.NowMs() - 25LL * 3600 * 1000);
  // 16 minutes is longer than the longest pause of 15, so the file is due at once.
  std::string last = FormatMailRetryTime(clock.NowMs() - 16LL * 60 * 1000);
  ASSERT_TRUE(testsupport::WriteFileText(control, "[Recipients]\r\nRecip1=slow@example.test\r\n[Routing]\r\nRetryCount=10\r\n"
                                                  "LastRetryTime=" + last + "\r\nFirstAttemptTime=" + first + "\r\n"));
  // The file is 25 hours old with ten failures behind it. This pass adds the eleventh, and the
  // mail is still kept without a bounce.
  RunMailSenderPass("MMSCOUT");
  ASSERT_TRUE(testsupport::FileExists(path));
  EXPECT_EQ(ReadMailControl(control).RetryCount, 11u);
  EXPECT_TRUE(Files("MMSCIN").empty());
  // The eleventh failure is behind it: the next failure gives up.
  clock.Advance(15LL * 60 * 1000);
  RunMailSenderPass("MMSCOUT");
  EXPECT_EQ(Records("RCPT").size(), 2u);
  EXPECT_FALSE(testsupport::FileExists(path));
  EXPECT_FALSE(testsupport::FileExists(control));
  EXPECT_EQ(Files("MMSCIN", "*.RFC").size(), 1u);
}

TEST_F(MailSenderTest, FilesWithoutRecipientsAndOrphanControlFilesGo) {
  Settings("RelayHost=127.0.0.1:1\r\n");
  // There is no To, Cc or private recipient line. Such a mail could never be delivered, so it is
  // deleted and not retried.
  std::string none = Queue("MMSCOUT", "From: a@mmsc.test\r\nSubject: nobody\r\n\r\nbody\r\n");
  // A control file without its mail. Left in place, it could be taken for the state of a later
  // mail with the same name.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCOUT/0000FFFF.INI"), "[Recipients]\r\nRecip1=x@y\r\n"));
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCOUT/.~partial"), "To: a@b\r\n"));
  RunMailSenderPass("MMSCOUT");
  EXPECT_FALSE(testsupport::FileExists(none));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("MMSCOUT/0000FFFF.INI")));
  // A file still being written (hidden temporary name) is not touched.
  EXPECT_TRUE(testsupport::FileExists(dir_.File("MMSCOUT/.~partial")));
}

TEST_F(MailSenderTest, RetryPauseGrowsToFifteenMinutes) {
  struct Case {
    uint32_t retries;
    int64_t minutes_since;
    bool due;
  };
  // The pause in minutes equals the number of retries: three retries are not due after 2 minutes
  // but are after 3. It stops growing at 15, so forty retries are due after 15 minutes and not 40.
  // Without a retry the file is due at once.
  const Case cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, true}, {3, 2, false}, {3, 3, true},
                        {40, 14, false}, {40, 15, true}};
  const int64_t now = 1767225600000LL;
  for (const Case& c : cases) {
    MailControl control;
    control.RetryCount = c.retries;
    control.LastRetryTime = FormatMailRetryTime(now - c.minutes_since * 60000);
    // Starts as true so that the check below proves the call has set it to false.
    bool past = true;
    EXPECT_EQ(MailRetryDue(control, now, &past), c.due) << c.retries << " " << c.minutes_since;
    EXPECT_FALSE(past);
  }
  MailControl garbled;
  garbled.RetryCount = 2;
  garbled.LastRetryTime = "yesterday";
  bool past = false;
  EXPECT_TRUE(MailRetryDue(garbled, now, &past));  // counts as long ago
}

TEST_F(MailSenderTest, DeliveryReportGoesToMmscInForALocalSender) {
  Settings("SystemUser1=postmaster\r\n");
  MM4DeliveryReport r;
  r.Recipient = "447700900123";
  r.From = "447700900456/TYPE=PLMN";
  r.MessageID = "20260101/12/0000ABCD@mmsc.test";
  // A subject that tries to add a header field of its own. It comes from a message, so the report
  // must flatten it to one line.
  r.Subject = "Hi\r\nBcc: x@evil.test";
  r.Status = "Rejected";
  r.StatusText = "550-5.1.1 no\r\n550 5.1.1 such user\r\n";
  ASSERT_EQ(WriteMM4DeliveryReport(r), 1);
  Lines files = Files("MMSCIN", "*.RFC");
  ASSERT_EQ(files.size(), 1u);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCIN/" + files[0]), &text));
  // The two kinds of text are flattened differently. In the subject, CR and LF each become a
  // blank, hence two blanks before Bcc. In the status text, a line break becomes one blank and the
  // one at the end is dropped. The bare number gets the domain in To but not on the private line.
  EXPECT_EQ(text,
            "X-Mms-3GPP-MMS-Version: 5.3.0\r\n"
            "X-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
            "X-MMSC-RCPT-TO: 447700900123\r\n"
            "To: 447700900123@mmsc.test\r\n"
            "X-Mms-Message-ID: \"20260101/12/0000ABCD@mmsc.test\"\r\n"
            "X-Mms-Status: Rejected\r\n"
            "X-Mms-MM-Status-Code: Rejected\r\n"
            "X-Mms-Status-Text: 550-5.1.1 no 550 5.1.1 such user\r\n"
            "X-MMSC-Auth-User: localsystem\r\n"
            "Sender: postmaster@mmsc.test\r\n"
            "From: 447700900456/TYPE=PLMN\r\n"
            "Subject: Not Delivered: Hi  Bcc: x@evil.test\r\n"
            "\r\n"
            "The MMS message that you sent to \"447700900456/TYPE=PLMN\" with subject \"Hi  Bcc: x@evil.test\" was not "
            "delivered.");
  // Python's email package sees the same fields: the subject's line break
  // added no field of its own.
  std::string fields = PythonReads(dir_.File("MMSCIN/" + files[0]));
  EXPECT_TRUE(Has(fields, "\nSubject: Not Delivered: Hi  Bcc: x@evil.test\n")) << fields;
  EXPECT_FALSE(Has(fields, "\nBcc:")) << fields;
  EXPECT_TRUE(Has(fields, "\nX-Mms-Status-Text: 550-5.1.1 no 550 5.1.1 such user\n")) << fields;
  r.Recipient = "";
  // A report without a recipient is refused with 0 instead of being written.
  EXPECT_EQ(WriteMM4DeliveryReport(r), 0);
}

TEST_F(MailSenderTest, DeliveryReportOfAServiceProvidersMessageGoesOut) {
  Settings("");
  // Ties the message id to the service provider that sent it. The second id is stored with an
  // empty provider, and that is the sole difference between the two reports below.
  ASSERT_TRUE(sqlMMSLocalIDAdd("20260101/12/0000ABCD@mmsc.test", "447700900123", "partner"));
  ASSERT_TRUE(sqlMMSLocalIDAdd("20260101/12/0000ABCE@mmsc.test", "447700900123", ""));
  MM4DeliveryReport r;
  r.Recipient = "vasp@partner.test";
  r.From = "447700900456";
  r.MessageID = "20260101/12/0000ABCD@mmsc.test";
  r.Status = "Retrieved";
  ASSERT_EQ(WriteMM4DeliveryReport(r), 1);
  Lines out = Files("MMSCOUT", "*.RFC");
  ASSERT_EQ(out.size(), 1u);
  std::string fields = PythonReads(dir_.File("MMSCOUT/" + out[0]));
  EXPECT_TRUE(Has(fields, "\nTo: vasp@partner.test\n")) << fields;
  // The private line is for mail that comes back in through MMSCIN. In MMSCOUT the sender takes
  // the recipient from To when there is no private line.
  EXPECT_FALSE(Has(fields, "X-MMSC-RCPT-TO")) << fields;
  // A message of no service provider: the report stays inside.
  r.MessageID = "20260101/12/0000ABCE@mmsc.test";
  // The recipient is unchanged and still looks like an outside address, so the stored id decides
  // the folder, not the address.
  ASSERT_EQ(WriteMM4DeliveryReport(r), 1);
  EXPECT_EQ(Files("MMSCOUT", "*.RFC").size(), 1u);
  EXPECT_EQ(Files("MMSCIN", "*.RFC").size(), 1u);
}

TEST_F(MailSenderTest, DeliveryReportTextForAServiceProvider) {
  MM4DeliveryReport r;
  r.Recipient = "vasp@partner.test";
  r.From = "447700900456";
  r.Subject = "S";
  r.Status = "retrieved";
  r.ApplicID = "app1";
  r.ReplyApplicID = "app2";
  // The date and time are passed in as text, so the result does not depend on the clock. The
  // second argument selects the form for a service provider.
  std::string text = FormatMM4DeliveryReport(r, true, "mmsc.test", "system-user", "mmsc.test", "Thursday, January 1, 2026", "12:00");
  EXPECT_TRUE(Has(text, "\r\nTo: vasp@partner.test\r\n"));
  EXPECT_FALSE(Has(text, "X-MMSC-RCPT-TO"));
  // No message id was set, so the line is left out rather than written empty.
  EXPECT_FALSE(Has(text, "X-Mms-Message-ID"));
  EXPECT_TRUE(Has(text, "X-Mms-Applic-ID: app1\r\nX-Mms-Reply-Applic-ID: app2\r\nSubject: Delivered: S\r\n\r\n"));
  // The status is in lower case here and still counts as delivered, in the subject as well as in
  // the body.
  EXPECT_TRUE(Has(text, "was delivered to the recipient's mobile phone on Thursday, January 1, 2026 @ 12:00"));
  r.Recipient = "447700900123/TYPE=VASP:partner";
  text = FormatMM4DeliveryReport(r, false, "mmsc.test", "system-user", "mmsc.test", "d", "t");
  // A recipient that already carries a /TYPE= part gets no domain added, so both lines show the
  // same value.
  EXPECT_TRUE(Has(text, "X-MMSC-RCPT-TO: 447700900123/TYPE=VASP:partner\r\nTo: 447700900123/TYPE=VASP:partner\r\n"));
}

}  // namespace
