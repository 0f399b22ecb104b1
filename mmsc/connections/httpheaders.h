// The request processor's header helpers: a header's value, every value of
// a comma-separated header, and the all-digits test. They read a received
// message as the web port hands it on: the header block, the blank line and
// the body in one NUL-terminated text; only the header block is searched.
#pragma once

#include <cstddef>
#include <cstdint>

// The value of a request header: name (a ":" is added when missing) matched
// without regard to case at the start of a line only, blanks after it
// skipped, running to the first character below 32, cut to size - 1
// characters. Returns the value's length; 0 (and an empty value) when the
// header is absent.
uint32_t GetHeaderValue(const char* message, const char* name, char* value, size_t size);

// Adds each comma-separated value of every line of that header (name as for
// GetHeaderValue, folded continuation lines included) to array as a new
// GWmalloc string prefix + value, while *count is below maximum; a value's
// parameters after ";" are skipped, a value is cut at 500 characters. Each
// value stored is written to the debug log.
void ParseHeaderValueToArray(const char* message, const char* name, const char* prefix, char** array,
                             uint32_t* count, uint32_t maximum);

// True for a non-empty text of decimal digits only.
bool IsAllDigits(const char* text);
