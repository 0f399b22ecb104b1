// Looks for the media conversion programs.

#include "mmsc/core/convertertools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/acct/oxelacct.h"

namespace {

// Execute permission alone is not enough, because searchable folders have it too; stat follows
// symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The copy under the program's own folder wins over PATH, where bin_folder plays no part. An empty
// result means not found.
std::string FindConverterTool(const char* bin_folder, const char* tool) {
  char dir[OXELACCT_PATH_SIZE] = "";
  if (GetRealProgramDirectory(dir) && dir[0]) {
    std::string folder = dir;
    if (folder.back() != '/') folder += '/';
    std::string path = folder + bin_folder + "/" + tool;
    if (IsExecutableFile(path)) return path;
  }
  const char* env = std::getenv("PATH");
  std::string search = env ? env : "";
  size_t start = 0;
  // For "/a:/b" (size 5) start runs 0, 3, then 6, which ends the loop; an unset PATH gives one
  // empty piece.
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(start, end - start);
    // An empty PATH entry would mean the working folder; it is not searched.
    if (!folder.empty()) {
      std::string path = folder + "/" + tool;
      if (IsExecutableFile(path)) return path;
    }
    start = end + 1;
  }
  return std::string();
}

// Searches the disk again on each call and stops at the first missing tool.
bool ConverterToolsPresent() {
  return !FindConverterTool("ImageBin", kImageConvertTool).empty() &&
         !FindConverterTool("ImageBin", kImageIdentifyTool).empty() &&
         !FindConverterTool("AudioBin", kAudioConverterTool).empty();
}
