/*
 * Walks the header text line by line in one pass, collecting the decoded subject and the parts
 * that pass the folder and file name checks. Lines that fail a check are skipped without ending
 * the walk, so one bad part does not hide the parts after it.
 */
#include "mmsc/delivery/pageheader.h"

#include <cstring>

#include "common/text.h"
#include "mmsc/delivery/charsetconvert.h"
#include "store/mmsheaderfile.h"

namespace {

bool StartsNoCase(const std::string& text, const char* prefix) {
  return TextStartsWithNoCase(text.c_str(), prefix) != 0;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  // The control character test comes first: strchr would otherwise find a NUL in its own
  // terminator.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?|", c)) return false;
  return true;
}

}  // namespace

void ReadPageHeader(std::string_view text, const std::string& part_folder_name, PageHeader* out) {
  *out = PageHeader();
  const std::string label = MmsHeaderFileLabel(MmsHeaderFileLine::ContentLocation);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A NUL ends what a line holds.
    line.resize(std::strlen(line.c_str()));
    if (StartsNoCase(line, "Subject:")) {
      std::string value = std::string(SkipBlanks(line.c_str() + 8)).substr(0, kPageSubjectMax);
      // The words are decoded in place, so the buffer gets room to grow: a 250-byte subject has
      // 1000 bytes plus kEncodedWordWorkSize.
      std::string work(value.size() * 4 + kEncodedWordWorkSize, '\0');
      std::memcpy(work.data(), value.data(), value.size());
      DecodeMimeHeaderWords(work.data(), work.size());
      // Assigned as a C string, which drops the zero padding of the buffer.
      out->subject = work.c_str();
      continue;
    }
    if (!StartsNoCase(line, label.c_str())) continue;
    std::string value = SkipBlanks(line.c_str() + label.size());
    size_t semicolon = value.find(';');
    if (semicolon == std::string::npos) continue;
    std::string location = value.substr(0, semicolon);
    // Split at the first separator; a deeper path such as "box/a/b.jpg" leaves "a/b.jpg", which
    // IsPlainFileName then refuses.
    size_t sep = location.find_first_of("/\\");
    if (sep == std::string::npos) continue;
    std::string file = location.substr(sep + 1);
    while (!file.empty() && (file.back() == ' ' || file.back() == '\t')) file.pop_back();
    if (location.substr(0, sep) != part_folder_name || !IsPlainFileName(file)) continue;
    out->parts.push_back(PagePart{file, SkipBlanks(value.c_str() + semicolon + 1)});
  }
}
