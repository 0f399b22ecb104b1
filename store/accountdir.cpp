#include "store/accountdir.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "store/queuedirs.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"

namespace {

constexpr char kLocalSystemAccount[] = "localsystem";
constexpr size_t kAccountNameSize = sizeof(SMSAccountRecord::UserName);

}  // namespace

int IsLocalSystemAccount(const char* account) {
  return account && CompareTextNoCase(account, kLocalSystemAccount) == 0;
}

int GetAccountFolderName(const char* account, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!account || account[0] == '\0') return 0;

  char name[kAccountNameSize];
  CopyBounded(name, account, sizeof name);
  SMSUserFileHandle users = nullptr;
  if (SMSOpenUserFile(&users, SMS_GENERIC_READ)) {
    SMSAccountRecord record;
    if (SMSFindUserRecord(users, account, &record) && record.UserName[0] != '\0') {
      CopyBounded(name, record.UserName, sizeof name);
    }
    SMSCloseUserFile(users);
  }
  char safe[kAccountNameSize];
  MakePathSafeName(name, safe, sizeof safe);

  // A folder made before the account was known (or an account the
  // database does not hold) keeps its own spelling.
  char users_dir[kQueueFolderSize];
  GetUsersDir(users_dir, nullptr);
  char existing[256];
  if (users_dir[0] != '\0' && FindNameNoCase(users_dir, safe, existing, sizeof existing) &&
      std::strlen(existing) < kAccountNameSize) {
    CopyBounded(safe, existing, sizeof safe);
  }
  CopyBounded(out, safe, out_size);
  return 1;
}

int GetAccountDir(char* out, const char* account) {
  out[0] = '\0';
  char name[kAccountNameSize];
  if (!GetAccountFolderName(account, name, sizeof name)) return 0;
  GetUsersDir(out, name);
  return out[0] != '\0';
}

int GetAccountFilePath(const char* account, const char* file_name, char* out, size_t out_size) {
  char folder[kQueueFolderSize];
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!GetAccountDir(folder, account)) return 0;
  int n = std::snprintf(out, out_size, "%s%s", folder, file_name ? file_name : "");
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}
