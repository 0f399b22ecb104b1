/*
 * Runs a Python modem as a child process and lets the code under test talk to it over a
 * pseudo-terminal or TCP, in simulated time. A second TCP connection carries control lines, and
 * the modem answers them in order. Open installs the object as the handle's waiter, so waits on
 * the handle come to Wait, which compares byte counts with the modem and moves both clocks forward
 * instead of sleeping. Start has to succeed before Open. A broken control exchange sets failed_,
 * which is not cleared here.
 */
#include "tests/gateway/links/modem/fake_modem.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

namespace {
constexpr int kTransitMs = 10000;

// Waits until every byte the peer sent can be read, so that one read takes
// all of it and the reads do not depend on how the system cut the stream.
bool WaitForAllInTransit(const ModemHandle& handle, uint64_t base, uint64_t total) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransitMs);
  for (;;) {
    int available = 0;
    // Bytes of earlier handles, bytes read on this one and bytes ready to read must reach the
    // total: with base 100, 20 read and 30 available, a total of 150 is met.
    if (ioctl(handle.fd, FIONREAD, &available) == 0 && base + handle.BytesRead + static_cast<uint64_t>(available) >= total) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{handle.fd, POLLIN, 0};
    if (poll(&p, 1, 1) < 0) return false;
    sched_yield();
  }
}
}  // namespace

std::string ToHex(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 from giving a negative index into the digits.
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

FakeModem::~FakeModem() {
  if (control_ >= 0) {
    std::string bye = "QUIT\n";
    (void)!write(control_, bye.data(), bye.size());
    close(control_);
  }
}

bool FakeModem::Start(bool tcp, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", std::string(OXEL_PEERS_DIR) + "/fake_modem.py"};
  if (tcp) argv.push_back("--tcp");
  argv.insert(argv.end(), args.begin(), args.end());
  // Both the port and the control port are taken from this one line of output, so nothing can
  // connect before it appears.
  if (!process_.Start(argv) || !process_.WaitForOutput("CONTROL ", 30000)) return false;
  // "READY PTY <path> CONTROL <port>" or "READY TCP <port> CONTROL <port>"
  std::istringstream in(process_.Output().substr(process_.Output().find("READY")));
  std::string ready, kind, where, control;
  int control_port = 0;
  in >> ready >> kind >> where >> control >> control_port;
  if (kind == "PTY") {
    pty_path_ = where;
  } else {
    modem_port_ = std::stoi(where);
  }
  control_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(control_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(control_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool FakeModem::Open(ModemHandle* handle) {
  bool ok = pty_path_.empty() ? ConnectModemTcp("127.0.0.1", static_cast<uint16_t>(modem_port_), 5000, handle) == 1
                              : OpenModemSerial(pty_path_.c_str(), handle) == 1;
  // Set only after the open succeeded, so a failed handle keeps no pointer to this object.
  if (ok) handle->Waiter = this;
  return ok;
}

bool FakeModem::ReadLine(std::string* line) {
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      // Bytes after the newline stay in pending_ for the next call, since one read may bring
      // several lines.
      pending_.erase(0, nl + 1);
      return true;
    }
    pollfd p{control_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    char chunk[4096];
    ssize_t n = read(control_, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

std::string FakeModem::Control(const std::string& line) {
  std::string out = line + "\n";
  if (write(control_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    failed_ = true;
    return "";
  }
  std::string answer;
  if (!ReadLine(&answer)) failed_ = true;
  return answer;
}

std::vector<std::string> FakeModem::ControlList(const std::string& line) {
  std::vector<std::string> lines;
  std::string first = Control(line);
  // The check of failed_ ends the loop when the connection breaks, as "END" would then never come.
  for (std::string l = first; !failed_ && l != "END";) {
    lines.push_back(l);
    if (!ReadLine(&l)) failed_ = true;
  }
  return lines;
}

void FakeModem::Sync(const ModemHandle& handle) {
  Control("SYNC " + std::to_string(base_written_ + handle.BytesWritten));
}

// Settles the counts before a handle goes away. Output it never read is discarded but counted as
// read, so the bases match the modem's running totals when the next handle starts.
void FakeModem::Closing(ModemHandle& handle) {
  unsigned long long out = 0;
  long long next = -1;
  std::string status = Control("SYNC " + std::to_string(base_written_ + handle.BytesWritten));
  if (std::sscanf(status.c_str(), "OUT %llu NEXT %lld", &out, &next) != 2) {
    failed_ = true;
    return;
  }
  if (base_read_ + handle.BytesRead < out) {
    if (!WaitForAllInTransit(handle, base_read_, out)) failed_ = true;
    char discard[4096];
    for (int available = 0; ioctl(handle.fd, FIONREAD, &available) == 0 && available > 0;) {
      if (read(handle.fd, discard, sizeof discard) <= 0) break;
    }
  }
  base_written_ += handle.BytesWritten;
  base_read_ = out;
}

// Returns 1 when the handle is ready, 0 on timeout and -1 on failure. Writing is taken as possible
// at once.
int FakeModem::Wait(ModemHandle& handle, short events, uint32_t timeout_ms) {
  if (events & POLLOUT) return 1;
  for (;;) {
    unsigned long long out = 0;
    long long next = -1;
    std::string status = Control("SYNC " + std::to_string(base_written_ + handle.BytesWritten));
    if (std::sscanf(status.c_str(), "OUT %llu NEXT %lld", &out, &next) != 2) {
      failed_ = true;
      return -1;
    }
    if (base_read_ + handle.BytesRead < out) {
      if (WaitForAllInTransit(handle, base_read_, out)) return 1;
      failed_ = true;
      return -1;
    }
    // Steps to the modem's next event if it falls within the timeout, then asks again. With a
    // timeout of 500 and an event at 200, both clocks move 200 and 300 remain; if nothing more
    // comes, they move 300 and the wait times out.
    if (next > 0 && static_cast<unsigned long long>(next) <= timeout_ms) {
      Control("ADVANCE " + std::to_string(next));
      clock_.Advance(next);
      timeout_ms -= static_cast<uint32_t>(next);
      continue;
    }
    Control("ADVANCE " + std::to_string(timeout_ms));
    clock_.Advance(timeout_ms);
    return 0;
  }
}
