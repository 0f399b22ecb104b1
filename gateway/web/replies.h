// Replies of the web interface, built whole in the request's reply (header
// lines first, one line at a time, a buffer, or an open file that is
// streamed after the header block) and sent by the web server with their
// length once the handler is done; the error page that the send API's
// failures share, and the page that confirms a submission. Every reply is
// HTTP/1.0 and the connection closes after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/lists.h"
#include "http/response.h"

// The no-cache pair that error and reply pages carry, as one text (one
// SendLine sends both lines).
inline constexpr char kNoCacheLines[] = "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache";
// What the Continue link of the reply page leads to unless the request names
// another page.
inline constexpr char kDefaultContinueURL[] = "javascript:history.back()";

// The text and CR LF as the reply's next line. Returns 1.
int SendLine(HttpResponse* reply, const char* text);
// Bytes of the reply as they go on the wire. Returns 1.
int SendReplyBytes(HttpResponse* reply, const void* data, uint32_t length);

// The reply continues with the prefix (such as a status line and header
// lines) and then the open file from its start, streamed when the reply is
// sent (the caller may close its descriptor at once). Returns 1; 0 with
// "Error %08X (%u) sending response" under "SendAFile" when the file cannot
// be taken.
int SendAFile(HttpResponse* reply, int fd, const char* prefix);

// The error page, line by line: the status line ("HTTP/1.0 200 OK" to a
// browser, so that it shows the page; else status, "HTTP/1.0 400 Bad
// Request" when null), "Content-type: text/html", the no-cache pair, an
// empty line, then "<HTML><HEAD><TITLE>", the title, "</TITLE></HEAD><BODY><H1>",
// the heading, "</H1>", the detail line when there is one, "</BODY></HTML>".
// Title, heading and detail are HTML-escaped: they often carry what the
// request sent.
void SendErrorPage(HttpResponse* reply, bool browser, const char* status, const char* title,
                   const char* heading, const char* detail);

// The page that confirms a submission: HTML/SUBMITOK.HTM of the program
// folder when it is there, else the built-in "Message Submitted" page. A
// line holding "@@ContinueURL@@" gets the continue URL, percent-encoded; a
// line holding "@@SubmitInfo@@" is sent once per entry of submit_info
// ("MessageID=%s, Recipient=%s"), HTML-escaped, and not at all without
// entries. A continue URL that would run script in the page (any scheme but
// http and https) is replaced by kDefaultContinueURL.
void SendSubmissionReplyPage(HttpResponse* reply, StringList* submit_info,
                             const char* continue_url);
// The same page from an open template (read from its current position), or
// the built-in page when template_fd is -1.
void SendSubmissionReplyPageFrom(HttpResponse* reply, int template_fd, StringList* submit_info,
                                 const char* continue_url);
