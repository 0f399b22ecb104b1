// Short links "/MZ/" + eight characters that the web port resolves to a
// long target through the SQL store's short URL table.
#pragma once

#include <cstddef>

// Room of a short link ("/MZ/" + 8 characters and the NUL).
inline constexpr size_t kShortLinkSize = 13;

// Makes a short link for target: result 1 with the link in out (out_size at
// least kShortLinkSize), or 0 with out empty (no SQL store, five ids in a
// row already taken, or the store refused the new one). Ids are eight
// characters of "A"-"Z", "a"-"z", "0"-"9", "-" and "." drawn from the
// system's random source, so no link can be guessed from another.
int CreateShortLink(const char* target, char* out, size_t out_size);

// The short URL table's two entries, replaceable by tests (null restores the
// SQL store's).
using ShortURLGetEntry = int (*)(const char* id, char* target);
using ShortURLAddEntry = int (*)(const char* id, const char* target);
void SetShortURLEntriesForTest(ShortURLGetEntry get, ShortURLAddEntry add);
