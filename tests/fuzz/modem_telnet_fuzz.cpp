// Any bytes from a terminal server through the telnet command loop: it
// ends, the buffer only shrinks and stays terminated, every answer is three
// bytes led by IAC, and at most one escaped byte is left as data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gateway/links/modem/modemtext.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct AnswerSink : TelnetSink {
  void Log(const char*) override {}
  void Dump(const uint8_t*, size_t) override {}
  void Send(const uint8_t* bytes, size_t count) override {
    Check(count == 3 && bytes[0] == kTelnetIAC);
    Check(bytes[1] == kTelnetDO || bytes[1] == kTelnetWILL || bytes[1] == kTelnetWONT);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool first_do_answered = data[0] & 1;
  std::vector<uint8_t>* block = new std::vector<uint8_t>(data + 1, data + size);
  block->push_back(0);
  size_t length = size - 1;
  AnswerSink sink;
  // As the prompt reader does: commands behind the bytes known to be data.
  size_t data_start = 0;
  for (int round = 0; round < 4; ++round) {
    size_t before = length;
    size_t rest = length - data_start;
    size_t kept = TakeTelnetCommands(block->data() + data_start, &rest, &first_do_answered, sink);
    length = data_start + rest;
    Check(kept <= 1 && kept <= rest && length <= before && (*block)[length] == 0);
    data_start += kept;
  }
  delete block;
  return 0;
}
