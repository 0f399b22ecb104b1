/*
 * Gives tests temporary folders, loopback ports, file helpers, child processes and short-lived
 * certificates. RunProcess takes a command to its end and collects its output; BackgroundProcess
 * leaves one running and reads its output only while one of its waits calls Pump. PeerScript
 * builds on the latter, learning its port from the script's output and its records from the
 * script's log file, while TestCertificates runs openssl through RunProcess. Port reservations
 * last for the whole process, and FreeLoopbackPort hands them out under one mutex.
 */
#include "tests/support/testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

extern char** environ;

namespace testsupport {

namespace {

// posix_spawnp of argv with this process's environment plus env.
int SpawnWithEnvironment(pid_t* pid, const posix_spawn_file_actions_t* fa,
                         const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (auto& e : env) envs.push_back(e);
  // Pointers are taken only once envs is complete. Growing the vector moves its strings, and short
  // strings keep their characters inside the object, so earlier pointers would dangle.
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The error number is the return value, not errno; callers pass it to strerror.
  return posix_spawnp(pid, args[0], fa, nullptr, args.data(), envp.data());
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/oxeltest-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) abort();
  path_ = buf.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

void RemoveTree(const std::string& path) {
  // With an error code remove_all reports failure without throwing, which matters because
  // TempDir's destructor calls this. Symbolic links are removed, not followed.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

namespace {

// Whether a TCP port on loopback can be bound now.
bool PortIsFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

}  // namespace

// A port below the range the system hands out for outgoing connections:
// a port of that range, free when it was chosen, is soon taken as the local
// port of some test's client connection (thousands of them run at once)
// before the program under test binds it.
// Test programs run in parallel and each picks its ports at random: two
// could pick one port between the pick and the listen, and a test waiting
// for its server to accept would then talk to the other's. A port is
// therefore reserved with a lock on a file named by it, held until the
// program ends (the system lets go of it when the program dies); a port
// another program holds, or this one gave out already, is passed over.
static bool ReservePort(int port) {
  static const char kFolder[] = "/tmp/oxel-test-ports";
  mkdir(kFolder, 0777);
  std::string path = std::string(kFolder) + "/" + std::to_string(port);
  // Close-on-exec keeps programs started by the test from inheriting the descriptor. They would
  // share the lock and could hold the port after the test program has ended.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no reservation to be had: the pick alone
  // Each open has a lock of its own, so a second try for the same port fails within this process
  // too. That is how ports already given out are passed over.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // fd stays open, and the lock with it, until the end
}

int FreeLoopbackPort() {
  static std::mutex mutex;
  // The process id is mixed with the time, so test programs started together do not walk through
  // the same sequence of ports.
  static std::mt19937 random(static_cast<uint32_t>(getpid()) * 2654435761u ^
                             static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard<std::mutex> lock(mutex);
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Gives 10000 to 31999, which stays below 32768, where Linux's outgoing range starts by
    // default.
    int port = 10000 + static_cast<int>(random() % 22000);
    // The bind test comes first, so a port that is in use does not also cost a reservation kept
    // until the program ends.
    if (PortIsFree(port) && ReservePort(port)) return port;
  }
  // After 200 misses the system chooses a port itself. This one carries no reservation, and -1
  // means that even this failed.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = -1;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// The port is left at zero, so the system picks one, and getsockname tells which. The socket is
// already listening on return, so there is no gap between pick and listen. The caller owns the
// descriptor; on failure the result is -1 and the port is not set.
int ListenOnLoopback(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// False leaves *out as it was, so callers that ignore the result see their own initial value. An
// empty file is a success with empty text.
bool ReadFileText(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

bool WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f << text;
  return static_cast<bool>(f);
}

// True for folders as well as files. stat follows links, so a link whose target is gone counts as
// missing.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         int timeout_ms, const std::vector<std::string>& env) {
  ProcessResult r;
  int in[2], out[2], err[2];
  // Close-on-exec applies to the original descriptors, not to the copies made on 0, 1 and 2. A
  // child that inherited the write end of its own input pipe would never see the end of its input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid;
  int rc = SpawnWithEnvironment(&pid, &fa, argv, env);
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up the child's ends. While it held a write end, reading the output would
  // never reach its end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    r.err = std::string("spawn failed: ") + strerror(rc);
    return r;
  }
  // A child that exits without reading its input then makes the write fail instead of killing the
  // test program. The setting stays in force for the whole process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool out_open = true, err_open = true;
  // The end is both outputs closed, not the child's exit: a grandchild that still holds one of
  // them keeps the loop going until the deadline.
  while (out_open || err_open) {
    pollfd p[3];
    int n = 0;
    // Each index is the pipe's place in this round's poll list, or -1 when it is not polled. With
    // output closed and input still to send, ie is 0, ii is 1 and io stays -1.
    int io = -1, ie = -1, ii = -1;
    if (out_open) { io = n; p[n++] = {out[0], POLLIN, 0}; }
    if (err_open) { ie = n; p[n++] = {err[0], POLLIN, 0}; }
    if (in[1] >= 0) { ii = n; p[n++] = {in[1], POLLOUT, 0}; }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // An interrupted poll goes round again with the remaining time worked out anew. A timeout
    // needs no branch of its own, as the next round finds no time left.
    if (poll(p, n, static_cast<int>(left)) < 0) continue;
    char buf[4096];
    // Any event leads to a read, a hang-up included, so output still in the pipe is collected
    // before the read that returns 0 closes it.
    if (io >= 0 && p[io].revents) {
      ssize_t k = read(out[0], buf, sizeof buf);
      if (k <= 0) out_open = false; else r.out.append(buf, k);
    }
    if (ie >= 0 && p[ie].revents) {
      ssize_t k = read(err[0], buf, sizeof buf);
      if (k <= 0) err_open = false; else r.err.append(buf, k);
    }
    if (ii >= 0 && p[ii].revents) {
      ssize_t k = write(in[1], input.data() + written, input.size() - written);
      if (k > 0) written += k;
      // Closing after the last byte tells the child that its input is complete. A failed write
      // also ends the input, but the output is still collected.
      if (k <= 0 || written == input.size()) { close(in[1]); in[1] = -1; }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported the way a shell does it: a child killed at the deadline gives
  // 128 + 9 = 137, and timed_out tells that apart from a kill by others.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

BackgroundProcess::~BackgroundProcess() {
  // The check matters: kill with -1, the value Wait leaves behind, would signal every process it
  // may reach. The wait after the kill leaves no zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool BackgroundProcess::Start(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
  int out[2];
  // An object runs one process at a time; a new start is refused until Wait has collected the old
  // one.
  if (pid_ > 0 || pipe2(out, O_CLOEXEC)) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Input comes from /dev/null, so a program that reads it sees the end at once instead of waiting
  // on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  pid_t pid;
  int rc = SpawnWithEnvironment(&pid, &fa, argv, env);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    output_ = std::string("spawn failed: ") + strerror(rc);
    return false;
  }
  pid_ = pid;
  out_ = out[0];
  // Old output is dropped, so the waits cannot match text from an earlier run.
  output_.clear();
  return true;
}

// Does at most one read. False means that the output has ended; true also covers a timeout with
// nothing read, so callers keep a deadline of their own.
bool BackgroundProcess::Pump(int timeout_ms) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[4096];
  ssize_t k = read(out_, buf, sizeof buf);
  if (k > 0) {
    output_.append(buf, k);
    return true;
  }
  if (k < 0 && errno == EINTR) return true;
  close(out_);
  out_ = -1;
  return false;
}

// Searches everything collected since the start, so text that came earlier succeeds at once and
// text split over two reads is still found.
bool BackgroundProcess::WaitForOutput(const std::string& text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (output_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !Pump(static_cast<int>(left))) return output_.find(text) != std::string::npos;
  }
  return true;
}

// The count covers the whole output since the start, not just what arrives during the call.
// Matches may overlap: "aa" is found twice in "aaa".
bool BackgroundProcess::WaitForCount(const std::string& text, size_t count, int timeout_ms) {
  auto occurrences = [&] {
    size_t found = 0;
    for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (occurrences() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !Pump(static_cast<int>(left))) return occurrences() >= count;
  }
  return true;
}

int BackgroundProcess::Wait(int timeout_ms) {
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Reading until the output ends keeps the child from blocking on a full pipe before it can exit.
  while (out_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid_, SIGKILL);
      break;
    }
    Pump(static_cast<int>(left));
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  // The id may be given to another process once it has been collected, so it is forgotten here. A
  // second Wait then returns the stored status.
  pid_ = -1;
  if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) status_ = 128 + WTERMSIG(status);
  return status_;
}

bool PeerScript::Start(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", PeersDir() + "/" + script, "--log",
                                   dir_.File("peer.log"), "--lifetime", "200"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The first line break shows that a whole line is there, so the port is not read while only some
  // of its digits have arrived.
  if (!process_.Start(argv) || !process_.WaitForOutput("\n", 30000)) return false;
  size_t at = process_.Output().find("READY ");
  if (at == std::string::npos) return false;
  // 6 is the length of "READY "; "READY 12345" gives 12345. Text that is not a number gives 0 and
  // so a failed start.
  port_ = std::atoi(process_.Output().c_str() + at + 6);
  return port_ > 0;
}

std::string PeerScript::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> PeerScript::Records(const std::string& kind) const {
  std::string text;
  ReadFileText(dir_.File("peer.log"), &text);
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The space belongs to the match, so kind REQ does not pick up a longer word that starts with
    // it. "REQ 4745" yields "4745".
    if (line.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(line.substr(kind.size() + 1));
  }
  return out;
}

std::vector<std::string> PeerScript::Requests() const {
  std::vector<std::string> out;
  for (const std::string& hex : Records("REQ")) {
    std::string bytes;
    // Two digits make one byte: "4745" becomes "GE". An odd digit at the end is ignored; anything
    // that is not hexadecimal makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    out.push_back(bytes);
  }
  return out;
}

bool TestCertificates::Run(const std::vector<std::string>& argv) {
  ProcessResult r = RunProcess(argv, "", 60000);
  // Messages add up over all runs, so an early failure is still visible after later ones.
  if (r.exit_code != 0) error_ += r.err.empty() ? "openssl failed\n" : r.err;
  return r.exit_code == 0;
}

TestCertificates::TestCertificates() {
  // Creates the authority that Make signs with. A constructor returns nothing, so a failure here
  // shows only in error_ and in later signing.
  Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", Key("ca"), "-out", Cert("ca"), "-days", "2", "-subj", "/CN=Oxel Test Authority"});
}

bool TestCertificates::Make(const std::string& name, const std::string& cn, const std::string& san,
                            bool self_signed) {
  if (self_signed) {
    return Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", Key(name), "-out", Cert(name), "-days", "2", "-subj", "/CN=" + cn,
                "-addext", "subjectAltName=" + san});
  }
  std::string ext = dir_.File(name + ".ext"), csr = dir_.File(name + ".csr");
  // Signing a request does not carry its extensions over by default, so the alternative names are
  // handed to the signing step in a file.
  WriteFileText(ext, "subjectAltName=" + san + "\n");
  return Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-keyout", Key(name), "-out", csr, "-subj", "/CN=" + cn}) &&
         Run({"openssl", "x509", "-req", "-in", csr, "-CA", Cert("ca"), "-CAkey", Key("ca"),
              "-CAcreateserial", "-out", Cert(name), "-days", "2", "-extfile", ext});
}

