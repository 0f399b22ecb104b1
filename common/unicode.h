// UTF-8, UCS-2 and Windows code pages. Message text inside the system is
// UTF-8; Unicode SMS carry 16-bit UCS-2 units (UTF-16: a character outside
// the 16-bit plane is a surrogate pair, as phones expect); 8-bit text and the
// GSM tables use Windows-1252; web forms, MIME parts and XML documents name
// their own character sets, which map to code page numbers here.
//
// The decoder never reads past the end of its input, and a malformed
// sequence (a cut form, a lead byte without its continuation bytes, an
// overlong form, a stray continuation byte, a value above U+10FFFF) becomes
// one "-" without taking the letters that follow it.
//
// Every routine keeps within the buffer size it is given. Work arrays hold
// 8192 units (16384 in CodePageToUTF8): longer input is cut there.
#pragma once

#include <cstddef>
#include <cstdint>

// Code page numbers with a meaning of their own.
constexpr unsigned kCodePageUTF8 = 65001;
// Code page 0 names the system's default code page, which on Linux is UTF-8.
constexpr unsigned kCodePageSystemDefault = 0;

// Decodes UTF-8 into at most limit units and writes a zero unit after them
// (units holds limit + 1). A surrogate pair that would not fit whole is left
// out. Returns the units written.
int UTF8ToUCS2(const char* text, uint16_t* units, int limit);

// Encodes units up to the zero unit as UTF-8, NUL-terminated. A surrogate
// pair becomes its four-byte form; a lone surrogate half its three-byte form.
// A form is started only while fewer than size - 7 bytes are written, so the
// last form and the NUL always fit. Returns the bytes written (without the
// NUL).
size_t UCS2ToUTF8(const uint16_t* units, char* out, size_t size);

// The MMSC program's build of UCS2ToUTF8 drops byte-order marks (U+FEFF)
// instead of encoding them; the MMSC turns this on at start. Off by default.
void SetUCS2ToUTF8SkipsByteOrderMark(bool on);

// Encodes count units (or up to the zero unit when count < 0) as UTF-8 with
// every form that fits whole in size (with the NUL); pairs as for UCS2ToUTF8.
// Returns the bytes written (without the NUL).
size_t UnitsToUTF8(const uint16_t* units, int count, char* out, size_t size);

// 1 when any byte of the text has its high bit set, else 0.
int HasEightBitChars(const char* text);

// Replaces, in place, the fourteen Greek capitals that look like Latin
// letters by those letters. The text is rewritten (within size) only when at
// least one was found.
void FoldGreekCapitals(char* text, size_t size);

// 1 when the text does not survive the round trip through the GSM default
// alphabet (it must go as UCS-2), else 0.
int UTF8StringRequiresUnicodeEncoding(const char* text);

// Converts UTF-8 text in place to Windows-1252 ("?" for what 1252 lacks).
// Returns the bytes written including the NUL, 0 on failure.
int UTF8ToCP1252(char* text, size_t size);

// Converts UTF-8 text in place to the given code page (0 = the system's
// default); for code page 1256 the Arabic-Indic digits become ASCII digits.
// Returns 1, or 0 when the code page cannot be written (the text is then
// left as it was).
int UTF8ToLocalString(char* text, size_t size, unsigned code_page);

// Converts Windows-1252 text (at most 8191 bytes) in place to UTF-8 within
// size. Returns the end of the output (its NUL).
char* CP1252ToUTF8(char* text, size_t size);

// Converts text in the given code page (0 = the system's default; at most
// 16383 bytes) in place to UTF-8 within size. A code page that cannot be read
// leaves the text as it was. Returns the end of the output (its NUL).
char* CodePageToUTF8(char* text, size_t size, unsigned code_page);

// The code page for a character-set name, 0 when unknown.
unsigned CharsetToCodePage(const char* name);

// Decodes length bytes in the code page into at most limit units and writes a
// zero unit after them (units holds limit + 1). Returns the units, or -1 when
// the code page cannot be read or the text needs more than limit units (the
// units are then not to be used): for callers that leave a text as it was
// rather than cut it.
int CodePageToUnits(unsigned code_page, const char* text, size_t length, uint16_t* units, int limit);
