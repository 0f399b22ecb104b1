#include "mmsc/delivery/transferencoding.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/base64.h"
#include "common/filelines.h"
#include "common/heap.h"
#include "common/text.h"
#include "platform/files.h"

namespace {

// RFC 2045's longest encoded line, without its CR LF.
constexpr size_t kMaxEncodedLine = 76;
// Octets per base64 line: 19 groups of four characters.
constexpr size_t kBase64LineOctets = 57;
// Lines the section readers take at once (ReadFileLine's own limit); a
// longer line comes in pieces.
constexpr uint32_t kSectionLineSize = 4096;
// Base64 lines are read in smaller pieces: a group split between two pieces
// is joined, so nothing is lost.
constexpr uint32_t kBase64LineSize = 251;

bool IsLineBreak(uint8_t c) { return c == '\r' || c == '\n'; }

bool IsHexDigit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Quoted-printable of data into out (capacity at least 6 * length + 16).
// Returns the characters written (no NUL).
size_t EncodeQuotedPrintable(const uint8_t* data, size_t length, bool escape_leading_dot, char* out) {
  size_t o = 0, column = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = data[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < length && data[i + 1] == '\n') ++i;
      out[o++] = '\r';
      out[o++] = '\n';
      column = 0;
      continue;
    }
    bool line_ends_after = i + 1 == length || IsLineBreak(data[i + 1]);
    bool literal = c == 27 || (c >= 32 && c <= 126 && c != '=');
    // A blank that would end a line is lost by mail transports: write it
    // encoded.
    if (c == ' ' && line_ends_after) literal = false;
    size_t width = literal ? 1 : 3;
    // Room for this character, and for the "=" of a soft break after it
    // unless the line ends here anyway.
    if (column + width > kMaxEncodedLine || (!line_ends_after && column + width > kMaxEncodedLine - 1)) {
      out[o++] = '=';
      out[o++] = '\r';
      out[o++] = '\n';
      column = 0;
    }
    // A "." first on a line would end an SMTP mail or be taken away.
    if (c == '.' && column == 0 && escape_leading_dot) literal = false, width = 3;
    if (literal) {
      out[o++] = static_cast<char>(c);
    } else {
      out[o++] = '=';
      out[o++] = HexDigitChar(c >> 4);
      out[o++] = HexDigitChar(c & 0x0F);
    }
    column += width;
  }
  return o;
}

// The work buffer of the encoders, null when the size would overflow or no
// memory is left.
char* WorkBuffer(size_t length, size_t factor) {
  if (length > (SIZE_MAX - 16) / factor) return nullptr;
  return static_cast<char*>(GWmalloc(length * factor + 16));
}

size_t Base64TextLength(size_t length) {
  return (length + 2) / 3 * 4 + length / kBase64LineOctets * 2;
}

void WriteText(int fd, const char* text, size_t length) {
  if (length) WriteAll(fd, text, length);
}

// The position of a descriptor, -1 when it has none.
int64_t CurrentPosition(int fd) { return static_cast<int64_t>(lseek(fd, 0, SEEK_CUR)); }

// Reads one line of the section into line; false at the end of the input or
// at a boundary line (the input then stands at that line's start, and
// *at_boundary is set).
bool ReadSectionLine(int in, char* line, uint32_t size, const char* boundary, bool* at_boundary) {
  *at_boundary = false;
  int64_t start = CurrentPosition(in);
  if (!ReadFileLine(in, line, size)) return false;
  if (boundary && boundary[0] && IsMimeBoundaryLine(line, boundary)) {
    if (start >= 0) lseek(in, static_cast<off_t>(start), SEEK_SET);
    *at_boundary = true;
    return false;
  }
  return true;
}

}  // namespace

