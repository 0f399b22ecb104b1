// The order in which account lists are shown and grouped.
#pragma once

// -1, 0 or 1 as a sorts below, equal to or above b in the order the account
// database enumerates its records: byte by byte with ASCII letters folded to
// lower case. Lists group accounts by the first and last name of each block,
// so the comparison that places a name in its group must be that same order.
int CompareStringsLocale(const char* a, const char* b);
