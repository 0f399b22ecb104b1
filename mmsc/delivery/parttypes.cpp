/*
 * Walks an encoded MMS message and hands the content type of each part to a visitor until the
 * visitor returns true. The header fields are stepped over up to Content-Type, whose value decides
 * between a single body and a multipart one. The position moves forward only, and each length is
 * checked against the bytes left before it is used. False means that no part was accepted or that
 * the data was malformed.
 */
#include "mmsc/delivery/parttypes.h"

#include <cctype>

#include "gateway/encoders/wspvalues.h"
#include "mmsc/delivery/wspcontenttype.h"

namespace {

constexpr uint8_t kContentTypeField = 0x84;
// A content-type text is taken up to this many characters.
constexpr size_t kPartTypeMax = 511;

// A content type as the body walk reads it: a well-known code, or a
// length-prefixed value holding a code or a text, or a text.
std::string ContentTypeAt(const uint8_t* p, const uint8_t* end) {
  char name[kWspNameSize + 32] = "";
  if (p >= end) return "";
  if (*p & 0x80) return GetWspContentTypeName(*p, name, sizeof name);
  // 0x1F announces a length in uintvar form, smaller values are the length itself. The length is
  // only stepped over, since end already bounds the value.
  if (*p == 0x1F) {
    const uint8_t* q = p + 1;
    uint32_t ignored = 0;
    if (!DecodeUintvar(&q, end, &ignored)) return "";
    p = q;
  } else if (*p <= 30) {
    ++p;
  }
  // Checked again because the length may have been the last byte.
  if (p >= end) return "";
  if (*p & 0x80) return GetWspContentTypeName(*p, name, sizeof name);
  std::string text;
  while (p < end && *p && text.size() < kPartTypeMax) text.push_back(static_cast<char>(*p++));
  return text;
}

bool IsWspMultipart(const std::string& type) {
  // A prefix test, so the mixed, related and other multipart types match alike.
  static constexpr char kPrefix[] = "application/vnd.wap.multipart.";
  if (type.size() < sizeof kPrefix - 1) return false;
  for (size_t i = 0; i < sizeof kPrefix - 1; ++i) {
    if (std::tolower(static_cast<unsigned char>(type[i])) != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

bool VisitMmsPartTypes(const uint8_t* pdu, size_t length,
                       const std::function<bool(unsigned part, const std::string& type)>& visit) {
  if (!pdu || length == 0) return false;
  const uint8_t* p = pdu;
  const uint8_t* end = pdu + length;
  const uint8_t* content_type = nullptr;
  // The header fields, up to and including Content-Type.
  while (p < end) {
    const uint8_t field = *p;
    const uint8_t* value = WspElementEnd(p, end);
    if (!value || value >= end) return false;
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) return false;
    // Moved before the test below, so after the break p stands at the first byte of the body.
    p = next;
    if (field == kContentTypeField) {
      content_type = value;
      break;
    }
  }
  if (!content_type) return false;
  const std::string top = ContentTypeAt(content_type, p);
  // A body that is not multipart counts as part 1, and the visitor's answer is the result.
  if (!IsWspMultipart(top)) return visit(1, top);
  uint32_t entries = 0;
  // Read to move p past the count; the loop itself runs until the data ends.
  if (!DecodeUintvar(&p, end, &entries)) return false;
  for (unsigned part = 1; p < end; ++part) {
    uint32_t headers_length = 0, data_length = 0;
    if (!DecodeUintvar(&p, end, &headers_length) || !DecodeUintvar(&p, end, &data_length)) return false;
    const size_t left = static_cast<size_t>(end - p);
    // Compared in two steps so that the sum cannot overflow: with 10 bytes left and 4 of headers,
    // a data length of 7 exceeds the remaining 6 and ends the walk.
    if (headers_length > left || data_length > left - headers_length) return false;
    const uint8_t* headers_end = p + headers_length;
    if (visit(part, ContentTypeAt(p, headers_end))) return true;
    p = headers_end + data_length;
  }
  return false;
}
