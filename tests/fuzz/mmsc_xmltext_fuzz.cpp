// Any text through the XML reference decoder, which never lengthens it, and
// the tag replacement into buffers of many sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/delivery/documenttext.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* text = input.c_str();
  // The text ends at the first NUL in the input, so octets behind one reach only the search at the
  // end.
  const size_t length = std::strlen(text);
  {
    std::vector<char> buffer(text, text + length + 1);
    DecodeXmlEntities(buffer.data());
    Check(std::strlen(buffer.data()) <= length);
    // Decoding again never lengthens either.
    size_t once = std::strlen(buffer.data());
    DecodeXmlEntities(buffer.data());
    Check(std::strlen(buffer.data()) <= once);
  }
  {
    // Spare room is 0 to 39 bytes; a first octet of 40 leaves none beyond the NUL.
    const size_t room = length + 1 + data[0] % 40;
    std::vector<char> buffer(room);
    std::memcpy(buffer.data(), text, length + 1);
    const char* tags[] = {"@@", "&", "<x>", "a"};
    // A first octet of 5 picks "&" with an empty value. The other value itself holds "&" and "a",
    // so replacements can contain their own tag.
    ReplaceTag(buffer.data(), tags[data[0] % 4], data[0] & 4 ? "" : "<value &amp; a>", buffer.size());
    // strnlen stops at the buffer's end, so a lost NUL traps here without an overread.
    Check(strnlen(buffer.data(), buffer.size()) < buffer.size());
    const char* found = FindTextInBuffer(data, "=?", size);
    Check(!found || (found >= reinterpret_cast<const char*>(data) &&
                     found + 2 <= reinterpret_cast<const char*>(data) + size));
  }
  return 0;
}
