#include "common/unicode.h"

#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/text.h"

namespace {

constexpr uint16_t kSubstitute = '-';       // a malformed UTF-8 sequence
constexpr uint16_t kReplacement = 0xFFFD;   // a byte a code page does not define
constexpr char kDefaultChar = '?';          // a character a code page lacks

std::atomic<bool> g_skip_byte_order_mark{false};

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point at *pp; advances *pp past it and never past the NUL or
// end (when given). A malformed sequence gives the substitute and ends where
// the first byte that does not belong to it starts, so no following letter is
// taken with it. Surrogate halves written as three-byte forms (as older
// encoders wrote the two halves of a pair) are taken as the units they name.
uint32_t NextCodePoint(const unsigned char** pp, const unsigned char* end) {
  const unsigned char* p = *pp;
  auto at = [end](const unsigned char* q) -> unsigned char { return end && q >= end ? 0 : *q; };
  auto continues = [&](const unsigned char* q) { return (at(q) & 0xC0) == 0x80; };
  unsigned char b = *p++;
  int need;
  uint32_t cp;
  uint32_t smallest;
  if (b < 0x80) {
    *pp = p;
    return b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 1, cp = b & 0x1F, smallest = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2, cp = b & 0x0F, smallest = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3, cp = b & 0x07, smallest = 0x10000;
  } else {
    // A stray continuation byte, or a lead byte that starts no valid form
    // (C0 and C1 only overlong ones, F5 and above only values past
    // U+10FFFF): one substitute for it and the continuation bytes it claims.
    int claims = b < 0xC0 ? 0 : b <= 0xC1 ? 1 : b <= 0xF7 ? 3 : b <= 0xFB ? 4 : 5;
    while (claims-- > 0 && continues(p)) p++;
    *pp = p;
    return kSubstitute;
  }
  for (int i = 0; i < need; i++) {
    if (!continues(p)) {  // cut short (by the NUL or the end too)
      *pp = p;
      return kSubstitute;
    }
    cp = (cp << 6) | (*p++ & 0x3F);
  }
  *pp = p;
  if (cp < smallest || cp > 0x10FFFF) return kSubstitute;  // overlong, or past Unicode
  return cp;
}

// Decodes UTF-8 up to its NUL (or end, when given) into at most limit units;
// a surrogate pair is written whole or not at all. Writes the zero unit after
// them and returns their count.
int DecodeUTF8(const char* text, const char* end, uint16_t* units, int limit) {
  int n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* stop = reinterpret_cast<const unsigned char*>(end);
  while ((stop == nullptr || p < stop) && *p && n < limit) {
    uint32_t cp = NextCodePoint(&p, stop);
    if (cp >= 0x10000) {
      if (n + 2 > limit) break;
      units[n++] = uint16_t(0xD800 + ((cp - 0x10000) >> 10));
      units[n++] = uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units[n++] = uint16_t(cp);
    }
  }
  units[n] = 0;
  return n;
}

// Encodes units as UTF-8. With the margin rule a form is started only while
// fewer than size - 7 bytes are written; otherwise every form that fits whole
// with the NUL is written.
size_t EncodeUnits(const uint16_t* units, int count, char* out, size_t size, bool margin,
                   bool skip_byte_order_mark) {
  if (out == nullptr || size == 0) return 0;
  size_t written = 0;
  for (int i = 0; count < 0 ? units[i] != 0 : i < count; i++) {
    uint32_t u = units[i];
    if (skip_byte_order_mark && u == 0xFEFF) continue;
    bool pair = IsHighSurrogate(u) && (count < 0 || i + 1 < count) && IsLowSurrogate(units[i + 1]);
    uint32_t cp = pair ? 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00) : u;
    char form[4];
    size_t n;
    if (cp < 0x80) {
      form[0] = char(cp);
      n = 1;
    } else if (cp < 0x800) {
      form[0] = char(0xC0 | (cp >> 6));
      form[1] = char(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      form[0] = char(0xE0 | (cp >> 12));
      form[1] = char(0x80 | ((cp >> 6) & 0x3F));
      form[2] = char(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      form[0] = char(0xF0 | (cp >> 18));
      form[1] = char(0x80 | ((cp >> 12) & 0x3F));
      form[2] = char(0x80 | ((cp >> 6) & 0x3F));
      form[3] = char(0x80 | (cp & 0x3F));
      n = 4;
    }
    if (margin ? written + 7 >= size : written + n + 1 > size) break;
    memcpy(out + written, form, n);
    written += n;
    if (pair) i++;
  }
  out[written] = '\0';
  return written;
}

// ---------------------------------------------------------------------------
// Code pages.

// Upper halves (bytes 0x80 to 0xFF) of the single-byte Windows code pages;
// 0xFFFD marks a byte the code page does not define.
constexpr uint16_t kCP1250[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
constexpr uint16_t kCP1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
constexpr uint16_t kCP1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
constexpr uint16_t kCP1253[128] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFD, 0x2030, 0xFFFD, 0x2039, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0xFFFD, 0x203A, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
    0x00A0, 0x0385, 0x0386, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0xFFFD, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x2015,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x0384, 0x00B5, 0x00B6, 0x00B7,
    0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F,
    0x0390, 0x0391, 0x0392, 0x0393, 0x0394, 0x0395, 0x0396, 0x0397,
    0x0398, 0x0399, 0x039A, 0x039B, 0x039C, 0x039D, 0x039E, 0x039F,
    0x03A0, 0x03A1, 0xFFFD, 0x03A3, 0x03A4, 0x03A5, 0x03A6, 0x03A7,
    0x03A8, 0x03A9, 0x03AA, 0x03AB, 0x03AC, 0x03AD, 0x03AE, 0x03AF,
    0x03B0, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B6, 0x03B7,
    0x03B8, 0x03B9, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03BF,
    0x03C0, 0x03C1, 0x03C2, 0x03C3, 0x03C4, 0x03C5, 0x03C6, 0x03C7,
    0x03C8, 0x03C9, 0x03CA, 0x03CB, 0x03CC, 0x03CD, 0x03CE, 0xFFFD,
};
constexpr uint16_t kCP1254[128] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0xFFFD, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0xFFFD, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x011E, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,
};
constexpr uint16_t kCP1255[128] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0xFFFD, 0x2039, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0xFFFD, 0x203A, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x20AA, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00D7, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00F7, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x05B0, 0x05B1, 0x05B2, 0x05B3, 0x05B4, 0x05B5, 0x05B6, 0x05B7,
    0x05B8, 0x05B9, 0xFFFD, 0x05BB, 0x05BC, 0x05BD, 0x05BE, 0x05BF,
    0x05C0, 0x05C1, 0x05C2, 0x05C3, 0x05F0, 0x05F1, 0x05F2, 0x05F3,
    0x05F4, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
    0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7,
    0x05D8, 0x05D9, 0x05DA, 0x05DB, 0x05DC, 0x05DD, 0x05DE, 0x05DF,
    0x05E0, 0x05E1, 0x05E2, 0x05E3, 0x05E4, 0x05E5, 0x05E6, 0x05E7,
    0x05E8, 0x05E9, 0x05EA, 0xFFFD, 0xFFFD, 0x200E, 0x200F, 0xFFFD,
};
constexpr uint16_t kCP1256[128] = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0679, 0x2039, 0x0152, 0x0686, 0x0698, 0x0688,
    0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA,
    0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F,
    0x06C1, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7,
    0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643,
    0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF,
    0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7,
    0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,
};
constexpr uint16_t kCP1257[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFD, 0x2030, 0xFFFD, 0x2039, 0xFFFD, 0x00A8, 0x02C7, 0x00B8,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0xFFFD, 0x203A, 0xFFFD, 0x00AF, 0x02DB, 0xFFFD,
    0x00A0, 0xFFFD, 0x00A2, 0x00A3, 0x00A4, 0xFFFD, 0x00A6, 0x00A7,
    0x00D8, 0x00A9, 0x0156, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00C6,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00F8, 0x00B9, 0x0157, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00E6,
    0x0104, 0x012E, 0x0100, 0x0106, 0x00C4, 0x00C5, 0x0118, 0x0112,
    0x010C, 0x00C9, 0x0179, 0x0116, 0x0122, 0x0136, 0x012A, 0x013B,
    0x0160, 0x0143, 0x0145, 0x00D3, 0x014C, 0x00D5, 0x00D6, 0x00D7,
    0x0172, 0x0141, 0x015A, 0x016A, 0x00DC, 0x017B, 0x017D, 0x00DF,
    0x0105, 0x012F, 0x0101, 0x0107, 0x00E4, 0x00E5, 0x0119, 0x0113,
    0x010D, 0x00E9, 0x017A, 0x0117, 0x0123, 0x0137, 0x012B, 0x013C,
    0x0161, 0x0144, 0x0146, 0x00F3, 0x014D, 0x00F5, 0x00F6, 0x00F7,
    0x0173, 0x0142, 0x015B, 0x016B, 0x00FC, 0x017C, 0x017E, 0x02D9,
};

