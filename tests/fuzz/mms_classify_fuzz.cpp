// Any octets as a PDU's message type and as a recipient list: the type check
// never reads past the PDU, the sorting never writes past an entry, every
// entry stays a terminated block, and a call that is refused says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "common/text.h"
#include "mmsc/delivery/mmsclassify.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }
void* GWmalloc(size_t size) { return calloc(1, size + 64); }
int GWfree(void* block) {
  if (!block) return 0;
  free(block);
  return 1;
}

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

int MapShortCode(char* address, size_t size) {
  // "7..." short codes map to a long number, "8..." to a short one.
  if (address[0] == '7') {
    CopyBounded(address, "+447700900123456789/TYPE=PLMN", size);
    return 1;
  }
  if (address[0] == '8') {
    CopyBounded(address, "+4/TYPE=PLMN", size);
    return 1;
  }
  return 0;
}

bool OutboundRoute(const char*, const char* address, char* route, size_t size) {
  const char* at = strchr(address, '@');
  if (!at || !at[1]) return false;
  CopyBounded(route, at + 1, size);
  return true;
}

std::string RouteProtocol(const char* route) {
  if (route[0] == 'd') return "Direct";
  if (route[0] == 's') return "SMS";
  return "MM4";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MmsMessageKind kind;
  const char* complaint = "";
  if (!MmsMessageKindOf(data, static_cast<uint32_t>(size), &kind, &complaint)) Check(complaint[0] != '\0');

  // The same octets as entries, split at NUL and newline.
  std::vector<char*> entries;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size() && entries.size() < 64) {
    size_t end = text.find_first_of(std::string("\n\0", 2), start);
    if (end == std::string::npos) end = text.size();
    std::string e = text.substr(start, end - start);
    char* block = static_cast<char*>(GWmalloc(e.size() + 1));
    memcpy(block, e.c_str(), e.size() + 1);
    entries.push_back(block);
    start = end + 1;
  }
  MmsClassifyLookups lookups = {MapShortCode, OutboundRoute, RouteProtocol, nullptr};
  MmsClassification out;
  int ok = ClassifyMmsRecipientList(entries.data(), static_cast<int>(entries.size()), "+1", lookups, &out);
  bool any = false;
  for (bool has : out.Has) any = any || has;
  Check(!ok || (any && !out.Error && out.ErrorText.empty()));
  if (out.Error) Check(!out.ErrorText.empty());
  Check(out.Counted <= entries.size());
  for (char* e : entries) {
    Check(strlen(e) < 1u << 20);
    GWfree(e);
  }
  return 0;
}
