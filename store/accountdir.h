// The folder of an SMS account under the users folder, where its quota
// files, credit file, logs and alert marker lie. Account names are compared
// without regard to case, so "Alice" and "alice" are one account with one
// folder: the folder is named by the account record's UserName, else by an
// existing folder of that name in any case, else by the name as given (made
// safe for a path).
#pragma once

#include <cstddef>

// 1 when account is the internal account "localsystem" (any case).
int IsLocalSystemAccount(const char* account);

// The account's name as its folder is named (at most 50 characters, safe for
// a path). Returns 0 with an empty out for a null or empty account.
int GetAccountFolderName(const char* account, char* out, size_t out_size);

// The account's folder, ending with "/" (kQueueFolderSize bytes), not
// created here. Returns 0 with an empty out for a null or empty account or a
// path that does not fit.
int GetAccountDir(char* out, const char* account);

// The path of a file in the account's folder. Returns 0 with an empty out
// for a null or empty account or a path that does not fit.
int GetAccountFilePath(const char* account, const char* file_name, char* out, size_t out_size);
