// Kannel's decode_emimsg as the judge of UCP/EMI frames.
#pragma once

#include <map>
#include <string>

#include "tests/support/testsupport.h"

// decode_emimsg's lines "NAME <tab> value"; "(null)" is an empty field.
// Empty when it refused the frame.
inline std::map<std::string, std::string> DecodeEmimsg(const std::string& body) {
  testsupport::ProcessResult run = testsupport::RunProcess({"decode_emimsg", body});
  std::map<std::string, std::string> out;
  if (run.out.find("ERROR") != std::string::npos || run.err.find("Invalid EMI packet") != std::string::npos) {
    return out;
  }
  size_t start = 0;
  while (start < run.out.size()) {
    size_t end = run.out.find('\n', start);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string name = line.substr(0, tab);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string value = line.substr(tab + 1);
    out[name] = value == "(null)" ? "" : value;
  }
  return out;
}

