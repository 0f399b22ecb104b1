#include "common/gsm7.h"

#include <atomic>
#include <cstring>

#include "common/text.h"
#include "common/unicode.h"

namespace {

constexpr uint8_t kMissing = '-';
constexpr uint8_t kEscape = 0x1B;

// The ten GSM Greek capitals: septet and the low byte of their UTF-8 form
// (the high byte is 0xCE), and their code points.
struct GreekCapital {
  uint8_t septet;
  uint16_t code_point;
};
constexpr GreekCapital kGreekCapitals[10] = {
    {0x10, 0x0394}, {0x12, 0x03A6}, {0x13, 0x0393}, {0x14, 0x039B}, {0x15, 0x03A9},
    {0x16, 0x03A0}, {0x17, 0x03A8}, {0x18, 0x03A3}, {0x19, 0x0398}, {0x1A, 0x039E}};

constexpr uint16_t kEuro = 0x20AC;
constexpr uint8_t kEuroExtension = 0x65;

constexpr GSMAlphabetTables BuildTables() {
  GSMAlphabetTables t{};
  // 1. Basic septets. The Greek capitals and the escape have no Windows-1252
  // character. 0x09 is the capital C cedilla.
  const uint8_t basic[128] = {
      '@',  0xA3, '$',  0xA5, 0xE8, 0xE9, 0xF9, 0xEC, 0xF2, 0xC7, '\n', 0xD8, 0xF8, '\r', 0xC5, 0xE5,
      '-',  '_',  '-',  '-',  '-',  '-',  '-',  '-',  '-',  '-',  '-',  '-',  0xC6, 0xE6, 0xDF, 0xC9,
      ' ',  '!',  '"',  '#',  0xA4, '%',  '&',  '\'', '(',  ')',  '*',  '+',  ',',  '-',  '.',  '/',
      '0',  '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',  ':',  ';',  '<',  '=',  '>',  '?',
      0xA1, 'A',  'B',  'C',  'D',  'E',  'F',  'G',  'H',  'I',  'J',  'K',  'L',  'M',  'N',  'O',
      'P',  'Q',  'R',  'S',  'T',  'U',  'V',  'W',  'X',  'Y',  'Z',  0xC4, 0xD6, 0xD1, 0xDC, 0xA7,
      0xBF, 'a',  'b',  'c',  'd',  'e',  'f',  'g',  'h',  'i',  'j',  'k',  'l',  'm',  'n',  'o',
      'p',  'q',  'r',  's',  't',  'u',  'v',  'w',  'x',  'y',  'z',  0xE4, 0xF6, 0xF1, 0xFC, 0xE0};
  for (int i = 0; i < 128; i++) t.GsmToCP1252[i] = basic[i];

  // 2 and 4. The extension table, reached through the escape.
  for (int i = 0; i < 128; i++) t.ExtensionToCP1252[i] = kMissing;
  for (int i = 0; i < 256; i++) t.CP1252ToExtension[i] = kMissing;
  const uint8_t extension[][2] = {{0x14, '^'}, {0x28, '{'}, {0x29, '}'}, {0x2F, '\\'}, {0x3C, '['},
                                  {0x3D, '~'}, {0x3E, ']'}, {0x40, '|'}, {0x65, 0x80}};
  for (const auto& e : extension) {
    t.ExtensionToCP1252[e[0]] = e[1];
    t.CP1252ToExtension[e[1]] = e[0];
  }
  t.CP1252ToExtension[0x98] = 0x3D;  // small tilde as "~"
  t.CP1252ToExtension[0xA6] = 0x40;  // broken bar as "|"

  // 3. Windows-1252 to basic septets: the inverse of table 1, the escape for
  // the extension characters, then the approximations.
  for (int i = 0; i < 256; i++) t.CP1252ToGsm[i] = '-';
  for (int g = 0; g < 128; g++) {
    if (basic[g] != '-') t.CP1252ToGsm[basic[g]] = uint8_t(g);
  }
  t.CP1252ToGsm[uint8_t('-')] = 0x2D;
  for (int i = 0; i < 256; i++) {
    if (t.CP1252ToExtension[i] != kMissing) t.CP1252ToGsm[i] = kEscape;
  }
  struct Approximation {
    uint8_t from;
    uint8_t to;
  };
  const Approximation approximations[] = {
      {0x60, '\''}, {0x82, '\''}, {0x8B, '\''}, {0x91, '\''}, {0x92, '\''}, {0x9B, '\''},
      {0xB4, '\''}, {0x84, '"'},  {0x93, '"'},  {0x94, '"'},  {0xAB, '"'},  {0xBB, '"'},
      {0x85, '.'},  {0x95, '.'},  {0xB7, '.'},  {0xA0, ' '},  {0x83, 'f'},  {0x86, 't'},
      {0x8A, 'S'},  {0x8C, 'O'},  {0x8E, 'Z'},  {0x9A, 's'},  {0x9C, 'o'},  {0x9E, 'z'},
      {0x9F, 'Y'},  {0xA2, 'c'},  {0xA9, 'c'},  {0xAA, 'a'},  {0xAE, 'R'},  {0xB0, 'o'},
      {0xB2, '2'},  {0xB3, '3'},  {0xB5, 'u'},  {0xB9, '1'},  {0xBA, '0'},  {0xC0, 'A'},
      {0xC1, 'A'},  {0xC2, 'A'},  {0xC3, 'A'},  {0xC8, 'E'},  {0xCA, 'E'},  {0xCB, 'E'},
      {0xCC, 'I'},  {0xCD, 'I'},  {0xCE, 'I'},  {0xCF, 'I'},  {0xD0, 'D'},  {0xD2, 'O'},
      {0xD3, 'O'},  {0xD4, 'O'},  {0xD5, 'O'},  {0xD7, 'x'},  {0xD9, 'U'},  {0xDA, 'U'},
      {0xDB, 'U'},  {0xDD, 'Y'},  {0xE1, 'a'},  {0xE2, 'a'},  {0xE3, 'a'},  {0xEA, 'e'},
      {0xEB, 'e'},  {0xED, 'i'},  {0xEE, 'i'},  {0xEF, 'i'},  {0xF0, 'd'},  {0xF3, 'o'},
      {0xF4, 'o'},  {0xF5, 'o'},  {0xFA, 'u'},  {0xFB, 'u'},  {0xFD, 'y'},  {0xFF, 'y'},
      {0xE7, 0x09},  // small c cedilla as the capital
  };
  for (const auto& a : approximations) {
    // Letters, digits and punctuation are their own septets (ASCII rows).
    t.CP1252ToGsm[a.from] = a.to == 0x09 ? 0x09 : t.CP1252ToGsm[a.to];
  }
  // Control characters other than LF and CR have no septet.
  for (int i = 0; i < 0x20; i++) {
    if (i != '\n' && i != '\r') t.CP1252ToGsm[i] = 0x2D;
  }
  return t;
}

std::atomic<bool> g_spare_bits_space{false};

int NormalPhase(int phase) { return ((phase % 7) + 7) % 7; }

// The value of a hex digit, -1 for any other character.
int HexValue(char c) {
  bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  return digit ? HexDigitValue(c) : -1;
}

// Writes bytes when they fit together with the NUL.
bool PutBytes(const char* bytes, size_t n, char* out, size_t out_size, size_t* written) {
  if (*written + n + 1 > out_size) return false;
  memcpy(out + *written, bytes, n);
  *written += n;
  return true;
}

// The UTF-8 form of a basic septet's character.
size_t BasicSeptetUTF8(uint8_t septet, char form[3]) {
  for (const auto& g : kGreekCapitals) {
    if (g.septet == septet) {
      form[0] = char(0xC0 | (g.code_point >> 6));
      form[1] = char(0x80 | (g.code_point & 0x3F));
      return 2;
    }
  }
  uint8_t c = GSMDefaultAlphabetTable.GsmToCP1252[septet];
  if (c < 0x80) {
    form[0] = char(c);
    return 1;
  }
  form[0] = char(0xC0 | (c >> 6));
  form[1] = char(0x80 | (c & 0x3F));
  return 2;
}

// Walks count septets, handing each character's Windows-1252 byte (cp1252)
// or UTF-8 form to the output. Returns the septets read.
int ConvertSeptets(const uint8_t* septets, int count, char* out, size_t out_size, bool utf8) {
  size_t written = 0;
  const auto& tables = GSMDefaultAlphabetTable;
  int i = 0;
  for (; i < count; i++) {
    uint8_t s = septets[i];
    char form[3];
    size_t n = 0;
    if (s > 0x7F) continue;  // not a septet
    if (s == kEscape) {
      if (i + 1 >= count || septets[i + 1] > 0x7F) {
        form[0] = char(kMissing);
        n = 1;
      } else {
        uint8_t code = septets[++i];
        uint8_t e = tables.ExtensionToCP1252[code];
        if (e == kMissing) {
          // No extension character: shown as the basic character.
          if (utf8) {
            n = BasicSeptetUTF8(code, form);
          } else {
            form[0] = char(tables.GsmToCP1252[code]);
            n = 1;
          }
        } else if (utf8 && e == 0x80) {
          form[0] = char(0xE2);
          form[1] = char(0x82);
          form[2] = char(0xAC);
          n = 3;
        } else {
          form[0] = char(e);
          n = 1;
        }
      }
    } else if (utf8) {
      n = BasicSeptetUTF8(s, form);
    } else {
      form[0] = char(tables.GsmToCP1252[s]);
      n = 1;
    }
    if (!PutBytes(form, n, out, out_size, &written)) break;
  }
  if (out_size > 0) out[written] = '\0';
  return i;
}

// Appends the septets of one Windows-1252 byte (or unit up to 0xFF).
bool PutCP1252Septets(uint8_t c, uint8_t* out, size_t out_size, int* n) {
  const auto& tables = GSMDefaultAlphabetTable;
  uint8_t g = tables.CP1252ToGsm[c];
  if (g == kEscape) {
    if (size_t(*n) + 2 > out_size) return false;
    out[(*n)++] = kEscape;
    out[(*n)++] = tables.CP1252ToExtension[c];
    return true;
  }
  if (size_t(*n) + 1 > out_size) return false;
  out[(*n)++] = g;
  return true;
}

}  // namespace

