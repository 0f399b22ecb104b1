#include "mmsc/connections/listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/threads.h"
#include "mmsc/connections/httpsend.h"
#include "mmsc/connections/mmscweb.h"
#include "mmsc/connections/pop3server.h"
#include "mmsc/connections/smtpserver.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/ini.h"
#include "store/addresses.h"
#include "store/alerts.h"

namespace {

constexpr int kBacklog = 100;
constexpr uint32_t kRetryMs = 5000;
// An accept loop looks at the stop flag at least this often (a stop wakes
// it at once through shutdown(2) on its socket).
constexpr int kAcceptWaitMs = 30000;

// One listener's socket, changed under g_mutex only, so that a stop never
// shuts down a number that was closed and given to another file.
struct Slot {
  int Socket = -1;
  uint16_t Port = 0;
};

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stopping = false;
int g_unsettled = 0;
bool g_dynamic_started = false;
Slot g_slots[5];
volatile uint8_t* g_shm = nullptr;
std::string g_mmsc_ini;

Slot& SlotOf(MmscListener l) { return g_slots[static_cast<int>(l)]; }

bool Stopping() { return g_stopping || Runtime.ShutdownRequested.load() != 0; }

}  // namespace

bool PauseUnlessStopped(uint32_t ms) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return Stopping(); });
  return Stopping();
}

namespace {

void SetShmByte(int index, uint8_t value) {
  if (g_shm && index >= 0) g_shm[index] = value;
}

void Settled() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_unsettled > 0) --g_unsettled;
  g_changed.notify_all();
}

uint16_t PortOf(int sock) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// socket, bind to the local address and port, listen; -1 on failure.
int OpenListener(uint16_t port) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (BindLocalAddress(sock, port) != 0 || listen(sock, kBacklog) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

void Publish(MmscListener l, int sock) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Slot& s = SlotOf(l);
  s.Socket = sock;
  s.Port = PortOf(sock);
}

// Takes the socket back from the slot (-1 when a stop took it first).
int Unpublish(MmscListener l) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Slot& s = SlotOf(l);
  int sock = s.Socket;
  s.Socket = -1;
  s.Port = 0;
  return sock;
}

struct Member {
  const char* Name;           // thread description and debug tag
  MmscListener Which;
  int ListeningByte;          // -1: none
  int InUseByte;              // -1: none
  const char* AlertForm;      // "%s ... %u."
  const char* StartForm;      // "... %u"
  const char* ThreadError;
  uint16_t (*Port)();         // the port now (0: none)
};

uint16_t Or(int32_t value, uint16_t otherwise) {
  return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : otherwise;
}

uint16_t WebPortNow() { return Or(CurrentMmscConfig()->Values.WebPort, 8080); }
uint16_t WebPortSslNow() { return Or(CurrentMmscConfig()->Values.WebPortSSL, 0); }
uint16_t SmtpPortNow() { return Or(CurrentMmscConfig()->Values.SMTPPort, 25); }
uint16_t Pop3PortNow() { return Or(CurrentMmscConfig()->Values.POP3Port, 0); }

void ThreadListenForConnectionsDynamic();

// The bind loop of the common pattern. Returns the listening socket, or -1
// when the loop ended without one (a stop, or a port that became 0).
int BindLoop(const Member& m, bool settle, bool* first_failure_seen) {
  bool settled = !settle;
  int sock = -1;
  while (!Stopping() && sock < 0) {
    uint16_t port = m.Port();
    if (port == 0) break;
    sock = OpenListener(port);
    if (sock >= 0) break;
    int error = errno;
    if (!*first_failure_seen) {
      *first_failure_seen = true;
      char text[256];
      std::snprintf(text, sizeof text, m.AlertForm, kMmscProductTitle, static_cast<unsigned>(port));
      RaiseAlert(AlertError, text);
      if (m.Which == MmscListener::Web) {
        DebugLog(m.Name, text);
        DebugLogFormat(m.Name, "Port %u: %s", static_cast<unsigned>(port), std::strerror(error));
        bool start = false;
        {
          std::lock_guard<std::mutex> lock(g_mutex);
          start = !g_dynamic_started;
          g_dynamic_started = true;
        }
        if (start && !StartThread("ThreadListenForConnectionsDynamic", ThreadListenForConnectionsDynamic)) {
          DebugLog(m.Name, "Error starting thread\n");
        }
      }
    }
    SetShmByte(m.InUseByte, 1);
    if (!settled) {
      settled = true;
      Settled();
    }
    if (PauseUnlessStopped(kRetryMs)) break;
  }
  // A listener that got its socket settles once it published it.
  if (!settled && sock < 0) Settled();
  return sock;
}

