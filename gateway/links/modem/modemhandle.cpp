/*
 * Opens, waits on, reads, writes and closes one modem descriptor, be it a tty or a TCP socket. The
 * open functions leave the descriptor non-blocking, and reads and writes first go through
 * ModemWait, so the time limit lies in the wait and not in the system call. The kind stored in the
 * handle decides whether the serial read time-outs apply and which call writes. Reads and writes
 * may move fewer bytes than asked, so callers must look at the returned count.
 */
#include "gateway/links/modem/modemhandle.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"

std::atomic<int32_t> IPModemInUse{0};

namespace {

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  // Adds the flag to those already set; when they cannot be read, the descriptor is left as it is.
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

int OpenModemSerial(const char* path, ModemHandle* handle) {
  // O_NOCTTY keeps the tty from becoming the controlling terminal of the process. O_NONBLOCK keeps
  // the open from waiting for a carrier and stays on for the later reads and writes.
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  termios tio{};
  // Also turns away a path that is no terminal, since tcgetattr fails on it.
  if (tcgetattr(fd, &tio) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return 0;
  }
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return 0;
  }
  *handle = ModemHandle{};
  handle->fd = fd;
  handle->kind = ModemHandleKind::Serial;
  return 1;
}

int ConnectModemTcp(const char* host, uint16_t port, uint32_t timeout_ms, ModemHandle* handle) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
    errno = EHOSTUNREACH;
    return 0;
  }
  // Only the first address found is used. It is copied because freeaddrinfo releases the list it
  // lies in.
  sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  address.sin_port = htons(port);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  // A non-blocking connect normally reports EINPROGRESS, and poll then waits for its end. The
  // socket becomes writable after a failure too, so SO_ERROR has to tell the result.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      int saved = errno;
      close(fd);
      errno = saved;
      return 0;
    }
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, static_cast<int>(timeout_ms));
    int error = 0;
    socklen_t len = sizeof error;
    if (r <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      close(fd);
      // Set after the close, which could change it: ETIMEDOUT when poll ran out, else the socket's
      // own error, else ECONNREFUSED.
      errno = r == 0 ? ETIMEDOUT : (error ? error : ECONNREFUSED);
      return 0;
    }
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  *handle = ModemHandle{};
  handle->fd = fd;
  handle->kind = ModemHandleKind::Socket;
  IPModemInUse.store(1);
  return 1;
}

ModemHandle ModemHandleForDescriptor(int fd) {
  ModemHandle handle;
  handle.fd = fd;
  sockaddr_storage address{};
  socklen_t len = sizeof address;
  // getsockname succeeds only on a socket, so anything else is taken for a serial port.
  handle.kind = getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0 ? ModemHandleKind::Socket
                                                                                  : ModemHandleKind::Serial;
  SetNonBlocking(fd);
  return handle;
}

void CloseModemHandle(ModemHandle* handle) {
  if (handle->fd >= 0) {
    // Called while the descriptor is still valid, so the waiter can identify the handle by it.
    if (handle->Waiter) handle->Waiter->Closing(*handle);
    if (handle->kind == ModemHandleKind::Serial) ioctl(handle->fd, TIOCNXCL);
    close(handle->fd);
  }
  // Makes a second close of the same handle do nothing.
  handle->fd = -1;
}

int ModemWait(ModemHandle& handle, short events, uint32_t timeout_ms) {
  if (handle.Waiter) return handle.Waiter->Wait(handle, events, timeout_ms);
  // The time left is worked out before each poll, so a signal does not restart the wait:
  // interrupted after 300 of 1000 ms, the next poll gets 700. With no time left poll still checks
  // once.
  const uint64_t start = GetTickCount64ms();
  for (;;) {
    uint64_t elapsed = GetTickCount64ms() - start;
    int left = elapsed >= timeout_ms ? 0 : static_cast<int>(timeout_ms - elapsed);
    pollfd p{handle.fd, events, 0};
    int r = poll(&p, 1, left);
    if (r > 0) {
      if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
      }
      // An error or hang-up is reported by the read or write that follows.
      return 1;
    }
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int64_t ModemReadSome(ModemHandle& handle, void* buffer, size_t max, uint32_t wait_ms) {
  if (max == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const bool timed = handle.kind == ModemHandleKind::Serial && handle.ReadTotalMs > 0;
  // With a total of 1000 ms, a caller's wait of 5000 ms is cut to 1000 for the first byte. A
  // socket uses the caller's wait unchanged.
  uint32_t first_wait = timed && handle.ReadTotalMs < wait_ms ? handle.ReadTotalMs : wait_ms;
  const uint64_t start = GetTickCount64ms();
  size_t total = 0;
  uint32_t wait = first_wait;
  for (;;) {
    int r = ModemWait(handle, POLLIN, wait);
    // Bytes already read are handed over first; a lasting error shows again at the next read.
    if (r < 0) return total ? static_cast<int64_t>(total) : -1;
    if (r == 0) break;
    ssize_t n = read(handle.fd, out + total, max - total);
    if (n < 0) {
      // The wake-up brought no data after all. With nothing read yet, the loop waits again.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (total) break;
        continue;
      }
      return total ? static_cast<int64_t>(total) : -1;
    }
    // After a wake-up, zero bytes are taken as the end of the connection.
    if (n == 0) {
      if (total) break;
      errno = ECONNRESET;
      return -1;
    }
    total += static_cast<size_t>(n);
    handle.BytesRead += static_cast<uint64_t>(n);
    // Without an interval the read takes what one wake-up brought.
    if (total == max || !timed || handle.ReadIntervalMs == 0) break;
    uint64_t elapsed = GetTickCount64ms() - start;
    if (elapsed >= handle.ReadTotalMs) break;
    // The next wait is the interval or what remains of the total, whichever is shorter: with 200
    // and 1000 ms, after 300 ms it is 200, after 900 ms it is 100.
    uint64_t left = handle.ReadTotalMs - elapsed;
    wait = static_cast<uint32_t>(left < handle.ReadIntervalMs ? left : handle.ReadIntervalMs);
  }
  return static_cast<int64_t>(total);
}

int64_t ModemWriteSome(ModemHandle& handle, const void* data, size_t count, uint32_t wait_ms) {
  if (count == 0) return 0;
  for (;;) {
    int r = ModemWait(handle, POLLOUT, wait_ms);
    if (r < 0) return -1;
    if (r == 0) return 0;
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which by default ends the process.
    ssize_t n = handle.kind == ModemHandleKind::Socket ? send(handle.fd, data, count, MSG_NOSIGNAL)
                                                        : write(handle.fd, data, count);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return -1;
    }
    handle.BytesWritten += static_cast<uint64_t>(n);
    ++handle.Writes;
    return n;
  }
}
