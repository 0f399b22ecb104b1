// MMSC users and aliases, kept in the SQL store library's user tables.

#include <cstring>
#include <string>

#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"

namespace {

// A name that can be a key and, later, one folder name: not empty, no "/",
// "\\", "..", control character, and short enough for its field.
bool SafeName(const char* name, size_t field_size) {
  if (!name || !*name) return false;
  size_t n = strnlen(name, field_size);
  // strnlen stops at field_size, so reaching it means the text and its terminator do not fit: a
  // field of 8 bytes takes 7 characters and refuses 8.
  if (n >= field_size) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  // strstr needs a terminator, which the length check above has proved. Two dots are refused
  // wherever they stand, so "a..b" fails while a single "." passes.
  return std::strstr(name, "..") == nullptr;
}

constexpr size_t kNumberField = sizeof(MmscUserRecord::PhoneNumber);
constexpr size_t kAliasField = sizeof(MmscUserRecord::Alias);

}  // namespace

// Owns the store's list until MMSCCloseUserFile frees both.
struct MmscUserFile {
  MmscUserListHandle list = nullptr;
};

extern "C" {

int MMSCFindUserRecord(const char* phone_number, MmscUserRecord* record) {
  if (!SafeName(phone_number, kNumberField)) return 0;
  return sqlMMSCFindUserRecord(phone_number, record);
}

int MMSCFindAlias(const char* alias, char* phone_number) {
  if (!SafeName(alias, kAliasField)) return 0;
  return sqlMMSCFindAlias(alias, phone_number);
}

int MMSCAddUser(const MmscUserRecord* record) {
  if (!record || !SafeName(record->PhoneNumber, kNumberField)) return 0;
  // An empty alias means a user without one and is let through; the phone number is the key and
  // must be present.
  if (record->Alias[0] && !SafeName(record->Alias, kAliasField)) return 0;
  return sqlMMSCAddOrModifyUser(record);
}

int MMSCAddAlias(const char* alias, const char* phone_number) {
  if (!SafeName(alias, kAliasField) || !SafeName(phone_number, kNumberField)) return 0;
  return sqlMMSCAddAlias(alias, phone_number);
}

int MMSCDeleteUser(const char* phone_number) {
  if (!SafeName(phone_number, kNumberField)) return 0;
  return sqlMMSCDeleteUser(phone_number);
}

int MMSCDeleteAlias(const char* alias) {
  if (!SafeName(alias, kAliasField)) return 0;
  return sqlMMSCDeleteAlias(alias);
}

int MMSCGetUserCount(void) { return sqlMMSCGetUserCount(); }

int MMSCOpenUserFile(MmscUserFileHandle* handle, uint32_t access) {
  (void)access;  // the list is read-only whatever is asked
  if (!handle) return 0;
  *handle = nullptr;
  MmscUserListHandle list = sqlMMSCOpenUserDB();
  if (!list) return 0;
  *handle = new MmscUserFile{list};
  return 1;
}

int MMSCGetUserRecord(MmscUserFileHandle handle, int index, MmscUserRecord* record) {
  if (!handle) return 0;
  // The list fixes which numbers there are, but the record is read at this call, so an index in
  // range still gives 0 once that user is deleted.
  return sqlMMSCGetUserRecord(handle->list, index, record);
}

int MMSCCloseUserFile(MmscUserFileHandle handle) {
  if (!handle) return 0;
  // The list goes first, because the wrapper holds the pointer to it.
  sqlMMSCCloseUserDB(handle->list);
  delete handle;
  return 1;
}

int MMSCMigrateUserDB(void) { return sqlMMSCMigrateUserDB(); }

}  // extern "C"
