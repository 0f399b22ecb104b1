/*
 * Settles which folder holds the program's data, creates it, and finds the folder of the running
 * executable. InitProgramPaths picks the name and hands it to SetDataDirectory, which makes it
 * absolute, creates it and stores it both in g_data_dir and in OXEL_DATA. DataDirectory reads the
 * stored copy and is empty until that has succeeded, while SharedDataDirectory works from the
 * environment and needs no earlier call.
 */
#include "platform/paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
char g_data_dir[PATH_MAX + 1];
char g_program_dir[PATH_MAX + 1];

std::string WithSlash(std::string p) {
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

// In /srv, "./data" and "data" both become "/srv/data", and "." becomes "/srv". Other dot parts
// stay in the path, and if getcwd fails the path comes back unchanged.
std::string MakeAbsolute(const char* path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  std::string s = cwd;
  if (std::strcmp(path, ".") != 0) {
    const char* p = path;
    if (p[0] == '.' && p[1] == '/') p += 2;
    s = WithSlash(s) + p;
  }
  return s;
}

}  // namespace

int CreateFolders(const char* path, bool is_file_path) {
  if (!path || !*path) return 0;
  std::string p = path;
  if (is_file_path) {
    size_t slash = p.rfind('/');
    // A bare file name lies in the current folder, so there is nothing to create.
    if (slash == std::string::npos) return 1;
    p.resize(slash);
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return 1;
  // Nearly always the folder is there: one look instead of a failing mkdir
  // for each of its levels.
  struct stat there;
  if (stat(p.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return 1;
  // For "/a/b" this makes "/a", then "/a/b". Starting at 1 skips the empty part before a leading
  // slash.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      // An existing level is fine, but EEXIST also comes for a plain file, so the stat at the end
      // decides.
      if (mkdir(part.c_str(), 0770) != 0 && errno != EEXIST) return 0;
    }
  }
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int SetDataDirectory(const char* path) {
  if (!path || !*path) return 0;
  std::string abs = MakeAbsolute(path);
  if (!CreateFolders(abs.c_str(), false)) return 0;
  std::string with = WithSlash(abs);
  if (with.size() >= sizeof g_data_dir) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  std::memcpy(g_data_dir, with.c_str(), with.size() + 1);
  // Our shared libraries carry their own copy of this layer; they find the
  // folder through the environment.
  setenv("OXEL_DATA", with.c_str(), 1);
  return 1;
}

int InitProgramPaths(int argc, char** argv, char* error, size_t error_size) {
  umask(007);
  const char* dir = nullptr;
  // The last --data given wins; an empty one falls through to the environment.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0) {
      if (i + 1 >= argc) {
        std::snprintf(error, error_size, "--data needs a folder");
        return 0;
      }
      dir = argv[++i];
    } else if (std::strncmp(argv[i], "--data=", 7) == 0) {
      dir = argv[i] + 7;
    }
  }
  if (!dir || !*dir) dir = std::getenv("OXEL_DATA");
  if (!dir || !*dir) dir = "./data";
  if (!SetDataDirectory(dir)) {
    std::snprintf(error, error_size, "cannot create the data folder %s: %s", dir, std::strerror(errno));
    return 0;
  }
  return 1;
}

std::string SharedDataDirectory() {
  const char* env = std::getenv("OXEL_DATA");
  std::string dir = WithSlash(MakeAbsolute(env && *env ? env : "./data"));
  // The folder is made once per name, not at every call.
  static std::string* made = new std::string;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (*made != dir) {
    // made stays unchanged on failure, so the next call tries again.
    if (!CreateFolders(dir.c_str(), false)) return std::string();
    *made = dir;
  }
  return dir;
}

const char* DataDirectory() { return g_data_dir; }

const char* ProgramDirectory() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_program_dir[0]) {
    char exe[PATH_MAX];
    // readlink adds no terminator, hence the octet kept free for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = '\0';
      char* slash = std::strrchr(exe, '/');
      if (slash) slash[1] = '\0';
      std::snprintf(g_program_dir, sizeof g_program_dir, "%s", exe);
    } else {
      std::snprintf(g_program_dir, sizeof g_program_dir, "./");
    }
  }
  return g_program_dir;
}
