// Hex text, option texts and UCS-2 octets of the SMSC client libraries.

#include "platform/smscwire/hextext.h"

#include <vector>

#include "common/text.h"
#include "common/unicode.h"

std::string OctetsToHex(std::string_view octets) {
  std::string out;
  out.reserve(octets.size() * 2);
  // Read as unsigned char so that an octet above 0x7F does not turn negative before the shift.
  for (unsigned char c : octets) {
    out += HexDigitChar(c >> 4);
    out += HexDigitChar(c & 0x0F);
  }
  return out;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool HexToOctets(std::string_view hex, std::string* out) {
  out->clear();
  // The pair test keeps hex[i + 1] in range, so an odd last digit is never converted: "4A7" leaves
  // the octet 0x4A in out and returns false. Empty text gives true and no octets.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
  }
  return hex.size() % 2 == 0;
}

std::string OptionValue(std::string_view options, std::string_view key) {
  size_t start = 0;
  // Each round takes one item up to the next ';' or the end. The last item sets start to size + 1,
  // which ends the loop.
  while (start <= options.size()) {
    size_t end = options.find(';', start);
    if (end == std::string_view::npos) end = options.size();
    std::string_view item = options.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    const size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      std::string_view name = item.substr(0, equals);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (name.size() == key.size()) {
        bool same = true;
        for (size_t i = 0; same && i < name.size(); ++i) {
          same = CharToLower(static_cast<unsigned char>(name[i])) ==
                 CharToLower(static_cast<unsigned char>(key[i]));
        }
        // The first item with the key wins, even when its value is empty: "A=1;a=2" gives "1" for
        // "a".
        if (same) {
          // Only the first '=' divides the item, so "Key=b=c" gives "b=c". Blanks are cut at the
          // value's end only; those right after the '=' stay.
          std::string_view value = item.substr(equals + 1);
          while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
          return std::string(value);
        }
      }
    }
    start = end + 1;
  }
  return std::string();
}

std::string UTF8ToUCS2Octets(const std::string& text) {
  // A character takes at least as many UTF-8 bytes as UCS-2 units, so one unit per byte is room
  // enough.
  std::vector<uint16_t> units(text.size() + 1);
  const int count = UTF8ToUCS2(text.c_str(), units.data(), static_cast<int>(text.size()));
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The high octet goes first whatever the machine's byte order: 0x20AC becomes 0x20, 0xAC.
    out += static_cast<char>(units[i] >> 8);
    out += static_cast<char>(units[i] & 0xFF);
  }
  return out;
}

std::string UCS2OctetsToUTF8(std::string_view octets) {
  std::vector<uint16_t> units;
  if (octets.size() < 2) return std::string();
  for (size_t i = 0; i + 1 < octets.size(); i += 2) {
    units.push_back(static_cast<uint16_t>((static_cast<unsigned char>(octets[i]) << 8) |
                                          static_cast<unsigned char>(octets[i + 1])));
  }
  // One unit needs at most three bytes of UTF-8, so this size leaves room to spare; the resize
  // below cuts the string to what was written.
  std::string out(units.size() * 4 + 8, '\0');
  const size_t length = UnitsToUTF8(units.data(), static_cast<int>(units.size()), out.data(), out.size());
  out.resize(length);
  return out;
}