struct SingleBytePage {
  unsigned code_page;
  const uint16_t* upper;  // bytes 0x80 to 0xFF; the lower half is ASCII
};
constexpr SingleBytePage kSingleBytePages[] = {
    {1250, kCP1250}, {1251, kCP1251}, {1252, kCP1252}, {1253, kCP1253},
    {1254, kCP1254}, {1255, kCP1255}, {1256, kCP1256}, {1257, kCP1257}};

// Code pages whose tables would be large (or that the charset names reach
// only rarely): read and written through the C library's converter.
struct ConverterPage {
  unsigned code_page;
  const char* name;
};
constexpr ConverterPage kConverterPages[] = {
    {874, "CP874"},          {932, "CP932"},          {936, "CP936"},
    {949, "CP949"},          {950, "CP950"},          {1258, "CP1258"},
    {20866, "KOI8-R"},       {21866, "KOI8-U"},       {28593, "ISO-8859-3"},
    {28603, "ISO-8859-13"},  {28605, "ISO-8859-15"},  {50220, "ISO-2022-JP"},
    {51932, "EUC-JP"},       {54936, "GB18030"}};

const uint16_t* SingleBytePageTable(unsigned code_page) {
  for (const auto& page : kSingleBytePages) {
    if (page.code_page == code_page) return page.upper;
  }
  return nullptr;
}

