// The TLS library against OpenSSL's own command-line client and server on
// loopback, with certificates that the test makes: a private authority, a
// server certificate for "localhost" and 127.0.0.1 signed by it, one for
// another name signed by it, and a self-signed one that nothing trusts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tls/oxeltls.h"
#include "tests/support/testsupport.h"

using testsupport::BackgroundProcess;
using testsupport::ReadFileText;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

// The certificates and file paths shared by all tests of this program. A failure while making them
// is kept in error, since a constructor cannot use ASSERT; the fixture's SetUp checks it before
// each test.
struct Certificates {
  testsupport::TestCertificates made;
  std::string ca, local_cert, local_key, other_cert, other_key, self_cert, self_key;
  std::string data;  // the program-data folder the library uses
  std::string error;

  Certificates() {
    ca = made.Cert("ca");
    data = made.File("data");
    // "self" carries the same names as "local", so a refusal of it can only be about trust.
    // "other" is signed by the trusted authority, so a refusal of it can only be about the name or
    // address.
    bool ok = made.Error().empty() &&
              made.Make("local", "localhost", "DNS:localhost,IP:127.0.0.1") &&
              made.Make("other", "other.example", "DNS:other.example,IP:192.0.2.1") &&
              made.Make("self", "localhost", "DNS:localhost,IP:127.0.0.1", true);
    if (!ok) error = "making the test certificates failed: " + made.Error();
    local_cert = made.Cert("local");
    local_key = made.Key("local");
    other_cert = made.Cert("other");
    other_key = made.Key("other");
    self_cert = made.Cert("self");
    self_key = made.Key("self");
    // The library trusts only the test authority and keeps its files under
    // the test's data folder.
    made.TrustOnlyAuthority();
    setenv("OXEL_DATA", data.c_str(), 1);
  }
};

// Valid from the environment's SetUp to its TearDown; code that runs during static initialization
// must not use it.
Certificates* g_certs = nullptr;

// Made before any test runs, so the library sees the environment from its
// first call.
class CertificateEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_certs = new Certificates; }
  void TearDown() override {
    delete g_certs;
    g_certs = nullptr;
  }
};
// Registered during static initialization, before RUN_ALL_TESTS. gtest takes ownership of the
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CertificateEnvironment);

bool CopyFile(const std::string& from, const std::string& to) {
  std::string text;
  return ReadFileText(from, &text) && WriteFileText(to, text);
}

// Certificate and key are separate arguments so that a test can install a pair that does not
// match. The mkdir results are ignored because the folders may be there already. A failed ASSERT
// leaves only this helper, not the test that called it.
void InstallServerCertificate(const std::string& cert, const std::string& key) {
  std::string folder = g_certs->data + "/TLS";
  mkdir(g_certs->data.c_str(), 0770);
  mkdir(folder.c_str(), 0770);
  ASSERT_TRUE(CopyFile(key, folder + "/SERVER.KEY"));
  ASSERT_TRUE(CopyFile(cert, folder + "/SERVER.CRT"));
}

void RemoveServerCertificate() {
  unlink((g_certs->data + "/TLS/SERVER.CRT").c_str());
  unlink((g_certs->data + "/TLS/SERVER.KEY").c_str());
}

// The port is left at 0, so the kernel picks a free one and getsockname tells which. Since the
// socket already listens on return, a client may connect before accept is called: the connection
// waits in the backlog.
int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// F_GETFD fails only for a descriptor that is not open. This tells whether the library closed the
// socket, not whether the peer is still connected.
bool SocketIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Reads plaintext from a session until it holds `want` bytes or the peer ends.
std::string ReadSession(TlsSession s, int fd, size_t want, int capacity = 1024) {
  std::string got;
  while (got.size() < want) {
    // Bytes already decrypted are no longer in the socket, so poll would not report them and would
    // wait out its 30 seconds. Poll only when the session holds nothing.
    if (sslDataPending(s) <= 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) break;
    }
    char buf[1024];
    // Capacity must not exceed the 1024 octets of buf. The result may be longer than want, which
    // is checked only between reads.
    int n = sslRecv(s, buf, capacity);
    if (n < 0) break;
    if (n == 0) {
      // Protocol records only (session tickets), or the end: look again.
      char probe;
      // A peek that returns 0 means the peer has closed. A waiting octet, or an error because
      // nothing has come yet, sends the loop back to poll.
      if (recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) break;
      continue;
    }
    got.append(buf, n);
  }
  return got;
}

