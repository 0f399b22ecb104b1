// The display names the inbound mail router learns for a gateway account:
// the index file EMNAME in the account's folder of the users folder,
// 512-byte records of the address (the key, bytes 0-255) and the name
// (bytes 256-511), kept by the index files of the MMSC library. The POP3
// server and the mailbox copies put these names beside bare addresses.
#pragma once

#include <cstddef>

// Stores (or replaces) the name of address in the account's index, which
// is created when missing. True when stored.
bool AddEMailDisplayName(const char* account, const char* address, const char* name);

// The name the account's index holds for address (out: at most out_size - 1
// characters); false when the index is missing or has no such address.
bool FindEMailDisplayName(const char* account, const char* address, char* out, size_t out_size);
