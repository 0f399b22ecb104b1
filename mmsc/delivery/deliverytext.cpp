/*
 * Rewrites addresses and texts in buffers the caller provides, with the settings taken from
 * CurrentMmscConfig at the time of the call. ToNationalNumber leans on IsDefaultCountryNumber to
 * confirm the prefix before skipping it; the other helpers stand alone.
 */
#include "mmsc/delivery/deliverytext.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/text.h"
#include "mmsc/core/mmscsettings.h"

namespace {
constexpr size_t kShortCodeValueMax = 250;
}  // namespace

int MapShortCode(char* address, size_t size) {
  if (!address || size == 0) return 0;
  std::string key(address);
  size_t cut = key.find("/TYPE=");
  if (cut != std::string::npos) key.resize(cut);
  // An address that begins with /TYPE= leaves no key, so nothing is looked up.
  if (key.empty()) return 0;
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::string value;
  if (!config->Mmsc.ini.Find("ShortCode", key.c_str(), &value) || value.empty()) return 0;
  if (value.size() > kShortCodeValueMax) value.resize(kShortCodeValueMax);
  CopyBounded(address, value.c_str(), size);
  return 1;
}

int IsDefaultCountryNumber(const char* address) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const char* code = config->Values.MSISDNHeaderDefaultCountryCode;
  size_t n = strlen(code);
  if (!address || n == 0 || address[0] != '+') return 0;
  return strncasecmp(address + 1, code, n) == 0 ? 1 : 0;
}

void ToNationalNumber(const char* address, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  if (!address) {
    out[0] = '\0';
    return;
  }
  if (!IsDefaultCountryNumber(address)) {
    CopyBounded(out, address, out_size);
    return;
  }
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::string national = config->Values.MSISDNHeaderLocalPrefix;
  // With code 49 and local prefix 0, +49171 becomes 0171.
  national += address + 1 + strlen(config->Values.MSISDNHeaderDefaultCountryCode);
  CopyBounded(out, national.c_str(), out_size);
}

void ReplaceControlCharacters(char* text) {
  if (!text) return;
  for (; *text; ++text) {
    // Without the cast, bytes from 128 up would be negative where char is signed and UTF-8 letters
    // would turn into blanks.
    if (static_cast<unsigned char>(*text) < 32) *text = ' ';
  }
}
