/*
 * Turns the text of an HTTP request into one connectionless WSP datagram, and hides credentials in
 * text meant for a log. ParseWspRequestText splits the text into a WspRequestText;
 * BuildWspRequestDatagram encodes that record as a Get or a Post, chosen by its pdu_type. The
 * record's body is a pointer into the parsed text, so that text must stay alive and unchanged
 * until the datagram is built. No state is kept between calls, and both steps report failure as
 * false with a reason.
 */
#include "platform/wsp/wsprequest.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "gateway/encoders/octets.h"
#include "gateway/encoders/wspheaders.h"
#include "platform/wsp/wsppdu.h"

namespace {

// WSP header encoding version handed to the header encoder: 1.2, the
// version WAP gateways answer connectionless requests with.
constexpr uint8_t kWspVersion = 2;

// The size test comes first because a view has no NUL at its end: a line shorter than the prefix
// must not be compared past its last octet.
bool StartsWithNoCase(std::string_view line, const char* prefix) {
  size_t n = std::strlen(prefix);
  return line.size() >= n && strncasecmp(line.data(), prefix, n) == 0;
}

// CR is stripped at the back only, so a line cut at its LF reads the same whether it ended in LF
// or CR LF.
std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

// The end of the header block: the offset of the body, or 0 when the text
// has no empty line. An empty line is LF LF or LF CR LF.
size_t BodyOffset(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    if (i + 1 < length && text[i + 1] == '\n') return i + 2;
    // For "A\r\n\r\nB" the LF at offset 2 matches here and gives 5, the offset of B. The smallest
    // offset found is 2, which leaves 0 free to mean "none".
    if (i + 2 < length && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return 0;
}

}  // namespace

// The record is reset first, but a later failure can leave it partly filled, so its parts count
// only after true.
bool ParseWspRequestText(const char* text, uint32_t length, WspRequestText* out,
                         std::string* reason) {
  *out = WspRequestText{};
  if (!text || length == 0) {
    *reason = "empty request";
    return false;
  }
  size_t body_at = BodyOffset(text, length);
  if (body_at == 0) {
    *reason = "request without the empty line after its headers";
    return false;
  }
  std::string_view head(text, body_at);
  if (head.find('\0') != std::string_view::npos) {
    *reason = "request with a NUL in its header block";
    return false;
  }
  // An LF is certain to be found here, since BodyOffset accepted the text.
  size_t line_end = head.find('\n');
  std::string_view request_line = Trim(head.substr(0, line_end));
  size_t blank = request_line.find(' ');
  if (blank == std::string_view::npos) {
    *reason = "request line without a URI";
    return false;
  }
  std::string_view method = request_line.substr(0, blank);
  std::string_view rest = Trim(request_line.substr(blank + 1));
  // Without a version there is no further blank, and the whole rest is the URI: "GET /a" and "GET
  // /a HTTP/1.1" both give "/a".
  std::string_view uri = rest.substr(0, rest.find(' '));
  out->pdu_type = WspPduTypeOfMethod(method.data(), method.size());
  if (out->pdu_type == 0) {
    *reason = "method " + std::string(method) + " cannot travel over WSP";
    return false;
  }
  if (uri.empty()) {
    *reason = "request line without a URI";
    return false;
  }
  out->method.assign(method);
  out->uri.assign(uri);

  bool has_length = false;
  uint64_t content_length = 0;
  size_t pos = line_end + 1;
  while (pos < head.size()) {
    size_t stop = head.find('\n', pos);
    if (stop == std::string_view::npos) stop = head.size();
    std::string_view line = Trim(head.substr(pos, stop - pos));
    pos = stop + 1;
    if (line.empty()) continue;
    if (StartsWithNoCase(line, "Content-Type:")) {
      // Kept out of the header lines because a Post carries it ahead of them. If the line is
      // repeated, the last one wins.
      out->content_type.assign(Trim(line.substr(13)));
    } else if (StartsWithNoCase(line, "Content-Length:")) {
      std::string_view digits = Trim(line.substr(15));
      // Ten digits at most keep stoull from throwing. A value such as 9999999999 passes 32 bits,
      // hence the 64-bit variable until it is compared with the octets at hand.
      if (digits.empty() || digits.size() > 10 ||
          digits.find_first_not_of("0123456789") != std::string_view::npos) {
        *reason = "Content-Length is not a number";
        return false;
      }
      content_length = std::stoull(std::string(digits));
      has_length = true;
    } else if (line.find(':') != std::string_view::npos) {
      out->headers.append(line).append("\r\n");
    }
    // A line without a colon is no header. It is dropped: the header
    // encoder would send a line of hexadecimal digits as raw octets.
  }
  out->head_length = static_cast<uint32_t>(body_at);
  uint32_t available = length - static_cast<uint32_t>(body_at);
  // This runs before the PDU type is looked at, so a Get that announces more body than it has is
  // refused too.
  if (has_length && content_length > available) {
    *reason = "body of " + std::to_string(available) + " octets is shorter than its Content-Length " +
              std::to_string(content_length);
    return false;
  }
  if (WspPduIsPost(out->pdu_type)) {
    out->body = text + body_at;
    // With 8 octets after the headers, a Content-Length of 5 sends 5, and no Content-Length sends
    // all 8.
    out->body_length = has_length ? static_cast<uint32_t>(content_length) : available;
  }
  return true;
}

bool BuildWspRequestDatagram(const WspRequestText& request, uint8_t tid, uint32_t capacity,
                             std::vector<uint8_t>* out, std::string* reason) {
  std::vector<uint8_t> headers(request.headers.size() * 2 + 64);
  OctetWriter header_writer(headers.data(), static_cast<uint32_t>(headers.size()));
  if (!EncodeWspHeaders(request.headers.c_str(), request.headers.size(), header_writer, kWspVersion)) {
    *reason = "header lines cannot be encoded";
    return false;
  }
  const auto* uri = reinterpret_cast<const uint8_t*>(request.uri.data());
  const uint32_t uri_length = static_cast<uint32_t>(request.uri.size());
  // The writer fills this buffer in place, so it needs its full size beforehand. After a failure
  // from here on, it still holds capacity octets that are no datagram.
  out->assign(capacity, 0);
  OctetWriter writer(out->data(), capacity);
  bool ok;
  if (WspPduIsPost(request.pdu_type)) {
    // The header block: the content type, then the header fields.
    std::vector<uint8_t> block(1100 + header_writer.length());
    OctetWriter block_writer(block.data(), static_cast<uint32_t>(block.size()));
    if (!EncodeWspContentType(request.content_type.c_str(), request.content_type.size(), block_writer) ||
        !block_writer.Put(headers.data(), header_writer.length())) {
      *reason = "content type cannot be encoded";
      return false;
    }
    WspPostPdu pdu;
    pdu.tid = tid;
    pdu.type = request.pdu_type;
    pdu.uri = WspOctets{uri, uri_length};
    // The PDU only borrows block, so it has to be encoded before this scope ends.
    pdu.headers = WspOctets{block.data(), block_writer.length()};
    pdu.data = WspOctets{reinterpret_cast<const uint8_t*>(request.body), request.body_length};
    ok = EncodeWspPdu(pdu, writer);
  } else {
    WspGetPdu pdu;
    pdu.tid = tid;
    pdu.type = request.pdu_type;
    pdu.uri = WspOctets{uri, uri_length};
    pdu.headers = WspOctets{headers.data(), header_writer.length()};
    ok = EncodeWspPdu(pdu, writer);
  }
  if (!ok) {
    *reason = "request does not fit one datagram of " + std::to_string(capacity) + " octets";
    return false;
  }
  out->resize(writer.length());
  return true;
}

std::string MaskCredentials(const char* text, size_t length) {
  std::string out;
  if (!text) return out;
  out.reserve(length);
  size_t pos = 0;
  while (pos < length) {
    const void* lf = std::memchr(text + pos, '\n', length - pos);
    // The LF belongs to its line, so lines copied one after another restore the text exactly. A
    // last line without LF ends at length.
    size_t stop = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text) + 1 : length;
    std::string_view line(text + pos, stop - pos);
    const char* names[] = {"Authorization:", "Proxy-Authorization:"};
    bool masked = false;
    for (const char* name : names) {
      if (!StartsWithNoCase(line, name)) continue;
      // The name is copied from the line, not from the table, so its case survives:
      // "authorization: Basic x" becomes "authorization: ********".
      out.append(line.substr(0, std::strlen(name))).append(" ********");
      if (line.size() >= 2 && line[line.size() - 2] == '\r') out += "\r\n";
      else if (!line.empty() && line.back() == '\n') out += "\n";
      masked = true;
      break;
    }
    if (!masked) out.append(line);
    pos = stop;
  }
  return out;
}
