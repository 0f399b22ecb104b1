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
#include <vector>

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

// ---- Entries written by the MMSC's delivery ----------------------------------------
// The same pair as upper-case "<id>.INI" and "<id>.MMS", with any number of
// recipients:
//   [Routing]
//   MessageID=<id>           (left out when empty)
//   SenderAddress=<address>  (left out when empty)
//
//   [Recipients]
//   Recip1=<address>/TYPE=VASP:<route>
//   ...
// and one more empty line. Each value is made one line and cut to 1023
// characters with its key.
std::string FormatVASPQueueRecipients(const std::string& message_id, const std::string& sender,
                                      const std::vector<std::string>& recipients);

// Begins the two files of a new entry in folder (ending with "/"): control
// and message, under one id that no name of the folder has in any case.
// Their names are fixed: a name taken meanwhile fails the naming rather than
// parting the pair. The writer names the control file first and the message
// file last (the route threads look for "*.MMS"). Returns 1 when both are
// open; 0 with neither.
int BeginVASPQueueEntryFiles(const char* folder, NewQueueFile* control, NewQueueFile* message);
