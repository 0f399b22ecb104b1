// Arbitrary octets through the WSP value decoders, the element skip and the
// MMS header walk. The input sits in a heap block of exactly its size, so
// the address checker sees any octet read past it; a value that decodes
// encodes back to a form that decodes to the same value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gateway/encoders/wspvalues.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

using Decoder = bool (*)(const uint8_t**, const uint8_t*, uint32_t*);
using Encoder = bool (*)(uint32_t, OctetWriter&);

void RoundTrip(Decoder decode, Encoder encode, const uint8_t* start, const uint8_t* end) {
  const uint8_t* p = start;
  uint32_t value = 0;
  if (!decode(&p, end, &value)) {
    Check(p == start);
    return;
  }
  Check(p > start && p <= end);
  uint8_t buf[8];
  OctetWriter w(buf, sizeof buf);
  Check(encode(value, w));
  const uint8_t* q = buf;
  uint32_t again = 0;
  Check(decode(&q, buf + w.length(), &again));
  Check(again == value && q == buf + w.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  copy.shrink_to_fit();
  const uint8_t* begin = copy.data();
  const uint8_t* end = begin + size;

  for (const uint8_t* p = begin; p < end; ++p) {
    RoundTrip(DecodeUintvar, EncodeUintvar, p, end);
    RoundTrip(DecodeWspLongInteger, EncodeWspLongInteger, p, end);
    RoundTrip(DecodeWspIntegerValue, EncodeWspIntegerValue, p, end);
    const uint8_t* next = SkipWspValue(p, end);
    Check(next > p && next <= end);
  }
  Check(SkipWspValue(end, end) == end);

  // The header walk for a few codes, with room for a whole field or less.
  if (size) {
    uint8_t codes[] = {data[0], 0x84, 0x98, 0x8B, 0x8C};
    for (uint8_t code : codes) {
      for (uint32_t room : {1u, 8u, 64u, 600u}) {
        std::vector<uint8_t> out(room);
        uint32_t length = 0xFFFFFFFF;
        if (FindMMSHeader(begin, static_cast<uint32_t>(size), code, out.data(), &length, room)) {
          Check(length >= 1 && length <= room && out[0] == code);
          // The field is a piece of the block.
          bool found = false;
          for (size_t at = 0; at + length <= size && !found; ++at)
            found = std::memcmp(begin + at, out.data(), length) == 0;
          Check(found);
        }
      }
    }
    char name[kWspNameSize];
    DecodeWellKnownContentType(data[0], name, sizeof name);
    Check(std::strlen(name) < sizeof name);
  }

  // The input as text: an encoded string in room that may be too small.
  std::vector<char> text(begin, end);
  text.push_back(0);
  for (uint32_t room : {0u, 3u, 40u, 1024u}) {
    std::vector<uint8_t> out(room);
    OctetWriter w(out.data(), room);
    bool ok = EncodeWspEncodedString(text.data(), w);
    Check(ok ? !w.overflow() : w.length() == 0);
  }
  return 0;
}
