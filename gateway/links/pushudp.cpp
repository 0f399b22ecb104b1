// WAP push datagrams received on UDP port 2948, written into SMS-IN.

#include "gateway/links/pushudp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/threads.h"
#include "gateway/core/settings.h"
#include "store/addresses.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "ProcessWAPPushPacket";
constexpr char kThreadTag[] = "ThreadReceiveWAPPushUDP";
constexpr size_t kDatagramSize = 8192;

// The descriptor is shared so that the stopping thread can reach the socket the receiving thread
// waits on; -1 means no listener was started.
std::atomic<int> g_listen_socket{-1};

}  // namespace

std::string FormatWAPPushPacketFile(const uint8_t* data, uint32_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=";
  // Two digits per byte plus the closing CR LF, so that appending the data needs no further
  // allocation.
  text.reserve(text.size() + 2u * length + 2);
  for (uint32_t i = 0; i < length; ++i) {
    // High half first: the byte 0x4F becomes "4" and then "F".
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  text += "\r\n";
  return text;
}

int ProcessWAPPushPacket(const char* source, const uint8_t* data, uint32_t length) {
  // Logged and dumped before the source is checked, so a datagram that is then dropped still
  // leaves a trace.
  DebugLogFormat(kTag, "Received %u bytes WAP Push from %s", static_cast<unsigned>(length), source);
  DumpPacket(kTag, data, length);
  std::string allow = ConfigText(*CurrentGatewayConfig(), "SMSGW", "MMSNotificationIPAllow");
  if (!AddressInMaskList(source, allow.c_str())) {
    DebugLogFormat(kTag, "%s is not in MMSNotificationIPAllow: the datagram is dropped", source);
    return 0;
  }
  char folder[kQueueFolderSize] = "";
  GetSMSInWriteDir(folder);
  std::string text = FormatWAPPushPacketFile(data, length);
  char path[kQueueFolderSize] = "";
  // An empty folder means there is no SMS-IN to write to, and no file is tried. The sender gets no
  // answer either way, so a datagram that cannot be stored is lost.
  if (!folder[0] || !CreateUniqueFile(path, folder, "in", text.data(), text.size())) {
    DebugLogFormat(kTag, "Unable to create an inbound file in %s", folder);
    return 0;
  }
  return 1;
}

int ReceiveWAPPushDatagram(int sock) {
  // One buffer per thread keeps the 8192 bytes off the stack. A longer datagram is cut to that
  // size by recvfrom.
  static thread_local uint8_t buffer[kDatagramSize];
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  ssize_t n = recvfrom(sock, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  // An interrupted or empty wait is no failure of the socket: 1 keeps the caller's loop running.
  if (n < 0) return errno == EINTR || errno == EAGAIN ? 1 : 0;
  // On UDP a length of 0 is an empty datagram, not the end of a connection.
  if (n == 0) return 1;
  char source[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
  // The result is ignored on purpose of the loop: a refused or unwritten datagram must not end the
  // listener.
  ProcessWAPPushPacket(source, buffer, static_cast<uint32_t>(n));
  return 1;
}

void ThreadReceiveWAPPushUDP(int sock) {
  while (Runtime.ShutdownRequested.load() == 0) {
    int ready = WaitSocketReadable(sock, 0, 60);
    if (ready < 0) break;
    if (ready == 0) continue;
    // Shutdown may have been requested during the wait, so the flag is read again before a
    // datagram is taken.
    if (Runtime.ShutdownRequested.load() != 0 || !ReceiveWAPPushDatagram(sock)) break;
  }
  DebugLog(kThreadTag, "Ended");
}

int StartMMSNotificationListener() {
  if (!CurrentGatewayConfig()->Values.ListenMMSNotificationIP) return 1;
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kMMSNotificationUdpPort);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Logged before close, which could change errno.
    DebugLogFormat(kThreadTag, "Unable to bind UDP port %u, error %d", kMMSNotificationUdpPort, errno);
    close(sock);
    return 0;
  }
  // Stored before the thread starts, so that a stop finds the socket as soon as the thread can be
  // waiting on it; taken back when the start fails.
  g_listen_socket.store(sock);
  if (!StartThread(kThreadTag, [sock] { ThreadReceiveWAPPushUDP(sock); })) {
    g_listen_socket.store(-1);
    close(sock);
    return 0;
  }
  return 1;
}

void StopMMSNotificationListener() {
  int sock = g_listen_socket.load();
  // Shut down only: the thread may still be in its wait on the descriptor;
  // it is closed after the threads have ended (at exit).
  if (sock >= 0) shutdown(sock, SHUT_RDWR);
}
