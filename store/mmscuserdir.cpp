// Mailbox folders of MMSC users.

#include "store/mmscuserdir.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>

#include "common/fileutil.h"
#include "platform/acct/oxelacct.h"
#include "store/userkeys.h"

namespace {

// Works byte for byte, so the length stays and the character positions used for the folder levels
// still fit. The unsigned cast keeps bytes from 0x80 up out of the control range.
std::string SafeName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') c = '-';
  }
  return safe;
}

// A path part that starts with "." could be "." or ".." (or hidden).
std::string NoLeadingDot(std::string part) {
  if (!part.empty() && part[0] == '.') part[0] = '-';
  return part;
}

// A start behind the end of the name gives padding only: "+4477" becomes "+4477X" for the first
// level and "XXX" for the second.
std::string Padded(const std::string& name, size_t from, size_t count) {
  std::string part = from < name.size() ? name.substr(from, count) : std::string();
  part.resize(count, 'X');
  return NoLeadingDot(part);
}

bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0770) == 0 || errno == EEXIST;
}

}  // namespace

std::string GetMMSCUserDirectory(const std::string& root, std::string_view name, bool create) {
  std::string base = root;
  if (base.empty() || base.back() != '/') base += '/';
  std::string safe = SafeName(name);
  std::string first = base + Padded(safe, 0, 6) + "/";
  // Each level is checked for a leading dot by itself, because a dot inside the name can come
  // first here: "abcdef.gh" gives "abcdef/-gh/abcdef.gh/".
  std::string second = first + Padded(safe, 6, 3) + "/";
  std::string folder = second + (safe.empty() ? std::string("X") : NoLeadingDot(safe)) + "/";
  if (create) {
    // mkdir makes one level at a time, so parents come first; the folder that holds the root must
    // already exist.
    for (const std::string& level : {base, first, second, folder}) {
      if (!MakeFolder(level)) return std::string();
    }
  }
  return folder;
}

std::string GetMMSCUsersRoot(std::string_view configured) {
  if (!configured.empty()) {
    std::string root(configured);
    if (root.back() != '/') root += '/';
    return root;
  }
  char dir[OXELACCT_PATH_SIZE] = "";
  if (!GetProgramDataDirectory(dir) || !dir[0]) return std::string();
  std::string root = dir;
  if (root.back() != '/') root += '/';
  root += "MMSCUSERS/";
  if (!MakeFolder(root)) return std::string();
  return root;
}

bool DeleteMMSCUserDirectory(const std::string& root, const char* number) {
  // An empty root is refused because GetMMSCUserDirectory would turn it into "/".
  if (root.empty() || !IsAcceptableUserKey(number)) return false;
  std::string folder = GetMMSCUserDirectory(root, number, false);
  // The mailbox itself must be a folder, not a link to one (which could
  // name another user's mailbox).
  struct stat own;
  // With the slash at its end, lstat would follow a link and report the folder behind it.
  std::string unslashed = folder.substr(0, folder.size() - 1);
  if (lstat(unslashed.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return false;
  char real_root[PATH_MAX];
  char real_folder[PATH_MAX];
  if (!realpath(root.c_str(), real_root) || !realpath(folder.c_str(), real_folder)) return false;
  // The added "/" makes the prefix end at a whole folder name; without it "/data/users2/x" would
  // count as inside "/data/users".
  std::string inside = std::string(real_root) + "/";
  struct stat st;
  if (std::strncmp(real_folder, inside.c_str(), inside.size()) != 0 || lstat(real_folder, &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  DeleteDirectoryTree(real_folder);
  return true;
}
