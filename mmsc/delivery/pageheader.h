// What the message pages take from a stored message's header file: its
// subject and, in order, the parts its "X-QorMMS-Content-Location:" lines
// name inside the header file's own part folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The longest subject taken, before its encoded words are decoded.
inline constexpr size_t kPageSubjectMax = 250;

struct PagePart {
  std::string file;          // a plain file name inside the part folder
  std::string content_type;  // the type and its parameters as written
};

struct PageHeader {
  std::string subject;  // decoded to UTF-8; empty when the file has none
  std::vector<PagePart> parts;
};

// Reads the header file's text. "Subject:" lines (any case; the last one
// counts) give the subject, its encoded words decoded. A part line (its
// label at the start of a line, any case) is split at its first ";" (a line
// without one is skipped); its location must be the part folder's own name,
// "/" or "\", and a plain file name (no separator, no control character,
// not starting with "."), else the part is skipped.
void ReadPageHeader(std::string_view text, const std::string& part_folder_name, PageHeader* out);
