// The WBXML form of one piece of character data (an element's text, a CDATA
// section, an attribute value), as every XML-to-WBXML compiler writes it:
// XML entities resolved, $(name) variables as extension tokens for the phone
// to substitute, a rest of text equal to a string-table entry as a reference
// to it, everything else as inline strings in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/encoders/octets.h"

// WBXML global tokens.
constexpr uint8_t kWbxmlSwitchPage = 0x00;
constexpr uint8_t kWbxmlEnd = 0x01;
constexpr uint8_t kWbxmlEntity = 0x02;
constexpr uint8_t kWbxmlStrI = 0x03;
constexpr uint8_t kWbxmlExtI0 = 0x40;
constexpr uint8_t kWbxmlExtT0 = 0x80;
constexpr uint8_t kWbxmlStrT = 0x83;
constexpr uint8_t kWbxmlOpaque = 0xC3;
// Tag token flags.
constexpr uint8_t kWbxmlHasContent = 0x40;
constexpr uint8_t kWbxmlHasAttributes = 0x80;

// A document's string table: NUL-terminated entries end to end; an entry is
// named by the offset of its first octet.
struct WbxmlStringTable {
  const char* data = nullptr;
  uint32_t length = 0;
};

// Appends the WBXML form of text. The text is NUL-terminated and is changed
// in place while it is encoded (entities and "$$" fold into one character);
// the caller does not use it afterwards. In attribute mode entities become
// plain characters and a text equal to "MAXPTIME" (any case) is never a table
// reference. code_page names the text's code page when input_utf8 is false
// (0: the system's default, UTF-8). emit_utf8 must be true: the documents
// declare UTF-8, so text in any other form would be misread.
// Returns false when the output did not fit (out is then overflowed).
bool EncodeWbxmlString(const WbxmlStringTable& table, char* text, OctetWriter& out,
                       bool attribute_mode, unsigned code_page, bool input_utf8, bool emit_utf8);
inline bool EncodeWbxmlAttrValue(const WbxmlStringTable& table, char* text, OctetWriter& out,
                                 unsigned code_page, bool input_utf8, bool emit_utf8) {
  return EncodeWbxmlString(table, text, out, true, code_page, input_utf8, emit_utf8);
}
inline bool EncodeWbxmlContent(const WbxmlStringTable& table, char* text, OctetWriter& out,
                               unsigned code_page, bool input_utf8, bool emit_utf8) {
  return EncodeWbxmlString(table, text, out, false, code_page, input_utf8, emit_utf8);
}
