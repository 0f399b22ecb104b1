// The address and the display name inside an RFC 822 address text, such as
// "Joe Smith" <joe@example.com> or joe@example.com (Joe Smith), as the mail
// sides of the MMSC take them apart.
#pragma once

#include <cstddef>

// The bare address: the part between the first "<" and its ">" outside
// quotes and comments; without one, the text without its first comment.
// Wrapping quotes and brackets are removed. The address is read up to its
// first control character and 250 characters; out (out_size bytes, at least
// 251 for a whole address) always receives a terminated text.
void ExtractEmailAddress(const char* address, char* out, size_t out_size);

// The display name: the text without its "<...>" part, or when it has none
// the text of its first comment; blanks and wrapping quotes or brackets are
// removed. Read and written like ExtractEmailAddress.
void ExtractAddressDisplayName(const char* address, char* out, size_t out_size);
