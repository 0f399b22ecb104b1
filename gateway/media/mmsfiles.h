// The MMS routines of the request processor that work on files: the header
// fix of a composed PDU, the media type of a file name and the DRM packaging
// of a content file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/lists.h"
#include "gateway/encoders/drmmessage.h"

// Rewrites the MMS PDU file: the message type (0x80 m-send-req or 0x84
// m-retrieve-conf), one To field per recipient in place of every To, Cc and
// Bcc when recipients is not null ("/TYPE=WAPP", "/TYPE=SMSP" with
// ":<suffix>" when the suffix is not empty, else "/TYPE=PLMN"), and a Date
// when there is none. The new PDU is written under a temporary name and
// renamed over the file, so a reader sees the old PDU or the new one. A file
// that cannot be read, has no Content-Type, or whose To fields (over 1024
// octets) or growth (over 8192 octets) would pass their bounds stays as it
// is; the reason is logged under "FixMMSHeader".
void FixMMSHeader(const char* path, uint8_t message_type, StringList* recipients, int wap_push,
                  int sms_push, const char* suffix);

// The media type of a file name (from its last "."), without regard to case:
// the built-in table, then [Extensions] of MMSCTYPE.INI, then the system's
// media-types table, else "application/" and the extension; a name without
// "." gives "application/octet-stream". out holds out_size bytes (500 in the
// callers).
void GetMimeTypeFromFileName(const char* file_name, char* out, size_t out_size);

// Writes the content file's path + ".dm": an OMA DRM message around the
// content, with a rights object (XML or WBXML) when DRMRestrict is set. The
// file is written under a temporary name and published whole (replacing an
// old one); every write is checked. False when the content is of a type
// that is never packaged (text/*, application/smil), a file could not be
// opened or a write failed (then no ".dm" is left).
bool PackageDRMMessage(const char* content_path, const DrmPackageOptions& options);
