// The gateway's listening sockets.

#include "gateway/core/listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "store/alerts.h"

namespace {

constexpr char kTag[] = "main";
// The kernel may cap this at its own limit.
constexpr int kBacklog = 100;

// A listening socket has no peer whose last data could be drained, so it is
// closed at once. It is shut down first: on Linux that wakes the accept loop
// waiting on it (a close alone would leave it waiting out its 30 seconds).
void CloseIfOpen(int* sock) {
  // Descriptor 0 is valid, so only a negative value means closed. Storing -1 afterwards makes a
  // second call do nothing.
  if (*sock >= 0) {
    shutdown(*sock, SHUT_RDWR);
    close(*sock);
  }
  *sock = -1;
}

}  // namespace

namespace {

// An SMPP server socket: a failure raises an error alert and sets byte 4, and
// the gateway runs on without that listener; success sets byte 3.
void PortFailureText(const char* key, uint16_t port, const char* consequence, char* out, size_t out_size);

// Port 0 leaves the socket and both status bytes as they were. The plain and the TLS port share
// the two bytes, so both are 1 when one port opens and the other fails. Each form must take
// exactly one unsigned port number.
void OpenSmppListener(uint32_t address, uint16_t port, const char* key, const ListenerTexts& texts,
                      const char* failure_form, const char* started_form, uint8_t* shm, int* sock) {
  if (port == 0) return;
  *sock = OpenListeningSocket(address, port, texts);
  if (*sock < 0) {
    char text[256];
    // This comes before any logging because it reads the errno left by OpenListeningSocket.
    PortFailureText(key, port, "; the gateway runs without this SMPP server.", text, sizeof text);
    DebugLog(kTag, text);
    std::fprintf(stderr, "%s\n", text);
    // The buffer is reused, so the operator's line must already be written out; the alert carries
    // the shorter text.
    std::snprintf(text, sizeof text, failure_form, static_cast<unsigned>(port));
    RaiseAlert(AlertError, text);
    shm[kShmSmppPortFailed] = 1;
    return;
  }
  shm[kShmSmppListening] = 1;
  DebugLogFormat(kTag, started_form, static_cast<unsigned>(BoundPort(*sock)));
}

// The operator's line for a port that cannot be opened: the key, its value,
// why, and what to do. errno is the bind's or listen's error.
void PortFailureText(const char* key, uint16_t port, const char* consequence, char* out, size_t out_size) {
  // Taken first, before the formatting calls can change errno.
  const int error = errno;
  if (error == EADDRINUSE) {
    // For SMPPPort 2775 the line starts "SMPPPort 2775 is in use by another program." The
    // consequence ends the sentence and brings its own punctuation.
    std::snprintf(out, out_size, "%s %u is in use by another program. Set %s in [SMSGW] of SMSGW.INI to a free port%s",
                  key, static_cast<unsigned>(port), key, consequence);
  } else {
    std::snprintf(out, out_size, "%s %u cannot be opened (%s). Set %s in [SMSGW] of SMSGW.INI to a free port%s", key,
                  static_cast<unsigned>(port), std::strerror(error), key, consequence);
  }
}

}  // namespace

int OpenListeningSocket(uint32_t address, uint16_t port, const ListenerTexts& texts) {
  // Close-on-exec keeps a program started by the gateway from inheriting the socket and holding
  // the port after the gateway has closed it.
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    DebugLog(kTag, texts.CreateError);
    return -1;
  }
  int on = 1;
  // This has an effect on the bind only if it is set before it.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  if (bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // Logging and closing can overwrite errno, and the callers build the operator's line from it,
    // so it is saved here and restored before the return.
    int error = errno;
    DebugLogFormat(kTag, texts.BindError, static_cast<unsigned long>(error));
    CloseSocketGracefully(sock);
    errno = error;
    return -1;
  }
  // A port conflict can also show up here: on Linux two sockets with SO_REUSEADDR may both bind a
  // port while neither listens, and the second listen then fails with EADDRINUSE.
  if (listen(sock, kBacklog) != 0) {
    int error = errno;
    DebugLogFormat(kTag, texts.ListenError, static_cast<unsigned long>(error));
    CloseSocketGracefully(sock);
    errno = error;
    return -1;
  }
  return sock;
}

uint16_t BoundPort(int sock) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // Asking the socket gives the port really in use, even where a bind to port 0 let the kernel
  // choose one.
  if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// The fields of sockets must be -1 on entry: a port of 0 leaves its field untouched, and the tests
