/*
 * Sends command lines, files and the empty MMS reply over a connection. The socket senders all go
 * through SendData and take only its result 1 as success. File sending is split in two: one
 * function cuts header and file into blocks, and a callback sends them, so the cutting does not
 * depend on a socket. Both empty-reply senders share one text builder.
 */
#include "mmsc/connections/httpsend.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/debuglog.h"
#include "common/sockets.h"
#include "http/response.h"

bool SendCommand(int sock, TlsSession session, const char* line) {
  std::string text(line ? line : "");
  DebugLog("SendCommand", text.c_str());
  text += "\r\n";
  return SendData(sock, session, text.data(), static_cast<uint32_t>(text.size())) == 1;
}

bool SendFileInBlocks(int fd, const char* header, size_t block_size,
                      const std::function<bool(const char* data, size_t length)>& send_block) {
  if (block_size == 0) return false;
  // A descriptor that cannot seek, such as a pipe, fails here before anything is sent.
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  std::vector<char> block(block_size);
  size_t held = 0;
  if (header && *header) {
    size_t length = std::strlen(header);
    if (length >= block_size) {
      // A header of a block or more goes alone.
      if (!send_block(header, length)) return false;
    } else {
      std::memcpy(block.data(), header, length);
      held = length;
    }
  }
  for (;;) {
    // held is always below block_size here, so a read of 0 bytes means the end of the file and not
    // a full buffer. After a 100-byte header, the first read of a 16384-byte block asks for 16284.
    ssize_t n = read(fd, block.data() + held, block_size - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    held += static_cast<size_t>(n);
    // Comes before the end test, so the header still goes out when the file is empty.
    if (held > 0 && !send_block(block.data(), held)) return false;
    if (n == 0) return true;
    held = 0;
  }
}

bool SendAFile(int sock, TlsSession session, int fd, const char* header) {
  return SendFileInBlocks(fd, header, kSendFileBlockBytes, [&](const char* data, size_t length) {
    if (SendData(sock, session, data, static_cast<uint32_t>(length)) != 1) {
      // Saved first, because the logging call may change errno.
      int error = errno;
      DebugLogFormat("SendAFile", "Error %08X (%u) sending response", static_cast<unsigned>(error),
                     static_cast<unsigned>(error));
      return false;
    }
    // Also checked after the last block, so a peer that is gone by then makes the whole send fail.
    return IsSocketConnected(sock) == 1;
  });
}

std::string EmptyMMSResponseText(bool http11, bool keep_alive) {
  // The longest text, with Keep-Alive, is 109 characters and fits.
  char text[200];
  std::snprintf(text, sizeof text,
                "%s 200 OK\r\n%sContent-Type: application/vnd.wap.mms-message\r\nContent-Length: 0\r\n\r\n",
                http11 ? "HTTP/1.1" : "HTTP/1.0", keep_alive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n");
  return text;
}

bool SendEmptyMMSResponse(int sock, TlsSession session, bool http11, bool keep_alive) {
  std::string text = EmptyMMSResponseText(http11, keep_alive);
  DebugLog("ThreadProcessConnection", text.c_str());
  return SendData(sock, session, text.data(), static_cast<uint32_t>(text.size())) == 1;
}

void WriteEmptyMMSResponse(HttpResponse* reply, bool http11, bool keep_alive) {
  std::string text = EmptyMMSResponseText(http11, keep_alive);
  DebugLog("ThreadProcessConnection", text.c_str());
  reply->WriteBytes(text.data(), text.size());
}
