// The files behind the distribution list and address book pages: the list
// files <name>.TXT and the address book ADDRESS.LST of one lists folder
// (gateway/core/addresses.h says which folder; their text is in
// gateway/web/dlistlines.h), and the lock that keeps the edits of one folder
// apart.
//
// Both kinds of file hold one member per line, each line ended with CR LF:
// the member alone, or the member, " - " and the member's name. A line is
// known by its first word (the text up to its first blank), compared without
// regard to case. A UTF-8 byte order mark at the start of a file is skipped
// whenever it is read; files written here carry none.
//
// A file is never edited in place: it is read, changed in memory and
// published whole under its name (temporary file, then rename), so a reader
// (a send expanding the list) sees the old file or the new one, never a part,
// and a shorter file leaves no old bytes behind. Edits hold the folder's lock
// from the read to the rename, so two requests that change the same folder
// at once, in this process or another, both keep their change.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gateway/web/dlistlines.h"

// ---- Files of a lists folder ------------------------------------------------

// Listings hold at most this many entries.
inline constexpr size_t kListingMax = 100000;

// An exclusive lock on a lists folder, held from construction to
// destruction. The folder must exist.
class ListFolderLock {
 public:
  explicit ListFolderLock(const std::string& folder);
  ~ListFolderLock();
  ListFolderLock(const ListFolderLock&) = delete;
  ListFolderLock& operator=(const ListFolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The path of the file of that name in the folder (folder ends with "/"):
// its real name when one matches without regard to case, else the name as
// given.
std::string ListFilePath(const std::string& folder, const std::string& file_name);

// Reads the lines of a file (found without regard to case). Returns false
// when there is no such file (a folder of that name is no file).
bool ReadListFile(const std::string& folder, const std::string& file_name, std::vector<std::string>* lines);

// Publishes the lines as the file's whole content, each line with CR LF
// (an empty vector gives an empty file). Returns false on a file error.
bool WriteListFile(const std::string& folder, const std::string& file_name, const std::vector<std::string>& lines);

// Deletes the file (found without regard to case). Returns true when a file
// was deleted.
bool DeleteListFile(const std::string& folder, const std::string& file_name);

// The lists of the folder: its "*.TXT" files (not folders), names without
// the extension, sorted without regard to case, at most kListingMax.
std::vector<std::string> ListDistributionLists(const std::string& folder);
