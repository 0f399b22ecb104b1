// Index files: a flat file of 512-byte records, a key from byte 0 and a data
// text from byte 256. Lookups read the file through; inserts replace the
// record of the same key in place or append one, under an exclusive lock of
// the file, so processes sharing a file never interleave records.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/text.h"
#include "platform/core/oxelcore.h"

namespace {

// Holds flock on fd for its life.
class FileLock {
 public:
  FileLock(int fd, int how) : fd_(fd) {
    while (flock(fd_, how) != 0) {
      if (errno != EINTR) {
        fd_ = -1;
        break;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool SameKey(const char* a, const char* b) {
  for (size_t i = 0; i <= INDEX_KEY_MAX; ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) != CharToLower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
    if (a[i] == '\0') return true;
  }
  return true;
}

bool ReadAt(int fd, void* buffer, off_t at) {
  ssize_t n;
  do {
    n = pread(fd, buffer, INDEX_RECORD_SIZE, at);
  } while (n < 0 && errno == EINTR);
  return n == INDEX_RECORD_SIZE;
}

bool WriteAt(int fd, const void* buffer, off_t at) {
  size_t done = 0;
  const char* p = static_cast<const char*>(buffer);
  while (done < INDEX_RECORD_SIZE) {
    ssize_t n = pwrite(fd, p + done, INDEX_RECORD_SIZE - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The position of the record with key, or -1. Called under a lock.
off_t FindKey(int fd, const char* key, char* record) {
  char buffer[INDEX_RECORD_SIZE];
  for (off_t at = 0; ReadAt(fd, buffer, at); at += INDEX_RECORD_SIZE) {
    buffer[INDEX_KEY_MAX] = '\0';
    if (SameKey(buffer, key)) {
      if (record) std::memcpy(record, buffer, INDEX_RECORD_SIZE);
      return at;
    }
  }
  return -1;
}

}  // namespace

struct IndexFile {
  int fd = -1;
  bool writable = false;
};

extern "C" {

int IndexFileCreate(const char* path, int record_size, int key_size, IndexFileHandle* handle) {
  if (handle) *handle = nullptr;
  if (!path || !*path || record_size != INDEX_RECORD_SIZE || key_size != INDEX_KEY_MAX) return 0;
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return 0;
  if (!handle) {
    close(fd);
    return 1;
  }
  *handle = new IndexFile{fd, true};
  return 1;
}

int IndexFileOpen(const char* path, IndexFileHandle* handle, uint32_t access) {
  if (!handle) return 0;
  *handle = nullptr;
  if (!path || !*path) return 0;
  bool writable = access == OXELCORE_READ_WRITE;
  int fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  // Anything but a regular file of whole records is not an index file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size % INDEX_RECORD_SIZE != 0) {
    close(fd);
    return 0;
  }
  *handle = new IndexFile{fd, writable};
  return 1;
}

int IndexFileInsertRecord(IndexFileHandle handle, const void* record) {
  if (!handle || !handle->writable || !record) return 0;
  char r[INDEX_RECORD_SIZE];
  std::memcpy(r, record, sizeof r);
  // Both texts end inside their halves.
  r[INDEX_KEY_MAX] = '\0';
  r[INDEX_RECORD_SIZE - 1] = '\0';
  if (!r[0]) return 0;
  FileLock lock(handle->fd, LOCK_EX);
  if (!lock.Held()) return 0;
  off_t at = FindKey(handle->fd, r, nullptr);
  if (at < 0) {
    struct stat st;
    if (fstat(handle->fd, &st) != 0) return 0;
    // A torn record left by a crash is overwritten.
    at = st.st_size - st.st_size % INDEX_RECORD_SIZE;
  }
  return WriteAt(handle->fd, r, at) ? 1 : 0;
}

int IndexFileFindRecord(IndexFileHandle handle, const char* key, void* record) {
  if (!handle || !key || !*key || strnlen(key, INDEX_KEY_MAX + 1) > INDEX_KEY_MAX) return 0;
  FileLock lock(handle->fd, LOCK_SH);
  if (!lock.Held()) return 0;
  return FindKey(handle->fd, key, static_cast<char*>(record)) >= 0 ? 1 : 0;
}

int IndexFileClose(IndexFileHandle handle) {
  if (!handle) return 0;
  close(handle->fd);
  delete handle;
  return 1;
}

}  // extern "C"
