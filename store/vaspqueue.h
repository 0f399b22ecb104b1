// The entries of the MMSC's VASP queue (GetVASPQBaseDir, store/queuedirs.h):
// a received MMS that the gateway hands to a VASP route of the local MMSC.
// One entry is a pair of files of one name, eight upper-case hex digits:
//   <id>.mms  the MMS PDU as received (an m-retrieve-conf or a report);
//   <id>.ini  the routing keys:
//               [Recipients]
//               Recip1=+447700900123/TYPE=VASP:routename
//               [Routing]
//               SenderAddress=+447700900456/TYPE=PLMN
//               MessageID=abc123
// The MMSC's VASP queue workers take an entry by its .mms file, so the .ini
// is published whole first and the .mms last: a worker never finds a .mms
// without its keys.
#pragma once

#include <cstddef>
#include <string>

#include "store/queuedirs.h"

struct VASPQueueEntry {
  std::string Recip1;         // [Recipients]
  std::string SenderAddress;  // [Routing]
  std::string MessageID;      // [Routing]
};

// The text of the .ini file: each section with its keys in table order; an
// empty value is left out, and so is a section without keys. CR, LF and NUL
// are removed from every value, so no value adds a key.
std::string FormatVASPQueueEntry(const VASPQueueEntry& entry);

// Reads the keys of an entry's .ini file (a key that is missing reads as
// empty). Returns 1 when the file could be read.
int LoadVASPQueueEntry(const char* ini_path, VASPQueueEntry* entry);

// Writes a new entry into folder (ending with "/"): the .ini, then the PDU as
// the .mms, each flushed and published under a new unique id that no file of
// the folder has (in any case); a name taken meanwhile moves the pair to a
// new id. mms_path_out (kQueueFolderSize, may be null) receives the .mms
// path. Returns 1 when both files are in place; 0 when not, with nothing of
// the entry left behind.
int WriteVASPQueueEntry(const char* folder, const void* pdu, size_t length, const VASPQueueEntry& entry,
                        char* mms_path_out);
