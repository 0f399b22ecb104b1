// Arbitrary octets as a push access request: the boundary search, the
// control document and the content header lines. The request sits in a heap
// block of exactly its size, so the address checker sees any octet read past
// it; the content found must lie within the request, NULs and all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/web/paprequest.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Most inputs get a valid request head so the search goes past the first
  // refusals.
  std::string text;
  if (size && data[0] & 1) text = "POST /pap HTTP/1.0\r\nContent-Type: multipart/related; boundary=b\r\n\r\n";
  text.append(reinterpret_cast<const char*>(data), size);
  std::vector<char> request(text.begin(), text.end());
  PapRequest pap;
  const std::string reason = ParsePapRequest(request.data(), request.size(), &pap);
  if (reason.empty()) {
    Check(!pap.Recipients.empty());
    Check(!pap.ContentType.empty() && pap.ContentType.size() <= 499);
    Check(!pap.Content.empty() && pap.Content.size() <= request.size());
    Check(text.find(pap.Content) != std::string::npos);
    Check(pap.PushFlag < 256);
    for (const std::string& r : pap.Recipients) {
      Check(!r.empty() && r.find_first_of(std::string("\r\n\0@", 4)) == std::string::npos);
    }
  }
  return 0;
}
