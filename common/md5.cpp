/*
 * Computes MD5 digests over data that may arrive in pieces, and builds keyed digests and hex texts
 * on top of them. A context goes through MD5Init, any number of MD5Update calls and one MD5Final,
 * which wipes it, so it needs MD5Init again before reuse. Input gathers in the context's buffer
 * until 64 bytes make a block, and TransformBlock then mixes that block into the four state words.
 */
#include "common/md5.h"

#include <cstring>

namespace {

// The sine-derived additive constants of the 64 steps.
constexpr uint32_t kStepConstant[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Left rotations per round, four per round used in turn.
constexpr int kRotation[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The rotation n lies between 4 and 23 here; 0 would shift by 32, which is undefined.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void TransformBlock(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) {
    // Words are put together low byte first by shifts, so the result does not depend on the
    // machine's byte order or the block's alignment.
    x[i] = uint32_t(block[i * 4]) | (uint32_t(block[i * 4 + 1]) << 8) |
           (uint32_t(block[i * 4 + 2]) << 16) | (uint32_t(block[i * 4 + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int k;
    int round = i / 16;
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      // Each round reads the 16 words in its own order: steps 16, 17 and 18 take words 1, 6 and
      // 11.
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    uint32_t next = b + RotateLeft(a + f + kStepConstant[i] + x[k], kRotation[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the previous state, not stored over it, which chains each block
  // to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void WriteHex(const uint8_t digest[16], char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    out[i * 2] = kDigits[digest[i] >> 4];
    out[i * 2 + 1] = kDigits[digest[i] & 0x0F];
  }
  out[32] = '\0';
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  memset(context->buffer, 0, sizeof(context->buffer));
}

void MD5Update(MD5Context* context, const void* data, size_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // Bits divided by 8 and taken modulo 64 give the fill of the buffer. This has to be read before
  // the count is advanced below.
  size_t used = (context->count[0] >> 3) & 0x3F;
  // The bit count is kept modulo 2^64, as the padding records it.
  uint64_t bits = (uint64_t(context->count[1]) << 32) | context->count[0];
  bits += uint64_t(length) << 3;
  context->count[0] = uint32_t(bits);
  context->count[1] = uint32_t(bits >> 32);

  size_t room = 64 - used;
  size_t i = 0;
  // With 60 bytes waiting, an input of 10 fills the last 4 places, the block is transformed, and
  // the other 6 bytes start the buffer afresh. The buffer is therefore never left full between
  // calls.
  if (length >= room) {
    memcpy(context->buffer + used, input, room);
    TransformBlock(context->state, context->buffer);
    // Whole blocks straight from the caller's data.
    for (i = room; i + 63 < length; i += 64) TransformBlock(context->state, input + i);
    used = 0;
  }
  if (length > i) memcpy(context->buffer + used, input + i, length - i);
}

void MD5Final(uint8_t digest[16], MD5Context* context) {
  uint8_t length_bytes[8];
  // The message length is saved first, low byte first, because the MD5Update calls below also
  // count the padding.
  for (int i = 0; i < 4; i++) {
    length_bytes[i] = uint8_t(context->count[0] >> (8 * i));
    length_bytes[i + 4] = uint8_t(context->count[1] >> (8 * i));
  }
  size_t used = (context->count[0] >> 3) & 0x3F;
  // Padding runs up to byte 56 of a block, leaving 8 for the length. With 3 bytes used it is 53;
  // with 60 used it is 60, spilling into another block. It is at least 1 and at most 64, so the
  // 0x80 marker always goes in and kPadding suffices.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  static const uint8_t kPadding[64] = {0x80};
  MD5Update(context, kPadding, pad);
  MD5Update(context, length_bytes, 8);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) digest[i * 4 + j] = uint8_t(context->state[i] >> (8 * j));
  }
  // The context may hold key material (HMAC): leave nothing of it behind.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(context);
  for (size_t i = 0; i < sizeof(*context); i++) wipe[i] = 0;
}

void MD5HexDigest(const char* text, char* out) {
  MD5Context context;
  uint8_t digest[16];
  MD5Init(&context);
  MD5Update(&context, text, strlen(text));
  MD5Final(digest, &context);
  WriteHex(digest, out);
}

void HMACMD5(const void* text, size_t text_length, const void* key, size_t key_length,
             uint8_t* digest) {
  if (text == nullptr || key == nullptr || digest == nullptr) return;
  uint8_t key_digest[16];
  if (key_length > 64) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, key, key_length);
    MD5Final(key_digest, &context);
    // key_digest is declared outside this block because key still points to it when the pads are
    // built.
    key = key_digest;
    key_length = 16;
  }
  uint8_t inner_pad[64];
  uint8_t outer_pad[64];
  // The zero fill extends a key shorter than 64 bytes to a whole block.
  memset(inner_pad, 0, sizeof(inner_pad));
  memcpy(inner_pad, key, key_length);
  memcpy(outer_pad, inner_pad, sizeof(outer_pad));
  for (int i = 0; i < 64; i++) {
    inner_pad[i] ^= 0x36;
    outer_pad[i] ^= 0x5c;
  }
  MD5Context context;
  uint8_t inner[16];
  MD5Init(&context);
  MD5Update(&context, inner_pad, 64);
  MD5Update(&context, text, text_length);
  MD5Final(inner, &context);
  // MD5Final has cleared the context, so the outer pass must start from fresh initial values.
  MD5Init(&context);
  MD5Update(&context, outer_pad, 64);
  MD5Update(&context, inner, 16);
  MD5Final(digest, &context);
}

void HMACMD5HexDigest(const char* text, const char* key, char* out) {
  if (out == nullptr) return;
  if (text == nullptr || key == nullptr) {
    out[0] = '\0';
    return;
  }
  uint8_t digest[16];
  HMACMD5(text, strlen(text), key, strlen(key), digest);
  WriteHex(digest, out);
}
