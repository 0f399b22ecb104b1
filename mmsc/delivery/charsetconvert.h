// Text in a named charset turned into UTF-8 in place: message parts and
// mail header fields name their charset, the MMSC keeps UTF-8. Japanese
// ISO-2022-JP text is read through Shift_JIS; the encoded words of mail
// header fields (RFC 2047) are decoded.
//
// Every routine keeps within the size of the caller's buffer: a text that
// would not fit once converted is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>

// The most 16-bit units (with the closing zero) a text is converted in.
inline constexpr int kCharsetConvertUnits = 4096;
// The work area for the text of one encoded word.
inline constexpr size_t kEncodedWordWorkSize = 4096;

// Converts text (NUL-terminated, text_size bytes of room) from the named
// charset to UTF-8 in place. The charset names of the ISO scripts are read
// with the Windows code page of the same script ("iso-8859-5" as 1251);
// other names through CharsetToCodePage. "ISO-2022-JP" text (any case) that
// holds an escape sequence is first made Shift_JIS and the charset buffer
// (charset_size bytes) is set to "shift-jis". Returns 1 when the text was
// converted; 0 for an empty text, an empty, "utf-8" or unknown charset, a
// text of more than 4095 units or a result that does not fit, all of which
// leave the text as it was.
int ConvertCharsetToUTF8(char* charset, size_t charset_size, char* text, size_t text_size);

// Rewrites ISO-2022-JP text in place as Shift_JIS (never longer): ESC ( B and
// ESC ( J select one-byte mode, ESC $ @ and ESC $ B two-byte mode (compared
// in any case, and removed); in two-byte mode each byte with a byte after it
// forms a JIS X 0208 pair. Returns 1 when an escape sequence was met, else 0.
int Iso2022JpToShiftJis(char* text);

// The Shift_JIS bytes of the JIS X 0208 pair j1 j2.
void JisToShiftJis(uint8_t j1, uint8_t j2, uint8_t* s1, uint8_t* s2);

// Decodes a mail header field's text in place (size bytes of room). A text
// with ISO-2022-JP escape sequences is converted as a whole from Shift_JIS
// and its encoded words are not looked at. Otherwise each "=?charset?B?...?="
// or "=?charset?Q?...?=" is replaced by its text in UTF-8 (its bytes as they
// are when the charset is not known); white space between two encoded words
// is dropped, as RFC 2047 has it. A word without its closing "?=" runs to the
// end of the text. A word whose text or result does not fit (its work area,
// or the buffer) stays as it was.
void DecodeMimeHeaderWords(char* text, size_t size);
