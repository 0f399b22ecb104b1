// Helpers shared by the test binaries: temporary folders, free loopback
// ports, whole-file reads and writes, and running a child program.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the
// object goes away. Path() ends without a slash.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

bool ReadFileText(const std::string& path, std::string* out);
bool WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
void RemoveTree(const std::string& path);

struct ProcessResult {
  int exit_code = -1;     // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs argv[0] (searched on PATH) with the given arguments, optional input on
// standard input and extra environment entries "NAME=value"; kills it after
// timeout_ms.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::string& input = "",
                         int timeout_ms = 60000,
                         const std::vector<std::string>& env = {});

// Folder of the built products (libraries and programs).
std::string BinDir();
// Folder of the peer scripts (tests/peers).
std::string PeersDir();

}  // namespace testsupport
