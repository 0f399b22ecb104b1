#include "gateway/web/webserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "common/threads.h"
#include "gateway/core/binders.h"
#include "gateway/web/replies.h"
#include "gateway/web/request.h"

namespace {

constexpr char kConnectionTag[] = "ThreadProcessConnection";
constexpr char kPlainLoopName[] = "ThreadListenForConnections";
constexpr char kSSLLoopName[] = "ThreadListenForSSLConnections";
// The thread table has always carried the TLS loop under this spelling.
constexpr char kSSLLoopDescription[] = "ThreadLsitenForSSLConnections";
constexpr char kConnectionDescription[] = "InternalProcessConnection";
// How long an accept loop waits before it looks at the stop flag again.
constexpr int kAcceptWaitMs = 30000;
// After an accept that failed for want of descriptors or memory, the loop
// pauses this long instead of spinning on a connection it cannot take.
constexpr auto kAcceptShortagePause = std::chrono::milliseconds(100);

std::atomic<WebRequestHandler> g_handler{nullptr};

void AnswerWithoutFrontEnd(WebRequest* request) {
  SendLine(request->Socket, request->Session, "HTTP/1.0 404 Not Found");
  SendLine(request->Socket, request->Session, "");
}

// Closes a connection that gets no reply: nothing is waited for, so a peer
// that never sends holds its thread no longer than the read's time limit.
void CloseAtOnce(int sock) {
  shutdown(sock, SHUT_RDWR);
  close(sock);
}

// Reads and sends on an accepted socket give up after the idle limit, so a
// peer that stops reading (or stops in the middle of a TLS record) cannot
// hold its thread for good.
void LimitSocketWaits(int sock) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(RequestLimits.IdleSeconds);
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void PeerAddress(int sock, char* out, size_t size) {
  out[0] = '\0';
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET) {
    inet_ntop(AF_INET, &addr.sin_addr, out, static_cast<socklen_t>(size));
  }
}

bool AcceptFailureIsFinal(int error) {
  return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP;
}

bool AcceptFailureIsShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void AcceptLoop(int listen_socket, bool tls) {
  const char* name = tls ? kSSLLoopName : kPlainLoopName;
  while (Runtime.ShutdownRequested.load() == 0) {
    pollfd p{listen_socket, POLLIN, 0};
    int r = poll(&p, 1, kAcceptWaitMs);
    if (r == 0) continue;
    if (r < 0) {
      if (errno == EINTR) continue;
      DebugLogFormat(name, "Error %lu from Winsock:select", static_cast<unsigned long>(errno));
      break;
    }
    if (p.revents & (POLLNVAL | POLLERR)) break;
    int sock = accept4(listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) {
      int error = errno;
      if (AcceptFailureIsFinal(error)) break;  // the socket no longer listens
      if (AcceptFailureIsShortage(error)) std::this_thread::sleep_for(kAcceptShortagePause);
      continue;
    }
    int started = tls ? StartThread(kConnectionDescription, [sock] { ThreadProcessSSLConnection(sock); })
                      : StartThread(kConnectionDescription, [sock] { ThreadProcessPlainConnection(sock); });
    if (!started) {
      DebugLog(name, "Error starting thread");
      CloseAtOnce(sock);
    }
  }
}

}  // namespace

void SetWebRequestHandler(WebRequestHandler handler) { g_handler.store(handler); }

void ThreadListenForConnections(int listen_socket) { AcceptLoop(listen_socket, false); }

void ThreadListenForSSLConnections(int listen_socket) { AcceptLoop(listen_socket, true); }

int StartWebAcceptLoop(int listen_socket, bool tls) {
  if (tls) return StartThread(kSSLLoopDescription, [listen_socket] { ThreadListenForSSLConnections(listen_socket); });
  return StartThread(kPlainLoopName, [listen_socket] { ThreadListenForConnections(listen_socket); });
}

void ThreadProcessPlainConnection(int sock) { InternalProcessConnection(sock, 0); }

void ThreadProcessSSLConnection(int sock) {
  LimitSocketWaits(sock);
  char message[OXELTLS_ACCEPT_MESSAGE_SIZE] = "";
  TlsSession session = 0;
  if (Oxeltls.sslAcceptSession) {
    session = Oxeltls.sslAcceptSession(sock, message);
  } else {
    CopyBounded(message, "TLS is not available", sizeof message);
  }
  if (!session) {
    DebugLog("ThreadProcessSSLConnection", message);
    CloseAtOnce(sock);
    return;
  }
  InternalProcessConnection(sock, session);
}

void InternalProcessConnection(int sock, TlsSession session) {
  LimitSocketWaits(sock);
  WebRequest request{};
  request.Socket = sock;
  request.Session = session;
  PeerAddress(sock, request.ClientAddress, sizeof request.ClientAddress);
  DebugLogFormat(kConnectionTag, "Processing connection from %s...", request.ClientAddress);

  int read = ProcessRead(sock, session, &request.Request, &request.RequestLength);
  if (read == ReadComplete) {
    WebRequestHandler handler = g_handler.load();
    (handler ? handler : AnswerWithoutFrontEnd)(&request);
  } else if (read == ReadTooLarge) {
    char detail[128];
    snprintf(detail, sizeof detail, "A request may hold at most %u bytes.",
             static_cast<unsigned>(RequestLimits.MaxRequestBytes));
    SendErrorPage(sock, session, request.Request && IsBrowserRequest(request.Request),
                  "HTTP/1.0 413 Request Entity Too Large", "Request Too Large", "Error:  Request too large",
                  detail);
  }

  GWfree(request.Request);
  FreeTlsSession(session);
  if (read == ReadFailed) {
    CloseAtOnce(sock);
  } else {
    CloseSocketGracefully(sock);
  }
  DebugLog(kConnectionTag, "Request processing complete");
}
