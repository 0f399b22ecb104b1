// The fake modem of tests/peers/fake_modem.py from a test: started on a
// pseudo-terminal or as a terminal server on TCP, driven over its control
// connection, and the waiter of the handle that talks to it, so every
// time-out runs on the fake clock: a wait first asks the fake to take and
// answer everything the gateway wrote, waits only for bytes that are on
// their way, and lets virtual time pass in the fake and on the clock alike.
#pragma once

#include <string>
#include <vector>

#include "gateway/links/modem/modemhandle.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

class FakeModem : public ModemWaiter {
 public:
  explicit FakeModem(FakeClock& clock) : clock_(clock) {}
  ~FakeModem() override;

  // Starts the fake (--tcp for a terminal server) with extra arguments.
  bool Start(bool tcp, const std::vector<std::string>& args = {});
  // Opens the handle on the fake (the pty's slave, or a TCP connection) and
  // makes this its waiter.
  bool Open(ModemHandle* handle);

  // One control command and its one-line answer.
  std::string Control(const std::string& line);
  // A command answered by lines up to "END".
  std::vector<std::string> ControlList(const std::string& line);
  // Waits until the fake has taken and answered what the handle wrote.
  void Sync(const ModemHandle& handle);

  bool Failed() const { return failed_; }
  int Wait(ModemHandle& handle, short events, uint32_t timeout_ms) override;
  // A handle that closes lets the fake take what it wrote, and drops what
  // it left unread, so the next handle on the fake starts even.
  void Closing(ModemHandle& handle) override;

  // The pseudo-terminal's slave, or the terminal server's TCP port.
  const std::string& PtyPath() const { return pty_path_; }
  int ModemPort() const { return modem_port_; }

 private:
  bool ReadLine(std::string* line);
  // What earlier handles wrote and what the fake wrote to them.
  uint64_t base_written_ = 0;
  uint64_t base_read_ = 0;
  FakeClock& clock_;
  testsupport::BackgroundProcess process_;
  int control_ = -1;
  std::string pending_;
  std::string pty_path_;
  int modem_port_ = 0;
  bool failed_ = false;
};

// Hex of text's octets, and the octets of hex.
std::string ToHex(const std::string& text);
std::string FromHex(const std::string& hex);
