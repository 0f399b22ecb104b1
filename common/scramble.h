// The password scrambler: how AdminPassword is kept in SMSGW.INI (and the
// MMSC's own administrator password in MMSC.INI). It hides a password from a
// glance at the file; it is no encryption. Each byte is mixed with two bytes
// of the key and written as two letters, 'A'-'P' for the high nibble and
// 'K'-'Z' for the low one.
#pragma once

#include <cstddef>

// At most this many bytes of a password are scrambled or unscrambled.
inline constexpr size_t kScrambleMaxBytes = 499;

// The key every component uses unless [SMSGW] PasswordScrambleKey says
// otherwise.
inline constexpr char kDefaultPasswordScrambleKey[] = "quibmel";

// The password of a scrambled text: empty when the key or the text is empty.
// Letters outside their range add nothing to their byte; a single letter at
// the end gives a byte of its high nibble alone; the password ends at the
// first zero byte. out holds out_size bytes (kScrambleMaxBytes + 1 hold any).
void UnscramblePassword(const char* key, const char* scrambled, char* out, size_t out_size);

// The inverse: two letters a byte (out holds 2 x kScrambleMaxBytes + 1 bytes
// for any password). Empty when the key is empty.
void ScramblePassword(const char* key, const char* password, char* out, size_t out_size);