int ChooseTransferEncoding(const void* data, size_t length, bool mm7, bool mm7_quoted_printable_ok) {
  const uint8_t* d = static_cast<const uint8_t*>(data);
  int problems = 0;
  size_t column = 0;  // characters on the line so far
  auto at_least_one = [&problems] {
    if (problems < 1) problems = 1;
  };
  for (size_t i = 0; i < length && problems < 20; ++i) {
    uint8_t c = d[i];
    if (c == '\r' && i + 1 < length && d[i + 1] == '\n') {
      ++i;
      column = 0;
      continue;
    }
    if (c == '\r' || c == '\n') {
      at_least_one();
      column = 0;
      continue;
    }
    if (c == '.' && column == 0) return kTransferEncodingBase64;
    if (c == 0) return kTransferEncodingBase64;
    ++column;
    if (c == '\t') {
      at_least_one();
    } else if (c < 32 || c > 127) {
      ++problems;
    } else if (column > 80) {
      at_least_one();
    }
  }
  if (problems == 0) return kTransferEncodingNone;
  if (problems >= 20) return kTransferEncodingBase64;
  if (mm7 && !mm7_quoted_printable_ok) return kTransferEncodingNone;
  return kTransferEncodingQuotedPrintable;
}

void QuotedPrintableEncodeToFile(const void* data, size_t length, int fd) {
  char* work = WorkBuffer(length, 6);
  if (!work) return;
  size_t n = EncodeQuotedPrintable(static_cast<const uint8_t*>(data), length, true, work);
  WriteText(fd, work, n);
  GWfree(work);
}

size_t QuotedPrintableEncodeInPlace(char* buffer, size_t length, size_t buffer_size) {
  if (!buffer || buffer_size == 0) return 0;
  char* work = WorkBuffer(length, 6);
  if (!work) return length < buffer_size ? length : buffer_size - 1;
  size_t n = EncodeQuotedPrintable(reinterpret_cast<const uint8_t*>(buffer), length, false, work);
  if (n > buffer_size - 1) {
    // Cut before an escape or a line end that would not fit whole.
    n = buffer_size - 1;
    if (n >= 1 && (work[n - 1] == '=' || work[n - 1] == '\r')) n -= 1;
    else if (n >= 2 && work[n - 2] == '=') n -= 2;
  }
  std::memcpy(buffer, work, n);
  buffer[n] = '\0';
  GWfree(work);
  return n;
}

size_t BreakLinesAfterTags(char* buffer, size_t length, size_t buffer_size) {
  if (!buffer || buffer_size == 0) return 0;
  std::string text;
  text.reserve(length + length / 8 + 16);
  for (size_t i = 0; i < length; ++i) {
    text += buffer[i];
    if (buffer[i] != '>') continue;
    if (i + 1 < length && buffer[i + 1] == '\r') ++i;
    text += '\r';
    if (i + 1 < length && buffer[i + 1] == '\n') ++i;
    text += '\n';
  }
  size_t n = text.size() < buffer_size ? text.size() : buffer_size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

size_t Base64EncodeLines(const void* data, size_t length, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  const uint8_t* d = static_cast<const uint8_t*>(data);
  size_t written = 0;
  for (size_t offset = 0; offset < length; offset += kBase64LineOctets) {
    size_t n = length - offset < kBase64LineOctets ? length - offset : kBase64LineOctets;
    // Base64EncodeBuffer cuts at a whole group when the rest does not fit.
    size_t chars = Base64EncodeBuffer(d + offset, out + written, n, out_size - written);
    written += chars;
    if (chars < (n + 2) / 3 * 4) break;
    if (n == kBase64LineOctets) {
      if (written + 3 > out_size) break;
      out[written++] = '\r';
      out[written++] = '\n';
      out[written] = '\0';
    }
  }
  return written;
}

void Base64EncodeToFile(const void* data, size_t length, int fd) {
  if (length > (SIZE_MAX - 16) / 2) return;
  size_t size = Base64TextLength(length) + 1;
  char* work = static_cast<char*>(GWmalloc(size));
  if (!work) return;
  size_t n = Base64EncodeLines(data, length, work, size);
  WriteText(fd, work, n);
  GWfree(work);
}

size_t QuotedPrintableDecodeInPlace(char* text) {
  if (!text) return 0;
  size_t i = 0, o = 0;
  while (text[i]) {
    if (text[i] == '=') {
      if (IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
        text[o++] = static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
        i += 3;
        continue;
      }
      if (text[i + 1] == '\r' && text[i + 2] == '\n') {
        i += 3;
        continue;
      }
      if (text[i + 1] == '\r' || text[i + 1] == '\n') {
        i += 2;
        continue;
      }
    }
    text[o++] = text[i++];
  }
  text[o] = '\0';
  return o;
}

size_t QuotedPrintableDecodeBuffer(const char* data, size_t length, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  size_t o = 0;
  if (data) {
    // The input ends at length or at its first NUL.
    const void* nul = std::memchr(data, 0, length);
    if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - data);
  } else {
    length = 0;
  }
  auto at = [&](size_t k) -> char { return k < length ? data[k] : '\0'; };
  size_t i = 0;
  while (i < length && o + 1 < out_size) {
    if (data[i] != '=') {
      out[o++] = data[i++];
      continue;
    }
    if (IsHexDigit(at(i + 1)) && IsHexDigit(at(i + 2))) {
      out[o++] = static_cast<char>(HexDigitValue(at(i + 1)) * 16 + HexDigitValue(at(i + 2)));
      i += 3;
    } else if (at(i + 1) == '\r' && at(i + 2) == '\n') {
      i += 3;
    } else if (at(i + 1) == '\r' || at(i + 1) == '\n') {
      i += 2;
    } else {
      // A stray "=" is dropped; the character after it stays.
      ++i;
    }
  }
  out[o] = '\0';
  return o;
}

