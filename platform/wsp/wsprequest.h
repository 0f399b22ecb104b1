// The request text callers hand the WAP library (an HTTP request: request
// line, header lines, an empty line, the body) read into its parts, and the
// connectionless WSP datagram built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WspRequestText {
  uint8_t pdu_type = 0;        // kWspPduGet ... (wsppdu.h)
  std::string method;
  std::string uri;
  std::string headers;         // the header lines but Content-Type and Content-Length, CR LF each;
                               // lines without a colon are dropped
  std::string content_type;    // empty when the text has none
  uint32_t head_length = 0;    // request line and headers with the empty line
  const char* body = nullptr;  // points into the caller's text
  uint32_t body_length = 0;
};

// Reads text[0, length). False with a reason when the text has no empty line
// after its headers, a request line that is not "METHOD URI [VERSION]" with a
// method WSP carries, a NUL in its header block, a Content-Length that is not
// a number, or a body shorter than its Content-Length. Nothing past length is
// read. A body longer than Content-Length is cut to it; a Get's body is
// dropped.
bool ParseWspRequestText(const char* text, uint32_t length, WspRequestText* out,
                         std::string* reason);

// The datagram of the request with transaction id tid: a Get with the
// headers, or a Post with the content type as its own field and the body.
// False with a reason when the header lines cannot be encoded or the
// datagram would pass capacity.
bool BuildWspRequestDatagram(const WspRequestText& request, uint8_t tid, uint32_t capacity,
                             std::vector<uint8_t>* out, std::string* reason);

// The text with the value of every Authorization and Proxy-Authorization
// line (any case) replaced by "********", for the debug log.
std::string MaskCredentials(const char* text, size_t length);
