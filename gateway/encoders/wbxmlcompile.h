// The XML-to-WBXML compilers: one forgiving single-pass scanner over the
// XML text (no schema, no tree) run by eleven document kinds, which differ
// in their root element, header, tag table, attributes and a few rules of
// their own.
//
// Every compiler has one signature: the NUL-terminated XML text (left
// unchanged), the output buffer and its capacity, the output length (out),
// whether the text is known to be UTF-8, emit UTF-8 (every caller passes
// true), a base address (unused) and the document's code page (out: -1 for
// UTF-8 input, else the declared code page, 0 when none; may be null). The
// result is the WBXML length, also stored in *out_length; 0, with nothing
// written, when the root element is missing, when the document would not fit
// the capacity, or when the document kind refuses a value.
//
// Unbalanced documents are repaired: every element still open is closed with
// its END, and each repair is a debug-log line under the compiler's name:
// "Closing incomplete tag -- %s (did not expect %s)" for an element closed
// by an end tag of an enclosing one, "Closing incomplete tag -- %s" for an
// element open at the end of the text.
#pragma once

#include <cstddef>
#include <cstdint>

using WbxmlCompiler = uint32_t (*)(const char* xml, uint8_t* out, uint32_t capacity,
                                   uint32_t* out_length, bool input_utf8, bool emit_utf8,
                                   const char* base_url, int* code_page);

#define WBXML_COMPILER(name)                                                                  \
  uint32_t name(const char* xml, uint8_t* out, uint32_t capacity, uint32_t* out_length,      \
                bool input_utf8, bool emit_utf8, const char* base_url, int* code_page)
// OTA settings (CHARACTERISTIC-LIST).
WBXML_COMPILER(OTACompile);
// OTA data-synchronisation settings (SyncSettings).
WBXML_COMPILER(OTASyncMLCompile);
// Wireless-village settings (WVSettings).
WBXML_COMPILER(OTAWVCompile);
// Service indication (si), service loading (sl), cache operation (co).
WBXML_COMPILER(PushSICompile);
WBXML_COMPILER(PushSLCompile);
WBXML_COMPILER(PushCOCompile);
// DRM rights objects (o-ex:rights) and ROAP triggers (roap:roapTrigger).
WBXML_COMPILER(OMADRMCompile);
WBXML_COMPILER(OMAROAPCompile);
// E-mail notification (emn).
WBXML_COMPILER(OMAEMNCompile);
// Push-to-talk provisioning (characteristic).
WBXML_COMPILER(NokiaPoCCompile);
// SyncML 1.1 messages.
WBXML_COMPILER(SyncMLCompile);
#undef WBXML_COMPILER

// Reads an attribute value after the "=" at eq: blanks and control
// characters after it are skipped; a quoted value runs to its matching quote
// (which is passed), an unquoted one to a quote, ">", "/" or the end. At most
// max - 1 characters are kept in out (NUL-terminated; max >= 1). Returns the
// position after the value.
const char* ReadXmlAttrValue(const char* eq, char* out, size_t max);

// Removes every non-digit from the text in place and packs the digits two
// per octet (first digit in the high nibble, an odd last digit with a low
// nibble of 0) at the start of the text; trailing zero octets are dropped,
// but never the first. Returns the number of octets (0 without digits).
// "2002-12-31T00:00:00Z" packs to 20 02 12 31.
size_t PackDateTimeDigits(char* text);
