// The MMSC's service status as the gateway's pages ask for it: whether the
// program is installed beside the caller and whether it runs.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "platform/names.h"

namespace {

constexpr char kMmscProgramFile[] = "mmsc";

}  // namespace

extern "C" {

int IsMMSCServiceInstalled(void) {
  char folder[OXELACCT_PATH_SIZE] = "";
  if (!GetRealProgramDirectory(folder) || !folder[0]) return 0;
  std::string path = std::string(folder) + kMmscProgramFile;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0 ? 1 : 0;
}

int IsMMSCServiceActive(void) {
  char folder[OXELACCT_PATH_SIZE] = "";
  if (!GetProgramDataDirectory(folder) || !folder[0]) return 0;
  std::string path = std::string(folder) + kMmscInstanceLockFile;
  // Opened for reading only: the probe never creates the file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  // A shared lock, so two probes at once do not see each other as the MMSC;
  // it is let go at once.
  int held = 0;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    held = errno == EWOULDBLOCK ? 1 : 0;
  } else {
    flock(fd, LOCK_UN);
  }
  close(fd);
  return held;
}

}  // extern "C"
