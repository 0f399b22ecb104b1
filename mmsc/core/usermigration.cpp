// Migration of flat user files and of the user database.

#include "mmsc/core/usermigration.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "common/runtime.h"
#include "common/threads.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "store/counters.h"
#include "store/mmscuserdir.h"

namespace {

// The user of a flat file: the part of the name before its first "-";
// empty when there is none.
std::string UserOfFlatFile(const std::string& name) {
  size_t dash = name.find('-');
  if (dash == std::string::npos || dash == 0) return "";
  return name.substr(0, dash);
}

// Merges the flat counter file into the target slot by slot (the larger
// value). Returns 1 when the target holds the merge.
int MergeCounterFiles(const std::string& flat, const std::string& target) {
  int fd = OpenDayCounterFile(target.c_str());
  if (fd < 0) return 0;
  uint32_t into[kDayCounterSlots] = {};
  uint32_t from[kDayCounterSlots] = {};
  ReadDayCounters(fd, into);
  ReadDayCounterFile(flat.c_str(), from);
  for (int i = 0; i < kDayCounterSlots; ++i) {
    if (from[i] > into[i]) into[i] = from[i];
  }
  int ok = WriteDayCounters(fd, into);
  close(fd);
  return ok;
}

}  // namespace

int MoveMMSCUsersFiles(const std::string& root) {
  int handled = 0;
  for (const std::string& name : ListFolder(root.c_str(), "*.QTA", EntryKind::Files)) {
    if (Runtime.ShutdownRequested.load() != 0) return handled;
    std::string user = UserOfFlatFile(name);
    if (user.empty()) continue;
    std::string folder = GetMMSCUserDirectory(root, user);
    if (folder.empty()) continue;
    std::string flat = root + (root.back() == '/' ? "" : "/") + name;
    std::string target = folder + name;
    if (!PathIsFile(target.c_str())) {
      if (MoveFileNoReplace(flat.c_str(), target.c_str())) ++handled;
      continue;
    }
    if (MergeCounterFiles(flat, target) && unlink(flat.c_str()) == 0) ++handled;
  }
  for (const std::string& name : ListFolder(root.c_str(), "*.ERR", EntryKind::Files)) {
    if (Runtime.ShutdownRequested.load() != 0) return handled;
    std::string user = UserOfFlatFile(name);
    if (user.empty()) continue;
    std::string folder = GetMMSCUserDirectory(root, user);
    if (folder.empty()) continue;
    std::string flat = root + (root.back() == '/' ? "" : "/") + name;
    std::string target = folder + name;
    if (PathIsFile(target.c_str())) {
      if (unlink(flat.c_str()) == 0) ++handled;
    } else if (MoveFileNoReplace(flat.c_str(), target.c_str())) {
      ++handled;
    }
  }
  return handled;
}

void StartUserMigrationThreads() {
  StartThread("MoveMMSCUsersFiles", [] { MoveMMSCUsersFiles(GetMMSCUsersRoot()); });
  StartThread("MMSCMigrateUserDBThread", [] { MMSCMigrateUserDB(); });
}
