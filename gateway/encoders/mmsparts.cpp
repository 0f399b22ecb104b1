/*
 * Walks the multipart body of an MMS PDU in place and hands each part to a callback. FindMMSBody
 * steps over the header fields to the body, and WalkMMSBodyParts then reads the length pairs. For
 * a part, ReadContentType runs on the first element of its headers and ReadPartHeaders on the
 * rest, both filling one fresh MmsBodyPart. Reads are held inside an end pointer that narrows from
 * PDU to part to value. The part's data pointer borrows from the PDU, so the buffer must outlive
 * its use.
 */
#include "gateway/encoders/mmsparts.h"

#include "gateway/encoders/wspvalues.h"

namespace {

using Octets = const uint8_t*;

constexpr size_t kContentTypeMax = 511;
constexpr size_t kCharsetMax = 255;
constexpr size_t kNameMax = 263;
constexpr size_t kContentIdMax = 1023;
constexpr size_t kExtensionHeaderMax = 1023;
constexpr size_t kExtensionHeadersMax = 2048;

bool IsTextStart(Octets p, Octets end) { return p < end && *p >= 0x20 && *p <= 0x7F; }

// The text at p up to its NUL (or end), cut at CR or LF and at max characters.
std::string TextAt(Octets p, Octets end, size_t max) {
  std::string text;
  while (p < end && *p && *p != '\r' && *p != '\n' && text.size() < max) text.push_back(static_cast<char>(*p++));
  return text;
}

// The content type value of a part: [p, end) is the value.
void ReadContentType(Octets p, Octets end, MmsBodyPart* part) {
  char name[kWspNameSize];
  if (p >= end) return;
  // The first octet picks the form: 0x80 and above is a token, 0x20 to 0x7F starts a text, and
  // anything lower gives a length.
  if (*p >= 0x80) {
    part->content_type = DecodeWellKnownContentType(*p, name, sizeof name);
    return;
  }
  if (IsTextStart(p, end)) {
    part->content_type = TextAt(p, end, kContentTypeMax);
    return;
  }
  Octets q = p + 1;
  uint32_t length = *p;
  // A first octet of 31 means the length follows as a uintvar; a smaller one is the length itself,
  // so 3 means that three octets follow.
  if (*p == 31 && !DecodeUintvar(&q, end, &length)) return;
  if (static_cast<size_t>(end - q) < length) return;
  Octets value_end = q + length;
  if (q >= value_end) return;
  if (*q >= 0x80)
    part->content_type = DecodeWellKnownContentType(*q, name, sizeof name);
  else if (IsTextStart(q, value_end))
    part->content_type = TextAt(q, value_end, kContentTypeMax);
  q = WspElementEnd(q, value_end);
  // The parameters, one element at a time.
  while (q && q < value_end) {
    uint8_t element = *q;
    // next now stands at the parameter's value; the branches below move it past a value they have
    // used.
    Octets next = WspElementEnd(q, value_end);
    if (!next) return;
    if ((element == 0x85 || element == 0x97) && IsTextStart(next, value_end)) {
      part->name_parameter = TextAt(next, value_end, kNameMax);
      // A null here ends the loop through its condition, and the name just stored is kept.
      next = WspElementEnd(next, value_end);
    } else if (element == 0x81 && next < value_end) {
      Octets r = next;
      uint32_t mib = 0;
      if (DecodeWspIntegerValue(&r, value_end, &mib)) {
        char charset[kWspNameSize];
        DecodeWellKnownCharset(mib, charset, sizeof charset);
        part->charset = std::string(charset) == "unknown" ? std::string() : std::string(charset).substr(0, kCharsetMax);
        next = r;
      }
    }
    q = next;
  }
}

// The part headers after the content type, as name and value pairs.
void ReadPartHeaders(Octets p, Octets end, MmsBodyPart* part) {
  while (p < end) {
    Octets value = WspElementEnd(p, end);
    if (!value) return;
    Octets next = WspElementEnd(value, end);
    if (!next) return;
    uint8_t name = *p;
    if (name == 0x8E && IsTextStart(value, end)) {
      part->content_location = TextAt(value, end, kNameMax);
    } else if (name == 0xC0 && IsTextStart(value, end)) {
      // One character more than the limit is read because a leading quote is dropped: a quote and
      // 1023 characters still give a full id, while 1024 without a quote are cut to 1023.
      std::string id = TextAt(value, end, kContentIdMax + 1);
      if (!id.empty() && id[0] == '"') id.erase(0, 1);
      if (id.size() > kContentIdMax) id.resize(kContentIdMax);
      part->content_id = id;
      if (part->first_content_id.empty()) part->first_content_id = id;
    } else if (IsTextStart(p, end) && (*p == 'X' || *p == 'x') && p + 1 < end && p[1] == '-') {
      std::string line = TextAt(p, end, kExtensionHeaderMax) + ": ";
      if (IsTextStart(value, end)) line += TextAt(value, end, kExtensionHeaderMax);
      if (line.size() > kExtensionHeaderMax) line.resize(kExtensionHeaderMax);
      // A line that does not fit is left out whole, and a later, shorter one may still be added.
      if (part->extension_headers.size() + line.size() + 3 <= kExtensionHeadersMax)
        part->extension_headers += line + "\n";
    }
    p = next;
  }
}

}  // namespace

const uint8_t* FindMMSBody(const uint8_t* pdu, uint32_t length) {
  if (!pdu) return nullptr;
  Octets p = pdu;
  Octets end = pdu + length;
  while (p < end) {
    Octets value = WspElementEnd(p, end);
    if (!value || value >= end) return nullptr;
    Octets next = WspElementEnd(value, end);
    if (!next) return nullptr;
    // The position returned lies past the field's value, which is where the part count begins.
    if (*p == 0x84) return next;
    p = next;
  }
  return nullptr;
}

uint32_t WalkMMSBodyParts(const uint8_t* pdu, uint32_t length,
                          const std::function<bool(const MmsBodyPart&)>& visit) {
  Octets p = FindMMSBody(pdu, length);
  if (!p) return 0;
  Octets end = pdu + length;
  uint32_t count = 0;
  // The count is read to move past it; the loop below is bounded by the PDU's end instead.
  if (!DecodeUintvar(&p, end, &count)) return 0;
  uint32_t visited = 0;
  while (p < end) {
    uint32_t headers_length = 0, data_length = 0;
    if (!DecodeUintvar(&p, end, &headers_length) || !DecodeUintvar(&p, end, &data_length)) break;
    size_t room = static_cast<size_t>(end - p);
    // Subtracting avoids a 32-bit wrap: with 100 octets of room, lengths 60 and 0xFFFFFFF0 would
    // add up to 44 and seem to fit.
    if (headers_length > room || data_length > room - headers_length) break;
    Octets headers = p;
    Octets headers_end = p + headers_length;
    MmsBodyPart part;
    part.number = visited + 1;
    Octets type_end = WspElementEnd(headers, headers_end);
    // A part without readable headers is still visited, with its texts empty.
    if (type_end && headers < headers_end) {
      ReadContentType(headers, type_end, &part);
      ReadPartHeaders(type_end, headers_end, &part);
    }
    part.data = headers_end;
    part.data_length = data_length;
    p = headers_end + data_length;
    ++visited;
    if (!visit(part)) break;
  }
  return visited;
}
