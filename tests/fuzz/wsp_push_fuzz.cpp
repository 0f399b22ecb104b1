// Arbitrary header text through the WSP header encoder, and arbitrary
// content types, parameters, contents, ids, header lines and keys through
// the push builder in each body encoding. The first octet is the mode: the
// body encoding (low two bits), the security type (next two), a small
// capacity (0x10) and the provisioning settings (high bits); the rest is up
// to six NUL-separated fields: content type, content, application id,
// header lines, security key, security type text. Outputs sit in heap
// blocks of exactly their capacity, so the address checker sees any octet
// written past them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/encoders/omaprov.h"
#include "gateway/encoders/wappush.h"
#include "gateway/encoders/wspheaders.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const size_t rest_size = size - 1;

  // The header encoder over the whole rest, in a block of exactly its size.
  {
    char* text = static_cast<char*>(std::malloc(rest_size ? rest_size : 1));
    if (rest_size) std::memcpy(text, rest, rest_size);
    const uint32_t capacity = static_cast<uint32_t>(rest_size * 4 + 64);
    uint8_t* out = static_cast<uint8_t*>(std::malloc(capacity));
    OctetWriter w(out, capacity);
    Check(EncodeWspHeaders(text, rest_size, w, mode & 3));
    Check(std::memcmp(text, rest, rest_size) == 0);  // the text is left as it was
    // A small room: refused, never passed.
    OctetWriter small(out, 7);
    EncodeWspHeaders(text, rest_size, small, 3);
    Check(small.length() <= 7);
    std::free(out);
    std::free(text);
  }

  std::vector<std::string> fields(6);
  size_t f = 0;
  for (size_t i = 0; i < rest_size; ++i) {
    if (rest[i] == 0) {
      if (++f == fields.size()) break;
    } else {
      fields[f].push_back(rest[i]);
    }
  }
  SystemTime t;
  ParseHttpDate(fields[0].c_str(), &t);
  Check(t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31 && t.Hour < 24 && t.Minute < 60 &&
        t.Second < 60 && t.Year >= 1970);

  static const char* kSecurity[] = {"USERPIN", "NETWPIN", "USERNETWPIN", nullptr};
  const char* security_type = kSecurity[(mode >> 2) & 3] ? kSecurity[(mode >> 2) & 3] : fields[5].c_str();
  const OmaProvSettings settings{(mode & 0x20) != 0, (mode & 0x40) != 0, (mode & 0x80) == 0, false};
  const uint32_t capacity = (mode & 0x10) ? 64 : 4096;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(capacity));
  uint32_t out_size = capacity;
  char error[kWapPushErrorSize];
  const int encoding = mode & 3;
  int ok = CreateWAPPushBinary(fields[0].c_str(), fields[1].c_str(), encoding, fields[2].c_str(), fields[3].c_str(),
                               fields[4].c_str(), security_type, error, sizeof error, out, &out_size,
                               static_cast<uint8_t>(size), settings);
  Check(ok == 0 || ok == 1);
  Check(ok ? out_size >= 3 && out_size <= capacity && out[1] == 0x06 : out_size == 0);
  std::free(out);

  char hex[600] = "";
  WapPushHeaderSettings header_settings{fields[2].c_str(), fields[3].c_str(), (mode & 1) != 0};
  BuildWAPPushHeaderHex(hex, sizeof hex, fields[0].c_str(), fields[4].c_str(), fields[5].c_str(), header_settings);
  Check(std::strlen(hex) < sizeof hex);
  return 0;
}
