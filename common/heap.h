// Heap blocks handed between routines. Every block is zero-filled and has 64
// bytes of zeroed slack behind the requested size, so text copied into a block
// of its exact length is always terminated. Whoever holds a block last frees it
// with GWfree.
#pragma once

#include <cstddef>

void* GWmalloc(size_t size);
// Resizes to size + 64 bytes; new bytes are zero. Returns null (the old block
// stays valid) on failure.
void* GWrealloc(void* block, size_t size);
// Returns 1 on success, 0 for a null block.
int GWfree(void* block);
