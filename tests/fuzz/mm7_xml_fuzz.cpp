// Any bytes as MM7 XML and as identifiers: the finder stays inside the
// length it is given and its content lies inside the text; the copied text
// always fits its buffer; escaping and unescaping round-trip for text that
// holds no escape of its own, and the forms never write past their buffer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "mmsc/connections/mm7xml.h"

namespace {
void Check(bool condition) {
  if (!condition) abort();
}
}  // namespace

// The text helpers write debug lines; the fuzz target has no log.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input on the heap, exactly its size, so a read past it is caught.
  std::vector<char> text(data, data + size);
  static const char* const kPaths[] = {"MessageID", "StatusCode", "Body/SubmitRsp/MessageID", "a/b", "Details",
                                       "Envelope/Body"};
  for (const char* path : kPaths) {
    for (int occurrence = 0; occurrence < 2; ++occurrence) {
      const char* content = nullptr;
      size_t length = 0;
      if (FindXmlElement(path, occurrence, text.data(), text.size(), &content, &length)) {
        Check(content >= text.data() && content + length <= text.data() + text.size());
      } else {
        Check(length == 0);
      }
    }
    for (bool strip : {false, true}) {
      char out[64];
      GetXmlElementText(path, strip, text.data(), text.size(), out, sizeof out);
      Check(strnlen(out, sizeof out) < sizeof out);
    }
  }
  // As a NUL-terminated text.
  std::string s(text.begin(), text.end());
  s = s.substr(0, strnlen(s.c_str(), s.size()));
  std::vector<char> work(s.size() + 1);
  memcpy(work.data(), s.c_str(), s.size() + 1);
  RemoveLineBreaks(work.data());
  Check(strpbrk(work.data(), "\r\n") == nullptr);

  std::vector<char> encoded(s.size() * 6 + 1);
  EncodeMM7Id(s.c_str(), encoded.data(), encoded.size());
  std::vector<char> decoded(encoded.size());
  DecodeMM7Id(encoded.data(), decoded.data(), decoded.size());
  if (s.find("-x") == std::string::npos) Check(s == decoded.data());
  char small[16];
  MM7IdToLocalId(s.c_str(), small, sizeof small);
  Check(strnlen(small, sizeof small) < sizeof small);
  LocalIdToMM7Id(s.c_str(), small, sizeof small);
  Check(strnlen(small, sizeof small) < sizeof small);
  return 0;
}
