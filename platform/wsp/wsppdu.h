// The connectionless WSP PDUs a WAP client exchanges with its gateway over
// UDP: Get and Post out, Reply back. Each PDU's fields are written once, as
// a table in wire order (every datagram starts with the transaction id):
//
//   Octet   one octet
//   Length  a uintvar: the length of the field named in the third column
//   Bytes   as many octets as the Length field named in the third column
//   Rest    every octet to the end of the datagram
//
// The record (one member per Octet, Bytes and Rest field; a Length is the
// length of its field), the encoder and the decoder follow from the table.
// They are pure functions over byte spans: the encoder never cuts (an
// output that does not fit is refused), the decoder never reads past the
// datagram and names the first fault with its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/encoders/octets.h"

// Get: type 0x40 GET, 0x41 OPTIONS, 0x42 HEAD, 0x43 DELETE, 0x44 TRACE;
// headers are WSP header fields.
#define WSP_GET_FIELDS(F)         \
  F(Octet, tid, _)                \
  F(Octet, type, _)               \
  F(Length, uri_length, uri)      \
  F(Bytes, uri, uri_length)       \
  F(Rest, headers, _)

// Post: type 0x60 POST, 0x61 PUT; headers are the Content-type-value, then
// the header fields.
#define WSP_POST_FIELDS(F)             \
  F(Octet, tid, _)                     \
  F(Octet, type, _)                    \
  F(Length, uri_length, uri)           \
  F(Length, headers_length, headers)   \
  F(Bytes, uri, uri_length)            \
  F(Bytes, headers, headers_length)    \
  F(Rest, data, _)

// Reply: type 0x04; status a WSP status code; headers as in Post.
#define WSP_REPLY_FIELDS(F)            \
  F(Octet, tid, _)                     \
  F(Octet, type, _)                    \
  F(Octet, status, _)                  \
  F(Length, headers_length, headers)   \
  F(Bytes, headers, headers_length)    \
  F(Rest, data, _)

// A run of octets in a datagram or in a buffer of the caller's.
struct WspOctets {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

#define WSP_MEMBER_Octet(name) uint8_t name = 0;
#define WSP_MEMBER_Length(name)
#define WSP_MEMBER_Bytes(name) WspOctets name;
#define WSP_MEMBER_Rest(name) WspOctets name;
#define WSP_DECLARE_FIELD(kind, name, of) WSP_MEMBER_##kind(name)

struct WspGetPdu {
  WSP_GET_FIELDS(WSP_DECLARE_FIELD)
};
struct WspPostPdu {
  WSP_POST_FIELDS(WSP_DECLARE_FIELD)
};
struct WspReplyPdu {
  WSP_REPLY_FIELDS(WSP_DECLARE_FIELD)
};

inline constexpr uint8_t kWspPduReply = 0x04;
inline constexpr uint8_t kWspPduGet = 0x40;
inline constexpr uint8_t kWspPduPost = 0x60;

// The PDU type of an HTTP method ("GET", "POST", "PUT", ... any case), 0 for
// a method WSP cannot carry.
uint8_t WspPduTypeOfMethod(const char* method, size_t length);
inline bool WspPduIsPost(uint8_t type) { return type == 0x60 || type == 0x61; }

enum class WspDecodeFault : uint8_t {
  None,
  Short,            // the datagram ends inside an Octet or Length field
  BadLength,        // a uintvar of more than five octets
  PastEnd,          // a Bytes field runs past the datagram
  NotReply,         // the PDU type is not Reply
  BadContentType,   // the content type runs past the header block
};

struct WspDecodeResult {
  WspDecodeFault fault = WspDecodeFault::None;
  uint32_t offset = 0;  // where the fault was found
  bool ok() const { return fault == WspDecodeFault::None; }
};
const char* WspDecodeFaultText(WspDecodeFault fault);

// False (writing nothing more after the failing field) when the output does
// not fit or a length passes 32 bits.
bool EncodeWspPdu(const WspGetPdu& pdu, OctetWriter& out);
bool EncodeWspPdu(const WspPostPdu& pdu, OctetWriter& out);
bool EncodeWspPdu(const WspReplyPdu& pdu, OctetWriter& out);
// The record holds what the octets gave up to the fault.
WspDecodeResult DecodeWspPdu(const uint8_t* data, size_t length, WspGetPdu* out);
WspDecodeResult DecodeWspPdu(const uint8_t* data, size_t length, WspPostPdu* out);
WspDecodeResult DecodeWspPdu(const uint8_t* data, size_t length, WspReplyPdu* out);

// A Reply read for its caller: the PDU decoded, its type checked and its
// header block split into the Content-type-value and the header fields.
struct WspReply {
  WspReplyPdu pdu;
  WspOctets content_type;
  WspOctets fields;
};
WspDecodeResult ReadWspReply(const uint8_t* data, size_t length, WspReply* out);

// A Content-type-value from its text ("application/vnd.wap.mms-message",
// "text/plain; charset=utf-8"): a well-known media type alone is one octet;
// with parameters the general form (a value length, the media type, then
// each parameter: charset as its well-known code, any other untyped as
// token and text). An empty text is application/octet-stream.
bool EncodeWspContentType(const char* text, size_t length, OctetWriter& out);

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
std::string WspReplyToHttpText(const WspReply& reply);
