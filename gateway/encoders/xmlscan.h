// A small, forgiving XML tag scanner: it walks a NUL-terminated text and
// copies tag names, attribute names and attribute values out, without
// validating anything. The gateway reads PAP push control documents with it
// and the MMSC the MM7 requests and answers it handles.
#pragma once

#include <cstddef>

// Caller buffers: a tag name holds 100 characters, an attribute name or
// value 8192, each with its NUL.
inline constexpr size_t kXmlTagNameSize = 101;
inline constexpr size_t kXmlAttributeSize = 8193;

// The position of the next tag's name after pos (just after its "<" and any
// blanks), or null when there is none. The name goes to name
// (kXmlTagNameSize; empty when null is returned): a closing tag's name keeps
// its leading "/", a CDATA section is a tag named "![CDATA[", declarations
// and comments ("<!...>", nested brackets included) are skipped whole.
// Called with a position at "![CDATA[" it first skips to the next "]]>".
const char* FindNextXmlTag(const char* pos, char* name);

// The n-th attribute (from 1) of the tag whose name starts at tag (a result
// of FindNextXmlTag): true when there is one with a non-empty name. name and
// value (kXmlAttributeSize each) receive the name and the unquoted value (an
// empty value for an attribute without "="). n = 0 and a CDATA section give
// false.
bool GetXmlAttribute(const char* tag, int n, char* name, char* value);
