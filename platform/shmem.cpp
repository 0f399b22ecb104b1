/*
 * Keeps one owner per block by taking a file lock before touching the memory, and lets other
 * programs map the same bytes by name. CreateSharedMemory keeps the lock through block->lock_fd
 * for as long as the owner holds the block, and CloseSharedMemory gives it up last. The two open
 * functions take no lock and leave lock_fd at -1, so closing their block with owner false only
 * unmaps it.
 */
#include "platform/shmem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t* MapBlock(int fd) {
  void* p = mmap(nullptr, kSharedMemorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

SharedMemoryStatus CreateSharedMemory(const char* name, const char* lock_path, SharedMemoryBlock* block,
                                      int* error_code) {
  *block = SharedMemoryBlock{};
  if (error_code) *error_code = 0;
  // Reads errno before close can change it; closing the descriptor also gives up the lock if it
  // was taken.
  auto fail = [&](SharedMemoryStatus s) {
    if (error_code) *error_code = errno;
    if (block->lock_fd >= 0) close(block->lock_fd);
    block->lock_fd = -1;
    return s;
  };
  // No O_TRUNC here: a second instance would wipe the holder's process id before learning that the
  // lock is taken.
  int lock_fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (lock_fd < 0) return fail(SharedMemoryCreateFailed);
  block->lock_fd = lock_fd;
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? SharedMemoryAlreadyActive : SharedMemoryCreateFailed);
  }
  // The holder's process id, for the message of a second instance.
  char pid_text[32];
  int pid_length = snprintf(pid_text, sizeof pid_text, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, pid_text, static_cast<size_t>(pid_length), 0) != pid_length) {
    // Only the message of a second instance loses the id.
  }
  int fd = shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return fail(SharedMemoryCreateFailed);
  // The umask may have cut the mode given to shm_open, and a leftover block keeps its old mode.
  fchmod(fd, 0660);
  if (ftruncate(fd, kSharedMemorySize) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return fail(SharedMemoryCreateFailed);
  }
  uint8_t* data = MapBlock(fd);
  int e = errno;
  close(fd);  // the mapping stays
  if (!data) {
    errno = e;
    return fail(SharedMemoryMapFailed);
  }
  // A block left by a crashed owner still holds its old bytes, perhaps a stop request.
  std::memset(data, 0, kSharedMemorySize);
  block->data = data;
  snprintf(block->name, sizeof block->name, "%s", name);
  return SharedMemoryOk;
}

// Does not test the lock, so the id may be that of a holder that has ended; text without a leading
// positive number gives 0.
long SharedMemoryHolder(const char* lock_path) {
  int fd = open(lock_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = "";
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

int OpenSharedMemory(const char* name, SharedMemoryBlock* block) {
  *block = SharedMemoryBlock{};
  int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct stat st;
  uint8_t* data = nullptr;
  // Touching a mapped page beyond the object's end raises SIGBUS, so a block its owner has not
  // sized yet counts as absent.
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kSharedMemorySize) data = MapBlock(fd);
  close(fd);
  if (!data) return 0;
  block->data = data;
  snprintf(block->name, sizeof block->name, "%s", name);
  return 1;
}

int OpenSharedMemoryReadOnly(const char* name, SharedMemoryBlock* block) {
  *block = SharedMemoryBlock{};
  int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct stat st;
  void* p = MAP_FAILED;
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kSharedMemorySize) {
    p = mmap(nullptr, kSharedMemorySize, PROT_READ, MAP_SHARED, fd, 0);
  }
  close(fd);
  if (p == MAP_FAILED) return 0;
  block->data = static_cast<uint8_t*>(p);
  snprintf(block->name, sizeof block->name, "%s", name);
  return 1;
}

void CloseSharedMemory(SharedMemoryBlock* block, bool owner) {
  if (block->data) munmap(block->data, kSharedMemorySize);
  block->data = nullptr;
  // Removed while the lock is still held; after its release a new instance could own the name and
  // lose it here.
  if (owner && block->name[0]) shm_unlink(block->name);
  if (block->lock_fd >= 0) close(block->lock_fd);
  *block = SharedMemoryBlock{};
}

void SharedMemoryName(const char* base, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  const char* suffix = std::getenv("OXEL_SHM_SUFFIX");
  char kept[33] = "";
  size_t n = 0;
  for (const char* p = suffix ? suffix : ""; *p && n + 1 < sizeof kept; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    // Other characters are skipped, not treated as the end: "a/b c" becomes "abc".
    if (ok) kept[n++] = c;
  }
  kept[n] = '\0';
  snprintf(out, out_size, "%s%s", base ? base : "", kept);
}
