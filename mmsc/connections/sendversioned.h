// A stored MMS sent to a phone as the body of an HTTP response, made fit for
// the phone's MMS version on the way (mmsc/delivery/versionstrip.h), with the
// response's Content-Length set to the octets really sent.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/tls/oxeltls.h"

// Sends the header text (when not empty), then the open file from its start
// in blocks of 16384 octets. Only the first block changes, and only when the
// header text is not empty and version is not 0: with "Content-Length:" in
// the header text (which must then be its last header) the fields the
// version may not see are removed and the text from "Content-Length:" on
// becomes "Content-Length: <octets sent>" and the empty line; a short-integer
// version field takes version when its high bit is set. Each piece goes to
// send, which returns false when it could not be sent. Returns true when
// everything went.
bool SendMMSFileSetVersionTo(int fd, const char* header_text, uint8_t version,
                             const std::function<bool(const char* data, size_t length)>& send);

// The same on a connection, plain or through its TLS session; a failed send
// writes "Error %08X (%u) sending response" (tag "SendAFile") and returns 0.
// Returns 1 when everything was sent.
int SendMMSFileSetVersion(int sock, TlsSession session, int fd, const char* header_text, uint8_t version);
