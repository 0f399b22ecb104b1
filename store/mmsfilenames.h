// File names for the parts of received MMS messages, which both programs
// store: a part's name comes from the message (its name parameter, Content-
// Location or Content-ID), so it is cleaned of quotes and of the characters
// a file name cannot hold, given an extension from its content type when it
// has none, and made unique within its folder.
#pragma once

#include <cstddef>

// The longest part file name kept (its extension included); a longer name is
// cut before its extension.
inline constexpr size_t kPartFileNameMax = 100;

// Writes the extension of a content type (with its dot) to out, or an empty
// text: ".jpg", ".gif", ".wbmp", ".txt" and ".smil" for image/jpeg,
// image/gif, image/vnd.wap.wbmp, text/plain and application/smil (any case),
// else the first extension that /etc/mime.types lists for the type. Any
// parameters after the media type (";charset=...") are ignored.
void ContentTypeToExtension(const char* content_type, char* out, size_t out_size);
// Reads the content-type table from another file instead of /etc/mime.types
// (tests); null goes back to the system's file. Takes effect at once.
void SetMimeTypesFileForTest(const char* path);

// 1 when the text holds none of '?', '*', ':', '/', '\' and '|'.
int IsFileNameSafe(const char* text);
// Replaces each of '?', '*', ':', '/', '\' and '|' by '-', in place.
void MakeFileNameSafe(char* text);
// Removes a surrounding pair of double quotes, single quotes or '<' and '>',
// again while the text has two characters or more and such a pair.
void StripQuotes(char* text);

// Makes path (a buffer of path_size) name nothing that exists: the number
// 1, 2, ... 100 goes before the file name's extension ("pic.gif" becomes
// "pic1.gif"; the extension is taken from the file name, never from a folder
// of the path), and when all hundred are taken, a number drawn from the
// store's unique ids ("pic-0000A1B2.gif") until a free name is found. Returns
// 1 with the new path, 0 (path unchanged) when no free name fits the buffer.
int MakeFileNameUnique(char* path, size_t path_size);

// The file name of a body part from what the message says of it, as
// ParseInboundMMS stores it: the name (name parameter or Content-Location)
// without quotes and without the folders in front of it; else the
// Content-ID, with the content type's extension when it has none; else
// "unk<part number>" and that extension. The result is safe for a path (no
// separators, no "." or "..", no control characters) and at most
// kPartFileNameMax characters, the extension kept. out_size must be more
// than kPartFileNameMax.
void MakePartFileName(const char* name, const char* content_id, const char* content_type,
                      unsigned part_number, char* out, size_t out_size);
