/*
 * Keeps an account's index file of display names by mail address: one function writes a record,
 * the other looks one up. Both build the path the same way, open the file for a single operation
 * and close it before they return, so no handle outlives a call.
 */
#include "mmsc/connections/emailnamelearn.h"

#include <cstring>
#include <string>

#include "common/text.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "store/queuedirs.h"

namespace {

constexpr int kRecordSize = 512;
constexpr int kKeySize = 255;
constexpr size_t kNameOffset = 256;
constexpr char kIndexFile[] = "EMNAME";

// An empty result stands for a missing account or folder, and both callers refuse it.
std::string IndexPath(const char* account) {
  if (!account || !*account) return "";
  char folder[kQueueFolderSize] = "";
  GetUsersDir(folder, account);
  return folder[0] ? std::string(folder) + kIndexFile : std::string();
}

}  // namespace

bool AddEMailDisplayName(const char* account, const char* address, const char* name) {
  std::string path = IndexPath(account);
  // An address of at most 255 bytes leaves room for its NUL in the 256-byte key field; a longer
  // one would be cut and stored under a different key.
  if (path.empty() || !address || !*address || std::strlen(address) > kKeySize || !name) return false;
  // Creating empties a file: only a missing index is created.
  if (!PathIsFile(path.c_str())) {
    IndexFileHandle created = nullptr;
    if (!CreateDirectoryPath(path.c_str())) return false;
    if (IndexFileCreate(path.c_str(), kRecordSize, kKeySize, &created)) IndexFileClose(created);
  }
  IndexFileHandle handle = nullptr;
  if (!IndexFileOpen(path.c_str(), &handle, OXELCORE_READ_WRITE)) return false;
  char record[kRecordSize] = {};
  CopyBounded(record, address, kNameOffset);
  CopyBounded(record + kNameOffset, name, kRecordSize - kNameOffset);
  bool stored = IndexFileInsertRecord(handle, record) != 0;
  IndexFileClose(handle);
  return stored;
}

bool FindEMailDisplayName(const char* account, const char* address, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  std::string path = IndexPath(account);
  if (path.empty() || !address || !*address || !out || out_size == 0 || !PathIsFile(path.c_str())) return false;
  IndexFileHandle handle = nullptr;
  if (!IndexFileOpen(path.c_str(), &handle, OXELCORE_READ)) return false;
  char record[kRecordSize + 1] = {};
  bool found = IndexFileFindRecord(handle, address, record) != 0;
  IndexFileClose(handle);
  if (!found) return false;
  CopyBounded(out, record + kNameOffset, out_size);
  // A record whose name is empty counts as not found.
  return out[0] != '\0';
}
