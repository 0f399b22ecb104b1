// The MMSC's MIME transfer encodings: the choice of an encoding for a part
// that leaves as mail (e-mail, MM4, MM7), the quoted-printable and base64
// encoders to buffers and files, and the decoders and section readers that
// turn the parts of received mail into files.
//
// Encoded output keeps RFC 2045's lines of at most 76 characters: base64 in
// lines of 76 (19 groups), quoted-printable with soft breaks so that no line
// passes 76, and a blank just before a line end written as =20. The decoders
// take longer lines too.
//
// Files are descriptors read and written at their current position.
#pragma once

#include <cstddef>
#include <cstdint>

// Transfer encodings by number.
inline constexpr int kTransferEncodingNone = 0;
inline constexpr int kTransferEncodingQuotedPrintable = 1;
inline constexpr int kTransferEncodingBase64 = 2;

// The encoding a part needs. A problem count grows with octets outside
// printable ASCII, bare CR or LF, TAB and lines over 80 characters; a "." at
// a line start or a NUL gives base64 at once, as does a count of 20. A count
// of 1 to 19 gives quoted-printable, except for MM7 (mm7 set) while
// mm7_quoted_printable_ok is off, where the part goes unchanged.
int ChooseTransferEncoding(const void* data, size_t length, bool mm7, bool mm7_quoted_printable_ok);

// Quoted-printable of length octets: ESC and printable ASCII other than "="
// stay, every other octet but CR and LF becomes "=" and two upper-case hex
// digits; every line end (CR LF, bare CR, bare LF) becomes CR LF. The file
// form also writes a "." that would begin a line as =2E. Without memory for
// the work buffer nothing is written.
void QuotedPrintableEncodeToFile(const void* data, size_t length, int fd);
// The same in place: the buffer holds the encoded text, cut to buffer_size
// (never inside an escape) and NUL-terminated. Returns its length.
size_t QuotedPrintableEncodeInPlace(char* buffer, size_t length, size_t buffer_size);

// After every ">" the text gets CR LF: a CR that follows is kept or one is
// inserted, then an LF likewise. The result is cut to buffer_size and
// NUL-terminated. Returns its length.
size_t BreakLinesAfterTags(char* buffer, size_t length, size_t buffer_size);

// Base64 of length octets in lines of 76 characters, each ended by CR LF
// (the last line only when it is full), NUL-terminated, cut to whole groups
// within out_size. Returns the characters written.
size_t Base64EncodeLines(const void* data, size_t length, char* out, size_t out_size);
// The same text written to the file. Without memory nothing is written.
void Base64EncodeToFile(const void* data, size_t length, int fd);

// Decodes quoted-printable text in place: "=" and two hex digits (either
// case) give the octet, "=" and a line break (CR LF, CR or LF) is removed,
// any other "=" stays. Returns the new length.
size_t QuotedPrintableDecodeInPlace(char* text);
// Decodes up to length characters (or a NUL) into out: as above, except
// that any other "=" is dropped and the character after it kept. The output
// is cut to out_size - 1 and NUL-terminated. Returns its length.
size_t QuotedPrintableDecodeBuffer(const char* data, size_t length, char* out, size_t out_size);

// boundary is the delimiter as it stands on the line ("--" and the boundary
// parameter). A boundary line begins with it (any case), optionally followed
// by "--", then only blanks. An end boundary line begins with it directly
// followed by "--". An empty boundary never matches.
int IsMimeBoundaryLine(const char* line, const char* boundary);
int IsMimeEndBoundaryLine(const char* line, const char* boundary);

// The section readers read the input from its current position line by line
// and write the decoded section to the output. A boundary line is left
// unread: the input is set back to that line's start. An empty boundary is
// never looked for.
//
// Base64: returns 1 at the end of the input, 0 at a boundary line. Empty
// lines are skipped; a group of four split over two lines is joined.
int Base64DecodeFileSection(int in, int out, const char* boundary);
// Quoted-printable: a line ending in "=" joins the next, every other line
// gets CR LF; a line that begins ".." loses one ".". Returns 0.
int QuotedPrintableDecodeFileSection(int in, int out, const char* boundary);
// The lines as they are, each with CR LF. Returns 0.
int CopyFileSection(int in, int out, const char* boundary);
