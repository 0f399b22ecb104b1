// The HTTP client's readers of a header block's text: no sockets, so the
// decoders built on them can be fuzzed with the code they really run.
#include <cstring>

#include "common/text.h"
#include "http/httpclient.h"

uint32_t HttpHeaderLength(const char* buffer) {
  if (!buffer) return 0;
  for (const char* p = buffer; *p; ++p) {
    if (*p != '\n') continue;
    if (p[1] == '\n') return static_cast<uint32_t>(p + 2 - buffer);
    if (p[1] == '\r' && p[2] == '\n') return static_cast<uint32_t>(p + 3 - buffer);
  }
  return 0;
}

namespace {

// The value of the first header line starting with name, within the header
// block (or the whole text while the block is incomplete); null when absent.
const char* FindHeaderValue(const char* buffer, const char* name) {
  if (!buffer || !name || !*name) return nullptr;
  uint32_t limit = HttpHeaderLength(buffer);
  const char* end = limit ? buffer + limit : buffer + strlen(buffer);
  size_t name_len = strlen(name);
  for (const char* line = buffer; line < end;) {
    if (static_cast<size_t>(end - line) >= name_len && TextStartsWithNoCase(line, name)) {
      const char* v = line + name_len;
      while (*v == ' ' || *v == '\t') ++v;
      return v;
    }
    const char* lf = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    if (!lf) break;
    line = lf + 1;
  }
  return nullptr;
}

}  // namespace

void GetHttpHeaderField(const char* buffer, const char* name, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  const char* v = FindHeaderValue(buffer, name);
  if (!v) return;
  size_t n = 0;
  while (n + 1 < size && static_cast<unsigned char>(v[n]) >= 32 && v[n] != 127) {
    out[n] = v[n];
    ++n;
  }
  out[n] = 0;
}
