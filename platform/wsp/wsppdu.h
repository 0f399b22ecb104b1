// The connectionless WSP PDUs a WAP client exchanges with its gateway over
// UDP: Get and Post out, Reply back. Each datagram starts with the
// transaction id, then the PDU type:
//
//   Get    tid(1) type(1: 0x40 GET, 0x41 OPTIONS, 0x42 HEAD, 0x43 DELETE,
//          0x44 TRACE) uri-length(uintvar) uri headers(the rest)
//   Post   tid(1) type(1: 0x60 POST, 0x61 PUT) uri-length(uintvar)
//          headers-length(uintvar) uri content-type headers data(the rest)
//   Reply  tid(1) type(1: 0x04) status(1) headers-length(uintvar)
//          content-type headers data(the rest)
//
// where headers-length counts the content type and the headers. Encoding
// and decoding are pure functions over byte spans: the encoder never cuts
// (an output that does not fit is refused), the decoder never reads past the
// datagram and names the first fault with its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/encoders/octets.h"

inline constexpr uint8_t kWspPduReply = 0x04;
inline constexpr uint8_t kWspPduGet = 0x40;
inline constexpr uint8_t kWspPduPost = 0x60;

// The PDU type of an HTTP method ("GET", "POST", "PUT", ... any case), 0 for
// a method WSP cannot carry.
uint8_t WspPduTypeOfMethod(const char* method, size_t length);
inline bool WspPduIsPost(uint8_t type) { return type == 0x60 || type == 0x61; }

// A Get-family PDU: headers are WSP-encoded header fields.
bool EncodeWspGetPdu(uint8_t tid, uint8_t type, const char* uri, size_t uri_length,
                     const uint8_t* headers, size_t headers_length, OctetWriter& out);
// A Post-family PDU: content_type is an encoded Content-type-value.
bool EncodeWspPostPdu(uint8_t tid, uint8_t type, const char* uri, size_t uri_length,
                      const uint8_t* content_type, size_t content_type_length,
                      const uint8_t* headers, size_t headers_length, const uint8_t* data,
                      size_t data_length, OctetWriter& out);

// A Content-type-value from its text ("application/vnd.wap.mms-message",
// "text/plain; charset=utf-8"): a well-known media type alone is one octet;
// with parameters the general form (a value length, the media type, then
// each parameter: charset as its well-known code, any other untyped as
// token and text). An empty text is application/octet-stream.
bool EncodeWspContentType(const char* text, size_t length, OctetWriter& out);

// The fields of a Reply as spans into the datagram.
struct WspReplyPdu {
  uint8_t tid = 0;
  uint8_t type = 0;
  uint8_t status = 0;
  const uint8_t* content_type = nullptr;  // the encoded Content-type-value
  uint32_t content_type_length = 0;
  const uint8_t* headers = nullptr;       // the header fields after it
  uint32_t headers_length = 0;
  const uint8_t* data = nullptr;
  uint32_t data_length = 0;
};

enum class WspDecodeFault : uint8_t {
  None,
  Short,            // the datagram ends before the field
  NotReply,         // the PDU type is not Reply
  BadLength,        // a uintvar of more than five octets
  HeadersPastEnd,   // headers-length runs past the datagram
  BadContentType,   // the content type runs past the header block
};

struct WspDecodeResult {
  WspDecodeFault fault = WspDecodeFault::None;
  uint32_t offset = 0;  // where the fault was found
  bool ok() const { return fault == WspDecodeFault::None; }
};

// Decodes a Reply datagram. The record holds what the octets gave up to the
// fault.
WspDecodeResult DecodeWspReplyPdu(const uint8_t* data, size_t length, WspReplyPdu* out);
const char* WspDecodeFaultText(WspDecodeFault fault);

// The HTTP status of a WSP status code (0x20 -> 200, 0x44 -> 404,
// 0x60 -> 500); 500 for a code WSP does not define.
uint32_t WspStatusToHttp(uint8_t code);

// A Content-type-value as text: the media type (DecodeWellKnownContentType
// for a well-known one) and the parameters that can be read, each as
// "; name=value". Empty for an empty span.
std::string WspContentTypeText(const uint8_t* value, size_t length);

// The header fields as HTTP header lines ("Name: value" CR LF each):
// well-known fields by their names, application headers as they travel.
// Dates become HTTP dates, integers decimal numbers, the few well-known
// tokens their words. A field whose value has no text form, or that sits on
// another code page, is left out. Never reads past the span.
std::string WspHeadersText(const uint8_t* headers, size_t length);

// The whole Reply in HTTP form: "HTTP/1.1 <status>" CR LF, "Content-Type: "
// line (when the reply has one), the header lines, CR LF, the data.
std::string WspReplyToHttpText(const WspReplyPdu& reply);
