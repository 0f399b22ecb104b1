/*
 * Turns each password byte into two letters by an XOR with one key byte and a subtraction of
 * another with its nibbles swapped, and undoes this in the opposite order, so both directions must
 * change together and use the same key.
 */
#include "common/scramble.h"

#include <cstdint>
#include <cstring>

namespace {

uint8_t SwapNibbles(uint8_t b) { return static_cast<uint8_t>((b << 4) | (b >> 4)); }

}  // namespace

void UnscramblePassword(const char* key, const char* scrambled, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = '\0';
  if (!key || !*key || !scrambled || !*scrambled) return;
  const size_t n = std::strlen(key);
  uint8_t bytes[kScrambleMaxBytes];
  size_t count = 0;
  for (const char* p = scrambled; *p && count < kScrambleMaxBytes; p += 2) {
    uint8_t b = 0;
    if (*p >= 'A' && *p <= 'P') b = static_cast<uint8_t>((*p - 'A') << 4);
    // Ending here keeps p += 2 from stepping over the terminating NUL.
    if (!p[1]) {
      bytes[count++] = b;
      break;
    }
    if (p[1] >= 'K' && p[1] <= 'Z') b = static_cast<uint8_t>(b | (p[1] - 'K'));
    bytes[count++] = b;
  }
  size_t written = 0;
  for (size_t i = 0; i < count && written + 1 < out_size; ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i] + SwapNibbles(static_cast<uint8_t>(key[(i + 2) % n])));
    b ^= static_cast<uint8_t>(key[i % n]);
    if (b == 0) break;
    out[written++] = static_cast<char>(b);
  }
  out[written] = '\0';
}

void ScramblePassword(const char* key, const char* password, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = '\0';
  if (!key || !*key || !password) return;
  const size_t n = std::strlen(key);
  size_t written = 0;
  // Room for a whole pair and the NUL: out_size 5 takes two pairs.
  for (size_t i = 0; password[i] && i < kScrambleMaxBytes && written + 2 < out_size; ++i) {
    // With key "ab", 'A' (0x41) XOR 0x61 is 0x20, less 0x16 (0x61 swapped) is 0x0A, written "AU".
    uint8_t b = static_cast<uint8_t>(static_cast<uint8_t>(password[i]) ^ static_cast<uint8_t>(key[i % n]));
    b = static_cast<uint8_t>(b - SwapNibbles(static_cast<uint8_t>(key[(i + 2) % n])));
    out[written++] = static_cast<char>('A' + (b >> 4));
    out[written++] = static_cast<char>('K' + (b & 0x0F));
  }
  out[written] = '\0';
}
