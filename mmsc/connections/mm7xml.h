// The small XML reader of the MM7 client, its dialects and the MM7 server,
// and the identifier forms around it. No document tree is built: the few
// values needed are found by an element finder that tolerates namespace
// prefixes, attributes, nesting and self-closing tags; the texts are written
// as text elsewhere.
//
// Identifier forms: the early MM7 schema releases (REL-5-MM7-1-0 and
// REL-5-MM7-1-1) allow only letters, digits, ".", "-", "_" and ":" in an
// identifier, so every other byte travels as "-x" + two upper-case hex digits
// + "x-"; the MMSC's stored-message ids (YYYYMMDD/HH/NNNNNNNN) travel with
// "." in place of their two "/".
//
// Everything here works on memory only and reads no byte past the length it
// is given, so any text from a peer can be read safely.
#pragma once

#include <cstddef>

// An element path ("Body/SubmitRsp/MessageID") is cut to this many
// characters.
inline constexpr size_t kXmlPathMax = 1023;

// Finds the element named by path (names separated by "/", each one inside
// the content of the first match of the one before; names compare in any
// case, with or without a namespace prefix; "Sender" does not match
// "SenderAddress") within the first length bytes of text (a NUL ends it
// earlier). occurrence counts matches of the last name to pass over (0: the
// first). On success *content points at the content (white space after the
// start tag and before the end tag left out) and *content_length gives its
// length: empty for a self-closing element or one whose end tag is missing.
// False when no element matched.
bool FindXmlElement(const char* path, int occurrence, const char* text, size_t length, const char** content,
                    size_t* content_length);

// The content of the first element named by path, copied into out (at most
// out_size - 1 characters, always terminated). With strip_tags every tag in
// the content is removed, together with the white space and control
// characters that follow it. An element not found gives an empty out and
// false.
bool GetXmlElementText(const char* path, bool strip_tags, const char* text, size_t length, char* out,
                       size_t out_size);

// Removes every CR and LF together with all white space and control
// characters right after it (the indentation of the next line), in place.
void RemoveLineBreaks(char* text);

// The identifier transforms. Each reads source (NUL-terminated) and writes
// destination (destination_size bytes, always terminated; what does not fit
// is cut); the two may be the same buffer. The escaped form of a text is at
// most six times its length.

// Escapes every byte other than a letter, digit, ".", "-", "_" or ":" as
// "-x%02Xx-" (a/b@c gives a-x2Fx-b-x40x-c).
void EncodeMM7Id(const char* source, char* destination, size_t destination_size);
// Turns every "-x", two hex digits and "x-" back into its byte; other text
// is copied unchanged.
void DecodeMM7Id(const char* source, char* destination, size_t destination_size);
// A stored-message id YYYYMMDD/HH/NNNNNNNN (eight digits, two digits, eight
// hex digits) at the start of the text gets "." for its two "/"; other text
// is copied unchanged.
void LocalIdToMM7Id(const char* source, char* destination, size_t destination_size);
// DecodeMM7Id, then a leading YYYYMMDD.HH.NNNNNNNN gets its "/" back.
void MM7IdToLocalId(const char* source, char* destination, size_t destination_size);
