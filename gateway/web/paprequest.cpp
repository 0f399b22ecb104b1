// The push access request: its parts, the control document and the
// content header lines.

#include "gateway/web/paprequest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/encoders/xmlscan.h"

namespace {

// Splits a posted push request into its control document and its content, working on half-open
// pointer ranges inside the caller's buffer, and copies the results into a PapRequest.
// ParsePapRequest runs the checks in order: request line and content type, boundary, the
// delimiters, recipients, then the content part. The first check that fails ends the parse with
// its reason, and an empty string means success. Each address found in the control document goes
// through PapRecipient. The application id is stored as the header's text, and PapApplicationId is
// not applied to it here.
constexpr char kConnectionTag[] = "ThreadProcessConnection ";
constexpr size_t kBoundaryChars = 150;

// The text needs no NUL at its end, since the length is compared before any character is read.
bool StartsNoCase(const char* text, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (CharToUpper(static_cast<unsigned char>(text[i])) != CharToUpper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The end of the header block: just past the first blank line (LF LF or
// CR LF CR LF) within [text, end); end when there is none.
const char* HeaderBlockEnd(const char* text, const char* end) {
  for (const char* p = text; p < end; ++p) {
    // The test starts from the LF that ends the last header line. In "A: b\r\n\r\nX" that LF is at
    // index 5 and CR LF follows it, so the result is index 8, the X.
    if (*p != '\n') continue;
    if (p + 1 < end && p[1] == '\n') return p + 2;
    if (p + 2 < end && p[1] == '\r' && p[2] == '\n') return p + 3;
  }
  return end;
}

// The value of a header line named name (with its ':') at a line start of
// [text, end), without its leading blanks, up to the line's end; false when
// there is none.
bool HeaderLineValue(const char* text, const char* end, const char* name, std::string* value) {
  const size_t n = std::strlen(name);
  for (const char* line = text; line < end;) {
    const char* stop = line;
    while (stop < end && !IsLineBreak(*stop)) ++stop;
    if (StartsNoCase(line, static_cast<size_t>(stop - line), name)) {
      const char* v = line + n;
      while (v < stop && (*v == ' ' || *v == '\t')) ++v;
      value->assign(v, stop);
      return true;
    }
    // Skipping the whole run of line breaks passes over empty lines and moves the scan forward
    // even when the text starts with a break.
    line = stop;
    while (line < end && IsLineBreak(*line)) ++line;
  }
  return false;
}

// A content header value: after blanks and one optional quote, up to a
// blank, control character, ';' or quote; at most max characters.
std::string HeaderWord(const char* p, const char* end, size_t max) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p < end && (*p == '"' || *p == '\'')) ++p;
  std::string word;
  // The unsigned comparison keeps bytes from 0x80 up in the word. The value ' "text/vnd.wap.si";
  // charset=utf-8' gives text/vnd.wap.si.
  while (p < end && static_cast<unsigned char>(*p) > ' ' && *p != ';' && *p != '"' && *p != '\'' &&
         static_cast<unsigned char>(*p) != 0x7F) {
    if (word.size() < max) word.push_back(*p);
    ++p;
  }
  return word;
}

// The parameter name= on the line [p, end) (any case), its word; "" when
// absent.
std::string LineParameter(const char* p, const char* end, const char* name, size_t max) {
  const char* found = FindNoCaseInBuffer(p, name, static_cast<size_t>(end - p));
  if (!found) return "";
  return HeaderWord(found + std::strlen(name), end, max);
}

uint32_t DecimalOf(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  uint64_t value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping inside the loop keeps the next multiplication by ten within 64 bits, however many
    // digits follow. Without digits the result is 0, which ParsePapRequest treats as no content
    // length.
    if (value > UINT32_MAX) value = UINT32_MAX;
    ++p;
  }
  return static_cast<uint32_t>(value);
}

// The boundary after "boundary=": a quoted value to its matching quote,
// else up to a character below '!' or ';'; at most 150 characters.
std::string BoundaryValue(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  std::string value;
  if (p < end && (*p == '"' || *p == '\'')) {
    const char quote = *p++;
    // A quoted boundary may hold blanks and ';'. A line break or NUL also ends it, so a missing
    // closing quote cannot draw in the following lines.
    while (p < end && *p != quote && !IsLineBreak(*p) && *p) {
      if (value.size() < kBoundaryChars) value.push_back(*p);
      ++p;
    }
    return value;
  }
  while (p < end && static_cast<unsigned char>(*p) > ' ' && *p != ';') {
    if (value.size() < kBoundaryChars) value.push_back(*p);
    ++p;
  }
  return value;
}

// Skips one line break at most, so a blank line after it stays in place.
const char* SkipCrLf(const char* p, const char* end) {
  if (p < end && *p == '\r') ++p;
  if (p < end && *p == '\n') ++p;
  return p;
}

}  // namespace

