/*
 * Translates between WSP PDUs and HTTP-style text. For sending, it maps a method name to a PDU
 * type, encodes a content type and writes PDU records. For receiving, ReadWspReply decodes a Reply
 * and splits its header block, and WspReplyToHttpText turns the result into a status line, headers
 * and body. The PDU encoders and decoders are generated by macros from field tables, so both
 * directions follow one field order. Decoded records point into the datagram instead of copying
 * it, so the datagram must outlive them.
 */
#include "platform/wsp/wsppdu.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "common/dates.h"
#include "gateway/encoders/wspvalues.h"
#include "platform/clock.h"

namespace {

struct MethodRow {
  const char* name;
  uint8_t type;
};
constexpr MethodRow kMethods[] = {{"GET", 0x40},    {"OPTIONS", 0x41}, {"HEAD", 0x42},
                                  {"DELETE", 0x43}, {"TRACE", 0x44},   {"POST", 0x60},
                                  {"PUT", 0x61}};

// How a well-known field's value reads as text.
enum class ValueKind : uint8_t { Text, Integer, Date, Tokens, Version, ContentType };

// The row holds no code of its own: its place in kFields is the field code.
struct FieldRow {
  const char* name;
  ValueKind kind;
  const char* const* tokens;  // Short-integer 0x80 + i -> tokens[i], for Tokens
  uint8_t token_count;
};

constexpr const char* kAcceptRanges[] = {"none", "bytes"};
// Order is meaning here: octet 0x82 selects entry 2, "max-age". A directive inserted in the middle
// would shift the ones after it.
constexpr const char* kCacheControl[] = {"no-cache",     "no-store",        "max-age",
                                         "max-stale",    "min-fresh",       "only-if-cached",
                                         "public",       "private",         "no-transform",
                                         "must-revalidate", "proxy-revalidate", "s-maxage"};
constexpr const char* kConnection[] = {"close"};
constexpr const char* kContentEncoding[] = {"gzip", "compress", "deflate"};
constexpr const char* kPragma[] = {"no-cache"};
constexpr const char* kTransferEncoding[] = {"chunked"};

// Expands to two initialisers, the table and its entry count, so the count used as the bound in
// FieldValueText follows the table's size.
#define TOKENS(t) t, static_cast<uint8_t>(sizeof(t) / sizeof(t[0]))

// The well-known field names of WSP, by their codes 0x00 to 0x47.
constexpr FieldRow kFields[] = {
    {"Accept", ValueKind::Text, nullptr, 0},
    {"Accept-Charset", ValueKind::Text, nullptr, 0},
    {"Accept-Encoding", ValueKind::Text, nullptr, 0},
    {"Accept-Language", ValueKind::Text, nullptr, 0},
    {"Accept-Ranges", ValueKind::Tokens, TOKENS(kAcceptRanges)},
    {"Age", ValueKind::Integer, nullptr, 0},
    {"Allow", ValueKind::Text, nullptr, 0},
    {"Authorization", ValueKind::Text, nullptr, 0},
    {"Cache-Control", ValueKind::Tokens, TOKENS(kCacheControl)},
    {"Connection", ValueKind::Tokens, TOKENS(kConnection)},
    {"Content-Base", ValueKind::Text, nullptr, 0},
    {"Content-Encoding", ValueKind::Tokens, TOKENS(kContentEncoding)},
    {"Content-Language", ValueKind::Text, nullptr, 0},
    {"Content-Length", ValueKind::Integer, nullptr, 0},
    {"Content-Location", ValueKind::Text, nullptr, 0},
    {"Content-MD5", ValueKind::Text, nullptr, 0},
    {"Content-Range", ValueKind::Text, nullptr, 0},
    {"Content-Type", ValueKind::ContentType, nullptr, 0},
    {"Date", ValueKind::Date, nullptr, 0},
    {"ETag", ValueKind::Text, nullptr, 0},
    {"Expires", ValueKind::Date, nullptr, 0},
    {"From", ValueKind::Text, nullptr, 0},
    {"Host", ValueKind::Text, nullptr, 0},
    {"If-Modified-Since", ValueKind::Date, nullptr, 0},
    {"If-Match", ValueKind::Text, nullptr, 0},
    {"If-None-Match", ValueKind::Text, nullptr, 0},
    {"If-Range", ValueKind::Text, nullptr, 0},
    {"If-Unmodified-Since", ValueKind::Date, nullptr, 0},
    {"Location", ValueKind::Text, nullptr, 0},
    {"Last-Modified", ValueKind::Date, nullptr, 0},
    {"Max-Forwards", ValueKind::Integer, nullptr, 0},
    {"Pragma", ValueKind::Tokens, TOKENS(kPragma)},
    {"Proxy-Authenticate", ValueKind::Text, nullptr, 0},
    {"Proxy-Authorization", ValueKind::Text, nullptr, 0},
    {"Public", ValueKind::Text, nullptr, 0},
    {"Range", ValueKind::Text, nullptr, 0},
    {"Referer", ValueKind::Text, nullptr, 0},
    {"Retry-After", ValueKind::Text, nullptr, 0},
    {"Server", ValueKind::Text, nullptr, 0},
    {"Transfer-Encoding", ValueKind::Tokens, TOKENS(kTransferEncoding)},
    {"Upgrade", ValueKind::Text, nullptr, 0},
    {"User-Agent", ValueKind::Text, nullptr, 0},
    {"Vary", ValueKind::Text, nullptr, 0},
    {"Via", ValueKind::Text, nullptr, 0},
    {"Warning", ValueKind::Text, nullptr, 0},
    {"WWW-Authenticate", ValueKind::Text, nullptr, 0},
    {"Content-Disposition", ValueKind::Text, nullptr, 0},
    {"X-Wap-Application-Id", ValueKind::Integer, nullptr, 0},
    {"X-Wap-Content-URI", ValueKind::Text, nullptr, 0},
    {"X-Wap-Initiator-URI", ValueKind::Text, nullptr, 0},
    {"Accept-Application", ValueKind::Text, nullptr, 0},
    {"Bearer-Indication", ValueKind::Integer, nullptr, 0},
    {"Push-Flag", ValueKind::Integer, nullptr, 0},
    {"Profile", ValueKind::Text, nullptr, 0},
    {"Profile-Diff", ValueKind::Text, nullptr, 0},
    {"Profile-Warning", ValueKind::Text, nullptr, 0},
    {"Expect", ValueKind::Text, nullptr, 0},
    {"TE", ValueKind::Text, nullptr, 0},
    {"Trailer", ValueKind::Text, nullptr, 0},
    {"Accept-Charset", ValueKind::Text, nullptr, 0},
    {"Accept-Encoding", ValueKind::Text, nullptr, 0},
    {"Cache-Control", ValueKind::Tokens, TOKENS(kCacheControl)},
    {"Content-Range", ValueKind::Text, nullptr, 0},
    {"X-Wap-Tod", ValueKind::Date, nullptr, 0},
    {"Content-ID", ValueKind::Text, nullptr, 0},
    {"Set-Cookie", ValueKind::Text, nullptr, 0},
    {"Cookie", ValueKind::Text, nullptr, 0},
    {"Encoding-Version", ValueKind::Version, nullptr, 0},
    {"Profile-Warning", ValueKind::Text, nullptr, 0},
    {"Content-Disposition", ValueKind::Text, nullptr, 0},
    {"X-WAP-Security", ValueKind::Text, nullptr, 0},
    {"Cache-Control", ValueKind::Tokens, TOKENS(kCacheControl)},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(sizeof(kFields) / sizeof(kFields[0]) == 0x48, "one row per well-known field code");

// Where the element at pos ends (a one-octet value, a value with its
// length in front, or a text and its NUL), or null when it runs past end.
const uint8_t* ElementEnd(const uint8_t* pos, const uint8_t* end) {
  if (pos >= end) return nullptr;
  uint8_t o = *pos;
  if (o >= 0x80) return pos + 1;
  // Zero belongs here too, as an element of one octet with nothing after it. The octets 03 AA BB
  // CC end at pos + 4.
  if (o <= 30) {
    // Compares the octets left with the length, so no pointer beyond end is ever formed.
    if (static_cast<size_t>(end - pos - 1) < o) return nullptr;
    return pos + 1 + o;
  }
  // Octet 31 announces a uintvar length: 1F 81 00 means 128 octets follow, so the element ends at
  // pos + 3 + 128.
  if (o == 31) {
    const uint8_t* p = pos + 1;
    uint32_t n = 0;
    if (!DecodeUintvar(&p, end, &n)) return nullptr;
    if (static_cast<size_t>(end - p) < n) return nullptr;
    return p + n;
  }
  // What remains is 32 to 127, the start of a text, which runs to its NUL.
  const void* nul = std::memchr(pos, 0, static_cast<size_t>(end - pos));
  if (!nul) return nullptr;
  return static_cast<const uint8_t*>(nul) + 1;
}

// Includes 127, the quote octet, which ReadText strips.
bool IsTextStart(uint8_t o) { return o >= 32 && o < 128; }

// A header name of an application header: visible ASCII, no separator that
// would end it early in an HTTP header line.
bool IsTokenName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

// A Text-string (a leading quote octet 127 dropped) that ends with its NUL
// before end; the text is checked to hold no control character (a line
// break in it could forge a header of its own).
bool ReadText(const uint8_t* pos, const uint8_t* end, std::string* out) {
  // An empty text, just a NUL, is refused here because 0 is no text start. Callers that accept an
  // empty value test for the zero octet themselves.
  if (pos >= end || !IsTextStart(*pos)) return false;
  const void* nul = std::memchr(pos, 0, static_cast<size_t>(end - pos));
  if (!nul) return false;
  const uint8_t* stop = static_cast<const uint8_t*>(nul);
  // The quote lets a text begin with an octet of 0x80 or above, which would otherwise read as a
  // one-octet value: 7F C3 A9 00 gives the two octets C3 A9.
  if (*pos == 127) ++pos;
  out->clear();
  for (const uint8_t* p = pos; p < stop; ++p) {
    // A refusal here leaves the part read so far in out, so callers must not use out after false.
    if ((*p < 0x20 && *p != '\t') || *p == 0x7F) return false;
    out->push_back(static_cast<char>(*p));
  }
  return true;
}

// An Integer-value (Short-integer or Long-integer of up to four octets).
bool ReadInteger(const uint8_t* pos, const uint8_t* end, uint32_t* value) {
  const uint8_t* p = pos;
  // The number must fill the whole range; octets left over mean the element is something else.
  return DecodeWspIntegerValue(&p, end, value) && p == end;
}

std::string HttpDate(uint32_t seconds) {
  char text[64];
  // Widened before the multiplication, since anything above 4294967 seconds would overflow 32 bits
  // once multiplied by 1000.
  FormatHttpDate(ToUtcTime(static_cast<int64_t>(seconds) * 1000), text, sizeof text);
  return text;
}

// One parameter of a Content-type-value as "; name=value", false when it
// cannot be read (the rest is then left out).
bool ReadParameter(const uint8_t** pos, const uint8_t* end, std::string* out) {
  // Works on a copy of the position: *pos moves only when the whole parameter was read. The caller
  // must make sure that *pos is before end, as the first octet is read unchecked.
  const uint8_t* p = *pos;
  std::string name, value;
  if (*p >= 0x80) {
    uint8_t code = *p & 0x7F;
    ++p;
    if (code == 0x01) {  // charset: a well-known charset
      uint32_t mib = 0;
      // Tested before the integer decoding, which would take 0x80 for the number 0.
      if (p < end && *p == 0x80) {  // Any-charset
        value = "*";
        ++p;
      } else {
        if (!DecodeWspIntegerValue(&p, end, &mib)) return false;
        char cs[kWspNameSize];
        value = DecodeWellKnownCharset(mib, cs, sizeof cs);
      }
      name = "charset";
    } else if (code == 0x09) {  // type: a content type
      // The nested content type is cut out first, so its own parameters cannot run into those that
      // follow it.
      const uint8_t* v = ElementEnd(p, end);
      if (!v) return false;
      value = WspContentTypeText(p, static_cast<size_t>(v - p));
      p = v;
      name = "type";
    } else {
      // Two codes can stand for one name: 0x05 and 0x17 both give "name".
      static const struct {
        uint8_t code;
        const char* name;
      } kTextParameters[] = {{0x05, "name"},       {0x06, "filename"}, {0x0A, "start"},
                             {0x0B, "start-info"}, {0x17, "name"},     {0x18, "filename"},
                             {0x19, "start"},      {0x1A, "start-info"}};
      for (const auto& row : kTextParameters) {
        if (row.code == code) name = row.name;
      }
      // A code outside the table leaves name empty. How its value is built is then not known, so
      // the parameter list ends here.
      if (name.empty() || !ReadText(p, end, &value)) return false;
      p = ElementEnd(p, end);
    }
  } else {
    // A parameter with its name spelled out: the value may be a zero octet for none, a text, or an
    // integer that is written in decimal.
    if (!ReadText(p, end, &name)) return false;
    p = ElementEnd(p, end);
    uint32_t number = 0;
    const uint8_t* q = p;
    if (q < end && *q == 0) {  // No-value
      p = q + 1;
    } else if (ReadText(q, end, &value)) {
      p = ElementEnd(q, end);
    } else if (DecodeWspIntegerValue(&q, end, &number)) {
      value = std::to_string(number);
      p = q;
    } else {
      return false;
    }
  }
  *out += "; " + name;
  // A parameter without a value stays a bare "; name".
  if (!value.empty()) *out += "=" + value;
  *pos = p;
  return true;
}

// The text of a well-known field's value, false when it has none.
bool FieldValueText(const FieldRow& row, const uint8_t* pos, const uint8_t* end,
                    std::string* out) {
  // The range must be exactly one element and not empty; WspHeadersText passes the bounds that
  // ElementEnd found.
  uint8_t first = *pos;
  // A value spelled out as text is taken as it is, whatever kind the row names.
  if (IsTextStart(first)) return ReadText(pos, end, out);
  uint32_t number = 0;
  switch (row.kind) {
    case ValueKind::Date:
      if (!ReadInteger(pos, end, &number)) return false;
      *out = HttpDate(number);
      return true;
    case ValueKind::Tokens:
      // A one-octet token: for Cache-Control, 0x81 gives "no-store". The bound check comes before
      // the table is indexed.
      if (first >= 0x80 && (first & 0x7F) < row.token_count && row.tokens[first & 0x7F][0]) {
        if (end - pos != 1) return false;
        *out = row.tokens[first & 0x7F];
        return true;
      }
      // Comparing the table pointer covers the several Cache-Control rows, which share it.
      if (first < 0x80 && row.tokens == kCacheControl) {
        // A directive with its number: a length, the directive, the seconds.
        const uint8_t* p = pos;
        const uint8_t* stop = ElementEnd(p, end);
        // At least two octets must follow the length, one for the directive and one for the
        // number. The octets 03 82 01 3C give "max-age=60": length 3, directive 2, then a
        // Long-integer of one octet, 0x3C.
        if (first > 30 || stop != end || first < 2) return false;
        ++p;
        uint8_t directive = *p++;
        if (directive < 0x80 || (directive & 0x7F) >= row.token_count) return false;
        if (!ReadInteger(p, end, &number)) return false;
        *out = std::string(row.tokens[directive & 0x7F]) + "=" + std::to_string(number);
        return true;
      }
      return false;
    case ValueKind::ContentType:
      *out = WspContentTypeText(pos, static_cast<size_t>(end - pos));
      return !out->empty();
    case ValueKind::Version:
      // A Short-integer: the major number in bits 4-6, the minor in bits
      // 0-3 (15 when there is none).
      if (first < 0x80 || end - pos != 1) return false;
      *out = std::to_string((first >> 4) & 7);
      // 0x92 gives "1.2", while 0x9F gives just "1".
      if ((first & 0x0F) != 0x0F) *out += "." + std::to_string(first & 0x0F);
      return true;
    case ValueKind::Integer:
    case ValueKind::Text:
      // A text field can arrive here with a non-text value. It is shown as a number if it reads as
      // one, and otherwise the field is dropped.
      if (!ReadInteger(pos, end, &number)) return false;
      *out = std::to_string(number);
      return true;
  }
  return false;
}

}  // namespace

// Returns 0 for an unknown method, a value no row uses. The lengths must match first, since
// strncasecmp alone would let "GE" pass for "GET"; method needs no NUL. Case is ignored.
uint8_t WspPduTypeOfMethod(const char* method, size_t length) {
  for (const MethodRow& row : kMethods) {
    if (std::strlen(row.name) == length && strncasecmp(row.name, method, length) == 0) {
      return row.type;
    }
  }
  return 0;
}

bool EncodeWspContentType(const char* text, size_t length, OctetWriter& out) {
  // Ends at length or at an earlier NUL, whichever comes first. A null text counts as empty and so
  // becomes application/octet-stream below.
  std::string_view all(text ? text : "", text ? strnlen(text, length) : 0);
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  size_t semi = all.find(';');
  // Without a semicolon semi is npos, and substr then takes the whole text.
  std::string media(trim(all.substr(0, semi)));
  if (media.empty()) media = "application/octet-stream";
  uint8_t code = EncodeWellKnownContentType(media.c_str());

  // The media type, then the parameters, in a scratch buffer: the general
  // form needs its length in front.
  uint8_t scratch[1024];
  OctetWriter body(scratch, sizeof scratch);
  // 255 means that the media type has no well-known code; it is then written as text with its NUL.
  if (code != 255) {
    body.Put(static_cast<uint8_t>(0x80 | code));
  } else {
    body.Put(media.data(), media.size());
    body.Put(0);
  }
  size_t pos = semi;
  bool parameters = false;
  while (pos != std::string_view::npos && pos < all.size()) {
    size_t next = all.find(';', pos + 1);
    // pos is less than the size, so pos + 1 is at most the size, which substr still accepts: a
    // trailing ";" gives an empty item, not an exception.
    std::string_view item = trim(all.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1));
    // Moved on before the continue statements below, which would otherwise repeat the same item
    // forever.
    pos = next;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string name(trim(item.substr(0, eq)));
    std::string value(eq == std::string_view::npos ? "" : trim(item.substr(eq + 1)));
    // The quotes belong to the HTTP spelling, and the text form here ends at a NUL, so they are
    // taken off.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (name.empty()) continue;
    parameters = true;
    // A charset without a known number gives 0 and goes out as text, like the other parameters.
    uint32_t mib = strcasecmp(name.c_str(), "charset") == 0 ? EncodeWellKnownCharset(value.c_str()) : 0;
    if (mib != 0) {
      body.Put(0x81);
      EncodeWspIntegerValue(mib, body);
    } else {
      // Name and value, each with a NUL. An empty value leaves a lone zero octet, which
      // ReadParameter reads as no value.
      body.Put(name.data(), name.size());
      body.Put(0);
      body.Put(value.data(), value.size());
      body.Put(0);
    }
  }
  if (body.overflow()) return out.Refuse();
  // Without parameters the media type stands alone, with no length in front.
  if (!parameters) return out.Put(scratch, body.length());
  // Mirrors ElementEnd: up to 30 octets the length is the first octet itself, above that 31 and a
  // uintvar come first. "text/plain; charset=utf-8" makes the body 83 81 EA and goes out as 03 83
  // 81 EA; a body of 40 octets starts with 1F 28.
  if (body.length() <= 30) {
    if (!out.Put(static_cast<uint8_t>(body.length()))) return false;
  } else if (!out.Put(31) || !EncodeUintvar(body.length(), out)) {
    return false;
  }
  return out.Put(scratch, body.length());
}

