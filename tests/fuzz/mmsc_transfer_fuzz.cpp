// Any octets through the quoted-printable decoders and the three section
// readers (over a memory file holding them), and through the encoders:
// quoted-printable decodes back to the octets with CR LF line ends, base64
// lines decode back to the octets, and no line passes 76 characters.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/base64.h"
#include "mmsc/delivery/transferencoding.h"

// This target has no debug log, heap accounting or platform layer: plain
// stand-ins for what the routines call.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }
void* GWmalloc(size_t size) { return std::malloc(size); }
int GWfree(void* block) {
  std::free(block);
  return 1;
}
int ReadFileWithRetry(int fd, void* buffer, uint32_t count, uint32_t* transferred) {
  ssize_t n = read(fd, buffer, count);
  *transferred = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n >= 0;
}
int WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len) {
    ssize_t n = write(fd, p, len);
    if (n <= 0) return 0;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 1;
}

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string CrlfLineEnds(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

void CheckLines(const char* text, size_t length) {
  size_t column = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') {
      Check(i + 1 < length && text[i + 1] == '\n');
      ++i;
      column = 0;
      continue;
    }
    Check(text[i] != '\n');
    Check(++column <= 76);
  }
}

int MemoryFile(const std::string& contents) {
  int fd = memfd_create("section", 0);
  Check(fd >= 0);
  Check(write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string octets(reinterpret_cast<const char*>(data + 1), size - 1);

  // Decoders over any text.
  {
    std::vector<char> out(1 + mode % 64 + (mode & 64 ? octets.size() : 0));
    size_t n = QuotedPrintableDecodeBuffer(octets.data(), octets.size(), out.data(), out.size());
    Check(n < out.size() && out[n] == '\0');
    std::string text = octets.c_str();
    size_t before = text.size();
    Check(QuotedPrintableDecodeInPlace(text.data()) <= before);
  }

  // The section readers over a memory file; the boundary, when they stop at
  // one, is the next line.
  {
    const char* boundary = mode & 1 ? "--b" : "";
    for (int kind = 0; kind < 3; ++kind) {
      int in = MemoryFile(octets);
      int out = memfd_create("out", 0);
      Check(out >= 0);
      int result = kind == 0 ? Base64DecodeFileSection(in, out, boundary)
                   : kind == 1 ? QuotedPrintableDecodeFileSection(in, out, boundary)
                               : CopyFileSection(in, out, boundary);
      Check(result == 0 || result == 1);
      off_t at = lseek(in, 0, SEEK_CUR);
      Check(at >= 0 && static_cast<size_t>(at) <= octets.size());
      close(in);
      close(out);
    }
  }

  // Encoders: what they write reads back.
  {
    std::vector<char> qp(octets.size() * 6 + 16);
    std::memcpy(qp.data(), octets.data(), octets.size());
    size_t n = QuotedPrintableEncodeInPlace(qp.data(), octets.size(), qp.size());
    CheckLines(qp.data(), n);
    qp[n] = '\0';
    size_t m = QuotedPrintableDecodeInPlace(qp.data());
    Check(std::string(qp.data(), m) == CrlfLineEnds(octets));

    std::vector<char> b64(octets.size() * 2 + 16);
    n = Base64EncodeLines(octets.data(), octets.size(), b64.data(), b64.size());
    CheckLines(b64.data(), n);
    std::vector<char> back(octets.size() + 1);
    size_t decoded = 0;
    Base64DecodeBuffer(b64.data(), n, back.data(), back.size(), &decoded);
    Check(decoded == octets.size() && std::memcmp(back.data(), octets.data(), decoded) == 0);

    int encoding = ChooseTransferEncoding(octets.data(), octets.size(), mode & 2, mode & 4);
    Check(encoding >= 0 && encoding <= 2);
  }
  return 0;
}