// Connections of the mail ports until the mail servers are there: the
// refusal line, then the close.
void RefuseMailConnection(int sock, const char* line) {
  SendCommand(sock, 0, line);
  CloseSocketGracefully(sock);
}

// The accept loop of the SMTP and POP3 listeners: poll, accept, one thread
// per connection.
void AcceptLoop(const Member& m, int sock, const char* refusal, const char* connection_thread,
                void (*serve)(int) = nullptr) {
  while (!Stopping()) {
    pollfd p{sock, POLLIN, 0};
    int r = poll(&p, 1, kAcceptWaitMs);
    if (r == 0) continue;
    if (r < 0) {
      if (errno == EINTR) continue;
      DebugLogFormat(m.Name, "Error %u from poll", static_cast<unsigned>(errno));
      break;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    int client = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // Out of descriptors the connection stays queued and the socket
      // readable: a pause instead of a loop that spins.
      if (errno == EMFILE || errno == ENFILE) {
        DebugLog(m.Name, "No descriptor left for a new connection");
        if (PauseUnlessStopped(1000)) break;
      }
      continue;
    }
    if (!StartThread(connection_thread, [client, refusal, serve] {
          if (serve) {
            serve(client);
          } else {
            RefuseMailConnection(client, refusal);
          }
        })) {
      DebugLog(m.Name, m.ThreadError);
      CloseSocketGracefully(client);
    }
  }
}

// The socket goes to the web server unless a stop came first (a server
// started after the stop would never end).
void HandToWebServer(const char* name, MmscListener which, int sock, MmscWebPort kind, bool settles) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_stopping) {
    close(sock);
    return;
  }
  Slot& s = SlotOf(which);
  s.Socket = sock;
  s.Port = PortOf(sock);
  if (!AddMmscWebListener(sock, kind)) DebugLog(name, "Error starting thread\n");
  if (settles) {
    if (g_unsettled > 0) --g_unsettled;
    g_changed.notify_all();
  }
}

const Member kWeb{"ThreadListenForConnections", MmscListener::Web, kMmscShmWebListening, kMmscShmWebPortInUse,
                  "%s service unable to allocate web port %u.", "Qor MMSC server started on port number %u",
                  "Error starting thread\n", WebPortNow};
const Member kWebSsl{"ThreadListenForSSLConnections", MmscListener::WebTls, kMmscShmWebListening,
                     kMmscShmWebPortInUse, "%s service unable to allocate web port %u.",
                     "Qor MMSC server started on SSL/TLS port number %u", "Error starting thread\n", WebPortSslNow};
const Member kSmtp{"ThreadListenSMTPIn", MmscListener::Smtp, kMmscShmSmtpListening, kMmscShmSmtpPortInUse,
                   "%s service unable to allocate port %u for SMTP server.",
                   "Qor MMSC SMTP server started on port number %u", "Error starting thread", SmtpPortNow};
const Member kPop3{"ThreadListenPOP3In", MmscListener::Pop3, -1, -1,
                   "%s service unable to allocate port %u for POP3 server.",
                   "Qor MMSC POP3 server started on port number %u", "Error starting thread", Pop3PortNow};

// Web and TLS web: bound, the socket goes to the web server and the thread
// ends (the server's loops accept on it).
void ListenWeb(const Member& m, MmscWebPort kind) {
  bool failed_once = false;
  int sock = BindLoop(m, true, &failed_once);
  if (sock < 0) return;
  SetShmByte(m.InUseByte, 0);
  SetShmByte(m.ListeningByte, 1);
  DebugLogFormat(m.Name, m.StartForm, static_cast<unsigned>(PortOf(sock)));
  HandToWebServer(m.Name, m.Which, sock, kind, !failed_once);
}

void ThreadListenForConnections() { ListenWeb(kWeb, MmscWebPort::Web); }
void ThreadListenForSSLConnections() { ListenWeb(kWebSsl, MmscWebPort::WebTls); }

void ThreadListenForConnectionsDynamic() {
  const char* name = "ThreadListenForConnectionsDynamic";
  int sock = OpenListener(0);
  if (sock < 0) return;
  unsigned port = PortOf(sock);
  DebugLogFormat(name, "Qor MMSC server started on dynamic port number %u", port);
  char text[16];
  std::snprintf(text, sizeof text, "%u", port);
  if (!g_mmsc_ini.empty()) IniWriteString("MMSC", "WebPortDynamic", text, g_mmsc_ini.c_str());
  HandToWebServer(name, MmscListener::WebDynamic, sock, MmscWebPort::WebDynamic, false);
}