const char* WspDecodeFaultText(WspDecodeFault fault) {
  switch (fault) {
    case WspDecodeFault::None: return "no fault";
    case WspDecodeFault::Short: return "the datagram ends inside a fixed field";
    case WspDecodeFault::BadLength: return "a length of more than five octets";
    case WspDecodeFault::PastEnd: return "a field runs past the datagram";
    case WspDecodeFault::NotReply: return "not a Reply PDU";
    case WspDecodeFault::BadContentType: return "the content type runs past the header block";
  }
  return "unknown fault";
}

namespace {

// Reads the fields of a table in order and keeps the first fault.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t length) : start_(data), p_(data), end_(data + length) {}
  bool Octet(uint8_t* value) {
    if (p_ >= end_) return Fail(WspDecodeFault::Short);
    *value = *p_++;
    return true;
  }
  bool Length(uint32_t* value) {
    if (DecodeUintvar(&p_, end_, value)) return true;
    // Either the datagram ends inside the uintvar or it is too long.
    const uint8_t* q = p_;
    while (q < end_ && (*q & 0x80) && q - p_ < 5) ++q;
    // If octets with the high bit set run up to the end, the datagram was cut short. Five of them
    // with more data behind mean a length that is too long.
    return Fail(q >= end_ ? WspDecodeFault::Short : WspDecodeFault::BadLength);
  }
  // Gives a view into the datagram, not a copy. On failure the cursor stays, so the reported
  // offset is where the field's octets begin.
  bool Bytes(uint32_t length, WspOctets* value) {
    if (static_cast<size_t>(end_ - p_) < length) return Fail(WspDecodeFault::PastEnd);
    *value = WspOctets{p_, length};
    p_ += length;
    return true;
  }
  // Cannot fail, and may give zero octets.
  void Rest(WspOctets* value) {
    *value = WspOctets{p_, static_cast<uint32_t>(end_ - p_)};
    p_ = end_;
  }
  WspDecodeResult Result() const { return result_; }

