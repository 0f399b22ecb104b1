/*
 * Draws random numbers until one gives a store name with no message or status file, and gives up
 * after 64 taken names or at once when a folder cannot be made.
 */
#include "mmsc/connections/newstorename.h"

#include <sys/stat.h>

#include <cerrno>

#include "mmsc/connections/mm1pdu.h"
#include "mmsc/core/mmscrandom.h"
#include "platform/clock.h"
#include "store/queuedirs.h"

namespace {

constexpr int kStoreNameTries = 64;

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string NewMmsStoreName(uint32_t* number) {
  char folder[kQueueFolderSize] = "";
  GetMMSCDataDir(folder);
  std::string store = folder;
  if (store.empty()) return "";
  if (store.back() != '/') store += '/';
  LocalTime now = GetLocalTimeNow();
  for (int i = 0; i < kStoreNameTries; ++i) {
    uint32_t n = SecureRandom32();
    std::string name = MmsStoreName(now.Year, now.Month, now.Day, now.Hour, n);
    // "YYYYMMDD" is 8 characters and "YYYYMMDD/HH" 11. The day comes first because mkdir makes one
    // level only; a folder that exists is fine.
    std::string day = store + name.substr(0, 8);
    std::string hour = store + name.substr(0, 11);
    if (mkdir(day.c_str(), 0770) != 0 && errno != EEXIST) return "";
    if (mkdir(hour.c_str(), 0770) != 0 && errno != EEXIST) return "";
    if (FileExists(store + name + ".mms") || FileExists(store + name + ".INI")) continue;
    *number = n;
    return name;
  }
  return "";
}
