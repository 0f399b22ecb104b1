/* The signing library (liboxelsign.so): the MAC of a secured over-the-air
 * push, HMAC-SHA1 of the pushed document under the PIN-derived key.
 *
 * The gateway links it (it lives beside the program and is found through the
 * program's $ORIGIN run path). Key material never reaches a log.
 */
#ifndef OXEL_PLATFORM_SIGN_OXELSIGN_H
#define OXEL_PLATFORM_SIGN_OXELSIGN_H

#include <stddef.h>
#include <stdint.h>

#ifndef OXEL_EXPORT
#define OXEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Room the callers give the output. */
#define OXELSIGN_OUTPUT_SIZE 200
/* The MAC's length in hexadecimal characters. */
#define OXELSIGN_MAC_CHARS 40

/* Writes HMAC-SHA1(key, data) as 40 upper-case hexadecimal digits and a NUL
 * into output (room for OXELSIGN_OUTPUT_SIZE characters). A null key or data
 * with a non-zero length, or a failure of the digest, leaves output as the
 * empty text. */
OXEL_EXPORT void GenerateHMAC(const uint8_t* key, uint32_t key_length, const uint8_t* data,
                              uint32_t data_length, char* output);

#ifdef __cplusplus
}
#endif

#endif