constinit const GSMAlphabetTables GSMDefaultAlphabetTable = BuildTables();

void SetGsm7SpareBitsAsSpace(bool on) { g_spare_bits_space.store(on); }
bool Gsm7SpareBitsAsSpace() { return g_spare_bits_space.load(); }

uint8_t* CP1252ToGSM(const char* text, uint8_t* out, size_t out_size, int* count) {
  int limit = count ? *count : 0;
  int n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  for (; *p; p++) {
    if (limit > 0 && n >= limit) break;
    if (!PutCP1252Septets(*p, out, out_size, &n)) break;
  }
  if (count) *count = n;
  return out + n;
}

const uint8_t* GSMToCP1252(const uint8_t* septets, int count, char* out, size_t out_size) {
  return septets + ConvertSeptets(septets, count, out, out_size, false);
}

char* GSMToUTF8(const uint8_t* septets, int count, char* out, size_t out_size) {
  ConvertSeptets(septets, count, out, out_size, true);
  return out_size > 0 ? out + strlen(out) : out;
}

int UTF8ToGSM(const char* text, uint8_t* out, size_t out_size, int* count) {
  int limit = count ? *count : 0;
  uint16_t units[8192 + 1];
  int total = UTF8ToUCS2(text ? text : "", units, 8192);
  int n = 0;
  for (int i = 0; i < total; i++) {
    if (limit > 0 && n >= limit) break;
    uint16_t u = units[i];
    if (u <= 0xFF) {
      if (!PutCP1252Septets(uint8_t(u), out, out_size, &n)) break;
      continue;
    }
    if (u == kEuro) {
      if (size_t(n) + 2 > out_size) break;
      out[n++] = kEscape;
      out[n++] = kEuroExtension;
      continue;
    }
    uint8_t septet = kMissing;
    for (const auto& g : kGreekCapitals) {
      if (g.code_point == u) septet = g.septet;
    }
    // A character outside the 16-bit plane is one character: one "-".
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < total && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      i++;
    }
    if (size_t(n) + 1 > out_size) break;
    out[n++] = septet;
  }
  if (count) *count = n;
  return n;
}

