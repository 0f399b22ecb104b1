// Preferred senders of the VASP routes.

#include "mmsc/core/preferredsenders.h"

#include <cstring>

#include "common/debuglog.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/names.h"

namespace {

// PreferredSenders hands this vector out by reference, so a later SetPreferredSenders invalidates
// whatever a reader still holds from it.
std::vector<std::string> g_list;

}  // namespace

std::vector<std::string> ReadPreferredSenders(const std::string& vasp_config_dir) {
  std::vector<std::string> list;
  std::string out_dir = vasp_config_dir + kVaspOutFolder + "/";
  for (const std::string& route : ListFolder(out_dir.c_str(), "*", EntryKind::Folders)) {
    if (route.empty() || route[0] == '.') continue;
    std::string ini = out_dir + route + "/VASP.INI";
    char address[501] = "";
    IniGetString("VASP", "SenderAddress", "", address, sizeof address, ini.c_str());
    // The match is case-sensitive, and an address that starts with the marker becomes empty and is
    // skipped below.
    if (char* type = std::strstr(address, "/TYPE=")) *type = '\0';
    if (!address[0]) continue;
    // The address comes first: "+4912/TYPE=PLMN" in the folder "north" gives "+4912,north". A
    // folder without an address adds no entry.
    std::string entry = std::string(address) + "," + route;
    DebugLogFormat("main", "preferred sender = %s", entry.c_str());
    list.push_back(std::move(entry));
  }
  return list;
}

void SetPreferredSenders(std::vector<std::string> list) { g_list = std::move(list); }

const std::vector<std::string>& PreferredSenders() { return g_list; }
