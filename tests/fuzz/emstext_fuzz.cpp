// Arbitrary text through the EMS markup: unterminated tags, values of any
// length, invalid UTF-8, as GSM text and as UCS-2, with 8- and 16-bit
// references. Whatever comes in, a message has at most 20 parts and every
// part's header and data fit one SMS (140 octets).
#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/web/emsparts.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The send API reads the text as a C string of at most 8191 characters.
  text = text.substr(0, text.find('\0'));
  if (text.size() > 8191) text.resize(8191);
  // Longer inputs repeat, so that texts of many parts are reached.
  if (flags & 4) {
    const std::string once = text;
    while (!once.empty() && text.size() + once.size() <= 8191) text += once;
  }
  EmsMessage m;
  char error[100];
  if (!BuildEmsMessage(text, flags & 1, 0, flags & 2, 0x5A, &m, error, sizeof error)) return 0;
  Check(!m.Parts.empty() && m.Parts.size() <= kMaxEmsParts);
  for (const MessagePart& p : m.Parts) {
    Check(p.UDH.size() % 2 == 0 && p.Data.size() <= 2 * 8192);
    if (m.Binary) Check(p.UDH.size() / 2 + p.Data.size() / 2 <= 140);
  }
  return 0;
}
