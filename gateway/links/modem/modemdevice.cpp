/*
 * Opens a modem link by what its name says: an IP modem over TCP, a serial port, or a telephony
 * line, which is refused. OpenDevice picks the path. The IP path connects, logs in, runs the
 * configured wait-and-send pairs and then asks for OK; the serial path locks the tty and tests
 * speeds until the modem answers. When no speed answers, the port is closed,
 * HammerNonResponsiveModem works on it with a handle of its own, and the port is opened once more.
 * A handle reaches the caller only after the modem has answered, and a failed attempt closes its
 * own descriptor.
 */
#include "gateway/links/modem/modemdevice.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/links/linksender.h"
#include "gateway/links/modem/modemchannel.h"
#include "gateway/links/modem/modemrecovery.h"
#include "gateway/links/modem/modemsettings.h"
#include "platform/clock.h"
#include "platform/eventlog.h"

namespace {

// Copied into each handle when it is opened here, so a change reaches only handles opened
// afterwards.
ModemWaiter* g_waiter = nullptr;

// A stop of the gateway ends the speed search and the hammer between tests.
bool Stopping() { return Runtime.ShutdownRequested.load(); }

constexpr const char* kIPModemPrefix = "IPModem - ";
// The length of kIPModemPrefix, seven letters plus " - ". Change both together, because
// OpenIPModem skips this many characters to reach the host.
constexpr size_t kIPModemPrefixLength = 10;
constexpr size_t kIniValueMax = 499;
// Bounds the loop over the numbered init keys, which otherwise ends at the first missing one.
constexpr uint32_t kMaxInitPairs = 1000;

// Tried from left to right, and the first speed that answers wins. A speed added here or below
// also needs a case in SpeedOf, or its test fails without a byte being sent.
const uint32_t kOpenSpeeds[] = {115200, 57600, 38400, 19200, 9600, 2400};
const uint32_t kHammerSpeeds[] = {460800, 230400, 115200, 115200, 57600, 38400, 19200, 9600};

bool SpeedOf(uint32_t baud, speed_t* speed) {
  switch (baud) {
    case 2400: *speed = B2400; return true;
    case 9600: *speed = B9600; return true;
    case 19200: *speed = B19200; return true;
    case 38400: *speed = B38400; return true;
    case 57600: *speed = B57600; return true;
    case 115200: *speed = B115200; return true;
    case 230400: *speed = B230400; return true;
    case 460800: *speed = B460800; return true;
    default: return false;
  }
}

// The port number of "COMn" or "COMn:" (0 when it is not one).
uint32_t PortNumber(const char* name) {
  if (!name || !TextStartsWithNoCase(name, "COM")) return 0;
  uint64_t n = 0;
  const char* p = name + 3;
  // At least one digit is needed, so "COM" and "COM:" give 0. "COM0" gives 0 too and therefore
  // counts as no port.
  if (*p < '0' || *p > '9') return 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Stops long digit strings before n can overflow: 100000 passes, 100001 gives 0.
    if (n > 100000) return 0;
  }
  // One colon may follow the digits and then the name must end: "COM3" and "COM3:" give 3,
  // "COM3:x" gives 0.
  if (*p == ':') ++p;
  return *p == '\0' ? static_cast<uint32_t>(n) : 0;
}

// A link key of up to 499 characters from the current configuration.
std::string LinkKey(const char* link, const char* key) {
  // Reads the current configuration on each call, so a changed key counts from the next open.
  std::string value = LinkConfigText(*CurrentGatewayConfig(), link ? link : "", key);
  if (value.size() > kIniValueMax) value.resize(kIniValueMax);
  return value;
}

// Opens a tty for the modem: raw, exclusive (TIOCEXCL keeps other programs
// out, the lock other gateways). 1, or 0 with errno.
int OpenPort(const std::string& path, ModemHandle* handle) {
  ModemHandle h;
  if (OpenModemSerial(path.c_str(), &h) != 1) return 0;
  // The lock is tried without waiting. A lock held elsewhere is reported as EBUSY, the value
  // OpenSerial and HammerNonResponsiveModem look for when they log that the device is in use.
  if (flock(h.fd, LOCK_EX | LOCK_NB) != 0) {
    int saved = errno == EWOULDBLOCK ? EBUSY : errno;
    // Closing makes system calls that can overwrite errno, so the cause is saved before and put
    // back after.
    CloseModemHandle(&h);
    errno = saved;
    return 0;
  }
  if (ioctl(h.fd, TIOCEXCL) != 0) {
    int saved = errno;
    CloseModemHandle(&h);
    errno = saved;
    return 0;
  }
  // The port's time-outs: a read ends 200 ms after the last byte or after
  // 1 s in all; a write waits at most 2 s.
  h.ReadIntervalMs = 200;
  h.ReadTotalMs = 1000;
  h.WriteTotalMs = 2000;
  // Without a waiter, ModemWait falls back to poll.
  h.Waiter = g_waiter;
  *handle = h;
  return 1;
}

