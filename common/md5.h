// MD5 digests (RFC 1321) and HMAC-MD5 (RFC 2104), with digests written as
// lower-case hex. Used for APOP logins, HTTP Digest authentication and message
// signatures; written here so that the three deliverables need no outside
// library for them.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t state[4];   // A, B, C, D
  uint32_t count[2];   // bits processed, low word first
  uint8_t buffer[64];  // input not yet making a whole block
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, size_t length);
// Writes the 16-byte digest and clears the context.
void MD5Final(uint8_t digest[16], MD5Context* context);

// MD5 of a NUL-terminated text as 32 lower-case hex digits and a NUL; out
// holds 33 bytes.
void MD5HexDigest(const char* text, char* out);

// HMAC-MD5 of text under key into digest (16 bytes). A key longer than 64
// bytes is replaced by its MD5. Nothing is done when text, key or digest is
// null.
void HMACMD5(const void* text, size_t text_length, const void* key, size_t key_length,
             uint8_t* digest);

// HMAC-MD5 of a NUL-terminated text under a NUL-terminated key as 32
// lower-case hex digits and a NUL; out holds 33 bytes.
void HMACMD5HexDigest(const char* text, const char* key, char* out);
