// Arbitrary octets as a received MMS: the header text decoder and the body
// part walk. The input sits in a heap block of exactly its size, so the
// address checker sees any octet read past it. Every line written ends in
// CR LF and holds no other CR or LF; every part lies inside the input and
// the walk ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/encoders/mmsheadertext.h"
#include "gateway/encoders/mmsparts.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  const uint8_t* start = block.data();
  uint32_t length = static_cast<uint32_t>(block.size());

  std::string text;
  DecodeMMSHeadersToText(start, length, &text);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    Check(end != std::string::npos);
    Check(text.find_first_of("\r\n", pos) == end);
    pos = end + 2;
  }

  uint32_t visited = 0;
  uint32_t walked = WalkMMSBodyParts(start, length, [&](const MmsBodyPart& part) {
    ++visited;
    Check(part.number == visited);
    Check(part.data >= start && part.data <= start + length);
    Check(part.data_length <= static_cast<size_t>(start + length - part.data));
    Check(part.content_type.find_first_of("\r\n") == std::string::npos);
    Check(part.content_location.find_first_of("\r\n") == std::string::npos);
    Check(part.extension_headers.size() <= 2048);
    return true;
  });
  Check(walked == visited);
  Check(walked <= length / 2);
  return 0;
}
