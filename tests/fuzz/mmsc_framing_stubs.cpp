// Stand-ins for the fuzz target of the MMSC's header readers: the debug log
// writes nothing, heap blocks come from calloc, and the header block's
// length is the HTTP client's rule (http/httpclient.cpp), whose other
// routines would bring in sockets and TLS.
#include <cstdint>
#include <cstdlib>

#include "common/debuglog.h"
#include "common/heap.h"
#include "http/httpclient.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
void* GWmalloc(size_t size) { return std::calloc(1, size + 64); }
int GWfree(void* block) {
  std::free(block);
  return 1;
}

uint32_t HttpHeaderLength(const char* buffer) {
  if (!buffer) return 0;
  for (const char* p = buffer; *p; ++p) {
    if (*p != '\n') continue;
    if (p[1] == '\n') return static_cast<uint32_t>(p + 2 - buffer);
    if (p[1] == '\r' && p[2] == '\n') return static_cast<uint32_t>(p + 3 - buffer);
  }
  return 0;
}
