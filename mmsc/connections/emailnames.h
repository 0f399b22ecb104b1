// The display names a gateway account's mailbox knows for mail addresses:
// the index file EMNAME in the account's folder of the users folder, 512-byte
// records of the address (the key, bytes 0-255) and the name (bytes
// 256-511), kept by the index files of the MMSC library.
#pragma once

#include <cstddef>

// The display name of address in the account's index (out: at most
// out_size - 1 characters). False when the index is missing or has no such
// address.
bool FindEMailDisplayName(const char* account, const char* address, char* out, size_t out_size);
