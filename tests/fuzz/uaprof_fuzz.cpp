// Any text as a handset profile and as a request's header block: the
// readers end, keep at most the list limit, and every item is non-empty and
// within its length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/delivery/uaprofread.h"

uint32_t DebugLog(const char*, const char*) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t width = 0, height = 0;
  GetProfileImageResolution(text, size % 2 == 0, &width, &height);
  ProfileNumber(text, "MmsMaxMessageSize");
  ProfileColourCapable(text);
  std::vector<std::string> list;
  for (const char* name : {"MmsCcppAccept", "CcppAccept", "DownloadableSoftwareSupport"})
    ReadProfileListItems(text, name, &list, "fuzz");
  Check(list.size() <= kMaxAcceptItems);
  for (const std::string& item : list) Check(!item.empty() && item.size() <= 2047);
  std::vector<std::string> accept;
  ParseAcceptHeaderToArray(text.data(), text.size(), &accept, 7);
  Check(accept.size() <= 7);
  for (const std::string& item : accept) Check(!item.empty() && item.size() <= 500);
  for (size_t i = 0; i < size; ++i) IsProfileEndTag(text.data() + i, text.data() + size, "CcppAccept");
  return 0;
}
