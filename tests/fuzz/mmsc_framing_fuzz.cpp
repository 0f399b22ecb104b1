// Arbitrary bytes through the MMSC's reading rules of the HTTP reader
// (controls between requests passed over, broken chunk framing handed on)
// fed whole and at a split point, and through the two header readers.
// Checks that no byte past a message is taken, that the body cap holds,
// that a split feed reads the same messages as a whole one (up to a
// tolerated fault, whose body is what was held then), and that the header
// readers stay within their text and their output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "http/parser.h"
#include "mmsc/connections/httpheaders.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Read {
  std::vector<std::string> messages;  // "path body-size" per message
  bool fault = false;                 // ended at a tolerated fault
};

Read ReadAll(const uint8_t* data, size_t size, size_t split, const HttpLimits& limits) {
  Read out;
  HttpParser p(HttpParser::kRequest, limits);
  size_t at = 0;
  while (at < size) {
    size_t end = at < split ? split : size;
    size_t used = 0;
    HttpParseState state = p.Feed(reinterpret_cast<const char*>(data) + at, end - at, &used);
    Check(used <= end - at);
    at += used;
    if (state == HttpParseState::Complete) {
      const HttpMessage& m = p.Message();
      Check(m.Body.size() <= limits.MaxBodyBytes);
      Check(m.Head.size() <= limits.MaxHeaderBytes);
      if (m.FramingFault) {
        Check(m.ChunkFault != HttpChunkFault::None);
        out.fault = true;
        out.messages.push_back(m.Path + " fault");
        return out;
      }
      out.messages.push_back(m.Path + " " + std::to_string(m.Body.size()));
      p.Reset();
    } else if (state == HttpParseState::Failed) {
      out.messages.push_back("failed " + std::to_string(p.ErrorStatus()));
      return out;
    } else {
      Check(at == end);  // all of the piece was taken
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = data[0] % size;
  data += 1;
  size -= 1;
  HttpLimits limits;
  limits.MaxHeaderBytes = 256;
  limits.MaxBodyBytes = 300;
  limits.SkipLeadingControls = true;
  limits.TolerateBadChunks = true;
  Read whole = ReadAll(data, size, 0, limits);
  Read parts = ReadAll(data, size, split, limits);
  if (!whole.fault && !parts.fault) Check(whole.messages == parts.messages);

  // The header readers on the same bytes as a NUL-terminated message.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  char value[17];
  std::memset(value, 'x', sizeof value);
  uint32_t length = GetHeaderValue(text.c_str(), "Content-Type", value, 16);
  Check(length < 16 && value[length] == '\0' && value[16] == 'x');
  char* values[4] = {};
  uint32_t count = 0;
  ParseHeaderValueToArray(text.c_str(), "Accept", "P:", values, &count, 4);
  Check(count <= 4);
  for (uint32_t i = 0; i < count; ++i) {
    Check(std::strncmp(values[i], "P:", 2) == 0 && std::strlen(values[i]) <= 502);
    GWfree(values[i]);
  }
  return 0;
}
