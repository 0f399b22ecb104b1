// Service-provider accounts: the inbound accounts (one VASP.INI per account
// folder of VASPIN) and the list of the outbound routes (the folders of
// VASPOUT).

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/names.h"

namespace {

struct ConfigDir {
  std::mutex mutex;
  std::string path;
};

ConfigDir& TheConfigDir() {
  static auto* dir = new ConfigDir;
  return *dir;
}

std::string VaspRoot() {
  std::string dir;
  {
    ConfigDir& d = TheConfigDir();
    std::lock_guard<std::mutex> lock(d.mutex);
    dir = d.path;
  }
  if (dir.empty()) {
    // A program that never set the folder (the gateway) finds it where the
    // MMSC does: [MMSC] VASPConfigDir of MMSC.INI, else the program data
    // folder.
    char configured[OXELACCT_PATH_SIZE] = "";
    MMSCIniGetProfileString("MMSC", "VASPConfigDir", "", configured, sizeof configured);
    dir = configured;
  }
  if (dir.empty()) {
    char data[OXELACCT_PATH_SIZE] = "";
    if (!GetProgramDataDirectory(data) || !data[0]) return std::string();
    dir = data;
  }
  if (dir.back() != '/') dir += '/';
  return dir;
}

// One folder name: no separator, no "..", no control character, not empty,
// short enough for the record.
bool SafeAccountName(const char* name) {
  if (!name || !*name) return false;
  size_t n = strnlen(name, sizeof(VASPAccountRecord::AccountName));
  if (n >= sizeof(VASPAccountRecord::AccountName)) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return std::strcmp(name, ".") != 0 && std::strstr(name, "..") == nullptr;
}

// A whole number kept in 32 bits: capped past INT32_MAX, 0 below 0 or when
// not a number.
int32_t Number(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return 0;
  long long n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p - '0');
    if (n > INT32_MAX) return INT32_MAX;
    ++p;
  }
  return static_cast<int32_t>(n);
}

}  // namespace

extern "C" {

void VASPSetConfigDirectory(const char* path) {
  ConfigDir& d = TheConfigDir();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.path = path ? path : "";
}

int VASPFindUserRecord(const char* account, VASPAccountRecord* record) {
  if (!SafeAccountName(account)) return 0;
  std::string root = VaspRoot();
  if (root.empty()) return 0;
  IniFile ini = IniReadFile((root + "VASPIN/" + account + "/VASP.INI").c_str());
  if (ini.State() != IniFileState::Read || !ini.HasSection("VASP")) return 0;
  if (!record) return 1;
  std::memset(record, 0, sizeof *record);
  CopyBounded(record->AccountName, account, sizeof record->AccountName);
  auto text = [&](const char* key, char* out, size_t size) {
    std::string value;
    if (ini.Find("VASP", key, &value)) CopyBounded(out, value.c_str(), size);
  };
  auto flag = [&](const char* key) -> uint8_t {
    std::string value;
    return ini.Find("VASP", key, &value) && ParseYesNo(value.c_str()) ? 1 : 0;
  };
  auto number = [&](const char* key) -> int32_t {
    std::string value;
    return ini.Find("VASP", key, &value) ? Number(value) : 0;
  };
  text("Password", record->Password, sizeof record->Password);
  text("FullName", record->FullName, sizeof record->FullName);
  record->AllowMM7 = flag("AllowMM7");
  record->AllowSMTP = flag("AllowSMTP");
  record->AllowMM1 = flag("AllowMM1");
  record->MessageLimitPerDay = number("MessageLimitPerDay");
  record->MessageLimitPerMonth = number("MessageLimitPerMonth");
  record->ForceSenderAddress = flag("ForceSenderAddress");
  text("SenderAddress", record->SenderAddress, sizeof record->SenderAddress);
  text("AllowedAddresses", record->AllowedAddresses, sizeof record->AllowedAddresses);
  return 1;
}

// ---- Outbound routes --------------------------------------------------------

struct VASPOutFile {
  std::vector<std::string> Routes;
};

int VASPOutOpenUserFile(VASPOutFileHandle* handle, uint32_t access) {
  if (!handle) return 0;
  *handle = nullptr;
  if (access != OXELCORE_READ) return 0;
  std::string root = VaspRoot();
  if (root.empty()) return 0;
  auto* file = new VASPOutFile;
  // Each route is a folder of VASPOUT; names beginning with "." are no
  // routes (hidden and temporary folders).
  file->Routes = ListFolder((root + kVaspOutFolder + "/").c_str(), "*", EntryKind::Folders);
  file->Routes.erase(std::remove_if(file->Routes.begin(), file->Routes.end(),
                                    [](const std::string& name) {
                                      return name.empty() || name[0] == '.' ||
                                             name.size() >= VASP_OUT_RECORD_SIZE;
                                    }),
                     file->Routes.end());
  std::sort(file->Routes.begin(), file->Routes.end());
  *handle = file;
  return 1;
}

int VASPOutGetUserRecord(VASPOutFileHandle handle, int index, char* record) {
  if (!handle || !record || index < 0 || static_cast<size_t>(index) >= handle->Routes.size()) return 0;
  std::memset(record, 0, VASP_OUT_RECORD_SIZE);
  CopyBounded(record, handle->Routes[static_cast<size_t>(index)].c_str(), VASP_OUT_RECORD_SIZE);
  return 1;
}

int VASPOutCloseUserFile(VASPOutFileHandle handle) {
  delete handle;
  return 1;
}

}  // extern "C"
