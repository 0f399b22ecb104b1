// Template placeholder replacement. Templates are texts with placeholders, a
// name between two pairs of at signs ("@@Sender@@"): administration and
// subscriber pages read from template files, callback URLs, reply texts of the
// SMSC links. Each routine replaces every occurrence of one placeholder inside
// the caller's buffer by a value, with the escaping that suits where the text
// goes.
//
// Common rules of all four (text, placeholder, value, buffer size):
//  - occurrences are replaced in text order; each search starts right after
//    the value inserted last, so text that a replacement inserted is never
//    searched again (a value holding its own placeholder is inserted once);
//  - the text never grows past size - 1 bytes plus its NUL: what does not fit
//    is cut, and an escape sequence is never split by the cut (after a value
//    that had to be cut the text ends);
//  - the work is done inside the caller's buffer, so no memory is needed and
//    no call can fail; a text that holds no occurrence is left byte for byte
//    as it was (a text without a NUL inside size is first ended at size - 1);
//  - the value must not lie inside the text buffer.
#pragma once

#include <cstddef>

// The value as it is. The placeholder is found with FindNoCase: without
// regard to case and, for a placeholder that begins with "@@", only where a
// placeholder opens (never in the text between two placeholders).
void ReplaceTagNoCase(char* text, const char* tag, const char* value, size_t size);

// The value percent-encoded for a URL: letters, digits and
// $ ' ( ) - . / : = @ [ ] ^ _ ` { | } ~ and 0x7F stay; every other byte
// (controls, space, ! " # % & * + , ; < > ? \ and all bytes from 0x80)
// becomes "%" and two upper-case hex digits. A space is "%20", never "+".
// Found like ReplaceTagNoCase.
void ReplaceTagURLEncoded(char* text, const char* tag, const char* value, size_t size);

// The value escaped in the caret style of a command line: bytes 0x01-0x1F
// become a space and & < > ^ | get a "^" in front. Found like
// ReplaceTagNoCase.
//
// The system never hands such a text to a shell: every outside program is
// started with an argument vector through the platform's process start
// (platform/process.h), so these escapes only keep the text of configured
// command templates as their writers expect it; they are no protection and
// need to be none.
void ReplaceTagCommandLine(char* text, const char* tag, const char* value, size_t size);

// The value escaped for HTML: " as &quot;, & as &amp;, < as &lt;, > as &gt;
// and ' as &#39; (so a value is safe inside a quoted attribute of either
// kind); bytes from 0x80 stay as they are.
//
// The placeholder is found case-sensitively in three spellings, tried in this
// order at every search: as given, in lower case, in upper case ("@@Sender@@"
// matches Sender, sender and SENDER, not sEnder).
//
// A width may follow the placeholder in the text: ":N" copies at most N
// characters of the value and pads a shorter value with spaces after it;
// ":-N" pads in front instead. An escaped character counts as one, and so
// does each UTF-8 character, so a value is never cut inside a character. The
// option characters are removed even when no digits follow (N = 0, no width);
// a colon followed by anything else loses the colon only.
void ReplaceTagHTML(char* text, const char* tag, const char* value, size_t size);
