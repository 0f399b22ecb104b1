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

struct Mm1SendInput {
  std::string Sender;                   // as sent; empty: Insert-address
  bool InsertAddress = false;           // Insert-address even with a sender
  std::vector<std::string> Recipients;  // the batch, without routing form
  bool ForceBcc = false;                // every recipient as Bcc
  uint8_t Version = 0x90;               // 0x90 (1.0) to 0x93 (1.3)
  bool ReadReceipt = false;             // copy the read report request
  std::string Subject;                  // UTF-8 text; 8-bit: an encoded value
  uint32_t Transaction = 0;
};
// The m-send-req of a queued message: type, transaction id (8 upper-case
// hex digits), version, From, one To, Cc or Bcc per recipient in routing
// form (To or Cc as the queued PDU lists it, else Bcc), Subject, the fields
// copied from the queued PDU that the version knows, its Content-Type
// (multipart/related when it has none) and every octet after that. Empty
// when the queued PDU's header is cut short.
std::vector<uint8_t> BuildMm1SendReq(const uint8_t* pdu, size_t size, const Mm1SendInput& in);

// The texts of the queued PDU's Applic-ID and Reply-Applic-ID (first octet a
// printable one, at most 99 characters), empty when absent.
std::string Mm1ApplicText(const uint8_t* pdu, size_t size, bool reply);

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
