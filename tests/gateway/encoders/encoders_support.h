// Hex helpers and a compile call shared by the encoder tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/encoders/wbxmlcompile.h"

// "01 6A c3" -> octets; blanks are ignored.
inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }
inline std::string ToHex(const std::string& s) {
  return ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Compiles with the callers' usual room (four times the text plus 1024).
inline std::vector<uint8_t> Compile(WbxmlCompiler compiler, const std::string& xml,
                                    bool input_utf8 = true) {
  std::vector<uint8_t> out(xml.size() * 4 + 1024);
  uint32_t length = 12345;
  uint32_t result = compiler(xml.c_str(), out.data(), static_cast<uint32_t>(out.size()), &length,
                             input_utf8, true, nullptr, nullptr);
  out.resize(result);
  if (length != result) out.assign(1, 0xEE);  // the two lengths must agree
  return out;
}
