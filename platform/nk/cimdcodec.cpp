// CIMD2 frames: checksum, encoder and decoder.

#include "platform/nk/cimdcodec.h"

#include <cstdio>

namespace {

// Accepts exactly count decimal digits, so a sign, a space or a shorter field fails; "007" gives
// 7. value is written only on success.
bool Digits(std::string_view text, size_t count, int* value) {
  if (text.size() != count) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string CimdChecksum(std::string_view text_after_stx) {
  // The sum starts at 2, the STX octet that callers leave out. Octets are added unsigned, since a
  // negative char would change the total. For "03:007" and a TAB the sum is 319, and 319 & 0xFF is
  // 63, so the result is "3F".
  unsigned sum = 0x02;
  for (unsigned char c : text_after_stx) sum += c;
  char out[3];
  snprintf(out, sizeof out, "%02X", sum & 0xFF);
  return out;
}

bool EncodeCimdFrame(const CimdFrame& frame, std::string* body) {
  // These ranges keep the header at six characters and a TAB, the fixed layout that
  // DecodeCimdFrame insists on.
  if (frame.Operation < 0 || frame.Operation > 99 || frame.Packet < 0 || frame.Packet > 999) return false;
  char head[16];
  snprintf(head, sizeof head, "%02d:%03d\t", frame.Operation, frame.Packet);
  std::string out = head;
  for (const auto& [code, value] : frame.Params) {
    if (code < 0 || code > 999) return false;
    for (char c : value) {
      // A TAB inside a value would end the parameter early, and STX or ETX would look like a frame
      // boundary.
      if (c == '\t' || c == '\x02' || c == '\x03') return false;
    }
    char name[8];
    snprintf(name, sizeof name, "%03d:", code);
    out += name;
    out += value;
    out += '\t';
  }
  // out ends in a TAB here, even without parameters, so the sum covers just what the decoder will
  // check.
  out += CimdChecksum(out);
  if (out.size() > kCimdFrameMax) return false;
  *body = std::move(out);
  return true;
}

CimdDecoded DecodeCimdFrame(std::string_view body) {
  CimdDecoded d;
  const size_t first_tab = body.find('\t');
  // The TAB test comes first: with the TAB at index 6, body[2] and both substr calls are within
  // the span.
  if (first_tab == std::string_view::npos || first_tab != 6 || body[2] != ':' ||
      !Digits(body.substr(0, 2), 2, &d.Frame.Operation) || !Digits(body.substr(3, 3), 3, &d.Frame.Packet)) {
    d.Fault = CimdFault::Header;
    return d;
  }
  d.HeaderKnown = true;
  const size_t last_tab = body.rfind('\t');
  const std::string_view tail = body.substr(last_tab + 1);
  // Nothing after the last TAB means no checksum was sent, which is accepted with HasChecksum left
  // false.
  if (!tail.empty()) {
    if (tail.size() != 2 || !IsHexDigit(tail[0]) || !IsHexDigit(tail[1])) {
      d.Fault = CimdFault::Parameter;
      d.Offset = last_tab + 1;
      return d;
    }
    std::string want = CimdChecksum(body.substr(0, last_tab + 1));
    for (size_t i = 0; i < 2; ++i) {
      char c = tail[i];
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
      if (c != want[i]) {
        d.Fault = CimdFault::Checksum;
        d.Offset = last_tab + 1;
        return d;
      }
    }
    d.HasChecksum = true;
  }
  size_t pos = first_tab + 1;
  // Without parameters last_tab equals first_tab and the loop is skipped. Otherwise a TAB lies at
  // or after pos on each pass, so find succeeds.
  while (pos < last_tab + 1) {
    const size_t tab = body.find('\t', pos);
    const std::string_view item = body.substr(pos, tab - pos);
    int code = 0;
    // Four characters are enough: "033:" is a parameter with an empty value. Later colons belong
    // to the value.
    if (item.size() < 4 || item[3] != ':' || !Digits(item.substr(0, 3), 3, &code)) {
      d.Fault = CimdFault::Parameter;
      d.Offset = pos;
      return d;
    }
    d.Frame.Params.emplace_back(code, std::string(item.substr(4)));
    pos = tab + 1;
  }
  return d;
}
