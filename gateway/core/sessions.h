// Two process-wide registries of the gateway's SMPP server and web send API.
//
// The account run-time list holds one AccountRuntimeRecord per account name
// used since start: its SMPP client connections, its submit pacing and the
// two counters that pick the overflow queue folder of new messages. Records
// are never freed while the process runs, so a record pointer stays valid
// for the whole run. The name "**system**" stands for requests without an
// account.
//
// The socket-activity list holds one entry per SMPP server connection: when
// traffic was last seen and whether the client has unbound.
//
// Each list has its own lock; no operation takes both. The pacing fields
// and the two counters are atomic, so their users read and change them
// without the list's lock.
#pragma once

#include <atomic>
#include <cstdint>

// Account names are at most 50 characters; a longer name counts by its
// first 50, as the account database keys it.
inline constexpr int kAccountRuntimeNameSize = 51;

// The name the send API uses for requests without an account.
inline constexpr char kSystemAccountRuntimeName[] = "**system**";

struct AccountRuntimeRecord {
  // The account name as first given; compared without regard to case.
  char AccountName[kAccountRuntimeNameSize];
  // Tick count of the account's last paced submit.
  std::atomic<uint32_t> LastSubmitTick;
  // Minimum time between two submits in milliseconds; 0 = no pacing.
  std::atomic<uint32_t> SubmitInterval;
  // Holders: SMPP client connections of the account, and the send API for
  // the moment of one request. Changed under the list's lock; never below 0.
  std::atomic<int32_t> ActiveCount;
  // Taken and raised for every message an SMPP client submits; picks the
  // overflow queue sub-folder.
  std::atomic<int32_t> SmppQueueCounter;
  // Raised after each handled SMPP submit; taken and raised by the send API
  // for each queued message when SeparateUserQueues is on.
  std::atomic<int32_t> MessageCounter;
  AccountRuntimeRecord* Next;
};

// The record whose name equals account without regard to case, or null.
AccountRuntimeRecord* FindAccountRuntime(const char* account);
// Finds the record or creates it (at the head of the list), and adds 1 to
// its active count. Null only when memory is exhausted (or account is null).
AccountRuntimeRecord* AcquireAccountRuntime(const char* account);
// Subtracts 1 from the active count, not below 0. Null is ignored.
void ReleaseAccountRuntime(AccountRuntimeRecord* record);
// The active count, read under the list's lock (0 for null).
int32_t GetAccountRuntimeActiveCount(const AccountRuntimeRecord* record);
// Takes the counter's value and raises it by one (each call hands out a
// distinct value). 0 for null.
int32_t TakeSmppQueueCounter(AccountRuntimeRecord* record);
int32_t TakeMessageCounter(AccountRuntimeRecord* record);

// Touches the socket's entry when there is one, else creates one with the
// current tick as last activity and the unbind flag 0. Returns 1, or 0 when
// memory is exhausted.
int RegisterSocketActivity(int socket);
// Sets the socket's last activity to the current tick; an untracked socket
// is ignored.
void TouchSocketActivity(int socket);
// Sets the socket's unbind flag; an untracked socket is ignored.
void SetSocketUnbindFlag(int socket);
// The socket's last activity tick, 0 for an untracked socket.
uint32_t GetSocketLastActivity(int socket);
// The socket's unbind flag, 0 for an untracked socket.
int GetSocketUnbindFlag(int socket);
// Removes the socket's entry; an untracked socket is ignored.
void UnregisterSocketActivity(int socket);