int IsMimeBoundaryLine(const char* line, const char* boundary) {
  if (!line || !boundary || !boundary[0]) return 0;
  if (!TextStartsWithNoCase(line, boundary)) return 0;
  const char* rest = line + std::strlen(boundary);
  if (rest[0] == '-' && rest[1] == '-') rest += 2;
  for (; *rest; ++rest)
    if (*rest != ' ' && *rest != '\t') return 0;
  return 1;
}

int IsMimeEndBoundaryLine(const char* line, const char* boundary) {
  if (!line || !boundary || !boundary[0]) return 0;
  if (!TextStartsWithNoCase(line, boundary)) return 0;
  const char* rest = line + std::strlen(boundary);
  return rest[0] == '-' && rest[1] == '-';
}

int Base64DecodeFileSection(int in, int out, const char* boundary) {
  char line[kBase64LineSize];
  std::string carry;  // characters of a group begun on an earlier line
  bool at_boundary = false;
  while (ReadSectionLine(in, line, sizeof line, boundary, &at_boundary)) {
    if (!line[0]) continue;
    // Characters outside the alphabet (blanks, stray marks) are no part of
    // the data; "=" is kept as padding.
    for (const char* c = line; *c; ++c)
      if (*c == '=' || Base64LookupValue(static_cast<unsigned char>(*c)) != 255) carry += *c;
    uint8_t octets[kBase64LineSize];
    size_t n = 0, i = 0;
    for (; i + 4 <= carry.size(); i += 4) {
      uint8_t v[4];
      for (int k = 0; k < 4; ++k) v[k] = Base64LookupValue(static_cast<unsigned char>(carry[i + k]));
      if (v[0] == 255 || v[1] == 255) continue;
      octets[n++] = static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4));
      if (v[2] == 255) continue;
      octets[n++] = static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2));
      if (v[3] == 255) continue;
      octets[n++] = static_cast<uint8_t>((v[2] << 6) | v[3]);
    }
    carry.erase(0, i);
    WriteText(out, reinterpret_cast<const char*>(octets), n);
  }
  return at_boundary ? 0 : 1;
}

int QuotedPrintableDecodeFileSection(int in, int out, const char* boundary) {
  char line[kSectionLineSize + 2];
  bool at_boundary = false;
  while (ReadSectionLine(in, line, kSectionLineSize, boundary, &at_boundary)) {
    char* text = line;
    if (text[0] == '.' && text[1] == '.') ++text;
    size_t length = std::strlen(text);
    if (length && text[length - 1] == '=') {
      text[length - 1] = '\0';
    } else {
      text[length] = '\r';
      text[length + 1] = '\n';
      text[length + 2] = '\0';
    }
    size_t n = QuotedPrintableDecodeInPlace(text);
    WriteText(out, text, n);
  }
  return 0;
}

int CopyFileSection(int in, int out, const char* boundary) {
  char line[kSectionLineSize + 2];
  bool at_boundary = false;
  while (ReadSectionLine(in, line, kSectionLineSize, boundary, &at_boundary)) {
    size_t length = std::strlen(line);
    line[length] = '\r';
    line[length + 1] = '\n';
    WriteText(out, line, length + 2);
  }
  return 0;
}
