// Any octets through the picture branch's OTA bitmap reader, its column
// strips and the EMS and Nokia parts: 4- and 6-octet headers, short files,
// sides of 0 and around 255/256, widths that are no multiple of 8, texts in
// GSM 7-bit and UCS-2, 8- and 16-bit references and every part limit.
// Whatever comes in, a bitmap is read only with its exact size, each EMS
// part's user data fits one SMS (140 octets) with its header length octet
// counting the octets after it, the strips join to the rows again, and the
// Nokia parts join to the message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/pictureparts.h"

// The text conversions write their debug lines here; the target has no log.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    out += static_cast<char>((v(hex[i]) << 4) | v(hex[i + 1]));
  }
  return out;
}

uint8_t Reference() { return 0xA5; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t flags = data[0];
  uint32_t width = (static_cast<uint32_t>(data[1]) << 8 | data[2]) & 0x1FF;
  const uint32_t height = (static_cast<uint32_t>(data[3]) << 8 | data[4]) & 0x1FF;
  const uint32_t limit = data[5] % 10;
  std::string rest(reinterpret_cast<const char*>(data + 6), size - 6);
  if (flags & 1) width &= ~7u;
  const bool ref16 = flags & 2;

  // The bitmap: the input itself, or a well-formed file around its octets.
  std::string otb = rest;
  if (flags & 4) {
    const bool wide = width > 255 || height > 255;
    otb = wide ? std::string(1, '\x10') + static_cast<char>(width >> 8) + static_cast<char>(width) +
                     static_cast<char>(height >> 8) + static_cast<char>(height) + '\x01'
               : std::string(1, '\0') + static_cast<char>(width) + static_cast<char>(height) + '\x01';
    std::string pixels;
    const size_t want = static_cast<size_t>(width / 8) * height;
    while (!rest.empty() && pixels.size() < want) pixels += rest;
    pixels.resize(want, '\x55');
    if ((flags & 8) && !pixels.empty()) pixels.pop_back();
    otb += pixels;
  }
  const std::string text = (flags & 16) ? rest.substr(0, 60) : std::string();

  std::string image = rest;
  DecodeHexImage(&image);
  DetectImageFormat(image);

  std::string rows;
  const bool read = ReadOtaBitmapRows(otb, width, height, &rows);
  if (read) {
    Check(width % 8 == 0 && width && height && rows.size() == static_cast<size_t>(width / 8) * height);
    EmsPicture ems;
    std::string error;
    if (BuildEmsPictureParts(rows, width, height, text, 0xF5, ref16, &Reference, limit, &ems, &error)) {
      Check(!ems.Parts.empty() && ems.Parts.size() <= (limit ? limit : kDefaultPictureFragments));
      std::vector<std::string> strips;
      std::vector<uint32_t> columns;
      for (const MessagePart& p : ems.Parts) {
        Check(p.UDH.size() % 2 == 0 && p.Data.size() % 2 == 0 && p.UDH.size() + p.Data.size() <= 280);
        const std::string ud = FromHex(p.UDH);
        Check(ud.size() >= 6 && static_cast<unsigned char>(ud[0]) + 1u == ud.size());
        // The picture element closes the header.
        size_t at = 1;
        while (at + 1 < ud.size() && ud[at] != '\x12') at += 2 + static_cast<unsigned char>(ud[at + 1]);
        Check(at + 5 <= ud.size());
        const uint32_t c = static_cast<unsigned char>(ud[at + 3]);
        Check(static_cast<unsigned char>(ud[at + 4]) == height && c > 0);
        Check(ud.size() - (at + 5) == static_cast<size_t>(c) * height);
        strips.push_back(ud.substr(at + 5));
        columns.push_back(c);
      }
      std::string joined;
      for (uint32_t y = 0; y < height; ++y) {
        for (size_t k = 0; k < strips.size(); ++k) joined += strips[k].substr(y * columns[k], columns[k]);
      }
      Check(joined == rows);
    } else {
      Check(!error.empty());
    }
  }

  const std::string message = BuildNokiaPictureMessage(text, otb);
  Check(message.size() >= otb.size() + 7 && message[0] == '0');
  std::vector<MessagePart> parts;
  std::string error;
  if (BuildNokiaPictureParts(message, ref16, &Reference, limit, &parts, &error)) {
    std::string joined;
    for (const MessagePart& p : parts) {
      Check(p.Data.size() + p.UDH.size() <= 280);
      joined += FromHex(p.Data);
    }
    Check(joined == message);
  } else {
    Check(error == kPictureTooLarge);
  }
  return 0;
}
