// Text inside the documents the MMSC reads and writes: XML character
// references of the MM7 interface decoded and written, a text found inside a
// byte buffer that may hold NULs, and a tag of a page or message template
// replaced by its value. All work in place on the caller's buffer.
#pragma once

#include <cstddef>

// Decodes character references in place (the text never grows): "&#x" and
// hex digits or "&#" and decimal digits (kept in 16 bits: larger numbers
// wrap), and the names quot, amp, apos, lt, gt, nbsp and shy in any case,
// each when ";" follows. The reference becomes the character's UTF-8 form
// (0 and U+FEFF give nothing). The scan goes on after what was inserted, so
// a decoded "&" is never decoded again.
void DecodeXmlEntities(char* text);

// Replaces each "&", "<" and ">" by "&amp;", "&lt;" and "&gt;" in place,
// when the text with the replacement still fits size (with its NUL);
// otherwise that character becomes "-". Each replacement writes three trace
// lines to the standard error stream: the text from the character on
// ("Before: xmlString=..."), from the replacement on ("After: ...") and from
// the replacement's last character on ("Next: ...").
void EscapeXmlString(char* text, size_t size);

// The first position within length bytes of buffer where all of text
// follows, byte for byte (case counts; NULs in the buffer are ordinary
// bytes); null when text does not occur wholly within length.
const char* FindTextInBuffer(const void* buffer, const char* text, size_t length);

// Replaces every occurrence of tag in text (size bytes of room) by value as
// it is (no escaping): the tag as written, in lower case or in upper case.
// The search goes on after each inserted value, so a value is never searched
// again; what passes size is cut.
void ReplaceTag(char* text, const char* tag, const char* value, size_t size);
