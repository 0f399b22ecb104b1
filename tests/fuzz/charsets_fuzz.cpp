// Arbitrary bytes through the UTF-8, UCS-2 hex, septet and base64 decoders
// and the code-page conversions. Every output goes into a heap buffer of
// exactly the size the routine is given, so the address checker sees any
// byte written or read past it; the round trips that must hold are checked
// too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/gsm7.h"
#include "common/unicode.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

const unsigned kCodePages[] = {0, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 932, 936, 950, 50220};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* text = input.c_str();  // up to the first NUL
  const size_t length = strlen(text);
  const size_t small = 1 + mode % 23;
  const int phase = mode % 7;

  // UTF-8 to units and back: whatever the input, the units encode and decode
  // to themselves.
  {
    int limit = int(mode % 2 ? small : 8192);
    std::vector<uint16_t> units(limit + 1);
    int n = UTF8ToUCS2(text, units.data(), limit);
    Check(n >= 0 && n <= limit && units[n] == 0);
    for (int i = 0; i < n; i++) Check(units[i] != 0);
    std::vector<char> utf8(size_t(n) * 4 + 1);
    size_t written = UnitsToUTF8(units.data(), n, utf8.data(), utf8.size());
    Check(written == strlen(utf8.data()));
    std::vector<uint16_t> again(n + 1);
    Check(UTF8ToUCS2(utf8.data(), again.data(), n) == n);
    Check(memcmp(again.data(), units.data(), size_t(n) * 2) == 0);
    std::vector<char> cut(small);
    UCS2ToUTF8(units.data(), cut.data(), cut.size());
    Check(strlen(cut.data()) < cut.size());
  }

  // Text to septets and back.
  {
    std::vector<uint8_t> septets(small);
    int count = mode & 0x80 ? int(small / 2) : 0;
    UTF8ToGSM(text, septets.data(), septets.size(), &count);
    Check(count >= 0 && size_t(count) <= septets.size());
    std::vector<char> back(small);
    GSMToUTF8(septets.data(), count, back.data(), back.size());
    count = 0;
    CP1252ToGSM(text, septets.data(), septets.size(), &count);
    Check(size_t(count) <= septets.size());
    GSMToCP1252(septets.data(), count, back.data(), back.size());
  }

  // The input as septets: packing and unpacking with the exact count give
  // them back.
  {
    std::vector<uint8_t> septets(input.size());
    for (size_t i = 0; i < input.size(); i++) septets[i] = uint8_t(input[i]) & 0x7F;
    std::vector<char> hex(septets.size() * 2 + 3);
    int octets = PackGsm7Hex(septets.data(), int(septets.size()), hex.data(), hex.size(), phase);
    Check(size_t(octets) * 2 == strlen(hex.data()));
    std::vector<uint8_t> unpacked(septets.size() + 2);
    int count = int(septets.size());
    if (count > 0) {
      Check(UnpackGsm7Hex(hex.data(), unpacked.data(), unpacked.size(), &count, phase) == count);
      Check(count == int(septets.size()));
      Check(memcmp(unpacked.data(), septets.data(), septets.size()) == 0);
    }
  }

  // The input as hex text.
  {
    std::vector<uint8_t> septets(small + 2);
    int count = int(mode % 5);
    UnpackGsm7Hex(text, septets.data(), septets.size(), &count, phase);
    Check(size_t(count) < septets.size() && septets[count] == 0);
    std::vector<char> in_place(text, text + length + 1);
    UnpackGsm7HexToUTF8(in_place.data(), in_place.data(), in_place.size(), phase);
    in_place.assign(text, text + length + 1);
    UnpackGsm7HexToCP1252(in_place.data(), in_place.data(), in_place.size(), phase);
    in_place.assign(text, text + length + 1);
    UCS2HexToUTF8(in_place.data(), in_place.data(), in_place.size());
    std::vector<char> out(small);
    UCS2HexToUTF8(text, out.data(), out.size());
    const char* p = text;
    while (*p) ReadHexByte(&p);
  }

  // In-place conversions within the text's own buffer.
  {
    std::vector<char> buffer(text, text + length + 1);
    FoldGreekCapitals(buffer.data(), buffer.size());
    buffer.assign(text, text + length + 1);
    UTF8ToCP1252(buffer.data(), buffer.size());
    unsigned code_page = kCodePages[mode % (sizeof(kCodePages) / sizeof(kCodePages[0]))];
    buffer.assign(text, text + length + 1);
    UTF8ToLocalString(buffer.data(), buffer.size(), code_page);
    buffer.assign(text, text + length + 1);
    buffer.resize(length * 4 + 8);
    CodePageToUTF8(buffer.data(), buffer.size(), code_page);
    buffer.assign(text, text + length + 1);
    buffer.resize(length * 3 + 8);
    CP1252ToUTF8(buffer.data(), buffer.size());
    UTF8StringRequiresUnicodeEncoding(text);
    GSMSeptetCount(text);
    CharsetToCodePage(text);
  }

  // Base64 and the Q encoder.
  {
    std::vector<char> out(small);
    size_t decoded = 0;
    Base64DecodeBuffer(input.data(), input.size(), out.data(), out.size(), &decoded);
    Check(decoded < out.size());
    Base64DecodeString(text, out.data(), out.size());
    Base64EncodeBuffer(input.data(), out.data(), input.size(), out.size());
    std::vector<char> q(text, text + length + 1);
    q.resize(length + 1 + small);
    QEncodeText(q.data(), q.size());
  }
  return 0;
}
