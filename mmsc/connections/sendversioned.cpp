/*
 * Reads the stored message block by block and hands each piece to a send callback. The response
 * header is held back until the first block has been read and edited, because removing fields
 * there changes the Content-Length that goes out first. SendMMSFileSetVersion supplies the
 * callback that writes to the socket or its TLS session. The first failed read or send ends the
 * transfer, possibly after some pieces have already gone.
 */
#include "mmsc/connections/sendversioned.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/sockets.h"
#include "common/text.h"
#include "mmsc/delivery/versionstrip.h"

namespace {

constexpr char kTag[] = "SendMMSFileSetVersion";
constexpr size_t kBlockOctets = 16384;
constexpr size_t kHeaderTextMax = 8191;

// Where "Content-Length:" starts in the text, without regard to case.
size_t FindContentLength(const std::string& text) {
  static constexpr char kName[] = "content-length:";
  const size_t n = sizeof kName - 1;
  // Adding n to i, rather than subtracting it from the size, lets a text shorter than the 15
  // characters of the name end in npos without an unsigned wrap.
  for (size_t i = 0; i + n <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, kName, n) == 0) return i;
  }
  return std::string::npos;
}

}  // namespace

bool SendMMSFileSetVersionTo(int fd, const char* header_text, uint8_t version,
                             const std::function<bool(const char* data, size_t length)>& send) {
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  std::string header = header_text ? std::string(header_text, strnlen(header_text, kHeaderTextMax)) : "";
  struct stat st {};
  uint64_t file_size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::vector<uint8_t> block(kBlockOctets);
  bool first = true;
  for (;;) {
    ssize_t got = read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) {
      // An empty file still gets its response header.
      if (first && !header.empty()) return send(header.data(), header.size());
      return true;
    }
    size_t length = static_cast<size_t>(got);
    if (first) {
      first = false;
      if (!header.empty() && version != 0) {
        const size_t at = FindContentLength(header);
        const VersionStripResult r =
            StripMmsFieldsForVersion(block.data(), &length, version, at != std::string::npos);
        if (r.RemovedOctets > 0) {
          // The strip shortens length along with the block, so both counts must fall together: a
          // file of 20000 octets that loses 30 is announced as 19970 and sent as 16354 and 3616.
          file_size -= r.RemovedOctets;
          DebugLog(kTag, "Stripped unsupported header for MMS Version");
          DebugLog(kTag, MmsVersionName(version));
          char line[64];
          // The replacement runs to the end of the header, so this line has to bring back the
          // empty line that closes it.
          std::snprintf(line, sizeof line, "Content-Length: %llu\r\n\r\n",
                        static_cast<unsigned long long>(file_size));
          header.replace(at, std::string::npos, line);
          DebugLog(kTag, line);
        }
        if (r.VersionSet) DebugLog(kTag, MmsVersionName(version));
      }
      if (!header.empty() && !send(header.data(), header.size())) return false;
    }
    if (!send(reinterpret_cast<const char*>(block.data()), length)) return false;
  }
}

int SendMMSFileSetVersion(int sock, TlsSession session, int fd, const char* header_text, uint8_t version) {
  return SendMMSFileSetVersionTo(fd, header_text, version,
                                 [&](const char* data, size_t length) {
                                   if (SendData(sock, session, data, static_cast<uint32_t>(length)) == 1) {
                                     return true;
                                   }
                                   // errno is saved before the log call can change it.
                                   const int error = errno;
                                   DebugLogFormat("SendAFile", "Error %08X (%u) sending response",
                                                  static_cast<unsigned>(error), static_cast<unsigned>(error));
                                   return false;
                                 })
             ? 1
             : 0;
}
