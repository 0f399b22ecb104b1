/*
 * Turns bytes into base64 text and back, and escapes text for mail headers. Base64 moves in groups
 * of three bytes against four characters. Both decoders use the same table, DecodeGroup and
 * PutBytes, and differ only in how they walk their input: one runs to the NUL, the other also
 * stops at a length and skips white space. No state is kept between calls.
 */
#include "common/base64.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time from kAlphabet, so encoder and decoder cannot disagree. Real values end at
// 63, which leaves 255 free as the mark for other characters.
struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; i++) value[i] = 255;
    for (int i = 0; i < 64; i++) value[static_cast<unsigned char>(kAlphabet[i])] = uint8_t(i);
  }
};
constexpr DecodeTable kDecode;

// Appends the bytes of one group of four values (255 = outside the
// alphabet). A group gives nothing when its first or second character is
// outside the alphabet; each later character outside it ends the group's
// bytes.
size_t DecodeGroup(const uint8_t v[4], uint8_t bytes[3]) {
  if (v[0] == 255 || v[1] == 255) return 0;
  // "TWFu" has the values 19, 22, 5 and 46, which give 77, 97 and 110, the bytes of "Man".
  bytes[0] = uint8_t((v[0] << 2) | (v[1] >> 4));
  if (v[2] == 255) return 1;
  bytes[1] = uint8_t(((v[1] & 0x0F) << 4) | (v[2] >> 2));
  if (v[3] == 255) return 2;
  bytes[2] = uint8_t(((v[2] & 0x03) << 6) | v[3]);
  return 3;
}

// Writes a group's bytes while they fit with the NUL; false once full.
bool PutBytes(const uint8_t* bytes, size_t n, char* out, size_t out_size, size_t* written) {
  for (size_t i = 0; i < n; i++) {
    // The extra 1 keeps room for the NUL: an out_size of 4 takes three bytes and refuses the
    // fourth.
    if (*written + 1 >= out_size) return false;
    out[(*written)++] = char(bytes[i]);
  }
  return true;
}

}  // namespace

char Base64Char(int value) { return value >= 0 && value < 64 ? kAlphabet[value] : '='; }

uint8_t Base64Value(unsigned char c) { return kDecode.value[c]; }

uint8_t Base64LookupValue(unsigned char c) {
  // strchr also finds the alphabet's own terminating NUL, which would give the value 64.
  if (c == 0) return 255;
  const char* hit = strchr(kAlphabet, c);
  return hit ? uint8_t(hit - kAlphabet) : 255;
}

size_t Base64EncodeBuffer(const void* data, char* out, size_t length, size_t out_size) {
  if (out == nullptr || out_size == 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t written = 0;
  for (size_t i = 0; i < length; i += 3) {
    // Four characters and the NUL must fit: a size of 8 holds one group, two need 9.
    if (written + 4 + 1 > out_size) break;  // only whole groups
    size_t left = length - i;
    // Absent bytes stay zero. The single byte "M" gives 0x4D0000, so "T" and "Q", then two "=".
    uint32_t group = uint32_t(in[i]) << 16;
    if (left > 1) group |= uint32_t(in[i + 1]) << 8;
    if (left > 2) group |= in[i + 2];
    out[written++] = kAlphabet[(group >> 18) & 0x3F];
    out[written++] = kAlphabet[(group >> 12) & 0x3F];
    out[written++] = left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[written++] = left > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  out[written] = '\0';
  return written;
}

size_t Base64EncodeString(const char* text, char* out, size_t out_size) {
  return Base64EncodeBuffer(text, out, text ? strlen(text) : 0, out_size);
}

size_t Base64DecodeString(const char* text, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return 0;
  size_t written = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    // Places that a short last group leaves unfilled count like "=". Padding does not end the
    // input: "TQ==TQ==" decodes to two bytes.
    uint8_t v[4] = {255, 255, 255, 255};
    for (int k = 0; k < 4 && *p; k++) v[k] = kDecode.value[*p++];
    uint8_t bytes[3];
    if (!PutBytes(bytes, DecodeGroup(v, bytes), out, out_size, &written)) break;
  }
  out[written] = '\0';
  return written;
}

size_t Base64DecodeBuffer(const char* text, size_t length, char* out, size_t out_size,
                          size_t* decoded_length) {
  size_t written = 0;
  if (out != nullptr && out_size > 0) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    const unsigned char* end = p + (text ? length : 0);
    while (p < end && *p) {
      uint8_t v[4] = {255, 255, 255, 255};
      for (int k = 0; k < 4 && p < end && *p; k++) {
        v[k] = kDecode.value[*p++];
        while (p < end && *p >= 1 && *p <= 32) p++;  // white space after a character
      }
      uint8_t bytes[3];
      if (!PutBytes(bytes, DecodeGroup(v, bytes), out, out_size, &written)) break;
    }
    out[written] = '\0';
  }
  if (decoded_length) *decoded_length = written;
  return written;
}

int QEncodeText(char* text, size_t size) {
  if (text == nullptr || size == 0) return 0;
  size_t length = strnlen(text, size);
  // Every byte may grow to three characters, so the result is built apart from the text still
  // being read.
  std::unique_ptr<char[]> copy(new (std::nothrow) char[length * 3 + 16]);
  if (!copy) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  size_t n = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B || (c >= 0x20 && c <= 0x7F && c != '=')) {
      copy[n++] = char(c);
    } else {
      copy[n++] = '=';
      copy[n++] = kHex[c >> 4];
      copy[n++] = kHex[c & 0x0F];
    }
  }
  // Cut at a whole character: never leave half of an "=XX".
  size_t keep = n;
  int whole = 1;
  if (keep + 1 > size) {
    whole = 0;
    keep = size - 1;
    // A literal "=" has been escaped, so any "=" here starts an escape. For "ab=C3=A9", a size of
    // 6 keeps "ab=C3", while 5 and 4 both fall back to "ab".
    if (keep >= 1 && copy[keep - 1] == '=') keep -= 1;
    else if (keep >= 2 && copy[keep - 2] == '=') keep -= 2;
  }
  memcpy(text, copy.get(), keep);
  text[keep] = '\0';
  return whole;
}
