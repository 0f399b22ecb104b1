// Long-message locks: every part of a long message leaves through the same
// SMSC link.
//
// The parts are separate queue files "SAR-<prefix><recipient>-<ref>-<n>-<m>.req"
// in one queue folder. The first link that takes a part writes its name into
// a lock file beside them, "SAR-<prefix><recipient>-<REF>.LCK" (the name up
// to the reference, in upper case, so every writer's spelling meets one
// file), and the other links leave the parts alone while the lock is there.
// The lock holds "Pending:<link>" while that link has claimed the message but
// finished no part, then "<link>" once it has sent or failed a part; each is
// ended by a NUL. A pending claim is taken over by the next link that claims
// a part. An owned lock is taken over only when its owner is no longer a
// configured link (or the content names no link at all), or when the lock
// is older than the claiming link's RetryMaxAge, so the remaining parts never
// wait forever; each takeover is logged.
//
// On Linux the lock file's flock does what the two handles with their share
// modes did: a claim decides under an exclusive lock, and the link that may
// send keeps a shared lock on the file until it releases it, so no other
// link can take the claim over while a part is on its way. A new lock file
// is published whole (create-new through platform/files.h); changes are one
// small write at offset 0 under the file's lock.
//
// Once no part is left, the lock goes into a clean-up list, and
// CleanupSARLocks (main's loop, every second) deletes it 120 seconds later.
#pragma once

#include <cstddef>
#include <cstdint>

// The lock name of a part file (without folder and extension), in upper
// case: the name cut before its reference's closing "-". Returns 0 for a name
// that does not start with "SAR-" (any case) or has no second "-" after it:
// such a file takes no lock.
int SarLockName(const char* file_name, char* out, size_t out_size);

// 1 when this link may send the part; *lock_handle is then the open lock
// file (-1 for a file that needs no lock, or with [SMSGW]
// DisableLongMessageSMSCCheck). 0 when another link owns the message or the
// lock cannot be had now (the part waits for a later pass).
int32_t ClaimSarLock(const char* file_name, const char* sub_folder, const char* link_name,
                     int32_t* lock_handle);

// After the attempt on the part. keep_pending is 1 when the part will be
// retried (the claim stays pending); otherwise the link now owns the message.
// Closes the handle. When no part is left, the lock goes into the clean-up
// list.
void ReleaseSarLock(const char* file_name, const char* sub_folder, const char* link_name,
                    int32_t keep_pending, int32_t lock_handle);

// Adds a lock to the clean-up list: part_pattern is the parts' folder, the
// lock name and "-*.REQ".
void AddSarLockEntry(const char* part_pattern, const char* lock_path);

// Deletes the listed locks whose parts are all gone and that were listed (or
// last found in use) more than 120 seconds ago; with all, every listed lock
// whose parts are gone (shutdown). A lock still in use stays listed.
void CleanupSARLocks(int32_t all);