// below take any value from 0 up as an open socket. After a fatal result the SMPP ports have not
// been tried and byte 1 has not been set.
ListenerOutcome OpenGatewayListeners(const GatewaySettings& settings, uint8_t* shm, GatewaySockets* sockets) {
  const uint32_t address = GetLocalBindAddress();
  // Without a web port the gateway cannot serve: byte 2, the daily alert,
  // and the caller ends the program.
  auto web_port_failed = [&](const char* what, uint16_t port) {
    // Kept across the logging and the alert, then put back for PortFailureText, which reads errno
    // itself.
    const int error = errno;
    char text[512];
    shm[kShmWebPortFailed] = 1;
    std::snprintf(text, sizeof text, "%s not started, unable to allocate %s %u", settings.ProductTitle, what,
                  static_cast<unsigned>(port));
    DebugLog(kTag, text);
    RaiseDailyAlert("SOCKET.ERR", AlertError, text);
    // Say which setting to change.
    errno = error;
    // The wording of what also selects the key: anything other than exactly "web port" is reported
    // as WebPortSSL, so the text at the call and this comparison must change together.
    PortFailureText(std::strcmp(what, "web port") == 0 ? "WebPort" : "WebPortSSL", port, ".", text, sizeof text);
    DebugLog(kTag, text);
    std::fprintf(stderr, "%s\n", text);
    return ListenersFatal;
  };

  if (settings.WebPort != 0) {
    sockets->Web = OpenListeningSocket(
        address, settings.WebPort,
        {"Error opening web socket", "Error %lu from socket bind", "Error %lu from socket listen"});
    // A failed plain port is fatal even when an SSL port is configured, which is then not tried.
    if (sockets->Web < 0) return web_port_failed("web port", settings.WebPort);
  }
  if (settings.WebPortSSL != 0) {
    sockets->WebSSL = OpenListeningSocket(address, settings.WebPortSSL,
                                          {"Error opening SSL socket", "Error %lu from SSL socket bind",
                                           "Error %lu from SSL socket listen"});
    // The plain socket can be closed here only when WebPort is 0. With WebPort 80 open and
    // WebPortSSL 443 taken, the gateway goes on with plain web alone.
    if (sockets->WebSSL < 0 && sockets->Web < 0) return web_port_failed("SSL web port", settings.WebPortSSL);
  }
  // This is also reached with both web ports set to 0, so the byte means that the web phase is
  // over, not that a web server listens.
  shm[kShmWebSettled] = 1;
  if (sockets->Web >= 0) {
    DebugLogFormat(kTag, "%s Web server started on port number %u", settings.ProductTitle,
                   static_cast<unsigned>(BoundPort(sockets->Web)));
  }
  if (sockets->WebSSL >= 0) {
    DebugLogFormat(kTag, "SSL Web server started on port number %u",
                   static_cast<unsigned>(BoundPort(sockets->WebSSL)));
  }

  // SMPP comes after the web ports, so a fatal web failure returns before any SMPP port is opened.
  OpenSmppListener(address, settings.SMPPPort, "SMPPPort",
                   {"Error opening SMPP server socket", "Error %lu from SMPP socket bind",
                    "Error %lu from SMPP socket listen"},
                   "SMPP server not started, unable to allocate port %u",
                   "Qor SMS/MMS Gateway SMPP server started on port number %u", shm, &sockets->Smpp);
  OpenSmppListener(address, settings.SMPPPortSSL, "SMPPPortSSL",
                   {"Error opening SMPP server socket", "Error %lu from SMPP SSL socket bind",
                    "Error %lu from SMPP SSL socket listen"},
                   "SMPP SSL server not started, unable to allocate port %u",
                   "Qor SMS/MMS Gateway SMPP SSL server started on port number %u", shm, &sockets->SmppSSL);
  return ListenersOpen;
}

void FormatStartMessage(const GatewaySettings& settings, const GatewaySockets& sockets, char* out,
                        size_t out_size) {
  if (!out || out_size == 0) return;
  // This starts the text that the loop extends. With web on 8080 and SMPP on 2775 it goes on "
  // Using web port 8080.  Using SMPP port 2775."
  std::snprintf(out, out_size, "%s service started.", settings.ProductTitle);
  const struct {
    int sock;
    const char* form;
  } parts[] = {
      {sockets.Web, "  Using web port %u."},
      {sockets.WebSSL, "  Using web SSL port %u."},
      {sockets.Smpp, "  Using SMPP port %u."},
      {sockets.SmppSSL, "  Using SMPP SSL port %u."},
  };
  for (const auto& part : parts) {
    if (part.sock < 0) continue;
    // The longest piece, the SMPP SSL one with a five-digit port, has 28 characters.
    char piece[64];
    std::snprintf(piece, sizeof piece, part.form, static_cast<unsigned>(BoundPort(part.sock)));
    AppendBounded(out, piece, out_size);
  }
}

// Sockets that were never opened hold -1 and are passed over, so main can call this after a failed
// start too.
void CloseGatewayListeners(GatewaySockets* sockets) {
  CloseIfOpen(&sockets->Web);
  CloseIfOpen(&sockets->WebSSL);
  CloseIfOpen(&sockets->Smpp);
  CloseIfOpen(&sockets->SmppSSL);
}
