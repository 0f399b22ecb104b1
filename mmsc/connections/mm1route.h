// The MM1 branch of the MMSC's outbound routes: a route that submits
// messages to another MMS centre the way a phone does, one m-send-req per
// batch of recipients posted over HTTP(S), and the reading of the
// m-send-conf (or vendor header) it answers with.
//
// The builders and the answer reader work on memory only; the worker posts
// through the route's HTTP connection code (eaifroute.h), with no
// connection kept between batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/connections/mm1answer.h"
#include "mmsc/connections/mm1sendreq.h"

struct Mm1HeaderInput {
  std::string GatewayUrl;  // through a WAP gateway: the whole URL, and no-cache
  std::string Path;      // without its leading "/"
  std::string HostPort;
  std::string UserName;  // Basic authentication when not empty
  std::string Password;
  size_t ContentLength = 0;
  std::string UserAgent;  // "User-Agent:" when not empty
  std::string Profile;    // "x-wap-profile:" when not empty
  std::string ExtraHeader;
};
// The request header block for a direct post, blank line included. CR, LF
// and NUL are removed from every value, so no value adds a line.
std::string BuildMm1HeaderBlock(const Mm1HeaderInput& in);

// The URL a WAP gateway is asked to post to: "http://" + server, or the
// server as it is when it names its scheme.
std::string Mm1GatewayUrl(const char* server);

enum class Mm1GatewayResult : uint8_t {
  Answered,       // *response holds the answer (GWmalloc, caller frees)
  NoLibrary,      // the WAP library cannot be bound
  NoSocket,       // "MM1 - general socket error"
  ConnectFailed,  // "MM1 - unable to connect to WAP Gateway %s"
  NoAnswer,       // "MM1 - timeout waiting for response"
};
// Posts the request text (header block and PDU) through the WAP gateway
// (UDP, or TCP to an HTTP proxy when it begins with "http:"); connect_lines
// are the User-Agent and x-wap-profile lines, profile the dial-up entry the
// gateway is reached by (empty: none). The socket is closed after.
Mm1GatewayResult PostMm1ViaGateway(const std::string& gateway, const std::string& connect_lines,
                                   const std::string& request, const std::string& profile, char** response,
                                   uint32_t* response_length);
