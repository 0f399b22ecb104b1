// The basic value forms of WSP, as used by WAP push, MMS PDUs and WBXML:
// integers, uintvars, encoded strings, the well-known content-type and
// character-set codes, and the walk over a block of binary header fields.
//
// Encoders append through an OctetWriter and return false (writing nothing)
// when the value would not fit. Decoders take the end of their input: a
// value that runs past it, or a uintvar of more than five octets, is a
// failure, and nothing outside [*p, end) is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/encoders/octets.h"

// Long-integer: a length octet, then the value big-endian in the fewest
// octets (at least one).
bool EncodeWspLongInteger(uint32_t value, OctetWriter& out);
// Integer-value: below 127 one octet with the high bit set, else a
// Long-integer.
bool EncodeWspIntegerValue(uint32_t value, OctetWriter& out);
// uintvar (also WBXML's mb_u_int32): 7-bit groups, most significant first,
// the high bit on every octet but the last.
bool EncodeUintvar(uint32_t value, OctetWriter& out);
// Encoded-string-value: plain text and its NUL, or, when the text holds an
// octet with the high bit set, a Value-length, the charset octet 0xEA (utf-8)
// and then the text (taken to be UTF-8 already) and its NUL.
bool EncodeWspEncodedString(const char* text, OctetWriter& out);

// Each reads at *p, advances *p past what it consumed and stores the value
// (the low 32 bits where the form holds more). On failure *p is unchanged.
bool DecodeWspLongInteger(const uint8_t** p, const uint8_t* end, uint32_t* value);
bool DecodeWspIntegerValue(const uint8_t** p, const uint8_t* end, uint32_t* value);
bool DecodeUintvar(const uint8_t** p, const uint8_t* end, uint32_t* value);

// The longest content-type or charset name and its NUL.
constexpr size_t kWspNameSize = 42;

// The well-known code of a media type (without regard to case), 255 when it
// has none.
uint8_t EncodeWellKnownContentType(const char* media_type);
// The name of code AND 0x7F, "application/unknown" past the codes that
// readers of this system know. Copies at most out_size - 1 characters and
// returns out.
char* DecodeWellKnownContentType(uint8_t code, char* out, size_t out_size);
// The table's own row for a code (0x00 up to the last code it assigns), also
// the rows past those DecodeWellKnownContentType names, so that a reader with
// other limits uses the same table; null past the table.
const char* WellKnownContentTypeRow(uint8_t code);
// The MIBenum of a charset name (without regard to case), 0 when unknown.
uint32_t EncodeWellKnownCharset(const char* name);
// The name of a MIBenum, "unknown" when not in the table. Returns out.
char* DecodeWellKnownCharset(uint32_t mib_enum, char* out, size_t out_size);

// The position after one WSP element (a field name or a field value) that
// starts at pos, never beyond end.
const uint8_t* SkipWspValue(const uint8_t* pos, const uint8_t* end);

// Where the WSP element at pos ends (one octet from 0x80, a length-prefixed
// value, a text with its NUL), or null when its length, its uintvar or its
// text runs past end. At or past end: end.
const uint8_t* WspElementEnd(const uint8_t* pos, const uint8_t* end);

// Walks the header fields of an MMS PDU up to and including Content-Type
// (0x84), never into the body. When a field with the code (high bit set, for
// example 0x98 Transaction-ID) is found and the whole field (code and value)
// fits the capacity, copies it to out, stores its length and gives true.
// A field whose value runs past the block ends the walk and gives false.
bool FindMMSHeader(const uint8_t* block, uint32_t block_length, uint8_t code, uint8_t* out,
                   uint32_t* out_length, uint32_t out_capacity);
