// Values written into the message pages (WML and XHTML): page tags such as
// "@@SUBJECT@@" replaced by values escaped for the page, with optional
// widths, and text written escaped into an open WML file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// How a value is written into a page.
enum class PageEscape : unsigned char {
  None,  // as it is (markup the generator built itself)
  Xml,   // & " ' < > as entities, characters from 128 as "&#N;" (WML pages)
  Html,  // & " ' < > as entities, characters from 128 as UTF-8 (XHTML pages)
};

// One tag and its value. With raw_sections (operator text only, never a
// value from a message) text between "[[[" and "]]]" passes unescaped, the
// markers written as "<" and ">" (nested by count).
struct PageTag {
  const char* tag;
  std::string_view value;
  PageEscape escape;
  bool raw_sections = false;
};

// The value in its page form: control characters other than tab, CR and LF
// become blanks (no page can hold them) and malformed UTF-8 becomes "-".
std::string EscapePageValue(std::string_view value, PageEscape escape);

// Copies text with every tag of the list replaced in one pass, so text that
// a value brings in is never searched again (a subject that reads
// "@@FROM@@" stays as it is). Each tag is found as given, in lower case or
// in upper case. After an Xml or Html tag a width may follow: ":N" cuts the
// value to N characters and pads a shorter one with blanks after it, ":-N"
// pads in front; the option is removed with the tag, and every character
// counts once whatever it expands to. The result is cut to limit bytes,
// never inside an escape or a character; after a value that had to be cut
// the text ends.
std::string FillPageTags(std::string_view text, std::span<const PageTag> tags, size_t limit);

// Replaces every occurrence of tag in buffer (NUL-terminated, capacity
// bytes with the NUL) by value escaped for XML, as FillPageTags does.
void ReplaceTagXML(char* buffer, const char* tag, const char* value, size_t capacity, bool raw_sections = false);

// Writes UTF-8 text to an open file escaped for XML, "$" doubled (WML reads
// "$" as a variable) and a tab written as a blank. Returns the bytes written.
size_t WriteXmlEscapedText(std::FILE* file, const char* text);
