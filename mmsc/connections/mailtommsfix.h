// FixMMSHeader of the mail-to-MMS branch: a ready MMS PDU attached to a mail
// (application/vnd.wap.mms-message) is delivered as an m-retrieve-conf. Its
// message type becomes m-retrieve-conf and a Date field goes in front of
// Content-Type when the header block has none.
//
// Kept in its own namespace: the gateway has a FixMMSHeader of its own
// (gateway/media/mmsfiles.h) with other arguments, linked into the same
// program.
//
// Beyond the plain rules:
// - A header block without a Content-Type field (a truncated PDU) is left
//   as it is, the message type included.
// - The file is rewritten whole under a temporary name and renamed into
//   place, so no reader ever sees half of it.
#pragma once

#include <cstdint>
#include <vector>

namespace mailmms {

struct MailMmsFix {
  bool TypeChanged = false;
  bool DateInserted = false;
};

// The rewrite over the PDU's octets; now_seconds is the Date value to insert
// (seconds since 1970 UTC). True when the octets changed.
bool FixMailMmsPdu(std::vector<uint8_t>* pdu, int64_t now_seconds, MailMmsFix* what);

// Reads the PDU file at path, rewrites it when FixMailMmsPdu changes it
// ("Changed MMS Message type to m-retrieve-conf", "Inserted Date header into
// MMS file" under the tag "FixMMSHeader"). A file that cannot be read is
// left alone.
void FixMMSHeader(const char* path);

}  // namespace mailmms
