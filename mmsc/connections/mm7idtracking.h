// Which remote message id belongs to which local one, for the outbound
// routes whose peer answers with an id of its own (MM7, its dialects, EAIF)
// and reports on the message later under that id. Used when the SQL store
// is not available: the pairs go into a monthly index of the user store's
// index-file layer, VASPOUT/ID<yyyy><mm> + kMM7IdIndexExtension under the VASP
// configuration folder. A look-up searches this month's index and last
// month's; the first store after the program starts, and the first in each
// new month, deletes the indexes older than that.
#pragma once

#include <cstddef>

// The index layer keeps an index in one file; its name is the index path
// with this extension, the form the purge looks for ("ID*.DT?").
inline constexpr char kMM7IdIndexExtension[] = ".DTA";

// Stores the pair (remote id at most 255 characters, local id at most 255).
// Non-zero when it was stored. Nothing is stored (0) when the month's index
// cannot be opened and a file of the index path + ".D2A" or ".D2I" marks it
// as one that must not be made anew.
int AddMM7MessageIDTracking(const char* remote_id, const char* local_id);

// Looks the remote id up in this month's index, then in last month's. True
// when found: the local id goes to local_id (local_size bytes; it may be the
// remote_id buffer). local_id is untouched otherwise.
bool FindMM7MessageIDTracking(const char* remote_id, char* local_id, size_t local_size);

// Forgets the month of the last purge, so the next store purges again as
// after a start (tests).
void ResetMM7MessageIDTrackingPurge();