// Reads into buffer, waiting up to seconds; the number of bytes.
uint32_t Read(ModemHandle* handle, char* buffer, uint32_t size, uint32_t seconds, const char* link,
              const char* own) {
  return ReceiveModemResponse(handle, buffer, size, nullptr, nullptr, seconds, link, own, 0, 0, nullptr,
                              nullptr);
}

// Waits for one of the "+++"-separated prompts (0 when none came).
uint32_t WaitFor(ModemHandle* handle, const char* prompts, uint32_t seconds, const char* link, const char* own,
                 const char* const* secrets) {
  char buffer[2048];
  return ReceiveModemCommandWaitForPrompt(handle, buffer, sizeof buffer, prompts, seconds, link, own, 0, nullptr,
                                          secrets);
}

// Writes a line to the error stream, as a person at the console sees the
// dialogue with a terminal server.
void Say(const char* text) { std::fputs(text, stderr); }

// Returns the descriptor, or -1 with the socket closed. The steps run in a fixed order: connect,
// user name, password, init pairs, then the AT check.
int32_t OpenIPModem(const char* device, const char* link, const char* own, ModemHandle* handle) {
  const char* tag = "OpenDevice";
  // Relies on ModemDeviceKindOf having matched the prefix; without it this would point past the
  // start of the host or even past the end of the name.
  const char* rest = device + kIPModemPrefixLength;
  char host[256];
  int port = 0;
  SplitHostPort(rest, host, sizeof host, &port);
  if (port <= 0 || port > 65535) {
    DebugLogFormat(tag, "Cannot parse port number for IP Modem - %s", rest);
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    DebugLog(tag, "IP Modem Failure -- General Socket Error");
    return -1;
  }
  if (ConnectToHost(fd, host, static_cast<uint16_t>(port)) != 0) {
    DebugLogFormat(tag, "Cannot connect to IP Modem at %s:%u", host, static_cast<unsigned>(port));
    close(fd);
    return -1;
  }
  // Set as soon as the connection stands, before the login, so it stays 1 even when the login then
  // fails.
  IPModemInUse.store(1);
  // This also makes the socket non-blocking, which the bounded reads and writes of the handle
  // need. It comes after the connect, for which the socket was created in blocking mode.
  ModemHandle h = ModemHandleForDescriptor(fd);
  h.kind = ModemHandleKind::Socket;
  h.Waiter = g_waiter;
  // Every write leaves at once.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  const std::string user = LinkKey(link, "Username");
  const std::string password = LinkKey(link, "Password");
  // The pointers lead into user and password, so both strings must outlive every WaitFor call
  // below.
  const char* secrets[] = {user.empty() ? nullptr : user.c_str(), password.empty() ? nullptr : password.c_str(),
                           nullptr};
  // With no user name the first slot is null and would stand before the password. Starting one
  // slot later gives a list of the password and the closing null.
  const char* const* masked = user.empty() ? secrets + 1 : secrets;
  // Every failure after the connect goes through here, so the socket is closed and the caller's
  // handle keeps the empty state OpenDevice gave it.
  auto fail = [&](const char* text) {
    DebugLog(tag, text);
    CloseModemHandle(&h);
    return -1;
  };
  // The user name and the password are each optional; an empty one skips both its prompt and its
  // answer.
  if (!user.empty()) {
    if (!WaitFor(&h, "Username+++User name+++User+++Login", 10, link, own, masked)) {
      return fail("IP Modem connection failed, waiting for login/username prompt");
    }
    SendModemCommand(&h, (user + "\r").c_str());
  }
  if (!password.empty()) {
    if (!WaitFor(&h, "Password+++pass", 10, link, own, masked)) {
      return fail("IP Modem connection failed, waiting for password prompt");
    }
    SendModemCommand(&h, (password + "\r").c_str());
  }
  // The first empty IPModemInitWaitFor key ends the dialogue, so the numbers must have no gap:
  // with 1 and 3 set, only pair 1 runs. A send key without its wait key is not used either.
  for (uint32_t n = 1; n <= kMaxInitPairs; ++n) {
    char key[64];
    std::snprintf(key, sizeof key, "IPModemInitWaitFor%u", n);
    std::string wait_for = LinkKey(link, key);
    if (wait_for.empty()) break;
    DebugLog(tag, key);
    // Logged before the escapes are turned into control characters, so the log shows the value as
    // it was configured.
    DebugLog(tag, wait_for.c_str());
    // UnescapeCRLF works in place on a C string, hence the writable copy with its own terminating
    // zero.
    std::vector<char> prompt(wait_for.begin(), wait_for.end());
    prompt.push_back('\0');
    UnescapeCRLF(prompt.data());
    if (!WaitFor(&h, prompt.data(), 30, link, own, masked)) {
      char text[600];
      std::snprintf(text, sizeof text, "IP Modem connection failed, waiting for prompt:  %s", wait_for.c_str());
      return fail(text);
    }
    std::snprintf(key, sizeof key, "IPModemInitSend%u", n);
    std::string send = LinkKey(link, key);
    // A pair without a send value only waits for its prompt.
    if (!send.empty()) {
      DebugLog(tag, key);
      DebugLog(tag, send.c_str());
      std::vector<char> text(send.begin(), send.end());
      text.push_back('\0');
      UnescapeCRLF(text.data());
      // Sent as configured: a line end only where the value has one.
      SendModemCommand(&h, text.data());
      SleepMs(1000);
    }
  }
  // Lets late output of the login and the init pairs arrive and then drops it, so that old text is
  // not taken for the modem's answer to the commands below.
  SleepMs(3000);
  FlushInput(&h);
  Say("sending /r\r\n");
  SendModemCommand(&h, "\r");
  SleepMs(1000);
  Say("sending /r\r\n");
  SendModemCommand(&h, "\r");
  SleepMs(1000);
  Say("sending ATE1\r\n");
  SendModemCommand(&h, "ATE1\r");
  SleepMs(100);
  // A missing OK does not end the open yet: AT+CFUN=1 asks the modem for full function, and its
  // result is only logged. The plain AT afterwards decides.
  if (WaitFor(&h, "OK", 30, link, own, masked)) {
    DebugLog(tag, "IP modem, got OK.  Trying another command");
  } else {
    DebugLog(tag, "IP Modem connection failed, waiting for prompt:  OK");
    SendModemCommand(&h, "AT+CFUN=1\r");
    if (!WaitFor(&h, "OK", 30, link, own, masked)) {
      DebugLog(tag, "IP Modem connection failed, waiting for prompt:  OK");
    }
  }
  // The deciding test, sent whichever way the step before went. Only an OK here hands the handle
  // to the caller.
  SendModemCommand(&h, "AT\r");
  if (!WaitFor(&h, "OK", 30, link, own, masked)) return fail("IP Modem connection failed, waiting for prompt:  OK");
  *handle = h;
  return h.fd;
}

