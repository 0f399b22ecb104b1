// Stand-ins for the fuzz target of the MMSC's header readers: the debug log
// writes nothing and heap blocks come from calloc. The header block's length
// is the HTTP client's own (http/headerfields.cpp).
#include <cstdint>
#include <cstdlib>

#include "common/debuglog.h"
#include "common/heap.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
void* GWmalloc(size_t size) { return std::calloc(1, size + 64); }
int GWfree(void* block) {
  std::free(block);
  return 1;
}
