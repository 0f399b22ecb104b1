// Arbitrary text through the XML tag scanner: every tag of the text in
// order, and attributes 0 to 10 of each. The text sits in a heap block of
// exactly its size plus the NUL, so the address checker sees any character
// read past it. Positions only move forward, names fit their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gateway/encoders/xmlscan.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const char* end = text.data() + std::strlen(text.data());
  char name[kXmlTagNameSize];
  std::vector<char> key(kXmlAttributeSize), value(kXmlAttributeSize);
  const char* pos = text.data();
  const char* last = nullptr;
  while ((pos = FindNextXmlTag(pos, name)) != nullptr) {
    Check(pos >= text.data() && pos < end);
    Check(last == nullptr || pos > last);
    Check(name[0] != '\0' && std::strlen(name) < kXmlTagNameSize);
    last = pos;
    for (int n = 0; n <= 10; ++n) {
      bool found = GetXmlAttribute(pos, n, key.data(), value.data());
      Check(std::strlen(key.data()) < kXmlAttributeSize && std::strlen(value.data()) < kXmlAttributeSize);
      Check(!found || key[0] != '\0');
      Check(n > 0 || !found);
    }
  }
  Check(name[0] == '\0');
  return 0;
}
