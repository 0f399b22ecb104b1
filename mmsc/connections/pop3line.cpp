/*
 * Collects blocks from a plain or TLS connection until a line feed arrives, and discards whatever
 * came behind it. The time limit applies to each wait, not to the whole line, and after a failure
 * line holds what had arrived.
 */
#include "mmsc/connections/pop3line.h"

#include <cerrno>
#include <vector>

#include "common/debuglog.h"
#include "common/sockets.h"

namespace {

constexpr char kTag[] = "WaitForResponsePOP3";

}  // namespace

bool WaitForResponsePOP3(int sock, std::string* line, uint32_t seconds, TlsSession session, bool* too_long) {
  line->clear();
  if (too_long) *too_long = false;
  std::vector<char> block(4096);
  for (;;) {
    if (line->size() >= kPop3LineMaxBytes) {
      if (too_long) *too_long = true;
      DebugLog(kTag, "line too long");
      return false;
    }
    int ready = WaitSocketReadable(sock, session, seconds);
    if (ready <= 0) {
      if (ready < 0) DebugLogFormat(kTag, "select failed, WSAGetLastError reports %lu", errno + 0ul);
      return false;
    }
    size_t room = kPop3LineMaxBytes - line->size();
    int n = ReceiveData(sock, session, block.data(), static_cast<int>(room < block.size() ? room : block.size()));
    if (n < 0) return false;
    if (n == 0) {
      // Through TLS a record without data also reads as nothing.
      if (session && IsSocketConnected(sock)) continue;
      return false;
    }
    size_t start = line->size();
    line->append(block.data(), static_cast<size_t>(n));
    // Only new bytes are scanned, as earlier ones held no line feed. Zero bytes become blanks so
    // that the line is not cut short when used as a C string.
    for (size_t i = start; i < line->size(); ++i) {
      if ((*line)[i] == '\0') (*line)[i] = ' ';
      if ((*line)[i] == '\n') {
        line->resize(i + 1);
        return true;
      }
    }
  }
}