 private:
  bool Fail(WspDecodeFault fault) {
    // Records the fault with the cursor's offset from the start of the datagram. The generated
    // decoders return right after a failure, so a later field cannot replace it.
    result_ = WspDecodeResult{fault, static_cast<uint32_t>(p_ - start_)};
    return false;
  }
  const uint8_t* start_;
  const uint8_t* p_;
  const uint8_t* end_;
  WspDecodeResult result_;
};

bool PutOctets(const WspOctets& o, OctetWriter& out) { return out.Put(o.data, o.length); }

}  // namespace

// One statement per field, in table order.
#define WSP_ENCODE_Octet(name, of) ok = ok && out.Put(pdu.name);
// The length is taken from the octets it describes rather than from a member of its own, so the
// two cannot disagree. The ok test stops the writing at the first failure.
#define WSP_ENCODE_Length(name, of) ok = ok && EncodeUintvar(pdu.of.length, out);
#define WSP_ENCODE_Bytes(name, of) ok = ok && PutOctets(pdu.name, out);
#define WSP_ENCODE_Rest(name, of) ok = ok && PutOctets(pdu.name, out);
#define WSP_ENCODE_FIELD(kind, name, of) WSP_ENCODE_##kind(name, of)

#define WSP_DECODE_Octet(name, of) \
  if (!reader.Octet(&out->name)) return reader.Result();
