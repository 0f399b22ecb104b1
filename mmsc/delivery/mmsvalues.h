// Values that cross the MMSC's edge: a header text that may hold RFC 2047
// encoded words made into an MMS Encoded-string-value, and the test that
// tells a phone number from other addresses.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the encoded words of input ("=?charset?B?...?=" and "?Q?", text
// around them kept) and writes the Encoded-string-value to out: with a
// charset (the last word's, else "utf-8" when the text holds an octet below
// 32 or above 127) a Value-length, the charset's Integer-value (an unknown
// name counts as utf-8), the text and its NUL; without one the plain text
// and its NUL. Returns the octets written, 0 when they would not fit
// out_size (nothing past out_size is written).
size_t EncodeMmsEncodedStringValue(const char* input, uint8_t* out, size_t out_size);

// 1 when the address, after one leading "+", is one or more digits up to its
// end or up to "/TYPE=" (in any case); else 0.
int IsPhoneNumberAddress(const char* address);
