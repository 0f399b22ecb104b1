// The push proxy gateway's answer as the sender reads it: only its status
// line, whatever follows.
#pragma once

#include <cstddef>

// The three-digit status after the first word of the answer's first line;
// 0 when there is none (no blank, fewer or more than three digits, or a
// number below 100).
unsigned PapReplyStatus(const char* reply, size_t length);
