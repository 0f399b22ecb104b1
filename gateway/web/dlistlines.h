// The text of distribution list and address book files and of the import
// text that fills them: pure functions over text, touching no file.
//
// A file holds one member per line: the member alone, or the member, " - "
// and the member's name. A line is known by its first word (the text up to
// its first blank), compared without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// ---- Import text ------------------------------------------------------------

// Longest member and name an import record keeps; the rest is dropped.
inline constexpr size_t kImportFieldMax = 100;

struct ImportRecord {
  std::string Member;  // cleaned as a phone number; may be empty
  std::string Name;    // may be empty
};

// The records of an import text (any bytes; a NUL counts as a control
// character). Each record: white space skipped; the member up to the first
// character at or below blank, "," or ";", cleaned as a phone number (a
// leading "+" kept, a ":" suffix cut, other non-digits removed); then blanks,
// one "-", "," or ";" if there is one, and blanks again; the name is the rest
// of the line up to a control character, without trailing blanks. Both keep
// their first kImportFieldMax characters.
std::vector<ImportRecord> ParseImportRecords(std::string_view text);

// The member alone, or member + " - " + name when the name is not empty.
std::string MemberLine(std::string_view member, std::string_view name);

// The text up to the first blank.
std::string_view FirstWord(std::string_view line);
// True when the line's first word equals the member's first word without
// regard to case (an empty member matches nothing).
bool LineHasMember(std::string_view line, std::string_view member);

// The lines of a file's text: a byte order mark at the start skipped, lines
// ended by CR LF, LF or CR; a last line without its end counts too.
std::vector<std::string> SplitListLines(std::string_view content);
