/*
 * Turns the outcome of CreateSharedMemory into a plain yes or no for a starting program and prints
 * one message for each way it can fail. The block's name comes from base_name, while the lock path
 * comes from the data folder.
 */
#include "common/singleinstance.h"

#include <cstdio>
#include <string>

#include "platform/paths.h"

bool OpenSingleInstance(const char* base_name, const char* lock_file, const char* product_title,
                        SharedMemoryBlock* shm) {
  char shm_name[64];
  SharedMemoryName(base_name, shm_name, sizeof shm_name);
  // Joined without a separator, so DataDirectory() has to end in a slash.
  std::string lock_path = std::string(DataDirectory()) + lock_file;
  int shm_error = 0;
  switch (CreateSharedMemory(shm_name, lock_path.c_str(), shm, &shm_error)) {
    case SharedMemoryOk:
      return true;
    case SharedMemoryAlreadyActive: {
      // Which instance, and on which folder, so the operator can stop it or
      // give this one a folder of its own.
      long holder = SharedMemoryHolder(lock_path.c_str());
      // This wording stays when the holder's process number is 0 or negative.
      char running[48] = "another process";
      if (holder > 0) std::snprintf(running, sizeof running, "process %ld", holder);
      std::string folder = DataDirectory();
      // The size test keeps a lone "/" from becoming an empty name.
      if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      std::fprintf(stderr,
                   "%s is already active on this workstation: %s runs on the data folder %s. Stop it, or start "
                   "this one with --data and another folder.\n",
                   product_title, running, folder.c_str());
      return false;
    }
    case SharedMemoryCreateFailed:
      std::fprintf(stderr, "Error %lu creating shared memory area!\n", static_cast<unsigned long>(shm_error));
      return false;
    case SharedMemoryMapFailed:
      std::fprintf(stderr, "Error %lu opening shared memory area!\n", static_cast<unsigned long>(shm_error));
      return false;
  }
  return false;
}
