// Mail out of the real mmsc: delivery by MX lookup inside a private network
// namespace (unshare -rnm) with dnslib's zone resolver on 127.0.0.1:53 and
// aiosmtpd exchangers on 127.0.0.2:25 and 127.0.0.3:25, once with the name
// servers of resolv.conf and once through an SOA referral; and a kill -9 in
// the middle of a delivery through the relay host, after which no recipient
// is lost.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

constexpr char kPython[] = "/usr/bin/python3";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Picks records out of the peer's log by plain text search, so the match relies on the exact
// spacing "kind": "MSG" with one blank after the colon. A log that does not exist yet leaves the
// text empty and gives an empty list, which lets callers poll before the peer has written
// anything.
std::vector<std::string> LogLines(const std::string& path, const std::string& kind) {
  std::string text;
  testsupport::ReadFileText(path, &text);
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (Has(line, "\"kind\": \"" + kind + "\"")) out.push_back(line);
    // The last line may lack its newline; it has been looked at by now, and end + 1 would wrap
    // round to 0 and start the scan again.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// The one MSG record for the recipient, empty when none or several.
std::string MessageTo(const std::vector<std::string>& messages, const std::string& rcpt) {
  std::string found;
  int count = 0;
  for (const std::string& m : messages) {
    // The brackets are part of the match, so a message that carried two recipients in one envelope
    // counts for neither of them.
    if (Has(m, "\"rcpt\": [\"" + rcpt + "\"]")) {
      found = m;
      ++count;
    }
  }
  // A second copy gives the same empty result as none, so the checks built on this fail for a
  // duplicate delivery as well as for a lost one.
  return count == 1 ? found : "";
}

// The parameter is true for the SOA referral run and false for the run with the name server of
// resolv.conf.
class MailOutByMx : public ::testing::TestWithParam<bool> {};

TEST_P(MailOutByMx, ExchangersInOrderCnameAndTheDomainItself) {
  const bool referral = GetParam();
  // Some machines and containers forbid unprivileged namespaces, so a harmless command tries it
  // first and the test is skipped rather than failed.
  if (testsupport::RunProcess({"unshare", "-rnm", "true"}, "", 30000).exit_code != 0) {
    GTEST_SKIP() << "no private network namespaces here (unshare -rnm)";
  }
  MmscRun run;
  const std::string data = run.data_;
  testsupport::TempDir world;
  ASSERT_TRUE(testsupport::WriteFileText(data + "/SMSGW.INI", "[SMSGW]\r\n"));
  // Inside the namespace every port is free.
  std::string ini = "[MMSC]\r\nWebPort=8080\r\nSMTPPort=2525\r\nDomainName=mmsc.test\r\nHostName=mmsc.example.test\r\n";
  if (referral) ini += "NameServer=127.0.0.5\r\n";
  ASSERT_TRUE(testsupport::WriteFileText(data + "/MMSC.INI", ini));
  // The record of preference 20 stands between the two of 10, so taking the exchangers in plain
  // reply order would try mx2 before mx1. nomx.test and nowhere.test have no records at all.
  ASSERT_TRUE(testsupport::WriteFileText(world.File("zone"),
                                         "example.test. 60 IN MX 10 mx0.example.test.\n"
                                         "example.test. 60 IN MX 20 mx2.example.test.\n"
                                         "example.test. 60 IN MX 10 mx1.example.test.\n"
                                         "alias.test. 60 IN CNAME example.test.\n"));
  ASSERT_TRUE(testsupport::WriteFileText(world.File("hosts"),
                                         "127.0.0.1 localhost\n127.0.0.4 mx0.example.test\n"
                                         "127.0.0.2 mx1.example.test\n127.0.0.3 mx2.example.test\n"
                                         "127.0.0.3 nomx.test\n"));
  ASSERT_TRUE(testsupport::WriteFileText(world.File("resolv.conf"), "nameserver 127.0.0.1\n"));
  mkdir((data + "/MMSCOUT").c_str(), 0770);
  const std::string mail = "From: 447700900123@mmsc.test\r\nSubject: by mx\r\n\r\nbody\r\n";
  // The mails are queued before the start because the whole run is one blocking call below. Three
  // can be delivered and the fourth cannot.
  ASSERT_TRUE(testsupport::WriteFileText(data + "/MMSCOUT/00000001.RFC", "To: a@example.test\r\n" + mail));
  ASSERT_TRUE(testsupport::WriteFileText(data + "/MMSCOUT/00000002.RFC", "To: b@nomx.test\r\n" + mail));
  ASSERT_TRUE(testsupport::WriteFileText(data + "/MMSCOUT/00000003.RFC", "To: c@alias.test\r\n" + mail));
  ASSERT_TRUE(testsupport::WriteFileText(data + "/MMSCOUT/00000004.RFC", "To: d@nowhere.test\r\n" + mail));

  const std::string log = world.File("peers.log");
  // One unshare holds the peers and the MMSC together, since loopback addresses inside the
  // namespace cannot be reached from outside it. Options up to "--" belong to mail_peers.py and
  // the MMSC's own command line follows. The stop conditions match the queue: three messages, and
  // a first retry noted for mail 4.
  std::vector<std::string> argv = {"unshare", "-rnm", kPython, testsupport::PeersDir() + "/mail_peers.py",
                                   "--netns", "--hosts", world.File("hosts"), "--resolv", world.File("resolv.conf"),
                                   "--log", log, "--lifetime", "150",
                                   "--smtp", "127.0.0.2:25", "--smtp", "127.0.0.3:25",
                                   "--dns", "127.0.0.1:53", "--zone", world.File("zone"),
                                   "--referral-dns", "127.0.0.5:53", "--referral-to", "127.0.0.1",
                                   "--stop-after", "3",
                                   "--stop-when", data + "/MMSCOUT/00000004.INI:RetryCount=1",
                                   "--"};
  for (const std::string& a : run.Argv()) argv.push_back(a);
  testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 180000, run.Env());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(LogLines(log, "TIMEOUT").empty());

  std::vector<std::string> messages = LogLines(log, "MSG");
  EXPECT_EQ(messages.size(), 3u) << r.out;
  // Preferences 10, 10, 20 with the first 10 down: the second 10.
  std::string a = MessageTo(messages, "a@example.test");
  EXPECT_TRUE(Has(a, "\"server\": \"127.0.0.2:25\"")) << a;
  // Shows that mx0 was really tried first; delivery to mx1 alone would also fit a sender that
  // began with mx1.
  EXPECT_TRUE(Has(r.err, "Unable to connect to mx0.example.test:25")) << r.err;
  EXPECT_TRUE(Has(a, "\"greeting\": \"HELO\"")) << a;
  EXPECT_TRUE(Has(a, "\"helo\": \"mmsc.example.test\"")) << a;
  EXPECT_TRUE(Has(a, "\"mail_from\": \"447700900123@mmsc.test\"")) << a;
  // No MX record: the domain itself.
  EXPECT_TRUE(Has(MessageTo(messages, "b@nomx.test"), "\"server\": \"127.0.0.3:25\"")) << r.out;
  // Only a CNAME: its target's exchangers.
  EXPECT_TRUE(Has(MessageTo(messages, "c@alias.test"), "\"server\": \"127.0.0.2:25\"")) << r.out;
  // A domain that does not exist and has no address stays for a retry.
  EXPECT_FALSE(testsupport::FileExists(data + "/MMSCOUT/00000001.RFC"));
  EXPECT_TRUE(testsupport::FileExists(data + "/MMSCOUT/00000004.RFC"));
  std::string debug;
  testsupport::ReadFileText(data + "/MMSCLOGS/MMSCDEBUG.LOG", &debug);
  if (referral) {
    EXPECT_TRUE(Has(r.err + debug, "Referral to name server 127.0.0.1")) << r.err;
  }
  EXPECT_TRUE(Has(r.err + debug, "DNS lookup for nowhere.test MX record failed!")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(NameServers, MailOutByMx, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "SoaReferral" : "ResolvConf"; });

TEST(MailOutRelay, KillDuringASendLosesNoRecipient) {
  testsupport::TempDir dir;
  const std::string log = dir.File("peer.log");
  testsupport::BackgroundProcess peer;
  // Port 0 lets the system choose a free port, which the READY line then reports.
  ASSERT_TRUE(peer.Start({kPython, testsupport::PeersDir() + "/mail_peers.py", "--lifetime", "200", "--log", log,
                          "--smtp", "127.0.0.1:0", "--rcpt-reply", "second@example.test=HOLD"}));
  ASSERT_TRUE(peer.WaitForOutput("READY ", 30000)) << peer.Output();
  int port = std::stoi(peer.Output().substr(peer.Output().find("READY ") + 6));

  MmscRun run;
  run.WriteIni("", "RelayHost=127.0.0.1:" + std::to_string(port) + "\r\nDomainName=mmsc.test\r\n");
  mkdir((run.data_ + "/MMSCOUT").c_str(), 0770);
  const std::string queued = run.data_ + "/MMSCOUT/0000ABCD.RFC";
  ASSERT_TRUE(testsupport::WriteFileText(queued,
                                         "X-MMSCSMTP-RCPT-TO: first@example.test\r\n"
                                         "X-MMSCSMTP-RCPT-TO: second@example.test\r\n"
                                         "X-MMSCSMTP-RCPT-TO: third@example.test\r\n"
                                         "From: a@mmsc.test\r\nSubject: twice?\r\n\r\nbody\r\n"));
  ASSERT_TRUE(run.Start());
  // The second recipient's RCPT is held: the sender waits in mid-dialogue.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !LogLines(log, "RCPT").empty() &&
                                                  Has(LogLines(log, "RCPT").back(), "second@example.test"); },
                                     60000));
  ASSERT_TRUE(run.process_.Signal(SIGKILL));
  // Reaps the killed process before the second start, so that two senders never work on the same
  // queue file.
  run.process_.Wait(30000);
  EXPECT_TRUE(testsupport::FileExists(queued));

  ASSERT_TRUE(run.Start());
  // The queue file's removal is the sign that the restarted MMSC has finished with all three
  // recipients.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !testsupport::FileExists(queued); }, 60000)) << run.process_.Output();
  EXPECT_EQ(run.Stop(), 0);
  std::vector<std::string> messages = LogLines(log, "MSG");
  // The peer and its log outlive the kill, so these checks cover both runs: each recipient must
  // appear in exactly one message of its own, neither lost nor sent twice.
  EXPECT_FALSE(MessageTo(messages, "first@example.test").empty());
  EXPECT_FALSE(MessageTo(messages, "second@example.test").empty());
  EXPECT_FALSE(MessageTo(messages, "third@example.test").empty());
}

}  // namespace