const char* ConverterPageName(unsigned code_page) {
  for (const auto& page : kConverterPages) {
    if (page.code_page == code_page) return page.name;
  }
  return nullptr;
}

unsigned EffectiveCodePage(unsigned code_page) {
  return code_page == kCodePageSystemDefault ? kCodePageUTF8 : code_page;
}

// Decodes bytes in a code page through the converter into at most limit
// units. An invalid or cut sequence becomes the replacement character.
int ConverterDecode(const char* name, const char* text, size_t length, uint16_t* units, int limit) {
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == (iconv_t)-1) return -1;
  int n = 0;
  char* in = const_cast<char*>(text);
  size_t in_left = length;
  while (in_left > 0 && n < limit) {
    unsigned char buffer[512];
    char* out = reinterpret_cast<char*>(buffer);
    size_t room = size_t(limit - n) * 2;
    size_t out_left = room < sizeof(buffer) ? room : sizeof(buffer);
    size_t result = iconv(cd, &in, &in_left, &out, &out_left);
    int error = result == (size_t)-1 ? errno : 0;
    size_t produced = (out - reinterpret_cast<char*>(buffer)) / 2;
    for (size_t k = 0; k < produced; k++) units[n++] = uint16_t(buffer[2 * k] | buffer[2 * k + 1] << 8);
    if (error == EILSEQ || error == EINVAL) {
      if (n >= limit) break;
      units[n++] = kReplacement;
      if (error == EINVAL) break;  // cut at the end of the text
      in++, in_left--;
    } else if (error == E2BIG && produced == 0) {
      break;  // not even one more character fits
    } else if (error != 0 && error != E2BIG) {
      break;
    }
  }
  iconv_close(cd);
  return n;
}