// The length becomes a local variable under the row's name, which a later Bytes row names as its
// count. The Length row must therefore come before that Bytes row.
#define WSP_DECODE_Length(name, of) \
  uint32_t name = 0;                \
  if (!reader.Length(&name)) return reader.Result();
#define WSP_DECODE_Bytes(name, of) \
  if (!reader.Bytes(of, &out->name)) return reader.Result();
// Takes whatever is left, so it belongs in the last row of a table.
#define WSP_DECODE_Rest(name, of) reader.Rest(&out->name);
#define WSP_DECODE_FIELD(kind, name, of) WSP_DECODE_##kind(name, of)

// Expands one field table twice, into an encoder and a decoder. The decoder clears the record
// first; after a fault, the fields read before it stay filled.
#define WSP_PDU_CODEC(Record, FIELDS)                                                  \
  bool EncodeWspPdu(const Record& pdu, OctetWriter& out) {                           \
    bool ok = true;                                                                  \
    FIELDS(WSP_ENCODE_FIELD)                                                         \
    return ok;                                                                       \
  }                                                                                  \
  WspDecodeResult DecodeWspPdu(const uint8_t* data, size_t length, Record* out) {    \
    *out = Record{};                                                                 \
    FieldReader reader(data, length);                                                \
    FIELDS(WSP_DECODE_FIELD)                                                         \
    return reader.Result();                                                          \
  }