int GSMSeptetCount(const char* text) {
  uint8_t scratch[16384];
  int count = 16383;
  return UTF8ToGSM(text, scratch, sizeof(scratch), &count);
}

int PackGsm7Hex(const uint8_t* septets, int count, char* out, size_t out_size, int phase) {
  if (out == nullptr || out_size == 0) return 0;
  phase = NormalPhase(phase);
  int fill = phase ? 7 - phase : 0;
  // Septets that fit: octets = ceil((fill + 7 n) / 8), two hex digits each.
  long long max_octets = (long long)(out_size - 1) / 2;
  long long max_septets = (max_octets * 8 - fill) / 7;
  if (max_septets < 0) max_septets = 0;
  int n = count < 0 ? 0 : count;
  if (n > max_septets) n = int(max_septets);

  static const char kHex[] = "0123456789ABCDEF";
  size_t written = 0;
  auto put = [&](uint8_t octet) {
    out[written++] = kHex[octet >> 4];
    out[written++] = kHex[octet & 0x0F];
  };
  uint8_t carry = 0;
  bool pending = false;
  for (int i = 0; i < n; i++) {
    uint8_t s = septets[i] & 0x7F;
    if (phase == 0) {
      if (i + 1 < n) {
        uint8_t next = septets[++i] & 0x7F;
        put(uint8_t(s | (next << 7)));
        carry = uint8_t(next >> 1);
        pending = true;
      } else {
        put(s);
        carry = 0;
        pending = false;
      }
    } else {
      put(uint8_t(carry | (s << (7 - phase))));
      if (phase == 6) {
        carry = 0;
        pending = false;
      } else {
        carry = uint8_t(s >> (phase + 1));
        pending = true;
      }
    }
    phase = (phase + 1) % 7;
  }
  if (pending) {
    // Seven spare bits at the end: the SMPP library's copy fills them with a
    // space so that they cannot read as an at sign.
    if (phase == 6 && g_spare_bits_space.load()) carry |= 0x40;
    put(carry);
  }
  out[written] = '\0';
  return int(written / 2);
}

