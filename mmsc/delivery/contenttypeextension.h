// The file extension under which the MMSC stores a part of a content type.
#pragma once

#include <cstddef>

// The file extension of a content type, with its dot, compared without regard
// to case, first match wins: the five built-in types, then the type's value
// in [MMS Content Types] of MMSCTYPE.INI in the program folder (at most 49
// characters), then the system's media-types table; otherwise empty.
// MMSCTYPE.INI is read once into a snapshot that is replaced when the file
// changes (looked at no more often than every 15 seconds), never on each call.
void GetContentTypeExtension(const char* content_type, char* out, size_t out_size);
// True when [MMS Content Types] of MMSCTYPE.INI gives the type (compared
// without regard to case) a non-empty value.
bool HasMmsContentTypeExtension(const char* content_type);
// Points the MMSCTYPE.INI lookup at another folder (ending with "/") and
// reads the file there now; an empty or null folder goes back to the program
// folder. For tests.
void SetMmsContentTypesFolder(const char* folder);
