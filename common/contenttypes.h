// The content type of a file from its extension, as both programs' sites and
// the MMSC's message retrieval name the files they send.
#pragma once

#include <cstddef>

// The content type for an extension (".gif", "gif") or a file name: a text
// holding "/" is already a content type and is copied. Otherwise, with a "."
// put in front where there is none, without regard to case: the built-in
// types first, then the key of the extension in [Extensions] of MMSCTYPE.INI
// in the program folder (at most 149 characters), then the system's
// media-types table (/etc/mime.types), else "application/" and the
// extension without its dot. out holds out_size bytes.
void GetContentTypeForExtension(const char* text, char* out, size_t out_size);
// The same with MMSCTYPE.INI looked for in folder (ending with "/").
void GetContentTypeForExtensionIn(const char* folder, const char* text, char* out, size_t out_size);

// The other way round, from the system's media-types table alone: the first
// extension listed for the content type (compared without regard to case),
// with its dot, in lower case. Returns 1 when there is one; else 0 with an
// empty out.
int GetSystemExtensionForContentType(const char* type, char* out, size_t out_size);
