// One command line of a mail client (the POP3 server's, and the SMTP
// server's commands), read whole from its connection.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tls/oxeltls.h"

// The longest command line read (more is refused).
inline constexpr size_t kPop3LineMaxBytes = 1048576;

// Reads from the connection (through the TLS session when one is given)
// until a line end (CR LF or LF) has arrived, seconds pass without data, the
// peer closes, or kPop3LineMaxBytes were read (*too_long is then set, when
// given). Received NUL bytes become blanks. line gets everything received;
// what follows the first line end in the same read is dropped, so nothing a
// client sends ahead (before a reply, or before a TLS handshake) is taken as
// a command. True when a line end arrived.
bool WaitForResponsePOP3(int sock, std::string* line, uint32_t seconds, TlsSession session = 0,
                         bool* too_long = nullptr);
