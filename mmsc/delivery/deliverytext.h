// Small address and text helpers that the delivery phases share: short-code
// mapping, national number form and the control-character filter.
#pragma once

#include <cstddef>

// Looks the address (cut at its first "/TYPE=", case-sensitive) up in
// [ShortCode] of MMSC.INI (the settings snapshot; value up to 250
// characters). A non-empty value replaces the whole text (cut to size - 1)
// and the result is 1; otherwise the text stays and the result is 0.
int MapShortCode(char* address, size_t size);

// 1 when MSISDNHeaderDefaultCountryCode is set and the address is "+" and
// that code (compared without regard to case over the code's length).
int IsDefaultCountryNumber(const char* address);

// The address in out (out_size bytes); a default-country number becomes
// MSISDNHeaderLocalPrefix followed by the digits after "+" and the code.
void ToNationalNumber(const char* address, char* out, size_t out_size);

// Every character below 32 becomes a blank, in place.
void ReplaceControlCharacters(char* text);
