// Storing a received MMS for an application: the header file <id>.hdr in
// the inbound MMS folder (GetMMSInDir) with the message's header fields as
// text and one line group per body part, the folder <id>/ beside it with one
// file per body part, and then the receive callback (store/mmscallback.h).
// Used for retrieved messages that have no route and for MMS delivery and
// read reports that arrived by WAP push without one.
#pragma once

#include <cstdint>
#include <string>

// The largest header block rebuilt from the message and the notification.
inline constexpr uint32_t kInboundMMSHeaderBlockSize = 2048;

// The binary header block of a stored message: from the message first, then
// from the notification, each field at most once: Message-type (m-retrieve-
// conf when neither has one), Transaction-id, MMS-version, the recipient as
// the only To field when one is given, From, every other field from 0x81 to
// 0xBF in code order (never the message's Content-location), Content-type
// last. Either source may be null.
std::string RebuildInboundMMSHeaderBlock(const char* recipient, const uint8_t* notification,
                                         uint32_t notification_length, const uint8_t* message,
                                         uint32_t message_length);

// Stores the message (message + message_offset, message_length octets, a
// whole MMS PDU; null stores the headers alone) with its notification's
// header fields as a second source, and runs the receive callback. The
// header file is published last and whole, after the part files have
// reached the disk. Returns 1
// when the header file was stored, 0 when nothing could be stored (the
// caller then keeps the message). header_path_out (may be null) receives the
// header file's path.
int ParseInboundMMS(const char* recipient, const uint8_t* notification, uint32_t notification_length,
                    const uint8_t* message, uint32_t message_offset, uint32_t message_length,
                    std::string* header_path_out = nullptr);
