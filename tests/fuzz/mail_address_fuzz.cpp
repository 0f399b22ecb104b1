// Any text as a mail address: the address and the display name taken from
// it fit every buffer size, are terminated within it, and are never longer
// than the 250 characters read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/delivery/mailaddress.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t room = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t out_size : {room, static_cast<size_t>(251)}) {
    std::vector<char> out(out_size + 8, 'Z');
    ExtractEmailAddress(input.c_str(), out.data(), out_size);
    Check(strnlen(out.data(), out_size) < out_size);
    Check(std::strlen(out.data()) <= 250);
    for (size_t i = out_size; i < out.size(); ++i) Check(out[i] == 'Z');
    std::vector<char> name(out_size + 8, 'Z');
    ExtractAddressDisplayName(input.c_str(), name.data(), out_size);
    Check(strnlen(name.data(), out_size) < out_size);
    Check(std::strlen(name.data()) <= 250);
    for (size_t i = out_size; i < name.size(); ++i) Check(name[i] == 'Z');
  }
  return 0;
}
