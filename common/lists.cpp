#include "common/lists.h"

#include <cstring>

#include "common/heap.h"
#include "common/text.h"

namespace {

constexpr uint64_t kMaxCapacity = 0xFFFFFFFFu;

// Grows a block to hold header + capacity bytes. On failure the old block is
// released and the caller's variable is cleared, so a failed append is seen
// as a null container rather than a list that silently lost an entry.
template <typename T>
bool Resize(T** var, uint64_t capacity) {
  if (capacity > kMaxCapacity) {
    GWfree(*var);
    *var = nullptr;
    return false;
  }
  void* p = GWrealloc(*var, sizeof(T) + static_cast<size_t>(capacity));
  if (!p) {
    GWfree(*var);
    *var = nullptr;
    return false;
  }
  *var = static_cast<T*>(p);
  (*var)->Capacity = static_cast<uint32_t>(capacity);
  return true;
}

// Makes room for `need` bytes: a null container is created with `first`
// bytes; a full one grows by half, or by `step` when that is at least as
// large.
template <typename T>
bool EnsureCapacity(T** var, uint64_t need, uint64_t first, uint64_t step) {
  if (!*var) {
    // GWrealloc of null allocates a fresh zero-filled block: counts start at
    // 0 and a list's cursor at entry 0, offset 0.
    if (!Resize(var, first)) return false;
  }
  uint64_t cap = (*var)->Capacity;
  if (cap >= need) return true;
  uint64_t grown = cap * 3 / 2;
  return Resize(var, cap + step >= grown ? cap + step : grown);
}

// The first word of a text (cut at the first space, at most 249 characters).
size_t FirstWordLength(const char* text) {
  size_t n = 0;
  while (n < 249 && text[n] && text[n] != ' ') ++n;
  return n;
}

bool SameNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) !=
        CharToLower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- StringList -------------------------------------------------------------

int StringListAdd(StringList** list, const char* text) {
  if (!list) return 0;
  if (!text) text = "";
  uint64_t len = std::strlen(text);
  uint64_t used = *list ? (*list)->Used : 0;
  if (!EnsureCapacity(list, len + used + 2, len + 256 > 2048 ? len + 256 : 2048, len + 2)) return 0;
  StringList* l = *list;
  std::memcpy(l->Data + l->Used, text, static_cast<size_t>(len));
  l->Used += static_cast<uint32_t>(len + 1);
  l->Data[l->Used - 1] = '\0';
  l->Data[l->Used] = '\0';
  l->Count += 1;
  return 1;
}

uint32_t StringListCount(const StringList* list) { return list ? list->Count : 0; }

char* StringListAt(StringList* list, uint32_t n) {
  if (!list || n > list->Count) return nullptr;
  uint32_t index = 0;
  uint32_t offset = 0;
  if (list->CursorIndex != 0 && n >= list->CursorIndex) {
    index = list->CursorIndex;
    offset = list->CursorOffset;
  }
  for (; index < n; ++index) {
    offset += static_cast<uint32_t>(std::strlen(list->Data + offset)) + 1;
  }
  list->CursorIndex = n;
  list->CursorOffset = offset;
  return list->Data + offset;
}

int StringListContains(const StringList* list, const char* text) {
  if (!list || !text) return 0;
  size_t word = FirstWordLength(text);
  const char* entry = list->Data;
  for (uint32_t i = 0; i < list->Count; ++i) {
    size_t len = std::strlen(entry);
    if (len >= word && SameNoCase(entry, text, word) && FirstWordLength(entry) == word) return 1;
    entry += len + 1;
  }
  return 0;
}

// ---- TextBuffer -------------------------------------------------------------

int TextBufferAppend(TextBuffer** buffer, const void* bytes, size_t length) {
  if (!buffer || (!bytes && length != 0)) return 0;
  uint64_t len = length;
  uint64_t used = *buffer ? (*buffer)->Length : 0;
  if (!EnsureCapacity(buffer, len + used + 2, len + 256 > 4096 ? len + 256 : 4096, len + 256)) {
    return 0;
  }
  TextBuffer* b = *buffer;
  if (length) std::memcpy(b->Data + b->Length, bytes, length);
  b->Length += static_cast<uint32_t>(len);
  b->Data[b->Length] = '\0';
  return 1;
}

int TextBufferAppendString(TextBuffer** buffer, const char* text) {
  return TextBufferAppend(buffer, text ? text : "", text ? std::strlen(text) : 0);
}
