/*
 * Writes debug lines and hex dumps of PDUs, tagged with the socket in hex and the address of its
 * peer. The socket lines and dumps test debug mode first, so nothing is formatted while it is off.
 * SmppDumpPdu finds the password range once and passes it to FormatPduDumpRow for each row; the
 * range counts from the start of the PDU, so a password that runs across two rows is masked in
 * both.
 */
#include "smpp/smppdebug.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "smpp/library.h"
#include "smpp/pdu.h"

namespace {

constexpr uint32_t kRowOctets = 16;
constexpr size_t kRowWidth = 78;
// The hex part ends at column 48 (26 + 3 * 7 + 1), and sixteen characters from column 60 end at
// 75, inside the row width.
constexpr size_t kCharColumn = 60;

// A line of the socket-tagged form, written only with debug mode on.
void LogSocketLine(SmppSocket socket, const char* tag, const char* text) {
  char peer[64];
  SmppPeerAddress(socket, peer, sizeof peer);
  char socket_tag[512];
  snprintf(socket_tag, sizeof socket_tag, "(%08X) %s --:  %s", static_cast<unsigned>(socket), peer,
           tag ? tag : "");
  SmppDebugLog(socket_tag, text);
}

}  // namespace

void SmppDebugLogSocket(SmppSocket socket, const char* tag, const char* text) {
  if (!SmppDebugMode()) return;
  LogSocketLine(socket, tag, text);
}

void SmppDebugLogSocketFormat(SmppSocket socket, const char* tag, const char* format, ...) {
  if (!SmppDebugMode()) return;
  // Longer text is cut to 16383 characters by vsnprintf.
  char text[16384];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  LogSocketLine(socket, tag, text);
}

void SmppPeerAddress(SmppSocket socket, char* out, size_t size) {
  if (!out || size == 0) return;
  // Written first, so that a failed getpeername or another address family still leaves a usable
  // text.
  CopyBounded(out, "0.0.0.0", size);
  sockaddr_storage address{};
  socklen_t address_length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &address_length) != 0) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  }
  if (text[0]) CopyBounded(out, text, size);
}

int FindBindPassword(const uint8_t* pdu, uint32_t length, uint32_t* start, uint32_t* end) {
  // A PDU of just the header has no body to search; the test also ensures that the command id at
  // octets 4-7 can be read.
  if (!pdu || length <= kSmppHeaderLength) return 0;
  uint32_t command_id = ReadSmppWord(pdu + 4);
  if (command_id != kSmppBindReceiver && command_id != kSmppBindTransmitter &&
      command_id != kSmppBindTransceiver && command_id != kSmppOutbind) {
    return 0;
  }
  // system_id, then the password; a string cut by the end of the PDU ends
  // there.
  uint32_t p = kSmppHeaderLength;
  while (p < length && pdu[p] != 0) ++p;
  if (p >= length) return 0;
  // With a 16-octet header and the body "ab", 0, "pw", 0, the zero after system_id is at 18, so
  // the range is [19, 21).
  uint32_t first = p + 1;
  uint32_t last = first;
  while (last < length && pdu[last] != 0) ++last;
  if (last == first) return 0;
  if (start) *start = first;
  if (end) *end = last;
  return 1;
}

size_t FormatPduDumpRow(const uint8_t* pdu, uint32_t length, uint32_t offset, uint32_t mask_start,
                        uint32_t mask_end, char* out, size_t size) {
  char line[kRowWidth + 1];
  std::memset(line, ' ', kRowWidth);
  line[kRowWidth] = '\0';
  uint32_t count = 0;
  // The offset is tested first because the unsigned subtraction would wrap past the end.
  if (pdu && offset < length) count = length - offset < kRowOctets ? length - offset : kRowOctets;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = offset + i;
    bool masked = at >= mask_start && at < mask_end;
    // Replaced before both the hex and the character column are written, so neither shows the real
    // octet.
    uint8_t octet = masked ? static_cast<uint8_t>('*') : pdu[at];
    // Octet 7 starts at column 21 and octet 8 at column 26.
    size_t column = i < 8 ? 3 * i : 26 + 3 * (i - 8);
    line[column] = HexDigitChar(octet >> 4);
    line[column + 1] = HexDigitChar(octet & 0x0F);
    line[kCharColumn + i] = (octet >= 0x20 && octet <= 0x7E) ? static_cast<char>(octet) : ' ';
  }
  size_t line_length = count ? kCharColumn + count : 0;
  line[line_length] = '\0';
  return CopyBounded(out, line, size);
}

void SmppDumpPdu(SmppPduDirection direction, SmppSocket socket, uint32_t length, const uint8_t* pdu) {
  if (!SmppDebugMode() || !pdu) return;
  char peer[64];
  SmppPeerAddress(socket, peer, sizeof peer);
  char tag[128];
  snprintf(tag, sizeof tag, "(%08X) %s %s", static_cast<unsigned>(socket), peer,
           direction == SmppPduSent ? "->" : "<-");
  DebugLogFormat(tag, "%u byte packet", length);
  // Bind passwords never reach the log.
  uint32_t mask_start = 0;
  uint32_t mask_end = 0;
  // The result needs no test: without a password the range stays [0, 0), which masks nothing.
  FindBindPassword(pdu, length, &mask_start, &mask_end);
  char row[kRowWidth + 1];
  for (uint32_t offset = 0; offset < length; offset += kRowOctets) {
    FormatPduDumpRow(pdu, length, offset, mask_start, mask_end, row, sizeof row);
    SmppDebugLog(tag, row);
  }
}
