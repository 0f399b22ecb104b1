// What the SMPP library's tests share: a data folder of their own with an
// SMSGW.INI the test writes.
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace smpptest {

class DataFolder {
 public:
  DataFolder() { SetDataDirectory(dir_.Path().c_str()); }
  const std::string& Path() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Replaces SMSGW.INI whole (a new file, so every reader sees the change).
  bool WriteIni(const std::string& text) const {
    return WriteFileAtomic(File("SMSGW.INI").c_str(), text.data(), text.size()) == 1;
  }

 private:
  testsupport::TempDir dir_;
};

}  // namespace smpptest
