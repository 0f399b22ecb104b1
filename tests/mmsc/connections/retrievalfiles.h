// Helpers of the retrieval tests: files laid out below a store folder, the
// text of the MMSC logs of a data folder, and looking into texts.
#pragma once

#include <glob.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/testsupport.h"

// Writes root + relative (root ends with "/"), making the folders between.
inline bool LayOutFile(const std::string& root, const std::string& relative, const std::string& text) {
  std::string path = root + relative;
  for (size_t at = root.size(); (at = path.find('/', at)) != std::string::npos; ++at) {
    mkdir(path.substr(0, at).c_str(), 0770);
  }
  return testsupport::WriteFileText(path, text);
}

// Every MMSC-*.LOG in the sub-folders of the data folder, one after the
// other.
inline std::string MmscLogTextIn(const std::string& data_dir) {
  std::string text;
  glob_t found;
  if (glob((data_dir + "/*/MMSC-*.LOG").c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      std::string one;
      testsupport::ReadFileText(found.gl_pathv[i], &one);
      text += one;
    }
    globfree(&found);
  }
  return text;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How often part stands in text (not overlapping).
inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}
