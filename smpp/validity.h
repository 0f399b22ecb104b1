// Validity periods: the gateway's notation ("7D", "12h", "30M": a number of
// days, hours or minutes) and SMPP relative time ("YYMMDDhhmmss000R", 16
// characters).
#pragma once

#include <cstddef>

// Room for a relative time and its NUL.
inline constexpr size_t kSmppRelativeTimeSize = 17;

// "7D" gives "000007000000000R", "12h" "000000120000000R", "30M"
// "000000003000000R". A number above 99 that does not fit its field is
// carried into the larger units (150M is 2 hours 30 minutes, 100h 4 days 4
// hours), and periods beyond 99 days are held at 99 days. A text that is not
// a non-zero number followed by a unit gives an empty out.
void ValidityToSmppRelative(const char* validity, char* out, size_t size);

// The other way: "nD" when the days are not 0, else "nH" for the hours, else
// "nM" for the minutes, else empty. The days count a year as 365 days and a
// month as 30. Leading blanks are skipped; the text must be 16 characters
// with "R" last; reading stops at the first field that is not two digits.
void SmppRelativeToValidity(const char* relative, char* out, size_t size);
