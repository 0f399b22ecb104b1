// Arbitrary text as the header file the message pages read, and as a page
// template with the page tags filled in: every part named lies inside the
// part folder, and a filled page stays within its limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/delivery/drmpart.h"
#include "mmsc/delivery/pageheader.h"
#include "mmsc/delivery/pagetext.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  PageHeader header;
  ReadPageHeader(text, "msg", &header);
  for (const PagePart& part : header.parts) {
    Check(!part.file.empty() && part.file[0] != '.');
    Check(part.file.find_first_of("/\\") == std::string::npos);
  }
  const std::string half = text.substr(0, size / 2);
  const PageTag tags[] = {{"@@SUBJECT@@", header.subject, PageEscape::Xml},
                          {"@@FROM@@", half, PageEscape::Html},
                          {"@@TEXT@@", text, PageEscape::Xml, true},
                          {"@@CONTENTLINK@@", "<a/>", PageEscape::None}};
  size_t limit = 64 + size % 512;
  std::string page = FillPageTags(text, tags, limit);
  Check(page.size() <= limit);
  return 0;
}
