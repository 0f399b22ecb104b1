// One running instance of a program per data folder: its named shared memory
// block, created behind an exclusive lock on a file of the data folder.
#pragma once

#include "platform/shmem.h"

// Creates the block base_name (with the installation's suffix) behind the
// lock lock_file of the data folder. On failure prints the reason on standard
// error (for a second instance: which process runs on which folder, and what
// to do) and returns false.
bool OpenSingleInstance(const char* base_name, const char* lock_file, const char* product_title,
                        SharedMemoryBlock* shm);