// Makes at most two rounds over the port, with one hammering between them. Returns the descriptor
// with the port left at the speed that answered.
int32_t OpenSerial(const char* device, const char* link, const char* own, ModemHandle* handle) {
  const char* tag = "OpenDevice";
  bool hammered = false;
  for (;;) {
    std::string path, why;
    // The path is worked out anew in each round, so a SerialDevice changed during the hammering is
    // used in the second.
    if (!ModemPortPath(device, link, &path, &why)) {
      DebugLog(tag, why.c_str());
      return -1;
    }
    ModemHandle h;
    if (!OpenPort(path, &h)) {
      // A port that cannot be opened ends the attempt at once. Hammering is only for a port that
      // opened but whose modem answered at no speed.
      if (errno == EBUSY) {
        DebugLogFormat(tag, "Unable to open device %s, this device is already open by another application",
                       path.c_str());
      } else {
        DebugLogFormat(tag, "Unable to open device %s, error %X", path.c_str(), static_cast<unsigned>(errno));
      }
      return -1;
    }
    // A silent speed costs up to about 12 s, the four reads of TestModemSpeed (1 + 5 + 1 + 5), so
    // all six can take over a minute. That is why a stop is checked before each one.
    for (uint32_t baud : kOpenSpeeds) {
      if (Stopping()) break;
      if (TestModemSpeed(&h, baud, link, own)) {
        *handle = h;
        return h.fd;
      }
    }
    // Must come before the hammering, which opens the same port itself: the lock belongs to this
    // descriptor and would refuse a second one even within the same process.
    CloseModemHandle(&h);
    DebugLog(tag, "Could not negotate modem speed");
    // Hammering returns only success or failure and no handle, so after a success the loop opens
    // the port again and searches for the speed from the start.
    if (hammered || Stopping() || !HammerNonResponsiveModem(device, link, own)) return -1;
    hammered = true;
  }
}

