// Replies of the web interface, written straight to the connection, header
// lines first: one line at a time, a buffer (SendData of common/sockets.h),
// or an open file in 16 KB blocks; the error page that the send API's failures share, and the page
// that confirms a submission. Every reply is HTTP/1.0 and the connection
// closes after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/lists.h"
#include "common/sockets.h"
#include "platform/tls/oxeltls.h"

// The no-cache pair that error and reply pages carry, as one text (one
// SendLine sends both lines).
inline constexpr char kNoCacheLines[] = "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache";
// What the Continue link of the reply page leads to unless the request names
// another page.
inline constexpr char kDefaultContinueURL[] = "javascript:history.back()";

// Sends the text and CR LF in one piece. Returns 1 when every byte went; a
// failure is not logged.
int SendLine(int sock, TlsSession session, const char* text);

// Sends the open file from its start in blocks of 16384 bytes; a prefix
// (such as a status line and header lines, shorter than a block) fills the
// start of the first block, and goes out even when the file is empty. A send
// failure logs "Error %08X (%u) sending response" under "SendAFile". Returns
// 1 when the whole file went, 0 after a send or read failure.
int SendAFile(int sock, TlsSession session, int fd, const char* prefix);

// The error page, line by line: the status line ("HTTP/1.0 200 OK" to a
// browser, so that it shows the page; else status, "HTTP/1.0 400 Bad
// Request" when null), "Content-type: text/html", the no-cache pair, an
// empty line, then "<HTML><HEAD><TITLE>", the title, "</TITLE></HEAD><BODY><H1>",
// the heading, "</H1>", the detail line when there is one, "</BODY></HTML>".
// Title, heading and detail are HTML-escaped: they often carry what the
// request sent.
void SendErrorPage(int sock, TlsSession session, bool browser, const char* status, const char* title,
                   const char* heading, const char* detail);

// The page that confirms a submission: HTML/SUBMITOK.HTM of the program
// folder when it is there, else the built-in "Message Submitted" page. A
// line holding "@@ContinueURL@@" gets the continue URL, percent-encoded; a
// line holding "@@SubmitInfo@@" is sent once per entry of submit_info
// ("MessageID=%s, Recipient=%s"), HTML-escaped, and not at all without
// entries. A continue URL that would run script in the page (any scheme but
// http and https) is replaced by kDefaultContinueURL.
void SendSubmissionReplyPage(int sock, TlsSession session, StringList* submit_info,
                             const char* continue_url);
// The same page from an open template (read from its current position), or
// the built-in page when template_fd is -1.
void SendSubmissionReplyPageFrom(int sock, TlsSession session, int template_fd, StringList* submit_info,
                                 const char* continue_url);
