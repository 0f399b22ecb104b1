// Data folder check, configuration files and receive markers.

#include "gateway/core/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "store/queuedirs.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

constexpr char kReceiveMarker[] = "RECV.FLG";

// Creates an empty file when none is there.
void CreateEmptyFileIfMissing(const char* path) {
  // Without O_TRUNC or O_EXCL, an existing file opens with its contents intact, so settings
  // survive each start. The mode 0660 applies only to a new file and is narrowed by the umask.
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd >= 0) close(fd);
}

}  // namespace

int CheckDataFolderWritable(char* error, size_t error_size) {
  // The name is appended with no separator, so DataDirectory() has to end in a slash.
  std::string probe = std::string(DataDirectory()) + ".write-check";
  PendingFile file;
  if (PendingFileCreate(&file, probe.c_str())) {
    PendingFileAbort(&file);
    return 1;
  }
  std::snprintf(error, error_size, "The data folder %s cannot be written: %s", DataDirectory(),
                std::strerror(errno));
  return 0;
}

void InitConfigurationFiles() {
  std::string data = DataDirectory();
  std::string sms_ini = data + kGatewayIniName;
  std::string mmsc_ini = data + kMmscIniName;
  SMSIniSetFilename(sms_ini.c_str());
  CreateEmptyFileIfMissing(sms_ini.c_str());
  MMSCIniSetFilename(mmsc_ini.c_str());
  CreateEmptyFileIfMissing(mmsc_ini.c_str());
}

void UpdateReceiveMarkers() {
  SMSUserFileHandle handle = nullptr;
  if (!SMSOpenUserFile(&handle, SMS_GENERIC_READ)) return;
  SMSAccountRecord record;
  // Indexes run from 0 and the first one that yields no record ends the loop.
  for (int index = 0; SMSGetUserRecord(handle, index, &record); ++index) {
    char folder[kQueueFolderSize];
    GetUsersDir(folder, record.UserName);
    // With an empty folder the marker path would be just RECV.FLG, created or deleted in the
    // process's working directory.
    if (folder[0] == '\0') continue;
    std::string marker = std::string(folder) + kReceiveMarker;
    bool wanted = record.EnableSmppLogin != 0 || record.EnableSmtpLogin != 0;
    bool present = access(marker.c_str(), F_OK) == 0;
    // Only a mismatch touches the disk: an account with either login enabled and its marker
    // present is left alone, so repeating the pass changes nothing.
    if (wanted && !present) {
      if (PathIsFolder(folder)) CreateEmptyFileIfMissing(marker.c_str());
    } else if (!wanted && present) {
      unlink(marker.c_str());
    }
  }
  SMSCloseUserFile(handle);
}
