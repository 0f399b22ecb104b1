/*
 * Keeps names in one growable array whose front part, up to Searchable, is sorted for binary
 * search, while new names are appended behind it. Adding therefore leaves lookups valid during a
 * pass, and sorting later brings the new names in. Adding and finding set the marks by which
 * cleaning keeps or drops entries, so marks must be cleared before the lookups, and sorting must
 * follow cleaning.
 */
#include "gateway/links/skipqueue.h"

#include <algorithm>
#include <cstring>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "gateway/core/settings.h"

namespace {

constexpr uint32_t kStep = 1000;
constexpr size_t kMaxName = sizeof(SkipQEntry::Name) - 1;

void SizeLine(const char* tag, const SkipQueue* queue) {
  DebugLogFormat(tag, "Debug:  SkipQSize = %u, SkipQCount = %u", queue->Capacity, queue->Count);
}

void Empty(SkipQueue* queue) {
  GWfree(queue->Entries);
  *queue = SkipQueue{};
}

// Resizes the array to capacity entries; on failure the queue is emptied.
bool Resize(SkipQueue* queue, uint32_t capacity) {
  // Both callers ask for at least kStep entries, so the size is never zero and null means failure.
  void* block = GWrealloc(queue->Entries, size_t(capacity) * sizeof(SkipQEntry));
  if (!block) {
    Empty(queue);
    return false;
  }
  queue->Entries = static_cast<SkipQEntry*>(block);
  queue->Capacity = capacity;
  return true;
}

}  // namespace

void SkipQAdd(SkipQueue* queue, const char* name) {
  // A longer name is refused, not cut, because SkipQFind compares whole names and would never
  // match a cut one.
  if (!queue || !name || Settings.OldRoutingLogic || std::strlen(name) > kMaxName) return;
  if (!queue->Entries) {
    queue->Entries = static_cast<SkipQEntry*>(GWmalloc(size_t(kStep) * sizeof(SkipQEntry)));
    if (!queue->Entries) return;
    queue->Capacity = kStep;
    queue->Count = 0;
    queue->Searchable = 0;
    SizeLine("SkipQAdd", queue);
  }
  // With 1000 of 1000 entries used, the next add grows the array to 2000. After a failed resize
  // Entries is null, hence the return below.
  if (queue->Capacity < queue->Count + 1) {
    bool ok = Resize(queue, queue->Capacity + kStep);
    SizeLine("SkipQAdd", queue);
    if (!ok) return;
  }
  SkipQEntry* entry = &queue->Entries[queue->Count++];
  CopyBounded(entry->Name, name, sizeof entry->Name);
  entry->Seen = 1;
}

SkipQEntry* SkipQFind(SkipQueue* queue, const char* name) {
  if (!queue || !queue->Entries || queue->Searchable == 0 || !name) return nullptr;
  SkipQEntry* begin = queue->Entries;
  SkipQEntry* end = begin + queue->Searchable;
  SkipQEntry* at = std::lower_bound(begin, end, name, [](const SkipQEntry& e, const char* n) {
    return std::strcmp(e.Name, n) < 0;
  });
  if (at == end || std::strcmp(at->Name, name) != 0) return nullptr;
  at->Seen = 1;
  return at;
}

void SkipQSort(SkipQueue* queue) {
  if (!queue || !queue->Entries) return;
  // Duplicates stay, but SkipQFind marks only the first of equal names, so the next unmark, find
  // and clean drop the others.
  std::sort(queue->Entries, queue->Entries + queue->Count,
            [](const SkipQEntry& a, const SkipQEntry& b) { return std::strcmp(a.Name, b.Name) < 0; });
  queue->Searchable = queue->Count;
}

void SkipQUnmark(SkipQueue* queue) {
  if (!queue || !queue->Entries) return;
  for (uint32_t i = 0; i < queue->Count; ++i) queue->Entries[i].Seen = 0;
}

void SkipQClean(SkipQueue* queue) {
  if (!queue || !queue->Entries) return;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < queue->Count; ++i) {
    if (queue->Entries[i].Seen) {
      // kept never exceeds i, so no unread entry is overwritten.
      if (kept != i) queue->Entries[kept] = queue->Entries[i];
      ++kept;
    }
  }
  queue->Count = kept;
  // Moving entries breaks the sorted order until the next sort.
  queue->Searchable = 0;
  // With 3000 allocated and 1500 kept, the array shrinks to 2500; with 2000 allocated and 1000
  // kept, it stays.
  if (kept + kStep < queue->Capacity) {
    Resize(queue, kept + kStep);
    SizeLine("SkipQClean", queue);
  }
}

void SkipQFree(SkipQueue* queue) {
  if (!queue) return;
  if (queue->Entries) {
    DebugLog("SkipQFree", "Enter");
    GWfree(queue->Entries);
    DebugLog("SkipQFree", "Exit");
  }
  *queue = SkipQueue{};
}
