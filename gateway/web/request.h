// Reading one HTTP request of a web connection, and the routines that look
// at the request text afterwards: where the header block ends, where the body
// starts, and the few header values the web interface reads.
//
// The request is one GWmalloc block holding the bytes received (request
// line, header lines, blank line, body) followed by a NUL. Reading rewrites
// the header part in place: NULs there become blanks, and an LF followed by
// CR and anything but LF has the CR turned into an LF. The body is left as it
// came, NULs and all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tls/oxeltls.h"

// Limits of one request. The gateway runs on the defaults; tests shorten the
// idle time.
struct WebRequestLimits {
  // A read ends when nothing arrives for this long (and a reply that the
  // peer does not take ends after as long).
  uint32_t IdleSeconds = 180;
  // A request (header block and body) may hold this many bytes; a larger one
  // is refused with an error page instead of being read into memory.
  uint32_t MaxRequestBytes = 16u * 1024 * 1024;
};
extern WebRequestLimits RequestLimits;

// The first size of the request block; it grows by half (at least to what
// has arrived) while the request comes in.
inline constexpr uint32_t kRequestFirstCapacity = 2048;

// Results of ProcessRead.
enum ProcessReadResult {
  ReadFailed = 0,    // error, time-out, end of stream, no memory: no reply
  ReadComplete = 1,  // a whole request is in the buffer
  ReadTooLarge = 2,  // the request would pass RequestLimits.MaxRequestBytes
};

// Reads one whole request from the connection (through the TLS session
// when one is given): until the header block is complete and the body holds
// at least Content-length bytes, the peer stops sending for IdleSeconds, the
// stream ends, or a stop is requested. *buffer is set in every case (null
// only when no memory could be had) and the caller frees it with GWfree;
// *length is the number of bytes in it. Reasons are logged under "ProcessRead".
int ProcessRead(int sock, TlsSession session, char** buffer, uint32_t* length);

// 1 when the header block of the first length bytes is complete and at least
// Content-length bytes follow it (the first "Content-length:" anywhere in the
// text, any case; 0 when there is none). Puts a NUL at buffer[length] and
// turns NULs in the header part into blanks. The end of the header block is
// an LF followed, after any blanks and CRs, by another LF; an LF followed by
// CR and a byte other than LF has that CR turned into an LF. An LF or CR that
// is the last byte received is not decided on until the next byte is there.
int IsRequestComplete(char* buffer, uint32_t length);

// The length of the header block of a NUL-terminated request, its blank line
// included; the whole text length when there is no blank line.
uint32_t GetRequestHeaderLength(char* text);
// The body: just past the blank line; null when the header block is not
// complete.
char* GetRequestBody(char* text);

// The position just past a header name such as "Host:" that stands at the
// start of the text or right after a control character (the start of a
// line), matched without regard to case; null when absent. The whole text is
// searched, body included.
const char* FindRequestHeader(const char* text, const char* name);

// Room the header getters need.
inline constexpr size_t kHeaderValueSize = 101;
inline constexpr size_t kCredentialSize = 251;

// The "User-agent:" value after its blanks, at most 100 characters, up to a
// control character; empty when absent. out holds kHeaderValueSize bytes.
void GetUserAgentHeader(const char* text, char* out);
// The "Host:" value after its blanks, at most 100 characters, up to a blank
// or control character (a ":port" stays); empty when absent.
void GetHostHeader(const char* text, char* out);
// User name and password of an "Authorization: Basic" header: the base64
// text (at most 250 characters, up to a control character) decoded and split
// at its first ':'. Both empty without such a header. Each output holds
// kCredentialSize bytes.
void GetBasicCredentials(const char* text, char* user, char* password);

// 1 when the "User-agent:" value contains "Mozilla" (any case): a browser,
// which gets its error pages with "HTTP/1.0 200 OK" so that it shows them.
int IsBrowserRequest(const char* text);
