// Arbitrary octets as a protected part (".dm"): the layout read stays inside
// the file, and the inner location becomes a plain file name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/delivery/drmpart.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  for (size_t max_line : {size_t{500}, size_t{1024}, size_t{7}}) {
    DrmPartLayout layout;
    if (!ReadDrmPartLayout(file, max_line, &layout)) continue;
    Check(layout.boundary.size() <= 250);
    Check(layout.content_start <= size && layout.content_length <= size - layout.content_start);
    std::string name = DrmLocationFileName(layout.location);
    Check(!name.empty() && name[0] != '.' && name.find_first_of("/\\") == std::string::npos);
  }
  return 0;
}
