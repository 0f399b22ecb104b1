// The configuration files and the standard folders as the account library
// hands them out. INI reads go through the platform's INI layer, which keeps
// every parsed file cached until it changes on disk.

#include <cstring>
#include <mutex>
#include <string>

#include "platform/acct/acct_store.h"
#include "platform/acct/oxelacct.h"
#include "platform/ini.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

// The path an INI access was pointed at; empty until set.
struct IniName {
  std::mutex mutex;
  std::string path;
};

IniName& SmsIni() {
  static auto* name = new IniName;
  return *name;
}

IniName& MmscIni() {
  static auto* name = new IniName;
  return *name;
}

void SetName(IniName& name, const char* path) {
  std::lock_guard<std::mutex> lock(name.mutex);
  name.path = path ? path : "";
}

// The path that was set, else the named file in the data folder.
std::string PathOf(IniName& name, const char* default_file) {
  {
    std::lock_guard<std::mutex> lock(name.mutex);
    if (!name.path.empty()) return name.path;
  }
  std::string dir = acctlib::DataFolder();
  return dir.empty() ? std::string() : dir + default_file;
}

uint32_t GetString(const std::string& path, const char* section, const char* key, const char* def,
                   char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (path.empty()) {
    acctlib::CopyOut(buffer, size, def ? def : "");
    return static_cast<uint32_t>(std::strlen(buffer));
  }
  return IniGetString(section, key, def, buffer, size, path.c_str());
}

// Fills buffer with folder (ending in "/"), creating it when missing.
int HandOutFolder(const std::string& folder, char* buffer, bool create = true) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  if (folder.empty() || folder.size() >= OXELACCT_PATH_SIZE) return 0;
  if (create && !CreateFolders(folder.c_str(), false)) return 0;
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return 1;
}

std::string DataSubfolder(const char* name) {
  std::string dir = acctlib::DataFolder();
  return dir.empty() ? dir : dir + name + "/";
}

}  // namespace

extern "C" {

OXEL_EXPORT void SMSIniSetFilename(const char* path) { SetName(SmsIni(), path); }

OXEL_EXPORT void MMSCIniSetFilename(const char* path) { SetName(MmscIni(), path); }

namespace {
int HandOutPath(const std::string& path, char* buffer) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  if (path.empty() || path.size() >= OXELACCT_PATH_SIZE) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 1;
}
}  // namespace

OXEL_EXPORT int SMSIniGetFilename(char* buffer) { return HandOutPath(PathOf(SmsIni(), kGatewayIniName), buffer); }

OXEL_EXPORT int MMSCIniGetFilename(char* buffer) { return HandOutPath(PathOf(MmscIni(), kMmscIniName), buffer); }

OXEL_EXPORT int SharedVolumeIniGetFilename(char* buffer) {
  return HandOutPath(std::string(ProgramDirectory()) + kSharedVolumeIniName, buffer);
}

OXEL_EXPORT uint32_t SMSIniGetProfileString(const char* section, const char* key, const char* def,
                                            char* buffer, uint32_t size) {
  return GetString(PathOf(SmsIni(), kGatewayIniName), section, key, def, buffer, size);
}

OXEL_EXPORT uint32_t MMSCIniGetProfileString(const char* section, const char* key, const char* def,
                                             char* buffer, uint32_t size) {
  return GetString(PathOf(MmscIni(), kMmscIniName), section, key, def, buffer, size);
}

OXEL_EXPORT uint32_t SharedVolumeIniGetProfileString(const char* section, const char* key,
                                                     const char* def, char* buffer, uint32_t size) {
  return GetString(std::string(ProgramDirectory()) + kSharedVolumeIniName, section, key, def, buffer,
                   size);
}

// The data folder is made when its name is first handed out (an empty name
// when it cannot be): every queue, log and account path starts with it, so
// it is not looked at again for each of them.
OXEL_EXPORT int GetProgramDataDirectory(char* buffer) { return HandOutFolder(acctlib::DataFolder(), buffer, false); }

OXEL_EXPORT int GetPrivateDataDirectory(char* buffer) { return HandOutFolder(acctlib::DataFolder(), buffer, false); }

OXEL_EXPORT int GetRealProgramDirectory(char* buffer) { return HandOutFolder(ProgramDirectory(), buffer); }

OXEL_EXPORT int GetLogDirectory(char* buffer) { return HandOutFolder(DataSubfolder(kLogFolder), buffer); }

OXEL_EXPORT int GetDebugLogDirectory(char* buffer) {
  return HandOutFolder(DataSubfolder(kLogFolder), buffer);
}

OXEL_EXPORT int GetMMSCLogDirectory(char* buffer) {
  return HandOutFolder(DataSubfolder(kMmscLogFolder), buffer);
}

OXEL_EXPORT int GetMMSCDebugLogDirectory(char* buffer) {
  return HandOutFolder(DataSubfolder(kMmscLogFolder), buffer);
}

}  // extern "C"
