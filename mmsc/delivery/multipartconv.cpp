/*
 * Converts a message entity between MIME text and the binary WSP multipart form, in both
 * directions. ToWsp and ToMime each split an entity into content type, headers and body, then call
 * themselves on the parts of a multipart up to kMultipartDepthMax. In WSP the parts are found by
 * length prefixes and in MIME by boundary lines, so one direction computes lengths and the other
 * makes boundaries. The public functions clear the result, set the options and start the recursion
 * at depth 0.
 */
#include "mmsc/delivery/multipartconv.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/unicode.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/delivery/contenttypeextension.h"
#include "mmsc/delivery/transferencoding.h"
#include "mmsc/delivery/wspcontenttype.h"

namespace {

constexpr size_t kTokenMax = 250;
constexpr size_t kBoundaryMax = 150;

// The size is compared first because a string_view has no NUL to stop the comparison.
bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Line ends are cut only at the back, where splitting at "\n" leaves the "\r" of a CRLF.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

// Seven bits per octet, highest group first, with the top bit set on all but the last: 200 becomes
// 81 48. Five groups hold 32 bits, and zero still gives one octet.
void Uintvar(std::string* out, uint32_t v) {
  char groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) *out += static_cast<char>(groups[--n] | 0x80);
  *out += groups[0];
}

void Text(std::string* out, const std::string& s) {
  // A leading octet of 0x80 or more would be read as a coded value, so 0x7F goes before it as a
  // quote; ReadText drops it again.
  if (!s.empty() && static_cast<unsigned char>(s[0]) >= 0x80) *out += '\x7F';
  for (char c : s) {
    // A NUL ends the text on the wire, so one inside the value is left out.
    if (c) *out += c;
  }
  *out += '\0';
}

// Below 128 the value fits one octet with the top bit set: 106 becomes EA. Larger ones are a count
// and the octets, highest first: 1000 becomes 02 03 E8.
void IntegerValue(std::string* out, uint32_t v) {
  if (v < 0x80) {
    *out += static_cast<char>(0x80 | v);
    return;
  }
  std::string octets;
  while (v) {
    octets.insert(octets.begin(), static_cast<char>(v & 0xFF));
    v >>= 8;
  }
  *out += static_cast<char>(octets.size());
  *out += octets;
}

void Media(std::string* out, const std::string& media) {
  uint8_t code = GetWspContentTypeCode(media.c_str());
  // 255 means the type has no assigned number and is written out as text.
  if (code != 255) {
    *out += static_cast<char>(0x80 | code);
  } else {
    Text(out, media);
  }
}

// A token: quoted with double or single quotes, or up to a blank or ";".
std::string Token(std::string_view s, size_t* used = nullptr) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::string t;
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
    char q = s[i++];
    while (i < s.size() && s[i] != q) t += s[i++];
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != ';') t += s[i++];
  }
  if (t.size() > kTokenMax) t.resize(kTokenMax);
  // Counts the input consumed, including quotes and characters cut off above, so the caller
  // resumes at the right place.
  if (used) *used = i;
  return t;
}

std::string Extension(const std::string& type) {
  char ext[64] = "";
  GetContentTypeExtension(type.c_str(), ext, sizeof ext);
  return ext;
}

// Eight hex digits and the extension for the type, used when a part carries no name of its own.
std::string RandomName(const std::string& type) {
  char name[16];
  snprintf(name, sizeof name, "%08X", NextRandom());
  return name + Extension(type);
}

