/*
 * Plays the modem's end of a connection in the same thread as the code under test, driven by that
 * code's calls to Wait. Each Wait first reads what the gateway wrote, then sends scripted answers
 * whose patterns have appeared, and only then looks at time. Bytes sent but not yet read are
 * awaited in real time; otherwise the fake clock moves to the next timed piece or past the
 * time-out. The byte counters of handle and peer tell what is still under way, so each peer serves
 * one fresh handle.
 */
#include "tests/gateway/links/modem/scripted_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/testsupport.h"

namespace {
// The longest real wait for bytes that are known to be on their way.
constexpr int kTransitMs = 10000;

// Waits until every byte the peer sent can be read, so that one read takes
// all of it and the reads do not depend on how the system cut the stream.
bool WaitForAllInTransit(const ModemHandle& handle, uint64_t total) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransitMs);
  for (;;) {
    int available = 0;
    if (ioctl(handle.fd, FIONREAD, &available) == 0 && handle.BytesRead + static_cast<uint64_t>(available) >= total) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    // With part of the bytes there, poll returns at once, so the yield below lets other threads
    // run.
    pollfd p{handle.fd, POLLIN, 0};
    if (poll(&p, 1, 1) < 0) return false;
    sched_yield();
  }
}
}  // namespace

ScriptedPeer::~ScriptedPeer() { Close(); }

void ScriptedPeer::Close() {
  if (peer_ >= 0) close(peer_);
  peer_ = -1;
}

bool ScriptedPeer::OpenPty(ModemHandle* handle) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  const char* slave = ptsname(master);
  if (!slave || !OpenModemSerial(slave, handle)) return false;
  // Reads and writes must not block, so that the polls with a time limit can report a stall.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL, 0) | O_NONBLOCK);
  peer_ = master;
  handle_ = handle;
  // The handle keeps a plain pointer, so the peer must outlive the handle's last wait.
  handle->Waiter = this;
  return true;
}

bool ScriptedPeer::OpenTcp(ModemHandle* handle) {
  int port = 0;
  int listener = testsupport::ListenOnLoopback(1, &port);
  if (listener < 0) return false;
  // The connection completes in the listen queue, so one thread can connect first and accept
  // afterwards.
  bool ok = ConnectModemTcp("127.0.0.1", static_cast<uint16_t>(port), 5000, handle) == 1;
  if (ok) {
    peer_ = accept(listener, nullptr, nullptr);
    ok = peer_ >= 0;
  }
  close(listener);
  if (!ok) return false;
  fcntl(peer_, F_SETFL, fcntl(peer_, F_GETFL, 0) | O_NONBLOCK);
  handle_ = handle;
  handle->Waiter = this;
  return true;
}

void ScriptedPeer::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(peer_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    pollfd p{peer_, POLLOUT, 0};
    if (poll(&p, 1, kTransitMs) <= 0) {
      failed_ = true;
      return;
    }
  }
  sent_ += bytes.size();
}

void ScriptedPeer::SendAfter(uint32_t delay_ms, const std::string& bytes) { timed_.push_back({delay_ms, bytes}); }

void ScriptedPeer::OnInput(const std::string& pattern, const std::string& reply) {
  answers_.push_back({pattern, reply});
}

// Takes in everything the gateway has written.
void ScriptedPeer::Pump() {
  if (!handle_ || peer_ < 0) return;
  while (received_.size() < handle_->BytesWritten) {
    char chunk[4096];
    ssize_t n = read(peer_, chunk, sizeof chunk);
    if (n > 0) {
      received_.append(chunk, static_cast<size_t>(n));
      continue;
    }
    pollfd p{peer_, POLLIN, 0};
    if (poll(&p, 1, kTransitMs) <= 0) {
      failed_ = true;
      return;
    }
  }
}

void ScriptedPeer::Fire() {
  while (!answers_.empty()) {
    size_t at = received_.find(answers_.front().pattern, matched_to_);
    if (at == std::string::npos) return;
    // The next pattern is searched only behind this match, so the same written bytes cannot fire
    // two answers.
    matched_to_ = at + answers_.front().pattern.size();
    std::string reply = answers_.front().reply;
    answers_.pop_front();
    Send(reply);
  }
}

const std::string& ScriptedPeer::Received() {
  Pump();
  return received_;
}

int ScriptedPeer::Wait(ModemHandle& handle, short events, uint32_t timeout_ms) {
  if (events & POLLOUT) return 1;
  for (;;) {
    Pump();
    Fire();
    if (failed_) return -1;
    if (handle.BytesRead < sent_) {
      if (WaitForAllInTransit(handle, sent_)) return 1;
      failed_ = true;
      return -1;
    }
    if (peer_ < 0) return 1;  // closed: the read reports it
    if (!timed_.empty() && timed_.front().delay_ms <= timeout_ms) {
      Timed piece = timed_.front();
      timed_.pop_front();
      clock_.Advance(piece.delay_ms);
      timeout_ms -= piece.delay_ms;
      Send(piece.bytes);
      continue;
    }
    // The piece is due after this time-out, so the subtraction cannot wrap: 1500 ms with a
    // time-out of 1000 leaves 500 for the next wait.
    if (!timed_.empty()) timed_.front().delay_ms -= timeout_ms;
    clock_.Advance(timeout_ms);
    return 0;
  }
}