WSP_PDU_CODEC(WspGetPdu, WSP_GET_FIELDS)
WSP_PDU_CODEC(WspPostPdu, WSP_POST_FIELDS)
WSP_PDU_CODEC(WspReplyPdu, WSP_REPLY_FIELDS)

WspDecodeResult ReadWspReply(const uint8_t* data, size_t length, WspReply* out) {
  *out = WspReply{};
  WspDecodeResult r = DecodeWspPdu(data, length, &out->pdu);
  if (!r.ok()) return r;
  if (out->pdu.type != kWspPduReply) return WspDecodeResult{WspDecodeFault::NotReply, 1};
  const WspOctets& block = out->pdu.headers;
  // A Reply without headers is valid: content_type and fields stay as they were reset above.
  if (block.length == 0) return r;  // no content type, no fields
  const uint8_t* block_end = block.data + block.length;
  const uint8_t* type_end = ElementEnd(block.data, block_end);
  if (!type_end) {
    // The offset points at the header block, where the content type begins.
    return WspDecodeResult{WspDecodeFault::BadContentType, static_cast<uint32_t>(block.data - data)};
  }
  // The content type comes first in the block without a field name, and the named fields follow
  // it. Both parts point into data.
  out->content_type = WspOctets{block.data, static_cast<uint32_t>(type_end - block.data)};
  out->fields = WspOctets{type_end, static_cast<uint32_t>(block_end - type_end)};
  return r;
}

