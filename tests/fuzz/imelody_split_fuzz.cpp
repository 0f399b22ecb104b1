// Any text through the ring-tone branch's iMelody splitter and its EMS
// parts, with 8- and 16-bit references, full and short forms and every part
// limit: whatever comes in, each part's user data fits one SMS (140
// octets), the parts are at most the limit and each part's header length
// octet counts the octets after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/ringtoneparts.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    out += static_cast<char>((v(hex[i]) << 4) | v(hex[i + 1]));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::string tone(reinterpret_cast<const char*>(data + 1), size - 1);
  if (flags & 8) {
    const std::string once = tone;
    while (!once.empty() && tone.size() < 2000) tone += once;
  }
  const bool short_form = flags & 1;
  const bool ref16 = flags & 2;
  const uint32_t limit = (flags >> 4) % 8;
  const IMelodyPieces pieces = SplitIMelody(tone, short_form);
  std::vector<MessagePart> parts;
  std::string error;
  if (!BuildEmsRingToneParts(tone, short_form, ref16, 0x33, limit, &parts, &error)) {
    Check(!error.empty());
    return 0;
  }
  Check(!parts.empty() && parts.size() <= (limit ? limit : kDefaultRingToneFragments));
  for (const MessagePart& p : parts) {
    Check(p.Data.empty() && p.UDH.size() % 2 == 0 && p.UDH.size() <= 280);
    const std::string ud = FromHex(p.UDH);
    Check(static_cast<unsigned char>(ud[0]) + 1u == ud.size());
  }
  Check(pieces.Melody.size() <= tone.size());
  return 0;
}
