// File-system helpers shared by all three deliverables: existence tests and
// counts by name or pattern, copying the rest of an open file, skipping a
// UTF-8 byte-order mark, deleting a folder tree, and writing a one-line value
// with its line breaks escaped. File handles are descriptors.
//
// A pattern is a path whose last component holds "*" or "?"; it matches
// without regard to case, like every folder scan, and never matches names that
// start with "." (temporary files being written). A name without wildcards is
// looked up exactly as spelt.
#pragma once

#include <cstdint>

// 1 when the name, or at least one entry matching the pattern, exists (file
// or folder).
int FileExists(const char* name_or_pattern);
// 1 when the name (or the first entry matching the pattern) exists and is not
// a folder.
int IsFile(const char* name_or_pattern);
// The number of files matching the pattern; folders are not counted.
uint32_t CountFiles(const char* pattern);

// Copies from the current position of source to its end into target at its
// current position, then ends the target file there. The copy buffer is
// 32768 bytes, halved while memory is short down to 16. Returns 1 on success,
// 0 when no buffer could be had, a read failed, a write fell short or the
// target could not be ended.
int CopyOpenFileData(int source, int target);

// Skips the three bytes EF BB BF at the current position. Any other content
// (also a file too short to hold them) leaves the position where it was.
// Returns 1 when a mark was skipped.
int SkipUTF8BOM(int fd);

// Deletes the folder with its files and sub-folders. Folders whose names
// start with "." are left (and so every folder above them); symbolic links
// are deleted as links and never followed, so nothing outside the tree is
// touched, and a path that is itself a link is left alone. Failures are
// ignored: what cannot be deleted stays.
void DeleteDirectoryTree(const char* path);

// Writes the text with each CR as the two characters backslash and "r" and
// each LF as backslash and "n" (through WriteFileString, in pieces, so no
// memory is needed and the text is never written unescaped). Returns the
// bytes written, 0 on failure.
uint32_t WriteFileStringEscaped(int fd, const char* text);
