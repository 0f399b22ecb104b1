/*
 * Finds, reads, publishes and deletes the files of one lists folder and provides the lock for
 * editing them. The functions do not lock by themselves: a caller that reads, changes and writes
 * must hold a ListFolderLock throughout. Names are resolved without regard to case before each
 * access.
 */
#include "gateway/web/dlistfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "platform/files.h"

namespace {

// The lock file of a lists folder. Its name starts with a dot, so no listing
// shows it, and does not end with ".TXT", so it is no list.
constexpr char kLockFileName[] = ".DLISTS.LOCK";
constexpr char kListExtension[] = ".TXT";

}  // namespace

ListFolderLock::ListFolderLock(const std::string& folder) {
  std::string path = folder + kLockFileName;
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  // Without the lock the descriptor is closed again, so Held() is false exactly when the caller
  // must not edit.
  if (fd_ >= 0 && !LockDescriptorWait(fd_)) {
    close(fd_);
    fd_ = -1;
  }
}

ListFolderLock::~ListFolderLock() {
  if (fd_ >= 0) {
    UnlockDescriptor(fd_);
    close(fd_);
  }
}

// Writing to the name found keeps "Staff.TXT" and "STAFF.TXT" from becoming two lists. A name too
// long for the buffer is not looked up.
std::string ListFilePath(const std::string& folder, const std::string& file_name) {
  char real[256];
  if (file_name.size() < sizeof real && FindNameNoCase(folder.c_str(), file_name.c_str(), real, sizeof real)) {
    return folder + real;
  }
  return folder + file_name;
}

// On failure the caller's lines stay as they were.
bool ReadListFile(const std::string& folder, const std::string& file_name, std::vector<std::string>* lines) {
  std::string path = ListFilePath(folder, file_name);
  if (!PathIsFile(path.c_str())) return false;
  std::string content;
  if (!ReadWholeFile(path.c_str(), &content)) return false;
  *lines = SplitListLines(content);
  return true;
}

bool WriteListFile(const std::string& folder, const std::string& file_name, const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += "\r\n";
  }
  std::string path = ListFilePath(folder, file_name);
  if (PathIsFolder(path.c_str())) return false;
  return WriteFileAtomic(path.c_str(), content.data(), content.size()) != 0;
}

bool DeleteListFile(const std::string& folder, const std::string& file_name) {
  std::string path = ListFilePath(folder, file_name);
  if (!PathIsFile(path.c_str())) return false;
  return unlink(path.c_str()) == 0;
}

std::vector<std::string> ListDistributionLists(const std::string& folder) {
  std::vector<std::string> names;
  std::string pattern = std::string("*") + kListExtension;
  for (std::string& file : ListFolder(folder.c_str(), pattern.c_str(), EntryKind::Files)) {
    if (names.size() >= kListingMax) break;
    // The extension is cut by its length, 4 characters, as sizeof also counts the closing NUL.
    file.resize(file.size() - (sizeof kListExtension - 1));
    names.push_back(std::move(file));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareTextNoCase(a.c_str(), b.c_str()) < 0; });
  return names;
}
