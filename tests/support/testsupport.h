// Helpers shared by the test binaries: temporary folders, free loopback
// ports, whole-file reads and writes, and running a child program.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the
// object goes away. Path() ends without a slash.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// A TCP socket listening on 127.0.0.1 on a port of the system's choosing
// (no race with other programs for a free port); *port gets the port.
// Returns the socket, -1 on failure.
int ListenOnLoopback(int backlog, int* port);

bool ReadFileText(const std::string& path, std::string* out);
// The lines of a text whose lines end in CR LF; a last piece without CR LF
// is left out.
std::vector<std::string> CrlfLines(const std::string& text);
bool WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
void RemoveTree(const std::string& path);

struct ProcessResult {
  int exit_code = -1;     // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;        // standard output
  std::string err;        // standard error
};

// Polls done every 100 ms until it holds or timeout_ms passes; returns its
// last answer.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Runs argv[0] (searched on PATH) with the given arguments, optional input on
// standard input and extra environment entries "NAME=value"; kills it after
// timeout_ms.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::string& input = "",
                         int timeout_ms = 60000,
                         const std::vector<std::string>& env = {});

// A child program that runs beside the test, such as a peer server. Its
// standard output and error are collected together; standard input is
// empty. The child is killed when the object goes away.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  // Starts argv[0] (searched on PATH) with extra environment entries.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  // True once the collected output holds text; false when the child ends
  // or timeout_ms passes first.
  bool WaitForOutput(const std::string& text, int timeout_ms = 30000);
  // True once the collected output holds text at least count times; false
  // when the child ends or timeout_ms passes first.
  bool WaitForCount(const std::string& text, size_t count, int timeout_ms = 30000);
  // Waits for the child to end, killing it after timeout_ms. Returns the exit
  // status, or 128 + signal.
  int Wait(int timeout_ms = 30000);
  // What the child has written so far.
  const std::string& Output() const { return output_; }
  // Sends a signal to the child while it has not been waited for. Returns
  // true when it was sent.
  bool Signal(int signal_number);
  // The child's process id (-1 before Start).
  int Pid() const { return pid_; }

 private:
  bool Pump(int timeout_ms);  // reads what is there; false at end of output
  int pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string output_;
};

// A peer script of tests/peers run with python3 that prints "READY <port>"
// once it listens on 127.0.0.1 and writes one record a line ("REQ <hex of
// the bytes received>", "CONN <n>") to the file named by its --log option.
class PeerScript {
 public:
  // Starts the script with --log, --lifetime 200 and the extra arguments;
  // true once it is ready.
  bool Start(const std::string& script, const std::vector<std::string>& args = {});
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(const std::string& path) const;
  // The records of one kind ("CONN", "REQ") in the order written, without
  // the kind and its blank.
  std::vector<std::string> Records(const std::string& kind) const;
  // The "REQ" records decoded: the exact bytes of each request head.
  std::vector<std::string> Requests() const;

 private:
  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
};

// Certificates for TLS tests, made with the openssl command in a temporary
// folder: a private authority and certificates signed by it (or by
// themselves). Each certificate is <name>.pem with its key <name>.key.
class TestCertificates {
 public:
  // Makes the authority ("ca.pem", "ca.key"); Error() says what failed.
  TestCertificates();
  // A P-256 key and a certificate for common name cn with the alternative
  // names san ("DNS:localhost,IP:127.0.0.1"), signed by the authority or by
  // itself. False (with Error()) when openssl failed.
  bool Make(const std::string& name, const std::string& cn, const std::string& san,
            bool self_signed = false);
  std::string Cert(const std::string& name) const { return dir_.File(name + ".pem"); }
  std::string Key(const std::string& name) const { return dir_.File(name + ".key"); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& Error() const { return error_; }
  // Makes the authority the only one that OpenSSL's default paths trust in
  // this process (SSL_CERT_FILE, and SSL_CERT_DIR naming an empty folder).
  void TrustOnlyAuthority();

 private:
  bool Run(const std::vector<std::string>& argv);
  TempDir dir_;
  std::string error_;
};

// Folder of the built products (libraries and programs).
std::string BinDir();
// Folder of the peer scripts (tests/peers).
std::string PeersDir();

// The lines of a JSON-lines log (one record a line, as tests/peers/
// mail_peers.py writes them) whose "kind" is kind, in the order written.
std::vector<std::string> JsonRecordsOfKind(const std::string& path, const std::string& kind);

}  // namespace testsupport
