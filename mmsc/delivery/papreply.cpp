/*
 * Picks the status number out of a gateway reply that need not be NUL-terminated, reading no
 * further than length.
 */
#include "mmsc/delivery/papreply.h"

#include <cctype>
#include <cstring>
#include <string>

unsigned PapReplyStatus(const char* reply, size_t length) {
  std::string line(reply, strnlen(reply, length));
  line = line.substr(0, line.find('\n'));
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return 0;
  size_t at = line.find_first_not_of(' ', blank);
  unsigned status = 0;
  int digits = 0;
  while (at != std::string::npos && at < line.size() && isdigit(static_cast<unsigned char>(line[at])) && digits < 3) {
    status = status * 10 + static_cast<unsigned>(line[at++] - '0');
    ++digits;
  }
  // The loop stops after three digits, so a fourth shows here: "HTTP/1.1 202 Accepted" gives 202,
  // "HTTP/1.1 2020" gives 0.
  if (at < line.size() && isdigit(static_cast<unsigned char>(line[at]))) return 0;
  return digits == 3 && status >= 100 ? status : 0;
}
