// The named 512-byte shared memory of each program ("/QOR_SMSGW_ShMem",
// "/QOR_MMSC_ShMem"): byte 0 is a stop request that any program of the
// group may set, bytes 1 to 4 report the listeners. It also keeps a second
// instance out: POSIX shared memory outlives a crashed owner, so the test is
// an exclusive flock on a lock file in the data folder, which the kernel
// drops when its holder dies.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSharedMemorySize = 512;

struct SharedMemoryBlock {
  uint8_t* data = nullptr;  // kSharedMemorySize bytes, mapped read/write
  int lock_fd = -1;         // the instance lock (owner only)
  char name[64] = "";
};

enum SharedMemoryStatus {
  SharedMemoryOk = 0,
  SharedMemoryAlreadyActive = 1,  // another instance holds the lock
  SharedMemoryCreateFailed = 2,
  SharedMemoryMapFailed = 3
};

// For the program that owns the block: takes the instance lock on lock_path
// (without waiting), then creates or opens the block (mode 0660), sizes it,
// maps it and zeroes it. A second instance gets SharedMemoryAlreadyActive and
// has touched neither the block nor the lock. The holder writes its process
// id into the lock file. error_code receives errno on the failures. The
// caller prints its message.
SharedMemoryStatus CreateSharedMemory(const char* name, const char* lock_path, SharedMemoryBlock* block,
                                      int* error_code);

// The process id the holder of the instance lock wrote into lock_path, 0 when
// it cannot be read.
long SharedMemoryHolder(const char* lock_path);

// For another program: maps the existing block of name read/write. Returns
// 1 on success, 0 when there is none (its owner is not running).
int OpenSharedMemory(const char* name, SharedMemoryBlock* block);

// For a program that only looks: maps the existing block of name read-only
// (data must not be written through). Returns 1 on success, 0 when there is
// none. Close it with CloseSharedMemory(block, false).
int OpenSharedMemoryReadOnly(const char* name, SharedMemoryBlock* block);

// Unmaps the block. The owner (the one that created it) also removes the
// name and releases the instance lock, so readers see the program as gone.
void CloseSharedMemory(SharedMemoryBlock* block, bool owner);

// The name of a program's block: base ("/QOR_SMSGW_ShMem") followed by the
// environment variable OXEL_SHM_SUFFIX when it is set (letters, digits, "_",
// "-" and "." only, at most 32 of them). The instance lock lives in the data
// folder, so two installations on one machine (or tests running side by
// side) give each a suffix of its own to keep their blocks apart.
void SharedMemoryName(const char* base, char* out, size_t out_size);