// Encodes units into a code page through the converter within size bytes
// (with the NUL); what the code page lacks becomes the default character.
// Returns the bytes written, or -1 when the converter does not know it.
long ConverterEncode(const char* name, const uint16_t* units, int count, char* out, size_t size) {
  iconv_t cd = iconv_open(name, "UTF-16LE");
  if (cd == (iconv_t)-1) return -1;
  // Room is kept for the sequence that returns a stateful encoding to its
  // initial state.
  size_t reserve = strcmp(name, "ISO-2022-JP") == 0 ? 8 : 0;
  size_t capacity = size > reserve + 1 ? size - 1 - reserve : 0;
  char* o = out;
  size_t out_left = capacity;
  int i = 0;
  while (i < count) {
    unsigned char bytes[512];
    int taken = 0;
    while (i + taken < count && taken < 256) {
      bytes[2 * taken] = uint8_t(units[i + taken]);
      bytes[2 * taken + 1] = uint8_t(units[i + taken] >> 8);
      taken++;
    }
    // Never split a surrogate pair between two rounds.
    if (taken == 256 && i + taken < count && IsHighSurrogate(units[i + taken - 1])) taken--;
    char* in = reinterpret_cast<char*>(bytes);
    size_t in_left = size_t(taken) * 2;
    bool full = false;
    while (in_left > 0) {
      size_t result = iconv(cd, &in, &in_left, &o, &out_left);
      if (result != (size_t)-1) break;
      if (errno == E2BIG) {
        full = true;
        break;
      }
      // A character the code page lacks (or a lone surrogate half): the
      // default character in its place.
      if (out_left == 0) {
        full = true;
        break;
      }
      *o++ = kDefaultChar;
      out_left--;
      size_t skip = 2;
      const unsigned char* u = reinterpret_cast<const unsigned char*>(in);
      if (in_left >= 4 && IsHighSurrogate(uint32_t(u[0] | u[1] << 8)) &&
          IsLowSurrogate(uint32_t(u[2] | u[3] << 8))) {
        skip = 4;
      }
      if (skip > in_left) skip = in_left;
      in += skip;
      in_left -= skip;
    }
    i += taken - int(in_left / 2);
    if (full) break;
  }
  size_t flush_left = size > 0 ? size - 1 - size_t(o - out) : 0;
  iconv(cd, nullptr, nullptr, &o, &flush_left);
  iconv_close(cd);
  if (size > 0) *o = '\0';
  return long(o - out);
}

// Decodes length bytes in the code page into at most limit units (and the
// zero unit). Returns the units, or -1 for a code page that cannot be read.
int DecodeCodePage(unsigned code_page, const char* text, size_t length, uint16_t* units, int limit) {
  code_page = EffectiveCodePage(code_page);
  int n = -1;
  if (code_page == kCodePageUTF8) {
    n = DecodeUTF8(text, text + length, units, limit);
  } else if (const uint16_t* upper = SingleBytePageTable(code_page)) {
    n = 0;
    for (size_t i = 0; i < length && n < limit; i++) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      units[n++] = c < 0x80 ? c : upper[c - 0x80];
    }
  } else if (const char* name = ConverterPageName(code_page)) {
    n = ConverterDecode(name, text, length, units, limit);
  }
  if (n >= 0) units[n] = 0;
  return n;
}

