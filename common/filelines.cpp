#include "common/filelines.h"

#include <unistd.h>

#include <cstring>

#include "common/debuglog.h"

namespace {

// A line is looked at in chunks of at most this many bytes (one less than
// the largest buffer, which keeps room for the NUL).
constexpr uint32_t kMaxLineBuffer = 4096;

}  // namespace

int ReadFileLine(int fd, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (size < 2) return 0;
  off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0) return 0;

  char chunk[kMaxLineBuffer];
  uint32_t limit = (size < kMaxLineBuffer ? size : kMaxLineBuffer) - 1;
  uint32_t got = 0;
  if (!ReadFileWithRetry(fd, chunk, limit, &got) || got == 0) return 0;

  uint32_t line_end = got;  // the line is chunk[0, line_end)
  uint32_t consumed = got;
  bool ended = false;
  for (uint32_t i = 0; i < got; ++i) {
    if (chunk[i] == '\n') {
      line_end = i;
      consumed = i + 1;
      ended = true;
      break;
    }
    if (chunk[i] != '\r') continue;
    if (i + 1 < got && chunk[i + 1] == '\r') {
      // CR CR: the first is a blank, the second is looked at next.
      chunk[i] = ' ';
      continue;
    }
    uint32_t after = 1;
    if (i + 1 < got && chunk[i + 1] == '\n') {
      after = 2;
    } else if (i + 1 == got && got == limit) {
      // The CR is the last byte looked at: an LF right behind it in the file
      // belongs to this line end, not to an empty line of its own.
      char next = 0;
      if (pread(fd, &next, 1, start + got) == 1 && next == '\n') after = 2;
    }
    line_end = i;
    consumed = i + after;
    ended = true;
    break;
  }

  if (!ended && got == limit) {
    // Over-long: cut after the last blank, so words stay whole where they can.
    for (uint32_t i = got; i > 0; --i) {
      if (chunk[i - 1] == ' ') {
        line_end = consumed = i;
        break;
      }
    }
  }

  uint32_t from = 0;
  while (from < line_end && chunk[from] == 0x1A) ++from;
  uint32_t n = line_end - from;
  std::memcpy(buffer, chunk + from, n);
  buffer[n] = '\0';
  lseek(fd, start + consumed, SEEK_SET);
  return 1;
}

int64_t SetFilePosition(int fd, int64_t distance, int whence) {
  off_t r = lseek(fd, static_cast<off_t>(distance), whence);
  return r < 0 ? 0 : static_cast<int64_t>(r);
}