void ThreadListenSMTPIn() {
  bool failed_once = false;
  int sock = BindLoop(kSmtp, true, &failed_once);
  if (sock < 0) return;
  SetShmByte(kSmtp.InUseByte, 0);
  SetShmByte(kSmtp.ListeningByte, 1);
  Publish(MmscListener::Smtp, sock);
  if (!failed_once) Settled();
  DebugLogFormat(kSmtp.Name, kSmtp.StartForm, static_cast<unsigned>(PortOf(sock)));
  // The connection threads write "Thread started" and "Thread ended" under
  // "ThreadProcessConnection", their other lines under their own tag.
  AcceptLoop(kSmtp, sock, "421 Service not available", "ThreadProcessConnection", ThreadProcessConnectionSMTP);
  sock = Unpublish(MmscListener::Smtp);
  if (sock >= 0) close(sock);
}

void ThreadListenPOP3In() {
  bool failed_once = false;
  int sock = -1;
  while (!Stopping() && sock < 0) {
    // No port configured: look again in 5 seconds.
    if (Pop3PortNow() == 0) {
      if (PauseUnlessStopped(kRetryMs)) return;
      continue;
    }
    sock = BindLoop(kPop3, false, &failed_once);
  }
  if (sock < 0) return;
  Publish(MmscListener::Pop3, sock);
  unsigned port = PortOf(sock);
  DebugLogFormat(kPop3.Name, kPop3.StartForm, port);
  char text[128];
  std::snprintf(text, sizeof text, "%s using POP3 port %u.", kMmscProductTitle, port);
  RaiseAlert(AlertInformation, text);
  AcceptLoop(kPop3, sock, "-ERR Service not available", "ThreadProcessConnectionPOP3", ThreadProcessConnectionPOP3);
  sock = Unpublish(MmscListener::Pop3);
  if (sock >= 0) close(sock);
}

void Start(const char* name, void (*body)(), bool settles) {
  if (settles) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_unsettled;
  }
  if (!StartThread(name, body)) {
    DebugLog(name, "Error starting thread");
    if (settles) Settled();
  }
}

}  // namespace

uint32_t GetLocalBindAddress() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const char* value = config->Values.IPAddress;
  if (value[0] == '\0') return 0;
  in_addr wanted{};
  if (inet_pton(AF_INET, value, &wanted) != 1) return 0;
  uint32_t addresses[100];
  uint32_t count = GetLocalIPv4Addresses(addresses, 100);
  for (uint32_t i = 0; i < count; ++i) {
    if (addresses[i] == wanted.s_addr) return wanted.s_addr;
  }
  return 0;
}

int BindLocalAddress(int sock, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = GetLocalBindAddress();
  sa.sin_port = htons(port);
  return bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

void StartMmscListeners(const MmscPorts& ports, volatile uint8_t* shm, const char* mmsc_ini) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stopping = false;
    g_dynamic_started = false;
    g_shm = shm;
    g_mmsc_ini = mmsc_ini ? mmsc_ini : "";
  }
  if (ports.WebPort != 0) Start("ThreadListenForConnections", ThreadListenForConnections, true);
  if (ports.WebPortSSL != 0) Start("ThreadListenForSSLConnections", ThreadListenForSSLConnections, true);
  if (ports.WebPort == 0) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_dynamic_started = true;
    }
    Start("ThreadListenForConnectionsDynamic", ThreadListenForConnectionsDynamic, false);
  }
  Start("ThreadListenSMTPIn", ThreadListenSMTPIn, true);
  Start("ThreadListenPOP3In", ThreadListenPOP3In, false);
}

void WaitForMmscListeners(uint32_t ms) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_unsettled == 0 || Stopping(); });
}

uint16_t MmscListeningPort(MmscListener listener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return SlotOf(listener).Port;
}

int ThreadListenForConnectionsMMSSMS(int listen_socket) {
  return AddMmscWebListener(listen_socket, MmscWebPort::MmsSms);
}

void EndListenForConnectionsMMSSMS(int listen_socket) { RemoveMmscWebListener(listen_socket); }

void StopMmscListeners() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stopping = true;
    g_changed.notify_all();
    // The accept loops wake at once; they close their own sockets.
    for (MmscListener l : {MmscListener::Smtp, MmscListener::Pop3}) {
      if (SlotOf(l).Socket >= 0) shutdown(SlotOf(l).Socket, SHUT_RDWR);
    }
  }
  StopMmscWebServer();
  for (MmscListener l : {MmscListener::Web, MmscListener::WebTls, MmscListener::WebDynamic}) {
    int sock = Unpublish(l);
    if (sock >= 0) {
      shutdown(sock, SHUT_RDWR);
      close(sock);
    }
  }
}