// An OpenSSL test server with the given certificate, for one connection.
struct OpensslServer {
  BackgroundProcess process;
  int port = 0;
  // The server sends back every line it reads, reversed.
  bool Start(const std::string& cert, const std::string& key) {
    // The server takes one connection and then ends, so every case starts a new one on a newly
    // chosen port.
    port = testsupport::FreeLoopbackPort();
    std::vector<std::string> argv = {"openssl", "s_server", "-accept",
                                     "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key,
                                     "-naccept", "1", "-rev"};
    // Waits until the server says it is listening; a connect before that would be refused.
    return process.Start(argv) && process.WaitForOutput("ACCEPT");
  }
};

class OxelTls : public ::testing::Test {
 protected:
  // Each test begins with no server certificate installed and a newly initialized library,
  // whatever the test before it left. If an ASSERT fails here, gtest skips the test body but still
  // runs TearDown.
  void SetUp() override {
    ASSERT_EQ(g_certs->error, "");
    RemoveServerCertificate();
    ASSERT_EQ(sslInitLib(), 1);
  }
  void TearDown() override {
    sslTermLib();
    RemoveServerCertificate();
  }
};

TEST_F(OxelTls, ServerSessionServesOpensslClient) {
  InstallServerCertificate(g_certs->local_cert, g_certs->local_key);
  ASSERT_EQ(sslServerCertExists(), 1);
  EXPECT_EQ(sslSignedCertExists(), 1);
  int port = 0;
  int listener = Listen(&port);
  ASSERT_GE(listener, 0);

  std::string server_got, accept_message;
  TlsSession used = 0;
  // Accept and handshake block, so the server side needs its own thread while the client runs. The
  // captured variables have no lock: the main thread reads them only after join.
  std::thread server([&] {
    int fd = accept(listener, nullptr, nullptr);
    char message[OXELTLS_ACCEPT_MESSAGE_SIZE] = "";
    TlsSession s = sslAcceptSession(fd, message);
    accept_message = message;
    if (s) {
      server_got = ReadSession(s, fd, 5);
      std::string reply = "reply:" + server_got;
      if (sslSend(s, reply.data(), static_cast<int>(reply.size())) != static_cast<int>(reply.size())) {
        // A failed send is noted in the text, so the comparison after join reports it.
        server_got += " (send failed)";
      }
      // The number is kept past the free to check that a stale session is refused.
      used = s;
      sslFreeSession(s);
    }
    close(fd);
  });
  // With -verify_return_error the client gives up if the chain or the host name does not verify,
  // so a reply proves both. -quiet also keeps it running after its input ends; otherwise it could
  // leave before the reply arrives.
  testsupport::ProcessResult r = RunProcess(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
       "localhost", "-verify_hostname", "localhost", "-CAfile", g_certs->ca, "-verify_return_error",
       "-quiet"},
      "ping\n", 60000);
  server.join();
  close(listener);
  EXPECT_EQ(accept_message, "");
  EXPECT_EQ(server_got, "ping\n");
  EXPECT_NE(r.out.find("reply:ping"), std::string::npos) << r.out << r.err;
  // A freed session is refused afterwards.
  char buf[8];
  EXPECT_EQ(sslSend(used, "x", 1), -1);
  EXPECT_EQ(sslRecv(used, buf, sizeof buf), -1);
  EXPECT_EQ(sslDataPending(used), -1);
}

TEST_F(OxelTls, ClientSessionTalksToOpensslServer) {
  OpensslServer server;
  ASSERT_TRUE(server.Start(g_certs->local_cert, g_certs->local_key)) << server.process.Output();
  int fd = Connect(server.port);
  ASSERT_GE(fd, 0);
  char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
  TlsSession s = sslInitSessionHost(fd, "localhost", message);
  ASSERT_NE(s, 0u) << message;
  // On the client side the message is filled in on success too, unlike the accept message, which
  // stays empty.
  EXPECT_NE(std::string(message).find("localhost"), std::string::npos) << message;
  ASSERT_EQ(sslSend(s, "hello\n", 6), 6);
  // One byte at a time: the rest of the record waits in the session.
  std::string first = ReadSession(s, fd, 1, 1);
  // "hello" comes back reversed as "olleh" and a newline, six octets. One is taken here, which
  // leaves five pending.
  EXPECT_EQ(first, "o");
  EXPECT_EQ(sslDataPending(s), 5);
  EXPECT_EQ(ReadSession(s, fd, 5), "lleh\n");
  EXPECT_EQ(sslDataPending(s), 0);
  sslFreeSession(s);
  // Freeing a session does not close its socket; the caller still has to.
  EXPECT_TRUE(SocketIsOpen(fd));
  close(fd);
}

