// The scanners of the answers of the routing and accounting services. An
// answer may be of any size and hold NUL bytes: only the fixed reply words
// are searched, and what is taken after them is bounded.
#pragma once

#include <cstddef>

// The route of a routing service reply body (length bytes, may hold NUL
// bytes): after the first "Route=" (any case), blanks skipped, up to a
// control character, blank, "<" or ">", at most 1023 characters, trailing
// blanks trimmed. False (and an empty route) when the word is missing.
bool ParseRoutingReply(const char* body, size_t length, char* route, size_t route_size);

// Reads a pre-authorisation reply body (length bytes, may hold NUL bytes):
// false when it holds "PreAuth=Deny" (any case), with the text after
// "RejectMessage=" (blanks skipped, up to a control character, 100
// characters at most) or "Message rejected" in refusal.
bool ReadMmsPreAuthReply(const char* body, size_t length, char* refusal, size_t refusal_size);