// Line breaks and NULs go first, so they cannot hide the prefix or end the "/TYPE=" search early.
// "WAPPUSH=+123/TYPE=PLMN@ppg" becomes "+123/TYPE=PLMN@ppg", then "+123/TYPE=PLMN", then "+123".
std::string PapRecipient(const std::string& address_value) {
  std::string value;
  for (char c : address_value) {
    if (c != '\r' && c != '\n' && c != '\0') value.push_back(c);
  }
  if (StartsNoCase(value.data(), value.size(), "WAPPUSH=")) value.erase(0, 8);
  const size_t at = value.find('@');
  if (at != std::string::npos) value.resize(at);
  if (const char* type = FindNoCaseInBuffer(value.c_str(), "/TYPE=", value.size())) {
    value.resize(static_cast<size_t>(type - value.c_str()));
  }
  return value;
}

std::string PapApplicationId(const std::string& value) {
  // The code is the position in this table plus one, so the order must not change: mms.ua at index
  // 3 gives "4".
  static const char* const kRegistered[] = {
      "x-wap-application:push.sia", "x-wap-application:wml.ua",    "x-wap-application:wta.ua",
      "x-wap-application:mms.ua",   "x-wap-application:push.syncml", "x-wap-application:loc.ua",
      "x-wap-application:syncml.dm", "x-wap-application:drm.ua",    "x-wap-application:emn.ua",
      "x-wap-application:wv.ua"};
  for (size_t i = 0; i < std::size(kRegistered); ++i) {
    if (CompareTextNoCase(value.c_str(), kRegistered[i]) == 0) return std::to_string(i + 1);
  }
  // A bare "0x" is too short to count as a number and is returned as text, as is a value with a
  // character that is not a hex digit. "0x2B" gives "43".
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    bool hex = true;
    uint64_t number = 0;
    for (size_t i = 2; i < value.size() && hex; ++i) {
      const int digit = HexDigitValue(value[i]);
      hex = std::isxdigit(static_cast<unsigned char>(value[i])) != 0;
      if (hex) number = (number << 4 | static_cast<uint64_t>(digit)) & 0xFFFFFFFFFFull;
    }
    if (hex) {
      // Values just above 32 bits saturate: "0x1FFFFFFFF" gives 4294967295.
      if (number > UINT32_MAX) number = UINT32_MAX;
      return number ? std::to_string(number) : "";
    }
  }
  return value;
}

