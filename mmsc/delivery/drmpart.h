// The layout of a protected part (an OMA DRM message, ".dm"): a boundary
// line, the headers of the first inner part up to a blank line, its content
// up to the next boundary. When a rights object comes first, the content
// part after it is the one read. Pure: works on the file's bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct DrmPartLayout {
  std::string boundary;      // the first line that is not blank (250 characters at most)
  std::string content_type;  // the inner part's Content-type
  std::string location;      // its Content-location as written
  size_t content_start = 0;  // the inner content: offset and length in the file
  size_t content_length = 0;
};

// Reads the layout; lines longer than max_line characters are read in
// pieces of that length, as a line reader with that buffer would. Returns
// true when a boundary was found (the content then runs up to the next
// boundary without the CR LF in front of it, or to the end of the file).
bool ReadDrmPartLayout(std::string_view file, size_t max_line, DrmPartLayout* out);

// The inner location as a file name: its last path component, made safe
// for a path (never empty, never "." or "..").
std::string DrmLocationFileName(const std::string& location);
