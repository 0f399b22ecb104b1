// The HTTP/1.1 client of both programs: accounting and pre-authorisation
// callbacks, 2-way commands, HTTP SMSC links, content fetched by URL, MMS
// retrieval and push proxy answers.
//
// RetrieveURL performs one GET (through an optional proxy, over TLS for
// https, with Basic credentials from the URL, following redirects, handing a
// kept-alive connection back to the caller); HttpResponseWait reads one
// response from a connected socket; the small routines parse status lines and
// header fields. Everything runs on the caller's thread and keeps no state
// between calls; every step writes a debug line under "RetrieveURL" or
// "HttpResponseWait". Credentials never reach the log: user information and
// password-like query parameters of URLs and the Authorization value are
// masked.
//
// TLS comes from the entries the program handed over (common/sockets.h); the
// User-Agent text from SetHttpUserAgent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tls/oxeltls.h"

// Room for the content type that RetrieveURL copies out (99 characters).
inline constexpr size_t kHttpContentTypeSize = 100;

// The product title sent as User-Agent (the gateway's ProductTitle, the
// MMSC's version banner). Set by main at start, before threads use the
// client; at most 255 characters are kept.
void SetHttpUserAgent(const char* product_title);

// Waits that callers do not pass: the proxy's answer to CONNECT (30 s) and
// ReadHttpResponse's idle limit (120 s). Tests shorten them; 0 keeps a value.
void SetHttpClientWaits(uint32_t proxy_answer_seconds, uint32_t read_response_seconds);

// One GET of url. proxy: "host" or "host:port" (port 80 when absent or 0),
// or null/empty for none; a host starting with "127.0.0." never goes through
// it. Outputs (content_type of kHttpContentTypeSize bytes, header_length,
// body_length) may be null; *response is a GWmalloc block with the whole
// response as received (chunked framing removed) and a NUL after it, which
// the caller frees with GWfree whenever it is not null, whatever the result.
// depth: 0 for the caller (redirects count up; the tenth in a row is not
// followed). accept_error_responses: a complete answer with a status other
// than 2xx/3xx gives 1 too. keep_alive_socket/keep_alive_session: the
// caller's kept-alive pair (socket -1 and session 0 for none), or both null
// for a one-off request ("Connection: close"); a usable connection in the
// pair is reused, and an HTTP/1.1 connection that stays open is handed back
// through it. timeout_seconds: the idle limit while waiting for the answer.
// Returns 1 for a usable response, 0 otherwise.
int RetrieveURL(const char* url, const char* proxy, char** response, char* content_type,
                uint32_t* header_length, uint32_t* body_length, int depth,
                int accept_error_responses, int* keep_alive_socket, TlsSession* keep_alive_session,
                uint32_t timeout_seconds);

// Reads one response from a connected socket (through session when not 0):
// up to its Content-Length, to the end of a chunked body (framing removed),
// to the header block for 204/304 or with header_only, or to the peer's
// close when the header announced no length. 1xx interim answers are
// dropped. timeout_seconds (0 means 120) is the idle limit: it restarts with
// every byte received. Returns the bytes in *response (a GWmalloc block with
// a NUL after them, freed by the caller), or 0 with *response null.
uint32_t HttpResponseWait(int sock, TlsSession session, char** response, int header_only,
                          uint32_t timeout_seconds);

// Reads an answer up to its header block and the Content-length worth of
// body, the peer's close or 120 s without data. *response (GWmalloc, freed by
// the caller) is null when nothing arrived. Returns 1 unless a stop was
// requested.
int ReadHttpResponse(int sock, char** response, uint32_t* length);

// Length of the header block (status line, header lines and the empty line
// LF LF or LF CR LF), 0 while it is incomplete.
uint32_t HttpHeaderLength(const char* buffer);
// The number of the header block's "Content-Length:" line (any case, blanks
// skipped); 0 when absent.
uint32_t HttpContentLength(const char* buffer);
// The value of the first header line (in the header block) that starts with
// name (with its colon, any case), after its blanks, up to the first control
// character, cut to size - 1; empty when absent.
void GetHttpHeaderField(const char* buffer, const char* name, char* out, size_t size);
// The status code of a status line starting with "HTTP/" (any case, after
// leading spaces): the digits after the version and its blanks. 0 when the
// line does not start so or has no digits. Reads no further than end (null:
// to the NUL).
int GetHttpStatusCode(const char* buffer, const char* end);

// On the bytes after the header block: 1 when the chunked body is complete
// (the size-0 chunk and the closing CR LF are in) or badly framed (*bad set,
// with a debug line under "HttpChunkComplete"); 0 while more is needed.
int HttpChunkComplete(const char* buffer, uint32_t length, int* bad);
// The same walk as a length, for readers that keep what follows a message
// (the MMSC's pipelined connections): the bytes of the chunked body up to
// and including the CR LF after the size-0 chunk, 0 while incomplete; with
// bad framing *bad is set and the whole length is returned.
uint32_t HttpChunkedBodyLength(const char* buffer, uint32_t length, int* bad);
// Removes the chunk framing in place from the bytes after the header block:
// size lines, the CR LF after each chunk's data and the closing CR LF, so
// the body ends with its last data byte; *length shrinks and a NUL follows.
// Returns 1 when the last chunk was reached or the framing is bad (*bad
// set), 0 when the body stops early.
int HttpChunkStrip(char* buffer, uint32_t* length, int* bad);

// The URL up to, not including, the first "/" after "://" (the whole URL
// when there is none), cut to out_size - 1.
void GetURLHostPart(const char* url, char* out, size_t out_size);

// A copy of text for a debug line: the user information of every
// "scheme://user:password@host" left out, the value of an Authorization
// header line and of password-like query parameters (names holding "pass",
// "pwd", "secret", "token", "key" or "auth", or the name "pin") shown as
// "****". Cut to out_size - 1.
void MaskSecretsForLog(const char* text, char* out, size_t out_size);
