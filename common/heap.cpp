/*
 * Wraps the C allocator to add the slack and zeroing, and, while Runtime.CountHeapBlocks is set,
 * keeps a shared count of live blocks that allocation raises and freeing lowers.
 */
#include "common/heap.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "common/debuglog.h"
#include "common/runtime.h"

namespace {
constexpr size_t kSlack = 64;
}

void* GWmalloc(size_t size) {
  // Without this test the sum below could wrap round to a tiny block.
  if (size > static_cast<size_t>(-1) - kSlack) return nullptr;
  void* p = std::calloc(1, size + kSlack);
  if (Runtime.CountHeapBlocks) {
    uint32_t n = p ? Runtime.LiveHeapBlocks.fetch_add(1) + 1 : Runtime.LiveHeapBlocks.load();
    if (Runtime.Debug2) DebugLogFormat("GWmalloc", "Memory blocks = %u", n);
  }
  return p;
}

void* GWrealloc(void* block, size_t size) {
  if (!block) return GWmalloc(size);
  if (size > static_cast<size_t>(-1) - kSlack) return nullptr;
  // Measured before realloc, which may invalidate the old pointer; only bytes beyond this size are
  // cleared.
  size_t old_usable = malloc_usable_size(block);
  void* p = std::realloc(block, size + kSlack);
  if (!p) return nullptr;
  size_t new_usable = malloc_usable_size(p);
  if (new_usable > old_usable) {
    std::memset(static_cast<char*>(p) + old_usable, 0, new_usable - old_usable);
  }
  return p;
}

int GWfree(void* block) {
  // free() cannot fail on this platform; a null block is the one refusal
  // and is common in clean-up paths, so it is not logged.
  if (!block) return 0;
  std::free(block);
  if (Runtime.CountHeapBlocks) {
    uint32_t n = Runtime.LiveHeapBlocks.load();
    // Lowers the count without passing below 0; a failed exchange reloads n.
    while (n > 0 && !Runtime.LiveHeapBlocks.compare_exchange_weak(n, n - 1)) {
    }
    if (Runtime.Debug2) DebugLogFormat("GWfree", "Memory blocks = %u", n > 0 ? n - 1 : 0);
  }
  return 1;
}
