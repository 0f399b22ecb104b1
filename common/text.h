// Small text routines shared by all three deliverables: case-insensitive
// search (including the search for "@@" placeholders that the template
// routines rely on), the INI boolean, trimming and cutting, bounded copies,
// hexadecimal digits, the escaping of line breaks in one-line file values,
// host, port and URL helpers, phone-number syntax and validity periods.
//
// Every routine works on NUL-terminated 8-bit strings. Routines that write
// take the size of the caller's buffer, cut what does not fit and always
// leave the output terminated; nothing is ever written past a buffer. A null
// text is treated as empty (or as "not found") rather than dereferenced.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Values -----------------------------------------------------------------

// The INI boolean: 1 when the value starts with "Y", "y" or "1", or equals
// "TRUE" or "On" without regard to case; 0 otherwise (also for null/empty).
int ParseYesNo(const char* value);

// ---- Search -----------------------------------------------------------------

// Position of the first occurrence of needle in text, ASCII letters compared
// without regard to case; null when absent, for an empty needle and for null
// arguments.
//
// A needle that begins with "@@" is a template placeholder and is matched
// only where a placeholder opens: the search walks from one "@@" opening to
// the next, skipping each placeholder's closing "@@", so the text between two
// placeholders is never taken for an opening ("@@A@@NAME@@" does not hold
// "@@NAME@@"). In a run of more than two at signs the opening is the last two
// of the run ("@@@name@@" holds "@@name@@" at offset 1).
const char* FindNoCase(const char* text, const char* needle);
char* FindNoCase(char* text, const char* needle);

// The position just after the first case-insensitive occurrence of needle
// (same rules as FindNoCase), or null.
const char* FindAfterNoCase(const char* text, const char* needle);
char* FindAfterNoCase(char* text, const char* needle);

// The first occurrence of needle (compared byte for byte, case-sensitive)
// that lies wholly within the first length bytes of buffer, which may hold
// NULs and any other byte; null when there is none or the needle is empty.
const char* FindInBuffer(const void* buffer, const char* needle, size_t length);
char* FindInBuffer(void* buffer, const char* needle, size_t length);

// The same search with ASCII letters compared without regard to case (no
// placeholder rule): the first occurrence of needle wholly within the first
// length bytes of text, NULs included; null when there is none.
const char* FindNoCaseInBuffer(const char* text, const char* needle, size_t length);
char* FindNoCaseInBuffer(char* text, const char* needle, size_t length);

// ---- Trimming and cutting ---------------------------------------------------

// The position after leading spaces (space only). Null stays null.
const char* SkipBlanks(const char* text);
char* SkipBlanks(char* text);
// The position after leading bytes 1 to 32 (control characters and space).
// Null stays null.
const char* SkipWhiteSpace(const char* text);
char* SkipWhiteSpace(char* text);
// In place: removes trailing bytes 1 to 32 (tabs, CR, LF, space ...).
void TrimRight(char* text);
// In place: ends the text at its first space (a tab does not count). Returns
// the position that was cut (now holding the NUL), or null when the text has
// no space.
char* CutAtBlank(char* text);

// ---- Bounded copies ---------------------------------------------------------

// Appends as much of addition as fits so that text with its NUL stays within
// total_size bytes. When the text already fills the buffer nothing is added
// (a text without a NUL inside total_size is terminated at its last byte).
// Returns the length of the text afterwards.
size_t AppendBounded(char* text, const char* addition, size_t total_size);
// Copies in into out, cut to out_size - 1 bytes and terminated (nothing is
// written when out_size is 0; a null in gives an empty text). Returns the
// length copied.
size_t CopyBounded(char* out, const char* in, size_t out_size);
// Copies at most count bytes of in (stopping at its NUL) into out, cut to
// out_size - 1 and terminated. Returns the length copied.
size_t CopyBoundedN(char* out, const char* in, size_t count, size_t out_size);

// ---- Characters -------------------------------------------------------------

// Upper and lower case of one byte. The system's text is UTF-8, where one
// byte is never a whole accented letter, so only the ASCII letters A-Z and
// a-z change; every other byte (all of 0x80-0xFF included) is returned as it
// is. The result never depends on the process's C locale.
int CharToUpper(int c);
int CharToLower(int c);

// 0-9 for "0"-"9", 10-15 for "a"-"f" and "A"-"F", 0 for anything else.
int HexDigitValue(int c);
// "0"-"9" for 0-9, "A"-"F" for 10-15, "0" for 16 and above.
char HexDigitChar(unsigned value);
// The value of the leading run of hexadecimal digits (no prefix, no sign; 0
// when there is none). Kept to 32 bits: digits beyond the eighth shift the
// oldest ones out.
uint32_t HexToInt(const char* text);

// ---- Line breaks in one-line values -----------------------------------------

// In place: each CR becomes the two characters backslash and "r", each LF
// backslash and "n". The text grows by one byte per line break; what does not
// fit in size bytes is cut before the escape that would not fit (an escape is
// never split). Returns 1 when the whole text fit, 0 when it was cut.
int EscapeCRLF(char* text, size_t size);
// In place: each backslash-"r" pair becomes CR and each backslash-"n" pair LF.
// The stored format has no escape for the backslash itself, so a text that
// held a backslash followed by "r" or "n" before escaping reads back with a
// line break there; files on disk are written in this form.
void UnescapeCRLF(char* text);

// ---- Hosts, ports, URLs and paths -------------------------------------------

// Copies text into host (cut to host_size - 1) and cuts it at the first ":".
// The decimal digits after the ":" become *port (0 when none follow, capped
// at 65535 + 1 so an oversized number is never taken for a valid port); with
// no ":" *port is left as it was.
void SplitHostPort(const char* text, char* host, size_t host_size, int* port);
// The host part of a URL: one leading "http://" and then one leading
// "https://" (any case) removed, then cut at the first backslash and at the
// first "/". Any ":port" stays.
void HostFromURL(const char* url, char* host, size_t host_size);
// The part of a path after its last "/" (or backslash, for names that came
// from outside); the whole path when there is none.
void GetFileNamePart(const char* path, char* out, size_t out_size);

// ---- Numbers and periods ----------------------------------------------------

// 1 when the text is an optional "+" followed by one or more decimal digits
// and nothing else.
int IsPhoneNumber(const char* text);

// Reads a validity period such as "2d", " 12h" or "30M": leading spaces,
// a non-zero decimal number and directly after it one unit letter "d", "h"
// or "m" (either case). The matching output receives the number, the others
// 0; result 1. Anything else gives 0 with all outputs 0. Numbers above
// INT32_MAX are held at INT32_MAX. Only one unit is read.
int ParseValidityPeriod(const char* text, int* days, int* hours, int* minutes);

// ---- Sorting ----------------------------------------------------------------

// qsort comparators over arrays of `const char*`: the byte order of the texts
// with ASCII letters folded to lower case. CompareStringsSkipBlanks compares
// after skipping leading spaces of both.
int CompareStringsNoCase(const void* a, const void* b);
int CompareStringsSkipBlanks(const void* a, const void* b);
// The same order on two texts directly (negative, 0, positive).
int CompareTextNoCase(const char* a, const char* b);
// 1 when text begins with prefix, ASCII letters compared without regard to
// case (a null text or prefix counts as empty).
int TextStartsWithNoCase(const char* text, const char* prefix);
