// The skip queue of a link thread: the queue files it has found not to be
// its own (another route, another link's long message), so that it does not
// open and read them again on every pass.
//
// Per pass a link thread calls SkipQUnmark at the start, SkipQFind before it
// claims a file, SkipQAdd for a file that is not its own, and at the end
// SkipQClean (when the connection works) and SkipQSort; SkipQFree when its
// branch ends. An entry stays while its file keeps appearing in the scans and
// is dropped after the first pass that did not see it. The array grows and
// shrinks in steps of 1000 entries. Each queue is private to its thread.
#pragma once

#include <cstdint>

// One skipped file: its name or path (at most 123 characters) and whether
// the current pass has seen it.
struct SkipQEntry {
  char Name[124];
  int32_t Seen;
};
static_assert(sizeof(SkipQEntry) == 128, "a skip entry is 128 bytes");

// Zero-initialised (= {}) it is empty.
struct SkipQueue {
  SkipQEntry* Entries;  // GWmalloc block, null while empty
  uint32_t Capacity;    // entries allocated
  uint32_t Count;       // entries in use
  uint32_t Searchable;  // the sorted entries that SkipQFind searches
};

// Adds a name, marked seen; it is found only after the next SkipQSort.
// Nothing is added with OldRoutingLogic on or for a name of more than 123
// characters. When the array cannot grow the queue is emptied.
void SkipQAdd(SkipQueue* queue, const char* name);
// The entry of the name (marking it seen), or null.
SkipQEntry* SkipQFind(SkipQueue* queue, const char* name);
// Sorts every entry by the bytes of its name and makes them all searchable.
void SkipQSort(SkipQueue* queue);
// Clears the seen mark of every entry.
void SkipQUnmark(SkipQueue* queue);
// Keeps only the entries seen in this pass (in their order) and gives back
// memory beyond 1000 spare entries. Nothing is searchable until the next
// SkipQSort.
void SkipQClean(SkipQueue* queue);
// Frees the array; the queue is empty afterwards.
void SkipQFree(SkipQueue* queue);