int UnpackGsm7Hex(const char* hex, uint8_t* out, size_t out_size, int* count, int phase) {
  int asked = count ? *count : 0;
  if (out == nullptr || out_size < 2) {
    if (out && out_size) out[0] = 0;
    if (count) *count = 0;
    return 0;
  }
  int limit = int(out_size - 2 > 0x3FFFFFFF ? 0x3FFFFFFF : out_size - 2);
  if (asked > 0 && asked < limit) limit = asked;

  // Only whole octets of hex digits are read; anything else is reported.
  const char* p = hex ? hex : "";
  size_t digits = 0;
  while (HexValue(p[digits]) >= 0) digits++;
  bool malformed = p[digits] != '\0' || (digits & 1);
  size_t octets = digits / 2;

  phase = NormalPhase(phase);
  bool first = true;
  bool last_was_first = false;
  uint8_t carry = 0;
  int n = 0;
  for (size_t i = 0; i < octets && n < limit; i++) {
    uint8_t c = uint8_t(HexValue(p[2 * i]) << 4 | HexValue(p[2 * i + 1]));
    if (phase == 0) {
      out[n++] = c & 0x7F;
      carry = uint8_t(c >> 7);
    } else if (phase < 6) {
      if (!first) out[n++] = uint8_t(carry + ((c << phase) & 0x7F));
      carry = uint8_t(c >> (7 - phase));
    } else {
      if (!first) out[n++] = uint8_t(carry + ((c << 6) & 0x7F));
      out[n++] = uint8_t(c >> 1);
      carry = 0;
    }
    last_was_first = first;
    first = false;
    phase = (phase + 1) % 7;
  }
  // Seven zero spare bits at the end read as a trailing at sign. They are
  // spare only when the last octet also carried a bit of the septet before
  // (not when it was the first octet, whose other bit is a fill bit), and
  // not when the caller asked for exactly this many septets.
  if (phase == 0 && n > 0 && out[n - 1] == 0 && !last_was_first && !(asked > 0 && n == asked)) {
    n--;
  }
  out[n] = 0;
  if (count) *count = n;
  return malformed ? -1 : n;
}

int UnpackGsm7HexToCP1252(const char* hex, char* out, size_t out_size, int phase) {
  uint8_t work[8194];
  int count = 0;  // as many as the work buffer holds: 8192
  int result = UnpackGsm7Hex(hex, work, sizeof(work), &count, phase);
  GSMToCP1252(work, count, out, out_size);
  return result < 0 ? 0 : 1;
}

int UnpackGsm7HexToUTF8(const char* hex, char* out, size_t out_size, int phase) {
  uint8_t work[8194];
  int count = 0;
  int result = UnpackGsm7Hex(hex, work, sizeof(work), &count, phase);
  GSMToUTF8(work, count, out, out_size);
  return result < 0 ? 0 : 1;
}

int IsGSM7BitDCS(unsigned dcs) {
  dcs &= 0xFF;
  if ((dcs & 0xC0) == 0) {
    unsigned alphabet = dcs & 0x0C;
    return alphabet == 0x00 || alphabet == 0x0C;  // default, or reserved taken as default
  }
  unsigned group = dcs & 0xF0;
  if (group == 0xF0) return (dcs & 0x04) == 0;
  return group == 0xC0 || group == 0xD0;  // message waiting: discard, store
}

int IsUCS2DCS(unsigned dcs) {
  dcs &= 0xFF;
  if ((dcs & 0xC0) == 0) return (dcs & 0x0C) == 0x08;
  return (dcs & 0xF0) == 0xE0 || dcs == 0x48;
}

int UCS2HexToUTF8(const char* hex, char* out, size_t out_size) {
  uint16_t units[8191 + 1];
  const char* p = hex ? hex : "";
  int n = 0;
  bool malformed = false;
  while (n < 8191) {
    int v[4];
    int k = 0;
    for (; k < 4; k++) {
      v[k] = HexValue(p[k]);
      if (v[k] < 0) break;
    }
    if (k < 4) {
      malformed = !(k == 0 && p[0] == '\0');
      break;
    }
    units[n++] = uint16_t(v[0] << 12 | v[1] << 8 | v[2] << 4 | v[3]);
    p += 4;
  }
  units[n] = 0;
  UnitsToUTF8(units, -1, out, out_size);
  return malformed ? 0 : 1;
}

uint8_t ReadHexByte(const char** position) {
  const char* p = *position;
  int value = 0;
  for (int k = 0; k < 2; k++) {
    int digit = 0;
    if (*p != '\0') digit = HexDigitValue(*p++);  // the NUL is never passed
    value = value * 16 + digit;
  }
  *position = p;
  return uint8_t(value);
}