// s_server -www sends its page and its closing alert, then keeps the
// connection until the client's alert comes: the client answers at once.
TEST_F(OxelTls, ClientAnswersThePeersClosingAlert) {
  BackgroundProcess server;
  int port = testsupport::FreeLoopbackPort();
  ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                            "-cert", g_certs->local_cert, "-key", g_certs->local_key, "-naccept", "1",
                            "-www"}));
  ASSERT_TRUE(server.WaitForOutput("ACCEPT"));
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
  TlsSession s = sslInitSessionHost(fd, "localhost", message);
  ASSERT_NE(s, 0u) << message;
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(sslSend(s, request, sizeof request - 1), static_cast<int>(sizeof request - 1));
  // Asks for a mebibyte, far more than the page, so that reading goes on until the connection
  // ends.
  std::string page = ReadSession(s, fd, 1u << 20);
  EXPECT_NE(page.find("s_server"), std::string::npos);
  // ReadSession stops at the end of the connection, which the server makes
  // only after it has the client's alert.
  char probe;
  // ReadSession also stops on a timeout or an error; a peek of 0 shows that the server really
  // closed.
  EXPECT_EQ(recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT), 0);
  sslFreeSession(s);
  close(fd);
}

TEST_F(OxelTls, ClientRefusesServerItCannotTrust) {
  struct Case {
    const char* what;
    std::string cert, key;
    const char* host;  // null: the form without a host name
    const char* reason;
  } cases[] = {
      {"certificate for another name", g_certs->other_cert, g_certs->other_key, "localhost", "hostname mismatch"},
      {"certificate for another address", g_certs->other_cert, g_certs->other_key, nullptr, "IP address mismatch"},
      {"self-signed certificate", g_certs->self_cert, g_certs->self_key, "localhost", "self-signed"},
      {"address checked without a name", g_certs->self_cert, g_certs->self_key, "127.0.0.1", "self-signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpensslServer server;
    ASSERT_TRUE(server.Start(c.cert, c.key)) << server.process.Output();
    int fd = Connect(server.port);
    ASSERT_GE(fd, 0);
    char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
    TlsSession s = c.host ? sslInitSessionHost(fd, c.host, message) : sslInitSession(fd, message);
    EXPECT_EQ(s, 0u);
    // The reason is looked for as a part of the message, so the wording around it may change.
    EXPECT_NE(std::string(message).find(c.reason), std::string::npos) << message;
    // The library leaves the socket to its owner, who closes it.
    EXPECT_TRUE(SocketIsOpen(fd));
    close(fd);
  }
}

TEST_F(OxelTls, ClientAcceptsServerByNameOrAddress) {
  struct Case {
    const char* what;
    const char* host;
  } cases[] = {{"host name", "localhost"}, {"address text", "127.0.0.1"}, {"connected address", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpensslServer server;
    ASSERT_TRUE(server.Start(g_certs->local_cert, g_certs->local_key)) << server.process.Output();
    int fd = Connect(server.port);
    ASSERT_GE(fd, 0);
    char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
    TlsSession s = c.host ? sslInitSessionHost(fd, c.host, message) : sslInitSession(fd, message);
    ASSERT_NE(s, 0u) << message;
    ASSERT_EQ(sslSend(s, "abc\n", 4), 4);
    EXPECT_EQ(ReadSession(s, fd, 4), "cba\n");
    sslFreeSession(s);
    close(fd);
  }
}

TEST_F(OxelTls, FailedServerHandshakeSendsNoData) {
  InstallServerCertificate(g_certs->local_cert, g_certs->local_key);
  ASSERT_EQ(sslServerCertExists(), 1);
  int port = 0;
  int listener = Listen(&port);
  ASSERT_GE(listener, 0);
  std::string accept_message;
  // Result and open_after start at the opposite of what is expected, so the checks fail if the
  // thread never sets them.
  TlsSession result = 1;
  bool open_after = false;
  std::thread server([&] {
    int fd = accept(listener, nullptr, nullptr);
    char message[OXELTLS_ACCEPT_MESSAGE_SIZE] = "";
    result = sslAcceptSession(fd, message);
    accept_message = message;
    open_after = SocketIsOpen(fd);
    close(fd);
  });
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  // Plain HTTP where a TLS client hello belongs makes the handshake fail. MSG_NOSIGNAL turns a
  // closed connection into an error instead of a SIGPIPE that would end the test program.
  ASSERT_EQ(send(fd, request, sizeof request - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request - 1));
  std::string got;
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // An orderly end and a reset both stop the loop. A reset is possible because the server may
    // close with part of the request unread.
    if (n <= 0) break;
    got.append(buf, n);
  }
  server.join();
  close(fd);
  close(listener);
  EXPECT_EQ(result, 0u);
  EXPECT_NE(accept_message, "");
  EXPECT_TRUE(open_after);
  // At most a TLS alert record (content type 21), never readable text.
  if (!got.empty()) {
    EXPECT_EQ(static_cast<unsigned char>(got[0]), 21) << got;
  }
}

TEST_F(OxelTls, ServerWithoutCertificateRefusesSessions) {
  EXPECT_EQ(sslServerCertExists(), 0);
  EXPECT_EQ(sslSignedCertExists(), 0);
  int sv[2];
  // The other end never sends anything. The refusal must therefore come before the handshake,
  // which would wait for a client hello.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  char message[OXELTLS_ACCEPT_MESSAGE_SIZE] = "";
  EXPECT_EQ(sslAcceptSession(sv[0], message), 0u);
  EXPECT_NE(std::string(message).find("no server certificate"), std::string::npos) << message;
  close(sv[0]);
  close(sv[1]);
  // A key that belongs to another certificate is no certificate either.
  InstallServerCertificate(g_certs->local_cert, g_certs->other_key);
  EXPECT_EQ(sslServerCertExists(), 0);
}

// The library stays initialized throughout, so it has to notice the changed files by itself when
// the next session is accepted.
TEST_F(OxelTls, ServerTakesUpRenewedCertificate) {
  InstallServerCertificate(g_certs->self_cert, g_certs->self_key);
  ASSERT_EQ(sslServerCertExists(), 1);
  EXPECT_EQ(sslSignedCertExists(), 0);
  struct Step {
    std::string cert, key;
    const char* subject;  // what the next client sees
  } steps[] = {
      {g_certs->other_cert, g_certs->other_key, "other.example"},
      // A pair that does not load leaves the working certificate in use.
      {g_certs->local_cert, g_certs->other_key, "other.example"},
      {g_certs->local_cert, g_certs->local_key, "localhost"},
  };
  // The subject seen goes from other.example, to other.example again because the second pair does
  // not match, and then to localhost.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.subject);
    InstallServerCertificate(step.cert, step.key);
    int port = 0;
    int listener = Listen(&port);
    ASSERT_GE(listener, 0);
    std::thread server([&] {
      int fd = accept(listener, nullptr, nullptr);
      char message[OXELTLS_ACCEPT_MESSAGE_SIZE] = "";
      TlsSession s = sslAcceptSession(fd, message);
      if (s) sslFreeSession(s);
      close(fd);
    });
    // No authority is given: s_client reports the failed verification but carries on, which is
    // enough to see the subject. -brief writes its summary to stderr, hence r.err below.
    testsupport::ProcessResult r = RunProcess(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-brief"}, "", 60000);
    server.join();
    close(listener);
    EXPECT_NE(r.err.find(std::string("CN = ") + step.subject), std::string::npos) << r.err;
  }
  // The last pair is signed by the authority, so the answer has changed from the 0 seen with the
  // self-signed one.
  EXPECT_EQ(sslSignedCertExists(), 1);
}

TEST_F(OxelTls, GeneratedCertificateIsInstalledOnce) {
  ASSERT_EQ(sslGenerateCertificate("gateway.example"), 1);
  EXPECT_EQ(sslServerCertExists(), 1);
  EXPECT_EQ(sslSignedCertExists(), 0);  // self-signed
  std::string before;
  ASSERT_TRUE(ReadFileText(g_certs->data + "/TLS/SERVER.CRT", &before));
  // Clients match a host name against subjectAltName, so the name must be there and not only in
  // the subject.
  testsupport::ProcessResult r =
      RunProcess({"openssl", "x509", "-in", g_certs->data + "/TLS/SERVER.CRT", "-noout", "-ext", "subjectAltName"});
  EXPECT_NE(r.out.find("DNS:gateway.example"), std::string::npos) << r.out << r.err;
  // Returns 0 when a certificate is already installed, and the comparison below shows that the
  // file was left as it was.
  EXPECT_EQ(sslGenerateCertificate("gateway.example"), 0);
  std::string after;
  ASSERT_TRUE(ReadFileText(g_certs->data + "/TLS/SERVER.CRT", &after));
  EXPECT_EQ(before, after);
}

TEST_F(OxelTls, UnknownSessionsAreRefused) {
  char buf[16];
  EXPECT_EQ(sslSend(0, "x", 1), -1);
  // No session here was ever given this number. It must be refused just like 0, the value that
  // stands for no session.
  EXPECT_EQ(sslSend(4242, "x", 1), -1);
  EXPECT_EQ(sslRecv(4242, buf, sizeof buf), -1);
  EXPECT_EQ(sslDataPending(4242), -1);
  // Freeing an unknown session has no result to check; the test only needs the call to return.
  sslFreeSession(4242);
  sslFreeSession(0);
  int sv[2];
  // A connected pair supplies a working descriptor, so the refusal cannot be due to the socket.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
  EXPECT_EQ(sslInitSessionHost(sv[0], "", message), 0u);
  EXPECT_NE(message[0], '\0');
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
