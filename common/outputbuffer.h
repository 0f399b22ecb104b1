// The page buffer of the administration sites: a page is collected whole,
// header included, and sent in one piece. It starts at 8 KB and grows by half
// its size at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct OutputBuffer {
  char* Data = nullptr;    // a GWmalloc block, NUL after Used bytes; the owner frees it with GWfree
  uint32_t Capacity = 0;
  uint32_t Used = 0;
};

inline constexpr uint32_t kOutputBufferStart = 8192;

// Appends length bytes (0 or -1: the length of the text). A buffer without a
// block gets one of kOutputBufferStart bytes; when the bytes do not fit the
// block grows to the larger of what they need and half as much again. When
// the block cannot be had the buffer is empty again (no block), and a later
// call starts a new one.
void AppendOutputBuffer(OutputBuffer* buffer, const char* bytes, int64_t length);

// Frees the block and empties the buffer.
void FreeOutputBuffer(OutputBuffer* buffer);