// A telephony line named once in the event log, every open in the debug
// log.
int32_t RefuseTapiLine(const char* device) {
  DebugLog("OpenDevice", "Unable to initialize TAPI");
  static std::mutex lock;
  static std::set<std::string> told;
  // The set is shared by all callers and lives as long as the program, so it is only touched under
  // the lock.
  std::lock_guard<std::mutex> hold(lock);
  // insert reports true only for a name not yet in the set, which limits the event log to one
  // entry per device name.
  if (told.insert(device).second) {
    char text[700];
    // The name is cut to 300 characters so that the advice behind it still fits into text.
    std::snprintf(text, sizeof text,
                  "Modem link %.300s names a telephony line, which this system does not have: name the modem "
                  "by its port (COMn: with SerialDevice) or reach it as an IP modem",
                  device);
    WriteEventLog(EventError, text);
  }
  return -1;
}

}  // namespace

void SetModemDeviceWaiter(ModemWaiter* waiter) { g_waiter = waiter; }

ModemDeviceKind ModemDeviceKindOf(const char* device) {
  if (device && TextStartsWithNoCase(device, kIPModemPrefix)) return ModemDeviceKind::IPModem;
  // PortNumber also accepts a name without the colon, so the colon is checked here: "COM3:" is a
  // serial port, while "COM3" and "COM0:" are treated as telephony lines.
  if (device && PortNumber(device) > 0 && device[std::strlen(device) - 1] == ':') {
    return ModemDeviceKind::SerialPort;
  }
  return ModemDeviceKind::TapiLine;
}

int ModemPortPath(const char* port_name, const char* link, std::string* path, std::string* why) {
  const uint32_t n = PortNumber(port_name);
  if (n == 0) {
    *why = std::string("Not a serial port name: ") + (port_name ? port_name : "");
    return 0;
  }
  auto settings = std::make_unique<ModemLinkSettings>();
  std::memset(settings.get(), 0, sizeof *settings);
  ReadModemLinkSettings(*CurrentGatewayConfig(), link ? link : "", settings.get(), nullptr);
  const char* named = settings->SerialDevice;
  // Ports count from 1 and ttyS devices from 0, so COM1 becomes /dev/ttyS0.
  if (!named[0]) {
    *path = "/dev/ttyS" + std::to_string(n - 1);
    return 1;
  }
  // Only a character device under /dev: the key cannot point the gateway at
  // a file or anything else it would then write AT commands into.
  char resolved[PATH_MAX];
  struct stat st {};
  // Both the configured name and the target behind its links must lie under /dev. The path handed
  // back is the configured name, so a link is followed again at the open.
  if (std::strncmp(named, "/dev/", 5) != 0 || !realpath(named, resolved) ||
      std::strncmp(resolved, "/dev/", 5) != 0 || stat(resolved, &st) != 0 || !S_ISCHR(st.st_mode)) {
    *why = std::string("SerialDevice ") + named + " of " + (link ? link : "") +
           " is not a character device under /dev";
    return 0;
  }
  *path = named;
  return 1;
}

int32_t OpenDevice(const char* device, const char* link, const char* own_number, ModemHandle* handle) {
  *handle = ModemHandle{};
  if (!device) return -1;
  switch (ModemDeviceKindOf(device)) {
    case ModemDeviceKind::IPModem: return OpenIPModem(device, link, own_number, handle);
    case ModemDeviceKind::SerialPort: return OpenSerial(device, link, own_number, handle);
    // Leaves the switch for the common refusal below.
    case ModemDeviceKind::TapiLine: break;
  }
  return RefuseTapiLine(device);
}

