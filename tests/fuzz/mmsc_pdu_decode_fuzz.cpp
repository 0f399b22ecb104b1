// Arbitrary octets as a stored MMS taken apart, with the parts kept in
// memory: the header and body walk and the SMIL reference rewrite. The input
// sits in a heap block of exactly its size, so the address checker sees any
// octet read past it. Every line written ends in CR LF and holds no other CR
// or LF, no line is blank, there is one part line per stored part, and every
// part name is a plain file name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mmsc/delivery/contenttypeextension.h"
#include "mmsc/delivery/mmsdecode.h"
#include "store/mmsfilenames.h"

// This target carries no debug log, no content-type table and no store: the
// file-name helpers below keep the contract of the store's own.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }
void GetContentTypeExtension(const char* content_type, char* out, size_t out_size) {
  std::snprintf(out, out_size, "%s", std::strncmp(content_type, "image/", 6) == 0 ? ".img" : "");
}
void MakeFileNameSafe(char* text) {
  for (char* p = text; *p; ++p)
    if (std::strchr("?*:/\\|", *p)) *p = '-';
}
void StripQuotes(char* text) {
  size_t n = std::strlen(text);
  while (n >= 2 && ((text[0] == '"' && text[n - 1] == '"') || (text[0] == '\'' && text[n - 1] == '\'') ||
                    (text[0] == '<' && text[n - 1] == '>'))) {
    std::memmove(text, text + 1, n - 2);
    n -= 2;
    text[n] = '\0';
  }
}

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

class Sink : public MmsPartSink {
 public:
  Sink(const uint8_t* start, size_t size) : start_(start), size_(size) {}
  bool StorePart(const std::string& wanted, const uint8_t* data, size_t length, std::string* stored) override {
    Check(length == 0 || (data >= start_ && length <= size_ && data - start_ <= static_cast<long>(size_ - length)));
    Check(!wanted.empty() && wanted[0] != '.' && wanted.size() <= kPartNameMax);
    for (char c : wanted) Check(c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 0x20);
    std::string name = wanted;
    for (int n = 1; files.count(name); ++n) name = std::to_string(n) + wanted;
    files[name] = std::string(reinterpret_cast<const char*>(data), length);
    *stored = name;
    return true;
  }
  std::map<std::string, std::string> files;

 private:
  const uint8_t* start_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  Sink sink(block.data(), block.size());
  std::string text;
  std::vector<CidMapping> mappings;
  const char* recipients[] = {"+441", "cc:+442"};
  MmsDecodeCaller caller{size % 2 ? "vasp" : nullptr, size % 3 ? "+449" : nullptr, size % 5 ? recipients : nullptr,
                         2};
  DecodeMMSMessage(block.data(), block.size(), caller, "msg", sink, &text, &mappings);
  size_t pos = 0, part_lines = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    Check(end != std::string::npos && end > pos);
    Check(text.find_first_of("\r\n", pos) == end);
    if (text.compare(pos, 27, "X-QorMMS-Content-Location: ") == 0) ++part_lines;
    pos = end + 2;
  }
  Check(part_lines == sink.files.size());
  Check(mappings.size() <= kMaxCidMappings);
  if (!sink.files.empty()) {
    std::string smil = sink.files.begin()->second;
    ReplaceSmilCidReferences(&smil, mappings);
  }
  return 0;
}
