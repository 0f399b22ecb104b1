// Windowed submits through the SMPP library on loopback: one bound client
// connection keeps a window of 1, 10, 50 or 100 submit_sm in flight
// (SMPPSubmitMessageAsync, responses read by SMPPYield). Two SMSCs answer:
// the npm "smpp" server (tests/peers/smsc.js, a real peer) and a minimal
// acceptor of our own on a thread that answers every submit at once, the
// limit of the transport and the library on this machine. Both report
// submits per second.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "smpp/oxellink.h"

// Measures how many submits per second one connection carries when several may wait for their
// answers at once. Each benchmark sets up the data folder first, then starts its server as a
// function-local static, so one server outlives the repeated runs with different windows, and
// hands its port to RunWindow. RunWindow owns the records and walks them as a ring; Client does
// not reuse a record until its Done is set, which bounds the number in flight. Answers are read on
// the benchmark's own thread inside WaitDone, while the servers run on another thread or in a
// child process.
extern char** environ;

namespace {

constexpr char kLink[] = "SMPP - Bench";

// A data folder of its own under $TMPDIR, made once, with an SMSGW.INI
// that keeps the link's defaults.
void DataFolderOnce() {
  // The initialiser of a function-local static runs once, so later calls return at once. The
  // folder and its SMSGW.INI exist before DllEntryPoint runs.
  static bool done = [] {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/smppbench-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters in place, so templ must be a
    // writable string.
    char* made = mkdtemp(templ.data());
    if (!made) std::abort();
    SetDataDirectory(made);
    const std::string ini = std::string("[SMSGW]\r\nTrackSMPPReceipts=No\r\n[") + kLink + "]\r\n";
    WriteFileAtomic((std::string(made) + "/SMSGW.INI").c_str(), ini.data(), ini.size());
    DllEntryPoint(nullptr, SMPP_PROCESS_ATTACH, nullptr);
    // Writing to a connection the peer has closed would otherwise kill the process; now write
    // fails and Serve returns.
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Reads a big-endian word. Each shifted byte is widened first, because a plain uint8_t promotes to
// int and a top byte of 0x80 or more would reach the sign bit.
uint32_t Word(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutWord(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

// The minimal SMSC: one connection at a time; every PDU that a read brings
// is answered in one write: binds, submit_sm (message id "M" + sequence),
// enquire_link and unbind.
class MinimalAcceptor {
 public:
  MinimalAcceptor() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still zero, so bind takes a free one from the kernel and getsockname
    // reads it back.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    // Started last, because Run uses listener_ at once.
    thread_ = std::thread([this] { Run(); });
  }
  ~MinimalAcceptor() {
    // Both loops poll for at most 100 ms before they look at this flag again. The listener is
    // closed only after the join, when nothing polls it any more.
    stop_.store(true);
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  void Run() {
    while (!stop_.load()) {
      pollfd entry{listener_, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int on = 1;
      // Without this, small answers could be held back until earlier data is acknowledged, and the
      // delay would show in the figures.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      Serve(fd);
      close(fd);
    }
  }

  void Serve(int fd) {
    // TCP keeps no PDU boundaries, so unread bytes stay here from one read to the next.
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    while (!stop_.load()) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return;
      in.insert(in.end(), buffer, buffer + got);
      size_t at = 0;
      bool unbound = false;
      // A header is 16 bytes: length, command, status and sequence at offsets 0, 4, 8 and 12. at
      // never passes in.size(), so the subtraction cannot wrap.
      while (in.size() - at >= 16) {
        const uint32_t length = Word(&in[at]);
        // A length of 0 would keep at in place and loop forever, so a length out of range drops
        // the connection.
        if (length < 16 || length > 65536) return;
        // With 50 bytes held and two PDUs of 30, the first is answered and the last 20 bytes wait
        // for the next read.
        if (in.size() - at < length) break;
        const uint32_t command = Word(&in[at + 4]);
        const uint32_t sequence = Word(&in[at + 12]);
        char id[16] = "";
        switch (command) {
          case 0x00000001: case 0x00000002: case 0x00000009:
            std::snprintf(id, sizeof id, "MIN");
            break;
          case 0x00000004:
            std::snprintf(id, sizeof id, "M%u", sequence);
            break;
          case 0x00000006:
            unbound = true;
            break;
          case 0x00000015:
            break;
          default:
            // Other commands get no answer but are stepped over by their length; continue goes on
            // with the inner while loop.
            at += length;
            continue;
        }
        // The body is the id with its NUL, or nothing. Sequence 7 gives "M7", a body of 3 and a
        // PDU length of 19.
        const size_t body = id[0] ? std::strlen(id) + 1 : 0;
        PutWord(&out, static_cast<uint32_t>(16 + body));
        // A response carries its request's command with the top bit set: 0x00000004 becomes
        // 0x80000004.
        PutWord(&out, command | 0x80000000u);
        PutWord(&out, 0);
        PutWord(&out, sequence);
        out.insert(out.end(), id, id + body);
        at += length;
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(at));
      size_t sent = 0;
      while (sent < out.size()) {
        // write may take only part of the data, so the loop sends the rest.
        ssize_t k = write(fd, out.data() + sent, out.size() - sent);
        if (k <= 0) return;
        sent += static_cast<size_t>(k);
      }
      out.clear();
      // Checked after the write, so the unbind is answered before the connection closes.
      if (unbound) return;
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The npm "smpp" server, quiet, on a port of its own; stopped with the
// object. A thread keeps reading what it writes.
class NpmSmsc {
 public:
  NpmSmsc() {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 survives exec, while both original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    const std::string script = std::string(OXEL_SOURCE_DIR) + "/tests/peers/smsc.js";
    std::vector<std::string> args = {"node", script, "--quiet", "--time-limit", "3600"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    // If this process kept the write end open, read would never report the end of the output after
    // the child exits.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    std::string seen;
    char buffer[256];
    // One read may bring part of a line, so reading goes on until a newline; output that ends
    // earlier aborts.
    while (seen.find('\n') == std::string::npos) {
      ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) std::abort();
      seen.append(buffer, static_cast<size_t>(got));
    }
    const size_t at = seen.find("LISTENING ");
    if (at == std::string::npos) std::abort();
    // 10 is the length of "LISTENING ", so atoi starts at the first digit of the port.
    port_ = std::atoi(seen.c_str() + at + 10);
    // Keeps the pipe from filling up, which would block the child on its own output.
    reader_ = std::thread([this] {
      char sink[4096];
      while (read(out_, sink, sizeof sink) > 0) {
      }
    });
  }
  ~NpmSmsc() {
    // The child's exit closes its write end, which ends the reader's loop; only then can the join
    // return and out_ be closed.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    reader_.join();
    close(out_);
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::thread reader_;
};

// One bound connection and a window of records.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (SMPPConnect(fd_, kLink, "127.0.0.1", port) != 0 ||
        SMPPBind(fd_, 0, kLink, 0x34, SMPP_BIND_TRANSMITTER, "bench", "pw", "") != 0) {
      std::abort();
    }
  }
  ~Client() {
    SMPPUnbind(fd_, 0, kLink, 0x34);
    close(fd_);
  }

  // Submits one message on the next record of the window, after that
  // record's previous submit was answered.
  bool Submit(AsyncSubmitRecord* record) {
    WaitDone(record);
    // A failure answered for the record's previous submit shows up here, one lap of the ring
    // later.
    if (record->Status != 0) return false;
    // Cleared before the submit, so that a completion set during or after the call is not
    // overwritten.
    std::atomic_ref<int32_t>(record->Done).store(0);
    record->MessageId[0] = '\0';
    std::snprintf(record->Data, sizeof record->Data, "%s", "Your order 1234 has been sent.");
    return SMPPSubmitMessageAsync(fd_, 0, kLink, 0x34, "Shop", "+447700900123", 0, 0, "", record->Data, 0,
                                  0, record->MessageId, "", "", record) == 0;
  }
  void WaitDone(AsyncSubmitRecord* record) {
    while (!std::atomic_ref<int32_t>(record->Done).load(std::memory_order_acquire)) {
      pollfd entry{fd_, POLLIN, 0};
      poll(&entry, 1, 1000);
      // Called whether or not poll saw data, so a wait without traffic still gives the library a
      // turn about once a second.
      SMPPYield(fd_, 0, kLink, 0x34, 0, nullptr);
    }
  }

 private:
  int fd_ = -1;
};

void RunWindow(benchmark::State& state, int port) {
  const size_t window = static_cast<size_t>(state.range(0));
  Client client(port);
  // Each record is allocated on its own, so its address stays fixed while the vector grows and
  // submits refer to it.
  std::vector<std::unique_ptr<AsyncSubmitRecord>> records;
  for (size_t i = 0; i < window; ++i) {
    auto r = std::make_unique<AsyncSubmitRecord>();
    std::memset(r.get(), 0, sizeof *r);
    std::snprintf(r->LinkName, sizeof r->LinkName, "%s", kLink);
    r->ResponseTimeout = 30;
    // Marks the record as free, so the first lap does not wait for an answer that was never asked
    // for.
    r->Done = 1;
    records.push_back(std::move(r));
  }
  size_t next = 0;
  for (auto _ : state) {
    if (!client.Submit(records[next].get())) {
      state.SkipWithError("a submit failed");
      break;
    }
    // With a window of 10, the eleventh submit returns to record 0 and waits for its first answer.
    next = (next + 1) % window;
  }
  // Submits in flight still refer to these records, which are destroyed before client, so their
  // answers are awaited first.
  for (auto& r : records) client.WaitDone(r.get());
  state.SetItemsProcessed(state.iterations());
  state.counters["submits_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void WindowedSubmitsNpmSmsc(benchmark::State& state) {
  DataFolderOnce();
  static NpmSmsc smsc;
  RunWindow(state, smsc.Port());
}

void WindowedSubmitsMinimalAcceptor(benchmark::State& state) {
  DataFolderOnce();
  static MinimalAcceptor acceptor;
  RunWindow(state, acceptor.Port());
}

// Wall time is the base of the rate, because this thread sleeps in poll while the server works and
// its CPU time would leave that out.
BENCHMARK(WindowedSubmitsNpmSmsc)->Arg(1)->Arg(10)->Arg(50)->Arg(100)->UseRealTime()->MinTime(3.0);
BENCHMARK(WindowedSubmitsMinimalAcceptor)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
