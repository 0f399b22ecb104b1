// The MMSC program's listeners for real: the start message with its ports,
// the interim replies of the web and SMTP (swaks) ports, the POP3 greeting, a web port
// held by another program (alert, shared-memory bytes, the dynamic port),
// a POP3 port configured after the start, and plain text on the TLS port.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

constexpr int kStopLimitMs = 20000;
// A listener retries every 5 seconds and the settings watcher looks every
// 15: generous bounds for what is waited for.
constexpr int kSettleMs = 60000;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first line a server sends after the client sent text ("" when none),
// through Python.
std::string Greeting(int port, const std::string& text = "") {
  ProcessResult r = RunProcess({"python3", "-c",
                                "import socket,sys\n"
                                "try:\n"
                                "    s=socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=30)\n"
                                "    s.sendall(sys.argv[2].encode())\n"
                                "    print(s.makefile('rb').readline().decode().strip())\n"
                                "except OSError:\n"
                                "    print('')\n",
                                std::to_string(port), text});
  return r.out;
}

std::string Get(int port, const std::string& path) {
  ProcessResult r = RunProcess(
      {"curl", "-s", "-S", "-i", "--max-time", "60", "http://127.0.0.1:" + std::to_string(port) + path});
  return r.out + r.err;
}

TEST(MmscWeb, PortsAreNamedAtStartAndAnswerWithTheInterimReplies) {
  MmscRun mmsc;
  mmsc.WriteIni();
  ASSERT_TRUE(mmsc.Start());
  const std::string out = mmsc.process_.Output();
  EXPECT_TRUE(Contains(out, "service started.  Using web port " + std::to_string(mmsc.web_port_) +
                                ".  Using SMTP port " + std::to_string(mmsc.smtp_port_) + "."))
      << out;
  EXPECT_TRUE(Contains(out, "Qor MMSC server started on port number " + std::to_string(mmsc.web_port_))) << out;
  EXPECT_EQ(mmsc.ShmByte(1), 1);
  EXPECT_EQ(mmsc.ShmByte(2), 0);
  EXPECT_EQ(mmsc.ShmByte(3), 1);
  EXPECT_EQ(mmsc.ShmByte(4), 0);

  std::string reply = Get(mmsc.web_port_, "/anything");
  EXPECT_TRUE(Contains(reply, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n")) << reply;

  ProcessResult smtp = RunProcess({"swaks", "--server", "127.0.0.1", "--port", std::to_string(mmsc.smtp_port_),
                                   "--to", "a@example.com", "--from", "b@example.com", "--timeout", "30"});
  EXPECT_TRUE(Contains(smtp.out + smtp.err, "<-  220 SMTP Ready")) << smtp.out << smtp.err;
  EXPECT_TRUE(Contains(smtp.out + smtp.err, "<** 550 Recipient unknown or not local")) << smtp.out << smtp.err;

  // POP3 waits for its port: set after the start, it opens.
  const int pop3 = testsupport::FreeLoopbackPort();
  std::string ini = mmsc.Read("MMSC.INI");
  ASSERT_TRUE(testsupport::WriteFileText(mmsc.DataFile("MMSC.INI"), ini + "POP3Port=" + std::to_string(pop3) + "\r\n"));
  EXPECT_TRUE(mmsc.process_.WaitForOutput("Qor MMSC POP3 server started on port number " + std::to_string(pop3),
                                          kSettleMs))
      << mmsc.process_.Output();
  EXPECT_EQ(Greeting(pop3).rfind("+OK POP3 Server Ready <", 0), 0u);
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();
  std::vector<std::string> mails = mmsc.AlertMails();
  int pop3_mails = 0;
  for (const std::string& m : mails) pop3_mails += Contains(m, "using POP3 port " + std::to_string(pop3) + ".");
  EXPECT_EQ(pop3_mails, 1);
}

TEST(MmscWeb, AHeldWebPortRaisesOneAlertAndTheDynamicPortServesMeanwhile) {
  const int port = testsupport::FreeLoopbackPort();
  testsupport::BackgroundProcess holder;
  ASSERT_TRUE(holder.Start({"python3", "-c",
                            "import signal,socket\n"
                            "s=socket.socket()\n"
                            "s.bind(('0.0.0.0'," + std::to_string(port) + "))\n"
                            "s.listen(5)\n"
                            "print('HOLDING',flush=True)\n"
                            "signal.pause()\n"}));
  ASSERT_TRUE(holder.WaitForOutput("HOLDING"));

  MmscRun mmsc;
  mmsc.WriteIni("", "WebPort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(mmsc.Start());
  EXPECT_EQ(mmsc.ShmByte(2), 1);
  EXPECT_EQ(mmsc.ShmByte(1), 0);
  const std::string alert = "service unable to allocate web port " + std::to_string(port) + ".";
  int alerts = 0;
  for (const std::string& m : mmsc.AlertMails()) alerts += Contains(m, alert);
  EXPECT_EQ(alerts, 1);
  // The port the system chose is in MMSC.INI and answers.
  std::string ini = mmsc.Read("MMSC.INI");
  size_t at = ini.find("WebPortDynamic=");
  ASSERT_NE(at, std::string::npos) << ini;
  int dynamic = std::stoi(ini.substr(at + 15));
  EXPECT_TRUE(Contains(Get(dynamic, "/d"), "HTTP/1.1 404 Not Found")) << dynamic;

  // Freed, the port is taken at the next try; the dynamic one stays.
  holder.Signal(SIGTERM);
  holder.Wait();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return mmsc.ShmByte(2) == 0; }, kSettleMs));
  EXPECT_EQ(mmsc.ShmByte(1), 1);
  EXPECT_TRUE(Contains(Get(port, "/w"), "HTTP/1.1 404 Not Found"));
  EXPECT_TRUE(Contains(Get(dynamic, "/d"), "HTTP/1.1 404 Not Found"));
  alerts = 0;
  for (const std::string& m : mmsc.AlertMails()) alerts += Contains(m, alert);
  EXPECT_EQ(alerts, 1);
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();
  EXPECT_FALSE(Contains(mmsc.Read("MMSC.INI"), "WebPortDynamic"));
}

TEST(MmscWeb, PlainTextOnTheTlsPortIsLoggedAndTheNextTlsRequestAnswered) {
  MmscRun mmsc;
  const std::string tls = mmsc.DataFile("TLS");
  ASSERT_EQ(RunProcess({"mkdir", "-p", tls}).exit_code, 0);
  ProcessResult made = RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                   "-nodes", "-keyout", tls + "/SERVER.KEY", "-out", tls + "/SERVER.CRT", "-days", "2",
                                   "-subj", "/CN=localhost"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const int tls_port = testsupport::FreeLoopbackPort();
  mmsc.WriteIni("", "WebPortSSL=" + std::to_string(tls_port) + "\r\n");
  ASSERT_TRUE(mmsc.Start());
  EXPECT_TRUE(Contains(mmsc.process_.Output(), "  Using SSL web port " + std::to_string(tls_port) + "."))
      << mmsc.process_.Output();
  // Plain text: the handshake fails, nothing is sent back.
  EXPECT_EQ(Greeting(tls_port, "GET / HTTP/1.0\r\n\r\n"), "\n");
  EXPECT_TRUE(mmsc.process_.WaitForOutput("ThreadProcessSSLConnection:", kSettleMs)) << mmsc.process_.Output();
  ProcessResult r = RunProcess({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(tls_port), "-quiet",
                                "-ign_eof"},
                               "GET /t HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 60000);
  EXPECT_TRUE(Contains(r.out, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n")) << r.out << r.err;
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();
}

}  // namespace
