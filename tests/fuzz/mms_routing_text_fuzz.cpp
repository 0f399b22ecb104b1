// Any pattern and text, and any answer of the routing and accounting
// services: the wildcard match ends and agrees with plain comparison for
// patterns without wildcards; the route and the refusal text taken from an
// answer are terminated within their buffers, bounded, and hold none of the
// characters that end them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/delivery/callbackreplies.h"
#include "mmsc/delivery/routepatterns.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SetRoutingErrorStream(nullptr);
  const size_t room = 1 + data[0] % 80;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  // Pattern and text: split at the first NUL, or in the middle.
  size_t split = input.find('\0');
  if (split == std::string::npos) split = input.size() / 2;
  std::string pattern = input.substr(0, split).c_str();
  std::string text = split < input.size() ? input.substr(split + 1).c_str() : "";
  bool match = CheckPatternMatch(pattern.c_str(), text.c_str());
  if (pattern.find_first_of("*?") == std::string::npos) Check(match == (pattern == text));
  if (pattern == text) Check(match);

  char code[8];
  GetCountryCode(text.c_str(), code, sizeof code);
  Check(std::strlen(code) <= 4);
  if (code[0]) Check(text.compare(0, std::strlen(code), code) == 0);
  Check(LeadingNumberLength(text.c_str()) <= static_cast<int>(text.size()));

  for (size_t out_size : {room, static_cast<size_t>(1024)}) {
    std::vector<char> route(out_size + 4, 'Z');
    bool found = ParseRoutingReply(input.data(), input.size(), route.data(), out_size);
    size_t length = strnlen(route.data(), out_size);
    Check(length < out_size);
    Check(length <= 1023);
    for (size_t i = out_size; i < route.size(); ++i) Check(route[i] == 'Z');
    for (size_t i = 0; i < length; ++i) {
      unsigned char c = static_cast<unsigned char>(route[i]);
      Check(c > 0x20 && c != '<' && c != '>' && c != 0x7f);
    }
    if (!found) Check(length == 0);

    std::vector<char> refusal(out_size + 4, 'Z');
    refusal[0] = '\0';
    bool allowed = ReadMmsPreAuthReply(input.data(), input.size(), refusal.data(), out_size);
    length = strnlen(refusal.data(), out_size);
    Check(length < out_size);
    Check(length <= 100);
    if (allowed) Check(length == 0);
    if (!allowed && out_size > 1) Check(length > 0);
    for (size_t i = out_size; i < refusal.size(); ++i) Check(refusal[i] == 'Z');
  }
  return 0;
}
