/*
 * Keeps two linked lists in memory, one of accounts and one of sockets, each searched from its
 * head under its own mutex. AcquireAccountRuntime finds or makes an account record, and
 * ReleaseAccountRuntime lowers only the holder count and leaves the record linked, so its pointer
 * can be used after the lock is let go. Socket entries are freed by UnregisterSocketActivity, so
 * the socket functions hand out values and not pointers to entries.
 */
#include "gateway/core/sessions.h"

#include <mutex>
#include <new>

#include "common/heap.h"
#include "common/text.h"
#include "platform/clock.h"

namespace {

struct SocketActivityEntry {
  int32_t Socket;
  uint32_t LastActivityTick;
  int32_t UnbindFlag;
  SocketActivityEntry* Next;
};

std::mutex g_account_lock;
AccountRuntimeRecord* g_accounts = nullptr;

std::mutex g_socket_lock;
SocketActivityEntry* g_sockets = nullptr;

// The name as the list keys it: cut to 50 characters.
void KeyName(const char* account, char out[kAccountRuntimeNameSize]) {
  CopyBounded(out, account, kAccountRuntimeNameSize);
}

// Under g_account_lock.
AccountRuntimeRecord* FindLocked(const char* key) {
  for (AccountRuntimeRecord* r = g_accounts; r; r = r->Next) {
    if (CompareTextNoCase(r->AccountName, key) == 0) return r;
  }
  return nullptr;
}

// Under g_socket_lock.
SocketActivityEntry* FindSocketLocked(int socket) {
  for (SocketActivityEntry* e = g_sockets; e; e = e->Next) {
    if (e->Socket == socket) return e;
  }
  return nullptr;
}

}  // namespace

AccountRuntimeRecord* FindAccountRuntime(const char* account) {
  if (!account) return nullptr;
  char key[kAccountRuntimeNameSize];
  KeyName(account, key);
  std::lock_guard<std::mutex> hold(g_account_lock);
  // The holder count is left alone here, so no ReleaseAccountRuntime call belongs to this lookup.
  return FindLocked(key);
}

AccountRuntimeRecord* AcquireAccountRuntime(const char* account) {
  if (!account) return nullptr;
  char key[kAccountRuntimeNameSize];
  KeyName(account, key);
  // Search and insertion share one hold of the lock; otherwise two threads could each add a record
  // for the same new name.
  std::lock_guard<std::mutex> hold(g_account_lock);
  AccountRuntimeRecord* r = FindLocked(key);
  if (!r) {
    void* block = GWmalloc(sizeof(AccountRuntimeRecord));
    if (!block) return nullptr;
    // The block is zero-filled; the record's atomics are constructed in it.
    r = new (block) AccountRuntimeRecord{};
    CopyBounded(r->AccountName, key, sizeof r->AccountName);
    r->Next = g_accounts;
    g_accounts = r;
  }
  r->ActiveCount.fetch_add(1);
  return r;
}

void ReleaseAccountRuntime(AccountRuntimeRecord* record) {
  if (!record) return;
  std::lock_guard<std::mutex> hold(g_account_lock);
  // Testing first and subtracting after works because the count is changed only under this lock.
  if (record->ActiveCount.load() > 0) record->ActiveCount.fetch_sub(1);
}

int32_t GetAccountRuntimeActiveCount(const AccountRuntimeRecord* record) {
  if (!record) return 0;
  std::lock_guard<std::mutex> hold(g_account_lock);
  return record->ActiveCount.load();
}

// The value before the increase is returned, so a new record hands out 0, then 1.
int32_t TakeSmppQueueCounter(AccountRuntimeRecord* record) {
  return record ? record->SmppQueueCounter.fetch_add(1) : 0;
}

int32_t TakeMessageCounter(AccountRuntimeRecord* record) {
  return record ? record->MessageCounter.fetch_add(1) : 0;
}

int RegisterSocketActivity(int socket) {
  std::lock_guard<std::mutex> hold(g_socket_lock);
  // A known socket gets a new tick but keeps its UnbindFlag. A closed socket must therefore be
  // unregistered before its number is used again, or the next connection inherits the flag.
  if (SocketActivityEntry* e = FindSocketLocked(socket)) {
    e->LastActivityTick = GetTickCount32();
    return 1;
  }
  auto* e = static_cast<SocketActivityEntry*>(GWmalloc(sizeof(SocketActivityEntry)));
  if (!e) return 0;
  e->Socket = socket;
  e->LastActivityTick = GetTickCount32();
  e->UnbindFlag = 0;
  e->Next = g_sockets;
  g_sockets = e;
  return 1;
}

void TouchSocketActivity(int socket) {
  std::lock_guard<std::mutex> hold(g_socket_lock);
  if (SocketActivityEntry* e = FindSocketLocked(socket)) e->LastActivityTick = GetTickCount32();
}

void SetSocketUnbindFlag(int socket) {
  std::lock_guard<std::mutex> hold(g_socket_lock);
  if (SocketActivityEntry* e = FindSocketLocked(socket)) e->UnbindFlag = 1;
}

uint32_t GetSocketLastActivity(int socket) {
  std::lock_guard<std::mutex> hold(g_socket_lock);
  SocketActivityEntry* e = FindSocketLocked(socket);
  return e ? e->LastActivityTick : 0;
}

int GetSocketUnbindFlag(int socket) {
  std::lock_guard<std::mutex> hold(g_socket_lock);
  SocketActivityEntry* e = FindSocketLocked(socket);
  return e ? e->UnbindFlag : 0;
}

void UnregisterSocketActivity(int socket) {
  SocketActivityEntry* found = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_socket_lock);
    // link points at the pointer that leads to the entry, so the head and a middle entry are
    // unlinked in the same way.
    for (SocketActivityEntry** link = &g_sockets; *link; link = &(*link)->Next) {
      if ((*link)->Socket == socket) {
        found = *link;
        *link = found->Next;
        break;
      }
    }
  }
  // Once unlinked the entry can no longer be found by another thread, so it is freed outside the
  // lock.
  GWfree(found);
}
