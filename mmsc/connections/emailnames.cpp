/*
 * Looks up the display name of a mail address in an account's index file, which is opened for
 * reading and closed again within the call; a missing account, folder, file or record and an empty
 * name all give false.
 */
#include "mmsc/connections/emailnames.h"

#include <string>

#include "common/text.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "store/queuedirs.h"

namespace {

constexpr size_t kRecordSize = 512;
constexpr size_t kNameOffset = 256;
constexpr char kIndexFile[] = "EMNAME";

}  // namespace

bool FindEMailDisplayName(const char* account, const char* address, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!account || !*account || !address || !*address || !out || out_size == 0) return false;
  char folder[kQueueFolderSize] = "";
  GetUsersDir(folder, account);
  if (!folder[0]) return false;
  std::string path = std::string(folder) + kIndexFile;
  if (!PathIsFile(path.c_str())) return false;
  IndexFileHandle handle = nullptr;
  if (!IndexFileOpen(path.c_str(), &handle, OXELCORE_READ)) return false;
  char record[kRecordSize + 1] = {};
  bool found = IndexFileFindRecord(handle, address, record) != 0;
  IndexFileClose(handle);
  if (!found) return false;
  // Ends a name that fills its whole 256-byte field.
  record[kRecordSize] = '\0';
  CopyBounded(out, record + kNameOffset, out_size);
  return out[0] != '\0';
}
