// Any text as a request target for the message store: whatever the escapes,
// compact names and segments, a resolved path is one that may be served
// (no parent folder, backslash, control byte, hidden name, status or
// header file), within the length cap, and the compact rewriting only ever
// gives a date folder path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/connections/storetarget.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string target(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first byte says which names exist.
  auto exists = [mode](const std::string& p) { return (mode & 1) ? p.size() % 2 == 0 : p == "index.htm"; };
  MmscStoreTarget t;
  bool ok = ResolveStoreTarget(target, exists, &t);
  Check(ok == !t.Path.empty());
  if (ok) {
    Check(IsServableStorePath(t.Path));
    Check(t.Path.size() <= kMmscStorePathMax + 20);
    // No segment starts with ".": no parent folder, no hidden name.
    Check(t.Path.front() != '.' && t.Path.find("/.") == std::string::npos);
    Check(t.Path.find('\\') == std::string::npos);
    for (char c : t.Path) Check(static_cast<unsigned char>(c) >= 32);
    Check(!t.HasReplyText || t.HasRecipientId);
  }
  std::string converted;
  if (ConvertCompactName(target.substr(0, 13), target.size() > 13 ? target.substr(13) : "", &converted)) {
    Check(converted.size() >= 26 && converted[8] == '/' && converted[11] == '/');
    Check(converted.find(".mms?id=") == 20);
  }
  std::string id;
  if (ShortLinkId(target, &id)) Check(id.size() <= 20);
  return 0;
}
