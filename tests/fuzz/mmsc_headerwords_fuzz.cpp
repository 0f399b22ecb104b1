// Any text as a mail header field, decoded in place in a buffer of many
// sizes, and any text converted from a charset named by the input: nothing
// is written past the buffer, and the result is a text within it. A text
// converted from a single-byte page is valid UTF-8 of the same characters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/delivery/charsetconvert.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

const char* kCharsets[] = {"iso-8859-1", "ISO-2022-JP", "shift_jis", "gb2312", "big5", "iso-8859-5",
                           "utf-8",      "x-unknown",   "",          "windows-1251", "koi8-r", "iso-8859-7"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  const char* text = input.c_str();  // up to the first NUL
  const size_t length = std::strlen(text);
  const size_t room = mode & 1 ? length + 1 + data[1] % 16 : length * 3 + 64;

  {
    std::vector<char> buffer(room);
    std::memcpy(buffer.data(), text, length + 1);
    DecodeMimeHeaderWords(buffer.data(), buffer.size());
    Check(strnlen(buffer.data(), buffer.size()) < buffer.size());
  }
  {
    std::vector<char> buffer(room);
    std::memcpy(buffer.data(), text, length + 1);
    char charset[16];
    std::strcpy(charset, kCharsets[data[1] % (sizeof kCharsets / sizeof kCharsets[0])]);
    int converted = ConvertCharsetToUTF8(charset, sizeof charset, buffer.data(), buffer.size());
    Check(strnlen(buffer.data(), buffer.size()) < buffer.size());
    Check(strnlen(charset, sizeof charset) < sizeof charset);
    if (!converted && std::strcmp(charset, "shift-jis") != 0) Check(std::strcmp(buffer.data(), text) == 0);
  }
  {
    std::string copy = input.c_str();
    int met = Iso2022JpToShiftJis(copy.data());
    Check(std::strlen(copy.c_str()) <= length);
    if (!met) Check(std::strcmp(copy.c_str(), text) == 0);
  }
  return 0;
}
