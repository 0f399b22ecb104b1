#include "store/accountdir.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "store/queuedirs.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"

namespace {

constexpr char kLocalSystemAccount[] = "localsystem";
constexpr size_t kAccountNameSize = sizeof(SMSAccountRecord::UserName);

// One message asks for its account's folder several times (quota, credits,
// the account's log), and each answer costs a look into the account
// database and the users folder. A thread keeps its last answer for a
// moment: the spelling of an account's folder changes only when an account
// is renamed or its folder made anew, and a second's delay there is harmless.
constexpr int64_t kFolderNameMemoMs = 1000;

struct FolderNameMemo {
  std::string Account;
  std::string UsersDir;
  std::string Folder;
  int64_t Until = 0;
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int LookUpAccountFolderName(const char* account, const char* users_dir, char* out, size_t out_size);

}  // namespace

int IsLocalSystemAccount(const char* account) {
  return account && CompareTextNoCase(account, kLocalSystemAccount) == 0;
}

int GetAccountFolderName(const char* account, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!account || account[0] == '\0') return 0;
  char users_dir[kQueueFolderSize];
  GetUsersDir(users_dir, nullptr);
  thread_local FolderNameMemo memo;
  const int64_t now = NowMs();
  if (now < memo.Until && memo.Account == account && memo.UsersDir == users_dir) {
    if (memo.Folder.size() >= out_size) return 0;
    CopyBounded(out, memo.Folder.c_str(), out_size);
    return 1;
  }
  if (!LookUpAccountFolderName(account, users_dir, out, out_size)) return 0;
  memo.Account = account;
  memo.UsersDir = users_dir;
  memo.Folder = out;
  memo.Until = now + kFolderNameMemoMs;
  return 1;
}

namespace {

int LookUpAccountFolderName(const char* account, const char* users_dir, char* out, size_t out_size) {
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
  char existing[256];
  if (users_dir[0] != '\0' && FindNameNoCase(users_dir, safe, existing, sizeof existing) &&
      std::strlen(existing) < kAccountNameSize) {
    CopyBounded(safe, existing, sizeof safe);
  }
  CopyBounded(out, safe, out_size);
  return 1;
}

}  // namespace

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