// Recipients are appended and other fields keep their old value when their header is absent, so
// out should be a fresh PapRequest. After an error it may be partly filled.
std::string ParsePapRequest(const char* request, size_t length, PapRequest* out) {
  const char* end = request + length;
  const char* header_end = HeaderBlockEnd(request, end);
  std::string content_type;
  if (!StartsNoCase(request, length, "POST ") ||
      !HeaderLineValue(request, header_end, "Content-Type:", &content_type)) {
    return "Unsupported or invalid Push Access Protocol (PAP) request - missing content type";
  }
  if (!StartsNoCase(content_type.data(), content_type.size(), "multipart/")) {
    return "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart";
  }
  // The search covers more than the Content-Type line, so a boundary parameter on a continuation
  // line is found too.
  const char* parameter = FindNoCaseInBuffer(request, "boundary=", length);
  if (!parameter) return "Multipart MIME boundary invalid or missing";
  parameter += 9;
  const std::string value = BoundaryValue(parameter, end);
  if (value.empty()) return "Multipart MIME boundary invalid or missing";
  const std::string boundary = "--" + value;
  // Past the parameter's value, so a boundary in the header is not taken.
  const char* from = parameter;
  while (from < end && !IsLineBreak(*from)) ++from;
  // Three occurrences are needed: the first opens the control document, the second ends it and
  // opens the content part, and the third closes that part.
  const char* first = FindInBuffer(from, boundary.c_str(), static_cast<size_t>(end - from));
  if (!first) return "Invalid MIME boundary";
  const char* control = SkipCrLf(first + boundary.size(), end);
  const char* second = FindInBuffer(control, boundary.c_str(), static_cast<size_t>(end - control));
  if (!second) return "Closing MIME boundary not found";
  const char* part = SkipCrLf(second + boundary.size(), end);
  if (part >= end) return "Push MIME content part not found";
  const char* closing = FindInBuffer(part, boundary.c_str(), static_cast<size_t>(end - part));
  if (!closing) return "Closing MIME boundary for push content part not found";

  // The control document: push-message's push-id, the address-values.
  const std::string document(control, second);
  // The scanner receives these buffers without their sizes, so they must keep the sizes its
  // constants give.
  std::vector<char> name(kXmlTagNameSize);
  std::vector<char> attribute(kXmlAttributeSize);
  std::vector<char> attribute_value(kXmlAttributeSize);
  for (const char* tag = FindNextXmlTag(document.c_str(), name.data()); tag;
       tag = FindNextXmlTag(tag, name.data())) {
    const bool message = CompareTextNoCase(name.data(), "push-message") == 0;
    const bool address = CompareTextNoCase(name.data(), "address") == 0;
    if (!message && !address) continue;
    for (int n = 1; GetXmlAttribute(tag, n, attribute.data(), attribute_value.data()); ++n) {
      if (message && CompareTextNoCase(attribute.data(), "push-id") == 0) {
        out->PushId.assign(attribute_value.data(), std::min<size_t>(std::strlen(attribute_value.data()), 499));
        // Leaves only the attribute loop. The tag scan goes on, so a later push-message with a
        // push-id replaces this one.
        break;
      }
      if (address && CompareTextNoCase(attribute.data(), "address-value") == 0) {
        std::string v(attribute_value.data(), std::min<size_t>(std::strlen(attribute_value.data()), 1023));
        std::string recipient = PapRecipient(v);
        // An address that cleans down to nothing is skipped without failing the request, and
        // repeated recipients are kept.
        if (!recipient.empty()) out->Recipients.push_back(recipient);
        break;
      }
    }
  }
  if (out->Recipients.empty()) {
    DebugLog(kConnectionTag, "No valid push recipients");
    return "No valid push recipients";
  }

  // The content part: its header lines, then the content up to the closing
  // boundary.
  const char* headers_end = HeaderBlockEnd(part, closing);
  uint32_t content_length = 0;
  for (const char* line = part; line < headers_end;) {
    const char* stop = line;
    while (stop < headers_end && !IsLineBreak(*stop)) ++stop;
    const size_t n = static_cast<size_t>(stop - line);
    // The number added to line in each branch is the length of the prefix just matched, colon
    // included, and must change with it. When a header is repeated, the last one wins.
    if (StartsNoCase(line, n, "Content-type:")) {
      out->ContentType = HeaderWord(line + 13, stop, 499);
      // These parameters are looked for on this line only, and each becomes empty when absent.
      out->Charset = LineParameter(line, stop, "charset=", 99);
      out->Sec = LineParameter(line, stop, "SEC=", 99);
      out->Mac = LineParameter(line, stop, "MAC=", 99);
    } else if (StartsNoCase(line, n, "Content-length:")) {
      content_length = DecimalOf(line + 15, stop);
    } else if (StartsNoCase(line, n, "X-Wap-Application-ID:")) {
      out->ApplicationId = HeaderWord(line + 21, stop, 99);
    } else if (StartsNoCase(line, n, "X-Wap-Initiator-URI:")) {
      out->InitiatorUri = HeaderWord(line + 20, stop, 249);
    } else if (StartsNoCase(line, n, "Push-flag:")) {
      // Only the low octet is kept, so 260 becomes 4. A header without digits gives 0, not the -1
      // that means no header.
      out->PushFlag = static_cast<int>(DecimalOf(line + 10, stop) & 0xFF);
    }
    line = stop;
    while (line < headers_end && IsLineBreak(*line)) ++line;
  }
  // When the part has no blank line, its headers reach the closing boundary, nothing is available,
  // and the request is refused below.
  size_t available = static_cast<size_t>(closing - headers_end);
  // Without a declared length, the line break before the boundary belongs to the delimiter and is
  // dropped: "hello\r\n" has 7 octets available and yields 5. A declared length smaller than what
  // is available is taken as it is.
  if (content_length == 0) {
    if (available && headers_end[available - 1] == '\n') --available;
    if (available && headers_end[available - 1] == '\r') --available;
    content_length = static_cast<uint32_t>(available);
  } else if (content_length > available) {
    // Never past the closing boundary.
    content_length = static_cast<uint32_t>(available);
  }
  if (content_length == 0 || out->ContentType.empty()) return "Invalid push content";
  out->Content.assign(headers_end, content_length);
  return "";
}

