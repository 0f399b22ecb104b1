// The client side of an SMTP dialogue as the MMSC's mail senders speak it:
// one reply read whole (WaitForResponseSMTP) and one TCP connection to a
// host by name or dotted address (InetServerConnect).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mmsc/connections/smtpreplytext.h"
#include "platform/tls/oxeltls.h"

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
