// Base64 (RFC 2045 alphabet, "=" padding, no line breaks) in its encode and
// decode forms, and the "Q" encoder for words of mail header fields.
//
// Every routine that writes text takes the size of its output buffer and
// never writes past it: what does not fit is cut at a whole group, and the
// output is always NUL-terminated (when the size is at least 1).
#pragma once

#include <cstddef>
#include <cstdint>

// The alphabet character of a value 0 to 63 ("=" for anything else).
char Base64Char(int value);
// The 6-bit value of a character by the decode table; 255 outside the
// alphabet, "=" included.
uint8_t Base64Value(unsigned char c);
// The same value found by searching the alphabet; 255 for "=" and any other
// character outside it.
uint8_t Base64LookupValue(unsigned char c);

// Base64 of the bytes of a NUL-terminated text. Returns the characters
// written (without the NUL).
size_t Base64EncodeString(const char* text, char* out, size_t out_size);
// Base64 of length bytes. Returns the characters written (without the NUL).
size_t Base64EncodeBuffer(const void* data, char* out, size_t length, size_t out_size);

// Decodes base64 text up to its NUL, taking the characters as they come
// (white space is not skipped). The decoded bytes are followed by a NUL.
// Returns the number of decoded bytes.
size_t Base64DecodeString(const char* text, char* out, size_t out_size);
// Decodes at most length characters of base64 text (stopping at a NUL),
// skipping white space (codes 1 to 32) after every character, so line breaks
// and blanks between characters are ignored. The decoded bytes are followed
// by a NUL; their count is stored in *decoded_length (when given) and
// returned.
size_t Base64DecodeBuffer(const char* text, size_t length, char* out, size_t out_size,
                          size_t* decoded_length);

// Encodes a text in place for use inside "=?utf-8?Q?" ... "?=": ESC (0x1B)
// and every byte from 0x20 to 0x7F other than "=" stay, every other byte
// becomes "=" and two upper-case hex digits. The result is cut at a whole
// character to fit size; when no working memory is available the text is
// left unchanged. Returns 1 when the whole result fit, else 0.
int QEncodeText(char* text, size_t size);
