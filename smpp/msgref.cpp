/*
 * Hands out message references per link from a small file that holds the last value given. The
 * link name is first reduced to a folder name, then the file is read, advanced and rewritten under
 * SequenceListLock, so two threads of the process cannot advance the same stored value.
 */
#include "smpp/msgref.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "smpp/library.h"

namespace {

constexpr size_t kLinkNameMax = 249;

// Removes "#" and the digits after it where a ":" follows them.
void DropInstanceNumber(char* name) {
  // The search goes on past a "#" that does not qualify and ends at the first that does:
  // "a#b#12:90" becomes "a#b:90".
  for (char* hash = std::strchr(name, '#'); hash; hash = std::strchr(hash + 1, '#')) {
    char* p = hash + 1;
    while (*p >= '0' && *p <= '9') ++p;
    if (p > hash + 1 && *p == ':') {
      std::memmove(hash, p, std::strlen(p) + 1);
      return;
    }
  }
}

}  // namespace

void UserMessageReferenceFolder(const char* link, char* out, size_t size) {
  if (!out || size == 0) return;
  char name[kLinkNameMax + 1];
  CopyBounded(name, link, sizeof name);
  TrimRight(name);
  // Has to run before the loop below, which turns the ":" it looks for into "_": "host#2:2775"
  // becomes "host:2775", then "host_2775".
  DropInstanceNumber(name);
  TrimRight(name);
  for (char* p = name; *p; ++p) {
    if (std::strchr("*?:/\\\"'", *p)) *p = '_';
  }
  MakePathSafeName(name, out, size);
}

uint16_t NextUserMessageReference(const char* link) {
  char folder[OXELACCT_PATH_SIZE] = "";
  char name[kLinkNameMax + 1];
  UserMessageReferenceFolder(link, name, sizeof name);
  std::lock_guard<std::mutex> lock(SmppLibrary.SequenceListLock);
  if (!GetPrivateDataDirectory(folder)) return 0;
  std::string path = std::string(folder) + kSmppDataFolder + "/" + name + "/" + kUserMessageReferenceFile;
  if (!CreateFolders(path.c_str(), true)) return 0;

  uint16_t value = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return 0;
  if (fd >= 0) {
    // One octet more than a counter, so a longer file gives n == 3 and restarts at 0, as a short
    // one does.
    uint8_t stored[3];
    ssize_t n;
    do {
      n = read(fd, stored, sizeof stored);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return 0;
    // The sum is an int, and the cast wraps it: stored FF FF gives 65536, which becomes 0.
    if (n == 2) value = static_cast<uint16_t>((stored[0] | (stored[1] << 8)) + 1);
  }
  // A new file replaces the old one whole, so a crash never leaves half a
  // counter.
  const uint8_t next[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  if (!WriteFileAtomic(path.c_str(), next, sizeof next)) return 0;
  return value;
}
