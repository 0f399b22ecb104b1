/* A preloaded stand-in for a failing disk, for the gateway's end-to-end
 * tests. While the file named by OXEL_FAULT_TRIGGER exists, OXEL_FAULT
 * decides what fails:
 *   "fdatasync"  every fdatasync and syncfs fails with EIO (a disk that lost
 *                the data);
 *   "write"      writes to hidden new files (names starting ".~") stop after
 *                their first 8 bytes with ENOSPC (a full disk);
 *   "write-after-first"  the same for every hidden new queue file but the
 *                first one written to (a disk that fills up while a message
 *                is written);
 *   "kill-after-first"   the program is killed (SIGKILL) as it starts to write
 *                a second hidden new queue file (a kill between two files).
 * Without the trigger file every call goes through unchanged. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Active(const char* kind) {
  const char* fault = getenv("OXEL_FAULT");
  const char* trigger = getenv("OXEL_FAULT_TRIGGER");
  struct stat st;
  if (!fault || !trigger || strcmp(fault, kind) != 0) return 0;
  return stat(trigger, &st) == 0;
}

/* Whether fd is a hidden new file; with queue_only, one in a queue folder
 * ("/Q/" in its path) alone, so that the program's other files of the moment
 * (counters, logs) are not taken for a message's. */
static int IsHiddenFile(int fd, int queue_only) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const char* name = strrchr(path, '/');
  if (queue_only && !strstr(path, "/Q/")) return 0;
  return name && strncmp(name + 1, ".~", 2) == 0;
}

static int IsHiddenNewFile(int fd) { return IsHiddenFile(fd, 0); }

__attribute__((visibility("default"))) int fdatasync(int fd) {
  static int (*real)(int) = 0;
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  if (Active("fdatasync")) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

__attribute__((visibility("default"))) int syncfs(int fd) {
  static int (*real)(int) = 0;
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  if (Active("fdatasync")) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

/* Whether the hidden file is another than the first one written to while the
 * trigger was there. */
static int IsLaterFile(int fd) {
  static ino_t first = 0;
  static int have_first = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  if (!__atomic_exchange_n(&have_first, 1, __ATOMIC_SEQ_CST)) {
    __atomic_store_n(&first, st.st_ino, __ATOMIC_SEQ_CST);
    return 0;
  }
  return st.st_ino != __atomic_load_n(&first, __ATOMIC_SEQ_CST);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* data, size_t len) {
  static ssize_t (*real)(int, const void*, size_t) = 0;
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  int full = Active("write");
  if (len > 0 && (Active("write-after-first") || Active("kill-after-first")) && IsHiddenFile(fd, 1) &&
      IsLaterFile(fd)) {
    if (Active("kill-after-first")) raise(SIGKILL);
    full = 1;
  }
  if (len > 0 && full && IsHiddenNewFile(fd)) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 8) {
      errno = ENOSPC;
      return -1;
    }
    if (len > (size_t)(8 - at)) len = (size_t)(8 - at);
  }
  return real(fd, data, len);
}