void TestCertificates::TrustOnlyAuthority() {
  std::string empty = dir_.File("no-certs");
  mkdir(empty.c_str(), 0700);
  // Both variables are set because OpenSSL looks in a file and in a folder; the empty folder takes
  // the place of the system's certificates. Programs started later inherit both, as the
  // environment is copied at each start.
  setenv("SSL_CERT_FILE", Cert("ca").c_str(), 1);
  setenv("SSL_CERT_DIR", empty.c_str(), 1);
}

// Only text ended by CRLF counts as a line: "a\r\n\r\nb" gives "a" and "", and the unfinished "b"
// is dropped.
std::vector<std::string> CrlfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0, end;
  while ((end = text.find("\r\n", pos)) != std::string::npos) {
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

bool BackgroundProcess::Signal(int signal_number) {
  return pid_ > 0 && kill(pid_, signal_number) == 0;
}

std::string BinDir() { return OXEL_BIN_DIR; }
std::string PeersDir() { return OXEL_PEERS_DIR; }

std::vector<std::string> JsonRecordsOfKind(const std::string& path, const std::string& kind) {
  std::string text;
  ReadFileText(path, &text);
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // This matches text and does not parse JSON: the single space after the colon must be there,
    // as Python's json module writes it by default.
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) out.push_back(line);
  }
  return out;
}

}  // namespace testsupport
