// Any octets as a WSP Content-Type field (field octet first) rendered as
// MIME header text, into outputs of many sizes: nothing is read past the
// octets or written past the output, and the text always ends within it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mmsc/delivery/wspcontenttype.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The octets in a block of their own size, so a read past them is seen.
  std::vector<uint8_t> octets(data + 1, data + size);
  const size_t sizes[] = {1, 2, 7, 33, 600, 4096};
  const size_t out_size = sizes[data[0] % 6];
  std::vector<char> out(out_size);
  size_t n = DecodeWspContentType(octets.data(), octets.data() + octets.size(), out.data(), out.size());
  Check(n < out_size && std::strlen(out.data()) == n);
  // The names of any code.
  char name[64];
  GetWspContentTypeName(data[0], name, sizeof name);
  Check(GetWspContentTypeCode(name) == 255 || GetWspContentTypeCode(name) == (data[0] & 0x7F));
  return 0;
}
