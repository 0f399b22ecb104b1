// Inside the account library: where the data folder is, and the SQLite
// connections that the account database, the message-id store and the
// notification store share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sql/sqlstore.h"

namespace acctlib {

// The data folder, absolute and ending in "/", created when missing. This
// library carries its own copy of the platform layer, so it cannot see the
// program's SetDataDirectory directly: it reads OXEL_DATA, which
// SetDataDirectory exports; without it "./data" (SharedDataDirectory).
// Empty when the folder cannot be made.
std::string DataFolder();

// ASCII lower case; other bytes unchanged.
std::string LowerAscii(const std::string& s);
// The first max bytes of a C string (null counts as empty).
std::string CutText(const char* s, size_t max);

// Copies text into out (size bytes), cut and terminated. Null out is skipped.
void CopyOut(char* out, size_t size, const std::string& text);

// The connections to OXELACCT.DB: the shared SQLite store.
using Store = sqlstore::Store;
using sqlstore::BindText;
using sqlstore::ColumnText;

// The account records (written rarely; each change reaches the disk before
// the call returns).
Store& AccountStore();
// The message-id and notification stores (written for every tracked
// message; a crash of the program loses nothing, a power cut may lose the
// last entries).
Store& IdStore();

}  // namespace acctlib
