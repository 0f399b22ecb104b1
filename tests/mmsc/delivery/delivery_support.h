// Helpers shared by the content codec tests: Python's standard library as
// the independent reader, and hex forms of octets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

// Runs a Python program with arguments and standard input; its standard
// output, the test failing when it does not end well.
inline std::string Python(const std::string& program, const std::vector<std::string>& args = {},
                          const std::string& input = "") {
  std::vector<std::string> argv = {"python3", "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ProcessResult r = testsupport::RunProcess(argv, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

inline std::string Hex(const std::string& octets) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : octets) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

inline std::string FromHexText(const std::string& hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  return out;
}

inline std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// An INI file as Python's configparser reads it: "section.key=value" lines.
inline std::string IniFileView(const std::string& path) {
  return Python(
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1])\n"
      "for s in c.sections():\n"
      "  for k, v in c.items(s):\n"
      "    print(s + '.' + k + '=' + v)\n",
      {path});
}
