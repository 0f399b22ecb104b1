// The wildcard patterns of routing: outbound route patterns, the inbound
// routing table and the two-way command keywords. A pattern is compared with
// a text from left to right, ASCII letters without regard to case:
//  - "?" matches any one character;
//  - "*" takes the literal run that follows it (up to the next "*", "?" or
//    the end). An empty run (the "*" is last, or followed directly by "*" or
//    "?") makes the whole pattern match at once. Otherwise the text is
//    searched for the first occurrence of the run, and matching goes on from
//    there; only the first occurrence is tried ("*ab" does not match "abab");
//  - any other character must equal the text's character.
// The text matches when pattern and text end together, or when the text ends
// and the rest of the pattern is exactly "*". An empty pattern matches only
// an empty text; "*" matches every text.
#pragma once

// 1 when the text matches the pattern, else 0 (a null pattern or text counts
// as empty).
int WildcardMatch(const char* pattern, const char* text);

// 1 when one item of the comma-separated list matches the text. Items are
// taken left to right, each with its leading blanks skipped; the search stops
// at the first match. The list is not changed.
int WildcardMatchList(const char* list, const char* text);
