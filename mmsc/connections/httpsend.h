// Sending on an MMSC connection, plain or through its TLS session: one
// command line, a file after its header text in blocks, the empty MMS
// reply. Sends never raise SIGPIPE (common/sockets.h sends with
// MSG_NOSIGNAL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/tls/oxeltls.h"

class HttpResponse;

// Block size of SendAFile.
inline constexpr size_t kSendFileBlockBytes = 16384;

// Sends line and CR LF in one send; writes the line to the debug log (tag
// "SendCommand"). True when every byte went.
bool SendCommand(int sock, TlsSession session, const char* line);

// The blocks of SendAFile: the file is rewound; the header text (none for
// null) fills the start of the first block and the first read of the file
// the rest of it; each later block is one read of up to block_size bytes.
// Each block goes to send_block, which returns false to stop. True when the
// whole file went; a read of 0 bytes ends it.
bool SendFileInBlocks(int fd, const char* header, size_t block_size,
                      const std::function<bool(const char* data, size_t length)>& send_block);

// The header and the whole open file, in blocks of kSendFileBlockBytes; after
// each block the peer must still be connected. True when everything went and
// the peer is still there; a failed send logs "Error %08X (%u) sending
// response" (tag "SendAFile").
bool SendAFile(int sock, TlsSession session, int fd, const char* header);

// The empty MMS reply: "HTTP/1.1" or "HTTP/1.0", "200 OK", "Connection:
// Keep-Alive" or "Connection: Close", the MMS content type and a length of
// 0.
std::string EmptyMMSResponseText(bool http11, bool keep_alive);
// Sends it (SendData) and writes it to the debug log (tag
// "ThreadProcessConnection"). True when it went.
bool SendEmptyMMSResponse(int sock, TlsSession session, bool http11, bool keep_alive);
// The same reply as the web server sends it.
void WriteEmptyMMSResponse(HttpResponse* reply, bool http11, bool keep_alive);
