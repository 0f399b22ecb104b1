// The base-62 digit decoder and the file-size lookup.

#include "mmsc/core/mmscfiles.h"

#include <glob.h>
#include <sys/stat.h>

int DecodeBase62Digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return 0;
}

uint32_t GetFileSizeByName(const char* path) {
  if (!path || !*path) return 0;
  glob_t found;
  uint32_t size = 0;
  // GLOB_NOESCAPE keeps a backslash in the path an ordinary character. Matches come sorted by
  // name, so the first regular file wins; folders and entries that stat cannot read are passed
  // over.
  if (glob(path, GLOB_NOESCAPE, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      struct stat st;
      if (stat(found.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode)) {
        // A file of 4 GiB plus 5 bytes gives 5.
        size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
        break;
      }
    }
  }
  globfree(&found);
  return size;
}
