// Any submitted message through the split: the first octet picks the
// coding, the binary flag and the split settings, the second the length of
// the header; the rest is the header's octets and then the data (octets
// for binary, text otherwise). Whatever comes in, every part has a
// well-formed header whose concatenation element numbers it, and the octets
// of 8-bit and UCS-2 binary data come out whole and in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/links/smppsplit.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const int dcs = (mode & 3) == 0 ? 0 : (mode & 3) == 1 ? 4 : (mode & 3) == 2 ? 8 : 0xF5;
  const int binary = (mode >> 2) & 1;
  SubmitSplitSettings settings;
  settings.ConcatRef16Bit = (mode >> 3) & 1;
  settings.AltLongText = (mode >> 4) & 1;
  settings.LongTextDCS = (mode >> 5) & 1 ? 0xF0 : 0;
  size_t udh_length = data[1] % 40;
  if (udh_length > size - 2) udh_length = size - 2;
  const uint8_t* rest = data + 2;
  const std::string udh = Hex(rest, udh_length);
  const size_t body_length = size - 2 - udh_length;
  // Longer inputs reach the split: repeat the body.
  std::string body;
  const uint8_t* b = rest + udh_length;
  if (binary) {
    std::string once = Hex(b, body_length);
    for (int i = 0; i < 4; ++i) body += once;
  } else {
    std::string once(reinterpret_cast<const char*>(b), body_length);
    once = once.c_str();  // up to its first NUL, as a C text
    for (int i = 0; i < 4; ++i) body += once;
  }

  std::vector<SubmitPart> parts = SplitSubmit(udh.c_str(), body.c_str(), dcs, binary, settings, 0xBEEF);
  Check(parts.size() <= kMaxSubmitParts);
  if (parts.empty() || (parts.size() == 1 && parts[0].Udh == udh && parts[0].Data == body)) return 0;
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    const SubmitPart& p = parts[i];
    Check(p.Binary == 1);
    Check(p.Udh.size() % 2 == 0 && p.Udh.size() >= 12);
    Check(p.Data.size() % 2 == 0);
    // The length octet covers the header, and the concatenation element
    // comes first and numbers this part.
    const size_t length = static_cast<size_t>(HexValue(p.Udh[0]) * 16 + HexValue(p.Udh[1]));
    Check(length * 2 + 2 == p.Udh.size());
    const size_t at = settings.ConcatRef16Bit ? 10 : 8;
    const size_t total = static_cast<size_t>(HexValue(p.Udh[at]) * 16 + HexValue(p.Udh[at + 1]));
    const size_t number = static_cast<size_t>(HexValue(p.Udh[at + 2]) * 16 + HexValue(p.Udh[at + 3]));
    Check(total == parts.size() && number == i + 1);
    // A part fits one message: 140 octets of header and data.
    Check(p.Udh.size() / 2 + p.Data.size() / 2 <= 140);
    joined += p.Data;
  }
  if (binary && dcs != 0) Check(joined == body);
  return 0;
}
