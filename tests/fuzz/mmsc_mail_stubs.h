// Plain stand-ins for what the mail text builder and the multipart
// converters call outside their own sources (no debug log, heap accounting,
// settings or random source in these targets).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  return write(fd, data, len) == static_cast<ssize_t>(len);
}
void GetContentTypeExtension(const char* content_type, char* out, size_t out_size) {
  std::snprintf(out, out_size, "%s", std::strncmp(content_type, "text/", 5) == 0 ? ".txt" : "");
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
uint32_t NextRandom() { return 0x1234ABCD; }
