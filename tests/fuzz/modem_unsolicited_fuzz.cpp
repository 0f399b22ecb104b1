// Any answer of a modem through the filter of unsolicited results and its
// end finder: nothing is read past the bytes given, the text stays
// terminated and only shrinks, every PDU handed on is hex digits, every end
// lies within the text, and a second pass over the result changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/links/modem/modemtext.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct CountingSink : UnsolicitedSink {
  void Log(const char*, const char*) override {}
  void Acknowledge() override { ++acks; }
  void Pdu(const char* hex) override {
    ++handed;
    for (const char* p = hex; *p; ++p) {
      Check((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'));
    }
  }
  void TextMessage(const char* sender, const char* text) override {
    ++handed;
    Check(std::strlen(sender) <= 49 && std::strlen(text) <= 499);
  }
  int acks = 0;
  int handed = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap block of exactly the text and its NUL, so a read past it is seen.
  std::vector<char>* block = new std::vector<char>(data, data + size);
  block->push_back('\0');
  char* text = block->data();
  const char* limit = text + size;
  for (const char* p = text; p < limit; ++p) {
    const char* end = FindUnsolicitedMessageEnd(p, limit);
    Check(!end || (end > p && end <= limit));
  }
  size_t length = size;
  CountingSink first;
  int result = FilterUnsolicitedResults(text, &length, first);
  Check(length <= size && text[length] == '\0');
  Check(first.handed <= first.acks);
  std::string after(text, length);
  CountingSink second;
  int again = FilterUnsolicitedResults(text, &length, second);
  Check(again == result && second.handed == 0 && std::string(text, length) == after);
  delete block;
  return 0;
}