// Encodes count units into the code page within size bytes, NUL-terminated.
// Returns the bytes written, or -1 for a code page that cannot be written.
long EncodeCodePage(unsigned code_page, const uint16_t* units, int count, char* out, size_t size) {
  code_page = EffectiveCodePage(code_page);
  if (code_page == kCodePageUTF8) return long(EncodeUnits(units, count, out, size, false, false));
  if (const uint16_t* upper = SingleBytePageTable(code_page)) {
    if (size == 0) return 0;
    size_t written = 0;
    for (int i = 0; i < count && written + 1 < size; i++) {
      uint16_t u = units[i];
      char c = kDefaultChar;
      if (u < 0x80) {
        c = char(u);
      } else {
        for (int k = 0; k < 128; k++) {
          if (upper[k] == u && u != kReplacement) {
            c = char(0x80 + k);
            break;
          }
        }
        // A character outside the 16-bit plane is one character.
        if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(units[i + 1])) i++;
      }
      out[written++] = c;
    }
    out[written] = '\0';
    return long(written);
  }
  if (const char* name = ConverterPageName(code_page)) {
    return ConverterEncode(name, units, count, out, size);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Character-set names.

// The built-in table, searched first: a name followed by "=" anywhere in the
// text (so the tail of a listed name, such as "ascii", finds that entry).
const char Charset[] =
    "[Charset]\r\n"
    "iso-8859-1=1252\r\n"
    "us-ascii=1252\r\n"
    "big5=950\r\n"
    "big-5=950\r\n"
    "gbk=936\r\n"
    "gb2312=936\r\n"
    "gb2312-80=936\r\n"
    "shift-jis=932\r\n"
    "shift_jis=932\r\n"
    "iso-8859-2=1250\r\n"
    "iso-8859-4=1257\r\n"
    "iso-8859-5=1251\r\n"
    "iso-8859-6=1256\r\n"
    "iso-8859-7=1253\r\n"
    "iso-8859-8=1255\r\n"
    "iso-8859-9=1254\r\n";

// The further names the system knows, each with the code page that reads
// it (compared whole, in any case).
struct CharsetName {
  const char* name;
  unsigned code_page;
};
constexpr CharsetName kCharsetNames[] = {
    {"utf-8", kCodePageUTF8},   {"utf8", kCodePageUTF8},
    {"unicode-1-1-utf-8", kCodePageUTF8}, {"unicode-2-0-utf-8", kCodePageUTF8},
    {"windows-1250", 1250},     {"windows-1251", 1251},     {"windows-1252", 1252},
    {"windows-1253", 1253},     {"windows-1254", 1254},     {"windows-1255", 1255},
    {"windows-1256", 1256},     {"windows-1257", 1257},     {"windows-1258", 1258},
    {"cp1250", 1250},           {"cp1251", 1251},           {"cp1252", 1252},
    {"cp1253", 1253},           {"cp1254", 1254},           {"cp1255", 1255},
    {"cp1256", 1256},           {"cp1257", 1257},           {"cp1258", 1258},
    {"latin1", 1252},           {"iso_8859-1", 1252},       {"iso8859-1", 1252},
    {"ansi_x3.4-1968", 1252},   {"iso-8859-3", 28593},      {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},     {"koi8-r", 20866},          {"koi8-u", 21866},
    {"euc-kr", 949},            {"ks_c_5601-1987", 949},    {"euc-jp", 51932},
    {"iso-2022-jp", 50220},     {"csshiftjis", 932},        {"x-sjis", 932},
    {"ms_kanji", 932},          {"windows-31j", 932},       {"gb18030", 54936},
    {"cp936", 936},             {"windows-874", 874},       {"tis-620", 874}};

}  // namespace

// ---------------------------------------------------------------------------

void SetUCS2ToUTF8SkipsByteOrderMark(bool on) { g_skip_byte_order_mark.store(on); }

int UTF8ToUCS2(const char* text, uint16_t* units, int limit) {
  if (units == nullptr) return 0;
  return DecodeUTF8(text ? text : "", nullptr, units, limit < 0 ? 0 : limit);
}

size_t UCS2ToUTF8(const uint16_t* units, char* out, size_t size) {
  return EncodeUnits(units, -1, out, size, true, g_skip_byte_order_mark.load());
}

size_t UnitsToUTF8(const uint16_t* units, int count, char* out, size_t size) {
  return EncodeUnits(units, count, out, size, false, false);
}

int HasEightBitChars(const char* text) {
  if (text == nullptr) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p & 0x80) return 1;
  }
  return 0;
}

void FoldGreekCapitals(char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  static constexpr struct {
    uint16_t greek;
    char latin;
  } kLookAlikes[14] = {{0x0391, 'A'}, {0x0392, 'B'}, {0x0395, 'E'}, {0x0396, 'Z'}, {0x0397, 'H'},
                       {0x0399, 'I'}, {0x039A, 'K'}, {0x039C, 'M'}, {0x039D, 'N'}, {0x039F, 'O'},
                       {0x03A1, 'P'}, {0x03A4, 'T'}, {0x03A5, 'Y'}, {0x03A7, 'X'}};
  uint16_t units[8192 + 1];
  int n = UTF8ToUCS2(text, units, 8192);
  bool replaced = false;
  for (int i = 0; i < n; i++) {
    for (const auto& l : kLookAlikes) {
      if (units[i] == l.greek) {
        units[i] = uint16_t(l.latin);
        replaced = true;
      }
    }
  }
  if (replaced) UCS2ToUTF8(units, text, size);
}

