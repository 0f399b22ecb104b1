// The far end of a modem handle for the channel's tests, on a pseudo-
// terminal (the handle opens its slave like a serial port) or on a loopback
// TCP connection. The test scripts what the peer sends: now, after a span of
// virtual time, or in answer to what the gateway wrote.
//
// The peer is also the handle's waiter, so every time-out runs on the fake
// clock without a real wait: a wait that finds bytes in transit waits for
// them (they are on their way: the peer knows what it wrote), and a wait
// that finds everything delivered releases the next timed piece or lets the
// whole time-out pass on the fake clock.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "gateway/links/modem/modemhandle.h"
#include "platform/clock.h"

class ScriptedPeer : public ModemWaiter {
 public:
  explicit ScriptedPeer(FakeClock& clock) : clock_(clock) {}
  ~ScriptedPeer() override;

  // Opens a pseudo-terminal and the handle on its slave, in raw mode.
  bool OpenPty(ModemHandle* handle);
  // Listens on loopback, connects the handle as an IP modem and accepts.
  bool OpenTcp(ModemHandle* handle);

  // Sends bytes to the gateway now.
  void Send(const std::string& bytes);
  // Sends bytes once delay_ms of virtual time have passed since the
  // previous timed piece (or since now, for the first).
  void SendAfter(uint32_t delay_ms, const std::string& bytes);
  // Sends reply once the gateway has written pattern (answers fire in order,
  // each after the previous one's pattern).
  void OnInput(const std::string& pattern, const std::string& reply);

  // What the gateway has written so far.
  const std::string& Received();
  // A wait for bytes in transit that did not end: the test cannot trust
  // what it saw.
  bool Failed() const { return failed_; }
  // Closes the peer's end (the gateway then sees the modem gone).
  void Close();

  int Wait(ModemHandle& handle, short events, uint32_t timeout_ms) override;

 private:
  struct Timed {
    uint32_t delay_ms;
    std::string bytes;
  };
  struct Answer {
    std::string pattern;
    std::string reply;
  };
  void Pump();
  void Fire();

  FakeClock& clock_;
  ModemHandle* handle_ = nullptr;
  int peer_ = -1;
  uint64_t sent_ = 0;
  std::string received_;
  size_t matched_to_ = 0;
  std::deque<Timed> timed_;
  std::deque<Answer> answers_;
  bool failed_ = false;
};
