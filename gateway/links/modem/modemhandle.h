// One open GSM modem: a serial port (a tty in raw mode) or the TCP socket of
// an IP modem (a modem behind a terminal server), used through the same
// calls. The handle knows its kind, and every wait on it is bounded: a read
// or a write waits for the descriptor with poll up to its time-out, then
// moves what is there without blocking, so no call blocks longer than its
// time-out.
//
// A serial port also keeps the read time-outs that SetModemReadTimeouts
// gives it: one read ends when total_ms has passed, or interval_ms after the
// last byte that arrived.
//
// The waits go through a ModemWaiter; the default one is poll on the
// system's clock. Tests give a handle a waiter of their own that knows what
// the peer has sent and runs the time-outs on the replaceable clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum class ModemHandleKind : uint8_t { Serial, Socket };

struct ModemHandle;

class ModemWaiter {
 public:
  virtual ~ModemWaiter() = default;
  // Waits until the handle's descriptor is ready for events (POLLIN or
  // POLLOUT) or timeout_ms has passed. 1 ready, 0 time-out, -1 error (errno).
  virtual int Wait(ModemHandle& handle, short events, uint32_t timeout_ms) = 0;
  // Told just before the handle's descriptor is closed.
  virtual void Closing(ModemHandle& /*handle*/) {}
};

struct ModemHandle {
  int fd = -1;
  ModemHandleKind kind = ModemHandleKind::Serial;
  // Serial read time-outs (0: a read waits for its caller's whole wait).
  uint32_t ReadIntervalMs = 0;
  uint32_t ReadTotalMs = 0;
  uint32_t WriteTotalMs = 0;
  // Counters of what moved through the handle.
  uint64_t BytesRead = 0;
  uint64_t BytesWritten = 0;
  uint64_t Writes = 0;
  ModemWaiter* Waiter = nullptr;  // null: poll
};

// Set to 1 when an IP-modem connection has been opened; never cleared.
// While it is 0 every handle is written as a serial port.
extern std::atomic<int32_t> IPModemInUse;

// Opens a serial device (a tty or a pseudo-terminal's slave) for reading
// and writing in raw mode: no echo, no line editing, no translation of
// line ends, eight bits. 1 on success, 0 with errno set.
int OpenModemSerial(const char* path, ModemHandle* handle);
// Connects to an IP modem at host (IPv4 address or name) and port within
// timeout_ms, and sets IPModemInUse. 1 on success, 0 with errno set.
int ConnectModemTcp(const char* host, uint16_t port, uint32_t timeout_ms, ModemHandle* handle);
// A handle for a descriptor opened elsewhere: a socket is told from a
// serial port by getsockname. The descriptor is made non-blocking.
ModemHandle ModemHandleForDescriptor(int fd);
// Closes the descriptor (a serial port's exclusive mode is given up first,
// so the next program can open the port).
void CloseModemHandle(ModemHandle* handle);

// One wait through the handle's waiter.
int ModemWait(ModemHandle& handle, short events, uint32_t timeout_ms);

// One read of at most max bytes that waits up to wait_ms for the first byte
// (on a serial port with read time-outs, at most its total time-out, and
// after a byte at most its interval for the next). Returns the bytes read,
// 0 when nothing arrived in time, -1 on an error or when the peer closed
// (errno set; ECONNRESET for a closed connection).
int64_t ModemReadSome(ModemHandle& handle, void* buffer, size_t max, uint32_t wait_ms);
// One write of at most count bytes once the handle takes bytes, waiting up
// to wait_ms. Returns the bytes written, 0 when the handle took nothing in
// time, -1 on an error (errno set).
int64_t ModemWriteSome(ModemHandle& handle, const void* data, size_t count, uint32_t wait_ms);
