// The client side of an SMTP dialogue as the MMSC's mail senders speak it:
// one reply read whole (WaitForResponseSMTP) and one TCP connection to a
// host by name or dotted address (InetServerConnect).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tls/oxeltls.h"

// A reply is read up to this many bytes.
inline constexpr size_t kSmtpReplyMaxBytes = 1048576;

// The final line of a reply text: from the start, a line ends at the next
// CR LF, or at the next LF when no CR LF follows; the first line that begins
// with three digits and a blank is final. Returns its offset, or npos when
// the text holds none yet.
size_t FindSmtpFinalLine(std::string_view text);
// True when the text has a final line whose code begins with "2", "3" or "0".
bool SmtpReplyPositive(std::string_view text);
// True when the text has a final line whose code begins with "5".
bool SmtpReplyPermanent(std::string_view text);
// The reply as one line for a status text: each line end becomes one blank,
// other control characters become blanks, blanks at both ends removed.
std::string SmtpReplyOneLine(std::string_view text);

// Reads one reply on the connection (through the TLS session when one is
// given): received NUL bytes become blanks; it ends with its final line,
// after seconds without data, at the end of the connection or once
// kSmtpReplyMaxBytes were received. reply gets the text received. True when
// the final line is positive (SmtpReplyPositive). Failures are written to
// the debug log (tag "WaitForResponseSMTP").
bool WaitForResponseSMTP(int sock, std::string* reply, uint32_t seconds, TlsSession session = 0);

// Connects sock to host:port (host order). A dotted address is connected
// once; a name is resolved and of its n addresses the first tried is the one
// at the tick count modulo n, then the others in turn, each once. host (a
// buffer of host_size bytes) may be rewritten into its canonical dotted
// form. Returns 0 when connected ("Connected to %s (%s:%d)", tag
// "InetServerConnect"), 1 when not.
int InetServerConnect(int sock, char* host, size_t host_size, uint16_t port);