// Sets the port to baud and asks for OK up to twice, the second time after trying to leave a data
// call. The port keeps this speed afterwards, whatever the result.
int32_t TestModemSpeed(ModemHandle* handle, uint32_t baud, const char* link, const char* own_number) {
  const char* tag = "TestModemSpeed";
  termios tio{};
  speed_t speed = B0;
  if (!SpeedOf(baud, &speed) || tcgetattr(handle->fd, &tio) != 0) {
    DebugLogFormat(tag, "BuildCommDCB failed error %lu", static_cast<unsigned long>(errno ? errno : EINVAL));
    return 0;
  }
  cfmakeraw(&tio);
  // CSIZE is a mask of several bits, so it must be cleared before CS8 is set. CLOCAL makes the
  // port ignore the carrier line, and CREAD turns the receiver on.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // With both at 0 a read returns at once with what is there; the waiting is done by ModemWait
  // instead.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 || tcsetattr(handle->fd, TCSANOW, &tio) != 0) {
    DebugLogFormat(tag, "BuildCommDCB failed error %lu", static_cast<unsigned long>(errno));
    return 0;
  }
  char buffer[500];
  // The empty lines end a half-typed command, and the read takes up whatever comes back. Its
  // content is not looked at, so an old reply is not mistaken for the answer to ATE0V1.
  SendModemCommand(handle, "\r");
  SendModemCommand(handle, "\r");
  Read(handle, buffer, sizeof buffer, 1, link, own_number);
  // E0 turns the echo off and V1 asks for result words instead of digits.
  SendModemCommand(handle, "ATE0V1\r");
  if (Read(handle, buffer, sizeof buffer, 5, link, own_number) && ModemResponseOK(buffer)) {
    DebugLogFormat(tag, "Initialised modem at %u bps", baud);
    return 1;
  }
  // Maybe in a data call: back to command mode, hang up, cancel a prompt.
  SendModemCommand(handle, "+++ATH0\r");
  SendModemCommand(handle, "\x1b");
  SendModemCommand(handle, "\r");
  Read(handle, buffer, sizeof buffer, 1, link, own_number);
  SendModemCommand(handle, "ATE0V1\r");
  if (Read(handle, buffer, sizeof buffer, 5, link, own_number) && ModemResponseOK(buffer)) {
    DebugLogFormat(tag, "Initialised modem at %u bps", baud);
    return 1;
  }
  return 0;
}

// Runs one round of speed tests, and a second one if the modem accepted the hard reset. The caller
// must have closed the port, since each round opens and locks it itself.
int32_t HammerNonResponsiveModem(const char* port_name, const char* link, const char* own_number) {
  const char* tag = "HammerNonResponsiveModem";
  DebugLog(tag, "Begin");
  char name[100];
  CopyBounded(name, port_name ? port_name : "", sizeof name);
  size_t length = std::strlen(name);
  // Adds the missing colon when there is room for it and the closing zero: a name of 98 characters
  // still gets one, a name of 99 does not.
  if (TextStartsWithNoCase(name, "COM") && length > 0 && name[length - 1] != ':' && length + 1 < sizeof name) {
    name[length] = ':';
    name[length + 1] = '\0';
  }
  int32_t result = 0;
  bool reset_done = false;
  for (;;) {
    std::string path, why;
    if (!ModemPortPath(name, link, &path, &why)) {
      DebugLog(tag, why.c_str());
      break;
    }
    // Each round answers for the modem as it is now.
    result = 0;
    ModemHandle h;
    if (!OpenPort(path, &h)) {
      // Kept at once, because the log calls below may change errno.
      const int error = errno;
      DebugLogFormat(tag, "Unable to access modem at %s -- Error %X -- %s", path.c_str(),
                     static_cast<unsigned>(error), std::strerror(error));
      if (error == EBUSY) DebugLog(tag, "Another application is already using this device.");
      break;
    }
    for (uint32_t baud : kHammerSpeeds) {
      if (Stopping()) break;
      if (TestModemSpeed(&h, baud, link, own_number)) {
        result = 1;
        break;
      }
    }
    // The reset is tried once, whether or not a speed answered. The port is then at the speed that
    // answered, or at the last one tested.
    if (!reset_done && !Stopping()) {
      reset_done = true;
      if (ModemHardReset(&h, link, own_number)) {
        // The port is given up while the modem restarts, and after 15 s the whole round starts
        // again with a fresh open.
        CloseModemHandle(&h);
        SleepMs(15000);
        continue;
      }
    }
    CloseModemHandle(&h);
    break;
  }
  DebugLog(tag, result ? "OK" : "FAILED");
  return result;
}

int32_t FindModemComPort(const char*, char* port_name, size_t size) {
  // Leaves an empty string, so a caller that ignores the result does not read an uninitialised
  // buffer.
  if (port_name && size > 0) port_name[0] = '\0';
  return 0;
}
