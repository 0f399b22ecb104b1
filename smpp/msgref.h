// The per-link counter of user_message_reference values: UMSGREF.DAT, a
// 2-octet little-endian unsigned counter in SMPPData/<link>/ of the private
// data folder. It persists across restarts.
#pragma once

#include <cstddef>
#include <cstdint>

// The next reference of the link: 0 on a new link, then 1, 2, ... wrapping
// at 16 bits. Numbered instances of one SMSC ("host#2:port") share the
// counter of "host:port". A counter file that cannot be read or written
// gives 0 (and stays as it was).
uint16_t NextUserMessageReference(const char* link);

// The folder name of the link's counter: the name (at most 249 characters)
// without trailing white space and without a "#digits" before a ":", with
// each of * ? : / \ " ' replaced by "_", and made safe for a path.
void UserMessageReferenceFolder(const char* link, char* out, size_t size);
