/*
 * Splits import text into records and file text into lines, builds member lines and compares them
 * by first word. An import record becomes a file line through MemberLine, and LineHasMember finds
 * it again by its member.
 */
#include "gateway/web/dlistlines.h"

#include <algorithm>

#include "common/text.h"
#include "store/addresses.h"

namespace {

// The cast keeps UTF-8 bytes from 0x80 up from counting as negative and so as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < ' '; }
bool IsWhite(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) != CharToLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// "+15550100, Ann Lee" gives the member "+15550100" and the name "Ann Lee". Each pass takes at
// least one character, if only a separator, so the loop ends.
std::vector<ImportRecord> ParseImportRecords(std::string_view text) {
  std::vector<ImportRecord> records;
  size_t p = 0;
  const size_t n = text.size();
  for (;;) {
    while (p < n && IsWhite(text[p])) ++p;
    if (p >= n) break;
    ImportRecord record;
    size_t start = p;
    while (p < n && !IsWhite(text[p]) && text[p] != ',' && text[p] != ';') ++p;
    char member[kImportFieldMax + 1];
    CopyBoundedN(member, text.data() + start, std::min(p - start, kImportFieldMax), sizeof member);
    CleanPhoneNumber(member, nullptr, 0);
    record.Member = member;
    while (p < n && text[p] == ' ') ++p;
    if (p < n && (text[p] == '-' || text[p] == ',' || text[p] == ';')) ++p;
    while (p < n && text[p] == ' ') ++p;
    start = p;
    while (p < n && !IsControl(text[p])) ++p;
    // The name is cut to its limit first and trimmed after, so a blank at the cut goes too.
    std::string_view name = text.substr(start, std::min(p - start, kImportFieldMax));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    record.Name = name;
    records.push_back(std::move(record));
  }
  return records;
}

std::string MemberLine(std::string_view member, std::string_view name) {
  std::string line(member);
  if (!name.empty()) {
    line += " - ";
    line += name;
  }
  return line;
}

std::string_view FirstWord(std::string_view line) { return line.substr(0, line.find(' ')); }

bool LineHasMember(std::string_view line, std::string_view member) {
  std::string_view word = FirstWord(member);
  // The check for an empty word matters because a line that starts with a blank has an empty first
  // word as well.
  return !word.empty() && EqualsNoCase(FirstWord(line), word);
}

std::vector<std::string> SplitListLines(std::string_view content) {
  std::vector<std::string> lines;
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.emplace_back(content.substr(pos));
      break;
    }
    // Empty lines are kept as empty strings, but a line end at the very end of the text adds none.
    lines.emplace_back(content.substr(pos, end - pos));
    pos = end + 1;
    if (content[end] == '\r' && pos < content.size() && content[pos] == '\n') ++pos;
  }
  return lines;
}
