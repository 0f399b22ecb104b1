/*
 * Computes an HMAC-SHA1 with OpenSSL and writes it as hexadecimal text, emptying the output first
 * so that an early return leaves the empty text.
 */
#include "platform/sign/oxelsign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

extern "C" void GenerateHMAC(const uint8_t* key, uint32_t key_length, const uint8_t* data,
                             uint32_t data_length, char* output) {
  if (!output) return;
  output[0] = 0;
  if ((!key && key_length) || (!data && data_length)) return;
  static const uint8_t kNone = 0;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  // An empty key or message goes in as a real pointer with length 0, not as null.
  if (!HMAC(EVP_sha1(), key ? key : &kNone, static_cast<int>(key_length), data ? data : &kNone,
            data_length, mac, &mac_length) ||
      mac_length * 2 != OXELSIGN_MAC_CHARS)
    return;
  static const char kDigits[] = "0123456789ABCDEF";
  for (unsigned int i = 0; i < mac_length; ++i) {
    // High half first: the byte 0xA7 becomes "A7".
    output[2 * i] = kDigits[mac[i] >> 4];
    output[2 * i + 1] = kDigits[mac[i] & 15];
  }
  output[2 * mac_length] = 0;
}
