// A request as the server hands it to a handler: the parsed message, who
// sent it and how, and its parameters read once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/parser.h"

struct HttpParam {
  std::string Name;      // decoded
  std::string Value;     // decoded; for a file part, its data
  std::string FileName;  // a multipart file part's file name, else empty
};

struct HttpRequest : HttpMessage {
  char ClientAddress[16] = "";  // the peer's dotted IPv4 address
  uint16_t ClientPort = 0;      // and its port
  bool Secure = false;          // it came through TLS
  int Listener = 0;             // which listener took the connection (in the order they were added)

  // The parameters of the query, then of a form body (URL-encoded or
  // multipart/form-data), in the order they stand; read on first use.
  const std::vector<HttpParam>& Params() const;
  // The first parameter of that name (exact case), or null.
  const HttpParam* Param(const std::string& name) const;

 private:
  mutable bool params_read_ = false;
  mutable std::vector<HttpParam> params_;
};

// A URL-encoded text ("+" for a blank, "%" and two hexadecimal digits for a
// byte, any other "%" for itself) decoded.
std::string DecodeUrlText(std::string_view text);
// name=value pairs separated by '&' appended to out.
void ParseUrlEncodedParams(std::string_view text, std::vector<HttpParam>* out);
// The parts of a multipart/form-data body with that boundary appended to out.
void ParseMultipartParams(std::string_view body, std::string_view boundary, std::vector<HttpParam>* out);