// Writes the WSP content type, headers and body separately, because the caller needs the size of
// the first two for the part's length prefix. The application IDs are passed at the outermost
// level only.
void ToWsp(std::string_view e, WspEntity* out, const char* reply_to_app_id, const char* app_id, size_t depth) {
  size_t hend = e.find("\r\n\r\n"), bstart;
  size_t lf = e.find("\n\n");
  // The blank line that comes first wins, whether its line ends are CRLF or LF; one inside the
  // body must not be mistaken for the end of the headers. With neither, the entity is all headers
  // and the body is empty.
  if (hend != std::string_view::npos && (lf == std::string_view::npos || hend < lf)) {
    bstart = hend + 4;
  } else if (lf != std::string_view::npos) {
    hend = lf;
    bstart = lf + 2;
  } else {
    hend = bstart = e.size();
  }
  // Unfolded header lines.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < hend) {
    size_t nl = e.find('\n', pos);
    if (nl == std::string_view::npos || nl > hend) nl = hend;
    std::string line = Trim(e.substr(pos, nl - pos));
    bool folded = pos < hend && (e[pos] == ' ' || e[pos] == '\t');
    // A line starting with a blank continues the previous header and is joined to it by a tab. If
    // there is no previous header, it is taken as a line of its own.
    if (folded && !lines.empty()) {
      lines.back() += "\t" + line;
    } else if (!line.empty()) {
      lines.push_back(line);
    }
    pos = nl + 1;
  }
  std::string media, boundary, encoding, part_name, params, headers;
  bool have_app = false, have_reply = false;
  size_t content_length = std::string::npos;
  for (const std::string& line : lines) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = Trim(std::string_view(line).substr(colon + 1));
    if (strcasecmp(name.c_str(), "Content-location") == 0) {
      headers += '\x8E';
      Text(&headers, value);
      part_name = value.substr(0, 249);
    } else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      content_length = strtoul(value.c_str(), nullptr, 10);
    } else if (strcasecmp(name.c_str(), "Content-disposition") == 0) {
      const char* f = strcasestr(value.c_str(), "filename=");
      // 9 is the length of "filename=". It counts only if no earlier header or parameter has named
      // the part.
      if (f && part_name.empty()) part_name = Token(f + 9);
    } else if (strcasecmp(name.c_str(), "X-WAP-Content-URI") == 0) {
      headers += '\xB0';
      Text(&headers, value);
    } else if (strcasecmp(name.c_str(), "X-WAP-Initiator-URI") == 0) {
      headers += '\xB1';
      Text(&headers, value);
    } else if (strcasecmp(name.c_str(), "Content-ID") == 0) {
      // The quote after the header code opens a quoted string, which has no closing quote in WSP;
      // ReadText skips it on the way back.
      headers += "\xC0\"";
      Text(&headers, value);
    } else if (strcasecmp(name.c_str(), "Content-Transfer-Encoding") == 0) {
      encoding = Token(value);
    } else if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      size_t used = 0;
      media = Token(value, &used);
      std::string_view rest = std::string_view(value).substr(used);
      while (!rest.empty()) {
        // Parsing continues where the media token ended. For "text/plain; charset=utf-8;
        // name=a.txt" each round moves past one ";", splits at "=" and drops what Token consumed.
        size_t semi = rest.find(';');
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
        while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos) break;
        std::string pname = Trim(rest.substr(0, eq));
        std::string pvalue = Token(rest.substr(eq + 1), &used);
        rest.remove_prefix(eq + 1 + used);
        // Kept for splitting the body and not copied to the WSP parameters, since WSP parts are
        // found by their lengths.
        if (strcasecmp(pname.c_str(), "boundary") == 0) {
          boundary = pvalue.substr(0, kBoundaryMax);
          printf("boundary = %s\r\n", boundary.c_str());
        } else if (strcasecmp(pname.c_str(), "charset") == 0) {
          uint32_t mib = EncodeWellKnownCharset(pvalue.c_str());
          // A charset without a known number is left out, as the parameter is written as a number.
          if (mib) {
            params += '\x81';
            IntegerValue(&params, mib);
          }
        } else if (strcasecmp(pname.c_str(), "type") == 0) {
          params += '\x89';
          Media(&params, pvalue);
        } else if (strcasecmp(pname.c_str(), "name") == 0) {
          params += '\x85';
          Text(&params, pvalue);
          if (part_name.empty()) part_name = pvalue;
        } else if (strcasecmp(pname.c_str(), "filename") == 0) {
          params += '\x86';
          Text(&params, pvalue);
        } else if (strcasecmp(pname.c_str(), "start") == 0) {
          params += '\x8A';
          Text(&params, pvalue);
        } else if (strcasecmp(pname.c_str(), "Application-ID") == 0) {
          // These two parameters have no code here and are written as a text name followed by a
          // text value. Parameters not listed in this chain are dropped.
          Text(&params, "Application-ID");
          Text(&params, pvalue);
          have_app = true;
        } else if (strcasecmp(pname.c_str(), "Reply-To-Application-ID") == 0) {
          Text(&params, "Reply-To-Application-ID");
          Text(&params, pvalue);
          have_reply = true;
        }
      }
      printf("Content type=%s\r\n", media.c_str());
    }
  }
  // An ID already present in the Content-Type takes precedence over the caller's.
  if (app_id && app_id[0] && !have_app) {
    Text(&params, "Application-ID");
    Text(&params, app_id);
  }
  if (reply_to_app_id && reply_to_app_id[0] && !have_reply) {
    Text(&params, "Reply-To-Application-ID");
    Text(&params, reply_to_app_id);
  }
  bool multipart = false;
  std::string wsp_media = media.empty() ? "application/octet-stream" : media;
  if (StartsNoCase(wsp_media, "multipart/")) {
    // 10 is the length of "multipart/", so "multipart/related" becomes
    // "application/vnd.wap.multipart.related"; ToMime reverses this.
    wsp_media = "application/vnd.wap.multipart." + wsp_media.substr(10);
    multipart = true;
  }
  std::string value;
  Media(&value, wsp_media);
  // Without parameters the media type stands alone. With them a length goes in front: text/plain
  // with utf-8 is 83 81 EA and becomes 03 83 81 EA. Lengths above 30 need 0x1F and a uintvar.
  if (!params.empty()) {
    value += params;
    std::string prefixed;
    if (value.size() <= 30) {
      prefixed += static_cast<char>(value.size());
    } else {
      prefixed += '\x1F';
      Uintvar(&prefixed, static_cast<uint32_t>(value.size()));
    }
    value = prefixed + value;
  }
  out->ContentType = value;
  // Gives a nameless part a generated Content-location, so the receiver has a name with a fitting
  // extension.
  if (!multipart && part_name.empty() && !media.empty()) {
    headers += '\x8E';
    Text(&headers, RandomName(media));
  }
  out->Headers = headers;

  std::string_view body = bstart <= e.size() ? e.substr(bstart) : std::string_view();
  // A stated length can shorten the body but not extend it. Without the header the value is npos,
  // which is never smaller.
  if (content_length < body.size()) {
    printf("Used content-length: %u\r\n", static_cast<unsigned>(content_length));
    body = body.substr(0, content_length);
  }
  std::string decoded;
  if (StartsNoCase(encoding, "base64")) {
    // Four characters decode to three octets; the buffer is then cut to the count the decoder
    // reports.
    decoded.resize(body.size() * 3 / 4 + 4);
    size_t n = 0;
    Base64DecodeBuffer(body.data(), body.size(), decoded.data(), decoded.size(), &n);
    decoded.resize(n);
  } else if (StartsNoCase(encoding, "quoted-printable")) {
    decoded.resize(body.size() + 1);
    decoded.resize(QuotedPrintableDecodeBuffer(body.data(), body.size(), decoded.data(), decoded.size()));
  } else {
    decoded.assign(body);
  }
  // The depth limit bounds the recursion: a multipart nested that deep is copied as one body, not
  // split.
  if (!multipart || depth >= kMultipartDepthMax) {
    out->Body = std::move(decoded);
    out->PartCount = 0;
    return;
  }
  std::string delimiter = boundary.empty() ? std::string("---bogus-boundary---") : "--" + boundary;
  std::string parts;
  uint32_t count = 0;
  size_t at = decoded.find(delimiter);
  while (at != std::string::npos) {
    // Text before the first delimiter is ignored; each round then takes what lies between two
    // delimiters.
    size_t start = at + delimiter.size();
    if (decoded.compare(start, 2, "--") == 0) {
      puts("Found end boundary\r");
      break;
    }
    if (start < decoded.size() && decoded[start] == '\r') ++start;
    if (start < decoded.size() && decoded[start] == '\n') ++start;
    size_t next = decoded.find(delimiter, start);
    size_t end = next == std::string::npos ? decoded.size() : next;
    // The line end before a delimiter belongs to the delimiter, not to the part. The size check
    // keeps end from moving before start.
    if (end - start > 2) {
      if (decoded[end - 1] == '\n') --end;
      if (decoded[end - 1] == '\r') --end;
    }
    WspEntity part;
    ToWsp(std::string_view(decoded).substr(start, end - start), &part, nullptr, nullptr, depth + 1);
    printf("headerLen = %u, contentTypeLen = %u, bodyLen = %u\r\n",
           static_cast<unsigned>(part.ContentType.size() + part.Headers.size()),
           static_cast<unsigned>(part.ContentType.size()), static_cast<unsigned>(part.Body.size()));
    // The prefix is two uintvars, first the size of content type and headers together, then the
    // size of the body. ToMime reads them in this order.
    Uintvar(&parts, static_cast<uint32_t>(part.ContentType.size() + part.Headers.size()));
    Uintvar(&parts, static_cast<uint32_t>(part.Body.size()));
    parts += part.ContentType + part.Headers + part.Body;
    ++count;
    // A last part without a closing delimiter runs to the end of the body and is kept.
    if (next == std::string::npos) break;
    at = next;
  }
  out->Body.clear();
  // The count stands before the parts but is known only after the loop, which is why the parts are
  // gathered in a separate string.
  Uintvar(&out->Body, count);
  out->Body += parts;
  out->PartCount = count;
}

