// The text rules of MMS routing that need no settings: the wildcard match
// of routing patterns, the E.164 country code of a number and the length of
// its leading digits, and the error stream the routing writes to.
#pragma once

#include <cstddef>
#include <cstdio>

// Wildcard match, case-sensitive: "?" is one character; "*" skips to the
// first occurrence of the literal run after it (no backtracking to later
// occurrences), and a "*" with no run after it matches the rest at once.
// Each outcome is one line on the routing error stream.
bool CheckPatternMatch(const char* pattern, const char* text);

// Where the lines "CheckPatternMatch: ..." and "Reloading Outbound MMS
// Routing Table" go: standard error unless set (null silences them).
void SetRoutingErrorStream(FILE* stream);

// One formatted line on that stream (nothing when it is silenced).
void WriteRoutingErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 1 for a leading "+" plus the number of digits that follow it.
int LeadingNumberLength(const char* text);
// The E.164 country code ("+44") a number starting with "+" begins with;
// empty when it does not start with "+" or no code matches.
void GetCountryCode(const char* number, char* code, size_t code_size);
