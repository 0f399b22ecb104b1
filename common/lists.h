// Two growable containers for text of unknown length: StringList, an
// append-only list of strings in one heap block (recipient lists, distribution
// lists, cost lists, allowed values), and TextBuffer, a growing byte buffer
// that is always NUL-terminated (message bodies, files being assembled, reply
// pages).
//
// Both live in one GWmalloc block addressed through a pointer variable of the
// caller: a null variable is the empty container, the first append creates
// it, and the caller frees it with GWfree. A container belongs to one thread
// at a time; StringListAt moves the list's cursor, so even reading is a change.
//
// When an allocation fails (or the container would pass 4 GB) the append
// releases the container and sets the caller's variable to null: its contents
// are gone, and callers whose contents matter test the variable (or the
// result, 0) after appending.
#pragma once

#include <cstddef>
#include <cstdint>

struct StringList {
  uint32_t Capacity;      // bytes available in Data
  uint32_t Used;          // bytes of Data in use, without the closing NUL
  uint32_t Count;         // entries
  uint32_t CursorIndex;   // the entry last returned by StringListAt
  uint32_t CursorOffset;  // its offset in Data
  // The entries, each NUL-terminated, one after the other, then one more NUL
  // (an empty string). Used + 1 never exceeds Capacity.
  char Data[];
};

// Appends a copy of text (null counts as empty), creating the list when *list
// is null. Returns 1, or 0 when memory failed (*list is then null).
int StringListAdd(StringList** list, const char* text);
// The number of entries; 0 for a null list.
uint32_t StringListCount(const StringList* list);
// Entry n (from 0) as a pointer into the block, valid until the next append.
// n equal to the count gives the empty string that closes the data; null for
// a null list or n above the count. A walk in index order costs one step per
// entry (the list keeps a cursor).
char* StringListAt(StringList* list, uint32_t n);
// 1 when an entry's first word equals the text's first word without regard
// to case. A word ends at the first space (tabs do not separate) and counts
// at most 249 characters. "alice 5" matches "ALICE" and "alice x", not "ali".
int StringListContains(const StringList* list, const char* text);

struct TextBuffer {
  uint32_t Capacity;  // data bytes available
  uint32_t Length;    // bytes in use
  // The bytes (which may contain NULs), always followed by a NUL at
  // Data[Length].
  char Data[];
};

// Appends length bytes, creating the buffer when *buffer is null (a length of
// 0 then creates an empty, terminated buffer). Returns 1, or 0 when memory
// failed (*buffer is then null).
int TextBufferAppend(TextBuffer** buffer, const void* bytes, size_t length);
// Appends a NUL-terminated text without its NUL.
int TextBufferAppendString(TextBuffer** buffer, const char* text);