// The high four bits choose the class and the low four the number within it: 0x20 gives 200, 0x44
// gives 404, 0x65 gives 505. A code without a counterpart, such as 0x36, becomes 500.
uint32_t WspStatusToHttp(uint8_t code) {
  unsigned high = code >> 4, low = code & 0x0F;
  switch (high) {
    case 1: return low <= 1 ? 100 + low : 500;
    case 2: return low <= 6 ? 200 + low : 500;
    case 3: return low <= 7 && low != 6 ? 300 + low : 500;
    // Needs no bound, as four bits reach from 400 to 415; the next class carries on with 416 and
    // 417.
    case 4: return 400 + low;
    case 5: return low <= 1 ? 416 + low : 500;
    case 6: return low <= 5 ? 500 + low : 500;
    default: return 500;
  }
}

// Accepts a one-octet code, a plain text, or the general form with a length, and gives an empty
// string when the media type cannot be read. ReadParameter calls it again for a type parameter.
std::string WspContentTypeText(const uint8_t* value, size_t length) {
  if (!value || length == 0) return std::string();
  const uint8_t* p = value;
  const uint8_t* end = value + length;
  char name[kWspNameSize];
  if (*p >= 0x80) return DecodeWellKnownContentType(*p, name, sizeof name);
  std::string text;
  if (IsTextStart(*p)) return ReadText(p, end, &text) ? text : std::string();
  // The general form: a value length, the media type, the parameters.
  const uint8_t* stop = ElementEnd(p, end);
  if (!stop) return std::string();
  ++p;
  // Steps over the uintvar to reach the media type. Its number is not needed again, because stop
  // already marks the end.
  if (value[0] == 31) {
    uint32_t n = 0;
    if (!DecodeUintvar(&p, stop, &n)) return std::string();
  }
  if (p >= stop) return std::string();
  if (*p >= 0x80) {
    text = DecodeWellKnownContentType(*p, name, sizeof name);
    ++p;
  } else if (IsTextStart(*p)) {
    if (!ReadText(p, stop, &text)) return std::string();
    p = ElementEnd(p, stop);
  } else {
    uint32_t code = 0;  // a well-known media type as a Long-integer
    // Codes above 0x7F are refused before the cast to one octet could cut them down to another
    // code.
    if (!DecodeWspLongInteger(&p, stop, &code) || code > 0x7F) return std::string();
    text = DecodeWellKnownContentType(static_cast<uint8_t>(code), name, sizeof name);
  }
  // The first unreadable parameter ends the loop, and the text gathered so far is kept. A
  // parameter that was read moves p forward, so the loop ends.
  while (p < stop && ReadParameter(&p, stop, &text)) {
  }
  return text;
}

