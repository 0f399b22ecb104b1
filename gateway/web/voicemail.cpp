// Building a message waiting indication.

#include "gateway/web/voicemail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/gsm7.h"
#include "common/text.h"
#include "common/unicode.h"

namespace {

struct Indication {
  const char* Value;
  uint8_t DCS;   // group 1100: discard message; bit 3 the sense, bits 0-1 the type
  uint8_t Type;  // of the indication element
};

// Compared whole, in any case, in this order. Video uses the "other" type in
// the coding scheme and its own type in the element.
const Indication kIndications[] = {
    {"FaxOn", 0xC9, 0x01},   {"FaxOff", 0xC1, 0x01},   {"EMailOn", 0xCA, 0x02}, {"EMailOff", 0xC2, 0x02},
    {"OtherOn", 0xCB, 0x03}, {"OtherOff", 0xC3, 0x03}, {"VideoOn", 0xCB, 0x07}, {"VideoOff", 0xC3, 0x07},
};
constexpr uint8_t kVoiceOn = 0xC8;
constexpr uint8_t kVoiceOff = 0xC0;
constexpr uint8_t kSenseOn = 0x08;
// A text turns the group into "store message": GSM 7-bit (1101) or UCS-2 (1110).
constexpr uint8_t kStoreGsm = 0x10;
constexpr uint8_t kStoreUcs2 = 0x20;
constexpr int kMaxSeptets = 140;
constexpr int kMaxUnits = 60;
constexpr int kTextSeptetLimit = 16384;

}  // namespace

VoiceMailMessage BuildVoiceMailMessage(const char* value, const char* count, const char* text) {
  VoiceMailMessage m;
  uint8_t type = 0x00;
  bool found = false;
  for (const Indication& i : kIndications) {
    if (CompareTextNoCase(value ? value : "", i.Value) == 0) {
      m.DCS = i.DCS;
      type = i.Type;
      found = true;
      break;
    }
  }
  if (!found) m.DCS = ParseYesNo(value ? value : "") ? kVoiceOn : kVoiceOff;

  unsigned messages = 0;
  if (m.DCS & kSenseOn) {
    // Read unsigned: a negative number is far above 255.
    const unsigned long n = std::strtoul(count ? count : "", nullptr, 10);
    messages = n == 0 ? 1 : (n > 255 ? 255 : static_cast<unsigned>(n));
  }
  char udh[16];
  std::snprintf(udh, sizeof udh, "040102%02X%02X", type, messages);
  m.UDH = udh;

  if (text && *text) {
    if (UTF8StringRequiresUnicodeEncoding(text)) {
      uint16_t units[kMaxUnits + 1];
      int n = UTF8ToUCS2(text, units, kMaxUnits);
      for (int i = 0; i < n; ++i) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", units[i]);
        m.Data += hex;
      }
      m.DCS = static_cast<uint8_t>(m.DCS + kStoreUcs2);
    } else {
      std::vector<uint8_t> septets(kTextSeptetLimit + 2);
      int n = kTextSeptetLimit;
      UTF8ToGSM(text, septets.data(), septets.size(), &n);
      if (n > kMaxSeptets) n = kMaxSeptets;
      // An extension character is never cut in half.
      if (n == kMaxSeptets && septets[n - 1] == 0x1B) --n;
      std::vector<char> packed(static_cast<size_t>(n) * 2 + 8);
      PackGsm7Hex(septets.data(), n, packed.data(), packed.size(), static_cast<int>(m.UDH.size() / 2));
      m.Data = packed.data();
      m.DCS = static_cast<uint8_t>(m.DCS + kStoreGsm);
    }
  }
  return m;
}
