// Any octets through the checks of submitted and fetched messages: the body
// part walk of the block-list check, the strip walk that fits a stored
// message to a phone's version, and the encoded-string encoder. Nothing is
// read or written outside the buffers, and each result stays within them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/delivery/mmsvalues.h"
#include "mmsc/delivery/parttypes.h"
#include "mmsc/delivery/versionstrip.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  // The octets in a block of their own size, so a read past them is seen.
  std::vector<uint8_t> octets(data + 1, data + size);
  switch (selector % 3) {
    case 0: {
      unsigned last = 0;
      VisitMmsPartTypes(octets.data(), octets.size(), [&](unsigned part, const std::string& type) {
        Check(part == last + 1 && type.size() <= 511);
        last = part;
        return false;
      });
      break;
    }
    case 1: {
      size_t length = octets.size();
      const VersionStripResult r = StripMmsFieldsForVersion(octets.data(), &length, static_cast<uint8_t>(0x90 + (selector >> 2) % 5), true);
      Check(length + r.RemovedOctets == octets.size());
      break;
    }
    default: {
      std::string input(reinterpret_cast<const char*>(octets.data()), octets.size());
      input = input.c_str();  // a C text
      const size_t sizes[] = {1, 8, input.size() + 8, input.size() + 64};
      std::vector<uint8_t> out(sizes[(selector >> 2) % 4]);
      const size_t n = EncodeMmsEncodedStringValue(input.c_str(), out.data(), out.size());
      Check(n <= out.size());
      if (n) Check(out[n - 1] == 0);
      break;
    }
  }
  return 0;
}
