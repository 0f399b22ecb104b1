/*
 * Splits the bytes of a protected part into boundary, inner headers and content, with one position
 * that moves forward through the file. ReadDrmPartLayout takes the boundary from the first line
 * that is not blank, ReadHeaders stops behind the blank line, and FindBoundary then finds where
 * the content ends. Boundary and headers are both read through NextLine, so max_line applies to
 * both.
 */
#include "mmsc/delivery/drmpart.h"

#include "common/text.h"
#include "platform/files.h"

namespace {

constexpr size_t kBoundaryMax = 250;

// One line from pos (at most max_line characters; the CR LF or LF after it
// is passed over when the line ends there). Returns false at the end.
bool NextLine(std::string_view file, size_t* pos, size_t max_line, std::string* line) {
  if (*pos >= file.size()) return false;
  size_t start = *pos;
  size_t end = start;
  while (end < file.size() && file[end] != '\n' && end - start < max_line) ++end;
  size_t text_end = end;
  // With max_line 4, the line abcdef comes back as abcd and then ef, and the LF is passed over
  // with the second piece.
  if (end < file.size() && file[end] == '\n') {
    ++end;
    if (text_end > start && file[text_end - 1] == '\r') --text_end;
  }
  line->assign(file.substr(start, text_end - start));
  *pos = end;
  return true;
}

bool IsBlank(const std::string& line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r') return false;
  return true;
}

std::string AfterBlanks(const std::string& line, size_t from) {
  return std::string(SkipBlanks(line.c_str() + from));
}

// Header lines up to the first blank line (or the end).
void ReadHeaders(std::string_view file, size_t* pos, size_t max_line, DrmPartLayout* out) {
  std::string line;
  while (NextLine(file, pos, max_line, &line)) {
    if (IsBlank(line)) return;
    if (TextStartsWithNoCase(line.c_str(), "Content-type:"))
      out->content_type = AfterBlanks(line, 13);
    else if (TextStartsWithNoCase(line.c_str(), "Content-location:"))
      out->location = AfterBlanks(line, 17);
  }
}

// The next boundary from pos: its first character in either case, the rest
// exactly. npos when there is none.
size_t FindBoundary(std::string_view file, size_t pos, const std::string& boundary) {
  if (boundary.empty()) return std::string_view::npos;
  for (size_t i = pos; i + boundary.size() <= file.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(file[i])) != CharToLower(static_cast<unsigned char>(boundary[0])))
      continue;
    if (file.substr(i + 1, boundary.size() - 1) == std::string_view(boundary).substr(1)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool ReadDrmPartLayout(std::string_view file, size_t max_line, DrmPartLayout* out) {
  *out = DrmPartLayout();
  if (max_line == 0) return false;
  size_t pos = 0;
  std::string line;
  bool found = false;
  while (NextLine(file, &pos, max_line, &line)) {
    if (IsBlank(line)) continue;
    std::string boundary = line;
    while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) boundary.pop_back();
    // A longer boundary is later searched for by its first 250 characters.
    if (boundary.size() > kBoundaryMax) boundary.resize(kBoundaryMax);
    out->boundary = boundary;
    found = true;
    break;
  }
  if (!found) return false;
  ReadHeaders(file, &pos, max_line, out);
  if (TextStartsWithNoCase(out->content_type.c_str(), "application/vnd.oma.drm.rights+")) {
    // The rights object's body is skipped up to the next boundary. If there is none, that body
    // itself stays the content.
    size_t at = FindBoundary(file, pos, out->boundary);
    if (at != std::string_view::npos) {
      pos = at + out->boundary.size();
      if (pos < file.size() && file[pos] == '\r') ++pos;
      if (pos < file.size() && file[pos] == '\n') ++pos;
      // ReadHeaders sets only the headers it meets, so without clearing, a content part with no
      // location would keep the rights object's.
      out->content_type.clear();
      out->location.clear();
      ReadHeaders(file, &pos, max_line, out);
    }
  }
  out->content_start = pos;
  size_t next = FindBoundary(file, pos, out->boundary);
  size_t end = next == std::string_view::npos ? file.size() : next;
  if (next != std::string_view::npos) {
    // One line break in front of the boundary belongs to the boundary. The comparisons with pos
    // keep the length of an empty content at 0 instead of letting it wrap.
    if (end > pos && file[end - 1] == '\n') --end;
    if (end > pos && file[end - 1] == '\r') --end;
  }
  out->content_length = end - pos;
  return true;
}

std::string DrmLocationFileName(const std::string& location) {
  // Backslash and colon count as separators too: C:\dir\a.jpg gives a.jpg.
  size_t cut = location.find_last_of("/\\:");
  std::string last = cut == std::string::npos ? location : location.substr(cut + 1);
  char safe[256];
  MakePathSafeName(last.c_str(), safe, sizeof safe);
  std::string name = safe;
  while (!name.empty() && name[0] == '.') name[0] = '-';
  return name.empty() ? "-" : name;
}
