/* A preloaded stand-in for a failing disk, for the gateway's end-to-end
 * tests. While the file named by OXEL_FAULT_TRIGGER exists, OXEL_FAULT
 * decides what fails:
 *   "fdatasync"  every fdatasync fails with EIO (a disk that lost the data);
 *   "write"      writes to hidden new files (names starting ".~") stop after
 *                their first 8 bytes with ENOSPC (a full disk).
 * Without the trigger file every call goes through unchanged. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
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

static int IsHiddenNewFile(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const char* name = strrchr(path, '/');
  return name && strncmp(name + 1, ".~", 2) == 0;
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
  static int (*real)(int) = 0;
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  if (Active("fdatasync")) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* data, size_t len) {
  static ssize_t (*real)(int, const void*, size_t) = 0;
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (len > 0 && Active("write") && IsHiddenNewFile(fd)) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 8) {
      errno = ENOSPC;
      return -1;
    }
    if (len > (size_t)(8 - at)) len = (size_t)(8 - at);
  }
  return real(fd, data, len);
}