// Skips one leading 0x7F or quote mark and stops at the NUL or at end, whichever comes first.
std::string ReadText(const uint8_t* p, const uint8_t* end) {
  if (p < end && (*p == 0x7F || *p == '"')) ++p;
  std::string s;
  while (p < end && *p) s += static_cast<char>(*p++);
  return s;
}

// Control characters become blanks so that a value cannot break out of its MIME line: "a", CR, LF,
// "b" turns into "a", two blanks and "b".
std::string Clean(std::string s) {
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return s;
}

// Set once by the public functions and handed down unchanged to nested parts. With form set, the
// output is for a form upload: no content type parameters, no transfer encoding, and a
// Content-Disposition naming the file. The other two steer the choice of transfer encoding.
struct WspOptions {
  bool form = false;
  bool mm7 = false;
  bool qp_ok = false;
};

// Reads one length-prefixed entry. False means its own prefix does not fit the data; damage
// further inside a multipart only loses the parts from there on.
bool ToMime(const uint8_t* entry, size_t length, MimeEntity* out, const std::string& boundary_in,
            const WspOptions& opt, size_t depth) {
  const uint8_t* p = entry;
  const uint8_t* end = entry + length;
  uint32_t hl = 0, dl = 0;
  // The body length is compared with what remains after the headers, not added to the header
  // length, so two large values cannot overflow the check.
  if (!DecodeUintvar(&p, end, &hl) || !DecodeUintvar(&p, end, &dl) || hl > static_cast<size_t>(end - p) ||
      dl > static_cast<size_t>(end - p) - hl) {
    fputs("Corrupt WSP file\r\n", stdout);
    return false;
  }
  const uint8_t* hend = p + hl;
  const uint8_t* data = hend;
  // Content type.
  std::string media, params, name, filename, charset;
  const uint8_t* ct_end;
  // A first octet with the top bit set is the whole content type, without parameters; the part
  // headers follow directly.
  if (p < hend && *p >= 0x80) {
    char buf[kWspNameSize + 8];
    media = GetWspContentTypeName(*p, buf, sizeof buf);
    ct_end = p + 1;
  } else {
    const uint8_t* q = p;
    ct_end = hend;
    if (q < hend && *q <= 31) {
      // Up to 30 the octet is the length itself, while 31 says a uintvar follows. A length
      // reaching past the headers is cut back to their end.
      uint32_t vl = *q++;
      if (vl == 31 && !DecodeUintvar(&q, hend, &vl)) vl = 0;
      ct_end = vl > static_cast<size_t>(hend - q) ? hend : q + vl;
    }
    if (q < ct_end && *q >= 0x80) {
      char buf[kWspNameSize + 8];
      media = GetWspContentTypeName(*q++, buf, sizeof buf);
    } else if (q < ct_end && *q <= 30) {
      q = SkipWspValue(q, ct_end);
      media = "application/octet-stream";
    } else {
      media = ReadText(q, ct_end).substr(0, 199);
      q = SkipWspValue(q, ct_end);
      if (ct_end == hend) ct_end = q;
    }
    while (q < ct_end) {
      const uint8_t* vstart;
      uint32_t code = 0xFFFFFFFF;
      std::string pname;
      // A parameter name is a one-octet number, a longer integer, or text, told apart by its first
      // octet.
      if (*q >= 0x80) {
        code = *q++ & 0x7F;
      } else if (*q <= 30) {
        const uint8_t* r = q;
        if (!DecodeWspIntegerValue(&r, ct_end, &code)) break;
        q = r;
      } else {
        pname = ReadText(q, ct_end);
        q = SkipWspValue(q, ct_end);
      }
      vstart = q;
      const uint8_t* vend = SkipWspValue(q, ct_end);
      // No progress means the value is unusable; leaving here keeps the loop from running forever.
      if (vend <= q) break;
      bool text = *vstart >= 0x20 && *vstart < 0x80;
      std::string tvalue = text ? Clean(ReadText(vstart, vend)) : std::string();
      if (!pname.empty()) {
        if (!opt.form && !tvalue.empty()) params += "; " + Clean(pname) + "=" + tvalue;
      } else if ((code == 0x05 || code == 0x06 || code == 0x0A || code == 0x19 || code == 0x17 || code == 0x18) && text) {
        // Two codes are accepted for each of "name" and "filename", so both forms end as the same
        // MIME parameter.
        const char* label = code == 0x05 || code == 0x17 ? "name" : code == 0x06 || code == 0x18 ? "filename" : "start";
        if (code == 0x05 || code == 0x17) name = tvalue;
        if (code == 0x06 || code == 0x18) filename = tvalue;
        if (!opt.form) params += std::string("; ") + label + "=\"" + tvalue + "\"";
      } else if (code == 0x01) {
        uint32_t mib = 0;
        const uint8_t* r = vstart;
        if (DecodeWspIntegerValue(&r, vend, &mib)) {
          char buf[kWspNameSize + 8];
          GetCharsetName(mib, buf, sizeof buf);
          if (strcmp(buf, "unknown") != 0) {
            // Kept even when form leaves the parameter out, because the body conversion below
            // depends on it.
            charset = buf;
            if (!opt.form) params += std::string("; charset=") + buf;
          }
        }
      } else if (code == 0x09 || code == 0x03) {
        std::string type;
        if (*vstart >= 0x80) {
          char buf[kWspNameSize + 8];
          type = GetWspContentTypeName(*vstart, buf, sizeof buf);
        } else if (text) {
          type = tvalue.substr(0, 199);
        }
        if (!opt.form && !type.empty()) params += "; type=\"" + type + "\"";
      }
      q = vend;
    }
  }
  // Part headers.
  std::string headers, location;
  const uint8_t* q = ct_end;
  while (q < hend) {
    // Of the coded headers, Content-location and Content-ID are carried over and others are
    // skipped by their value; of those with a text name, the ones starting with "X-" are kept.
    if (*q >= 0x80) {
      uint8_t code = *q++;
      const uint8_t* vend = SkipWspValue(q, hend);
      if (vend <= q) break;
      bool text = *q >= 0x20;
      if (code == 0x8E && text) {
        location = Clean(ReadText(q, vend)).substr(0, 249);
        headers += "Content-location: " + Clean(ReadText(q, vend)) + "\r\n";
      } else if (code == 0xC0 && text) {
        headers += "Content-ID: " + Clean(ReadText(q, vend)) + "\r\n";
      }
      q = vend;
    } else {
      const uint8_t* vstart = SkipWspValue(q, hend);
      if (vstart <= q) break;
      const uint8_t* vend = SkipWspValue(vstart, hend);
      std::string hname = Clean(ReadText(q, vstart));
      if (StartsNoCase(hname, "X-")) {
        std::string line = hname + ": " + Clean(ReadText(vstart, vend));
        // Cut before the line end is added, so a long value still ends in CRLF.
        headers += line.substr(0, 4095) + "\r\n";
      }
      if (vend <= vstart) break;
      q = vend;
    }
  }
  std::string boundary = boundary_in;
  if (StartsNoCase(media, "application/vnd.wap.multipart.") && depth < kMultipartDepthMax) {
    // 30 is the length of "application/vnd.wap.multipart.".
    media = "multipart/" + media.substr(30);
    // Nested calls pass an empty boundary, so each inner multipart gets its own and cannot be
    // confused with the outer one.
    if (boundary.empty()) {
      char b[48];
      uint32_t r1 = NextRandom();
      snprintf(b, sizeof b, "---mime-boundary-%08X.%08X", r1, NextRandom());
      boundary = b;
    }
    out->ContentType = media + params + "; boundary=\"" + boundary + "\"";
    out->Headers = headers;
    std::string body = "--" + boundary + "\r\n";
    const uint8_t* b = data;
    const uint8_t* bend = data + dl;
    uint32_t count = 0;
    // The count is printed but does not steer the loop, which runs to the end of the data. If the
    // count cannot be read there is no known start for the parts, and none are taken.
    if (!DecodeUintvar(&b, bend, &count)) b = bend;
    printf("Debug mutlipart - %u parts\r\n", count);
    std::vector<std::string> rendered;
    unsigned n = 0;
    while (b < bend) {
      const uint8_t* e = b;
      uint32_t phl = 0, pdl = 0;
      printf("decoding part %u\r\n", ++n);
      if (!DecodeUintvar(&e, bend, &phl) || !DecodeUintvar(&e, bend, &pdl) || phl > static_cast<size_t>(bend - e) ||
          pdl > static_cast<size_t>(bend - e) - phl) {
        fputs("message file is corrupt\r\n", stdout);
        // The parts rendered so far are kept, and the conversion still succeeds with them.
        break;
      }
      printf("headerLen = %u, contentTypeLen = %u, bodyLen = %u\r\n", phl, 0u, pdl);
      // Includes the two length fields, because the nested call starts at b and reads them again.
      size_t whole = static_cast<size_t>(e - b) + phl + pdl;
      MimeEntity part;
      if (ToMime(b, whole, &part, "", opt, depth + 1)) {
        rendered.push_back("Content-Type: " + part.ContentType + "\r\n" + part.Headers + "\r\n" + part.Body + "\r\n");
      }
      b += whole;
    }
    // The first delimiter is already in the body, so one is added only between parts; the closing
    // one follows the loop.
    for (size_t i = 0; i < rendered.size(); ++i) {
      if (i) body += "--" + boundary + "\r\n";
      body += rendered[i];
    }
    body += "--" + boundary + "--\r\n";
    out->Body = std::move(body);
    return true;
  }

  std::string content(reinterpret_cast<const char*>(data), dl);
  std::string type = media + params;
  std::string encoded;
  if (opt.form) {
    // A form upload sends text as UTF-8, so text/plain in another named charset is converted here.
    if (StartsNoCase(media, "text/plain") && !charset.empty() && strcasecmp(charset.c_str(), "utf-8") != 0) {
      if (strcasecmp(charset.c_str(), "iso-10646-ucs-2") == 0) {
        // Octets are paired high first, 00 41 giving 0x0041. The extra zero unit ends the text for
        // the converter, and an odd last octet is ignored.
        std::vector<uint16_t> units(content.size() / 2 + 1, 0);
        for (size_t k = 0; k + 1 < content.size(); k += 2) {
          units[k / 2] = static_cast<uint16_t>(static_cast<uint8_t>(content[k]) << 8 | static_cast<uint8_t>(content[k + 1]));
        }
        std::vector<char> buf(content.size() * 4 + 16);
        content.assign(buf.data(), UCS2ToUTF8(units.data(), buf.data(), buf.size()));
      } else {
        unsigned cp = CharsetToCodePage(charset.c_str());
        // The conversion works on a NUL-terminated buffer, so content holding a NUL is left as it
        // is; so is content whose charset has no code page.
        if (cp && cp != CharsetToCodePage("utf-8") && content.find('\0') == std::string::npos) {
          std::vector<char> buf(content.size() * 4 + 16);
          memcpy(buf.data(), content.data(), content.size());
          content = CodePageToUTF8(buf.data(), buf.size(), cp) ? std::string(buf.data()) : content;
        }
      }
    }
    // The order of preference is the filename parameter, the name parameter, Content-location,
    // then a generated name.
    std::string file = !filename.empty() ? filename : !name.empty() ? name : !location.empty() ? location
                                                                                              : RandomName(media);
    headers += "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"" + file + "\"\r\n";
    // Must come after the charset conversion, which can change the size.
    headers += "Content-Length: " + std::to_string(content.size()) + "\r\n";
    encoded = content;
  } else {
    int encoding = ChooseTransferEncoding(content.data(), content.size(), opt.mm7, opt.qp_ok);
    if (encoding == kTransferEncodingNone) {
      encoded = content;
    } else if (encoding == kTransferEncodingQuotedPrintable) {
      std::vector<char> buf(content.size() * 4 + 16);
      memcpy(buf.data(), content.data(), content.size());
      // SMIL for a receiver without quoted-printable is given line breaks after its tags instead,
      // so no encoding header is added.
      if (!opt.qp_ok && StartsNoCase(media, "application/smil")) {
        encoded.assign(buf.data(), BreakLinesAfterTags(buf.data(), content.size(), buf.size()));
      } else {
        headers += "Content-Transfer-Encoding: quoted-printable\r\n";
        encoded.assign(buf.data(), QuotedPrintableEncodeInPlace(buf.data(), content.size(), buf.size()));
      }
    } else {
      headers += "Content-Transfer-Encoding: base64\r\n";
      // 57 octets make a line of 76 characters, 78 with CRLF; the extra 80 covers a last, shorter
      // line. 100 octets get 158 characters of room.
      std::vector<char> buf(content.size() / 57 * 78 + 80);
      encoded.assign(buf.data(), Base64EncodeLines(content.data(), content.size(), buf.data(), buf.size()));
      encoded += "\r\n";
    }
  }
  out->ContentType = type;
  // With a boundary from the caller, a single part is wrapped as the one part of a multipart body,
  // and its headers move inside.
  if (boundary.empty()) {
    out->Headers = headers;
    out->Body = std::move(encoded);
  } else {
    out->Headers.clear();
    out->Body = "--" + boundary + "\r\nContent-Type: " + type + "\r\n" + headers + "\r\n" + encoded + "\r\n--" +
                boundary + "--\r\n";
  }
  return true;
}

}  // namespace

// A null entity counts as empty and yields application/octet-stream with an empty body.
void ConvertMimeMultipartToWsp(const char* entity, size_t length, WspEntity* out, const char* reply_to_app_id,
                               const char* app_id) {
  *out = WspEntity();
  ToWsp(std::string_view(entity ? entity : "", entity ? length : 0), out, reply_to_app_id, app_id, 0);
}

bool ConvertWspMultipartToMime(const uint8_t* entry, size_t length, MimeEntity* out, const char* boundary, bool mm7,
                               bool qp_ok) {
  *out = MimeEntity();
  WspOptions opt;
  opt.mm7 = mm7;
  opt.qp_ok = qp_ok;
  // A null entry returns false with the result already cleared.
  return entry && ToMime(entry, length, out, boundary ? boundary : "", opt, 0);
}

// The form variant: text becomes UTF-8 and bodies are left without a transfer encoding.
bool ConvertWspMultipartToMimeCharset(const uint8_t* entry, size_t length, MimeEntity* out, const char* boundary) {
  *out = MimeEntity();
  WspOptions opt;
  opt.form = true;
  return entry && ToMime(entry, length, out, boundary ? boundary : "", opt, 0);
}
