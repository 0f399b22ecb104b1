/*
 * Appends text to a growing heap block that stays NUL-terminated after each completed append. When
 * growing fails or the size would pass 32 bits, the block is released and the buffer returns to
 * its empty state.
 */
#include "common/outputbuffer.h"

#include <algorithm>
#include <cstring>

#include "common/heap.h"

void AppendOutputBuffer(OutputBuffer* buffer, const char* bytes, int64_t length) {
  if (!buffer) return;
  if (!buffer->Data) {
    buffer->Data = static_cast<char*>(GWmalloc(kOutputBufferStart + 16));
    if (!buffer->Data) return;
    buffer->Capacity = kOutputBufferStart;
    buffer->Used = 0;
  }
  if (!bytes) return;
  if (length <= 0) length = static_cast<int64_t>(std::strlen(bytes));
  // Summed in 64 bits, including the closing NUL, so the limit test sees the true size.
  const uint64_t need = static_cast<uint64_t>(buffer->Used) + static_cast<uint64_t>(length) + 1;
  if (need > UINT32_MAX) {
    FreeOutputBuffer(buffer);
    return;
  }
  if (buffer->Capacity < need) {
    // With 8192 bytes of capacity and a need of 8501, the block grows to 12288.
    uint64_t grown = std::max<uint64_t>(need, static_cast<uint64_t>(buffer->Capacity) * 3 / 2);
    if (grown > UINT32_MAX) grown = need;
    void* block = GWrealloc(buffer->Data, static_cast<size_t>(grown));
    if (!block) {
      FreeOutputBuffer(buffer);
      return;
    }
    buffer->Data = static_cast<char*>(block);
    buffer->Capacity = static_cast<uint32_t>(grown);
  }
  std::memcpy(buffer->Data + buffer->Used, bytes, static_cast<size_t>(length));
  buffer->Used += static_cast<uint32_t>(length);
  buffer->Data[buffer->Used] = '\0';
}

void FreeOutputBuffer(OutputBuffer* buffer) {
  if (!buffer) return;
  if (buffer->Data) GWfree(buffer->Data);
  buffer->Data = nullptr;
  buffer->Capacity = 0;
  buffer->Used = 0;
}