int UTF8StringRequiresUnicodeEncoding(const char* text) {
  if (text == nullptr) return 0;
  uint8_t septets[16384 + 2];
  int count = 16384;
  UTF8ToGSM(text, septets, sizeof(septets), &count);
  // At most 8192 characters are converted, each back to at most three bytes.
  char round_trip[3 * 8192 + 1];
  GSMToUTF8(septets, count, round_trip, sizeof(round_trip));
  if (strcmp(round_trip, text) == 0) return 0;
  DebugLog("UTF8StringRequiresUnicodeEncoding", "Translate to/from GSM string results in loss of data");
  DebugLog("UTF8StringRequiresUnicodeEncoding", text);
  DebugLog("UTF8StringRequiresUnicodeEncoding", round_trip);
  return 1;
}

int UTF8ToCP1252(char* text, size_t size) {
  if (text == nullptr || size == 0) return 0;
  uint16_t units[8192 + 1];
  int n = UTF8ToUCS2(text, units, 8192);
  long written = EncodeCodePage(1252, units, n, text, size);
  return written < 0 ? 0 : int(written + 1);
}

int UTF8ToLocalString(char* text, size_t size, unsigned code_page) {
  if (text == nullptr || size == 0) return 0;
  uint16_t units[8192 + 1];
  int n = UTF8ToUCS2(text, units, 8192);
  if (code_page == 1256) {
    // Arabic-Indic digits are written as the ASCII digits.
    for (int i = 0; i < n; i++) {
      if (units[i] >= 0x0660 && units[i] <= 0x0669) units[i] = uint16_t('0' + units[i] - 0x0660);
    }
  }
  // Nothing is written for a code page that cannot be written.
  if (EncodeCodePage(code_page, units, n, text, size) < 0) {
    DebugLogFormat("UTF8ToLocalString", "Error %u from WideCharToMultiByte", unsigned(EINVAL));
    return 0;
  }
  return 1;
}

char* CP1252ToUTF8(char* text, size_t size) {
  if (text == nullptr || size == 0) return text;
  uint16_t units[8192 + 1];
  int n = DecodeCodePage(1252, text, strnlen(text, size < 8191 ? size : 8191), units, 8192);
  return text + EncodeUnits(units, n, text, size, true, false);
}

char* CodePageToUTF8(char* text, size_t size, unsigned code_page) {
  if (text == nullptr || size == 0) return text;
  uint16_t units[16384 + 1];
  size_t length = strnlen(text, size < 16383 ? size : 16383);
  int n = DecodeCodePage(code_page, text, length, units, 16384);
  if (n < 0) return text + strnlen(text, size);  // a code page that cannot be read: unchanged
  return text + EncodeUnits(units, n, text, size, true, false);
}

unsigned CharsetToCodePage(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  char key[500 + 1];
  size_t length = strnlen(name, 499);
  memcpy(key, name, length);
  key[length] = '=';
  key[length + 1] = '\0';
  if (const char* hit = FindNoCase(Charset, key)) {
    const char* p = hit + length + 1;
    while (*p == ' ') p++;
    unsigned value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + unsigned(*p++ - '0');
    if (value != 0) return value;
  }
  key[length] = '\0';
  for (const auto& entry : kCharsetNames) {
    if (CompareTextNoCase(entry.name, key) == 0) return entry.code_page;
  }
  return 0;
}

int CodePageToUnits(unsigned code_page, const char* text, size_t length, uint16_t* units, int limit) {
  if (text == nullptr || units == nullptr || limit < 0) return -1;
  // One unit more than allowed tells a text that needs more room.
  std::vector<uint16_t> work(size_t(limit) + 2);
  int n = DecodeCodePage(code_page, text, length, work.data(), limit + 1);
  if (n < 0 || n > limit) return -1;
  memcpy(units, work.data(), (size_t(n) + 1) * sizeof(uint16_t));
  return n;
}
