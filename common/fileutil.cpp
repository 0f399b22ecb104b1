/*
 * Tests by name first reduce the argument to one path, scanning a folder only for a wildcard, and
 * then ask stat about it; counting goes straight to the scan. The copy, mark and escape routines
 * work on descriptors at their current position and leave them open for the caller. Tree deletion
 * recurses by descriptor: each level empties and closes its own folder, and the level above then
 * removes that folder by name.
 */
#include "common/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "platform/files.h"

namespace {

// A path split into its folder and its last component.
struct SplitPath {
  std::string folder;  // "." when the path has no folder part
  std::string name;
  bool wildcard = false;
};

SplitPath Split(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  SplitPath s{slash ? std::string(path, static_cast<size_t>(name - path)) : std::string("."),
              std::string(name), false};
  s.wildcard = std::strpbrk(name, "*?") != nullptr;
  return s;
}

bool Exists(const char* path, bool* is_folder) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *is_folder = S_ISDIR(st.st_mode);
  return true;
}

// The first entry that a pattern (or plain name) names; false when none.
bool FirstMatch(const char* name_or_pattern, std::string* path) {
  if (!name_or_pattern || !*name_or_pattern) return false;
  SplitPath s = Split(name_or_pattern);
  if (!s.wildcard) {
    *path = name_or_pattern;
    // A plain name is passed on untested; whether it exists is left to the caller's Exists.
    return true;
  }
  std::vector<std::string> hits = ListFolder(s.folder.c_str(), s.name.c_str());
  if (hits.empty()) return false;
  *path = (s.folder == "." ? std::string("./") : s.folder) + hits.front();
  return true;
}

// Deepest level of folders that DeleteDirectoryTree descends into; every level
// holds one open descriptor.
constexpr int kMaxTreeDepth = 256;

// Deletes the contents of the open folder dirfd (which it closes).
void DeleteContents(int dirfd, int depth) {
  DIR* d = fdopendir(dirfd);
  if (!d) {
    // A failed fdopendir leaves the descriptor with us; after success closedir closes it.
    close(dirfd);
    return;
  }
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      unlinkat(dirfd, name, 0);  // files, and links as links
      continue;
    }
    // Folders that are skipped here stay in place, so removing their parents fails later.
    if (name[0] == '.' || depth >= kMaxTreeDepth) continue;
    // O_NOFOLLOW: a folder swapped for a link in the meantime is not entered.
    int child = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    DeleteContents(child, depth + 1);
    // Succeeds only on an empty folder, so anything left inside keeps the whole chain above it.
    unlinkat(dirfd, name, AT_REMOVEDIR);
  }
  closedir(d);
}

}  // namespace

int FileExists(const char* name_or_pattern) {
  std::string path;
  bool is_folder;
  // stat follows links, so a link whose target is gone counts as absent.
  return FirstMatch(name_or_pattern, &path) && Exists(path.c_str(), &is_folder) ? 1 : 0;
}

int IsFile(const char* name_or_pattern) {
  std::string path;
  bool is_folder = false;
  return FirstMatch(name_or_pattern, &path) && Exists(path.c_str(), &is_folder) && !is_folder ? 1
                                                                                                : 0;
}

uint32_t CountFiles(const char* pattern) {
  if (!pattern || !*pattern) return 0;
  SplitPath s = Split(pattern);
  return static_cast<uint32_t>(ListFolder(s.folder.c_str(), s.name.c_str(), EntryKind::Files).size());
}

int CopyOpenFileData(int source, int target) {
  uint32_t size = 32768;
  char* buffer = nullptr;
  // Tries 32768, 16384 and so on; a failure at 16 bytes gives up before anything is copied.
  while (!(buffer = static_cast<char*>(GWmalloc(size)))) {
    if (size <= 16) return 0;
    size /= 2;
  }
  int result = 0;
  for (;;) {
    uint32_t got = 0;
    if (!ReadFileWithRetry(source, buffer, size, &got)) break;  // a failed read is no end of file
    if (got == 0) {
      // Cuts off older content behind the copy: 40 bytes written at the start of a 100-byte target
      // leave 40.
      off_t end = lseek(target, 0, SEEK_CUR);
      result = end >= 0 && ftruncate(target, end) == 0 ? 1 : 0;
      break;
    }
    uint32_t put = 0;
    if (!WriteFileWithRetry(target, buffer, got, &put) || put != got) break;
  }
  GWfree(buffer);
  return result;
}

int SkipUTF8BOM(int fd) {
  off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return 0;
  unsigned char mark[3];
  ssize_t n;
  do {
    // pread does not move the position, so a mismatch needs no seek back.
    n = pread(fd, mark, sizeof mark, pos);
  } while (n < 0 && errno == EINTR);
  if (n != 3 || mark[0] != 0xEF || mark[1] != 0xBB || mark[2] != 0xBF) return 0;
  return lseek(fd, pos + 3, SEEK_SET) == pos + 3 ? 1 : 0;
}

void DeleteDirectoryTree(const char* path) {
  if (!path || !*path) return;
  // Trailing slashes must go before the open: with "link/" the system would resolve the link and
  // O_NOFOLLOW would not stop it.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder == "/") return;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DeleteContents(fd, 1);
  rmdir(folder.c_str());
}

uint32_t WriteFileStringEscaped(int fd, const char* text) {
  if (!text) return 0;
  char piece[1024];
  size_t w = 0;
  uint32_t total = 0;
  auto flush = [&]() {
    piece[w] = '\0';
    uint32_t n = w ? WriteFileString(fd, piece) : 0;
    bool ok = n == w;
    total += n;
    w = 0;
    return ok;
  };
  for (const char* p = text; *p; ++p) {
    // Keeps room for an escaped pair and the NUL: at w = 1021 the pair still fits, at 1022 the
    // piece is flushed first.
    if (w + 3 > sizeof piece && !flush()) return 0;
    if (*p == '\r' || *p == '\n') {
      piece[w++] = '\\';
      piece[w++] = *p == '\r' ? 'r' : 'n';
    } else {
      piece[w++] = *p;
    }
  }
  // An empty text also returns 0, since nothing is written.
  return flush() ? total : 0;
}
