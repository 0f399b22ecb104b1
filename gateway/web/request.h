// The routines that look at the text of a web request: where the header
// block ends, where the body starts, and the few header values the web
// interface reads.
//
// The request text is one GWmalloc block holding the header block as the
// HTTP reader (http/parser.h) received it (NULs there read as blanks, an LF
// followed by CR and anything but LF read as LF LF), then the body with any
// chunk framing removed, NULs and all, followed by a NUL.
#pragma once

#include <cstddef>
#include <cstdint>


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