std::string WspHeadersText(const uint8_t* headers, size_t length) {
  std::string out;
  if (!headers) return out;
  const uint8_t* p = headers;
  const uint8_t* end = headers + length;
  // Code page 1 holds until a shift octet changes it, and a shift stays in force for the fields
  // after it.
  uint8_t page = 1;
  while (p < end) {
    uint8_t first = *p;
    if (first == 127) {  // Shift-delimiter and the page
      if (end - p < 2) break;
      page = p[1];
      p += 2;
      continue;
    }
    if (first >= 1 && first <= 31) {  // Short-cut-shift-delimiter
      page = first;
      ++p;
      continue;
    }
    const uint8_t* value = ElementEnd(p, end);
    // A name with no value behind it ends the walk, and the lines built so far are still returned.
    if (!value || value >= end) break;
    // Both ends are found before anything is decoded, so a value that makes no sense costs only
    // its own line. Only a broken length stops the walk.
    const uint8_t* next = ElementEnd(value, end);
    if (!next) break;
    std::string name, text;
    bool ok = false;
    if (first >= 0x80) {
      uint8_t code = first & 0x7F;
      // The table describes page 1 alone; coded fields on another page are stepped over. On page 1
      // the octets 8D 85 give "Content-Length: 5".
      if (page == 1 && code < sizeof(kFields) / sizeof(kFields[0])) {
        name = kFields[code].name;
        ok = FieldValueText(kFields[code], value, next, &text);
      }
    } else if (IsTextStart(first)) {
      // The name must pass IsTokenName, as it goes straight into a header line. The lone zero
      // octet is tested apart because ReadText refuses an empty value.
      ok = ReadText(p, end, &name) && IsTokenName(name) &&
           (ReadText(value, next, &text) || (*value == 0 && next == value + 1));
      if (ok && *value == 0) text.clear();
    }
    if (ok && !name.empty()) out += name + ": " + text + "\r\n";
    // Reached for skipped fields too, so the walk stays aligned on field borders.
    p = next;
  }
  return out;
}

// Joins the parts in HTTP order: status line without a reason phrase, content type if readable,
// other fields, the empty line that is written even without headers, then the body.
std::string WspReplyToHttpText(const WspReply& reply) {
  std::string out = "HTTP/1.1 " + std::to_string(WspStatusToHttp(reply.pdu.status)) + "\r\n";
  std::string type = WspContentTypeText(reply.content_type.data, reply.content_type.length);
  if (!type.empty()) out += "Content-Type: " + type + "\r\n";
  out += WspHeadersText(reply.fields.data, reply.fields.length);
  out += "\r\n";
  if (reply.pdu.data.length) {
    // Appended by length, so NUL octets in a binary body are kept.
    out.append(reinterpret_cast<const char*>(reply.pdu.data.data), reply.pdu.data.length);
  }
  return out;
}
